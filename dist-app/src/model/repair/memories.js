// The board's memory store as stored: each record cleaned by the record rules,
// and records this board cannot keep set aside under its quarantine, never lost.

import {
  cleanId,
  cleanText,
  copyKept,
  cutText,
  hasOwn,
  idMap,
  isPlainObject,
  lowerWithin,
  putOwn,
  textForm,
} from '../schema.js';

export const MEMORY_COUNT_CAP = 2000;
export const MEMORY_TEXT_CAP = 8000;
export const MEMORY_SCOPES = Object.freeze(['node', 'board']);
const RETIRED_SCOPES = Object.freeze(['branch']);
// Board-scope memories are filed under this node id by the memory modules.
export const BOARD_MEMORY_NODE = '*';

const s = (n) => (n === 1 ? '' : 's');

function collapse(text) {
  return text.replace(/\s+/g, ' ').trim();
}

function cleanMemoryTags(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  for (const entry of value) {
    if (out.length >= 16) break;
    const tag = lowerWithin(collapse(cutText(textForm(entry), 80)), 80);
    if (tag !== '' && !out.includes(tag)) out.push(tag);
  }
  return out;
}

// One memory record by the record rules, or null when it cannot be kept.
// `rename` maps stored card ids the repair gave new ids to those ids.
export function cleanMemoryRecord(raw, key, rename = null, tally = { cut: 0 }) {
  const src = isPlainObject(raw) ? raw : {};
  const idSource = src.id !== undefined && src.id !== null ? src.id : key;
  const id = cutText(textForm(idSource), 120).trim();
  if (id === '') return null;
  const scope = src.scope === 'board' ? 'board' : 'node';
  let nodeSource = src.nodeId !== undefined && src.nodeId !== null ? src.nodeId : src.targetNodeId;
  if (rename && typeof nodeSource === 'string' && rename.has(nodeSource)) nodeSource = rename.get(nodeSource);
  let nodeId = cleanId(nodeSource);
  if (nodeId === '' && scope === 'board' && nodeSource === BOARD_MEMORY_NODE) nodeId = BOARD_MEMORY_NODE;
  if (nodeId === '' && scope === 'node') return null;
  const bodySource = src.body !== undefined && src.body !== null ? src.body : src.text;
  const body = cleanText(bodySource, MEMORY_TEXT_CAP);
  if (body.trim() === '') return null;
  const seq = typeof src.seq === 'number' ? Math.floor(src.seq) : 0;
  const record = {
    id,
    nodeId,
    scope,
    title: collapse(cutText(textForm(src.title), 200)),
    body,
    author: src.author === 'ai' || src.author === 'system' ? src.author : 'human',
    tags: cleanMemoryTags(src.tags),
    seq: Number.isSafeInteger(seq) && seq > 0 ? seq : 0,
  };
  if (hasOwn(src, 'createdAt') && src.createdAt !== undefined) record.createdAt = keptCopy(src.createdAt, tally);
  if (hasOwn(src, 'updatedAt') && src.updatedAt !== undefined) record.updatedAt = keptCopy(src.updatedAt, tally);
  return record;
}

// A record whose scope this board does not understand: it is set aside and
// kept exactly as found.
export function isSetAsideMemory(raw) {
  const scope = isPlainObject(raw) && hasOwn(raw, 'scope') ? raw.scope : undefined;
  return scope !== undefined && !MEMORY_SCOPES.includes(scope) && !RETIRED_SCOPES.includes(scope);
}

function freeKey(map, key) {
  if (!hasOwn(map, key)) return key;
  for (let n = 2; ; n++) {
    const candidate = `${key}:${n}`;
    if (!hasOwn(map, candidate)) return candidate;
  }
}

export function keptCopy(value, tally) {
  const out = copyKept(value);
  if (out.cut) tally.cut += 1;
  return out.value;
}

function setAsideSentence(n, why) {
  return `${n} memory record${s(n)} set aside, not deleted: ${why} ${n === 1 ? 'It is' : 'They are'} kept under nodeMemory.quarantine.`;
}

// The memory store cleaned. Records of a scope this board does not know are
// set aside untouched; so are records past the cap and records that lost
// their place to a later record with the same id, so nothing vanishes.
export function cleanNodeMemory(value, options = {}) {
  const rename = options.rename ?? null;
  const tally = options.tally ?? { cut: 0 };
  const warnings = [];
  const src = isPlainObject(value) ? value : {};
  const stored = isPlainObject(src.records) ? src.records : {};
  const records = idMap();
  const fresh = []; // [key, raw, why] newly set aside, in the order met
  let kept = 0;
  let scopeCount = 0;
  let capCount = 0;
  let repeatCount = 0;
  for (const key of Object.keys(stored)) {
    const raw = stored[key];
    if (isSetAsideMemory(raw)) {
      fresh.push([key, raw]);
      scopeCount += 1;
      continue;
    }
    const record = cleanMemoryRecord(raw, key, rename, tally);
    if (!record) continue;
    if (hasOwn(records, record.id)) {
      fresh.push([records[record.id].__key, records[record.id].__raw]);
      repeatCount += 1;
      records[record.id] = { record, __key: key, __raw: raw };
      continue;
    }
    if (kept >= MEMORY_COUNT_CAP) {
      fresh.push([key, raw]);
      capCount += 1;
      continue;
    }
    putOwn(records, record.id, { record, __key: key, __raw: raw });
    kept += 1;
  }
  const quarantine = idMap();
  if (isPlainObject(src.quarantine)) {
    for (const key of Object.keys(src.quarantine)) putOwn(quarantine, key, keptCopy(src.quarantine[key], tally));
  }
  for (const [key, raw] of fresh) putOwn(quarantine, freeKey(quarantine, key), keptCopy(raw, tally));
  if (scopeCount > 0) {
    warnings.push(
      `${scopeCount} memory record${s(scopeCount)} set aside, not deleted: the scopes this board understands are ${MEMORY_SCOPES.join(' and ')}. It is kept under nodeMemory.quarantine.`,
    );
  }
  if (capCount > 0) warnings.push(setAsideSentence(capCount, `a board keeps at most ${MEMORY_COUNT_CAP} memories.`));
  if (repeatCount > 0) warnings.push(setAsideSentence(repeatCount, 'a later record had the same id.'));

  const cleaned = idMap();
  for (const id of Object.keys(records)) putOwn(cleaned, id, records[id].record);
  const order = [];
  const placed = new Set();
  if (Array.isArray(src.order)) {
    for (const entry of src.order) {
      const id = textForm(entry);
      if (hasOwn(cleaned, id) && !placed.has(id)) {
        placed.add(id);
        order.push(id);
      }
    }
  }
  for (const id of Object.keys(cleaned).sort()) if (!placed.has(id)) order.push(id);
  const out = { schemaVersion: 1, records: cleaned, order };
  if (Object.keys(quarantine).length > 0) out.quarantine = quarantine;
  return { value: out, warnings };
}
