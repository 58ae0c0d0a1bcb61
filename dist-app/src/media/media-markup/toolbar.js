// The markup editor's tool rail, shapes panel and option row (size, text size, colour).
import {
  MARKUP_COLORS,
  SHAPE_CATEGORIES,
  SIZE_STOPS,
  TEXT_SIZE_STOPS,
  shapeSearch,
  stepStop,
} from '../media-markup-model.js';

const RAIL = [
  ['select', 'Select, move and resize a mark', '⬚'],
  ['pen', 'Freehand pen', '✎'],
  ['highlighter', 'Highlighter', '▤'],
  ['text-box', 'Add text', 'T'],
  ['numbered-marker', 'Numbered marker', '①'],
  ['shapes', 'Insert a shape', '◇'],
  ['erase', 'Erase a mark', '⌫'],
];
const RAIL_TOOLS = new Set(RAIL.map((r) => r[0]));

function button(label, glyph, cls = '') {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = cls;
  b.textContent = glyph;
  b.title = label;
  b.setAttribute('aria-label', label);
  return b;
}

export function mountMarkupTools({
  toolHost,
  actionHost,
  optionHost,
  setTool,
  setSize,
  setTextSize,
  setColor,
  onExport,
  onClose,
}) {
  // The toolbar's state record; the free functions below take it.
  const t = { setTool, setSize, setTextSize, setColor, buttons: new Map(), current: { size: 0, textSize: 0 } };
  t.rail = buildRail(t);
  toolHost.append(t.rail);
  Object.assign(t, buildShapes());
  t.search.addEventListener('input', () => paintShapes(t));
  document.body.append(t.shapes);
  Object.assign(t, buildOptions(t));
  optionHost.append(t.options);

  const exportBtn = button('Export picture as PNG', '⇩ PNG');
  exportBtn.addEventListener('click', onExport);
  const closeBtn = button('Close markup editor', '✕');
  closeBtn.addEventListener('click', onClose);
  actionHost.append(exportBtn, closeBtn);

  return {
    reflect: (state) => reflect(t, state),
    closeShapes: () => closeShapes(t),
    shapesSurface: () => t.shapes,
    shapesButton: () => t.buttons.get('shapes'),
    first: () => t.buttons.get('select'),
    destroy() {
      t.shapes.remove();
      t.rail.remove();
      t.options.remove();
      exportBtn.remove();
      closeBtn.remove();
    },
  };
}

function buildRail(t) {
  const rail = document.createElement('div');
  rail.className = 'mk-rail';
  rail.setAttribute('role', 'toolbar');
  rail.setAttribute('aria-label', 'Markup tools');
  for (const [id, label, glyph] of RAIL) {
    const b = button(label, glyph, 'mk-tool');
    b.setAttribute('aria-pressed', 'false');
    b.addEventListener('click', () => (id === 'shapes' ? toggleShapes(t) : t.setTool(id)));
    t.buttons.set(id, b);
    rail.append(b);
  }
  return rail;
}

function buildShapes() {
  const shapes = document.createElement('div');
  shapes.className = 'mk-shapes';
  shapes.hidden = true;
  const search = document.createElement('input');
  search.type = 'search';
  search.placeholder = 'Find a shape';
  search.setAttribute('aria-label', 'Find a shape');
  const list = document.createElement('div');
  shapes.append(search, list);
  return { shapes, search, list };
}

function paintShapes(t) {
  const { list } = t;
  list.replaceChildren();
  const found = shapeSearch(t.search.value).filter((s) => s.id !== 'text-box' && s.id !== 'numbered-marker');
  for (const cat of SHAPE_CATEGORIES) {
    const rows = found.filter((s) => s.category === cat);
    if (rows.length === 0) continue;
    const head = document.createElement('h4');
    head.textContent = cat;
    list.append(head);
    for (const s of rows) {
      const b = button(s.label, `${s.glyph} ${s.label}`, 'mk-shape');
      b.dataset.shape = s.id;
      b.addEventListener('click', () => {
        closeShapes(t);
        t.setTool(s.id);
      });
      list.append(b);
    }
  }
}

function toggleShapes(t) {
  const { shapes } = t;
  if (!shapes.hidden) return closeShapes(t);
  const r = t.buttons.get('shapes').getBoundingClientRect();
  Object.assign(shapes.style, {
    position: 'fixed',
    left: `${r.right + 6}px`,
    top: `${r.top}px`,
    maxHeight: '320px',
    overflow: 'auto',
  });
  shapes.hidden = false;
  paintShapes(t);
  t.search.focus();
}

function closeShapes(t) {
  if (t.shapes.hidden) return false;
  t.shapes.hidden = true;
  t.buttons.get('shapes').focus();
  return true;
}

// The option row: the mark's size, the text size and the colours.
function buildOptions(t) {
  const options = document.createElement('div');
  options.className = 'mk-options';
  const sizeGroup = document.createElement('div');
  const sizeLabel = document.createElement('span');
  const smaller = button('Smaller size', '−');
  const sizeOut = document.createElement('output');
  const dot = document.createElement('span');
  dot.className = 'mk-dot';
  const bigger = button('Bigger size', '+');
  sizeGroup.append(sizeLabel, smaller, sizeOut, dot, bigger);
  const textGroup = document.createElement('div');
  const tSmaller = button('Smaller text', 'a');
  const textOut = document.createElement('output');
  const tBigger = button('Bigger text', 'A');
  textGroup.append(tSmaller, textOut, tBigger);
  const colours = document.createElement('div');
  colours.setAttribute('role', 'group');
  colours.setAttribute('aria-label', 'Mark colour');
  const swatches = MARKUP_COLORS.map((c) => {
    const b = button(c.label, '', `mk-swatch mk-c-${c.id}`);
    b.style.background = `var(${c.token})`;
    b.addEventListener('click', () => t.setColor(c.id));
    colours.append(b);
    return [c.id, b];
  });
  options.append(sizeGroup, textGroup, colours);
  smaller.addEventListener('click', () => t.setSize(stepStop(SIZE_STOPS, t.current.size, -1)));
  bigger.addEventListener('click', () => t.setSize(stepStop(SIZE_STOPS, t.current.size, 1)));
  tSmaller.addEventListener('click', () => t.setTextSize(stepStop(TEXT_SIZE_STOPS, t.current.textSize, -1)));
  tBigger.addEventListener('click', () => t.setTextSize(stepStop(TEXT_SIZE_STOPS, t.current.textSize, 1)));
  return { options, sizeGroup, sizeLabel, sizeOut, dot, textGroup, textOut, colours, swatches };
}

function reflect(t, state) {
  t.current = state;
  for (const [id, b] of t.buttons) {
    const on = id === 'shapes' ? Boolean(state.tool) && !RAIL_TOOLS.has(state.tool) : state.tool === id;
    b.setAttribute('aria-pressed', String(on));
  }
  t.sizeGroup.hidden = !state.size;
  t.sizeLabel.textContent = state.sizeLabel;
  t.sizeOut.textContent = String(Math.round(state.size * 1000));
  const px = Math.max(2, state.size * 260);
  Object.assign(t.dot.style, { width: `${px}px`, height: `${px}px` });
  t.textGroup.hidden = !state.textSize;
  t.textOut.textContent = String(Math.round(state.textSize * 1000));
  t.colours.hidden = !state.color;
  for (const [id, b] of t.swatches) b.setAttribute('aria-pressed', String(state.color === id));
}
