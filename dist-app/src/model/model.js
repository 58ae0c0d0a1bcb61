// Model operations: every edit of a board is made of these.
//
// They work in place on the live document they are handed and are meant to
// run inside one store commit, which turns what they changed into one undo
// step; they never talk to the store, the renderer or the page bus. They keep
// the tree sound (one parent or a root, never its own ancestor), keep the id
// counters ahead of every id in use, and stamp change times. Tree walks use
// explicit stacks, so a deep tree cannot exhaust the call stack.
//
// The operations stay in one module, a little past the usual size, because
// each keeps the same rules with the same helpers; a reader checks those
// rules in one place.

import {
  NODE_FIELDS,
  NODE_TYPES,
  FIELD_BY_NAME,
  SEEDABLE_FIELDS,
  SIZE_FIELDS,
  CLAIM,
  SIBLING_RATIO_CAP,
  SIBLING_RATIO_STEP,
  makeRecord,
  makePayload,
  payloadFieldsOf,
  cleanField,
  cleanPayload,
  cleanShape,
  cleanOrdinal,
  cleanText,
  defaultOf,
  hasOwn,
  own,
  putOwn,
  idMap,
  isPlainObject,
  textForm,
  cutText,
  TEXT_CAP,
} from './schema.js';
import { mintEnvelope, isIdentityId } from '../storage/envelope.js';
import { backfillOrdinals, mintOrdinal } from '../identity/ordinals.js';
import { drawnSize } from '../interaction/node-size.js';
import { scaleShapeBox } from '../interaction/shape-geometry.js';
import { highestIdNumber, isSetAsideMemory } from './cleaners.js';

// ---------------------------------------------------------------- clock and randomness

// The clock and the random source come from outside; tests put in their own.
const environment = {
  now: () => Date.now(),
  random: globalThis.crypto,
};

// Replaces the clock (`now`, milliseconds since 1970) and/or the random
// source (`random`, anything with getRandomValues). Answers a function that
// puts the previous ones back.
export function useEnvironment({ now, random } = {}) {
  const previous = { ...environment };
  if (typeof now === 'function') environment.now = now;
  if (random) environment.random = random;
  return () => Object.assign(environment, previous);
}

// The ISO text of a clock reading; a reading that is no usable time reads as 0.
export function isoAt(ms) {
  const date = new Date(typeof ms === 'number' && Number.isFinite(ms) ? ms : 0);
  return Number.isNaN(date.getTime()) ? new Date(0).toISOString() : date.toISOString();
}

export function nowIso() {
  return isoAt(environment.now());
}

// ---------------------------------------------------------------- small helpers

function nodesOf(doc) {
  return doc && isPlainObject(doc.nodes) ? doc.nodes : null;
}

function cardOf(doc, id) {
  if (typeof id !== 'string') return null;
  const node = own(nodesOf(doc), id);
  return node && typeof node === 'object' ? node : null;
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The list a card sits in: its parent's kids, or the roots.
function homeListOf(doc, node) {
  if (node.parentId !== null && node.parentId !== undefined) {
    const parent = cardOf(doc, node.parentId);
    return parent ? { parent, list: listOf(parent.kids) } : { parent: null, list: [] };
  }
  if (!Array.isArray(doc.roots)) doc.roots = [];
  return { parent: null, list: doc.roots };
}

function takeOut(list, id) {
  const i = list.indexOf(id);
  if (i >= 0) list.splice(i, 1);
  return i;
}

// ---------------------------------------------------------------- load side

const RETIRED_JUDGEMENT = Object.freeze([
  ['criteria', 'Criteria'],
  ['must', 'Must'],
  ['mustNot', 'Must not'],
  ['judge', 'Judge'],
  ['postJudgment', 'After judgment'],
]);

function retiredText(value) {
  if (Array.isArray(value)) {
    return value
      .map((entry) => textForm(entry).trim())
      .filter((t) => t !== '')
      .join('; ');
  }
  return textForm(value).trim();
}

// One card of `hydrateDoc`; answers whether it changed anything.
export function hydrateNode(node) {
  if (!node || typeof node !== 'object' || Array.isArray(node)) return false;
  let changed = false;
  if (RETIRED_JUDGEMENT.some(([key]) => hasOwn(node, key))) {
    const lines = [];
    const old = textForm(node.judgment).trim();
    if (old !== '') lines.push(old);
    for (const [key, label] of RETIRED_JUDGEMENT) {
      if (!hasOwn(node, key)) continue;
      const text = retiredText(node[key]);
      if (text !== '') lines.push(`${label}: ${text}`);
      delete node[key];
    }
    node.judgment = cutText(lines.join('\n'), TEXT_CAP);
    changed = true;
  }
  for (const row of NODE_FIELDS) {
    if (!hasOwn(node, row.name)) {
      node[row.name] = defaultOf(row);
      changed = true;
    }
  }
  if (!NODE_TYPES.includes(node.type)) {
    node.type = 'concept';
    changed = true;
  }
  const rows = payloadFieldsOf(node.type);
  if (rows) {
    const stored = node.payload;
    if (!isPlainObject(stored) || rows.some((row) => !hasOwn(stored, row.name))) {
      const payload = makePayload(node.type);
      if (isPlainObject(stored)) for (const key of Object.keys(stored)) putOwn(payload, key, stored[key]);
      node.payload = payload;
      changed = true;
    }
  } else if (hasOwn(node, 'payload')) {
    delete node.payload;
    changed = true;
  }
  return changed;
}

// Gives every memory a unique number within its card, oldest first.
export function backfillMemorySeq(doc) {
  const nodes = nodesOf(doc);
  const memory = doc && isPlainObject(doc.nodeMemory) ? doc.nodeMemory : null;
  const records = memory && isPlainObject(memory.records) ? memory.records : null;
  if (!nodes || !records) return 0;
  const order = [];
  const placed = new Set();
  for (const entry of listOf(memory.order)) {
    const id = textForm(entry);
    if (hasOwn(records, id) && !placed.has(id)) {
      placed.add(id);
      order.push(id);
    }
  }
  for (const id of Object.keys(records).sort()) if (!placed.has(id)) order.push(id);
  const highest = new Map();
  const met = new Map();
  let handed = 0;
  for (let i = order.length - 1; i >= 0; i--) {
    const record = records[order[i]];
    // A record the repair will set aside is kept as found: not numbered here.
    if (!record || typeof record !== 'object' || isSetAsideMemory(record)) continue;
    const card = cardOf(doc, record.nodeId);
    if (!card) continue;
    const nodeId = record.nodeId;
    if (!highest.has(nodeId)) {
      highest.set(nodeId, cleanOrdinal(card.memSeq));
      met.set(nodeId, new Set());
    }
    const seen = met.get(nodeId);
    const seq = cleanOrdinal(record.seq);
    if (seq === 0 || seen.has(seq)) {
      const next = highest.get(nodeId) + 1;
      record.seq = next;
      highest.set(nodeId, next);
      seen.add(next);
      handed += 1;
    } else {
      record.seq = seq;
      seen.add(seq);
      if (seq > highest.get(nodeId)) highest.set(nodeId, seq);
    }
  }
  for (const id of Object.keys(nodes)) {
    const card = nodes[id];
    if (!card || typeof card !== 'object') continue;
    card.memSeq = highest.has(id) ? highest.get(id) : cleanOrdinal(card.memSeq);
  }
  return handed;
}

// Brings a parsed board up to the current schema, in place.
export function hydrateDoc(doc) {
  const nodes = nodesOf(doc);
  if (!nodes) return 0;
  if (!Array.isArray(doc.companions)) doc.companions = [];
  let count = 0;
  for (const id of Object.keys(nodes)) if (hydrateNode(nodes[id])) count += 1;
  count += backfillOrdinals(doc);
  count += backfillMemorySeq(doc);
  return count;
}

// The open-time gate: null, or the first reason the value is not a board.
export function docShapeError(value) {
  if (!isPlainObject(value)) return 'the top level is not an object.';
  const identity = value.identity;
  if (!isPlainObject(identity)) return 'it has no identity envelope.';
  if (!isIdentityId(identity.id)) return 'its identity id is not a 32-hex string.';
  if (identity.schemaVersion !== 1) return 'its schema version is not 1.';
  if (!Array.isArray(value.roots)) return 'it has no roots array.';
  const nodes = value.nodes;
  if (!isPlainObject(nodes)) return 'it has no nodes map.';
  for (const id of value.roots) {
    if (typeof id !== 'string' || !hasOwn(nodes, id)) return `root "${textForm(id)}" is not in the nodes map.`;
  }
  for (const id of Object.keys(nodes)) {
    const node = nodes[id];
    if (!isPlainObject(node)) return `node "${id}" is not an object.`;
    if (node.id !== id) return `node "${id}" carries a mismatched id.`;
    if (!Array.isArray(node.kids)) return `node "${id}" has no kids array.`;
    const parentId = node.parentId;
    if (parentId !== null && parentId !== undefined && (typeof parentId !== 'string' || !hasOwn(nodes, parentId))) {
      return `node "${id}" points at a missing parent.`;
    }
    for (const kid of node.kids) {
      if (typeof kid !== 'string' || !hasOwn(nodes, kid)) return `node "${id}" lists a missing child.`;
    }
    if (hasOwn(node, 'payload') && !isPlainObject(node.payload))
      return `node "${id}" has a payload that is not an object.`;
  }
  return null;
}

// ---------------------------------------------------------------- ids

function settingsOf(doc) {
  if (!isPlainObject(doc.settings)) doc.settings = {};
  return doc.settings;
}

function storedCounter(value) {
  if (typeof value !== 'number') return 0;
  const n = Math.floor(value);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

// The first free "<prefix><number>" from `start`. A count that would leave
// the safe integers starts again at 1, so the search always ends: the map is
// finite.
function freeNumber(start, prefix, isTaken) {
  let k = Number.isSafeInteger(start) && start > 0 ? start : 1;
  while (isTaken(`${prefix}${k}`)) {
    k += 1;
    if (!Number.isSafeInteger(k)) k = 1;
  }
  return k;
}

export function mintId(doc) {
  const settings = settingsOf(doc);
  if (!isPlainObject(doc.nodes)) doc.nodes = idMap();
  const nodes = doc.nodes;
  const start = storedCounter(settings.nextId) || highestIdNumber(Object.keys(nodes), 'n') + 1;
  const k = freeNumber(start, 'n', (id) => hasOwn(nodes, id));
  settings.nextId = k + 1;
  return `n${k}`;
}

export function mintInsId(doc) {
  const settings = settingsOf(doc);
  if (!isPlainObject(doc.shapes)) doc.shapes = {};
  const shapes = doc.shapes;
  const ids = Object.keys(shapes);
  const start = storedCounter(settings.nextInsId) || highestIdNumber(ids, 'INS') + 1;
  // The counter should be ahead of every shape; a new shape is still checked
  // to be free, so a stale counter can never overwrite one.
  const k = freeNumber(start, 'INS', (id) => hasOwn(shapes, id));
  settings.nextInsId = k + 1;
  return `INS${k}`;
}

// ---------------------------------------------------------------- making things

export function emptyPayload(type) {
  return makePayload(type);
}

export function makeDoc(name) {
  const doc = {
    identity: mintEnvelope(undefined, environment.random),
    rev: 0,
    roots: [],
    nodes: idMap(),
    settings: {
      name: typeof name === 'string' && name !== '' ? cleanText(name, 200) : 'untitled',
      nextId: 1,
      nextInsId: 1,
    },
    nodeMemory: {},
    companions: [],
    ordSeq: 1,
    shapes: {},
  };
  makeNode(doc, { type: 'concept', text: 'New idea', x: 0, y: 0 });
  return doc;
}

export function makeNode(doc, options = {}) {
  const opts = isPlainObject(options) ? options : {};
  const parentId = opts.parentId === undefined || opts.parentId === null ? null : opts.parentId;
  const parent = parentId === null ? null : cardOf(doc, parentId);
  if (parentId !== null && !parent) {
    throw new Error(`Cannot add a node under "${textForm(parentId)}": no such node in this document.`);
  }
  const type = NODE_TYPES.includes(opts.type) ? opts.type : 'concept';
  const node = makeRecord(type);
  for (const name of SEEDABLE_FIELDS) if (hasOwn(opts, name)) node[name] = cleanField(name, opts[name]);
  const id = mintId(doc);
  node.id = id;
  node.ord = mintOrdinal(doc);
  node.type = type;
  node.parentId = parentId;
  node.kids = [];
  const now = nowIso();
  node.createdAt = now;
  node.updatedAt = now;
  // The offered payload is cleaned like a stored one.
  const payload = cleanPayload(type, opts.payload);
  if (payload) node.payload = payload;
  putOwn(doc.nodes, id, node);
  if (parent) {
    if (!Array.isArray(parent.kids)) parent.kids = [];
    parent.kids.push(id);
    parent.updatedAt = now;
  } else {
    if (!Array.isArray(doc.roots)) doc.roots = [];
    doc.roots.push(id);
  }
  return node;
}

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

// ---------------------------------------------------------------- branches

export function subtreeIds(doc, id) {
  if (!cardOf(doc, id)) return [];
  const out = [];
  const seen = new Set();
  const stack = [id];
  while (stack.length) {
    const current = stack.pop();
    if (seen.has(current)) continue;
    const node = cardOf(doc, current);
    if (!node) continue;
    seen.add(current);
    out.push(current);
    const kids = listOf(node.kids);
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return out;
}

export function removeSubtree(doc, id) {
  const ids = subtreeIds(doc, id);
  if (ids.length === 0) return ids;
  const node = cardOf(doc, id);
  const { parent, list } = homeListOf(doc, node);
  takeOut(list, id);
  if (parent) parent.updatedAt = nowIso();
  const gone = new Set(ids);
  for (const dead of ids) delete doc.nodes[dead];
  if (Array.isArray(doc.companions) && doc.companions.some((link) => touches(link, gone))) {
    doc.companions = doc.companions.filter((link) => !touches(link, gone));
  }
  return ids;
}

function touches(link, ids) {
  return Array.isArray(link) && (ids.has(link[0]) || ids.has(link[1]));
}

// ---------------------------------------------------------------- moving

export function reparentRefusal(doc, id, newParentId) {
  if (id === newParentId) return 'A card cannot be dropped on itself.';
  if (!cardOf(doc, id) || !cardOf(doc, newParentId)) return 'That card is not on this board any more.';
  return '';
}

export function canReparent(doc, id, newParentId) {
  return reparentRefusal(doc, id, newParentId) === '';
}

// Whether `ancestorId` lies on the parent chain above `id`.
function isAncestor(doc, ancestorId, id) {
  const seen = new Set();
  let cur = cardOf(doc, id)?.parentId ?? null;
  while (cur !== null && cur !== undefined && !seen.has(cur)) {
    if (cur === ancestorId) return true;
    seen.add(cur);
    cur = cardOf(doc, cur)?.parentId ?? null;
  }
  return false;
}

export function reparent(doc, id, newParentId) {
  if (!canReparent(doc, id, newParentId)) return false;
  const card = cardOf(doc, id);
  const target = cardOf(doc, newParentId);
  const now = nowIso();
  if (isAncestor(doc, id, newParentId)) {
    // The drop lands inside the card's own branch: the two slide past each
    // other. The target takes the card's place; the card becomes its last child.
    const targetHome = homeListOf(doc, target);
    takeOut(targetHome.list, newParentId);
    if (targetHome.parent) targetHome.parent.updatedAt = now;
    const cardHome = homeListOf(doc, card);
    const at = cardHome.list.indexOf(id);
    if (at >= 0) cardHome.list[at] = newParentId;
    else cardHome.list.push(newParentId);
    if (cardHome.parent) cardHome.parent.updatedAt = now;
    target.parentId = card.parentId ?? null;
  } else {
    const home = homeListOf(doc, card);
    takeOut(home.list, id);
    if (home.parent) home.parent.updatedAt = now;
  }
  card.parentId = newParentId;
  if (!Array.isArray(target.kids)) target.kids = [];
  target.kids.push(id);
  target.collapsed = false;
  card.updatedAt = now;
  target.updatedAt = now;
  return true;
}

export function makeRoot(doc, id) {
  const card = cardOf(doc, id);
  if (!card || card.parentId === null || card.parentId === undefined) return false;
  const parent = cardOf(doc, card.parentId);
  if (parent) takeOut(listOf(parent.kids), id);
  card.parentId = null;
  if (!Array.isArray(doc.roots)) doc.roots = [];
  if (!doc.roots.includes(id)) doc.roots.push(id);
  const now = nowIso();
  card.updatedAt = now;
  if (parent) parent.updatedAt = now;
  return true;
}

export function sliceCount(doc, id) {
  const card = cardOf(doc, id);
  if (!card) return 0;
  let count = card.parentId !== null && card.parentId !== undefined && card.type !== 'comment' ? 1 : 0;
  for (const kid of listOf(card.kids)) {
    const child = cardOf(doc, kid);
    if (child && child.type !== 'comment') count += 1;
  }
  return count;
}

export function sliceNode(doc, id) {
  const card = cardOf(doc, id);
  if (!card) return 0;
  let cut = 0;
  if (card.type !== 'comment' && makeRoot(doc, id)) cut += 1;
  for (const kid of [...listOf(card.kids)]) {
    const child = cardOf(doc, kid);
    if (child && child.type !== 'comment' && makeRoot(doc, kid)) cut += 1;
  }
  return cut;
}

// ---------------------------------------------------------------- companions

function ordered(a, b) {
  return a < b ? [a, b] : [b, a];
}

export function linkCompanion(doc, a, b) {
  if (typeof a !== 'string' || typeof b !== 'string' || a === '' || b === '' || a === b) return false;
  if (!cardOf(doc, a) || !cardOf(doc, b)) return false;
  const [x, y] = ordered(a, b);
  if (!Array.isArray(doc.companions)) doc.companions = [];
  if (doc.companions.some((link) => Array.isArray(link) && link[0] === x && link[1] === y)) return false;
  doc.companions.push([x, y]);
  return true;
}

export function unlinkCompanion(doc, a, b) {
  if (typeof a !== 'string' || typeof b !== 'string' || !Array.isArray(doc.companions)) return false;
  const [x, y] = ordered(a, b);
  const i = doc.companions.findIndex((link) => Array.isArray(link) && link[0] === x && link[1] === y);
  if (i < 0) return false;
  doc.companions.splice(i, 1);
  return true;
}

export function companionsOf(doc, id) {
  const out = [];
  for (const link of listOf(doc?.companions)) {
    if (!Array.isArray(link)) continue;
    if (link[0] === id) out.push(link[1]);
    else if (link[1] === id) out.push(link[0]);
  }
  return out;
}

export function isParentChildPair(doc, a, b) {
  const x = cardOf(doc, a);
  const y = cardOf(doc, b);
  if (!x || !y) return false;
  return x.parentId === b || y.parentId === a;
}

// ---------------------------------------------------------------- sizes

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

export function setField(doc, id, name, value) {
  const card = cardOf(doc, id);
  const row = own(FIELD_BY_NAME, name);
  if (!card || !row) return false;
  if (row.claim === CLAIM.immutable || row.claim === CLAIM.structural) return false;
  if (SIZE_FIELDS.includes(name)) return setSize(doc, id, { [name]: value }).changed;
  const cleaned = cleanField(name, value);
  const current = hasOwn(card, name) ? card[name] : defaultOf(row);
  if (sameJson(cleaned, current)) return false;
  card[name] = cleaned;
  card.updatedAt = nowIso();
  return true;
}
