// The load side of the model: a parsed board brought up to the current schema in place
// (retired fields folded in, missing fields given their defaults, memories numbered), and the
// open-time gate that says why a value is not a board.

import {
  NODE_FIELDS,
  NODE_TYPES,
  TEXT_CAP,
  cleanOrdinal,
  cutText,
  defaultOf,
  hasOwn,
  isPlainObject,
  makePayload,
  payloadFieldsOf,
  putOwn,
  textForm,
} from '../schema.js';
import { isIdentityId } from '../../storage/envelope.js';
import { backfillOrdinals } from '../../identity/ordinals.js';
import { isSetAsideMemory } from '../cleaners.js';
import { cardOf, listOf, nodesOf } from './doc-access.js';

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
