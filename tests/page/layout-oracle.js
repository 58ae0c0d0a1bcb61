// Plain, slow readings of the layout rules, written straight from their
// wording with no index of any kind. Tests compare the fast code against them.

/** Every pair (i < j) in list order, every pass; then the spring. */
export function naiveRelax(boxes, { gap = 18, gapFor, maxPasses = 150, spring } = {}) {
  const passLimit = Math.max(1, Math.floor(Math.min(150, maxPasses)));
  const pairGap = (a, b) => {
    const g = gapFor ? gapFor(a.id, b.id) : undefined;
    return Number.isFinite(g) && g >= 0 ? g : gap;
  };
  const overlap = (a, b) => {
    const g = pairGap(a, b);
    const ox = (a.w + b.w) / 2 + g - Math.abs(a.x + a.w / 2 - (b.x + b.w / 2));
    const oy = (a.h + b.h) / 2 + g - Math.abs(a.y + a.h / 2 - (b.y + b.h / 2));
    return ox > 0 && oy > 0 ? [ox, oy] : null;
  };
  let passes = 0;
  let moved = false;
  let converged = false;
  // the pass after which nothing new happens: none overlap, or, under the
  // last damping, the positions are those of one to four passes before
  let settledAfter = 0;
  const after = [];
  const positions = () => boxes.flatMap((b) => [b.x, b.y]);
  after[-1] = positions();
  for (let pass = 0; pass < passLimit; pass++) {
    passes++;
    const damping = pass <= 10 ? 0.7 : pass <= 24 ? 0.88 : 1;
    let any = false;
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const a = boxes[i];
        const b = boxes[j];
        if (!a.movable && !b.movable) continue;
        const o = overlap(a, b);
        if (!o) continue;
        const push = (Math.min(o[0], o[1]) + 0.75) * damping;
        const onX = o[0] < o[1];
        const ca = onX ? a.x + a.w / 2 : a.y + a.h / 2;
        const cb = onX ? b.x + b.w / 2 : b.y + b.h / 2;
        const sign = ca <= cb ? -1 : 1;
        const share = a.movable && b.movable ? push / 2 : push;
        if (a.movable) {
          if (onX) a.x += sign * share;
          else a.y += sign * share;
        }
        if (b.movable) {
          if (onX) b.x -= sign * share;
          else b.y -= sign * share;
        }
        any = true;
      }
    }
    if (!any) {
      converged = true;
      settledAfter ||= passes;
      break;
    }
    moved = true;
    after[pass] = positions();
    for (let k = 1; k <= 4 && !settledAfter && pass - k + 1 >= 25; k++) {
      if (after[pass - k].every((v, q) => v === after[pass][q])) settledAfter = passes;
    }
  }
  let sprung = 0;
  if (spring && spring.strength > 0 && spring.home) {
    const k = Math.min(1, spring.strength);
    for (const a of boxes) {
      if (!a.movable) continue;
      const home = spring.home.get(a.id);
      if (!home) continue;
      const probe = { id: a.id, x: a.x + (home.x - a.x) * k, y: a.y + (home.y - a.y) * k, w: a.w, h: a.h };
      if (Math.abs(probe.x - a.x) < 0.5 && Math.abs(probe.y - a.y) < 0.5) continue;
      if (boxes.some((b) => b !== a && overlap(probe, b))) continue;
      a.x = probe.x;
      a.y = probe.y;
      sprung++;
    }
  }
  return { passes, moved, converged, sprung, settledAfter };
}

/** The radial placer's set of placed cards as plain bins scanned in order. */
export function scanningCollisionSet(binWidth, margin) {
  const bins = new Map();
  const binOf = (r) => Math.floor(r / binWidth);
  return {
    add(card, r) {
      const b = binOf(r);
      if (!bins.has(b)) bins.set(b, []);
      bins.get(b).push({ card, r, x: r * card.ux, y: r * card.uy });
    },
    firstCollision(card, r) {
      const x = r * card.ux;
      const y = r * card.uy;
      const b = binOf(r);
      for (const k of [b - 1, b, b + 1]) {
        for (const o of bins.get(k) ?? []) {
          if (!(Math.abs(r - o.r) < card.reach + o.card.reach + margin)) continue;
          const ox = (card.w + o.card.w) / 2 + margin - Math.abs(x - o.x);
          const oy = (card.h + o.card.h) / 2 + margin - Math.abs(y - o.y);
          if (ox > 1e-6 && oy > 1e-6) return o;
        }
      }
      return null;
    },
  };
}

/** The first fixed block a box hits, by scanning the list. */
export function naiveMakeRoom(moving, fixed, { gap = 18, guard = 16 } = {}) {
  const hits = (box, f) => {
    const g = Number.isFinite(f.gap) ? f.gap : gap;
    return box.minx < f.maxx + g && box.maxx > f.minx - g && box.miny < f.maxy + g && box.maxy > f.miny - g;
  };
  const out = new Map();
  for (const m of moving) {
    let box = { ...m };
    let dx = 0;
    let dy = 0;
    for (let attempt = 0; attempt < guard; attempt++) {
      const f = fixed.find((x) => hits(box, x));
      if (!f) break;
      const g = Number.isFinite(f.gap) ? f.gap : gap;
      const shifts = [
        { dx: f.maxx + g - box.minx, dy: 0 },
        { dx: f.minx - g - box.maxx, dy: 0 },
        { dx: 0, dy: f.maxy + g - box.miny },
        { dx: 0, dy: f.miny - g - box.maxy },
      ].sort((p, q) => Math.abs(p.dx) + Math.abs(p.dy) - (Math.abs(q.dx) + Math.abs(q.dy)));
      const at = (s) => ({
        minx: box.minx + s.dx,
        miny: box.miny + s.dy,
        maxx: box.maxx + s.dx,
        maxy: box.maxy + s.dy,
      });
      const clear = shifts.find((s) => !fixed.some((x) => hits(at(s), x)));
      const take = clear ?? shifts[0];
      box = at(take);
      dx += take.dx;
      dy += take.dy;
      if (clear) break;
    }
    if (dx || dy) out.set(m.key, { dx, dy });
  }
  return out;
}
