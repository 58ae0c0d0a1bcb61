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
  const ux = Float64Array.from(ring, (c) => c.ux);
  const uy = Float64Array.from(ring, (c) => c.uy);
  const w = Float64Array.from(ring, (c) => c.w);
  const h = Float64Array.from(ring, (c) => c.h);
  const reach = Float64Array.from(ring, (c) => c.reach);
  const angle = Float64Array.from(ring, (c) => c.angle);
  const widest = ring.reduce((m, c) => Math.max(m, c.w), 0);
  const tallest = ring.reduce((m, c) => Math.max(m, c.h), 0);
  // the next slot from s on whose card is still to come (n when none), compressed as it is read
  const ahead = Int32Array.from({ length: n + 1 }, (_, s) => s);
  const nextToCome = (s) => {
    let t = s;
    while (ahead[t] !== t) t = ahead[t];
    for (let u = s; u !== t;) {
      const next = ahead[u];
      ahead[u] = t;
      u = next;
    }
    return t;
  };

  // slot s holds rungs 32j .. 32j + 31 in word s × stride + j
  let stride = 2;
  let bits = new Int32Array(n * stride);
  function widen(need) {
    let next = stride;
    while (next < need) next *= 2;
    const grown = new Int32Array(n * next);
    for (let s = 0; s < n; s++) grown.set(bits.subarray(s * stride, (s + 1) * stride), s * next);
    bits = grown;
    stride = next;
  }

  const radiusOf = (k) => floor + k * rung;
  let lo = 0;
  let hi = 0;

  // keeps the radii at which |r u - oc| < half
  function clip(u, oc, half) {
    if (!(half > 0)) return false;
    if (u === 0) return Math.abs(oc) < half;
    const a = (oc - half) / u;
    const b = (oc + half) / u;
    if (a < b) {
      if (a > lo) lo = a;
      if (b < hi) hi = b;
    } else {
      if (b > lo) lo = b;
      if (a < hi) hi = a;
    }
    return lo < hi;
  }

  // Marks for slot s the rungs at which a card at radius r, seat (x, y),
  // size (cw, ch) and reach cr collides with it.
  function markSlot(s, r, x, y, cw, ch, cr) {
    const radial = reach[s] + cr + margin - SURE_SLACK;
    lo = r - radial;
    hi = r + radial;
    if (
      !clip(ux[s], x, (w[s] + cw) / 2 + margin - SURE_SLACK) ||
      !clip(uy[s], y, (h[s] + ch) / 2 + margin - SURE_SLACK)
    )
      return;
    let a = Math.max(0, Math.ceil((lo - floor) / rung));
    if (a > 0 && radiusOf(a - 1) > lo) a--;
    if (!(radiusOf(a) > lo)) a++;
    let b = Math.min(limit - 1, Math.floor((hi - floor) / rung));
    if (b + 1 < limit && radiusOf(b + 1) < hi) b++;
    if (b >= a && !(radiusOf(b) < hi)) b--;
    if (a > b) return;
    if (b >> 5 >= stride) widen((b >> 5) + 1);
    const base = s * stride;
    for (let k = a; k <= b; k++) bits[base + (k >> 5)] |= 1 << (k & 31);
  }

  // marks the slots from..to (within 0 .. n-1) whose cards are still to come
  function markRange(from, to, r, x, y, c) {
    for (let s = nextToCome(from); s <= to; s = nextToCome(s + 1)) markSlot(s, r, x, y, c.w, c.h, c.reach);
  }

  return {
    /**
     * The card in `slot` now sits at radius r: marks what it blocks on the
     * rays of the cards still to come. A ray at angle d from the card's own
     * passes it no closer than r sin d (or r, beyond a right angle), so only
     * the rays within that angle of it are looked at.
     */
    block(slot, r) {
      ahead[slot] = slot + 1;
      const c = ring[slot];
      const x = r * c.ux;
      const y = r * c.uy;
      const near = Math.hypot((widest + c.w) / 2 + margin, (tallest + c.h) / 2 + margin) * (1 + 1e-9) + 1e-6;
      if (near >= r) {
        markRange(0, n - 1, r, x, y, c);
        return;
      }
      const spread = Math.asin(near / r) * (1 + 1e-9) + 1e-12;
      const from = angle[slot] - spread;
      const to = angle[slot] + spread;
      markRange(lowerBound(angle, from), lowerBound(angle, to) - 1, r, x, y, c);
      if (!closed) return;
      // the circle's first and last cards are neighbours across angle 0
      const turn = 2 * Math.PI;
      if (from < angle[0]) markRange(lowerBound(angle, from + turn), n - 1, r, x, y, c);
      if (to > angle[n - 1]) markRange(0, lowerBound(angle, to - turn) - 1, r, x, y, c);
    },
    /** The first rung from `step` on that no placed card is known to block for the card in `slot`; `limit` when none. */
    firstOpen(slot, step) {
      const base = slot * stride;
      for (let j = step >> 5; j < stride; j++) {
        const below = j === step >> 5 ? (1 << (step & 31)) - 1 : 0;
        const open = ~(bits[base + j] | below);
        if (open !== 0) return Math.min(limit, j * 32 + 31 - Math.clz32(open & -open));
      }
      return Math.min(limit, Math.max(step, stride * 32));
    },
  };
}
