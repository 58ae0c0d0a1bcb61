// The board as a picture without the live renderer: an SVG built as text from the board, a PNG
// rasterised from it, a picture of chosen cards, and a flattened PNG of one picture card.
//
// `measure(id)` is the renderer's size of a rendered card ({w, h}), when there is a renderer;
// without it the card metrics estimate every card.

import { MAX_RASTER_AREA, MAX_RASTER_SIDE, escXml, exportFilename, exportLabel, walkDoc, writeExport } from './core.js';
import { CARD_BASELINE, CARD_CSS, CARD_LINE, CARD_STRIP_BASELINE, cardMetric, fitCardText } from './card-metrics.js';
import {
  rotatedBounds,
  shapeFillOpacity,
  shapeHasInk,
  shapePath,
  shapeSeatTransform,
} from '../interaction/shape-geometry.js';
import { HEX_RE, cleanColor, hasOwn, isPlainObject } from '../model/schema.js';

export const PICTURE_MARGIN = 60;
// The picture walk: the export walk that leaves out what sits under a collapsed card.
export const PICTURE_WALK = Object.freeze({ hideFolded: true });
export const FONT_FAMILY = 'Inter, Segoe UI, sans-serif';

export const PALETTE_VARS = Object.freeze([
  ['bg', '--canvas-bg', 'Canvas'],
  ['card', '--card-bg', 'Canvas'],
  ['line', '--card-line', 'ButtonBorder'],
  ['text', '--card-text', 'CanvasText'],
  ['muted', '--text-muted', 'GrayText'],
  ['edge', '--edge-stroke', 'GrayText'],
]);

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const num = (v) => (isNum(v) ? v : 0);

function styleOf(win) {
  try {
    const doc = win?.document;
    return doc && typeof win.getComputedStyle === 'function' ? win.getComputedStyle(doc.documentElement) : null;
  } catch {
    return null;
  }
}

function readVar(style, name) {
  const value = style ? String(style.getPropertyValue(name) ?? '').trim() : '';
  return value;
}

export function themePalette(win = globalThis.window) {
  const style = styleOf(win);
  const out = {};
  for (const [key, name, fallback] of PALETTE_VARS) out[key] = readVar(style, name) || fallback;
  return out;
}

export function pictureWalk(board, visit, only) {
  return walkDoc(board, visit, only ?? null, PICTURE_WALK.hideFolded);
}

function measuredSize(measure, card) {
  if (typeof measure !== 'function') return null;
  try {
    return measure(card.id, card) ?? null;
  } catch {
    return null;
  }
}

// The cards of the picture with their boxes, in walk order.
export function pictureCards(board, measure, only) {
  const out = [];
  pictureWalk(
    board,
    (card, depth, parent) => {
      const size = cardMetric(card, measuredSize(measure, card));
      out.push({ card, depth, parent, x: num(card.x), y: num(card.y), w: size.w, h: size.h });
    },
    only,
  );
  return out;
}

export function pictureShapes(board, only) {
  if (only !== undefined && only !== null) return [];
  const shapes = isPlainObject(board?.shapes) ? board.shapes : {};
  const out = [];
  for (const id of Object.keys(shapes)) {
    const s = shapes[id];
    if (!isPlainObject(s)) continue;
    out.push({
      id,
      shape: typeof s.shape === 'string' ? s.shape : 'rectangle',
      x: num(s.x),
      y: num(s.y),
      w: Math.max(0, num(s.w)),
      h: Math.max(0, num(s.h)),
      color: s.color ?? null,
      border: Math.max(0, num(s.border)),
      from: s.from,
      above: s.above === true,
      rotation: num(s.rotation),
    });
  }
  return out;
}

export function rasterCapped(w, h) {
  return w > MAX_RASTER_SIDE || h > MAX_RASTER_SIDE || w * h > MAX_RASTER_AREA;
}

function boundsOf(cards, shapes, pad) {
  if (cards.length === 0 && shapes.length === 0) return { minX: 0, minY: 0, w: 1, h: 1, ids: [], capped: false };
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  const grow = (b) => {
    x0 = Math.min(x0, b.x);
    y0 = Math.min(y0, b.y);
    x1 = Math.max(x1, b.x + b.w);
    y1 = Math.max(y1, b.y + b.h);
  };
  for (const c of cards) grow(c);
  for (const s of shapes) grow(rotatedBounds(s, s.rotation));
  const w = Math.max(1, Math.ceil(x1 - x0 + 2 * pad));
  const h = Math.max(1, Math.ceil(y1 - y0 + 2 * pad));
  return { minX: x0 - pad, minY: y0 - pad, w, h, ids: cards.map((c) => c.card.id), capped: rasterCapped(w, h) };
}

export function exportBounds(board, measure, pad = PICTURE_MARGIN, only) {
  return boundsOf(pictureCards(board, measure, only), pictureShapes(board, only), isNum(pad) ? pad : PICTURE_MARGIN);
}

function inkOf(shape, palette, style) {
  const color = cleanColor(shape.color);
  if (color === null) return palette.line;
  if (HEX_RE.test(color)) return color;
  return readVar(style, `--${color}`) || palette.line;
}

function bandHolds(band, shape) {
  if (band === 'above') return shape.above;
  if (band === 'below') return !shape.above;
  return true;
}

export function shapeSVG(board, options = {}) {
  const palette = options.palette ?? themePalette(options.window);
  const style = styleOf(options.window ?? globalThis.window);
  const band = options.band ?? 'all';
  const out = [];
  for (const s of pictureShapes(board, options.only)) {
    if (!bandHolds(band, s)) continue;
    const ink = escXml(inkOf(s, palette, style));
    const fill = shapeHasInk(s.shape) ? ink : 'none';
    out.push(
      `<g transform="${shapeSeatTransform(s, s.rotation)}"><path d="${shapePath(s.shape, s.w, s.h, s.from)}" stroke="${ink}" ` +
        `stroke-width="${s.border}" stroke-linejoin="round" stroke-linecap="round" fill="${fill}" fill-opacity="${shapeFillOpacity(s.shape)}"/></g>`,
    );
  }
  return out.join('');
}

// The SVG text of the picture and its bounds.
export function buildSVG(board, options = {}) {
  const only = options.only ?? null;
  const cards = pictureCards(board, options.measure, only);
  if (only !== null && cards.length === 0)
    throw new Error('Nothing is selected, so there was no selection to picture.');
  const bounds = boundsOf(cards, pictureShapes(board, only), PICTURE_MARGIN);
  const palette = options.palette ?? themePalette(options.window);
  const p = Object.fromEntries(Object.entries(palette).map(([k, v]) => [k, escXml(v)]));
  const X = (x) => Math.round(x - bounds.minX);
  const Y = (y) => Math.round(y - bounds.minY);
  const byId = new Map(cards.map((c) => [c.card.id, c]));
  const wires = [];
  const faces = [];
  const text = (x, y, size, fill, value) =>
    `<text x="${x}" y="${y}" font-size="${size}" font-family="${FONT_FAMILY}" fill="${fill}">${escXml(value)}</text>`;
  for (const c of cards) {
    for (const kid of Array.isArray(c.card.kids) ? c.card.kids : []) {
      const k = byId.get(kid);
      if (!k) continue;
      const x1 = X(c.x + c.w / 2);
      const y1 = Y(c.y + c.h);
      const x2 = X(k.x + k.w / 2);
      const y2 = Y(k.y);
      const mid = (y1 + y2) / 2;
      wires.push(
        `<path d="M${x1} ${y1} C ${x1} ${mid}, ${x2} ${mid}, ${x2} ${y2}" fill="none" stroke="${p.edge}" stroke-width="1.5"/>`,
      );
    }
    const x = X(c.x);
    const y = Y(c.y);
    const face = fitCardText(c.card, c);
    const parts = [
      `<rect x="${x}" y="${y}" width="${c.w}" height="${c.h}" rx="4" fill="${p.card}" stroke="${p.line}"/>`,
    ];
    if (face.status !== '')
      parts.push(text(x + CARD_CSS.padX, y + CARD_STRIP_BASELINE, CARD_CSS.statusFont, p.muted, face.status));
    face.lines.forEach((line, r) =>
      parts.push(
        text(x + CARD_CSS.padX, y + CARD_CSS.strip + r * CARD_LINE + CARD_BASELINE, CARD_CSS.font, p.text, line),
      ),
    );
    faces.push(`<g>${parts.join('')}</g>`);
  }
  const shift = `<g transform="translate(${-bounds.minX} ${-bounds.minY})">`;
  const band = (name) => `${shift}${shapeSVG(board, { palette, window: options.window, only, band: name })}</g>`;
  const svg =
    `<svg xmlns="http://www.w3.org/2000/svg" width="${bounds.w}" height="${bounds.h}" viewBox="0 0 ${bounds.w} ${bounds.h}">` +
    `<rect x="0" y="0" width="${bounds.w}" height="${bounds.h}" fill="${p.bg}"/>` +
    band('below') +
    wires.join('') +
    faces.join('') +
    band('above') +
    '</svg>\n';
  return { svg, bounds };
}

export function toSVG(board, options = {}) {
  return buildSVG(board, options).svg;
}

// The scale that keeps a picture within the raster limits; never enlarges.
export function rasterScale(w, h) {
  return Math.min(1, MAX_RASTER_SIDE / Math.max(w, h), Math.sqrt(MAX_RASTER_AREA / Math.max(1, w * h)));
}

export function rasterSize(w, h) {
  const scale = rasterScale(w, h);
  return { scale, w: Math.round(w * scale), h: Math.round(h * scale) };
}

function loadImage(win, url, failure) {
  return new Promise((resolve, reject) => {
    const img = new win.Image();
    img.onload = () => resolve(img);
    img.onerror = () => reject(new Error(failure));
    img.src = url;
  });
}

function encodePNG(canvas) {
  return new Promise((resolve, reject) => {
    const refused = () => reject(new Error('This browser refused to encode the board as a PNG.'));
    try {
      canvas.toBlob((blob) => (blob ? resolve(blob) : refused()), 'image/png');
    } catch {
      refused();
    }
  });
}

async function rasterise(svg, bounds, win) {
  const size = rasterSize(bounds.w, bounds.h);
  const url = win.URL.createObjectURL(new win.Blob([svg], { type: 'image/svg+xml' }));
  try {
    const img = await loadImage(win, url, 'The board image could not be rasterised in this browser.');
    const canvas = win.document.createElement('canvas');
    canvas.width = size.w;
    canvas.height = size.h;
    const ctx = canvas.getContext('2d');
    if (!ctx) throw new Error('The board image could not be rasterised in this browser.');
    ctx.drawImage(img, 0, 0, size.w, size.h);
    return await encodePNG(canvas);
  } finally {
    win.URL.revokeObjectURL(url);
  }
}

export async function toPNGBlob(board, options = {}) {
  const win = options.window ?? globalThis.window;
  const { svg, bounds } = buildSVG(board, options);
  return rasterise(svg, bounds, win);
}

export async function toSelectionPNGBlob(board, ids, options = {}) {
  const list = ids instanceof Set ? [...ids] : Array.isArray(ids) ? ids : [];
  if (list.length === 0) throw new Error('Select the cards you want in the picture first.');
  return toPNGBlob(board, { ...options, only: list });
}

// The picture card flattened with its markup into one PNG. The media store's functions come
// in `media` ({getAsset, probeSize, rasterizeMarkup, readMarkupFence}); a missing one falls back
// to what the page can do alone: the picture's own address and natural size, drawn as it is.
export async function exportImagePNG(store, cardId, media = {}, win = globalThis.window) {
  const nodes = store?.doc?.nodes;
  const card = nodes && hasOwn(nodes, cardId) ? nodes[cardId] : null;
  const fenceOk = card && (typeof media.readMarkupFence !== 'function' || media.readMarkupFence(card) !== null);
  if (!card || card.type !== 'image' || !fenceOk) throw new Error('That picture is no longer on the board.');
  const payload = isPlainObject(card.payload) ? card.payload : {};
  let src = typeof payload.src === 'string' && payload.src !== '' ? payload.src : '';
  let temp = null;
  try {
    if (typeof payload.assetRef === 'string' && payload.assetRef !== '' && typeof media.getAsset === 'function') {
      const blob = await media.getAsset(payload.assetRef).catch(() => null);
      if (blob) src = temp = win.URL.createObjectURL(blob);
    }
    if (src === '') throw new Error('That picture has no pixels to flatten.');
    let w = Math.round(num(payload.w));
    let h = Math.round(num(payload.h));
    if (!(w > 0 && h > 0)) {
      const probe = typeof media.probeSize === 'function' ? media.probeSize : (url) => naturalSize(win, url);
      const size = await Promise.resolve(probe(src)).catch(() => null);
      w = Math.round(num(size?.w));
      h = Math.round(num(size?.h));
    }
    if (!(w > 0 && h > 0)) throw new Error('That picture reports no size, so it could not be flattened.');
    const fit = rasterScale(w, h);
    const out = { w: Math.max(1, Math.round(w * fit)), h: Math.max(1, Math.round(h * fit)) };
    // A picture's drawn marks live in its payload; older cards kept them on the card.
    const marks =
      Array.isArray(payload.markup) && payload.markup.length > 0
        ? payload.markup
        : Array.isArray(card.marks)
          ? card.marks
          : [];
    let blob;
    if (typeof media.rasterizeMarkup === 'function') blob = await media.rasterizeMarkup(src, marks, out);
    else if (marks.length > 0)
      throw new Error("That picture's markup cannot be drawn in this build, so it was not flattened.");
    else blob = await drawPicture(win, src, out);
    const base = exportLabel(card).replace(/\.png$/i, '');
    return await writeExport({ name: exportFilename(base, 'png'), mime: 'image/png', bytes: blob });
  } finally {
    if (temp) win.URL.revokeObjectURL(temp);
  }
}

async function naturalSize(win, url) {
  const img = await loadImage(win, url, 'That picture reports no size, so it could not be flattened.');
  return { w: img.naturalWidth, h: img.naturalHeight };
}

async function drawPicture(win, url, size) {
  const img = await loadImage(win, url, 'That picture has no pixels to flatten.');
  const canvas = win.document.createElement('canvas');
  canvas.width = size.w;
  canvas.height = size.h;
  canvas.getContext('2d').drawImage(img, 0, 0, size.w, size.h);
  return encodePNG(canvas);
}
