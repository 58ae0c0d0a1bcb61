// Model operations: every edit of a board is made of these.
//
// They work in place on the live document they are handed and are meant to
// run inside one store commit, which turns what they changed into one undo
// step; they never talk to the store, the renderer or the page bus. They keep
// the tree sound (one parent or a root, never its own ancestor), keep the id
// counters ahead of every id in use, and stamp change times. Tree walks use
// explicit stacks, so a deep tree cannot exhaust the call stack.
//
// This module makes cards and moves, cuts and links them; in ops/ are the clock (clock.js),
// safe reads of a board (doc-access.js), the load side (load.js), new ids (mint-ids.js), shapes
// (shapes.js) and card sizes (sizes.js). The rest of the
// page imports them all through this module.

import {
  NODE_TYPES,
  FIELD_BY_NAME,
  SEEDABLE_FIELDS,
  SIZE_FIELDS,
  CLAIM,
  makeRecord,
  makePayload,
  cleanField,
  cleanPayload,
  cleanText,
  defaultOf,
  hasOwn,
  own,
  putOwn,
  idMap,
  isPlainObject,
  textForm,
} from './schema.js';
import { mintEnvelope } from '../storage/envelope.js';
import { mintOrdinal } from '../identity/ordinals.js';
import { nowIso, randomSource } from './ops/clock.js';
import { cardOf, homeListOf, listOf, sameJson, takeOut } from './ops/doc-access.js';
import { mintId } from './ops/mint-ids.js';
import { setSize } from './ops/sizes.js';

export { isoAt, nowIso, useEnvironment } from './ops/clock.js';
export { backfillMemorySeq, docShapeError, hydrateDoc, hydrateNode } from './ops/load.js';
export { mintId, mintInsId } from './ops/mint-ids.js';
export { makeShape, removeShape, setShapePinned, shapeInsertsAbove, stepShapeSize } from './ops/shapes.js';
export { ratioRefusal, setSize } from './ops/sizes.js';

// ---------------------------------------------------------------- making things

export function emptyPayload(type) {
  return makePayload(type);
}

export function makeDoc(name) {
  const doc = {
    identity: mintEnvelope(undefined, randomSource()),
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
