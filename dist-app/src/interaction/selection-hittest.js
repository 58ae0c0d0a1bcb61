// Rectangle hit tests for the rubber band: cards by their box or their top-left corner,
// shapes by their turned bounds; edges count as inside.
import { rotatedBounds } from './shape-geometry.js';

export const HIT_MODES = Object.freeze(['intersect', 'origin']);

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** {x1, y1, x2, y2} spanning two points. */
export function normalizeRect(a, b) {
  return { x1: Math.min(a.x, b.x), y1: Math.min(a.y, b.y), x2: Math.max(a.x, b.x), y2: Math.max(a.y, b.y) };
}

const touches = (r, x, y, w, h) => x <= r.x2 && x + w >= r.x1 && y <= r.y2 && y + h >= r.y1;

/** Ids of the cards of `nodes` (a map or a list) the rectangle hits. */
export function nodesInRect(nodes, rect, { mode = 'intersect', sizeOf, isVisible } = {}) {
  const list = Array.isArray(nodes) ? nodes : Object.values(nodes ?? {});
  const out = [];
  for (const n of list) {
    if (!n || typeof n !== 'object' || typeof n.id !== 'string') continue;
    if (typeof isVisible === 'function' && !isVisible(n.id)) continue;
    const x = num(n.x);
    const y = num(n.y);
    if (mode === 'origin') {
      if (x >= rect.x1 && x <= rect.x2 && y >= rect.y1 && y <= rect.y2) out.push(n.id);
      continue;
    }
    const s = typeof sizeOf === 'function' ? sizeOf(n.id) : null;
    if (touches(rect, x, y, num(s?.w), num(s?.h))) out.push(n.id);
  }
  return out;
}

/** Ids of the shapes (a map or a list) whose turned bounds touch the rectangle. */
export function shapesInRect(shapes, rect) {
  const list = Array.isArray(shapes) ? shapes : Object.values(shapes ?? {});
  const out = [];
  for (const s of list) {
    if (!s || typeof s !== 'object' || typeof s.id !== 'string') continue;
    const b = rotatedBounds(
      { x: num(s.x), y: num(s.y), w: Math.max(0, num(s.w)), h: Math.max(0, num(s.h)) },
      num(s.rotation),
    );
    if (touches(rect, b.x, b.y, b.w, b.h)) out.push(s.id);
  }
  return out;
}
