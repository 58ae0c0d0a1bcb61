// Card size rules shared by every writer of a card's size: limits, normalising,
// the size a write would draw, the factor a resize may apply, and the cable
// anchor of media cards. Pure computation on node records and boxes.

export const SIZE_LIMITS = Object.freeze({
  minW: 72,
  maxW: 10000,
  minH: 28,
  maxH: 10000,
  minScale: 0.01,
  maxScale: 512,
  autoW: 180,
  autoH: 44,
});

export const SCALE_ROUND = 1000;
export const TEXT_AREA_BUDGET_FACTOR = 6;
export const SCALE_FIT_STEPS = 20;
export const ASPECT_LOCKED_TYPES = Object.freeze(['image', 'video', 'pdf']);
export const HANDLE_PX = 10;

// Cards whose media strip can carry the cables.
const MEDIA_TYPES = Object.freeze(['image', 'video', 'pdf', 'voice']);
const CORNERS = Object.freeze(['nw', 'ne', 'se', 'sw']);

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const hasOwn = (o, k) => o !== null && typeof o === 'object' && Object.hasOwn(o, k);

/** A whole-pixel side: 0 (automatic) for anything that is not a positive number; at most 10000. */
export function normalizeSide(value) {
  if (!isNum(value) || value <= 0) return 0;
  return Math.min(SIZE_LIMITS.maxW, Math.round(value));
}

/** A scale in range rounded to thousandths; 0 for anything that is not above 0. */
export function normalizeScale(value) {
  if (!isNum(value) || value <= 0) return 0;
  return Math.round(clamp(value, SIZE_LIMITS.minScale, SIZE_LIMITS.maxScale) * SCALE_ROUND) / SCALE_ROUND;
}

/** The authored box {w, h}, 0 where a side is automatic. */
export function readBox(node) {
  return { w: normalizeSide(node?.boxW), h: normalizeSide(node?.boxH) };
}

/** The card's content scale, 1 when none is stored. */
export function readScale(node) {
  return normalizeScale(node?.boxScale) || 1;
}

/** The size layout should reserve: a full measurement wins, else authored sides over the estimate. */
export function cardFootprint(node, measured, estimate) {
  if (measured && isNum(measured.w) && isNum(measured.h) && measured.w > 0 && measured.h > 0) {
    return { w: measured.w, h: measured.h };
  }
  const ew = Math.max(1, isNum(estimate?.w) ? estimate.w : SIZE_LIMITS.minW);
  const eh = Math.max(1, isNum(estimate?.h) ? estimate.h : SIZE_LIMITS.minH);
  const box = readBox(node);
  return { w: box.w > 0 ? box.w : ew, h: box.h > 0 ? box.h : eh };
}

function hasSource(node) {
  const p = node?.payload;
  if (!p || typeof p !== 'object') return false;
  return (typeof p.assetRef === 'string' && p.assetRef !== '') || (typeof p.src === 'string' && p.src !== '');
}

/** A picture, video or PDF card with a source: its height follows its media. */
export function isAspectLocked(node) {
  return !!node && ASPECT_LOCKED_TYPES.includes(node.type) && hasSource(node);
}

/** The size {w, h, scale} a write of `patch` would draw; an aspect-locked card has no fixed height. */
export function drawnSize(node, patch, limits = SIZE_LIMITS) {
  const positive = (v) => isNum(v) && v > 0;
  const stored = (k) => (positive(node?.[k]) ? node[k] : 0);
  let scale;
  if (hasOwn(patch, 'boxScale')) scale = positive(patch.boxScale) ? patch.boxScale : 1;
  else scale = stored('boxScale') || 1;
  const side = (key, auto) => {
    if (hasOwn(patch, key)) return positive(patch[key]) ? patch[key] : auto * scale;
    return stored(key) || auto * scale;
  };
  const w = side('boxW', limits.autoW);
  const h = isAspectLocked(node) ? Infinity : side('boxH', limits.autoH);
  return { w, h, scale };
}

/** Narrower or shorter than a card may be authored (or not a size at all). */
export function belowFloor(size, limits = SIZE_LIMITS) {
  const w = size?.w;
  const h = size?.h;
  return (
    typeof w !== 'number' ||
    typeof h !== 'number' ||
    Number.isNaN(w) ||
    Number.isNaN(h) ||
    w < limits.minW ||
    h < limits.minH
  );
}

/** A side that grew and ends above the cap. Unbounded (media-led) sides are not sides here. */
export function pushesPastCeiling(before, after, limits = SIZE_LIMITS) {
  const grewPast = (a, b, max) => isNum(b) && b > max && (!isNum(a) || b > a);
  return grewPast(before?.w, after?.w, limits.maxW) || grewPast(before?.h, after?.h, limits.maxH);
}

/** Media cards whose cables attach to their media bar instead of the whole card. */
export function anchorsToBar(node, barShowing = true) {
  if (!barShowing || !node || !MEDIA_TYPES.includes(node.type)) return false;
  return node.type === 'voice' || hasSource(node);
}

/** The cable anchor: the usable part of a measured bar {top, h, left, w}, else the whole box. */
export function anchorRect(box, bar) {
  const x = isNum(box?.x) ? box.x : 0;
  const y = isNum(box?.y) ? box.y : 0;
  const w = isNum(box?.w) ? box.w : 0;
  const h = isNum(box?.h) ? box.h : 0;
  const whole = { x, y, w, h };
  if (!bar || !isNum(bar.h) || !isNum(bar.top)) return whole;
  const usable = bar.h > 0 && bar.h <= h + 1 && bar.top + bar.h >= -bar.h && bar.top <= h + 1;
  if (!usable) return whole;
  const across =
    isNum(bar.left) && isNum(bar.w) && bar.w > 0 && bar.w <= w + 1 && bar.left >= -1 && bar.left + bar.w <= w + 1;
  return { x: x + (across ? bar.left : 0), y: y + bar.top, w: across ? bar.w : w, h: bar.h };
}

// The legal factor for a wanted one, given the start sides and scale: the
// bounds of width, height and scale together; the ceiling wins a conflict.
function legalFactor(f, w0, h0, s0, autoW, autoH) {
  const L = SIZE_LIMITS;
  let lo = L.minScale / s0;
  let hi = L.maxScale / s0;
  if (w0 > 0) {
    lo = Math.max(lo, L.minW / w0);
    hi = Math.min(hi, L.maxW / w0);
  }
  if (h0 > 0) {
    lo = Math.max(lo, L.minH / h0);
    hi = Math.min(hi, L.maxH / h0);
  }
  if (w0 <= 0 && h0 <= 0) {
    if (autoW > 0) {
      lo = Math.max(lo, L.minW / (autoW * s0));
      hi = Math.min(hi, L.maxW / (autoW * s0));
    }
    if (autoH > 0) {
      lo = Math.max(lo, L.minH / (autoH * s0));
      hi = Math.min(hi, L.maxH / (autoH * s0));
    }
  }
  hi = Math.floor(hi * SCALE_ROUND) / SCALE_ROUND;
  if (hi < lo) return hi;
  return clamp(isNum(f) ? f : 1, lo, hi);
}

/** Scaling from a corner grip by a world travel {x, y}: the new box, scale and factor. */
export function scaleBox(start, handle, travel) {
  const w0 = isNum(start?.w) ? Math.max(1, start.w) : SIZE_LIMITS.minW;
  const h0 = isNum(start?.h) ? Math.max(1, start.h) : SIZE_LIMITS.minH;
  const s0 = isNum(start?.scale) ? Math.max(0.001, start.scale) : 1;
  const x0 = isNum(start?.x) ? start.x : 0;
  const y0 = isNum(start?.y) ? start.y : 0;
  const h = typeof handle === 'string' ? handle : '';
  const dx = isNum(travel?.x) ? travel.x : 0;
  const dy = isNum(travel?.y) ? travel.y : 0;
  const fx = 1 + (h.includes('e') ? dx : -dx) / w0;
  const fy = 1 + (h.includes('s') ? dy : -dy) / h0;
  const wanted = Math.abs(fy - 1) > Math.abs(fx - 1) ? fy : fx;
  const factor = legalFactor(wanted, w0, h0, s0, 0, 0);
  const w = Math.round(w0 * factor);
  const hh = Math.round(h0 * factor);
  return {
    x: h.includes('w') ? x0 + (w0 - w) : x0,
    y: h.includes('n') ? y0 + (h0 - hh) : y0,
    w,
    h: hh,
    scale: Math.max(SIZE_LIMITS.minScale, normalizeScale(s0 * factor)),
    factor,
  };
}

/** Growing or shrinking a card by a factor: stored sides scaled (0 stays automatic) and the scale. */
export function scaleCard(node, factor) {
  const locked = isAspectLocked(node);
  const box = readBox(node);
  const w0 = box.w;
  const h0 = locked ? 0 : box.h;
  const s0 = readScale(node);
  const f = isNum(factor) && factor > 0 ? factor : 1;
  const legal = legalFactor(f, w0, h0, s0, SIZE_LIMITS.autoW, locked ? 0 : SIZE_LIMITS.autoH);
  return {
    w: w0 > 0 ? Math.round(w0 * legal) : 0,
    h: h0 > 0 ? Math.round(h0 * legal) : 0,
    scale: Math.max(SIZE_LIMITS.minScale, normalizeScale(s0 * legal)),
    factor: legal,
  };
}

/** How large the text area of a card may be drawn: room for the text used, never less than the box. */
export function textAreaLimits(box, used) {
  const L = SIZE_LIMITS;
  const bw = Math.max(1, isNum(box?.w) ? box.w : L.autoW);
  const bh = Math.max(1, isNum(box?.h) ? box.h : L.autoH);
  const uw = isNum(used?.w) ? used.w : 0;
  const uh = isNum(used?.h) ? used.h : 0;
  const roomW = Math.max(uw, L.autoW) * TEXT_AREA_BUDGET_FACTOR;
  const roomH = Math.max(uh, L.autoH) * TEXT_AREA_BUDGET_FACTOR;
  return {
    maxW: clamp(Math.round(Math.max(roomW, bw)), L.minW, L.maxW),
    maxH: clamp(Math.round(Math.max(roomH, bh)), L.minH, L.maxH),
  };
}

/**
 * The largest scale at which `fits(scale)` holds, or null when it fails even at
 * the smallest. Rounded down to thousandths so the answer itself still fits.
 */
export function fitScaleFor(fits) {
  const { minScale, maxScale } = SIZE_LIMITS;
  if (typeof fits !== 'function' || !fits(minScale)) return null;
  if (fits(maxScale)) return maxScale;
  let lo = minScale;
  let hi = maxScale;
  for (let i = 0; i < SCALE_FIT_STEPS; i++) {
    const mid = (lo + hi) / 2;
    if (fits(mid)) lo = mid;
    else hi = mid;
  }
  return Math.max(minScale, Math.floor(lo * SCALE_ROUND) / SCALE_ROUND);
}

/** The box less its padding (a number, or {top, right, bottom, left}). */
export function contentAreaOf(box, pad) {
  const p = (k) => {
    const v = isNum(pad) ? pad : pad?.[k];
    return isNum(v) ? v : 0;
  };
  const x = isNum(box?.x) ? box.x : 0;
  const y = isNum(box?.y) ? box.y : 0;
  const w = isNum(box?.w) ? box.w : 0;
  const h = isNum(box?.h) ? box.h : 0;
  return {
    x: x + p('left'),
    y: y + p('top'),
    w: Math.max(0, w - p('left') - p('right')),
    h: Math.max(0, h - p('top') - p('bottom')),
  };
}

/** The four corner grips of a box, placed relative to its top-left corner. */
export function handleAnchors(box) {
  const w = isNum(box?.w) ? box.w : 0;
  const h = isNum(box?.h) ? box.h : 0;
  return CORNERS.map((handle) => ({
    handle,
    kind: 'corner',
    x: handle.includes('e') ? w : 0,
    y: handle.includes('s') ? h : 0,
  }));
}
