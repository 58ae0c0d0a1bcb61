// Clean-up after placement: pairwise relaxation of overlapping cards. Moving
// whole blocks clear of obstacles and the search for a free seat are
// layout-room.js.
//
// Relaxation visits pairs (i < j) in list order and moves boxes as it goes,
// so a later pair sees the earlier pushes. A naive visit of every pair costs
// n² per pass; here a grid over the boxes finds, for each box i, the next j
// that overlaps it now. Pairs that do not overlap do nothing, so visiting only
// the overlapping ones, in the same order, gives the same pushes. The boxes
// near each one are gathered with a margin and kept while nothing has moved
// far, so a branch that creeps a little every pass asks the grid seldom.

import { createBoxIndex, createStaticGrid, cellSizeFor } from '../render/box-index.js';

export const RELAX_GAP = 18;
export const RELAX_MAX_PASSES = 150;

// Below this many boxes a plain scan is as quick as building the grid.
export const INDEX_FROM = 8;

// Damping by pass: 0.7 up to pass 10, 0.88 up to pass 24, then 1.
const DAMPING = Object.freeze([
  { last: 10, damping: 0.7 },
  { last: 24, damping: 0.88 },
  { last: Infinity, damping: 1 },
]);

function dampingFor(pass) {
  return DAMPING.find((d) => pass <= d.last).damping;
}

function lastPassAt(damping) {
  return DAMPING.find((d) => d.damping === damping).last;
}

function homeOf(home, id) {
  if (!home) return null;
  const h = home instanceof Map ? home.get(id) : Object.hasOwn(home, id) ? home[id] : null;
  return h && Number.isFinite(h.x) && Number.isFinite(h.y) ? h : null;
}

// A set of boxes first answers by scanning its list, which costs little per
// query but grows with the list, and builds its grid once that many scans
// would have paid for it. A small branch among a large board then asks a few
// dozen questions and never pays for a grid over the whole board. The boxes
// never move, so the grid is the one kept in flat typed lists.
export const SCANS_BEFORE_GRID = 32;

/**
 * Immovable boxes prepared once for several relaxations: the list, and a
 * grid over them widened by `reach` (the most any pair gap can be), built
 * when scanning stops paying.
 */
export function createWallSet(walls, reach) {
  const list = Array.isArray(walls) ? walls : [];
  const r = Math.max(0, Number.isFinite(reach) ? reach : 0);
  const half = r / 2;
  let index = null;
  let scans = 0;
  return {
    list,
    reach: r,
    /** The grid, or null while scanning the list is still the cheaper way. */
    grid() {
      if (index) return index;
      if (++scans <= SCANS_BEFORE_GRID) return null;
      index = createStaticGrid(cellSizeFor(list, r));
      list.forEach((w, k) => index.insert(k, w.x - half, w.y - half, w.x + w.w + half, w.y + w.h + half));
      return index;
    },
  };
}

/**
 * Pushes overlapping movable boxes apart, in place. Answers {passes, moved,
 * converged, sprung, settledAfter}: settledAfter is the pass after which no
 * pass changes anything new (none overlap, or they only go round a loop
 * under the last damping), 0 if the pass limit came first. Options: gap, gapFor(aId,
 * bId), maxPasses, spring {strength, home}, and maxGap: a bound on what gapFor
 * answers, which lets the search use the grid (without it every pair is
 * visited, as the answers could be anything).
 *
 * `walls` (a list, or a set from createWallSet) are immovable boxes that
 * follow `boxes` in pair order, less those `skipWall(wall)` leaves out: the
 * same as appending them to `boxes`, without copying or indexing them again
 * for every call.
 */
export function proximityRelax(boxes, options = {}) {
  // It is long because it is the relaxation's one loop: the pair test leaves the overlaps it
  // found in `ox` and `oy` for the push that follows, and the passes, the skipped loops and the
  // spring home all share those locals and the finder, on the layout's hottest path.
  const gap = Number.isFinite(options.gap) ? options.gap : RELAX_GAP;
  const passLimit = Math.max(
    1,
    Math.floor(Math.min(RELAX_MAX_PASSES, Number.isFinite(options.maxPasses) ? options.maxPasses : RELAX_MAX_PASSES)),
  );
  // gapOf(a, b) takes the boxes themselves (the layout keeps what it needs on them);
  // gapFor(aId, bId) their ids
  const gapOf = typeof options.gapOf === 'function' ? options.gapOf : null;
  const gapFor = gapOf ? null : typeof options.gapFor === 'function' ? options.gapFor : null;
  const bound = gapOf || gapFor ? (Number.isFinite(options.maxGap) ? Math.max(gap, options.maxGap) : null) : gap;
  const skipWall = typeof options.skipWall === 'function' ? options.skipWall : () => false;
  let wallSet = options.walls ?? null;
  if (wallSet) {
    const list = Array.isArray(wallSet) ? wallSet : wallSet.list;
    if (bound === null) {
      // nothing bounds the pair gaps, so there is no grid to share: one plain list
      const all = boxes.concat(list.filter((w) => !skipWall(w)).map((w) => ({ ...w, movable: false })));
      return proximityRelax(all, { ...options, walls: null, skipWall: null });
    }
    if (Array.isArray(wallSet) || !(wallSet.reach >= bound)) wallSet = createWallSet(list, bound);
  }
  const n = boxes.length;
  const walls = wallSet ? wallSet.list : [];
  const boxAt = (j) => (j < n ? boxes[j] : walls[j - n]);
  const counted = (j) => j < n || !skipWall(walls[j - n]);

  // the overlap of the last pair tested, on each axis
  let ox = 0;
  let oy = 0;
  const overlaps = (a, b) => {
    let g = gap;
    if (gapOf || gapFor) {
      const answer = gapOf ? gapOf(a, b) : gapFor(a.id, b.id);
      if (Number.isFinite(answer) && answer >= 0) g = answer;
    }
    ox = (a.w + b.w) / 2 + g - Math.abs(a.x + a.w / 2 - (b.x + b.w / 2));
    if (!(ox > 0)) return false;
    oy = (a.h + b.h) / 2 + g - Math.abs(a.y + a.h / 2 - (b.y + b.h / 2));
    return oy > 0;
  };
  const pairActs = (i, j) =>
    j < n
      ? (boxes[i].movable || boxes[j].movable) && overlaps(boxes[i], boxes[j])
      : boxes[i].movable && counted(j) && overlaps(boxes[i], walls[j - n]);
  const useIndex = bound !== null && n >= INDEX_FROM;
  const own = useIndex ? gridFinder(boxes, Math.max(0, bound), pairActs) : scanFinder(boxes, pairActs);
  const finder = wallSet ? withWalls(own, boxes, wallSet, pairActs) : own;

  let lastMovable = -1;
  for (let i = 0; i < n; i++) if (boxes[i].movable) lastMovable = i;

  // Boxes that never settle often go round in a loop: a card shoved one way
  // by one neighbour and back by another, in one pass or over a few. Each pass
  // is the same function of the positions for as long as the damping stays, so
  // once the positions repeat those of k passes before, every k further passes
  // with that damping would bring them back again: whole rounds of k passes are
  // counted as run without running them. The boxes end where running them
  // would leave them, and the answer still says they never converged (some
  // pair still overlaps), but says after how many passes they settled into
  // the loop: under the last damping, which lasts, nothing new happens after.
  //
  // On boards with folded branches such loops are mostly one card squeezed
  // between immovable cards (another branch's hidden ones) that stand closer
  // than the card and two gaps: one pushes it up and the next down by as much,
  // within a pass. No pass can free it, so none is worth running.
  const net = createNetTracker(n);

  let passes = 0;
  let moved = false;
  let converged = false;
  let settledAfter = 0;
  for (let pass = 0; pass < passLimit; pass++) {
    passes++;
    const damping = dampingFor(pass);
    let movedThisPass = false;
    net.start(pass);
    finder.pass(pass);
    for (let i = 0; i <= lastMovable; i++) {
      if (finder.quiet(i)) continue;
      const a = boxes[i];
      let cursor = i;
      for (let j = finder.next(i, cursor); j >= 0; j = finder.next(i, cursor)) {
        const b = boxAt(j);
        const bMovable = j < n && b.movable;
        overlaps(a, b); // sets ox, oy for this pair
        const push = (Math.min(ox, oy) + 0.75) * damping;
        const onX = ox < oy;
        const ca = onX ? a.x + a.w / 2 : a.y + a.h / 2;
        const cb = onX ? b.x + b.w / 2 : b.y + b.h / 2;
        const sign = ca <= cb ? -1 : 1;
        const share = a.movable && bMovable ? push / 2 : push;
        if (a.movable) {
          net.note(i, a);
          if (onX) a.x += sign * share;
          else a.y += sign * share;
          finder.moved(i);
        }
        if (bMovable) {
          net.note(j, b);
          if (onX) b.x -= sign * share;
          else b.y -= sign * share;
          finder.moved(j);
        }
        movedThisPass = true;
        cursor = j;
      }
      finder.rowDone(i, cursor === i);
    }
    if (!movedThisPass) {
      converged = true;
      if (!settledAfter) settledAfter = passes;
      break;
    }
    moved = true;
    const period = net.period(boxes, pass, (q) => dampingFor(q) === damping);
    if (period > 0) {
      if (!settledAfter && lastPassAt(damping) === Infinity) settledAfter = passes;
      const last = Math.min(passLimit - 1, lastPassAt(damping));
      const skip = Math.floor((last - pass) / period) * period;
      passes += skip;
      pass += skip;
      if (skip > 0) net.forget(pass + 1);
    }
  }

  let sprung = 0;
  const spring = options.spring;
  const strength = spring && Number.isFinite(spring.strength) ? spring.strength : 0;
  if (strength > 0 && spring.home) {
    const k = Math.min(1, strength);
    for (let i = 0; i < n; i++) {
      const a = boxes[i];
      if (!a.movable) continue;
      const home = homeOf(spring.home, a.id);
      if (!home) continue;
      const tx = a.x + (home.x - a.x) * k;
      const ty = a.y + (home.y - a.y) * k;
      if (Math.abs(tx - a.x) < 0.5 && Math.abs(ty - a.y) < 0.5) continue;
      const probe = { id: a.id, x: tx, y: ty, w: a.w, h: a.h, rel: a.rel, mine: a.mine };
      if (finder.anyAt(i, probe, (j) => counted(j) && overlaps(probe, boxAt(j)))) continue;
      a.x = tx;
      a.y = ty;
      finder.moved(i);
      sprung++;
    }
  }
  return { passes, moved, converged, sprung, settledAfter };
}

// Periods looked for: up to this many passes.
const LOOP_PASSES = 4;

/**
 * Where each box moved in each of the last few passes began that pass, to
 * tell whether the positions now are those of k passes before.
 */
function createNetTracker(n) {
  const passes = Array.from({ length: LOOP_PASSES }, () => ({
    fromX: new Float64Array(n),
    fromY: new Float64Array(n),
    inPass: new Int32Array(n).fill(-1),
    touched: [],
  }));
  const checked = new Int32Array(n).fill(-1);
  let current = -1;
  let since = 0;
  let checks = 0;
  const slot = (pass) => passes[pass % LOOP_PASSES];
  return {
    start(pass) {
      current = pass;
      slot(current).touched.length = 0;
    },
    /** Passes before `pass` were not run (or not all of them): no window reaches back past it. */
    forget(pass) {
      since = pass;
    },
    note(i, box) {
      const s = slot(current);
      if (s.inPass[i] === current) return;
      s.inPass[i] = current;
      s.fromX[i] = box.x;
      s.fromY[i] = box.y;
      s.touched.push(i);
    },
    /**
     * The least k (1 .. LOOP_PASSES) for which the positions after this pass
     * equal those after pass `pass - k`, the k passes all taken with the same
     * damping (`sameDamping(q)`); 0 when there is none. A box's position
     * before the window is where it began the first pass of the window that
     * moved it.
     */
    period(boxes, pass, sameDamping) {
      for (let k = 1; k <= LOOP_PASSES && pass - k + 1 >= since && sameDamping(pass - k + 1); k++) {
        checks++;
        let same = true;
        for (let q = pass - k + 1; q <= pass && same; q++) {
          const s = slot(q);
          for (const i of s.touched) {
            if (checked[i] === checks) continue;
            checked[i] = checks;
            if (boxes[i].x !== s.fromX[i] || boxes[i].y !== s.fromY[i]) {
              same = false;
              break;
            }
          }
        }
        if (same) return k;
      }
      return 0;
    },
  };
}

/** Every pair in list order: the plain reading, used for short lists. */
function scanFinder(boxes, pairActs) {
  return {
    pass() {},
    quiet: () => false,
    next(i, cursor) {
      for (let j = cursor + 1; j < boxes.length; j++) if (pairActs(i, j)) return j;
      return -1;
    },
    rowDone() {},
    anyAt(i, probe, test) {
      for (let j = 0; j < boxes.length; j++) if (j !== i && test(j)) return true;
      return false;
    },
    moved() {},
  };
}

/**
 * The same answers as scanFinder, from the boxes near i. A row that found
 * nothing to push is remembered; it is skipped in later passes until a box
 * moves into its neighbourhood (or it moves itself), since until then it
 * would find nothing again.
 */
function gridFinder(boxes, reach, pairActs) {
  // It is long because it is one finder: the six answers the relaxation asks of it share the
  // index, the kept lists and the typed arrays of where boxes were, for one relaxation's life.
  const n = boxes.length;
  const half = reach / 2;
  const index = createBoxIndex(cellSizeFor(boxes, reach));
  const place = (j) => {
    const b = boxes[j];
    index.update(j, b.x - half, b.y - half, b.x + b.w + half, b.y + b.h + half);
  };
  for (let j = 0; j < n; j++) place(j);
  const quietFrom = new Float64Array(n).fill(-1);
  const near = [];
  const around = (box) => index.collect(box.x - half, box.y - half, box.x + box.w + half, box.y + box.h + half, near);

  // Each row keeps the boxes gathered around it, with a margin, for as long
  // as no box has moved more than a quarter of that margin since the lists
  // began (an epoch): two boxes then came at most the margin closer, so
  // every box near enough to act is still on the list. A box's place when
  // an epoch began is taken when it first moves in that epoch: until then
  // it is still where it was.
  const lists = new Array(n).fill(null);
  const listEpoch = new Int32Array(n).fill(-1);
  const lastX = Float64Array.from(boxes, (b) => b.x);
  const lastY = Float64Array.from(boxes, (b) => b.y);
  const fromX = new Float64Array(n);
  const fromY = new Float64Array(n);
  const fromEpoch = new Int32Array(n).fill(-1);
  let epoch = 0;
  const drift = LIST_MARGIN / 4;
  // Most branches settle in their first pass, which asks about each box
  // once or twice: the lists are gathered from the second pass on, and not
  // in a pass after one in which boxes went far more than once (cards
  // shoved to and fro by a whole card's height would have them gathered
  // again at every question).
  let keep = false;
  let bumps = 0;
  function listOf(i) {
    if (!keep) return around(boxes[i]);
    if (listEpoch[i] === epoch) return lists[i];
    const b = boxes[i];
    const m = half + LIST_MARGIN;
    const list = sortAscending(
      keepWithin(
        b,
        index.collect(b.x - m, b.y - m, b.x + b.w + m, b.y + b.h + m, lists[i] ?? []),
        boxes,
        0,
        reach + LIST_MARGIN,
      ),
    );
    lists[i] = list;
    listEpoch[i] = epoch;
    return list;
  }
  return {
    pass(k) {
      keep = k > 0 && bumps <= 1;
      bumps = 0;
    },
    quiet: (i) => quietFrom[i] >= 0 && index.quietSince(i, quietFrom[i]),
    next(i, cursor) {
      const list = listOf(i);
      if (!keep) {
        let best = -1;
        for (const j of list) {
          if (j <= cursor || (best >= 0 && j >= best)) continue;
          if (pairActs(i, j)) best = j;
        }
        return best;
      }
      for (let k = 0; k < list.length; k++) {
        const j = list[k];
        if (j > cursor && pairActs(i, j)) return j;
      }
      return -1;
    },
    rowDone(i, foundNothing) {
      quietFrom[i] = foundNothing ? index.now() : -1;
    },
    anyAt(i, probe, test) {
      for (const j of around(probe)) if (j !== i && test(j)) return true;
      return false;
    },
    moved(j) {
      place(j);
      const b = boxes[j];
      if (fromEpoch[j] !== epoch) {
        fromEpoch[j] = epoch;
        fromX[j] = lastX[j];
        fromY[j] = lastY[j];
      }
      lastX[j] = b.x;
      lastY[j] = b.y;
      if (Math.abs(b.x - fromX[j]) > drift || Math.abs(b.y - fromY[j]) > drift) {
        epoch++;
        bumps++;
      }
    },
  };
}

// The margin around a box within which its neighbours are gathered ahead.
const LIST_MARGIN = 48;

// Keeps, of the handles a grid answered, those whose boxes (`from` + handle)
// lie within `reach` of box a: the grid answers whole cells.
function keepWithin(a, list, boxes, from, reach) {
  const ax = a.x + a.w / 2;
  const ay = a.y + a.h / 2;
  let kept = 0;
  for (let k = 0; k < list.length; k++) {
    const b = boxes[from + list[k]];
    if (
      (a.w + b.w) / 2 + reach - Math.abs(ax - (b.x + b.w / 2)) > 0 &&
      (a.h + b.h) / 2 + reach - Math.abs(ay - (b.y + b.h / 2)) > 0
    )
      list[kept++] = list[k];
  }
  list.length = kept;
  return list;
}

function sortAscending(list) {
  if (list.length > 16) return list.sort((a, b) => a - b);
  for (let k = 1; k < list.length; k++) {
    const v = list[k];
    let m = k - 1;
    for (; m >= 0 && list[m] > v; m--) list[m + 1] = list[m];
    list[m + 1] = v;
  }
  return list;
}

/**
 * A finder over `boxes` followed by a wall set: the boxes' own finder first,
 * then the walls near box i from their grid, walls numbered after the boxes.
 */
function withWalls(own, boxes, wallSet, pairActs) {
  // It is long because it is one finder: its answers share the walls' kept lists and the places
  // they were gathered at, for one relaxation's life.
  const n = boxes.length;
  const walls = wallSet.list;
  const reach = wallSet.reach;
  const half = reach / 2;
  const near = [];
  const around = (index, box) =>
    index.collect(box.x - half, box.y - half, box.x + box.w + half, box.y + box.h + half, near);
  // walls never move: a box's walls gathered with a margin hold every wall
  // near it for as long as it stays within that margin of where it was
  const lists = new Array(n).fill(null);
  const atX = new Float64Array(n).fill(NaN);
  const atY = new Float64Array(n).fill(NaN);
  // as with the boxes' own lists: not in the first pass, nor after a pass
  // in which boxes went far more than once
  let keep = false;
  let gathered = 0;
  function wallsNear(i, index, a) {
    if (!keep) return around(index, a);
    if (Math.abs(a.x - atX[i]) <= LIST_MARGIN && Math.abs(a.y - atY[i]) <= LIST_MARGIN) return lists[i];
    if (!Number.isNaN(atX[i])) gathered++;
    const m = half + LIST_MARGIN;
    lists[i] = sortAscending(
      keepWithin(
        a,
        index.collect(a.x - m, a.y - m, a.x + a.w + m, a.y + a.h + m, lists[i] ?? []),
        walls,
        0,
        reach + LIST_MARGIN,
      ),
    );
    atX[i] = a.x;
    atY[i] = a.y;
    return lists[i];
  }
  // whether a wall lies within the largest pair gap of the box: the same
  // arithmetic as the overlap test, so no wall that could act is passed over
  const within = (a, w) =>
    (a.w + w.w) / 2 + reach - Math.abs(a.x + a.w / 2 - (w.x + w.w / 2)) > 0 &&
    (a.h + w.h) / 2 + reach - Math.abs(a.y + a.h / 2 - (w.y + w.h / 2)) > 0;
  return {
    pass(k) {
      keep = k > 0 && gathered <= 1;
      gathered = 0;
      own.pass(k);
    },
    quiet: own.quiet, // walls never move, so a quiet row stays quiet against them too
    next(i, cursor) {
      if (cursor < n - 1) {
        const j = own.next(i, cursor);
        if (j >= 0) return j;
      }
      const from = Math.max(cursor, n - 1);
      const a = boxes[i];
      const index = wallSet.grid();
      if (!index) {
        for (let k = from - n + 1; k < walls.length; k++) {
          if (within(a, walls[k]) && pairActs(i, n + k)) return n + k;
        }
        return -1;
      }
      const list = wallsNear(i, index, a);
      if (!keep) {
        let best = -1;
        for (const k of list) {
          const j = n + k;
          if (j <= from || (best >= 0 && j >= best)) continue;
          if (pairActs(i, j)) best = j;
        }
        return best;
      }
      for (let m = 0; m < list.length; m++) {
        const j = n + list[m];
        if (j > from && pairActs(i, j)) return j;
      }
      return -1;
    },
    rowDone: own.rowDone,
    anyAt(i, probe, test) {
      if (own.anyAt(i, probe, test)) return true;
      const index = wallSet.grid();
      if (!index) {
        for (let k = 0; k < walls.length; k++) if (within(probe, walls[k]) && test(n + k)) return true;
        return false;
      }
      for (const k of around(index, probe)) if (test(n + k)) return true;
      return false;
    },
    moved(j) {
      if (j < n) own.moved(j);
    },
  };
}
