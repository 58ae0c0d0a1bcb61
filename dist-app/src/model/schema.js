// Board schema: the field tables of cards, media payloads and shapes, and the
// value cleaners every stored field goes through.
//
// The rule: every stored field has one cleaner and one default; a value the
// cleaner cannot use reads as the default; over-long text is cut to its cap;
// keys outside the tables are not carried. Cleaners never throw, whatever they
// are handed. Lengths count UTF-16 code units.
//
// It is long because that rule is kept where it can be read: every field's row
// sits beside the cleaner it names, and the tables are checked against the
// cleaners here.

import { BOARD_SHAPES } from '../interaction/shape-geometry.js';
import { hasOwn, own } from '../common/plain.js';

// ---------------------------------------------------------------- limits

export const TEXT_CAP = 20000;
export const BOX_CAP = 10000;
export const SIBLING_RATIO_CAP = 10000;
export const SIBLING_RATIO_STEP = 4;
export const SCALE_MIN = 0.01;
export const TEXT_PX_CAP = 10000;
export const BASE_TEXT_PX = 13;
export const MAX_TEXT_EM = 1.5;
export const SCALE_MAX = Math.floor(TEXT_PX_CAP / (BASE_TEXT_PX * MAX_TEXT_EM));
export const POS_CAP = 8388608;
export const SHAPE_MIN_PX = 12;
export const SHAPE_BORDER_MAX = 24;
export const SHAPE_CORNER_DEFAULT = 'nw';
export const SRC_CAP = 4000;
export const TAG_CAP = 48;
export const TAG_COUNT_CAP = 40;
export const MARK_COUNT_CAP = 40;
export const ATTACH_COUNT_CAP = 80;
export const HREF_CAP = 2000;
export const MIME_CAP = 120;
export const SIG_LIMIT = 96;
// Values kept as they were found (picture markup, set-aside memories, the
// identity envelope, memory dates) are cut at this nesting depth so copying,
// comparing and saving them can never run out of stack.
export const KEPT_DEPTH_CAP = 64;

export const ASSET_REF_RE = /^sha256:[0-9a-f]{64}$/;
export const HEX_RE = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/;
export const INS_ID_RE = /^INS[0-9]+$/;
const ID_RE = /^[A-Za-z0-9_.:-]{1,80}$/;
const TOKEN_RE = /^[a-z0-9][a-z0-9-]{0,31}$/;
const ISO_HEAD_RE = /^[0-9]{4}-[0-9]{2}-[0-9]{2}T/;
const DUE_RE = /^([0-9]{4})-([0-9]{2})-([0-9]{2})/;

// ---------------------------------------------------------------- word lists

export const NODE_TYPES = Object.freeze(['concept', 'comment', 'image', 'video', 'pdf', 'voice']);
export const PAYLOAD_TYPES = Object.freeze(['image', 'video', 'pdf', 'voice']);
export const STATUS_VALUES = Object.freeze(['', 'todo', 'doing', 'blocked', 'review', 'done']);
export const MARK_TYPES = Object.freeze(['circle', 'rect', 'arrow', 'num', 'text']);
export const CLAIM = Object.freeze({
  content: 'content',
  structural: 'structural',
  irrelevant: 'claim-irrelevant',
  immutable: 'immutable',
});

// The shape catalog has one home, the shape geometry; the schema reads its ids and labels.
export const BOARD_SHAPE_TYPES = Object.freeze(BOARD_SHAPES.map((row) => row.id));
export const BOARD_SHAPE_LABELS = Object.freeze(
  Object.assign(Object.create(null), Object.fromEntries(BOARD_SHAPES.map((row) => [row.id, row.label]))),
);
export const DIAGONAL_SHAPES = Object.freeze(['line', 'arc', 'arrow', 'double-arrow']);

// ---------------------------------------------------------------- small helpers

export function isPlainObject(value) {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

// A map's own entries, never ones inherited from Object.prototype.
export { hasOwn, own };

// Assigns without ever touching an object's prototype: a key "__proto__"
// becomes an ordinary own property.
export function putOwn(target, key, value) {
  if (key === '__proto__') {
    Object.defineProperty(target, key, { value, writable: true, enumerable: true, configurable: true });
  } else {
    target[key] = value;
  }
  return target;
}

export function idMap() {
  return Object.create(null);
}

function isSafeWhole(n) {
  return Number.isSafeInteger(n);
}

// Cut to at most `cap` code units without leaving half of a surrogate pair.
export function cutText(text, cap) {
  if (text.length <= cap) return text;
  let end = cap;
  const last = text.charCodeAt(end - 1);
  if (end > 0 && last >= 0xd800 && last <= 0xdbff) end -= 1;
  return text.slice(0, end);
}

// The text form of any value, as String() gives it, but without recursion
// (deeply nested lists) and without throwing (objects whose toString is data).
// Work stops once `limit` code units are produced.
export function textForm(value, limit = Infinity) {
  if (typeof value === 'string') return value;
  if (value === null || value === undefined) return '';
  if (typeof value === 'number' || typeof value === 'boolean' || typeof value === 'bigint') return String(value);
  if (typeof value === 'symbol') return value.description === undefined ? 'Symbol()' : `Symbol(${value.description})`;
  if (typeof value === 'function') return '';
  if (!Array.isArray(value)) return objectText(value);
  // Array join, done with an explicit stack: [item index, list] frames.
  let out = '';
  const stack = [[0, value]];
  const seen = new Set([value]);
  while (stack.length) {
    const frame = stack[stack.length - 1];
    const list = frame[1];
    if (frame[0] >= list.length) {
      stack.pop();
      seen.delete(list);
      continue;
    }
    const i = frame[0]++;
    if (i > 0) out += ',';
    if (out.length > limit) return out;
    const item = list[i];
    if (item === null || item === undefined) continue;
    if (Array.isArray(item)) {
      // Array.prototype.join reads a list that contains itself as empty.
      if (!seen.has(item)) {
        seen.add(item);
        stack.push([0, item]);
      }
      continue;
    }
    out += typeof item === 'object' ? objectText(item) : textForm(item);
  }
  return out;
}

function objectText(value) {
  try {
    const s = String(value);
    return typeof s === 'string' ? s : '';
  } catch {
    return '[object Object]';
  }
}

// A copy of a value kept as found, cut at KEPT_DEPTH_CAP levels (anything
// deeper becomes null). Iterative, so any depth is safe. `cut` says whether
// something was lost.
export function copyKept(value, cap = KEPT_DEPTH_CAP) {
  if (value === null || typeof value !== 'object') {
    return { value: typeof value === 'function' || typeof value === 'symbol' ? null : value, cut: false };
  }
  let cut = false;
  const root = Array.isArray(value) ? [] : {};
  const stack = [[value, root, 1]];
  while (stack.length) {
    const [src, dst, depth] = stack.pop();
    const keys = Array.isArray(src) ? null : Object.keys(src);
    const n = keys ? keys.length : src.length;
    for (let i = 0; i < n; i++) {
      const key = keys ? keys[i] : i;
      const item = src[key];
      let out;
      if (item !== null && typeof item === 'object') {
        if (depth >= cap) {
          cut = true;
          out = null;
        } else {
          out = Array.isArray(item) ? [] : {};
          stack.push([item, out, depth + 1]);
        }
      } else if (typeof item === 'function' || typeof item === 'symbol') {
        out = null;
      } else {
        out = item;
      }
      if (keys) putOwn(dst, key, out);
      else dst[key] = out;
    }
  }
  return { value: root, cut };
}

// Repair reports how many kept values had to be cut; the cleaners that keep
// values add to this tally.
let keptCuts = 0;
function keep(value) {
  const out = copyKept(value);
  if (out.cut) keptCuts += 1;
  return out.value;
}
export function takeKeptCuts() {
  const n = keptCuts;
  keptCuts = 0;
  return n;
}

// Lower-cased, still within the cap: lower-casing can lengthen a text ("İ"
// becomes two code units), and a cleaned value must stay clean when cleaned
// again.
export function lowerWithin(text, cap) {
  const lower = text.toLowerCase();
  return lower.length <= cap ? lower : cutText(lower, cap).trim();
}

// ---------------------------------------------------------------- value cleaners

export function cleanText(value, cap) {
  const limit = Number.isSafeInteger(cap) && cap > 0 ? cap : TEXT_CAP;
  if (value === null || value === undefined) return '';
  return cutText(textForm(value, limit + 1), limit);
}

export function cleanBool(value) {
  return Boolean(value);
}

export function cleanSrc(value) {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string' && /^data:/i.test(value)) return value;
  return cutText(textForm(value, SRC_CAP + 1), SRC_CAP);
}

export function cleanSize(value) {
  if (typeof value !== 'number') return 0;
  const n = Math.round(value);
  return isSafeWhole(n) && n > 0 ? n : 0;
}

export function cleanScale(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || !(value > 0)) return 0;
  const held = Math.min(SCALE_MAX, Math.max(SCALE_MIN, value));
  return Math.round(held * 1000) / 1000;
}

export function cleanCoord(value) {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function clampPos(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(POS_CAP, Math.max(-POS_CAP, value));
}

export function cleanTurn(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  const quarters = Math.round(value / 90);
  return (((quarters % 4) + 4) % 4) * 90;
}

export function cleanOrdinal(value) {
  if (typeof value !== 'number') return 0;
  const n = Math.floor(value);
  return isSafeWhole(n) && n > 0 ? n : 0;
}

export function cleanId(value) {
  return typeof value === 'string' && ID_RE.test(value) ? value : '';
}

// Whether a value is a legal card id as it stands. The empty text is not one.
export function isNodeId(value) {
  return typeof value === 'string' && ID_RE.test(value);
}

export function cleanIdOrNull(value) {
  const id = cleanId(value);
  return id === '' ? null : id;
}

export function cleanIdList(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  // Short lists (most of them) check repeats by scanning; long ones by a set.
  const seen = value.length > 16 ? new Set() : null;
  for (const entry of value) {
    const id = cleanId(entry);
    if (id === '') continue;
    if (seen) {
      if (seen.has(id)) continue;
      seen.add(id);
    } else if (out.includes(id)) continue;
    out.push(id);
  }
  return out;
}

export function cleanColor(value) {
  if (typeof value !== 'string') return null;
  const v = value.trim().toLowerCase();
  return HEX_RE.test(v) || TOKEN_RE.test(v) ? v : null;
}

export function normalizeHexColor(value) {
  if (typeof value !== 'string') return null;
  const v = value.trim().toLowerCase();
  if (!HEX_RE.test(v)) return null;
  return v.length === 4 ? `#${v[1]}${v[1]}${v[2]}${v[2]}${v[3]}${v[3]}` : v;
}

export function cleanSlug(value) {
  if (typeof value !== 'string') return '';
  const v = value.trim().toLowerCase();
  return TOKEN_RE.test(v) ? v : '';
}

export function cleanStatus(value) {
  if (typeof value !== 'string') return '';
  const v = value.trim().toLowerCase();
  return STATUS_VALUES.includes(v) ? v : '';
}

export function cleanIsoOrNull(value) {
  if (value === null || value === undefined) return null;
  const text = cutText(textForm(value, 41), 40);
  return ISO_HEAD_RE.test(text) ? text : null;
}

const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];
function isLeap(y) {
  return (y % 4 === 0 && y % 100 !== 0) || y % 400 === 0;
}

export function cleanDue(value) {
  if (typeof value !== 'string') return '';
  const v = value.trim();
  const m = DUE_RE.exec(v);
  if (!m) return '';
  const year = Number(m[1]);
  const month = Number(m[2]);
  const day = Number(m[3]);
  if (year < 100 || year > 9999 || month < 1 || month > 12) return '';
  const days = month === 2 && isLeap(year) ? 29 : MONTH_DAYS[month - 1];
  if (day < 1 || day > days) return '';
  return v.slice(0, 10);
}

export function cleanTags(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  const seen = [];
  for (const entry of value) {
    if (out.length >= TAG_COUNT_CAP) break;
    // Trimmed again after the cut, so cleaning a clean list changes nothing.
    const tag = cutText(textForm(entry).trim().replace(/\s+/g, ' '), TAG_CAP).trim();
    if (tag === '') continue;
    const key = tag.toLowerCase();
    if (seen.includes(key)) continue;
    seen.push(key);
    out.push(tag);
  }
  return out;
}

function fraction(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.min(1, Math.max(0, value));
}

export function cleanMarks(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  const n = Math.min(value.length, MARK_COUNT_CAP);
  for (let i = 0; i < n; i++) {
    const raw = value[i];
    if (!isPlainObject(raw) || !MARK_TYPES.includes(raw.type)) continue;
    const mark = { type: raw.type, x: fraction(raw.x), y: fraction(raw.y), color: cleanColor(raw.color) };
    if (raw.type === 'rect') {
      mark.w = fraction(raw.w);
      mark.h = fraction(raw.h);
      if (mark.w === 0 && mark.h === 0) continue;
    } else if (raw.type === 'arrow') {
      mark.x2 = fraction(raw.x2);
      mark.y2 = fraction(raw.y2);
    } else if (raw.type === 'circle') {
      const r = fraction(raw.r);
      if (r === 0) continue;
      mark.r = Math.max(r, 0.003);
    } else {
      mark.label = cleanText(raw.label, 120);
    }
    out.push(mark);
  }
  return out;
}

function cleanHref(value) {
  if (typeof value !== 'string') return '';
  const v = value.trim();
  if (/^data:/i.test(v)) return v;
  if (/^https?:/i.test(v)) return cutText(v, HREF_CAP).trim();
  return '';
}

export function cleanAttach(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  const n = Math.min(value.length, ATTACH_COUNT_CAP);
  for (let i = 0; i < n; i++) {
    const raw = isPlainObject(value[i]) ? value[i] : {};
    const href = cleanHref(raw.href);
    const refText = typeof raw.ref === 'string' ? raw.ref.trim().toLowerCase() : '';
    const ref = ASSET_REF_RE.test(refText) ? refText : '';
    const name = cleanText(raw.name, 240).trim();
    if (name === '' && href === '' && ref === '') continue;
    const size = typeof raw.size === 'number' && Number.isFinite(raw.size) ? raw.size : 0;
    const entry = { name, href, kind: cleanSlug(raw.kind), size };
    if (ref !== '') {
      entry.ref = ref;
      entry.mime = lowerWithin(cleanText(raw.mime, MIME_CAP).trim(), MIME_CAP);
    }
    out.push(entry);
  }
  return out;
}

export function cleanNodeType(value) {
  return NODE_TYPES.includes(value) ? value : 'concept';
}

function cleanKeptList(value) {
  return Array.isArray(value) ? keep(value) : [];
}

function cleanPdfPage(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  const n = Math.round(value);
  return n >= 1 ? n : 1;
}

// ---------------------------------------------------------------- shape cleaners

export function cleanInsId(value) {
  const id = cleanId(value);
  return INS_ID_RE.test(id) ? id : '';
}

function cleanShapeType(value) {
  if (typeof value !== 'string') return 'rectangle';
  const v = value.trim().toLowerCase();
  return BOARD_SHAPE_TYPES.includes(v) ? v : 'rectangle';
}

function makeShapeSize(def) {
  return (value) => {
    if (typeof value !== 'number') return def;
    const n = Math.round(value);
    if (!isSafeWhole(n)) return def;
    return Math.min(BOX_CAP, Math.max(SHAPE_MIN_PX, n));
  };
}

function cleanShapeBorder(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 2;
  return Math.min(SHAPE_BORDER_MAX, Math.max(0, Math.round(value)));
}

function cleanShapeCorner(value) {
  if (typeof value !== 'string') return SHAPE_CORNER_DEFAULT;
  const v = value.trim().toLowerCase();
  return ['nw', 'ne', 'sw', 'se'].includes(v) ? v : SHAPE_CORNER_DEFAULT;
}

export function normalizeDegrees(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  // Folded before it is scaled: a huge angle times ten is no longer finite.
  const tenth = Math.round((value % 360) * 10);
  const folded = ((tenth % 3600) + 3600) % 3600;
  return folded / 10;
}

function cleanShapeStamp(value) {
  return typeof value === 'string' ? value : '';
}

export function isLineShape(type) {
  return DIAGONAL_SHAPES.includes(type);
}

export function shapeAxisFloor(type) {
  return isLineShape(type) ? 0 : SHAPE_MIN_PX;
}

function flatAxis(value, fallback) {
  if (typeof value !== 'number') return fallback;
  const n = Math.round(value);
  if (!isSafeWhole(n)) return fallback;
  return Math.min(BOX_CAP, Math.max(0, n));
}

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
