// Picture markup: marks kept on an image card as fractions of the picture's size, so the
// overlay fits the picture at any size and never touches the stored picture. This module
// cleans, measures, moves and draws marks and computes the fence facts the one writer of a
// card's marks (media-markup-host) checks.
export const SCHEMA_VERSION = 1;
export const MAX_OBJECTS = 40;
export const MAX_POINTS = 240;
export const MAX_TEXT = 120;
export const MIN_MARK = 0.008;
export const SIZE_DEFAULT = 0.004;
export const TEXT_SIZE_DEFAULT = 0.055;
export const SIZE_STOPS = Object.freeze([0.001, 0.002, 0.004, 0.007, 0.012, 0.02, 0.032, 0.05]);
export const TEXT_SIZE_STOPS = Object.freeze([0.02, 0.03, 0.04, 0.055, 0.075, 0.1, 0.14, 0.2]);
export const VIEW_W = 1000;

export const MARKUP_COLORS = Object.freeze([
  { id: 'ink', label: 'Marker red', token: '--markup-ink' },
  { id: 'amber', label: 'Amber', token: '--markup-amber' },
  { id: 'lime', label: 'Lime', token: '--markup-lime' },
  { id: 'azure', label: 'Azure', token: '--markup-azure' },
  { id: 'violet', label: 'Violet', token: '--markup-violet' },
  { id: 'chalk', label: 'Chalk', token: '--markup-chalk' },
]);
const COLOR_IDS = MARKUP_COLORS.map((c) => c.id);

const shape = (id, category, label, glyph) => Object.freeze({ id, category, label, glyph });
export const SHAPE_LIBRARY = Object.freeze([
  shape('rectangle', 'Basic', 'Rectangle', '▭'),
  shape('rounded-rectangle', 'Basic', 'Rounded rectangle', '▢'),
  shape('ellipse', 'Basic', 'Ellipse', '⬭'),
  shape('circle', 'Basic', 'Circle', '◯'),
  shape('line', 'Lines', 'Straight line', '╲'),
  shape('polyline', 'Lines', 'Polyline', '⌇'),
  shape('arc', 'Lines', 'Arc', '⌒'),
  shape('arrow', 'Arrows', 'Arrow', '↗'),
  shape('double-arrow', 'Arrows', 'Double arrow', '↔'),
  shape('triangle', 'Polygons', 'Triangle', '△'),
  shape('diamond', 'Polygons', 'Diamond', '◇'),
  shape('pentagon', 'Polygons', 'Pentagon', '⬠'),
  shape('hexagon', 'Polygons', 'Hexagon', '⬡'),
  shape('star', 'Symbols', 'Star', '☆'),
  shape('check', 'Symbols', 'Check mark', '✓'),
  shape('cross', 'Symbols', 'Cross', '✕'),
  shape('numbered-marker', 'Markers', 'Numbered marker', '①'),
  shape('text-box', 'Text', 'Text box', 'T'),
  shape('caption-label', 'Text', 'Caption label', '▁'),
  shape('highlight-region', 'Review', 'Highlight region', '▨'),
  shape('redaction-region', 'Privacy', 'Redaction region', '▬'),
]);
export const STROKE_TOOLS = Object.freeze([
  Object.freeze({ id: 'pen', label: 'Freehand pen', glyph: '✎' }),
  Object.freeze({ id: 'highlighter', label: 'Highlighter', glyph: '▤' }),
]);
export const SHAPE_CATEGORIES = Object.freeze([...new Set(SHAPE_LIBRARY.map((s) => s.category))]);

const STROKES = new Set(['pen', 'highlighter', 'polyline']);
const LABELS = new Set(['text-box', 'caption-label']);
const LINES = new Set(['line', 'arrow', 'double-arrow']);
const SQUARE = new Set(['circle', 'numbered-marker']);
const TYPES = new Set([...SHAPE_LIBRARY.map((s) => s.id), ...STROKE_TOOLS.map((s) => s.id)]);

export const FENCE_CODES = Object.freeze({
  source_mutation: 'A markup write may never replace the picture it draws on.',
  no_such_picture: 'That picture is no longer on the board.',
  stale_board_revision: 'The board changed while the markup editor was open.',
  source_fingerprint_mismatch: 'This overlay belongs to a different picture.',
  source_seal_mismatch: 'The picture behind this overlay changed size.',
  overlay_revision_mismatch: 'Someone else drew on this picture while the editor was open.',
  too_many_objects: 'A picture carries at most 40 marks.',
});

export function isMarkupType(type) {
  return TYPES.has(type);
}

export function familyOf(type) {
  if (STROKES.has(type)) return 'stroke';
  if (LABELS.has(type)) return 'label';
  if (LINES.has(type)) return 'line';
  return 'box';
}

const round3 = (v) => Math.round(v * 1000) / 1000;
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function clamp01(v) {
  return Math.min(1, Math.max(0, num(v)));
}

const clampRun = (v) => Math.min(1, Math.max(-1, num(v)));

function cleanStop(value, min, max, def) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return def;
  return round3(Math.min(max, Math.max(min, value)));
}

export const cleanSize = (v) => cleanStop(v, 0.001, 0.05, SIZE_DEFAULT);
export const cleanTextSize = (v) => cleanStop(v, 0.02, 0.2, TEXT_SIZE_DEFAULT);
export const cleanColor = (v) => (COLOR_IDS.includes(v) ? v : 'ink');

const INVISIBLE = /[\u0000-\u001f\u007f\u200b-\u200f\u202a-\u202e\u2060\u2066-\u2069\ufeff]/g;

export function cleanLabelText(value) {
  if (typeof value !== 'string') return '';
  return value.slice(0, MAX_TEXT).replace(INVISIBLE, '').trim();
}

const knownAspect = (aspect) => typeof aspect === 'number' && Number.isFinite(aspect) && aspect > 0;

export function cleanObject(raw, aspect) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return null;
  const type = raw.type;
  if (!isMarkupType(type)) return null;
  const size = cleanSize(raw.size);
  const color = cleanColor(raw.color);
  const family = familyOf(type);
  if (family === 'stroke') {
    const flat = Array.isArray(raw.points) ? raw.points : [];
    const points = [];
    for (let i = 0; i + 1 < flat.length && points.length < MAX_POINTS * 2; i += 2) {
      points.push(round3(clamp01(flat[i])), round3(clamp01(flat[i + 1])));
    }
    if (points.length < 4) return null;
    return { type, points, size, color };
  }
  if (family === 'label') {
    const text = cleanLabelText(raw.text);
    if (text === '') return null;
    // A label being placed arrives as a box; a stored label is its centre and has no w/h.
    return {
      type,
      x: round3(clamp01(num(raw.x) + num(raw.w) / 2)),
      y: round3(clamp01(num(raw.y) + num(raw.h) / 2)),
      color,
      text,
      textSize: cleanTextSize(raw.textSize),
    };
  }
  if (family === 'line') {
    const out = {
      type,
      x: round3(clamp01(raw.x)),
      y: round3(clamp01(raw.y)),
      w: round3(clampRun(raw.w)),
      h: round3(clampRun(raw.h)),
      size,
      color,
    };
    if (Math.abs(out.w) < MIN_MARK && Math.abs(out.h) < MIN_MARK) return null;
    return out;
  }
  let w = clamp01(raw.w);
  let h = clamp01(raw.h);
  if (SQUARE.has(type) && knownAspect(aspect)) {
    let side = h / aspect - w > 0.0006 / aspect ? h / aspect : w;
    const cap = aspect > 1 ? Math.floor(1000 / aspect) / 1000 : 1;
    side = round3(Math.min(side, cap));
    w = side;
    h = side * aspect;
  }
  const out = { type, x: round3(clamp01(raw.x)), y: round3(clamp01(raw.y)), w: round3(w), h: round3(h), size, color };
  if (out.w < MIN_MARK && out.h < MIN_MARK) return null;
  if (type === 'numbered-marker') out.text = cleanLabelText(raw.text);
  return out;
}

export function cleanAll(list, aspect) {
  return (Array.isArray(list) ? list : []).map((o) => cleanObject(o, aspect)).filter(Boolean);
}

export function cleanOverlay(list, aspect) {
  return cleanAll(list, aspect).slice(0, MAX_OBJECTS);
}

// ---------------------------------------------------------------- fence facts

export function fnv1a(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193) >>> 0;
  }
  return h.toString(16).padStart(8, '0');
}

function canonical(value) {
  if (value === undefined || value === null) return 'null';
  if (Array.isArray(value)) return `[${value.map(canonical).join(',')}]`;
  if (typeof value === 'object') {
    return `{${Object.keys(value)
      .sort()
      .map((k) => `${JSON.stringify(k)}:${canonical(value[k])}`)
      .join(',')}}`;
  }
  return JSON.stringify(value);
}

export function sourceFingerprint(payload) {
  const p = payload && typeof payload === 'object' ? payload : {};
  let base = 'none';
  if (typeof p.assetRef === 'string' && p.assetRef !== '') base = p.assetRef;
  else if (typeof p.src === 'string' && p.src !== '') base = `inline:${p.src.length}:${p.src.slice(0, 48)}`;
  return `${base}|${num(p.w)}x${num(p.h)}`;
}

export function sourceSeal(fingerprint) {
  return `seal-${fnv1a(String(fingerprint))}`;
}

export function overlayRevision(list) {
  return `ov-${fnv1a(canonical(Array.isArray(list) ? list : []))}`;
}

// The overlay's view: 1000 wide and as high as the picture's aspect makes it.
export function viewOf(w, h) {
  const W = VIEW_W;
  const H = num(w) > 0 && num(h) > 0 ? Math.max(1, Math.round((VIEW_W * h) / w)) : VIEW_W;
  return { W, H, aspect: W / H };
}

export function aspectOfPayload(payload) {
  return viewOf(payload?.w, payload?.h).aspect;
}

export function readMarkupNode(node) {
  if (!node || node.type !== 'image') throw new Error('Picture markup applies to image nodes only.');
  const payload = node.payload && typeof node.payload === 'object' ? node.payload : {};
  const objects = cleanOverlay(payload.markup, aspectOfPayload(payload));
  const fingerprint = sourceFingerprint(payload);
  return {
    schemaVersion: SCHEMA_VERSION,
    nodeId: node.id,
    objects,
    sourceFingerprint: fingerprint,
    sourceSeal: sourceSeal(fingerprint),
    overlayRevision: overlayRevision(objects),
  };
}

// ---------------------------------------------------------------- geometry

export function boundsOf(mark, aspect = 1) {
  const a = knownAspect(aspect) ? aspect : 1;
  const family = familyOf(mark.type);
  if (family === 'label') {
    const w = 0.55 * mark.textSize * Math.max(1, mark.text.length);
    const h = 1.2 * mark.textSize * a;
    return { x: mark.x - w / 2, y: mark.y - h / 2, w, h };
  }
  if (family === 'stroke') {
    let x0 = 1;
    let y0 = 1;
    let x1 = 0;
    let y1 = 0;
    for (let i = 0; i + 1 < mark.points.length; i += 2) {
      x0 = Math.min(x0, mark.points[i]);
      x1 = Math.max(x1, mark.points[i]);
      y0 = Math.min(y0, mark.points[i + 1]);
      y1 = Math.max(y1, mark.points[i + 1]);
    }
    return { x: x0, y: y0, w: Math.max(0, x1 - x0), h: Math.max(0, y1 - y0) };
  }
  const x = mark.w < 0 ? mark.x + mark.w : mark.x;
  const y = mark.h < 0 ? mark.y + mark.h : mark.y;
  return { x, y, w: Math.abs(mark.w), h: Math.abs(mark.h) };
}

export function hitAt(list, fx, fy, tolerance = 0.012, aspect = 1) {
  const marks = Array.isArray(list) ? list : [];
  for (let i = marks.length - 1; i >= 0; i--) {
    const m = marks[i];
    if (familyOf(m.type) === 'stroke') {
      for (let p = 0; p + 1 < m.points.length; p += 2) {
        if (Math.abs(m.points[p] - fx) <= tolerance && Math.abs(m.points[p + 1] - fy) <= tolerance) return i;
      }
      continue;
    }
    const b = boundsOf(m, aspect);
    if (fx >= b.x - tolerance && fx <= b.x + b.w + tolerance && fy >= b.y - tolerance && fy <= b.y + b.h + tolerance)
      return i;
  }
  return -1;
}

export function handlePoint(bounds, handle) {
  const x = handle === 'ne' || handle === 'se' ? bounds.x + bounds.w : bounds.x;
  const y = handle === 'sw' || handle === 'se' ? bounds.y + bounds.h : bounds.y;
  return { x, y };
}

const OPPOSITE = { nw: 'se', ne: 'sw', sw: 'ne', se: 'nw' };

export function handleAt(bounds, fx, fy, tolerance = 0.02) {
  for (const h of ['nw', 'ne', 'sw', 'se']) {
    const p = handlePoint(bounds, h);
    if (Math.abs(p.x - fx) <= tolerance && Math.abs(p.y - fy) <= tolerance) return h;
  }
  return '';
}

export function moveObject(mark, dx, dy, aspect) {
  if (familyOf(mark.type) === 'label') return cleanObject({ ...mark, x: mark.x + dx, y: mark.y + dy }, aspect);
  const b = boundsOf(mark, aspect);
  const mx = Math.min(1 - (b.x + b.w), Math.max(-b.x, num(dx)));
  const my = Math.min(1 - (b.y + b.h), Math.max(-b.y, num(dy)));
  if (familyOf(mark.type) === 'stroke') {
    return cleanObject({ ...mark, points: mark.points.map((v, i) => v + (i % 2 === 0 ? mx : my)) }, aspect);
  }
  return cleanObject({ ...mark, x: mark.x + mx, y: mark.y + my }, aspect);
}

export function fixedAspectBox(ax, ay, tx, ty, aspect = 1) {
  const a = knownAspect(aspect) ? aspect : 1;
  const dx = tx >= ax ? 1 : -1;
  const dy = ty >= ay ? 1 : -1;
  const roomX = dx > 0 ? 1 - ax : ax;
  const roomY = (dy > 0 ? 1 - ay : ay) / a;
  const side = Math.max(0, Math.min(Math.max(Math.abs(tx - ax), Math.abs(ty - ay) / a), roomX, roomY));
  const h = side * a;
  return { x: dx > 0 ? ax : ax - side, y: dy > 0 ? ay : ay - h, w: side, h };
}

export function stepStop(steps, current, direction) {
  const eps = 1e-9;
  if (direction > 0) return steps.find((s) => s > current + eps) ?? steps[steps.length - 1];
  for (let i = steps.length - 1; i >= 0; i--) if (steps[i] < current - eps) return steps[i];
  return steps[0];
}

function nearestStop(steps, value) {
  let best = steps[0];
  for (const s of steps) if (Math.abs(s - value) < Math.abs(best - value)) best = s;
  return best;
}

export function resizeObject(mark, handle, fx, fy, aspect = 1) {
  const a = knownAspect(aspect) ? aspect : 1;
  const b = boundsOf(mark, a);
  const fixed = handlePoint(b, OPPOSITE[handle] ?? 'nw');
  const family = familyOf(mark.type);
  if (family === 'label') {
    const reach = Math.max(Math.abs(fx - fixed.x), Math.abs(fy - fixed.y) / a);
    const textSize = nearestStop(TEXT_SIZE_STOPS, (mark.textSize * reach) / Math.max(b.w, 1e-9));
    const w = 0.55 * textSize * Math.max(1, mark.text.length);
    const h = 1.2 * textSize * a;
    const sx = fx >= fixed.x ? 1 : -1;
    const sy = fy >= fixed.y ? 1 : -1;
    return cleanObject({ ...mark, x: fixed.x + (sx * w) / 2, y: fixed.y + (sy * h) / 2, textSize }, a);
  }
  if (SQUARE.has(mark.type)) {
    const box = fixedAspectBox(fixed.x, fixed.y, fx, fy, a);
    return cleanObject({ ...mark, ...box }, a);
  }
  const moving = handlePoint(b, handle);
  const px = clamp01(fx);
  const py = clamp01(fy);
  const sx = moving.x === fixed.x ? 1 : (px - fixed.x) / (moving.x - fixed.x);
  const sy = moving.y === fixed.y ? 1 : (py - fixed.y) / (moving.y - fixed.y);
  const mapX = (x) => fixed.x + (x - fixed.x) * sx;
  const mapY = (y) => fixed.y + (y - fixed.y) * sy;
  if (family === 'stroke') {
    return cleanObject({ ...mark, points: mark.points.map((v, i) => (i % 2 === 0 ? mapX(v) : mapY(v))) }, a);
  }
  const x0 = mapX(mark.x);
  const y0 = mapY(mark.y);
  const x1 = mapX(mark.x + mark.w);
  const y1 = mapY(mark.y + mark.h);
  if (family === 'line') return cleanObject({ ...mark, x: x0, y: y0, w: x1 - x0, h: y1 - y0 }, a);
  return cleanObject(
    { ...mark, x: Math.min(x0, x1), y: Math.min(y0, y1), w: Math.abs(x1 - x0), h: Math.abs(y1 - y0) },
    a,
  );
}

export function shapeSearch(query) {
  const words = String(query ?? '')
    .toLowerCase()
    .split(/[^a-z0-9]+/)
    .filter(Boolean);
  if (words.length === 0) return [...SHAPE_LIBRARY];
  return SHAPE_LIBRARY.filter((s) => {
    const hay = `${s.id} ${s.label} ${s.category}`.toLowerCase();
    return words.every((w) => hay.includes(w));
  });
}

// ---------------------------------------------------------------- drawing

const r1 = (v) => Math.round(v * 10) / 10;

function polygon(cx, cy, rx, ry, corners, inner = 0) {
  const pts = [];
  const n = inner > 0 ? corners * 2 : corners;
  for (let i = 0; i < n; i++) {
    const t = -Math.PI / 2 + (i * 2 * Math.PI) / n;
    const k = inner > 0 && i % 2 === 1 ? inner : 1;
    pts.push(`${r1(cx + rx * k * Math.cos(t))},${r1(cy + ry * k * Math.sin(t))}`);
  }
  return pts.join(' ');
}

function arrowHead(x0, y0, x1, y1, length) {
  const angle = Math.atan2(y1 - y0, x1 - x0);
  const parts = [];
  for (const side of [-0.42, 0.42]) {
    const t = angle + Math.PI + side;
    parts.push(`M${r1(x1)} ${r1(y1)}L${r1(x1 + length * Math.cos(t))} ${r1(y1 + length * Math.sin(t))}`);
  }
  return parts.join('');
}

const ellipseOf = (g) => ({
  tag: 'ellipse',
  cls: g.cls,
  attrs: { cx: r1(g.cx), cy: r1(g.cy), rx: r1(g.w / 2), ry: r1(g.h / 2), 'stroke-width': g.sw },
  text: '',
});
const pathOf = (g, d) => ({ tag: 'path', cls: g.cls, attrs: { d, 'stroke-width': g.sw }, text: '' });
const polygonOf = (g, corners, inner) => ({
  tag: 'polygon',
  cls: g.cls,
  attrs: { points: polygon(g.cx, g.cy, g.w / 2, g.h / 2, corners, inner), 'stroke-width': g.sw },
  text: '',
});
const rectOf = (g) => ({ tag: 'rect', cls: g.cls, attrs: g.box, text: '' });

// The elements a boxed mark draws, by its type; `g` holds its box in pixels, its centre, its
// class and stroke width, and the number of the marker it is (numbered markers count up).
const BOXED = Object.freeze({
  rectangle: (g) => [rectOf(g)],
  'highlight-region': (g) => [rectOf(g)],
  'redaction-region': (g) => [rectOf(g)],
  'rounded-rectangle': (g) => {
    const rad = r1(0.18 * Math.min(g.w, g.h));
    return [{ tag: 'rect', cls: g.cls, attrs: { ...g.box, rx: rad, ry: rad }, text: '' }];
  },
  ellipse: (g) => [ellipseOf(g)],
  circle: (g) => [ellipseOf(g)],
  arc: ({ x, y, w, h, cx, ...g }) => [
    pathOf(g, `M${r1(x)} ${r1(y + h)}Q${r1(cx)} ${r1(y - 0.6 * h)} ${r1(x + w)} ${r1(y + h)}`),
  ],
  triangle: (g) => [polygonOf(g, 3)],
  diamond: (g) => [polygonOf(g, 4)],
  pentagon: (g) => [polygonOf(g, 5)],
  hexagon: (g) => [polygonOf(g, 6)],
  star: (g) => [polygonOf(g, 5, 0.42)],
  check: ({ x, y, w, h, ...g }) => [
    pathOf(g, `M${r1(x)} ${r1(y + 0.52 * h)}L${r1(x + 0.38 * w)} ${r1(y + h)}L${r1(x + w)} ${r1(y)}`),
  ],
  cross: ({ x, y, w, h, ...g }) => [
    pathOf(g, `M${r1(x)} ${r1(y)}L${r1(x + w)} ${r1(y + h)}M${r1(x + w)} ${r1(y)}L${r1(x)} ${r1(y + h)}`),
  ],
  'numbered-marker': (g) => [
    ellipseOf(g),
    {
      tag: 'text',
      cls: `mk-label mk-c-${g.m.color}`,
      attrs: {
        x: r1(g.cx),
        y: r1(g.cy),
        'font-size': r1(Math.max(10, 0.62 * Math.min(g.w, g.h))),
        'text-anchor': 'middle',
        'dominant-baseline': 'central',
      },
      text: g.m.text ? g.m.text : String(g.marker),
    },
  ],
});

function strokeElement(m, cls, sw, W, H) {
  let d = '';
  for (let i = 0; i + 1 < m.points.length; i += 2)
    d += `${i === 0 ? 'M' : 'L'}${r1(m.points[i] * W)} ${r1(m.points[i + 1] * H)}`;
  return { tag: 'path', cls, attrs: { d, 'stroke-width': sw }, text: '' };
}

function labelElement(m, cls, W, H) {
  return {
    tag: 'text',
    cls: `${cls} mk-label`,
    attrs: {
      x: r1(m.x * W),
      y: r1(m.y * H),
      'font-size': r1(Math.max(10, m.textSize * W)),
      'text-anchor': 'middle',
      'dominant-baseline': 'central',
    },
    text: m.text,
  };
}

function lineElement(m, cls, sw, W, H) {
  const x = m.x * W;
  const y = m.y * H;
  const w = m.w * W;
  const h = m.h * H;
  let d = `M${r1(x)} ${r1(y)}L${r1(x + w)} ${r1(y + h)}`;
  const length = Math.max(9, 0.02 * W, 3 * m.size * W);
  if (m.type !== 'line') d += arrowHead(x, y, x + w, y + h, length);
  if (m.type === 'double-arrow') d += arrowHead(x + w, y + h, x, y, length);
  return { tag: 'path', cls, attrs: { d, 'stroke-width': sw }, text: '' };
}

export function markupElements(list, W, H) {
  const out = [];
  let marker = 0;
  for (const m of Array.isArray(list) ? list : []) {
    const cls = `mk mk-${m.type} mk-c-${m.color}`;
    const sw = r1(m.size * W);
    const family = familyOf(m.type);
    if (family === 'stroke') out.push(strokeElement(m, cls, sw, W, H));
    else if (family === 'label') out.push(labelElement(m, cls, W, H));
    else if (family === 'line') out.push(lineElement(m, cls, sw, W, H));
    else {
      const x = m.x * W;
      const y = m.y * H;
      const w = m.w * W;
      const h = m.h * H;
      if (m.type === 'numbered-marker') marker += 1;
      const box = { x: r1(x), y: r1(y), width: r1(w), height: r1(h), 'stroke-width': sw };
      const g = { m, cls, sw, x, y, w, h, cx: x + w / 2, cy: y + h / 2, box, marker };
      out.push(...(Object.hasOwn(BOXED, m.type) ? BOXED[m.type] : BOXED.rectangle)(g));
    }
  }
  return out;
}
