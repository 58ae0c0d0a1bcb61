// The page's one icon set: named line icons on a 24 × 24 view box, drawn with the current
// text colour, plus the two coloured badges. Every module that shows an icon asks here by
// name, and frame modules audit their declared names at construction, so a misspelt name
// is caught when the frame is built rather than showing a blank square.

const SVG_NS = 'http://www.w3.org/2000/svg';

// A circle as two arcs, so every icon stays one path.
const ring = (cx, cy, r) => `M${cx - r} ${cy}a${r} ${r} 0 1 0 ${2 * r} 0a${r} ${r} 0 1 0 ${-2 * r} 0`;

const PATHS = Object.freeze({
  file: 'M6 3h8l4 4v14H6z M14 3v4h4',
  save: 'M5 3h11l3 3v15H5z M8 3v5h7V3 M8 21v-7h8v7',
  export: 'M12 15V3 M8 7l4-4 4 4 M5 12v8h14v-8',
  import: 'M12 3v12 M8 11l4 4 4-4 M5 12v8h14v-8',
  folder: 'M3 6h6l2 2h10v11H3z',
  calendar: 'M4 6h16v14H4z M4 10h16 M8 3v5 M16 3v5',
  snapshot: `M4 7h4l2-3h4l2 3h4v12H4z ${ring(12, 13, 3.5)}`,
  history: 'M3 12a9 9 0 1 0 3-6.7 M3 4v4h4 M12 7v5l3 2',
  copy: 'M8 8h12v12H8z M16 8V4H4v12h4',
  trash: 'M4 6h16 M9 6V3h6v3 M6 6l1 15h10l1-15 M10 10v7 M14 10v7',
  slice: `${ring(6, 6, 3)} ${ring(6, 18, 3)} M8.5 7.5L20 19 M8.5 16.5L20 5`,
  rename: 'M4 20h4L19 9l-4-4L4 16z M13 7l4 4',
  add: 'M12 5v14 M5 12h14',
  minus: 'M5 12h14',
  external: 'M14 4h6v6 M20 4l-9 9 M18 14v6H4V6h6',
  attachment: 'M20 11l-8 8a5 5 0 0 1-7-7l9-9a3.5 3.5 0 0 1 5 5l-9 9a2 2 0 0 1-3-3l8-8',
  link: 'M10 14a4 4 0 0 0 6 0l3-3a4 4 0 0 0-6-6l-1 1 M14 10a4 4 0 0 0-6 0l-3 3a4 4 0 0 0 6 6l1-1',
  view: `M4 8V4h4 M16 4h4v4 M20 16v4h-4 M8 20H4v-4 ${ring(12, 12, 2.5)}`,
  eye: `M2 12s4-7 10-7 10 7 10 7-4 7-10 7S2 12 2 12z ${ring(12, 12, 3)}`,
  'eye-off':
    'M3 3l18 18 M10.6 5.1A10 10 0 0 1 12 5c6 0 10 7 10 7a17 17 0 0 1-3 3.7 M6.6 6.6C3.8 8.4 2 12 2 12s4 7 10 7a9.7 9.7 0 0 0 5.4-1.6 M9.9 9.9a3 3 0 0 0 4.2 4.2',
  'zoom-in': `${ring(10, 10, 6)} M14.5 14.5L20 20 M10 7v6 M7 10h6`,
  'zoom-out': `${ring(10, 10, 6)} M14.5 14.5L20 20 M7 10h6`,
  fit: 'M4 9V4h5 M15 4h5v5 M20 15v5h-5 M9 20H4v-5 M9 9h6v6H9z',
  focus: `M12 3v4 M12 17v4 M3 12h4 M17 12h4 ${ring(12, 12, 4)}`,
  search: `${ring(10, 10, 6)} M14.5 14.5L20 20`,
  radar: `${ring(12, 12, 9)} ${ring(12, 12, 5)} M12 12l6-6`,
  layout: 'M3 4h18v16H3z M3 10h18 M10 10v10',
  grid: 'M4 4h16v16H4z M4 9.3h16 M4 14.7h16 M9.3 4v16 M14.7 4v16',
  'mode-wide': 'M9.5 10h5v4h-5z M6 6.5v11 M18 6.5v11 M6 12h3.5 M14.5 12H18 M3 6.5h3 M3 17.5h3 M18 6.5h3 M18 17.5h3',
  'mode-tree': 'M10 3h4v4h-4z M12 7v4 M5 11h14 M5 11v3 M12 11v3 M19 11v3 M3 14h4v4H3z M10 14h4v4h-4z M17 14h4v4h-4z',
  'mode-down': 'M4 3h6v4H4z M7 7v10 M7 11h4 M7 17h4 M11 9h8v4h-8z M11 15h8v4h-8z',
  'mode-right': 'M3 10h5v4H3z M8 12h3 M11 6v12 M11 6h3 M11 12h3 M11 18h3 M14 4h7v4h-7z M14 10h7v4h-7z M14 16h7v4h-7z',
  'mode-outline': 'M4 5h2 M9 5h11 M7 10h2 M12 10h8 M7 15h2 M12 15h8 M4 20h2 M9 20h11',
  'mode-octopus': `${ring(12, 12, 3)} M12 9V3 M12 15v6 M9 12H3 M15 12h6 M9.9 9.9L5.6 5.6 M14.1 9.9l4.3-4.3 M9.9 14.1l-4.3 4.3 M14.1 14.1l4.3 4.3`,
  'mode-circle': `${ring(12, 4.5, 1.5)} ${ring(12, 19.5, 1.5)} ${ring(4.5, 12, 1.5)} ${ring(19.5, 12, 1.5)} ${ring(6.7, 6.7, 1.5)} ${ring(17.3, 6.7, 1.5)} ${ring(6.7, 17.3, 1.5)} ${ring(17.3, 17.3, 1.5)}`,
  spacing: 'M4 4v16 M20 4v16 M8 12h8 M10 9l-3 3 3 3 M14 9l3 3-3 3',
  lines: 'M4 6h16 M4 12h12 M4 18h8',
  route: `${ring(6, 18, 2)} ${ring(18, 6, 2)} M8 18h5a3 3 0 0 0 0-6h-2a3 3 0 0 1 0-6h5`,
  undo: 'M9 14L4 9l5-5 M4 9h11a5 5 0 0 1 0 10h-4',
  redo: 'M15 14l5-5-5-5 M20 9H9a5 5 0 0 0 0 10h4',
  'move-up': 'M12 20V5 M6 11l6-6 6 6',
  'move-down': 'M12 4v15 M6 13l6 6 6-6',
  play: 'M7 4l13 8-13 8z',
  // The transport of clips and voice notes: a glyph of the set draws in every engine, where a
  // text symbol may have no font to draw it with.
  pause: 'M8 5v14 M16 5v14',
  stop: 'M6 6h12v12H6z',
  volume: 'M4 9h4l5-4v14l-5-4H4z M16 9a4 4 0 0 1 0 6 M18.5 6.5a7.5 7.5 0 0 1 0 11',
  'volume-off': 'M4 9h4l5-4v14l-5-4H4z M16 9l6 6 M22 9l-6 6',
  companion: `${ring(6, 12, 3)} ${ring(18, 12, 3)} M9 12h6`,
  'line-colour': 'M4 20C8 12 12 16 15 9 M17 3s3 3.5 3 5.5a3 3 0 0 1-6 0C14 6.5 17 3 17 3z',
  transcribe: 'M4 6v4 M7 4v8 M10 6v4 M14 6h6 M14 10h6 M4 16h16 M4 20h10',
  comment: 'M4 5h16v11H10l-5 4v-4H4z',
  pin: 'M9 3h6 M10 3v6l-3 4h10l-3-4V3 M12 13v8',
  bulb: 'M9 18h6 M10 21h4 M12 3a6 6 0 0 0-3.5 10.9c.6.5 1 1.2 1 2.1h5c0-.9.4-1.6 1-2.1A6 6 0 0 0 12 3z',
  dot: ring(12, 12, 2.5),
  check: 'M5 12.5l4.5 4.5L19 7',
  checkpoint: 'M5 21V4 M5 4h12l-2.5 4L17 12H5',
  shape: `M3 14h7v7H3z ${ring(17, 6, 4)} M14 21l3.5-7 3.5 7z`,
  'erase-mark': 'M3 14c4-6 7 2 11-4 M14 14l6 6 M20 14l-6 6',
  highlighter: 'M4 21h6 M7 18l-2-2 9-9 4 4-9 9z M11 10l4 4',
  eraser: 'M4 20h16 M7 17l-3-3 9-9 6 6-6 6H7z M9 9l6 6',
  text: 'M5 6V4h14v2 M12 4v16 M9 20h6',
  select: 'M5 3l14 6-6.5 2.5L10 18z M12.5 11.5L19 18',
  number: 'M10 4L8 20 M16 4l-2 16 M4 9h16 M4 15h16',
  inspector: 'M3 4h18v16H3z M14 4v16 M16.5 8h2 M16.5 12h2 M16.5 16h2',
  assistant:
    'M11 3l2 5.5 5.5 2-5.5 2L11 18l-2-5.5-5.5-2 5.5-2z M18.5 15l.8 2.2 2.2.8-2.2.8-.8 2.2-.8-2.2-2.2-.8 2.2-.8z',
  palette:
    'M12 3a9 9 0 1 0 0 18c1.1 0 1.8-.8 1.8-1.8 0-.5-.2-.9-.5-1.2-.3-.3-.5-.7-.5-1.2 0-1 .8-1.8 1.8-1.8H17a4 4 0 0 0 4-4c0-4.4-4-8-9-8z M7.5 11h.01 M10 7h.01 M15 7h.01',
  theme: `${ring(12, 12, 9)} M12 3v18 M12 7h4.5 M12 11h6 M12 15h5.5 M12 19h3`,
  mic: 'M9 5a3 3 0 0 1 6 0v6a3 3 0 0 1-6 0z M5 11a7 7 0 0 0 14 0 M12 18v3 M9 21h6',
  readback: 'M4 9h4l5-4v14l-5-4H4z M16 9a4 4 0 0 1 0 6 M18.5 6.5a7.5 7.5 0 0 1 0 11',
  'readback-device': 'M4 15v-3a8 8 0 0 1 16 0v3 M4 15h3v5H4z M17 15h3v5h-3z',
  more: `${ring(5.5, 12, 1.5)} ${ring(12, 12, 1.5)} ${ring(18.5, 12, 1.5)}`,
  chevron: 'M9 5l7 7-7 7',
  'chevron-down': 'M5 9l7 7 7-7',
  back: 'M20 12H4 M10 6l-6 6 6 6',
  close: 'M6 6l12 12 M18 6L6 18',
  alert: 'M12 3L2 20h20z M12 9v5 M12 17h.01',
  settings: `${ring(12, 12, 6.5)} ${ring(12, 12, 2.5)} M12 5.5V3 M12 18.5V21 M5.5 12H3 M18.5 12H21 M16.6 7.4l1.8-1.8 M7.4 7.4L5.6 5.6 M16.6 16.6l1.8 1.8 M7.4 16.6l-1.8 1.8`,
  brain:
    'M12 5.5a3 3 0 0 0-5.6-1.2A3 3 0 0 0 4 8.5a3.2 3.2 0 0 0 .3 5A3 3 0 0 0 7 18.4 3 3 0 0 0 12 19.5z M12 5.5a3 3 0 0 1 5.6-1.2A3 3 0 0 1 20 8.5a3.2 3.2 0 0 1-.3 5 3 3 0 0 1-2.7 4.9 3 3 0 0 1-5 1.1 M12 5.5v14 M8 9.5a2 2 0 0 0 2 2 M16 9.5a2 2 0 0 1-2 2',
  gavel: 'M10.5 6.5l4-4 7 7-4 4z M14 10L4 20 M13 21h8',
  command: 'M15 6v12a3 3 0 1 0 3-3H6a3 3 0 1 0 3 3V6a3 3 0 1 0-3 3h12a3 3 0 1 0-3-3',
});

/** Every icon name, in the order of the set. */
export const ICON_NAMES = Object.freeze(Object.keys(PATHS));

const EXPECTED_COUNT = 80;
const UNKNOWN_FALLBACK = 'dot';
// The "add" badge: a small ring with a plus in the top-right corner.
const ADD_BADGE = `${ring(19, 5, 4)} M19 3v4 M17 5h4`;

(function checkTable() {
  const empty = ICON_NAMES.filter((n) => typeof PATHS[n] !== 'string' || !PATHS[n].trim());
  if (empty.length) throw new Error(`chrome-icons: icons without a drawing: ${empty.join(', ')}`);
  if (ICON_NAMES.length !== EXPECTED_COUNT) {
    throw new Error(`chrome-icons: the set holds ${ICON_NAMES.length} icons, not ${EXPECTED_COUNT}`);
  }
})();

/** Whether the set has an icon of that name. */
export function hasIcon(name) {
  return typeof name === 'string' && Object.hasOwn(PATHS, name);
}

/** `{ok, missing}`: the names (each once, in order) that the set does not hold. */
export function auditIconNames(names) {
  const missing = [];
  for (const name of Array.isArray(names) ? names : []) {
    const text = String(name);
    if (!hasIcon(name) && !missing.includes(text)) missing.push(text);
  }
  return { ok: missing.length === 0, missing };
}

function svgRoot(doc, className) {
  const svg = doc.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('class', className);
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('aria-hidden', 'true');
  svg.setAttribute('focusable', 'false');
  return svg;
}

function child(doc, parent, tag, attrs) {
  const el = doc.createElementNS(SVG_NS, tag);
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, String(v));
  parent.append(el);
  return el;
}

/**
 * The icon of that name as an SVG element. A name the set does not hold draws "dot" and is
 * marked unknown (`data-icon-state="unknown"`, the asked name in `data-icon-asked`).
 * `badge: "add"` adds a ringed plus in the top-right corner.
 */
export function icon(name, { doc = globalThis.document, badge } = {}) {
  const known = hasIcon(name);
  const drawn = known ? name : UNKNOWN_FALLBACK;
  const svg = svgRoot(doc, 'icon');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '1.6');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  svg.setAttribute('data-icon', drawn);
  if (!known) {
    svg.setAttribute('data-icon-state', 'unknown');
    svg.setAttribute('data-icon-asked', String(name));
  }
  child(doc, svg, 'path', { d: PATHS[drawn] });
  if (badge === 'add') {
    svg.setAttribute('data-icon-badge', 'add');
    child(doc, svg, 'path', { d: ADD_BADGE, class: 'icon-badge' });
  }
  return svg;
}

function shadow(doc, svg) {
  child(doc, svg, 'ellipse', { cx: 12, cy: 20.5, rx: 8, ry: 2, fill: 'rgb(0 0 0 / 0.28)' });
}

/** The memory badge: a pink brain over a soft shadow. */
export function memoryBadge({ doc = globalThis.document } = {}) {
  const svg = svgRoot(doc, 'icon icon-badge-memory');
  svg.setAttribute('data-badge', 'memory');
  shadow(doc, svg);
  child(doc, svg, 'path', {
    d: PATHS.brain,
    fill: '#f7a8c8',
    stroke: '#b83b77',
    'stroke-width': 1.4,
    'stroke-linecap': 'round',
    'stroke-linejoin': 'round',
  });
  return svg;
}

/** The judgment badge: a wooden gavel tilted by −35 degrees over a shadow. */
export function judgmentBadge({ doc = globalThis.document } = {}) {
  const svg = svgRoot(doc, 'icon icon-badge-judgment');
  svg.setAttribute('data-badge', 'judgment');
  shadow(doc, svg);
  const g = child(doc, svg, 'g', { transform: 'rotate(-35 12 11)' });
  const wood = { stroke: '#5b3416', 'stroke-width': 1, 'stroke-linejoin': 'round' };
  child(doc, g, 'rect', { x: 11, y: 9, width: 2.4, height: 12, rx: 1, fill: '#b9773f', ...wood });
  child(doc, g, 'rect', { x: 6.5, y: 4, width: 11.4, height: 5.6, rx: 1.4, fill: '#8a4f22', ...wood });
  child(doc, g, 'path', { d: 'M9 4v5.6 M15.4 4v5.6', stroke: '#d9a15f', 'stroke-width': 1 });
  return svg;
}
