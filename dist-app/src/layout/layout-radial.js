// The radial placer for the "circle" and "octopus" modes: leaves share the arc
// evenly, parents sit between their first and last kid, and each depth gets
// either one ring or cards staggered outwards on rung steps, whichever keeps
// the depth closer in.
//
// The staggered search asks, for every card and every rung it tries, which
// placed card it collides with first. A grid over the placed cards answers
// that from the cards nearby, ranked by radius bin and placing order, so the
// answer is the one a scan of the bins would give without scanning them. On
// a crowded ring the rungs taken at a card's angle are known before it is
// asked about (layout-rungs), so it is asked about its first open rung only.

import { visibleTree } from './layout-metrics.js';
import { placerSpacing } from './layout-placers.js';
import { createStaticGrid, cellSizeFor } from '../render/box-index.js';
import { createRungHints } from './layout-rungs.js';

export const RADIAL_MARGIN = 24;
export const RING_MIN = 120;
export const OCTOPUS_HALF_ARC = 1.45;
export const SPILL_RATIO = 0.9;
export const STAGGER_GUARD = 4096;

const EPS_OVERLAP = 1e-6;
const EPS_SEAT = 1e-9;
const EPS_GRAZE = 1e-9;

const SHAPES = Object.freeze({
  circle: Object.freeze({ start: 0, span: 2 * Math.PI, closed: true, seat: (a) => [Math.sin(a), -Math.cos(a)] }),
  octopus: Object.freeze({
    start: -OCTOPUS_HALF_ARC,
    span: 2 * OCTOPUS_HALF_ARC,
    closed: false,
    seat: (a) => [Math.sin(a), Math.cos(a)],
  }),
});

/** Bit-reversed visiting order of 0 .. n-1 over the fewest bits b >= 1 with 2^b >= n. */
export function bitReversedOrder(n) {
  let bits = 1;
  while (2 ** bits < n) bits++;
  const out = [];
  for (let i = 0; i < 2 ** bits; i++) {
    let r = 0;
    for (let b = 0; b < bits; b++) if (i & (1 << b)) r |= 1 << (bits - 1 - b);
    if (r < n) out.push(r);
  }
  return out;
}

/** The radius at which angle neighbours stop overlapping along their chord. */
function chordFloor(ring, closed, margin) {
  let floor = 0;
  const n = ring.length;
  const pairs = closed && n > 1 ? n : n - 1;
  for (let k = 0; k < pairs; k++) {
    const a = ring[k];
    const b = ring[(k + 1) % n];
    const vx = b.ux - a.ux;
    const vy = b.uy - a.uy;
    const len = Math.hypot(vx, vy);
    if (len <= 1e-9) continue;
    const cx = Math.abs(vx / len);
    const cy = Math.abs(vy / len);
    const tx = cx < 1e-6 ? Infinity : ((a.w + b.w) / 2 + margin) / cx;
    const ty = cy < 1e-6 ? Infinity : ((a.h + b.h) / 2 + margin) / cy;
    const need = Math.min(tx, ty) / len;
    if (need > floor) floor = need;
  }
  return floor;
}

/**
 * A set of placed cards filed by radius bin, with a grid to find the ones
 * near a box. Ranks keep the filing order within a bin.
 */
function createPlacedSet(cell, binWidth, margin) {
  const items = [];
  const index = createStaticGrid(cell);
  const half = margin / 2;
  const near = [];
  // the furthest radius plus reach of any item: two cards collide only when
  // their radii differ by less than both reaches and the margin, so a card
  // beyond this plus its own reach and the margin meets nothing here
  let outer = -Infinity;
  return {
    items,
    add(card, r) {
      const x = r * card.ux;
      const y = r * card.uy;
      const item = { card, r, x, y, bin: Math.floor(r / binWidth), rank: items.length };
      items.push(item);
      outer = Math.max(outer, r + card.reach);
      index.insert(
        item.rank,
        x - card.w / 2 - half,
        y - card.h / 2 - half,
        x + card.w / 2 + half,
        y + card.h / 2 + half,
      );
    },
    /**
     * First colliding item in bin order (radius bin, then filing order), or
     * null. With `watch`, an item that misses by less than the overlap
     * tolerance but whose exit lies beyond `watch.beyond` sets `watch.near`.
     */
    firstCollision(card, r, watch) {
      if (r - card.reach - margin > outer + 1e-9 * (1 + Math.abs(outer))) return null;
      const x = r * card.ux;
      const y = r * card.uy;
      const bin = Math.floor(r / binWidth);
      let best = null;
      for (const h of index.collect(
        x - card.w / 2 - half,
        y - card.h / 2 - half,
        x + card.w / 2 + half,
        y + card.h / 2 + half,
        near,
      )) {
        const o = items[h];
        if (o.bin < bin - 1 || o.bin > bin + 1) continue;
        if (best && (o.bin > best.bin || (o.bin === best.bin && o.rank > best.rank))) continue;
        if (collides(card, r, x, y, o, margin)) best = o;
        else if (watch && !best && grazes(card, r, x, y, o, margin) && exitRadius(card, o, margin) > watch.beyond)
          watch.near = true;
      }
      return best;
    },
  };
}

function collides(card, r, x, y, o, margin) {
  if (!(Math.abs(r - o.r) < card.reach + o.card.reach + margin)) return false;
  const ox = (card.w + o.card.w) / 2 + margin - Math.abs(x - o.x);
  const oy = (card.h + o.card.h) / 2 + margin - Math.abs(y - o.y);
  return ox > EPS_OVERLAP && oy > EPS_OVERLAP;
}

// Touching or overlapping within the tolerance that collides() allows.
function grazes(card, r, x, y, o, margin) {
  if (!(Math.abs(r - o.r) < card.reach + o.card.reach + margin)) return false;
  const ox = (card.w + o.card.w) / 2 + margin - Math.abs(x - o.x);
  const oy = (card.h + o.card.h) / 2 + margin - Math.abs(y - o.y);
  return ox > -EPS_GRAZE && oy > -EPS_GRAZE;
}

/** The least radius along the card's seat ray at which it clears `o`. */
function exitRadius(card, o, margin) {
  let best = o.r + card.reach + o.card.reach + margin;
  const axes = [
    [card.ux, o.x, (card.w + o.card.w) / 2],
    [card.uy, o.y, (card.h + o.card.h) / 2],
  ];
  for (const [u, oc, halfSum] of axes) {
    if (Math.abs(u) < EPS_SEAT) continue;
    const out = Math.max((oc + halfSum + margin) / u, (oc - halfSum - margin) / u);
    if (out < best) best = out;
  }
  return best;
}

/** Asks the placed cards, then the ring's settled ones, for the first collision at r. */
function firstHit(ctx, card, r, watch) {
  ctx.counts.queries++;
  const hit = ctx.placed.firstCollision(card, r, watch);
  if (hit) return hit;
  ctx.counts.queries++;
  return ctx.trial.firstCollision(card, r, watch);
}

/**
 * The rule for a card's staggered radius: from the floor, ask for the first
 * collision, jump to the first rung at or beyond where the card clears it,
 * and ask again; null when the guard runs out first.
 */
function seatByClimbing(card, ctx) {
  const { floor, rung, margin } = ctx;
  let step = 0;
  let r = floor;
  for (let tries = 0; tries < STAGGER_GUARD; tries++) {
    const hit = firstHit(ctx, card, r);
    if (!hit) return r;
    const want = exitRadius(card, hit, margin);
    // always at least one rung further, so a rung that sits on an exit
    // within rounding cannot hold the card in place until the guard runs out
    step = Math.max(step + 1, Math.ceil((want - floor) / rung - 1e-9));
    r = floor + step * rung;
  }
  return null;
}

/**
 * The same radius, testing only the rungs the hints leave open. Climbing
 * settles on the first rung where nothing collides: every rung it jumps
 * over collides with the card it jumped from, whose collision stretch along
 * the ray is one piece reaching up to the exit. The one way climbing can
 * pass a free rung is a rung within the overlap tolerance below an exit;
 * where that could be so, or where the guard could run out, this answers
 * NaN and the card climbs.
 */
function seatByHints(card, slot, hints, ctx) {
  const { floor, rung, margin } = ctx;
  const watch = { beyond: 0, near: false };
  let step = 0;
  for (;;) {
    step = hints.firstOpen(slot, step);
    if (step >= STAGGER_GUARD) return NaN;
    const r = floor + step * rung;
    watch.beyond = r + 1e-9 * rung;
    watch.near = false;
    const hit = firstHit(ctx, card, r, watch);
    if (!hit) return watch.near ? NaN : r;
    const next = Math.max(step + 1, Math.ceil((exitRadius(card, hit, margin) - floor) / rung - 1e-9));
    const below = floor + (next - 1) * rung;
    if (next - 1 > step && !collides(card, below, below * card.ux, below * card.uy, hit, margin)) return NaN;
    step = next;
  }
}

/**
 * Placer for "circle" and "octopus" (any other mode is treated as "circle").
 * `hooks.collisionSets`, when given, replaces the set of placed cards, and
 * every card then climbs; tests pass a plain scanning set to check the grid
 * and the rung hints against it. `hooks.counts`, when given, has its
 * `queries` raised by every question put to a set of placed cards.
 */
export function radialPositions(doc, rootId, size, mode, spacing, hooks = {}) {
  const s = placerSpacing(spacing);
  const shape = mode === 'octopus' ? SHAPES.octopus : SHAPES.circle;
  const margin = RADIAL_MARGIN * s;
  const out = new Map();
  const tree = visibleTree(doc, rootId);
  const { ids } = tree;
  if (!ids.length) return out;
  const rootBox = size(rootId);
  if (ids.length === 1) {
    out.set(rootId, { cx: 0, top: -rootBox.h / 2 });
    return out;
  }

  const angle = rayAngles(tree, shape);
  const { cards, byDepth, widest } = radialCards(tree, size, shape, angle);
  const cell = cellSizeFor(cards, margin);
  // The run's state record; placing a ring takes it and moves it outwards.
  const run = {
    shape,
    margin,
    ringMin: RING_MIN * s,
    widest,
    binWidth: 2 * widest + margin,
    makeSet: hooks.collisionSets ?? ((bw, m) => createPlacedSet(cell, bw, m)),
    climbOnly: Boolean(hooks.collisionSets),
    counts: hooks.counts ?? { queries: 0 },
    placed: null,
    furthest: 0,
    inner: 0,
    innerReach: cards[0].reach,
  };
  run.placed = run.makeSet(run.binWidth, margin);
  run.placed.add(cards[0], 0);
  for (let d = 1; d < byDepth.length; d++) {
    const ring = (byDepth[d] ?? []).slice().sort((a, b) => a.angle - b.angle);
    if (ring.length) placeRing(run, ring);
  }

  out.set(rootId, { cx: 0, top: -rootBox.h / 2 });
  for (let i = 1; i < ids.length; i++) {
    const c = cards[i];
    out.set(ids[i], { cx: c.r * c.ux, top: c.r * c.uy - c.h / 2 });
  }
  return out;
}

// Leaves share the shape's span evenly; a parent's ray lies midway between its first and last child's.
function rayAngles({ ids, kids }, shape) {
  const n = ids.length;
  let total = 0;
  for (let i = 1; i < n; i++) if (kids[i].length === 0) total++;
  const angle = new Float64Array(n);
  let slot = 0;
  for (let i = 1; i < n; i++) {
    if (kids[i].length === 0) angle[i] = shape.start + (shape.span * (slot++ + 0.5)) / total;
  }
  for (let i = n - 1; i >= 1; i--) {
    const ks = kids[i];
    if (ks.length) angle[i] = (angle[ks[0]] + angle[ks[ks.length - 1]]) / 2;
  }
  return angle;
}

function radialCards({ ids, depth }, size, shape, angle) {
  const cards = [];
  const byDepth = [];
  let widest = 0;
  for (let i = 0; i < ids.length; i++) {
    const b = size(ids[i]);
    const [ux, uy] = i === 0 ? [0, 0] : shape.seat(angle[i]);
    const card = { index: i, angle: angle[i], w: b.w, h: b.h, reach: Math.hypot(b.w, b.h) / 2, ux, uy, r: 0 };
    cards.push(card);
    widest = Math.max(widest, card.reach);
    (byDepth[depth[i]] ??= []).push(card);
  }
  return { cards, byDepth, widest };
}

// Seats one ring's cards, staggered along their rays, or all on one circle when staggering
// would spill too far out.
function placeRing(run, ring) {
  const { shape, margin, placed, counts } = run;
  const ringReach = ring.reduce((m, c) => Math.max(m, c.reach), 0);
  const solo = Math.max(
    run.inner + Math.max(run.ringMin, run.innerReach + ringReach + margin),
    chordFloor(ring, shape.closed, margin),
  );
  const floor = run.inner + run.ringMin;
  const rung = ring.reduce((m, c) => Math.min(m, Math.min(c.w, c.h) + margin), Infinity);
  const trial = run.makeSet(run.binWidth, margin);
  const ctx = { floor, rung, margin, placed, trial, counts };
  const hints = run.climbOnly
    ? null
    : createRungHints(ring, { floor, rung, margin, limit: STAGGER_GUARD, closed: shape.closed });
  const stagger = new Float64Array(ring.length);
  let largest = -Infinity;
  let reached = run.furthest;
  for (const k of bitReversedOrder(ring.length)) {
    const card = ring[k];
    let r = hints ? seatByHints(card, k, hints, ctx) : NaN;
    if (Number.isNaN(r)) r = seatByClimbing(card, ctx) ?? reached + 2 * run.widest + margin;
    stagger[k] = r;
    trial.add(card, r);
    hints?.block(k, r);
    reached = Math.max(reached, r);
    largest = Math.max(largest, r);
  }
  const oneRing = largest > SPILL_RATIO * solo;
  for (let k = 0; k < ring.length; k++) {
    ring[k].r = oneRing ? solo : stagger[k];
    placed.add(ring[k], ring[k].r);
  }
  run.furthest = Math.max(run.furthest, oneRing ? solo : largest);
  run.inner = oneRing ? solo : largest;
  run.innerReach = ringReach;
}
