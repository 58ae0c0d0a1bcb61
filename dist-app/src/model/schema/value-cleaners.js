// The value cleaners every stored field goes through: each takes whatever it is
// handed and gives back a clean value or its field's default, never throwing.

import {
  ASSET_REF_RE,
  ATTACH_COUNT_CAP,
  BOARD_SHAPE_TYPES,
  BOX_CAP,
  DIAGONAL_SHAPES,
  HEX_RE,
  HREF_CAP,
  INS_ID_RE,
  MARK_COUNT_CAP,
  MARK_TYPES,
  MIME_CAP,
  NODE_TYPES,
  POS_CAP,
  SCALE_MAX,
  SCALE_MIN,
  SHAPE_BORDER_MAX,
  SHAPE_CORNER_DEFAULT,
  SHAPE_MIN_PX,
  SRC_CAP,
  STATUS_VALUES,
  TAG_CAP,
  TAG_COUNT_CAP,
  TEXT_CAP,
} from './limits.js';
import { cutText, isPlainObject, isSafeWhole, keep, lowerWithin, textForm } from './kept-values.js';

const ID_RE = /^[A-Za-z0-9_.:-]{1,80}$/;
const TOKEN_RE = /^[a-z0-9][a-z0-9-]{0,31}$/;
const ISO_HEAD_RE = /^[0-9]{4}-[0-9]{2}-[0-9]{2}T/;
const DUE_RE = /^([0-9]{4})-([0-9]{2})-([0-9]{2})/;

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

export function cleanKeptList(value) {
  return Array.isArray(value) ? keep(value) : [];
}

export function cleanPdfPage(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 1;
  const n = Math.round(value);
  return n >= 1 ? n : 1;
}

// ---------------------------------------------------------------- shape cleaners

export function cleanInsId(value) {
  const id = cleanId(value);
  return INS_ID_RE.test(id) ? id : '';
}

export function cleanShapeType(value) {
  if (typeof value !== 'string') return 'rectangle';
  const v = value.trim().toLowerCase();
  return BOARD_SHAPE_TYPES.includes(v) ? v : 'rectangle';
}

export function makeShapeSize(def) {
  return (value) => {
    if (typeof value !== 'number') return def;
    const n = Math.round(value);
    if (!isSafeWhole(n)) return def;
    return Math.min(BOX_CAP, Math.max(SHAPE_MIN_PX, n));
  };
}

export function cleanShapeBorder(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 2;
  return Math.min(SHAPE_BORDER_MAX, Math.max(0, Math.round(value)));
}

export function cleanShapeCorner(value) {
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

export function cleanShapeStamp(value) {
  return typeof value === 'string' ? value : '';
}

export function isLineShape(type) {
  return DIAGONAL_SHAPES.includes(type);
}

export function shapeAxisFloor(type) {
  return isLineShape(type) ? 0 : SHAPE_MIN_PX;
}

export function flatAxis(value, fallback) {
  if (typeof value !== 'number') return fallback;
  const n = Math.round(value);
  if (!isSafeWhole(n)) return fallback;
  return Math.min(BOX_CAP, Math.max(0, n));
}
