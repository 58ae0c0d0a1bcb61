// The facts under a card or a shape, as [label, text] rows: counts, media facts, position and
// times. The size row that leads a card's facts is built by the panel.
import { PAYLOAD_TYPES } from '../model/schema.js';
import { subtreeIds } from '../model/model.js';
import { NONE } from './identity-format.js';

const when = new Intl.DateTimeFormat(undefined, { day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit' });

export function timeText(iso) {
  const t = typeof iso === 'string' && iso !== '' ? Date.parse(iso) : NaN;
  return Number.isFinite(t) ? when.format(t) : NONE;
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const text = (v) => (typeof v === 'string' ? v : '');

function placeAndTimes(item) {
  return [
    ['position', `${Math.round(num(item?.x))}, ${Math.round(num(item?.y))}`],
    ['created', timeText(item?.createdAt)],
    ['updated', timeText(item?.updatedAt)],
  ];
}

function mediaFacts(node) {
  const p = node.payload && typeof node.payload === 'object' ? node.payload : {};
  const rows = [
    ['file', text(p.name) || text(p.alt)],
    ['media', text(p.assetKind)],
    ['mime', text(p.mime)],
    ['size', num(p.w) > 0 && num(p.h) > 0 ? `${Math.round(p.w)} × ${Math.round(p.h)}` : ''],
    ['pages', num(p.pageCount) > 0 ? String(Math.round(p.pageCount)) : ''],
    ['length', num(p.durationMs) > 0 ? `${Math.round(p.durationMs / 1000)}s` : ''],
  ];
  return rows.filter(([, value]) => value !== '');
}

export function cardFacts(doc, id) {
  const node = doc?.nodes?.[id];
  if (!node) return [];
  const kids = Array.isArray(node.kids) ? node.kids.length : 0;
  const rows = [['children', String(kids)]];
  if (kids > 0) rows.push(['branch', `${subtreeIds(doc, id).length} nodes`]);
  if (PAYLOAD_TYPES.includes(node.type)) rows.push(...mediaFacts(node));
  return [...rows, ...placeAndTimes(node)];
}

export function shapeFacts(shape) {
  return shape ? placeAndTimes(shape) : [];
}
