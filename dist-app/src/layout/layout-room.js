// Room for what is placed: whole blocks moved clear of fixed ones, and the search for a free
// seat near a wanted place. Both ask a set of fixed boxes that scans first and builds its grid
// once scanning stops paying, as the relaxation's sets do.

import { createStaticGrid, cellSizeFor } from '../render/box-index.js';
import { RELAX_GAP, INDEX_FROM, SCANS_BEFORE_GRID } from './layout-relax.js';

export const ESCAPE_GUARD = 16;
export const SPAWN_RINGS = 12;

export const SPAWN_DIRECTIONS = Object.freeze([
  Object.freeze({ name: 'right', dx: 1, dy: 0 }),
  Object.freeze({ name: 'down', dx: 0, dy: 1 }),
  Object.freeze({ name: 'left', dx: -1, dy: 0 }),
  Object.freeze({ name: 'up', dx: 0, dy: -1 }),
  Object.freeze({ name: 'down-right', dx: 1, dy: 1 }),
  Object.freeze({ name: 'down-left', dx: -1, dy: 1 }),
  Object.freeze({ name: 'up-right', dx: 1, dy: -1 }),
  Object.freeze({ name: 'up-left', dx: -1, dy: -1 }),
]);

function hitsBlock(box, f, gap) {
  const g = Number.isFinite(f.gap) ? f.gap : gap;
  return box.minx < f.maxx + g && box.maxx > f.minx - g && box.miny < f.maxy + g && box.maxy > f.miny - g;
}

/**
 * Fixed blocks for makeRoom, ranked in the order they were added. Queries
 * answer the first block in that order that a box hits: by scanning, then
 * from a grid over the blocks widened by their gaps once scanning stops
 * paying.
 */
export function createFixedSet(blocks = [], { gap = RELAX_GAP } = {}) {
  const list = [];
  const boxes = [];
  const near = [];
  let index = null;
  const g0 = Number.isFinite(gap) ? gap : RELAX_GAP;
  const widen = (f) => {
    const g = Number.isFinite(f.gap) ? f.gap : g0;
    return [f.minx - g, f.miny - g, f.maxx + g, f.maxy + g];
  };
  let scans = 0;
  function add(block) {
    const rank = list.length;
    list.push(block);
    const [x0, y0, x1, y1] = widen(block);
    boxes.push({ w: x1 - x0, h: y1 - y0 });
    if (index) index.insert(rank, x0, y0, x1, y1);
  }
  function firstHit(box, ignore) {
    const skip = (f) => ignore && ignore.has(f.key);
    if (!index && list.length >= INDEX_FROM && ++scans > SCANS_BEFORE_GRID) {
      index = createStaticGrid(cellSizeFor(boxes));
      list.forEach((b, r) => index.insert(r, ...widen(b)));
    }
    if (!index) {
      for (const f of list) if (hitsBlock(box, f, g0) && !skip(f)) return f;
      return null;
    }
    let best = -1;
    for (const r of index.collect(box.minx, box.miny, box.maxx, box.maxy, near)) {
      if (best >= 0 && r > best) continue;
      const f = list[r];
      if (!skip(f) && hitsBlock(box, f, g0)) best = r;
    }
    return best >= 0 ? list[best] : null;
  }
  for (const b of blocks) add(b);
  return {
    add,
    firstHit,
    get size() {
      return list.length;
    },
  };
}

/**
 * Shifts for the moving blocks that hit fixed ones: a map key -> {dx, dy} for
 * every block that had to move. `fixed` is a list or a set from
 * createFixedSet; `ignore` names fixed keys to leave out.
 */
export function makeRoom(moving, fixed, options = {}) {
  const gap = Number.isFinite(options.gap) ? options.gap : RELAX_GAP;
  const guard = Math.max(1, Math.floor(Number.isFinite(options.guard) ? options.guard : ESCAPE_GUARD));
  const set = Array.isArray(fixed) ? createFixedSet(fixed, { gap }) : fixed;
  const ignore = options.ignore instanceof Set ? options.ignore : null;
  const out = new Map();
  for (const m of moving) {
    let box = { minx: m.minx, miny: m.miny, maxx: m.maxx, maxy: m.maxy };
    let dx = 0;
    let dy = 0;
    for (let attempt = 0; attempt < guard; attempt++) {
      const f = set.firstHit(box, ignore);
      if (!f) break;
      const g = Number.isFinite(f.gap) ? f.gap : gap;
      const shifts = [
        { dx: f.maxx + g - box.minx, dy: 0 },
        { dx: f.minx - g - box.maxx, dy: 0 },
        { dx: 0, dy: f.maxy + g - box.miny },
        { dx: 0, dy: f.miny - g - box.maxy },
      ].sort((p, q) => Math.abs(p.dx) + Math.abs(p.dy) - (Math.abs(q.dx) + Math.abs(q.dy)));
      const moved = (s) => ({
        minx: box.minx + s.dx,
        miny: box.miny + s.dy,
        maxx: box.maxx + s.dx,
        maxy: box.maxy + s.dy,
      });
      const clear = shifts.find((s) => !set.firstHit(moved(s), ignore));
      const take = clear ?? shifts[0];
      box = moved(take);
      dx += take.dx;
      dy += take.dy;
      if (clear) break;
    }
    if (dx !== 0 || dy !== 0) out.set(m.key, { dx, dy });
  }
  return out;
}

function seatSearch(want, options) {
  const gap = Number.isFinite(options.gap) && options.gap >= 0 ? options.gap : 0;
  const ringOpt = Math.floor(Number(options.rings));
  const rings = ringOpt >= 1 ? ringOpt : SPAWN_RINGS;
  const w = Math.max(1, Number.isFinite(want?.w) ? want.w : 1);
  const h = Math.max(1, Number.isFinite(want?.h) ? want.h : 1);
  const x = Math.round(Number.isFinite(want?.x) ? want.x : 0);
  const y = Math.round(Number.isFinite(want?.y) ? want.y : 0);
  const stepX = w + gap;
  const stepY = h + gap;
  // the envelope reaches every spot tried, widened by the gap so that
  // leaving the rest out never changes an answer
  const reach = {
    x0: x - rings * stepX - gap,
    y0: y - rings * stepY - gap,
    x1: x + w + rings * stepX + gap,
    y1: y + h + rings * stepY + gap,
  };
  return { gap, rings, w, h, x, y, stepX, stepY, reach };
}

/** The world rectangle {x0, y0, x1, y1} beyond which no card can change `freeSeat`'s answer. */
export function seatReach(want, options = {}) {
  return seatSearch(want, options).reach;
}

/** The nearest clear seat for a box of the wanted size, searched ring by ring. */
export function freeSeat(want, obstacles, options = {}) {
  const { gap, rings, w, h, x, y, stepX, stepY, reach } = seatSearch(want, options);
  const { x0: ex0, y0: ey0, x1: ex1, y1: ey1 } = reach;
  const kept = [];
  for (const o of obstacles ?? []) {
    if (!o || ![o.x, o.y, o.w, o.h].every(Number.isFinite)) continue;
    if (o.x < ex1 && o.x + o.w > ex0 && o.y < ey1 && o.y + o.h > ey0) kept.push(o);
  }
  const clearAt = (sx, sy) => {
    for (const o of kept) {
      if (sx < o.x + o.w + gap && sx + w > o.x - gap && sy < o.y + o.h + gap && sy + h > o.y - gap) return false;
    }
    return true;
  };

  if (clearAt(x, y)) return { x, y, ring: 0, direction: null, bounded: false };
  for (let ring = 1; ring <= rings; ring++) {
    for (const d of SPAWN_DIRECTIONS) {
      const sx = Math.round(x + d.dx * stepX * ring);
      const sy = Math.round(y + d.dy * stepY * ring);
      if (clearAt(sx, sy)) return { x: sx, y: sy, ring, direction: d.name, bounded: false };
    }
  }
  return { x: Math.round(x + stepX * rings), y, ring: rings, direction: 'right', bounded: true };
}
