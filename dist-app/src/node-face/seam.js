// Seams: where two cards touch edge to edge, a small mark whose look says how
// the two are related. Boxes are bucketed by their left and top edges, so
// finding the neighbours of one edge looks at three buckets, not every box.

export const SEAM_TOUCH = 4;
export const SEAM_MIN_OVERLAP = 10;
export const SEAM_CAP = 300;
export const SEAM_TICK = 3.5;
export const SEAM_END_TICK = 2.5;
export const SEAM_COIL_PITCH = 7;
export const SEAM_COIL_AMP = 2.5;

export const SEAM_CLASS = Object.freeze({
  comment: 'seam seam-comment',
  parent: 'seam seam-tree',
  child: 'seam seam-tree',
  companion: 'seam seam-companion',
  unrelated: 'seam seam-none',
});

function bucketsBy(boxes, edge) {
  const map = new Map();
  for (const b of boxes) {
    const key = Math.round(edge(b) / SEAM_TOUCH);
    if (!map.has(key)) map.set(key, []);
    map.get(key).push(b);
  }
  return map;
}

function* near(buckets, value) {
  const key = Math.round(value / SEAM_TOUCH);
  for (let k = key - 1; k <= key + 1; k++) {
    const list = buckets.get(k);
    if (list) yield* list;
  }
}

function usable(b) {
  return b && [b.x, b.y, b.w, b.h].every(Number.isFinite);
}

/** Seams between touching boxes; `relationOf(aId, bId)` names each pair's relation. */
export function seamsFor(boxes, relationOf) {
  if (!Array.isArray(boxes) || boxes.length < 2 || typeof relationOf !== 'function') return [];
  const list = boxes.filter(usable);
  const byLeft = bucketsBy(list, (b) => b.x);
  const byTop = bucketsBy(list, (b) => b.y);
  const out = [];
  const kindOf = (a, b) => {
    const k = relationOf(a.id, b.id);
    return Object.hasOwn(SEAM_CLASS, k) ? k : 'unrelated';
  };
  for (const a of list) {
    const right = a.x + a.w;
    for (const b of near(byLeft, right)) {
      if (b === a || Math.abs(b.x - right) > SEAM_TOUCH) continue;
      const y1 = Math.max(a.y, b.y);
      const y2 = Math.min(a.y + a.h, b.y + b.h);
      if (y2 - y1 < SEAM_MIN_OVERLAP) continue;
      const x = (right + b.x) / 2;
      out.push({ kind: kindOf(a, b), axis: 'v', a: a.id, b: b.id, x1: x, y1, x2: x, y2, nx: 1, ny: 0 });
      if (out.length >= SEAM_CAP) return out;
    }
    const bottom = a.y + a.h;
    for (const b of near(byTop, bottom)) {
      if (b === a || Math.abs(b.y - bottom) > SEAM_TOUCH) continue;
      const x1 = Math.max(a.x, b.x);
      const x2 = Math.min(a.x + a.w, b.x + b.w);
      if (x2 - x1 < SEAM_MIN_OVERLAP) continue;
      const y = (bottom + b.y) / 2;
      out.push({ kind: kindOf(a, b), axis: 'h', a: a.id, b: b.id, x1, y1: y, x2, y2: y, nx: 0, ny: 1 });
      if (out.length >= SEAM_CAP) return out;
    }
  }
  return out;
}

const line = (x1, y1, x2, y2) => `M${x1} ${y1} L${x2} ${y2}`;

const MARKS = Object.freeze({
  companion(s, length) {
    const steps = Math.max(2, Math.round(length / SEAM_COIL_PITCH));
    const at = (t) => [s.x1 + (s.x2 - s.x1) * t, s.y1 + (s.y2 - s.y1) * t];
    let d = `M${s.x1} ${s.y1}`;
    for (let i = 1; i <= steps; i++) {
      const side = i % 2 === 1 ? 1 : -1;
      const [mx, my] = at(i / steps - 0.5 / steps);
      const [ex, ey] = at(i / steps);
      d += ` Q${mx + s.nx * SEAM_COIL_AMP * side} ${my + s.ny * SEAM_COIL_AMP * side} ${ex} ${ey}`;
    }
    return d;
  },
  unrelated(s) {
    const tick = (x, y) =>
      line(x - s.nx * SEAM_END_TICK, y - s.ny * SEAM_END_TICK, x + s.nx * SEAM_END_TICK, y + s.ny * SEAM_END_TICK);
    return `${tick(s.x1, s.y1)} ${tick(s.x2, s.y2)}`;
  },
  parent(s) {
    return tree(s, 1);
  },
  child(s) {
    return tree(s, -1);
  },
  comment(s) {
    return line(s.x1, s.y1, s.x2, s.y2);
  },
});

function tree(s, towards) {
  const mx = (s.x1 + s.x2) / 2;
  const my = (s.y1 + s.y2) / 2;
  return `${line(s.x1, s.y1, s.x2, s.y2)} ${line(mx, my, mx + s.nx * SEAM_TICK * towards, my + s.ny * SEAM_TICK * towards)}`;
}

/** The mark of one seam as path data; empty for a seam of no length. */
export function seamPath(seam) {
  const length = Math.hypot(seam.x2 - seam.x1, seam.y2 - seam.y1);
  if (!(length > 0)) return '';
  const mark = Object.hasOwn(MARKS, seam.kind) ? MARKS[seam.kind] : MARKS.unrelated;
  return mark(seam, length);
}
