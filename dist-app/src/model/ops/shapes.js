// Model operations on the board's shapes: make one, remove one, lock it, step its size.

import { cleanShape, isPlainObject, own } from '../schema.js';
import { scaleShapeBox } from '../../interaction/shape-geometry.js';
import { nowIso } from './clock.js';
import { mintInsId } from './mint-ids.js';

export function shapeInsertsAbove(type) {
  return type === 'redaction-region';
}

export function makeShape(doc, options = {}) {
  const opts = isPlainObject(options) ? options : {};
  if (!isPlainObject(doc.shapes)) doc.shapes = {};
  const id = mintInsId(doc);
  const type = cleanShape({ shape: opts.shape }, id).shape;
  const above = opts.above !== undefined && opts.above !== null ? opts.above : shapeInsertsAbove(type);
  const now = nowIso();
  const shape = cleanShape({ ...opts, above, createdAt: now, updatedAt: now }, id);
  doc.shapes[id] = shape;
  return shape;
}

function shapeOf(doc, id) {
  return typeof id === 'string' && isPlainObject(doc.shapes) ? (own(doc.shapes, id) ?? null) : null;
}

export function removeShape(doc, id) {
  if (!shapeOf(doc, id)) return false;
  delete doc.shapes[id];
  return true;
}

export function setShapePinned(doc, id, pinned) {
  const shape = shapeOf(doc, id);
  if (!shape) return false;
  const value = pinned === true;
  if (shape.pinned === value) return false;
  shape.pinned = value;
  shape.updatedAt = nowIso();
  return true;
}

export function stepShapeSize(doc, id, factor) {
  const shape = shapeOf(doc, id);
  if (!shape || shape.pinned === true) return false;
  const next = scaleShapeBox(shape, factor, shape.shape);
  if (next.w === shape.w && next.h === shape.h) return false;
  shape.w = next.w;
  shape.h = next.h;
  shape.updatedAt = nowIso();
  return true;
}
