// The small format menu of a one-line text field: styles, sizes, cases and a colour, applied
// to the selected words. The field keeps its selection while the menu is used: every press
// on the menu and on its button has its default cancelled.
import { createPositioner, makeSurface } from '../menu/menu-foundation.js';
import { domToLine, renderLine } from './markdown.js';
import { STYLES, SIZES, CASES, formatLine, lineState } from './format.js';

const TEXT_NODE = 3;

function textNodes(root) {
  const out = [];
  const walk = (node) => {
    for (const child of node.childNodes) {
      if (child.nodeType === TEXT_NODE) out.push(child);
      else walk(child);
    }
  };
  walk(root);
  return out;
}

/** The field's selection as plain-text offsets, or null when it has none inside the field. */
export function plainRange(field) {
  const doc = field?.ownerDocument;
  const sel = doc?.getSelection?.();
  if (!sel || sel.rangeCount === 0) return null;
  const range = sel.getRangeAt(0);
  if (!field.contains(range.commonAncestorContainer)) return null;
  const before = doc.createRange();
  before.selectNodeContents(field);
  before.setEnd(range.startContainer, range.startOffset);
  const start = before.toString().length;
  return { start, end: start + range.toString().length };
}

/** Selects the plain-text offsets in the field; false without a selection object. */
export function setPlainRange(field, start, end) {
  const doc = field?.ownerDocument;
  const sel = doc?.getSelection?.();
  if (!sel) return false;
  const nodes = textNodes(field);
  const range = doc.createRange();
  const place = (offset, setter) => {
    if (!nodes.length) {
      range[setter](field, setter === 'setStart' ? 0 : field.childNodes.length);
      return;
    }
    let at = 0;
    for (const node of nodes) {
      const len = node.nodeValue.length;
      if (at + len >= offset) {
        range[setter](node, Math.max(0, Math.min(len, offset - at)));
        return;
      }
      at += len;
    }
    const last = nodes[nodes.length - 1];
    range[setter](last, last.nodeValue.length);
  };
  place(Math.max(0, start | 0), 'setStart');
  place(Math.max(0, end | 0), 'setEnd');
  sel.removeAllRanges();
  sel.addRange(range);
  return true;
}

const holdDown = (event) => event.preventDefault();

function keepSelection(el) {
  el.addEventListener('pointerdown', holdDown);
  el.addEventListener('mousedown', holdDown);
}

function widen(colour) {
  return colour.length === 4 ? `#${colour[1]}${colour[1]}${colour[2]}${colour[2]}${colour[3]}${colour[3]}` : colour;
}

// The menu's record: the field it formats, its button, its surface and the buttons it paints.
function makeButton(fm, label, title, action) {
  const b = fm.doc.createElement('button');
  b.type = 'button';
  b.textContent = label;
  b.title = title;
  keepSelection(b);
  b.addEventListener('click', () => apply(fm, action));
  return b;
}

function rowOf(fm, name) {
  const { doc } = fm;
  const row = doc.createElement('div');
  row.className = 'insp-format-row';
  if (name) {
    const head = doc.createElement('span');
    head.className = 'insp-format-label';
    head.textContent = name;
    row.append(head);
  }
  fm.el.append(row);
  return row;
}

// The rows: styles and Clear, sizes, letter case, and the colour.
function buildRows(fm) {
  const styles = rowOf(fm, '');
  for (const s of STYLES) {
    const b = makeButton(fm, s.face, s.label, { op: 'style', style: s.id });
    b.setAttribute('aria-label', s.label);
    b.setAttribute('aria-pressed', 'false');
    b.dataset.style = s.id;
    fm.styleButtons.push(b);
    styles.append(b);
  }
  styles.append(makeButton(fm, 'Clear', 'Clear formatting', { op: 'clear' }));
  const sizes = rowOf(fm, 'Size');
  for (const s of SIZES) {
    const b = makeButton(fm, s.label, `${s.label} text`, { op: 'size', prefix: s.prefix });
    b.setAttribute('aria-pressed', 'false');
    b.dataset.prefix = s.prefix;
    fm.sizeButtons.push(b);
    sizes.append(b);
  }
  const cases = rowOf(fm, 'Case');
  for (const c of CASES)
    cases.append(makeButton(fm, c.face, `${c.label} — changes the words themselves`, { op: 'case', mode: c.id }));
  const colours = rowOf(fm, 'Colour');
  const colourInput = fm.doc.createElement('input');
  colourInput.type = 'color';
  colourInput.title = 'Colour the selected words';
  colourInput.addEventListener('input', () => apply(fm, { op: 'color', value: colourInput.value }));
  fm.colourInput = colourInput;
  colours.append(colourInput, makeButton(fm, 'None', 'Remove the colour', { op: 'color', value: '' }));
}

function paint(fm) {
  const state = lineState(domToLine(fm.field), plainRange(fm.field));
  for (const b of fm.styleButtons) b.setAttribute('aria-pressed', String(state.active.includes(b.dataset.style)));
  for (const b of fm.sizeButtons) b.setAttribute('aria-pressed', String(b.dataset.prefix === state.prefix));
  if (state.colour) fm.colourInput.value = widen(state.colour);
}

function apply(fm, action) {
  const { field } = fm;
  const result = formatLine(domToLine(field), plainRange(field), action);
  renderLine(field, result.text, fm.doc);
  field.focus();
  setPlainRange(field, result.start, result.end);
  field.dispatchEvent(new Event('input', { bubbles: true }));
  fm.onApply?.(result.text);
  paint(fm);
  fm.positioner.reposition();
}

function open(fm) {
  paint(fm);
  fm.button?.setAttribute('aria-expanded', 'true');
  fm.positioner.open();
}

// The button opens and closes it, the field's keys and pointer repaint it, Escape closes it.
function wireMenu(fm) {
  const { button, field, positioner, el } = fm;
  const close = () => positioner.close();
  if (button) {
    keepSelection(button);
    button.addEventListener('click', () => (positioner.isOpen() ? close() : open(fm)));
  }
  const repaint = () => {
    if (positioner.isOpen()) paint(fm);
  };
  field.addEventListener('keyup', repaint);
  field.addEventListener('pointerup', repaint);
  const onEscape = (event) => {
    if (event.key !== 'Escape' || !positioner.isOpen()) return;
    event.stopImmediatePropagation();
    event.preventDefault();
    close();
    field.focus();
  };
  field.addEventListener('keydown', onEscape, true);
  el.addEventListener('keydown', onEscape, true);
}

export function createFormatMenu({ field, button, onApply }) {
  const doc = field.ownerDocument;
  const el = makeSurface(doc, 'insp-format-menu', 'menu');
  keepSelection(el);
  const fm = { field, button, onApply, doc, el, styleButtons: [], sizeButtons: [], colourInput: null };
  buildRows(fm);
  fm.positioner = createPositioner({
    anchor: field,
    surface: el,
    placement: 'top-start',
    gap: 6,
    dismissible: true,
    isInside: (target) => button?.contains?.(target),
    onClose: () => button?.setAttribute('aria-expanded', 'false'),
  });
  wireMenu(fm);
  return {
    el,
    close: () => fm.positioner.close(),
    isOpen: () => fm.positioner.isOpen(),
    apply: (action) => apply(fm, action),
  };
}
