// The pegboard: snapping points and groups of cards to a square pitch, and the
// search for a free seat on that pitch.

export const PEG_DEFAULTS = Object.freeze({ spacing: 24, strength: 1, originX: 0, originY: 0 });

const DEFAULT_W = 180;
const DEFAULT_H = 44;
const DEFAULT_GAP = 8;
const DEFAULT_RINGS = 80;

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const side = (v, def) => (isNum(v) && v > 0 ? v : def);
const coord = (v) => (isNum(v) ? v : 0);

/** Pegboard settings cleaned over the defaults. */
export function normalizeSettings(value) {
  const s = value && typeof value === 'object' ? value : {};
  return {
    spacing: clamp(Math.round(isNum(s.spacing) ? s.spacing : PEG_DEFAULTS.spacing), 4, 256),
    strength: clamp(isNum(s.strength) ? s.strength : PEG_DEFAULTS.strength, 0, 1),
    originX: isNum(s.originX) ? s.originX : PEG_DEFAULTS.originX,
    originY: isNum(s.originY) ? s.originY : PEG_DEFAULTS.originY,
  };
}

function lattice(x, y, s) {
  return {
    x: s.originX + Math.round((x - s.originX) / s.spacing) * s.spacing,
    y: s.originY + Math.round((y - s.originY) / s.spacing) * s.spacing,
  };
}

/** The nearest lattice point, unless (not forced) the point lies beyond the pull radius. */
export function snapPoint(point, settings, { force = false } = {}) {
  const s = normalizeSettings(settings);
  const x = coord(point?.x);
  const y = coord(point?.y);
  const at = lattice(x, y, s);
  if (!force && Math.hypot(at.x - x, at.y - y) > s.spacing * 0.5 * s.strength) return { x, y, snapped: false };
  return { x: at.x, y: at.y, snapped: at.x !== x || at.y !== y };
}

/** Snaps the anchor (or the target it is dragged to) and moves every node by the anchor's delta. */
export function snapGroup(nodes, anchorId, target, settings, options) {
  const list = Array.isArray(nodes) ? nodes.filter((n) => n && typeof n === 'object') : [];
  const anchor = list.find((n) => n.id === anchorId) ?? list[0];
  if (!anchor) return { delta: { x: 0, y: 0 }, snapped: false, patches: [] };
  const ax = coord(anchor.x);
  const ay = coord(anchor.y);
  const to = snapPoint(target && typeof target === 'object' ? target : { x: ax, y: ay }, settings, options);
  const delta = { x: to.x - ax, y: to.y - ay };
  return {
    delta,
    snapped: to.snapped,
    patches: list.map((n) => ({ id: n.id, x: coord(n.x) + delta.x, y: coord(n.y) + delta.y })),
  };
}

/** The nearest free lattice seat for a box, searched ring by ring round the snapped point. */
export function legalPosition(point, size, occupied, settings, { gap = DEFAULT_GAP, maxRings = DEFAULT_RINGS } = {}) {
  const s = normalizeSettings(settings);
  const w = side(size?.w, DEFAULT_W);
  const h = side(size?.h, DEFAULT_H);
  const g = isNum(gap) && gap >= 0 ? gap : DEFAULT_GAP;
  const rings = isNum(maxRings) && maxRings >= 0 ? Math.floor(maxRings) : DEFAULT_RINGS;
  const start = snapPoint(point, s, { force: true });
  // Only boxes the search could reach matter.
  const reach = rings * s.spacing;
  const boxes = [];
  for (const b of Array.isArray(occupied) ? occupied : []) {
    if (!b || !isNum(b.x) || !isNum(b.y)) continue;
    const box = { x: b.x, y: b.y, w: side(b.w, DEFAULT_W), h: side(b.h, DEFAULT_H) };
    if (box.x + box.w + g < start.x - reach || box.x - g > start.x + reach + w) continue;
    if (box.y + box.h + g < start.y - reach || box.y - g > start.y + reach + h) continue;
    boxes.push(box);
  }
  const free = (x, y) =>
    boxes.every((b) => !(x - g < b.x + b.w && x + w + g > b.x && y - g < b.y + b.h && y + h + g > b.y));
  if (free(start.x, start.y)) return { x: start.x, y: start.y, ring: 0 };
  for (let ring = 1; ring <= rings; ring++) {
    for (let j = -ring; j <= ring; j++) {
      const edgeRow = j === -ring || j === ring;
      for (let i = -ring; i <= ring; i += edgeRow ? 1 : 2 * ring) {
        const x = start.x + i * s.spacing;
        const y = start.y + j * s.spacing;
        if (free(x, y)) return { x, y, ring };
      }
    }
  }
  return { x: start.x, y: start.y, ring: -1, unresolved: true };
}
