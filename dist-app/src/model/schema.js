// Board schema: the field tables of cards, media payloads and shapes, and the
// value cleaners every stored field goes through.
//
// The rule: every stored field has one cleaner and one default; a value the
// cleaner cannot use reads as the default; over-long text is cut to its cap;
// keys outside the tables are not carried. Cleaners never throw, whatever they
// are handed. Lengths count UTF-16 code units.
//
// Every field's row names the cleaner it goes through, and the tables are
// checked against the cleaners here. The limits, the plain-value helpers and the
// cleaners themselves live in schema/ (limits.js, kept-values.js, value-cleaners.js);
// this module holds the tables and is the one the rest of the page imports them
// through.

import { hasOwn, own } from '../common/plain.js';
import {
  BOARD_SHAPE_LABELS,
  BOARD_SHAPE_TYPES,
  CLAIM,
  PAYLOAD_TYPES,
  SHAPE_CORNER_DEFAULT,
  SIG_LIMIT,
} from './schema/limits.js';
import { isPlainObject, putOwn, textForm } from './schema/kept-values.js';
import {
  clampPos,
  cleanAttach,
  cleanBool,
  cleanColor,
  cleanCoord,
  cleanDue,
  cleanId,
  cleanIdList,
  cleanIdOrNull,
  cleanInsId,
  cleanIsoOrNull,
  cleanKeptList,
  cleanMarks,
  cleanNodeType,
  cleanOrdinal,
  cleanPdfPage,
  cleanScale,
  cleanShapeBorder,
  cleanShapeCorner,
  cleanShapeStamp,
  cleanShapeType,
  cleanSize,
  cleanSlug,
  cleanSrc,
  cleanStatus,
  cleanTags,
  cleanText,
  cleanTurn,
  flatAxis,
  isLineShape,
  makeShapeSize,
  normalizeDegrees,
} from './schema/value-cleaners.js';

export * from './schema/limits.js';
// A map's own entries, never ones inherited from Object.prototype.
export { hasOwn, own };
export {
  copyKept,
  cutText,
  idMap,
  isPlainObject,
  lowerWithin,
  putOwn,
  takeKeptCuts,
  textForm,
} from './schema/kept-values.js';
export {
  clampPos,
  cleanAttach,
  cleanBool,
  cleanColor,
  cleanCoord,
  cleanDue,
  cleanId,
  cleanIdList,
  cleanIdOrNull,
  cleanInsId,
  cleanIsoOrNull,
  cleanMarks,
  cleanNodeType,
  cleanOrdinal,
  cleanScale,
  cleanSize,
  cleanSlug,
  cleanSrc,
  cleanStatus,
  cleanTags,
  cleanText,
  cleanTurn,
  isLineShape,
  isNodeId,
  normalizeDegrees,
  normalizeHexColor,
  shapeAxisFloor,
} from './schema/value-cleaners.js';

// ---------------------------------------------------------------- tables

export function field(name, type, def, clean, claim, extra = {}) {
  return Object.freeze({
    name,
    type,
    def,
    persist: extra.persist ?? true,
    rendered: extra.rendered ?? false,
    synced: extra.synced ?? false,
    claim,
    clean,
    note: extra.note ?? '',
  });
}

const C = CLAIM;
const R = { rendered: true };
const text = (cap) => (v) => cleanText(v, cap);

// The card's text fields: how long each may be, and the name a person knows it by.
export const TEXT_CAPS = Object.freeze({
  text: Object.freeze({ cap: 4000, label: "a card's title" }),
  body: Object.freeze({ cap: 20000, label: 'Content' }),
  judgment: Object.freeze({ cap: 20000, label: 'Judgment' }),
});

export const NODE_FIELDS = Object.freeze([
  field('id', 'id', '', cleanId, C.immutable, { note: 'equal to its key in nodes' }),
  field('type', 'enum', 'concept', cleanNodeType, C.structural, R),
  field('parentId', 'id-or-null', null, cleanIdOrNull, C.structural, R),
  field('kids', 'id-list', [], cleanIdList, C.structural, R),
  field('text', 'text', '', text(TEXT_CAPS.text.cap), C.content, R),
  field('body', 'text', '', text(TEXT_CAPS.body.cap), C.content, R),
  field('status', 'enum', '', cleanStatus, C.content, R),
  field('due', 'date', '', cleanDue, C.content, R),
  field('judgment', 'text', '', text(TEXT_CAPS.judgment.cap), C.content, R),
  field('tags', 'string-list', [], cleanTags, C.content, R),
  field('marks', 'list', [], cleanMarks, C.content, { note: 'kept and cleaned; not painted' }),
  field('highlighted', 'bool', false, cleanBool, C.content, { note: 'kept and cleaned; not painted' }),
  field('source', 'slug', '', cleanSlug, C.content, { note: 'human, ai or system' }),
  field('color', 'color-or-null', null, cleanColor, C.content, R),
  field('border', 'color-or-null', null, cleanColor, C.content),
  field('edgeColor', 'color-or-null', null, cleanColor, C.content, { note: 'drawn on the line to the parent' }),
  field('nodeStyle', 'slug', '', cleanSlug, C.content, R),
  field('attach', 'list', [], cleanAttach, C.content, R),
  field('x', 'number', 0, clampPos, C.irrelevant, { synced: true }),
  field('y', 'number', 0, clampPos, C.irrelevant, { synced: true }),
  field('collapsed', 'bool', false, cleanBool, C.irrelevant, R),
  field('pinned', 'bool', false, cleanBool, C.irrelevant, R),
  field('transcribed', 'bool', false, cleanBool, C.irrelevant, R),
  field('boxW', 'number', 0, cleanSize, C.irrelevant, R),
  field('boxH', 'number', 0, cleanSize, C.irrelevant, R),
  field('boxScale', 'number', 0, cleanScale, C.irrelevant, R),
  field('ord', 'number', 0, cleanOrdinal, C.irrelevant, { note: 'permanent ordinal' }),
  field('memSeq', 'number', 0, cleanOrdinal, C.irrelevant, { note: 'memory counter of the card' }),
  field('createdAt', 'iso', null, cleanIsoOrNull, C.irrelevant),
  field('updatedAt', 'iso', null, cleanIsoOrNull, C.irrelevant),
]);

const PAYLOAD_TAIL = [
  field('assetRef', 'text', '', text(200), C.content, R),
  field('assetKind', 'slug', '', cleanSlug, C.content),
  field('mime', 'text', '', text(120), C.content, R),
  field('annotations', 'list', [], cleanMarks, C.content, R),
  field('annotationSha256', 'text', '', text(80), C.content),
];

export const PAYLOAD_FIELDS = Object.freeze(
  Object.assign(Object.create(null), {
    image: Object.freeze([
      field('src', 'text', '', cleanSrc, C.content, R),
      field('original', 'text', '', cleanSrc, C.content),
      field('markup', 'list', [], cleanKeptList, C.content, {
        rendered: true,
        note: 'markup objects are cleaned by the media side',
      }),
      field('alt', 'text', '', text(400), C.content, R),
      field('w', 'number', 0, cleanCoord, C.content, R),
      field('h', 'number', 0, cleanCoord, C.content, R),
      ...PAYLOAD_TAIL,
    ]),
    video: Object.freeze([
      field('src', 'text', '', cleanSrc, C.content, R),
      field('name', 'text', '', text(240), C.content, R),
      field('bytes', 'number', 0, cleanCoord, C.content),
      field('poster', 'text', '', cleanSrc, C.content, R),
      field('durationMs', 'number', 0, cleanCoord, C.content, R),
      ...PAYLOAD_TAIL,
    ]),
    pdf: Object.freeze([
      field('src', 'text', '', cleanSrc, C.content, R),
      field('name', 'text', '', text(240), C.content, R),
      field('bytes', 'number', 0, cleanCoord, C.content),
      field('page', 'number', 1, cleanPdfPage, C.content, R),
      field('pageCount', 'number', 0, cleanCoord, C.content),
      field('rotate', 'number', 0, cleanTurn, C.content, R),
      ...PAYLOAD_TAIL,
    ]),
    voice: Object.freeze([
      field('src', 'text', '', cleanSrc, C.content, R),
      field('durationMs', 'number', 0, cleanCoord, C.content, R),
      field('transcript', 'text', '', text(20000), C.content, R),
      field('transcribedAt', 'iso', null, cleanIsoOrNull, C.irrelevant),
      ...PAYLOAD_TAIL,
    ]),
  }),
);

export const SHAPE_FIELDS = Object.freeze([
  field('id', 'id', '', cleanInsId, C.immutable),
  field('shape', 'enum', 'rectangle', cleanShapeType, C.structural),
  field('x', 'number', 0, clampPos, C.irrelevant),
  field('y', 'number', 0, clampPos, C.irrelevant),
  field('w', 'number', 160, makeShapeSize(160), C.content),
  field('h', 'number', 120, makeShapeSize(120), C.content),
  field('color', 'color-or-null', null, cleanColor, C.content),
  field('border', 'number', 2, cleanShapeBorder, C.content),
  field('pinned', 'bool', false, cleanBool, C.content, { note: 'a locked shape' }),
  field('from', 'enum', SHAPE_CORNER_DEFAULT, cleanShapeCorner, C.structural),
  field('above', 'bool', false, cleanBool, C.content),
  field('rotation', 'number', 0, normalizeDegrees, C.content),
  field('createdAt', 'iso', '', cleanShapeStamp, C.irrelevant),
  field('updatedAt', 'iso', '', cleanShapeStamp, C.irrelevant),
]);

export const FIELD_BY_NAME = Object.freeze(
  NODE_FIELDS.reduce((map, row) => putOwn(map, row.name, row), Object.create(null)),
);
export const PERSISTED_FIELDS = Object.freeze(NODE_FIELDS.filter((r) => r.persist).map((r) => r.name));
export const RENDERED_FIELDS = Object.freeze(NODE_FIELDS.filter((r) => r.rendered).map((r) => r.name));
export const SEEDABLE_FIELDS = Object.freeze(
  NODE_FIELDS.filter(
    (r) =>
      r.claim !== C.immutable &&
      r.claim !== C.structural &&
      !['createdAt', 'updatedAt', 'ord', 'memSeq'].includes(r.name),
  ).map((r) => r.name),
);
export const SIZE_FIELDS = Object.freeze(['boxW', 'boxH', 'boxScale']);

export function defaultOf(row) {
  return Array.isArray(row.def) ? [] : row.def;
}

function cleanByRow(row, value) {
  const out = row.clean(value);
  return out === null || out === undefined ? defaultOf(row) : out;
}

export function payloadFieldsOf(type) {
  return own(PAYLOAD_FIELDS, type) ?? null;
}

// Every card starts as a copy of one blank record, so all cards share one
// object layout (cheap to make, cheap to read).
// Built through JSON so the engine lays it out as a plain fixed-shape object
// (one built key by key ends up as a slow dictionary), and not frozen, since
// copying a frozen object also takes the slow path.
const BLANK_RECORD = JSON.parse(
  JSON.stringify(
    NODE_FIELDS.reduce((blank, row) => putOwn(blank, row.name, Array.isArray(row.def) ? null : row.def), {}),
  ),
);
const LIST_FIELDS = Object.freeze(NODE_FIELDS.filter((row) => Array.isArray(row.def)).map((row) => row.name));

export function makeRecord(type) {
  const node = { ...BLANK_RECORD };
  for (const name of LIST_FIELDS) node[name] = [];
  node.type = cleanNodeType(type);
  return node;
}

export function makePayload(type) {
  const rows = payloadFieldsOf(type);
  if (!rows) return null;
  const payload = {};
  for (const row of rows) payload[row.name] = defaultOf(row);
  return payload;
}

export function readField(node, name) {
  const row = own(FIELD_BY_NAME, name);
  if (!row) return undefined;
  return hasOwn(node, name) ? node[name] : defaultOf(row);
}

export function cleanField(name, value) {
  const row = own(FIELD_BY_NAME, name);
  if (!row) return undefined;
  return cleanByRow(row, value);
}

// A payload with every row of the type's table cleaned from `raw`.
export function cleanPayload(type, raw) {
  const rows = payloadFieldsOf(type);
  if (!rows) return null;
  const src = isPlainObject(raw) ? raw : {};
  const payload = {};
  for (const row of rows) payload[row.name] = hasOwn(src, row.name) ? cleanByRow(row, src[row.name]) : defaultOf(row);
  return payload;
}

// ---------------------------------------------------------------- shapes

export function cleanShape(value, id) {
  const src = isPlainObject(value) ? value : {};
  const shapeId = cleanInsId(id !== undefined && id !== null ? id : src.id);
  if (shapeId === '') return null;
  const shape = {};
  for (const row of SHAPE_FIELDS) {
    shape[row.name] = row.name === 'id' ? shapeId : cleanByRow(row, src[row.name]);
  }
  shape.color = cleanColor(src.color);
  if (isLineShape(shape.shape)) {
    shape.w = flatAxis(src.w, shape.w);
    shape.h = flatAxis(src.h, shape.h);
  }
  shape.id = shapeId;
  return shape;
}

export function shapeName(type) {
  const label = own(BOARD_SHAPE_LABELS, type);
  return label ? `shape ${label.toLowerCase()}` : 'shape';
}

export function shapeIsLocked(shape) {
  return Boolean(shape && shape.pinned === true);
}

// ---------------------------------------------------------------- repaint signature

const SEP = '\u0001';
const NONE = '\u0000';

function fnv1a(text) {
  let h = 0x811c9dc5;
  for (let i = 0; i < text.length; i++) {
    h ^= text.charCodeAt(i);
    h = Math.imul(h, 0x01000193);
  }
  return h >>> 0;
}

function sigToken(value) {
  let token;
  if (value === null || value === undefined) return NONE;
  if (typeof value === 'string') token = value;
  else {
    try {
      token = JSON.stringify(value);
    } catch {
      token = textForm(value);
    }
    if (typeof token !== 'string') token = textForm(value);
  }
  if (token.length <= SIG_LIMIT) return token;
  return `${token.length}:${fnv1a(token).toString(36)}:${token.slice(0, 12)}:${token.slice(-12)}`;
}

export function renderSignature(node) {
  if (node === null || typeof node !== 'object') return '';
  const tokens = [];
  for (const name of RENDERED_FIELDS) tokens.push(sigToken(readField(node, name)));
  const rows = payloadFieldsOf(node.type);
  if (rows) {
    const payload = isPlainObject(node.payload) ? node.payload : {};
    for (const row of rows) {
      if (!row.rendered) continue;
      tokens.push(sigToken(hasOwn(payload, row.name) ? payload[row.name] : defaultOf(row)));
    }
  }
  return tokens.join(SEP);
}

// ---------------------------------------------------------------- table check

const DEFAULT_TABLES = Object.freeze({
  nodeFields: NODE_FIELDS,
  payloadFields: PAYLOAD_FIELDS,
  shapeFields: SHAPE_FIELDS,
  payloadTypes: PAYLOAD_TYPES,
  shapeTypes: BOARD_SHAPE_TYPES,
  cleanShape,
});

function rowFault(where, row, seen) {
  if (!row || typeof row.name !== 'string' || row.name === '') return `${where} has a row with no name.`;
  const name = row.name;
  if (seen) {
    if (seen.has(name)) return `${where} field "${name}" is declared twice.`;
    seen.add(name);
  }
  if (typeof row.claim !== 'string' || row.claim === '') return `${where} field "${name}" carries no claim class.`;
  if (typeof row.clean !== 'function') return `${where} field "${name}" has no validator.`;
  if (typeof row.type !== 'string' || row.type === '') return `${where} field "${name}" has no declared type.`;
  if (!hasOwn(row, 'def')) return `${where} field "${name}" has no declared default.`;
  if (typeof row.persist !== 'boolean' || typeof row.rendered !== 'boolean') {
    return `${where} field "${name}" has a non-boolean flag.`;
  }
  return null;
}

// null when the tables are sound, else the first fault as a sentence. The
// tables to check can be handed in; by default the module's own.
export function schemaTableError(tables = DEFAULT_TABLES) {
  const t = { ...DEFAULT_TABLES, ...tables };
  const seen = new Set();
  for (const row of t.nodeFields) {
    const fault = rowFault('node', row, seen);
    if (fault) return fault;
  }
  const payloadTypes = Object.keys(t.payloadFields);
  for (const type of payloadTypes) {
    for (const row of t.payloadFields[type] ?? []) {
      const fault = rowFault(`payload ${type}`, row, null);
      if (fault) return fault;
    }
  }
  for (const row of t.shapeFields) {
    const fault = rowFault('shape', row, null);
    if (fault) return fault;
  }
  for (const type of t.payloadTypes) {
    const rows = own(t.payloadFields, type);
    if (!Array.isArray(rows) || rows.length === 0) return `payload type "${type}" has no field table.`;
  }
  for (const type of payloadTypes) {
    if (!t.payloadTypes.includes(type)) return `payload table "${type}" is not a payload type.`;
  }
  let blank = null;
  try {
    blank = t.cleanShape({}, 'INS1');
  } catch {
    blank = null;
  }
  if (!blank) return 'shape: a blank record did not clean, so the table cannot be checked.';
  for (const row of t.shapeFields) {
    if (row.name === 'id') continue;
    const def = defaultOf(row);
    const got = blank[row.name];
    if (JSON.stringify(got) !== JSON.stringify(def)) {
      return `shape field "${row.name}" declares default ${JSON.stringify(def)} but a record with no value reads back ${JSON.stringify(got)}; the validator and the table are two owners of one fact.`;
    }
  }
  if (!t.shapeTypes || t.shapeTypes.length === 0) {
    return 'the board shape catalog is empty; every inserted shape would normalize away.';
  }
  return null;
}

const tableFault = schemaTableError();
if (tableFault) throw new Error(tableFault);
