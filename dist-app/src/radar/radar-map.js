// The radar's pure rules: its sizes and stored preferences read back, zoom steps, labels and
// symbol size, the mapping between radar pixels and board points, and the painting of the card
// symbols on its canvas. No document: numbers in, numbers and canvas calls out.

import { finite } from '../common/plain.js';

export const PAD = 8;
export const RADAR_DOT = 10;
export const RADAR_LABEL_PX = 9;
export const RADAR_LABEL_PAD_X = 4;
export const RADAR_LABEL_PAD_Y = 2;
export const RADAR_MIN_SIZE = Object.freeze({ w: 140, h: 96 });
export const RADAR_MAX_SIZE = Object.freeze({ w: 560, h: 400 });
export const RADAR_DEFAULT_SIZE = Object.freeze({ w: 208, h: 132 });
export const RADAR_MIN_ZOOM = 1;
export const RADAR_NODE_ZOOM = 8;
export const RADAR_CLICK_HIT_R = 10;
export const KEY_STEP = 16;
export const ZOOM_STEP = 1.25;
export const WHEEL_K = 0.0015;
export const SIZE_KEY = 'vantrel.radar.size';
export const OPEN_KEY = 'vantrel.radar.open';
export const LIGHT_KEY = 'vantrel.radar.highlight';
export const RADAR_LABEL = 'Radar minimap: click a node to fly to it, drag to pan, shift-drag to select, wheel to zoom';

export const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/** A size held within the radar's limits; not a size: the default. */
export function clampRadarSize(size, fallback = RADAR_DEFAULT_SIZE) {
  if (!size || typeof size !== 'object' || !finite(size.w) || !finite(size.h)) return { w: fallback.w, h: fallback.h };
  return {
    w: Math.round(clamp(size.w, RADAR_MIN_SIZE.w, RADAR_MAX_SIZE.w)),
    h: Math.round(clamp(size.h, RADAR_MIN_SIZE.h, RADAR_MAX_SIZE.h)),
  };
}

/** The stored size text read back: clamped, or the default when it is not a size. */
export function readRadarSize(text, fallback = RADAR_DEFAULT_SIZE) {
  let value = null;
  try {
    value = typeof text === 'string' ? JSON.parse(text) : null;
  } catch {
    value = null;
  }
  return clampRadarSize(value, fallback);
}

/** "open" opens; anything else reads as closed. */
export const readRadarOpen = (text) => text === 'open';
/** "off" switches the light toggle off; missing or anything else reads as on. */
export const readRadarLight = (text) => text !== 'off';

/** The zoom after one step in (`dir` 1) or out (-1), held within 1..ceiling. */
export function zoomStep(zoom, dir, ceiling = RADAR_NODE_ZOOM) {
  const z = finite(zoom) ? zoom : RADAR_MIN_ZOOM;
  return clamp(dir > 0 ? z * ZOOM_STEP : z / ZOOM_STEP, RADAR_MIN_ZOOM, ceiling);
}

// A label longer than this is cut with an ellipsis: every symbol is as wide as the widest label.
export const RADAR_TITLE_MAX = 14;

/**
 * A card's label: the first line of its title (cut to `RADAR_TITLE_MAX`), so a reader knows the
 * card without its id; an untitled root shows "ROOT" and its 1-based place, any other "Untitled".
 */
export function radarLabelFor(id, rootIndex, title = '') {
  const line = String(title ?? '')
    .split('\n')[0]
    .replace(/\s+/g, ' ')
    .trim();
  if (line)
    return [...line].length > RADAR_TITLE_MAX
      ? `${[...line]
          .slice(0, RADAR_TITLE_MAX - 1)
          .join('')
          .trimEnd()}…`
      : line;
  return Number.isInteger(rootIndex) && rootIndex >= 0 ? `ROOT${rootIndex + 1}` : 'Untitled';
}

/** The one symbol size every card shares, from the widest label's measured width. */
export function radarLabelBox(widest) {
  const w = finite(widest) ? widest : 0;
  return {
    w: Math.max(13, Math.ceil(w) + 2 * RADAR_LABEL_PAD_X),
    h: Math.max(RADAR_DOT, RADAR_LABEL_PX + 2 * RADAR_LABEL_PAD_Y),
  };
}

/**
 * The radar's mapping from its size `rect` {w, h}, the board's `view` and the cards' `bounds`
 * ({minX, minY, maxX, maxY}, null without cards) at `zoom`: {k (pixels per world unit),
 * origin (radar point = origin + world x k), start (the window's world corner), zoom, ceiling}.
 */
export function radarMapping({ rect, view, bounds, zoom = 1 }) {
  if (!rect || !(rect.w > 0) || !(rect.h > 0) || !view) return null;
  const b = bounds ?? view;
  const bw = Math.max(1, b.maxX - b.minX);
  const bh = Math.max(1, b.maxY - b.minY);
  const iw = Math.max(1, rect.w - 2 * PAD);
  const ih = Math.max(1, rect.h - 2 * PAD);
  const fit = Math.min(iw / bw, ih / bh);
  const ceiling = RADAR_NODE_ZOOM;
  const z = clamp(finite(zoom) ? zoom : 1, RADAR_MIN_ZOOM, ceiling);
  const k = fit * z;
  const axis = (inner, lo, hi, viewLo, viewHi) => {
    const win = inner / k;
    if (win >= hi - lo) return lo - (win - (hi - lo)) / 2;
    const centred = (viewLo + viewHi) / 2 - win / 2;
    return clamp(centred, lo - win / 2, hi - win / 2);
  };
  const sx = axis(iw, b.minX, b.minX + bw, view.minX, view.maxX);
  const sy = axis(ih, b.minY, b.minY + bh, view.minY, view.maxY);
  return { k, origin: { x: PAD - sx * k, y: PAD - sy * k }, start: { x: sx, y: sy }, zoom: z, ceiling, fit };
}

// Adds one symbol's outline centred at (x, y) to the current path: a rectangle for a root,
// else a pill with rounded ends of half its height.
function symbolPath(ctx, x, y, w, h, root) {
  const left = x - w / 2;
  const top = y - h / 2;
  if (root) {
    ctx.rect(left, top, w, h);
    return;
  }
  const r = h / 2;
  ctx.moveTo(left + r, top);
  ctx.lineTo(left + w - r, top);
  ctx.arc(left + w - r, y, r, -Math.PI / 2, Math.PI / 2);
  ctx.lineTo(left + r, top + h);
  ctx.arc(left + r, y, r, Math.PI / 2, (3 * Math.PI) / 2);
  ctx.closePath();
}

/** Paints one symbol centred at (x, y): a rectangle for a root, else a pill; the label on it. */
export function paintRadarSymbol(ctx, { x, y, w, h, root, label, fill, ink }) {
  ctx.fillStyle = fill;
  ctx.beginPath();
  symbolPath(ctx, x, y, w, h, root);
  ctx.fill();
  if (label) {
    ctx.fillStyle = ink;
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    ctx.fillText(label, x, y + 0.5);
  }
}

// One pill in a colour, drawn once and stamped for every card: a path of thousands of
// rounded shapes is far slower to fill than the same number of small images.
const pills = new Map();
function pillSprite(doc, w, h, fill, dpr) {
  const key = `${w}x${h}|${fill}|${dpr}`;
  let sprite = pills.get(key);
  if (sprite) return sprite;
  sprite = doc.createElement('canvas');
  sprite.width = Math.max(1, Math.ceil(w * dpr));
  sprite.height = Math.max(1, Math.ceil(h * dpr));
  const ctx = sprite.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  paintRadarSymbol(ctx, { x: w / 2, y: h / 2, w, h, root: false, label: '', fill });
  if (pills.size > 16) pills.clear();
  pills.set(key, sprite);
  return sprite;
}

/**
 * Paints the cards (each {cx, cy, root, label}, centres in world units) by the mapping `m` on
 * a radar of size `r`: every symbol, in order, then the labels. Cards off the radar are
 * skipped, and where symbols pile up, a label is left out when it would cover a label drawn
 * for a card above it (one that comes later), since neither could be read.
 */
export function paintRadarSymbols(ctx, list, m, r, { w, h, fill, ink, font, dpr = 1 }) {
  const doc = ctx.canvas?.ownerDocument ?? globalThis.document;
  const sprite = pillSprite(doc, w, h, fill, dpr);
  const snap = (v) => Math.round(v * dpr) / dpr;
  const xs = new Float64Array(list.length);
  const ys = new Float64Array(list.length);
  const shown = new Uint8Array(list.length);
  ctx.fillStyle = fill;
  for (let i = 0; i < list.length; i++) {
    const c = list[i];
    const x = m.origin.x + c.cx * m.k;
    const y = m.origin.y + c.cy * m.k;
    if (x < -w || y < -h || x > r.w + w || y > r.h + h) continue;
    const left = snap(x - w / 2);
    const top = snap(y - h / 2);
    if (c.root) ctx.fillRect(left, top, w, h);
    else ctx.drawImage(sprite, left, top, w, h);
    xs[i] = left + w / 2;
    ys[i] = top + h / 2;
    shown[i] = 1;
  }
  // Labels from the top card down, each kept unless it meets one already kept. Cells of one
  // symbol's size; a radar is far smaller than 4096 of them across.
  const cells = new Map();
  const cellKey = (gx, gy) => (gx + 2) * 8192 + gy + 2;
  const keep = [];
  for (let i = list.length - 1; i >= 0; i--) {
    if (!shown[i] || !list[i].label) continue;
    const gx = Math.floor(xs[i] / w);
    const gy = Math.floor(ys[i] / h);
    let clear = true;
    for (let dx = -1; dx <= 1 && clear; dx++) {
      for (let dy = -1; dy <= 1 && clear; dy++) {
        for (const j of cells.get(cellKey(gx + dx, gy + dy)) ?? []) {
          if (Math.abs(xs[j] - xs[i]) < w && Math.abs(ys[j] - ys[i]) < h) {
            clear = false;
            break;
          }
        }
      }
    }
    if (!clear) continue;
    const key = cellKey(gx, gy);
    if (!cells.has(key)) cells.set(key, []);
    cells.get(key).push(i);
    keep.push(i);
  }
  ctx.fillStyle = ink;
  ctx.font = font;
  ctx.textAlign = 'center';
  ctx.textBaseline = 'middle';
  for (let k = keep.length - 1; k >= 0; k--) {
    const i = keep[k];
    ctx.fillText(list[i].label, xs[i], ys[i] + 0.5);
  }
}
