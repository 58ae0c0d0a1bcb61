// Which rungs of a staggered radial ring are taken, per card still to place.
//
// On a crowded ring a card would otherwise climb its ray one collision at a
// time, past every card stacked at its angle. Here each card settled on the
// ring marks, for each card still to come whose ray passes near it, the rungs
// it blocks on that ray: a few bits per card nearby. Asking for a card's
// first open rung then reads its words, and only that rung is tested
// exactly. A mark is only ever a rung the exact test would refuse, so the
// card settles where climbing would have taken it, in a query or two.

// The exact test refuses a seat when the boxes overlap by more than 1e-6 on
// both axes and the radii are closer than both reaches and the margin. Marks
// keep this much further inside, so rounding never makes one wrong.
const SURE_SLACK = 2e-6;

/** Index of the first of the ascending `values` at or above v. */
function lowerBound(values, v) {
  let lo = 0;
  let hi = values.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (values[mid] < v) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * Rung hints for one ring. `ring` lists the ring's cards ({ux, uy, w, h,
 * reach}) in angle order, which numbers their slots; rung k sits at radius
 * floor + k × rung; rungs from `limit` on are never marked or answered.
 * `closed` when the last card is an angle neighbour of the first.
 */
export function createRungHints(ring, { floor, rung, margin, limit, closed }) {
  const n = ring.length;
  // The hints' state record; the free functions below take it.
  const g = {
    ring,
    floor,
    rung,
    margin,
    limit,
    closed,
    n,
    ux: Float64Array.from(ring, (c) => c.ux),
    uy: Float64Array.from(ring, (c) => c.uy),
    w: Float64Array.from(ring, (c) => c.w),
    h: Float64Array.from(ring, (c) => c.h),
    reach: Float64Array.from(ring, (c) => c.reach),
    angle: Float64Array.from(ring, (c) => c.angle),
    widest: ring.reduce((m, c) => Math.max(m, c.w), 0),
    tallest: ring.reduce((m, c) => Math.max(m, c.h), 0),
    // the next slot from s on whose card is still to come (n when none), compressed as it is read
    ahead: Int32Array.from({ length: n + 1 }, (_, s) => s),
    // slot s holds rungs 32j .. 32j + 31 in word s × stride + j
    stride: 2,
    bits: new Int32Array(n * 2),
    // the radii still open while one slot is marked
    lo: 0,
    hi: 0,
  };
  return {
    /**
     * The card in `slot` now sits at radius r: marks what it blocks on the
     * rays of the cards still to come.
     */
    block: (slot, r) => block(g, slot, r),
    /** The first rung from `step` on that no placed card is known to block for the card in `slot`; `limit` when none. */
    firstOpen: (slot, step) => firstOpen(g, slot, step),
  };
}

function nextToCome(g, s) {
  const { ahead } = g;
  let t = s;
  while (ahead[t] !== t) t = ahead[t];
  for (let u = s; u !== t;) {
    const next = ahead[u];
    ahead[u] = t;
    u = next;
  }
  return t;
}

function widen(g, need) {
  let next = g.stride;
  while (next < need) next *= 2;
  const grown = new Int32Array(g.n * next);
  for (let s = 0; s < g.n; s++) grown.set(g.bits.subarray(s * g.stride, (s + 1) * g.stride), s * next);
  g.bits = grown;
  g.stride = next;
}

const radiusOf = (g, k) => g.floor + k * g.rung;

// keeps the radii at which |r u - oc| < half
function clip(g, u, oc, half) {
  if (!(half > 0)) return false;
  if (u === 0) return Math.abs(oc) < half;
  const a = (oc - half) / u;
  const b = (oc + half) / u;
  if (a < b) {
    if (a > g.lo) g.lo = a;
    if (b < g.hi) g.hi = b;
  } else {
    if (b > g.lo) g.lo = b;
    if (a < g.hi) g.hi = a;
  }
  return g.lo < g.hi;
}

// Marks for slot s the rungs at which a card at radius r, seat (x, y),
// size (cw, ch) and reach cr collides with it.
function markSlot(g, s, r, x, y, cw, ch, cr) {
  const { margin, floor, rung, limit } = g;
  const radial = g.reach[s] + cr + margin - SURE_SLACK;
  g.lo = r - radial;
  g.hi = r + radial;
  if (
    !clip(g, g.ux[s], x, (g.w[s] + cw) / 2 + margin - SURE_SLACK) ||
    !clip(g, g.uy[s], y, (g.h[s] + ch) / 2 + margin - SURE_SLACK)
  )
    return;
  const { lo, hi } = g;
  let a = Math.max(0, Math.ceil((lo - floor) / rung));
  if (a > 0 && radiusOf(g, a - 1) > lo) a--;
  if (!(radiusOf(g, a) > lo)) a++;
  let b = Math.min(limit - 1, Math.floor((hi - floor) / rung));
  if (b + 1 < limit && radiusOf(g, b + 1) < hi) b++;
  if (b >= a && !(radiusOf(g, b) < hi)) b--;
  if (a > b) return;
  if (b >> 5 >= g.stride) widen(g, (b >> 5) + 1);
  const base = s * g.stride;
  const bits = g.bits;
  for (let k = a; k <= b; k++) bits[base + (k >> 5)] |= 1 << (k & 31);
}

// marks the slots from..to (within 0 .. n-1) whose cards are still to come
function markRange(g, from, to, r, x, y, c) {
  for (let s = nextToCome(g, from); s <= to; s = nextToCome(g, s + 1)) markSlot(g, s, r, x, y, c.w, c.h, c.reach);
}

// A ray at angle d from the card's own passes it no closer than r sin d (or r, beyond a right
// angle), so only the rays within that angle of it are looked at.
function block(g, slot, r) {
  const { angle, margin, n } = g;
  g.ahead[slot] = slot + 1;
  const c = g.ring[slot];
  const x = r * c.ux;
  const y = r * c.uy;
  const near = Math.hypot((g.widest + c.w) / 2 + margin, (g.tallest + c.h) / 2 + margin) * (1 + 1e-9) + 1e-6;
  if (near >= r) {
    markRange(g, 0, n - 1, r, x, y, c);
    return;
  }
  const spread = Math.asin(near / r) * (1 + 1e-9) + 1e-12;
  const from = angle[slot] - spread;
  const to = angle[slot] + spread;
  markRange(g, lowerBound(angle, from), lowerBound(angle, to) - 1, r, x, y, c);
  if (!g.closed) return;
  // the circle's first and last cards are neighbours across angle 0
  const turn = 2 * Math.PI;
  if (from < angle[0]) markRange(g, lowerBound(angle, from + turn), n - 1, r, x, y, c);
  if (to > angle[n - 1]) markRange(g, 0, lowerBound(angle, to - turn) - 1, r, x, y, c);
}

function firstOpen(g, slot, step) {
  const { stride, bits, limit } = g;
  const base = slot * stride;
  for (let j = step >> 5; j < stride; j++) {
    const below = j === step >> 5 ? (1 << (step & 31)) - 1 : 0;
    const open = ~(bits[base + j] | below);
    if (open !== 0) return Math.min(limit, j * 32 + 31 - Math.clz32(open & -open));
  }
  return Math.min(limit, Math.max(step, stride * 32));
}
