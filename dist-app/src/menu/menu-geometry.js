// Where a floating surface goes: beside its anchor, inside the work area (the window less the
// frame's reserved edges), overlapping the open frame surfaces as little as it can, flipping to
// the other side only when that hides less. Also the corridor that keeps a submenu open while
// the pointer travels to it. Pure.

const round2 = (v) => Math.round(v * 100) / 100;
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const EPS = 0.01;

const SIDES = new Set(['top', 'bottom', 'left', 'right']);
const ALIGNS = new Set(['start', 'center', 'end']);
const OPPOSITE = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };
export const DEFAULT_GAP = 4;
export const DEFAULT_SAFE_MARGIN = 8;
export const CORRIDOR_SLACK = 8;
const HIDDEN_WEIGHT = 1000;
const AUDIT_SLACK = 0.02;

/** A rectangle from left/top/width/height, x/y/w/h or right/bottom; sizes 0 or more. */
export function normalizeRect(input) {
  const r = input && typeof input === 'object' ? input : {};
  const left = num(r.left ?? r.x);
  const top = num(r.top ?? r.y);
  const width = Math.max(0, num(r.width ?? r.w ?? (r.right !== undefined ? num(r.right) - left : 0)));
  const height = Math.max(0, num(r.height ?? r.h ?? (r.bottom !== undefined ? num(r.bottom) - top : 0)));
  const l = round2(left);
  const t = round2(top);
  const w = round2(width);
  const h = round2(height);
  return { left: l, top: t, width: w, height: h, right: round2(l + w), bottom: round2(t + h) };
}

/** Insets of 0 or more; a single number means all four sides. */
export function normalizeInsets(input) {
  const side = (v) => Math.max(0, num(v));
  if (typeof input === 'number')
    return { top: side(input), right: side(input), bottom: side(input), left: side(input) };
  const i = input && typeof input === 'object' ? input : {};
  return { top: side(i.top), right: side(i.right), bottom: side(i.bottom), left: side(i.left) };
}

export function overlapArea(a, b) {
  if (!a || !b) return 0;
  const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
  const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

/** True when `inner` lies within `outer`, give or take `slack` pixels. */
export function contains(outer, inner, slack = 0) {
  if (!outer || !inner) return false;
  return (
    inner.left >= outer.left - slack &&
    inner.top >= outer.top - slack &&
    inner.right <= outer.right + slack &&
    inner.bottom <= outer.bottom + slack
  );
}

/** The window less the reserved insets less a safe margin; never turned inside out. */
export function workArea({ viewport, reservedInsets, safeMargin } = {}) {
  const vp = normalizeRect(viewport);
  const ins = normalizeInsets(reservedInsets);
  const m = Math.max(
    0,
    typeof safeMargin === 'number' && Number.isFinite(safeMargin) ? safeMargin : DEFAULT_SAFE_MARGIN,
  );
  const left = vp.left + ins.left + m;
  const top = vp.top + ins.top + m;
  const right = Math.max(left, vp.right - ins.right - m);
  const bottom = Math.max(top, vp.bottom - ins.bottom - m);
  return normalizeRect({ left, top, right, bottom });
}

/** The open frame rectangles worth avoiding: positive area, and not the one the anchor sits in. */
export function usableAvoids(avoidRects, anchor) {
  const a = anchor ? normalizeRect(anchor) : null;
  return (Array.isArray(avoidRects) ? avoidRects : [])
    .filter((r) => r && typeof r === 'object')
    .map(normalizeRect)
    .filter((r) => r.width > 0 && r.height > 0 && !(a && contains(r, a, 0.5)));
}

function parsePlacement(placement) {
  const [side, align] = String(placement ?? '').split('-');
  return { side: SIDES.has(side) ? side : 'bottom', align: ALIGNS.has(align) ? align : 'start' };
}

function clamp(v, lo, hi) {
  return Math.min(Math.max(v, lo), Math.max(lo, hi));
}

function bounded(v, lo, hi) {
  let out = v;
  if (typeof lo === 'number' && Number.isFinite(lo)) out = Math.max(out, lo);
  if (typeof hi === 'number' && Number.isFinite(hi)) out = Math.min(out, hi);
  return out;
}

// One side: the surface's size there and the best cross-axis position among the tries.
function evaluateSide(side, align, { anchor, wanted, work, obstacles, gap }) {
  const vertical = side === 'top' || side === 'bottom';
  // Main axis: from the anchor's side (moved out by the gap) to the work area's far edge.
  let edge;
  let roomAlong;
  if (side === 'bottom') {
    edge = clamp(anchor.bottom + gap, work.top, work.bottom);
    roomAlong = work.bottom - edge;
  } else if (side === 'top') {
    edge = clamp(anchor.top - gap, work.top, work.bottom);
    roomAlong = edge - work.top;
  } else if (side === 'right') {
    edge = clamp(anchor.right + gap, work.left, work.right);
    roomAlong = work.right - edge;
  } else {
    edge = clamp(anchor.left - gap, work.left, work.right);
    roomAlong = edge - work.left;
  }
  const roomAcross = vertical ? work.width : work.height;
  const along = Math.min(vertical ? wanted.height : wanted.width, roomAlong);
  const across = Math.min(vertical ? wanted.width : wanted.height, roomAcross);
  const mainPos = side === 'bottom' || side === 'right' ? edge : edge - along;

  // Cross axis: the aligned place, the work area's ends, then just before and after each obstacle.
  const aStart = vertical ? anchor.left : anchor.top;
  const aEnd = vertical ? anchor.right : anchor.bottom;
  const wStart = vertical ? work.left : work.top;
  const wEnd = vertical ? work.right : work.bottom;
  const aligned = align === 'start' ? aStart : align === 'end' ? aEnd - across : aStart + (aEnd - aStart - across) / 2;
  const tries = [aligned, wStart, wEnd - across];
  for (const o of obstacles) {
    tries.push((vertical ? o.left : o.top) - across - gap, (vertical ? o.right : o.bottom) + gap);
  }
  const seen = new Set();
  let best = null;
  for (const raw of tries) {
    const pos = clamp(raw, wStart, wEnd - across);
    const key = round2(pos);
    if (seen.has(key)) continue;
    seen.add(key);
    const r = vertical
      ? normalizeRect({ left: pos, top: mainPos, width: across, height: along })
      : normalizeRect({ left: mainPos, top: pos, width: along, height: across });
    const overlap = obstacles.reduce((sum, o) => sum + overlapArea(r, o), 0);
    const distance = Math.abs(pos - aligned);
    if (
      !best ||
      overlap < best.overlap - 1e-9 ||
      (Math.abs(overlap - best.overlap) <= 1e-9 && distance < best.distance - 1e-9)
    ) {
      best = { rect: r, overlap, distance, pos };
    }
  }
  const hidden = Math.max(0, wanted.width * wanted.height - best.rect.width * best.rect.height);
  return {
    side,
    rect: best.rect,
    overlap: best.overlap,
    hidden,
    // A cut row costs more than any cover: a menu over a panel for a moment is still read whole.
    penalty: hidden * HIDDEN_WEIGHT + best.overlap,
    shifted: Math.abs(best.pos - aligned) > EPS,
    roomAlong,
    roomAcross,
  };
}

/**
 * Places a floating surface. Config: `anchor` (rect), `size` (natural {width, height}),
 * `placement` ("<side>-<align>"), `gap`, `minWidth`, `maxWidth`, `minHeight`, `maxHeight`,
 * `viewport`, `reservedInsets`, `safeMargin`, `avoid` (open frame rectangles), or a ready `work`.
 */
export function solveFloating(config = {}) {
  const anchor = normalizeRect(config.anchor);
  const natural = normalizeRect(config.size ?? config.natural);
  const { side, align } = parsePlacement(config.placement);
  const gap = typeof config.gap === 'number' && Number.isFinite(config.gap) ? config.gap : DEFAULT_GAP;
  const work = config.work ? normalizeRect(config.work) : workArea(config);
  const obstacles = usableAvoids(config.avoid, anchor);
  const wanted = {
    width: Math.max(0, bounded(natural.width, config.minWidth, config.maxWidth)),
    height: Math.max(0, bounded(natural.height, config.minHeight, config.maxHeight)),
  };
  const context = { anchor, wanted, work, obstacles, gap };
  const asked = evaluateSide(side, align, context);
  const other = evaluateSide(OPPOSITE[side], align, context);
  const won = other.penalty + EPS < asked.penalty ? other : asked;
  const vertical = won.side === 'top' || won.side === 'bottom';
  const maxAcross = won.roomAcross;
  const roomAlong = won.roomAlong;
  const maxHeight = vertical
    ? bounded(roomAlong, undefined, config.maxHeight)
    : bounded(maxAcross, undefined, config.maxHeight);
  const maxWidth = vertical ? maxAcross : roomAlong;
  return {
    x: won.rect.left,
    y: won.rect.top,
    width: won.rect.width,
    height: won.rect.height,
    maxWidth: round2(maxWidth),
    maxHeight: round2(maxHeight),
    side: won.side,
    align,
    requestedSide: side,
    flipped: won !== asked,
    shifted: won.shifted,
    fits: won.hidden <= EPS && won.overlap <= EPS,
    scrollY: natural.height > maxHeight + EPS,
    rect: won.rect,
    bounds: work,
    anchor,
  };
}

/** The polygon from a row's facing edge to its submenu's facing edge, widened by the slack. */
export function corridor(source, target, slack = CORRIDOR_SLACK) {
  const s = normalizeRect(source);
  const t = normalizeRect(target);
  const k = typeof slack === 'number' && Number.isFinite(slack) ? slack : CORRIDOR_SLACK;
  const gapX = Math.max(t.left - s.right, s.left - t.right);
  const gapY = Math.max(t.top - s.bottom, s.top - t.bottom);
  if (gapX >= gapY) {
    if (t.left >= s.left) {
      return [
        { x: s.right - k, y: s.top - k },
        { x: t.left + k, y: t.top - k },
        { x: t.left + k, y: t.bottom + k },
        { x: s.right - k, y: s.bottom + k },
      ];
    }
    return [
      { x: s.left + k, y: s.top - k },
      { x: t.right - k, y: t.top - k },
      { x: t.right - k, y: t.bottom + k },
      { x: s.left + k, y: s.bottom + k },
    ];
  }
  if (t.top >= s.top) {
    return [
      { x: s.left - k, y: s.bottom - k },
      { x: s.right + k, y: s.bottom - k },
      { x: t.right + k, y: t.top + k },
      { x: t.left - k, y: t.top + k },
    ];
  }
  return [
    { x: s.left - k, y: s.top + k },
    { x: s.right + k, y: s.top + k },
    { x: t.right + k, y: t.bottom - k },
    { x: t.left - k, y: t.bottom - k },
  ];
}

/** Even-odd rule; a point that is not a number or a polygon of fewer than three points is outside. */
export function pointInPolygon(point, polygon) {
  const x = point?.x;
  const y = point?.y;
  if (typeof x !== 'number' || typeof y !== 'number' || Number.isNaN(x) || Number.isNaN(y)) return false;
  if (!Array.isArray(polygon) || polygon.length < 3) return false;
  let inside = false;
  for (let i = 0, j = polygon.length - 1; i < polygon.length; j = i, i += 1) {
    const a = polygon[i];
    const b = polygon[j];
    if (a.y > y !== b.y > y && x < ((b.x - a.x) * (y - a.y)) / (b.y - a.y) + a.x) inside = !inside;
  }
  return inside;
}

/** What is wrong with a placement: "layout_missing", "negative_size", "surface_outside_work_area". */
export function auditFloating(layout) {
  if (!layout || typeof layout !== 'object') return { ok: false, issues: ['layout_missing'] };
  const issues = [];
  if (!(layout.width >= 0) || !(layout.height >= 0)) issues.push('negative_size');
  const r = { left: layout.x, top: layout.y, right: layout.x + layout.width, bottom: layout.y + layout.height };
  if (layout.bounds && !contains(layout.bounds, r, AUDIT_SLACK)) issues.push('surface_outside_work_area');
  return { ok: issues.length === 0, issues };
}
