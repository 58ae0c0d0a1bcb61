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
  const rail = document.createElement('div');
  rail.className = 'mk-rail';
  rail.setAttribute('role', 'toolbar');
  rail.setAttribute('aria-label', 'Markup tools');
  const buttons = new Map();
  for (const [id, label, glyph] of RAIL) {
    const b = button(label, glyph, 'mk-tool');
    b.setAttribute('aria-pressed', 'false');
    b.addEventListener('click', () => (id === 'shapes' ? toggleShapes() : setTool(id)));
    buttons.set(id, b);
    rail.append(b);
  }
  toolHost.append(rail);

  const shapes = document.createElement('div');
  shapes.className = 'mk-shapes';
  shapes.hidden = true;
  const search = document.createElement('input');
  search.type = 'search';
  search.placeholder = 'Find a shape';
  search.setAttribute('aria-label', 'Find a shape');
  const list = document.createElement('div');
  shapes.append(search, list);
  document.body.append(shapes);

  function paintShapes() {
    list.replaceChildren();
    const found = shapeSearch(search.value).filter((s) => s.id !== 'text-box' && s.id !== 'numbered-marker');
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
          closeShapes();
          setTool(s.id);
        });
        list.append(b);
      }
    }
  }
  search.addEventListener('input', paintShapes);

  function toggleShapes() {
    if (!shapes.hidden) return closeShapes();
    const r = buttons.get('shapes').getBoundingClientRect();
    Object.assign(shapes.style, {
      position: 'fixed',
      left: `${r.right + 6}px`,
      top: `${r.top}px`,
      maxHeight: '320px',
      overflow: 'auto',
    });
    shapes.hidden = false;
    paintShapes();
    search.focus();
  }
  function closeShapes() {
    if (shapes.hidden) return false;
    shapes.hidden = true;
    buttons.get('shapes').focus();
    return true;
  }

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
    b.addEventListener('click', () => setColor(c.id));
    colours.append(b);
    return [c.id, b];
  });
  options.append(sizeGroup, textGroup, colours);
  optionHost.append(options);

  let current = { size: 0, textSize: 0 };
  smaller.addEventListener('click', () => setSize(stepStop(SIZE_STOPS, current.size, -1)));
  bigger.addEventListener('click', () => setSize(stepStop(SIZE_STOPS, current.size, 1)));
  tSmaller.addEventListener('click', () => setTextSize(stepStop(TEXT_SIZE_STOPS, current.textSize, -1)));
  tBigger.addEventListener('click', () => setTextSize(stepStop(TEXT_SIZE_STOPS, current.textSize, 1)));

  const exportBtn = button('Export picture as PNG', '⇩ PNG');
  exportBtn.addEventListener('click', onExport);
  const closeBtn = button('Close markup editor', '✕');
  closeBtn.addEventListener('click', onClose);
  actionHost.append(exportBtn, closeBtn);

  return {
    reflect(state) {
      current = state;
      for (const [id, b] of buttons) {
        const on = id === 'shapes' ? Boolean(state.tool) && !RAIL_TOOLS.has(state.tool) : state.tool === id;
        b.setAttribute('aria-pressed', String(on));
      }
      sizeGroup.hidden = !state.size;
      sizeLabel.textContent = state.sizeLabel;
      sizeOut.textContent = String(Math.round(state.size * 1000));
      const px = Math.max(2, state.size * 260);
      Object.assign(dot.style, { width: `${px}px`, height: `${px}px` });
      textGroup.hidden = !state.textSize;
      textOut.textContent = String(Math.round(state.textSize * 1000));
      colours.hidden = !state.color;
      for (const [id, b] of swatches) b.setAttribute('aria-pressed', String(state.color === id));
    },
    closeShapes,
    shapesSurface: () => shapes,
    shapesButton: () => buttons.get('shapes'),
    first: () => buttons.get('select'),
    destroy() {
      shapes.remove();
      rail.remove();
      options.remove();
      exportBtn.remove();
      closeBtn.remove();
    },
  };
}
