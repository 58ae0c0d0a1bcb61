// Routing cables around cards: the cards' boxes as obstacles, a tree cable bent to a clear
// height, orthogonal routes found on a grid of the obstacles' edges, and parallel cables spread
// onto tracks. Pure: boxes in, points out.

import { createBoxIndex } from './box-index.js';
import { EPS, num, alongOf, acrossOf, pointAt, shifted } from './board-geometry.js';

export const TRACK_PITCH = 6;
export const LEAST_LEG = 14;
export const CHANNEL_BAND = 24;
export const ROUTE_OBSTACLE_CAP = 8;
export const ROUTE_MARGIN = 64;
export const INDEX_CELL = 512;
export const INDEX_FROM = 64;
export const OBSTACLE_PAD = 8;
export const CLEAR_STEP = 12;
export const CLEAR_TRIES = 24;

// --------------------------------------------------------- obstacles, clear

function idSet(ids) {
  if (ids instanceof Set) return ids;
  if (Array.isArray(ids)) return new Set(ids);
  return new Set();
}

/** Cards' boxes grown by a padding, the skipped ids left out, sorted by top edge. */
export function buildObstacles(boxes, pad = OBSTACLE_PAD, skipIds) {
  const skip = idSet(skipIds);
  const p = num(pad, OBSTACLE_PAD);
  const out = [];
  for (const b of boxes ?? []) {
    if (!b || skip.has(b.id)) continue;
    out.push({ id: b.id, x0: b.x - p, y0: b.y - p, x1: b.x + b.w + p, y1: b.y + b.h + p });
  }
  return out.sort((a, b) => a.y0 - b.y0);
}

/** The first height near the preferred one that no obstacle covers over [x0, x1]. */
export function pickClearY(obstacles, x0, x1, preferredY, step = CLEAR_STEP, ignore) {
  const skip = idSet(ignore);
  const lo = Math.min(x0, x1);
  const hi = Math.max(x0, x1);
  const blocked = (y) => {
    for (const o of obstacles) {
      if (o.y0 > y) break; // sorted by top edge
      if (skip.has(o.id)) continue;
      if (o.y1 >= y && o.x0 <= hi && o.x1 >= lo) return true;
    }
    return false;
  };
  if (!blocked(preferredY)) return preferredY;
  for (let k = 1; k <= CLEAR_TRIES; k++) {
    const above = preferredY - k * step;
    if (!blocked(above)) return above;
    const below = preferredY + k * step;
    if (!blocked(below)) return below;
  }
  return preferredY;
}

/** A vertical tree cable whose middle crosses a card is bent to a clear height. */
export function avoidObstacles(curve, obstacles, ignoreIds, step = CLEAR_STEP) {
  if (!curve || curve.kind !== 'cubic' || curve.axis !== 'y') return curve;
  const preferred = (curve.a.y + curve.b.y) / 2;
  const y = pickClearY(obstacles ?? [], curve.a.x, curve.b.x, preferred, step, ignoreIds);
  if (y === preferred) return curve;
  return { ...curve, c1: { x: curve.a.x, y }, c2: { x: curve.b.x, y } };
}

// ----------------------------------------------------------------- routing

const obstacleIndexes = new WeakMap();

function obstacleIndexFor(obstacles) {
  let index = obstacleIndexes.get(obstacles);
  if (!index) {
    index = createBoxIndex(INDEX_CELL, { bigCells: 256 });
    obstacles.forEach((o, i) => index.insert(i, o.x0, o.y0, o.x1, o.y1));
    obstacleIndexes.set(obstacles, index);
  }
  return index;
}

function rectDistance(p, o) {
  const dx = Math.max(o.x0 - p.x, 0, p.x - o.x1);
  const dy = Math.max(o.y0 - p.y, 0, p.y - o.y1);
  return Math.hypot(dx, dy);
}

function consideredObstacles(a, b, obstacles, ignore) {
  const x0 = Math.min(a.x, b.x) - ROUTE_MARGIN;
  const x1 = Math.max(a.x, b.x) + ROUTE_MARGIN;
  const y0 = Math.min(a.y, b.y) - ROUTE_MARGIN;
  const y1 = Math.max(a.y, b.y) + ROUTE_MARGIN;
  const meets = (o) => !ignore.has(o.id) && o.x0 < x1 && o.x1 > x0 && o.y0 < y1 && o.y1 > y0;
  let found;
  if (obstacles.length < INDEX_FROM) {
    found = obstacles.filter(meets);
  } else {
    const hits = obstacleIndexFor(obstacles).collect(x0, y0, x1, y1, []);
    hits.sort((p, q) => p - q);
    found = hits.map((i) => obstacles[i]).filter(meets);
  }
  if (found.length <= ROUTE_OBSTACLE_CAP) return found;
  const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  return found
    .map((o, i) => ({ o, i, d: rectDistance(mid, o) }))
    .sort((p, q) => p.d - q.d || p.i - q.i)
    .slice(0, ROUTE_OBSTACLE_CAP)
    .map((e) => e.o);
}

/** Drops repeated points and points in the middle of a straight run. */
function cleanRoute(points) {
  const out = [];
  for (const p of points) {
    const last = out[out.length - 1];
    if (last && Math.abs(last.x - p.x) <= EPS && Math.abs(last.y - p.y) <= EPS) continue;
    out.push(p);
  }
  for (let i = 1; i + 1 < out.length;) {
    const [p, q, r] = [out[i - 1], out[i], out[i + 1]];
    const straight =
      (Math.abs(p.x - q.x) <= EPS && Math.abs(q.x - r.x) <= EPS) ||
      (Math.abs(p.y - q.y) <= EPS && Math.abs(q.y - r.y) <= EPS);
    if (straight) out.splice(i, 1);
    else i++;
  }
  return out;
}

function segmentCuts(p, q, o) {
  if (Math.abs(p.y - q.y) <= EPS) {
    const y = p.y;
    if (!(y > o.y0 + EPS && y < o.y1 - EPS)) return false;
    return Math.min(Math.max(p.x, q.x), o.x1) - Math.max(Math.min(p.x, q.x), o.x0) > EPS;
  }
  if (Math.abs(p.x - q.x) <= EPS) {
    const x = p.x;
    if (!(x > o.x0 + EPS && x < o.x1 - EPS)) return false;
    return Math.min(Math.max(p.y, q.y), o.y1) - Math.max(Math.min(p.y, q.y), o.y0) > EPS;
  }
  // a slanted segment: test its box, which is enough for the stubs we draw
  const bx0 = Math.min(p.x, q.x);
  const bx1 = Math.max(p.x, q.x);
  const by0 = Math.min(p.y, q.y);
  const by1 = Math.max(p.y, q.y);
  return Math.min(bx1, o.x1) - Math.max(bx0, o.x0) > EPS && Math.min(by1, o.y1) - Math.max(by0, o.y0) > EPS;
}

function routeCuts(points, obstacles) {
  for (let i = 0; i + 1 < points.length; i++) {
    for (const o of obstacles) if (segmentCuts(points[i], points[i + 1], o)) return true;
  }
  return false;
}

function uniqueSorted(values) {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  const out = [];
  for (const v of sorted) if (!out.length || v - out[out.length - 1] > EPS) out.push(v);
  return out;
}

// (length, turns) with lengths equal within EPS; ties then go to the older entry
function before(p, q) {
  if (p.c < q.c - EPS) return true;
  if (p.c > q.c + EPS) return false;
  if (p.t !== q.t) return p.t < q.t;
  return p.seq < q.seq;
}

function heapPush(heap, item) {
  heap.push(item);
  for (let i = heap.length - 1; i > 0;) {
    const up = (i - 1) >> 1;
    if (!before(heap[i], heap[up])) break;
    [heap[i], heap[up]] = [heap[up], heap[i]];
    i = up;
  }
}

function heapPop(heap) {
  const top = heap[0];
  const last = heap.pop();
  if (heap.length) {
    heap[0] = last;
    for (let i = 0; ;) {
      const l = 2 * i + 1;
      const r = l + 1;
      let m = i;
      if (l < heap.length && before(heap[l], heap[m])) m = l;
      if (r < heap.length && before(heap[r], heap[m])) m = r;
      if (m === i) break;
      [heap[i], heap[m]] = [heap[m], heap[i]];
      i = m;
    }
  }
  return top;
}

/** Shortest walk over the grid lines, fewer turns breaking ties; null when none. */
function gridWalk(start, end, xs, ys, obstacles) {
  const nx = xs.length;
  const ny = ys.length;
  const find = (vals, v) => vals.findIndex((w) => Math.abs(w - v) <= EPS);
  const si = find(xs, start.x);
  const sj = find(ys, start.y);
  const ei = find(xs, end.x);
  const ej = find(ys, end.y);
  if (si < 0 || sj < 0 || ei < 0 || ej < 0) return null;
  const open = (i0, j0, i1, j1) =>
    !obstacles.some((o) => segmentCuts({ x: xs[i0], y: ys[j0] }, { x: xs[i1], y: ys[j1] }, o));
  // state = (i, j, heading), heading 0 horizontal, 1 vertical
  const count = nx * ny * 2;
  const cost = new Float64Array(count).fill(Infinity);
  const turns = new Int32Array(count).fill(0x7fffffff);
  const from = new Int32Array(count).fill(-1);
  const done = new Uint8Array(count);
  const key = (i, j, h) => (j * nx + i) * 2 + h;
  const heap = [];
  let seq = 0;
  const offer = (k, c, t, prev) => {
    if (done[k]) return;
    if (!before({ c, t, seq: -1 }, { c: cost[k], t: turns[k], seq: 0 })) return;
    cost[k] = c;
    turns[k] = t;
    from[k] = prev;
    heapPush(heap, { k, c, t, seq: seq++ });
  };
  offer(key(si, sj, 0), 0, 0, -1);
  offer(key(si, sj, 1), 0, 0, -1);
  while (heap.length) {
    const { k, c, t } = heapPop(heap);
    if (done[k] || c !== cost[k] || t !== turns[k]) continue;
    done[k] = 1;
    const h = k % 2;
    const cell = (k - h) / 2;
    const i = cell % nx;
    const j = (cell - i) / nx;
    if (i === ei && j === ej) {
      const walk = [];
      for (let s = k; s >= 0; s = from[s]) {
        const at = (s - (s % 2)) / 2;
        walk.push({ x: xs[at % nx], y: ys[(at - (at % nx)) / nx] });
      }
      return walk.reverse();
    }
    offer(key(i, j, 1 - h), c, t + 1, k);
    const steps =
      h === 0
        ? [
            [i - 1, j],
            [i + 1, j],
          ]
        : [
            [i, j - 1],
            [i, j + 1],
          ];
    for (const [i2, j2] of steps) {
      if (i2 < 0 || j2 < 0 || i2 >= nx || j2 >= ny) continue;
      if (!open(i, j, i2, j2)) continue;
      offer(key(i2, j2, h), c + Math.abs(xs[i2] - xs[i]) + Math.abs(ys[j2] - ys[j]), t, k);
    }
  }
  return null;
}

/** A right-angled route for a tree cable, around the cards in its way when it can. */
export function orthoRoute(curve, obstacles, ignoreIds, track = 0) {
  const axis = curve.axis === 'x' ? 'x' : 'y';
  const { a, b } = curve;
  const s = alongOf(a, axis);
  const e = alongOf(b, axis);
  const lead = alongOf(curve.c1 ?? a, axis) - s;
  const dir = (lead !== 0 ? lead : e - s) >= 0 ? 1 : -1;
  const stub = s + dir * LEAST_LEG;
  const offset = num(track);
  let channel;
  if ((e - s) * dir < 2 * LEAST_LEG) {
    channel = stub;
  } else {
    const endStub = e - dir * LEAST_LEG;
    channel = Math.min(Math.max(stub, endStub), Math.max(Math.min(stub, endStub), (s + e) / 2 + offset));
  }
  const simple =
    Math.abs(acrossOf(a, axis) - acrossOf(b, axis)) <= EPS
      ? cleanRoute([a, b])
      : cleanRoute([a, pointAt(channel, acrossOf(a, axis), axis), pointAt(channel, acrossOf(b, axis), axis), b]);
  const route = (points) => ({ kind: 'ortho', axis, a, b, points });

  const considered = consideredObstacles(a, b, obstacles ?? [], idSet(ignoreIds));
  if (!routeCuts(simple, considered)) return route(simple);

  const startStub = shifted(a, axis, dir * LEAST_LEG);
  const endStub = shifted(b, axis, -dir * LEAST_LEG);
  const alongs = [alongOf(startStub, axis), alongOf(endStub, axis), channel];
  const acrosses = [acrossOf(startStub, axis), acrossOf(endStub, axis)];
  for (const o of considered) {
    alongs.push(axis === 'x' ? o.x0 : o.y0, axis === 'x' ? o.x1 : o.y1);
    acrosses.push(axis === 'x' ? o.y0 : o.x0, axis === 'x' ? o.y1 : o.x1);
  }
  const xs = uniqueSorted(axis === 'x' ? alongs : acrosses);
  const ys = uniqueSorted(axis === 'x' ? acrosses : alongs);
  const walk = gridWalk(startStub, endStub, xs, ys, considered);
  if (walk) {
    const points = cleanRoute([a, ...walk, b]);
    if (points.length >= 2 && !routeCuts(points, considered)) return route(points);
  }
  return route(simple);
}

/**
 * Track offsets for routed cables: cables in one band (axis, middle along the
 * axis in steps of 24) that leave different start ports get parallel lanes 6
 * apart. Answers one offset per curve.
 */
export function assignTracks(curves) {
  const offsets = new Array(curves.length).fill(0);
  const bands = new Map();
  curves.forEach((curve, i) => {
    if (!curve?.a || !curve?.b) return;
    const axis = curve.axis === 'x' ? 'x' : 'y';
    const mid = (alongOf(curve.a, axis) + alongOf(curve.b, axis)) / 2;
    const bandKey = `${axis}:${Math.round(mid / CHANNEL_BAND)}`;
    if (!bands.has(bandKey)) bands.set(bandKey, { axis, lanes: new Map() });
    const band = bands.get(bandKey);
    const laneKey = `${Math.round(curve.a.x)},${Math.round(curve.a.y)}`;
    if (!band.lanes.has(laneKey)) band.lanes.set(laneKey, { first: i, curve, members: [] });
    band.lanes.get(laneKey).members.push(i);
  });
  for (const { axis, lanes } of bands.values()) {
    if (lanes.size < 2) continue;
    const ordered = [...lanes.values()].sort(
      (p, q) =>
        acrossOf(p.curve.a, axis) - acrossOf(q.curve.a, axis) ||
        acrossOf(p.curve.b, axis) - acrossOf(q.curve.b, axis) ||
        p.first - q.first,
    );
    const n = ordered.length;
    ordered.forEach((lane, k) => {
      for (const i of lane.members) offsets[i] = (k - (n - 1) / 2) * TRACK_PITCH;
    });
  }
  return offsets;
}
