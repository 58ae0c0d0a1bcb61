// The shape panel's record and its rows: the shape's name, its size (or a line's length), its
// border (or a line's thickness), its colour and its layer.

import { elementMaker } from '../dom.js';

export const TITLES = Object.freeze({
  shape: 'What this shape is. It is set when the shape is inserted and does not change.',
  w: 'How wide this shape is drawn, in board pixels (12 to 10000). Type to resize it — there is no Save.',
  h: 'How tall this shape is drawn, in board pixels (12 to 10000). Type to resize it — there is no Save.',
  length:
    'How long this line is, corner to corner, in board pixels (12 to 10000). Typing lengthens it along the bearing it already has and turns it not at all — drag an end to change the angle. There is no Save.',
  border: 'How thick the outline is, in board pixels (0 to 24). 0 is a real value — a filled box with no outline.',
  thickness: 'How thick this line is drawn, in board pixels (0 to 24).',
  colour: 'The colour this shape is drawn in. Custom… opens a picker and a hex box.',
  above:
    'Drawn OVER the cards. A filled shape takes clicks over its face; an outline lets them through and takes them on the line itself.',
  below: 'Drawn UNDER the cards, where every shape starts. The cards over it stay clickable.',
});
export const BORDER_MAX = 24;

function buildSizeRows(sp) {
  const { make, row, box } = sp;
  sp.wBox = box('Shape width in board pixels', 'w');
  sp.hBox = box('Shape height in board pixels', 'h');
  const sizeWrap = make('span', 'insp-size');
  sizeWrap.append(sp.wBox, make('span', 'insp-size-x', {}, '×'), sp.hBox);
  sp.sizeRow = row('shape-size', 'Size', sizeWrap);
  sp.lengthBox = box('Line length in board pixels', 'length');
  sp.lengthRow = row('shape-length', 'Length', sp.lengthBox);
  sp.border = make('input', 'insp-border', {
    type: 'number',
    min: '0',
    max: String(BORDER_MAX),
    step: '1',
    'aria-label': 'Border thickness in board pixels',
  });
  sp.borderLabel = make('span', 'insp-label', {}, 'Border');
  sp.borderRow = make('div', 'insp-row insp-shape-row', { 'data-row': 'shape-border' });
  sp.borderRow.append(sp.borderLabel, sp.border);
}

export function makeShapeRecord({ doc, store, say, tintPreview, flyout }) {
  const make = elementMaker(doc);
  const sp = {
    doc,
    store,
    say,
    tintPreview,
    flyout,
    make,
    shapeId: null,
    row: (name, label, ...parts) => {
      const el = make('div', 'insp-row insp-shape-row', { 'data-row': name });
      el.append(make('span', 'insp-label', {}, label), ...parts);
      return el;
    },
    box: (label, axis) =>
      make('input', 'insp-size-box', { type: 'text', inputmode: 'numeric', 'aria-label': label, 'data-axis': axis }),
  };
  sp.el = make('div', 'insp-shape');
  sp.name = make('span', 'insp-shape-name', { title: TITLES.shape });
  sp.shapeRow = sp.row('shape', 'Shape', sp.name);
  buildSizeRows(sp);
  sp.colour = make('select', 'insp-shape-colour', { 'aria-label': 'Colour', title: TITLES.colour });
  sp.colourRow = sp.row('shape-colour', 'Colour', sp.colour);
  sp.layer = make('select', 'insp-shape-layer', { 'aria-label': 'Layer' });
  sp.layer.append(new Option('Below the cards', 'below'), new Option('Above the cards', 'above'));
  sp.layerRow = sp.row('shape-layer', 'Layer', sp.layer);
  sp.el.append(sp.shapeRow, sp.sizeRow, sp.lengthRow, sp.borderRow, sp.colourRow, sp.layerRow);
  sp.controls = [sp.wBox, sp.hBox, sp.lengthBox, sp.border, sp.colour, sp.layer];
  return sp;
}

export const shapeOf = (sp, id = sp.shapeId) =>
  id && Object.hasOwn(sp.store.doc?.shapes ?? {}, id) ? sp.store.doc.shapes[id] : null;

export function refuse(input, sentence) {
  input.classList.toggle('is-refusing', Boolean(sentence));
  if (sentence) input.setAttribute('aria-invalid', 'true');
  else input.removeAttribute('aria-invalid');
  return !sentence;
}
