// Painting the shape panel from the shape: which rows it has, the values not being typed in,
// the colour list (with its own hex), and every control off with the pinned sentence when the
// shape is locked.

import { HEX_RE, shapeIsLocked, shapeName, normalizeHexColor } from '../../model/schema.js';
import { isLineShape, shapeHasBorder, shapeLength } from '../../interaction/shape-geometry.js';
import { NODE_COLOURS } from '../../tray/tray-commands.js';
import { boxChars } from '../size-row.js';
import { TITLES, refuse, shapeOf } from './build.js';

export const PINNED = 'This shape is pinned. Unpin it from its tray to change it.';
export const CUSTOM = '__custom';

/** Which body a shape gets: "inserted-line", "inserted" (with an outline) or "inserted-noborder". */
export function shapeBody(shape) {
  if (isLineShape(shape?.shape)) return 'inserted-line';
  return shapeHasBorder(shape?.shape) ? 'inserted' : 'inserted-noborder';
}

export function tokenValue(sp, token) {
  if (typeof token !== 'string' || token === '') return '';
  const raw = globalThis.getComputedStyle?.(sp.doc.documentElement)?.getPropertyValue(`--${token}`)?.trim() ?? '';
  return normalizeHexColor(raw) ?? '';
}

function paintColour(sp, shape) {
  const current = shape.color ?? '';
  const options = [new Option('Default', '')];
  for (const c of NODE_COLOURS) options.push(new Option(c.label, c.token));
  if (HEX_RE.test(current)) options.push(new Option(current, current));
  options.push(new Option('Custom…', CUSTOM));
  sp.colour.replaceChildren(...options);
  sp.colour.value = current;
}

function paintTitles(sp, shape, line, locked) {
  const titles = new Map([
    [sp.wBox, TITLES.w],
    [sp.hBox, TITLES.h],
    [sp.lengthBox, TITLES.length],
    [sp.border, line ? TITLES.thickness : TITLES.border],
    [sp.colour, TITLES.colour],
    [sp.layer, shape.above === true ? TITLES.above : TITLES.below],
  ]);
  for (const input of sp.controls) {
    input.disabled = locked;
    input.title = locked ? PINNED : titles.get(input);
  }
}

export function paint(sp, id) {
  const typing = (input) => sp.doc.activeElement === input;
  sp.shapeId = id;
  const shape = shapeOf(sp, id);
  sp.el.hidden = !shape;
  if (!shape) return null;
  const body = shapeBody(shape);
  const line = body === 'inserted-line';
  const locked = shapeIsLocked(shape);
  sp.name.textContent = shapeName(shape.shape);
  sp.sizeRow.hidden = line;
  sp.lengthRow.hidden = !line;
  sp.borderRow.hidden = body === 'inserted-noborder';
  sp.borderLabel.textContent = line ? 'Thickness' : 'Border';
  const show = (input, value) => {
    if (typing(input)) return;
    input.value = String(Math.round(value));
    input.size = boxChars(input.value);
    refuse(input, '');
  };
  show(sp.wBox, shape.w);
  show(sp.hBox, shape.h);
  show(sp.lengthBox, shapeLength(shape));
  if (!typing(sp.border)) {
    sp.border.value = String(shape.border ?? 0);
    refuse(sp.border, '');
  }
  if (!typing(sp.colour)) paintColour(sp, shape);
  sp.layer.value = shape.above === true ? 'above' : 'below';
  paintTitles(sp, shape, line, locked);
  return body;
}
