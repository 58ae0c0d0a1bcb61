// The inspector's panel for one selected shape: its name, size (or a line's length), border (or
// a line's thickness), colour and layer. No draft: every valid input is one change at once.
import { HEX_RE, shapeIsLocked, shapeName, normalizeHexColor } from '../model/schema.js';
import { nowIso } from '../model/model.js';
import {
  isLineShape,
  shapeHasBorder,
  shapeLength,
  lineBoxForLength,
  SHAPE_MIN_PX,
  BOX_CAP,
} from '../interaction/shape-geometry.js';
import { NODE_COLOURS, CUSTOM_FALLBACK, openFlyout } from '../tray/tray-commands.js';
import { boxChars } from './size-row.js';
import { elementMaker } from './dom.js';

export const BORDER_MAX = 24;
export const PINNED = 'This shape is pinned. Unpin it from its tray to change it.';
const CUSTOM = '__custom';
const TITLES = Object.freeze({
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

/** Which body a shape gets: "inserted-line", "inserted" (with an outline) or "inserted-noborder". */
export function shapeBody(shape) {
  if (isLineShape(shape?.shape)) return 'inserted-line';
  return shapeHasBorder(shape?.shape) ? 'inserted' : 'inserted-noborder';
}

// A typed whole number within [lo, hi], else null.
export function typedWithin(text, lo, hi) {
  const t = String(text ?? '').trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= lo && n <= hi ? n : null;
}

export function buildShapePanel({ doc, store, say, tintPreview, flyout = openFlyout }) {
  const make = elementMaker(doc);
  const row = (name, label, ...parts) => {
    const el = make('div', 'insp-row insp-shape-row', { 'data-row': name });
    el.append(make('span', 'insp-label', {}, label), ...parts);
    return el;
  };
  const box = (label, axis) =>
    make('input', 'insp-size-box', { type: 'text', inputmode: 'numeric', 'aria-label': label, 'data-axis': axis });

  const el = make('div', 'insp-shape');
  const name = make('span', 'insp-shape-name', { title: TITLES.shape });
  const shapeRow = row('shape', 'Shape', name);
  const wBox = box('Shape width in board pixels', 'w');
  const hBox = box('Shape height in board pixels', 'h');
  const sizeWrap = make('span', 'insp-size');
  sizeWrap.append(wBox, make('span', 'insp-size-x', {}, '×'), hBox);
  const sizeRow = row('shape-size', 'Size', sizeWrap);
  const lengthBox = box('Line length in board pixels', 'length');
  const lengthRow = row('shape-length', 'Length', lengthBox);
  const border = make('input', 'insp-border', {
    type: 'number',
    min: '0',
    max: String(BORDER_MAX),
    step: '1',
    'aria-label': 'Border thickness in board pixels',
  });
  const borderLabel = make('span', 'insp-label', {}, 'Border');
  const borderRow = make('div', 'insp-row insp-shape-row', { 'data-row': 'shape-border' });
  borderRow.append(borderLabel, border);
  const colour = make('select', 'insp-shape-colour', { 'aria-label': 'Colour', title: TITLES.colour });
  const colourRow = row('shape-colour', 'Colour', colour);
  const layer = make('select', 'insp-shape-layer', { 'aria-label': 'Layer' });
  layer.append(new Option('Below the cards', 'below'), new Option('Above the cards', 'above'));
  const layerRow = row('shape-layer', 'Layer', layer);
  el.append(shapeRow, sizeRow, lengthRow, borderRow, colourRow, layerRow);

  let shapeId = null;
  const shapeOf = (id = shapeId) => (id && Object.hasOwn(store.doc?.shapes ?? {}, id) ? store.doc.shapes[id] : null);
  const typing = (input) => doc.activeElement === input;
  const controls = [wBox, hBox, lengthBox, border, colour, layer];

  // One change that also stamps the shape; a pinned shape refuses with its sentence.
  function write(label, change) {
    const shape = shapeOf();
    if (!shape) return false;
    if (shapeIsLocked(shape)) {
      say(PINNED, 'bad');
      paint(shapeId);
      return false;
    }
    const id = shapeId;
    store.mutate(label, (d) => {
      const s = d.shapes?.[id];
      if (!s) return;
      change(s);
      s.updatedAt = nowIso();
    });
    return true;
  }

  const refuse = (input, sentence) => {
    input.classList.toggle('is-refusing', Boolean(sentence));
    if (sentence) input.setAttribute('aria-invalid', 'true');
    else input.removeAttribute('aria-invalid');
    return !sentence;
  };
  const sideSentence = `Type a whole number of board pixels from ${SHAPE_MIN_PX} to ${BOX_CAP}.`;

  for (const input of [wBox, hBox]) {
    input.addEventListener('input', () => {
      input.value = input.value.replace(/\D+/g, '');
      input.size = boxChars(input.value);
      const n = typedWithin(input.value, SHAPE_MIN_PX, BOX_CAP);
      if (!refuse(input, n === null ? sideSentence : '')) return;
      const axis = input.dataset.axis;
      if (shapeOf()?.[axis] !== n)
        write('resize shape', (s) => {
          s[axis] = n;
        });
    });
  }
  lengthBox.addEventListener('input', () => {
    lengthBox.value = lengthBox.value.replace(/\D+/g, '');
    lengthBox.size = boxChars(lengthBox.value);
    const n = typedWithin(lengthBox.value, SHAPE_MIN_PX, BOX_CAP);
    if (!refuse(lengthBox, n === null ? sideSentence : '')) return;
    write('line length', (s) => {
      const next = lineBoxForLength(s, n);
      s.w = next.w;
      s.h = next.h;
    });
  });
  border.addEventListener('input', () => {
    const n = typedWithin(border.value, 0, BORDER_MAX);
    if (!refuse(border, n === null ? `Type a whole number of board pixels from 0 to ${BORDER_MAX}.` : '')) return;
    if (shapeOf()?.border !== n)
      write('shape border', (s) => {
        s.border = n;
      });
  });
  for (const input of [wBox, hBox, lengthBox, border]) {
    input.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === 'Escape') {
        event.preventDefault();
        input.blur();
      }
    });
    input.addEventListener('blur', () => paint(shapeId));
  }

  colour.addEventListener('change', async () => {
    const value = colour.value;
    if (value !== CUSTOM) {
      write('shape colour', (s) => {
        s.color = value === '' ? null : value;
      });
      return;
    }
    const shape = shapeOf();
    if (!shape) return;
    if (shapeIsLocked(shape)) {
      say(PINNED, 'bad');
      paint(shapeId);
      return;
    }
    const id = shapeId;
    const start = HEX_RE.test(shape.color ?? '') ? shape.color : tokenValue(shape.color) || CUSTOM_FALLBACK;
    const picked = await flyout({
      doc,
      anchor: colour,
      title: 'Custom colour',
      value: start,
      onPreview: (c) => tintPreview?.(HEX_RE.test(String(c ?? '').toLowerCase()) ? { shapes: { [id]: c } } : null),
    });
    tintPreview?.(null);
    const hex = typeof picked === 'string' ? normalizeHexColor(picked) : null;
    if (hex && shapeId === id)
      write('custom shape colour', (s) => {
        s.color = hex;
      });
    else paint(shapeId);
  });
  layer.addEventListener('change', () => {
    const above = layer.value === 'above';
    write(above ? 'shape above the cards' : 'shape below the cards', (s) => {
      s.above = above;
    });
  });

  function tokenValue(token) {
    if (typeof token !== 'string' || token === '') return '';
    const raw = globalThis.getComputedStyle?.(doc.documentElement)?.getPropertyValue(`--${token}`)?.trim() ?? '';
    return normalizeHexColor(raw) ?? '';
  }

  function paintColour(shape) {
    const current = shape.color ?? '';
    const options = [new Option('Default', '')];
    for (const c of NODE_COLOURS) options.push(new Option(c.label, c.token));
    if (HEX_RE.test(current)) options.push(new Option(current, current));
    options.push(new Option('Custom…', CUSTOM));
    colour.replaceChildren(...options);
    colour.value = current;
  }

  function paint(id) {
    shapeId = id;
    const shape = shapeOf(id);
    el.hidden = !shape;
    if (!shape) return null;
    const body = shapeBody(shape);
    const line = body === 'inserted-line';
    const locked = shapeIsLocked(shape);
    name.textContent = shapeName(shape.shape);
    sizeRow.hidden = line;
    lengthRow.hidden = !line;
    borderRow.hidden = body === 'inserted-noborder';
    borderLabel.textContent = line ? 'Thickness' : 'Border';
    const show = (input, value) => {
      if (typing(input)) return;
      input.value = String(Math.round(value));
      input.size = boxChars(input.value);
      refuse(input, '');
    };
    show(wBox, shape.w);
    show(hBox, shape.h);
    show(lengthBox, shapeLength(shape));
    if (!typing(border)) {
      border.value = String(shape.border ?? 0);
      refuse(border, '');
    }
    if (!typing(colour)) paintColour(shape);
    layer.value = shape.above === true ? 'above' : 'below';
    const titles = new Map([
      [wBox, TITLES.w],
      [hBox, TITLES.h],
      [lengthBox, TITLES.length],
      [border, line ? TITLES.thickness : TITLES.border],
      [colour, TITLES.colour],
      [layer, shape.above === true ? TITLES.above : TITLES.below],
    ]);
    for (const input of controls) {
      input.disabled = locked;
      input.title = locked ? PINNED : titles.get(input);
    }
    return body;
  }

  return {
    el,
    paint,
    rowFor(key) {
      const rows = {
        shape: shapeRow,
        'shape-size': lengthRow.hidden ? sizeRow : lengthRow,
        'shape-border': borderRow,
        'shape-colour': colourRow,
        'shape-layer': layerRow,
      };
      const found = rows[key];
      return found && !found.hidden && !el.hidden ? found : null;
    },
  };
}
