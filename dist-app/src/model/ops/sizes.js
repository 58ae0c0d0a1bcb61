// A card's size fields: set together, and refused when one write would make the card leap to
// many times the area its neighbours are drawn at.

import {
  FIELD_BY_NAME,
  SIBLING_RATIO_CAP,
  SIBLING_RATIO_STEP,
  SIZE_FIELDS,
  cleanField,
  defaultOf,
  hasOwn,
  isPlainObject,
} from '../schema.js';
import { drawnSize } from '../../interaction/node-size.js';
import { nowIso } from './clock.js';
import { cardOf, homeListOf, sameJson } from './doc-access.js';

function areaOf(node, patch) {
  const size = drawnSize(node, patch ?? {});
  const area = size.w * size.h;
  return { size, area };
}

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = sorted.length >> 1;
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

export function ratioRefusal(doc, id, patch) {
  const card = cardOf(doc, id);
  if (!card || !isPlainObject(patch)) return null;
  const sizePatch = {};
  for (const name of SIZE_FIELDS) if (hasOwn(patch, name)) sizePatch[name] = patch[name];
  const values = Object.values(sizePatch);
  if (values.length === 0 || values.every((v) => v === 0)) return null;
  const home = homeListOf(doc, card);
  let neighbours = home.list
    .filter((kid) => kid !== id)
    .map((kid) => cardOf(doc, kid))
    .filter(Boolean);
  if (neighbours.length < 2) {
    neighbours = Object.keys(doc.nodes)
      .filter((other) => other !== id)
      .map((other) => doc.nodes[other]);
  }
  const areas = [];
  for (const other of neighbours) {
    if (!other || typeof other !== 'object') continue;
    const { area } = areaOf(other);
    if (Number.isFinite(area) && area > 0) areas.push(area);
  }
  if (areas.length < 2) return null;
  const usual = median(areas);
  const now = areaOf(card).area;
  const next = areaOf(card, sizePatch);
  if (!(now > 0) || !(next.area > 0) || !Number.isFinite(now) || !Number.isFinite(next.area)) return null;
  const leap = next.area / now;
  const landing = next.area / usual;
  if (!(leap > SIBLING_RATIO_STEP && landing > SIBLING_RATIO_CAP)) return null;
  return (
    `That would draw "${id}" at ${Math.round(next.size.w)} by ${Math.round(next.size.h)} — ` +
    `${Math.round(landing)} times the area its neighbours are drawn at, reached in one write that multiplies ` +
    `the card by ${Math.round(leap)}. A card may be any size; it may not leap there in one step. ` +
    'Make the change in smaller steps, or size the neighbours first.'
  );
}

export function setSize(doc, id, patch) {
  const card = cardOf(doc, id);
  if (!card || !isPlainObject(patch)) return { refusal: null, changed: false };
  const left = {};
  let any = false;
  for (const name of SIZE_FIELDS) {
    if (!hasOwn(patch, name)) continue;
    const value = cleanField(name, patch[name]);
    const current = hasOwn(card, name) ? card[name] : defaultOf(FIELD_BY_NAME[name]);
    if (sameJson(value, current)) continue;
    left[name] = value;
    any = true;
  }
  if (!any) return { refusal: null, changed: false };
  const refusal = ratioRefusal(doc, id, left);
  if (refusal) return { refusal, changed: false };
  Object.assign(card, left);
  card.updatedAt = nowIso();
  return { refusal: null, changed: true };
}
