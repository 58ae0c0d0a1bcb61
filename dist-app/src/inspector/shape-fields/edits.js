// What the shape panel's inputs change: each valid input is one change of the shape at once,
// stamped; a pinned shape refuses with its sentence; a typed value out of range is marked and
// kept from the board. Each is handed the panel's record.

import { HEX_RE, shapeIsLocked, normalizeHexColor } from '../../model/schema.js';
import { nowIso } from '../../model/model.js';
import { lineBoxForLength, SHAPE_MIN_PX, BOX_CAP } from '../../interaction/shape-geometry.js';
import { CUSTOM_FALLBACK } from '../../tray/tray-commands.js';
import { boxChars } from '../size-row.js';
import { BORDER_MAX, refuse, shapeOf } from './build.js';
import { CUSTOM, PINNED, paint, tokenValue } from './paint.js';

const SIDE_SENTENCE = `Type a whole number of board pixels from ${SHAPE_MIN_PX} to ${BOX_CAP}.`;

// A typed whole number within [lo, hi], else null.
export function typedWithin(text, lo, hi) {
  const t = String(text ?? '').trim();
  if (!/^\d+$/.test(t)) return null;
  const n = Number(t);
  return n >= lo && n <= hi ? n : null;
}

// One change that also stamps the shape; a pinned shape refuses with its sentence.
function write(sp, label, change) {
  const shape = shapeOf(sp);
  if (!shape) return false;
  if (shapeIsLocked(shape)) {
    sp.say(PINNED, 'bad');
    paint(sp, sp.shapeId);
    return false;
  }
  const id = sp.shapeId;
  sp.store.mutate(label, (d) => {
    const s = d.shapes?.[id];
    if (!s) return;
    change(s);
    s.updatedAt = nowIso();
  });
  return true;
}

// The digits typed in a side box, held to the range; null when refused.
function typedSide(input) {
  input.value = input.value.replace(/\D+/g, '');
  input.size = boxChars(input.value);
  const n = typedWithin(input.value, SHAPE_MIN_PX, BOX_CAP);
  return refuse(input, n === null ? SIDE_SENTENCE : '') ? n : null;
}

export function wireSizes(sp) {
  const { wBox, hBox, lengthBox, border } = sp;
  for (const input of [wBox, hBox]) {
    input.addEventListener('input', () => {
      const n = typedSide(input);
      if (n === null) return;
      const axis = input.dataset.axis;
      if (shapeOf(sp)?.[axis] !== n)
        write(sp, 'resize shape', (s) => {
          s[axis] = n;
        });
    });
  }
  lengthBox.addEventListener('input', () => {
    const n = typedSide(lengthBox);
    if (n === null) return;
    write(sp, 'line length', (s) => {
      const next = lineBoxForLength(s, n);
      s.w = next.w;
      s.h = next.h;
    });
  });
  border.addEventListener('input', () => {
    const n = typedWithin(border.value, 0, BORDER_MAX);
    if (!refuse(border, n === null ? `Type a whole number of board pixels from 0 to ${BORDER_MAX}.` : '')) return;
    if (shapeOf(sp)?.border !== n)
      write(sp, 'shape border', (s) => {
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
    input.addEventListener('blur', () => paint(sp, sp.shapeId));
  }
}

// Custom…: a picker previews the colour on the shape and writes the one chosen.
async function pickCustom(sp) {
  const shape = shapeOf(sp);
  if (!shape) return;
  if (shapeIsLocked(shape)) {
    sp.say(PINNED, 'bad');
    paint(sp, sp.shapeId);
    return;
  }
  const id = sp.shapeId;
  const start = HEX_RE.test(shape.color ?? '') ? shape.color : tokenValue(sp, shape.color) || CUSTOM_FALLBACK;
  const picked = await sp.flyout({
    doc: sp.doc,
    anchor: sp.colour,
    title: 'Custom colour',
    value: start,
    onPreview: (c) => sp.tintPreview?.(HEX_RE.test(String(c ?? '').toLowerCase()) ? { shapes: { [id]: c } } : null),
  });
  sp.tintPreview?.(null);
  const hex = typeof picked === 'string' ? normalizeHexColor(picked) : null;
  if (hex && sp.shapeId === id)
    write(sp, 'custom shape colour', (s) => {
      s.color = hex;
    });
  else paint(sp, sp.shapeId);
}

export function wireColourAndLayer(sp) {
  const { colour, layer } = sp;
  colour.addEventListener('change', async () => {
    const value = colour.value;
    if (value !== CUSTOM) {
      write(sp, 'shape colour', (s) => {
        s.color = value === '' ? null : value;
      });
      return;
    }
    await pickCustom(sp);
  });
  layer.addEventListener('change', () => {
    const above = layer.value === 'above';
    write(sp, above ? 'shape above the cards' : 'shape below the cards', (s) => {
      s.above = above;
    });
  });
}
