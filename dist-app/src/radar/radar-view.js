// The radar's view over its state record: its nodes, the visible cards of one board state, the
// mapping from the board to the radar, and the drawing (the muted symbols kept as a bitmap, the
// selection, a band and a carried marker over them).
import { visibleIds } from '../render/render.js';
import { normalizeRect } from '../interaction/selection-hittest.js';
import { icon } from '../chrome/chrome-icons.js';
import { finite } from '../common/plain.js';
import {
  RADAR_LABEL_PX,
  RADAR_LABEL,
  radarLabelFor,
  radarLabelBox,
  radarMapping,
  paintRadarSymbol,
  paintRadarSymbols,
} from './radar-map.js';

// The controls to the right of the radar: [key, label, icon].
const CONTROLS = Object.freeze([
  Object.freeze(['zoom-in', 'Zoom the radar in', 'zoom-in']),
  Object.freeze(['zoom-out', 'Zoom the radar out', 'zoom-out']),
  Object.freeze(['fit', 'Fit every node on screen', 'fit']),
  Object.freeze(['light', 'Highlight the node you click', 'bulb']),
]);

export function buildRadarNodes(doc, lightOn) {
  const el = doc.createElement('div');
  el.className = 'radar';
  el.hidden = true;
  el.setAttribute('data-chrome-key', 'radar-map');
  const canvas = doc.createElement('canvas');
  canvas.className = 'radar-canvas';
  canvas.tabIndex = 0;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', RADAR_LABEL);
  const gripEl = doc.createElement('button');
  gripEl.type = 'button';
  gripEl.className = 'radar-grip';
  gripEl.title = 'Resize the radar';
  gripEl.setAttribute('aria-label', 'Resize the radar');
  gripEl.setAttribute('data-chrome-key', 'radar-grip');
  const column = doc.createElement('div');
  column.className = 'radar-controls';
  column.setAttribute('role', 'toolbar');
  column.setAttribute('aria-label', 'Radar');
  const buttons = {};
  for (const [key, label, name] of CONTROLS) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'btn btn-quiet btn-icon radar-btn';
    b.title = label;
    b.setAttribute('aria-label', label);
    b.setAttribute('data-chrome-key', `radar-${key}`);
    b.append(icon(name, { doc }));
    buttons[key] = b;
    column.append(b);
  }
  buttons.light.setAttribute('aria-pressed', String(lightOn));
  el.append(canvas, gripEl, column);
  doc.body.append(el);
  return { el, canvas, gripEl, column, buttons };
}

// ------------------------------------------------------------ the map

// The visible cards of one board state with their labels, centres and bounds, worked out
// once per change (and when the radar opens, so sizes measured meanwhile are taken in).
export function cards(r) {
  if (r.cache) return r.cache;
  const d = r.store.doc;
  const nodes = d?.nodes ?? {};
  const roots = new Map();
  (Array.isArray(d?.roots) ? d.roots : []).forEach((id, i) => {
    if (!roots.has(id)) roots.set(id, i);
  });
  let bounds = null;
  let longest = '';
  const list = visibleIds(d).map((id) => {
    const node = nodes[id];
    const root = node?.parentId == null;
    const s = r.renderer.measure(id);
    const x = finite(node?.x) ? node.x : 0;
    const y = finite(node?.y) ? node.y : 0;
    if (!bounds) bounds = { minX: x, minY: y, maxX: x + s.w, maxY: y + s.h };
    else {
      bounds.minX = Math.min(bounds.minX, x);
      bounds.minY = Math.min(bounds.minY, y);
      bounds.maxX = Math.max(bounds.maxX, x + s.w);
      bounds.maxY = Math.max(bounds.maxY, y + s.h);
    }
    const label = radarLabelFor(id, root ? roots.get(id) : undefined, node?.text);
    if (label.length > longest.length) longest = label;
    return { id, node, root, label, cx: x + s.w / 2, cy: y + s.h / 2 };
  });
  r.stamp += 1;
  r.cache = { list, bounds, longest, box: null, font: '', stamp: r.stamp };
  return r.cache;
}

function rect(r) {
  const got = r.layout?.rect?.('radar');
  if (got && got.w > 0 && got.h > 0) return { w: got.w, h: got.h };
  return r.open ? { w: r.size.w, h: r.size.h } : null;
}

function viewRect(renderer) {
  const v = renderer.viewportRect?.();
  if (!v || !(v.width > 0) || !(v.height > 0)) return null;
  const a = renderer.worldFromScreen({ x: v.left, y: v.top });
  const b = renderer.worldFromScreen({ x: v.right, y: v.bottom });
  return { minX: a.x, minY: a.y, maxX: Math.max(a.x + 1, b.x), maxY: Math.max(a.y + 1, b.y) };
}

export function mapping(r) {
  const box = rect(r);
  const view = viewRect(r.renderer);
  if (!box || !view) return null;
  return radarMapping({ rect: box, view, bounds: cards(r).bounds, zoom: r.zoom });
}

export const worldAt = (m, p) => ({ x: (p.x - m.origin.x) / m.k, y: (p.y - m.origin.y) / m.k });

// ------------------------------------------------------------ drawing

export function request(r) {
  if (!r.open || r.frame !== null) return;
  r.frame = r.win.requestAnimationFrame(() => {
    r.frame = null;
    draw(r);
  });
}

// Every card's symbol in the muted colour, kept as a bitmap while the board and the mapping
// hold: a pan, a selection, a band or a carried marker only draws over it.
function paintBase(r, c, m, box, dpr, colours) {
  const { canvas } = r.ui;
  const key = `${c.stamp}|${m.k}|${m.origin.x}|${m.origin.y}|${canvas.width}x${canvas.height}|${colours.muted}|${colours.ink}|${colours.font}`;
  if (r.base?.key === key) return r.base.canvas;
  const layer = r.base?.canvas ?? r.doc.createElement('canvas');
  layer.width = canvas.width;
  layer.height = canvas.height;
  const ctx = layer.getContext('2d');
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, box.w, box.h);
  paintRadarSymbols(ctx, c.list, m, box, { ...c.box, fill: colours.muted, ink: colours.ink, font: colours.font, dpr });
  r.base = { key, canvas: layer };
  return layer;
}

function coloursOf(r) {
  const style = r.win.getComputedStyle(r.ui.el);
  return {
    ink: style.getPropertyValue('--radar-ground').trim() || '#000',
    muted: style.getPropertyValue('--text-muted').trim() || '#888',
    accent: style.getPropertyValue('--accent').trim() || '#f4b13c',
    font: `${RADAR_LABEL_PX}px ${style.getPropertyValue('--font-mono').trim() || 'monospace'}`,
  };
}

function paintBand(ctx, band, accent) {
  const b = normalizeRect({ x: band.x0, y: band.y0 }, { x: band.x1, y: band.y1 });
  ctx.save();
  ctx.setLineDash([3, 2]);
  ctx.strokeStyle = accent;
  ctx.lineWidth = 1;
  ctx.strokeRect(b.x1 + 0.5, b.y1 + 0.5, b.x2 - b.x1, b.y2 - b.y1);
  ctx.restore();
}

// Cards carried from the board over the radar: a marker, a ring, and how many when more than one.
function paintCarried(ctx, carried, { w, h }, colours) {
  const { accent } = colours;
  paintRadarSymbol(ctx, {
    x: carried.x,
    y: carried.y,
    w,
    h,
    root: carried.root === true,
    label: '',
    fill: accent,
    ink: colours.ink,
  });
  ctx.beginPath();
  ctx.strokeStyle = accent;
  ctx.lineWidth = 1;
  const ring = 0.75 * Math.max(w, h);
  ctx.arc(carried.x, carried.y, ring, 0, 2 * Math.PI);
  ctx.stroke();
  if (carried.count > 1) {
    ctx.fillStyle = accent;
    ctx.font = colours.font;
    ctx.textAlign = 'left';
    ctx.textBaseline = 'middle';
    ctx.fillText(String(carried.count), carried.x + ring + 3, carried.y);
  }
}

export function draw(r) {
  if (!r.open) return false;
  const { canvas } = r.ui;
  const box = rect(r);
  const m = mapping(r);
  const ctx = canvas.getContext('2d');
  if (!box || !m || !ctx) return false;
  const dpr = r.win.devicePixelRatio || 1;
  const pw = Math.round(box.w * dpr);
  const ph = Math.round(box.h * dpr);
  if (canvas.width !== pw || canvas.height !== ph) {
    canvas.width = pw;
    canvas.height = ph;
  }
  const colours = coloursOf(r);
  const c = cards(r);
  if (!c.box || c.font !== colours.font) {
    ctx.font = colours.font;
    c.font = colours.font;
    c.box = radarLabelBox(c.longest ? ctx.measureText(c.longest).width : 0);
  }
  const { w, h } = c.box;
  const layer = paintBase(r, c, m, box, dpr, colours);
  ctx.setTransform(1, 0, 0, 1, 0, 0);
  ctx.clearRect(0, 0, pw, ph);
  ctx.drawImage(layer, 0, 0);
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  const selected = r.store.selection ?? new Set();
  if (selected.size)
    paintRadarSymbols(
      ctx,
      c.list.filter((card) => selected.has(card.id)),
      m,
      box,
      { w, h, fill: colours.accent, ink: colours.ink, font: colours.font, dpr },
    );
  if (r.band) paintBand(ctx, r.band, colours.accent);
  if (r.carried) paintCarried(ctx, r.carried, { w, h }, colours);
  return true;
}
