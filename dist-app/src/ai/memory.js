// Memories: short notes kept inside the board document, about one card or about the whole
// board. This module owns their cleaning, ids, edits, listing, and which notes go into a turn.
import { cleanText, oneLine } from './errors.js';
import { nowIso } from '../model/model.js';

export const BOARD_TARGET = '*';
export const SCOPES = Object.freeze(['node', 'board']);
export const AUTHORS = Object.freeze(['human', 'ai']);
export const TITLE_CAP = 240;
export const BODY_CAP = 8000;
export const TAG_CAP = 80;
export const MAX_TAGS = 16;
export const BRANCH_NOTE_CAP = 200;
export const DEFAULT_BUDGET = Object.freeze({ records: 12, chars: 6000, tokens: 1500 });

const own = (map, key) => (map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined);
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const text = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

export function cleanTags(tags) {
  const out = [];
  for (const tag of Array.isArray(tags) ? tags : []) {
    const clean = oneLine(text(tag), TAG_CAP).toLowerCase();
    if (clean !== '' && !out.includes(clean) && out.length < MAX_TAGS) out.push(clean);
  }
  return out;
}

const isoOr = (value, fallback) => (typeof value === 'string' && !Number.isNaN(Date.parse(value)) ? value : fallback);

export function normalizeRecord(raw, fallbackId) {
  if (!isObject(raw)) return null;
  const id = text(raw.id ?? fallbackId).trim();
  const scope = SCOPES.includes(raw.scope) ? raw.scope : 'node';
  const nodeId = scope === 'board' ? BOARD_TARGET : text(raw.nodeId ?? raw.targetNodeId).trim();
  const body = cleanText(raw.body ?? raw.text, BODY_CAP);
  if (id === '' || nodeId === '' || body === '') return null;
  const now = nowIso();
  const createdAt = isoOr(raw.createdAt, now);
  const seq = Number.isSafeInteger(raw.seq) && raw.seq > 0 ? raw.seq : 0;
  return {
    id,
    nodeId,
    scope,
    title: oneLine(raw.title, TITLE_CAP),
    body,
    tags: cleanTags(raw.tags),
    author: raw.author === 'system' ? 'system' : AUTHORS.includes(raw.author) ? raw.author : 'human',
    seq,
    createdAt,
    updatedAt: isoOr(raw.updatedAt, createdAt),
  };
}

export function readMemory(board) {
  const src = isObject(board?.nodeMemory) ? board.nodeMemory : {};
  const stored = isObject(src.records) ? src.records : {};
  const records = {};
  for (const key of Object.keys(stored)) {
    const record = normalizeRecord(stored[key], key);
    if (record) records[record.id] = record;
  }
  const order = [];
  const placed = new Set();
  for (const id of Array.isArray(src.order) ? src.order : []) {
    if (typeof id === 'string' && own(records, id) && !placed.has(id)) {
      placed.add(id);
      order.push(id);
    }
  }
  for (const id of Object.keys(records).sort()) if (!placed.has(id)) order.push(id);
  return { schemaVersion: 1, records, order, quarantine: isObject(src.quarantine) ? src.quarantine : null };
}

function writeMemory(board, mem) {
  const out = { schemaVersion: 1, records: mem.records, order: mem.order };
  if (mem.quarantine) out.quarantine = mem.quarantine;
  board.nodeMemory = out;
}

function nodeOf(board, id) {
  const node = own(board?.nodes, id);
  return isObject(node) ? node : null;
}

function nextId(mem, nodeKey) {
  for (let n = 1; ; n++) {
    const id = `nm:${nodeKey}:${n}`;
    if (!own(mem.records, id)) return id;
  }
}

function nextSeq(board, mem, nodeId) {
  const card = nodeOf(board, nodeId);
  if (!card) return 0;
  let counter = Number.isSafeInteger(card.memSeq) && card.memSeq > 0 ? card.memSeq : 0;
  if (counter === 0) {
    for (const id of mem.order) {
      const r = mem.records[id];
      if (r.nodeId === nodeId && r.seq > counter) counter = r.seq;
    }
  }
  const seq = counter + 1;
  card.memSeq = seq;
  return seq;
}

function fileRecord(board, mem, input, at) {
  const scope = input.scope === 'board' ? 'board' : 'node';
  const nodeId = scope === 'board' ? BOARD_TARGET : text(input.nodeId).trim();
  const body = cleanText(input.body ?? input.text, BODY_CAP);
  if (body === '') return null;
  if (scope === 'node' && !nodeOf(board, nodeId)) throw new Error(`There is no node "${nodeId}" to attach a note to.`);
  const record = {
    id: nextId(mem, scope === 'board' ? 'board' : nodeId),
    nodeId,
    scope,
    title: oneLine(input.title, TITLE_CAP),
    body,
    tags: cleanTags(input.tags),
    author: AUTHORS.includes(input.author) ? input.author : 'human',
    seq: scope === 'board' ? 0 : nextSeq(board, mem, nodeId),
    createdAt: at,
    updatedAt: at,
  };
  mem.records[record.id] = record;
  mem.order.unshift(record.id);
  return record;
}

export function applyAddMemory(board, input = {}) {
  const mem = readMemory(board);
  const record = fileRecord(board, mem, input, nowIso());
  if (record) writeMemory(board, mem);
  return record;
}

export function applyAddMemoryToNodes(board, nodeIds, input = {}) {
  const mem = readMemory(board);
  const at = nowIso();
  const written = [];
  for (const nodeId of nodeIds) {
    if (!nodeOf(board, nodeId)) continue;
    const record = fileRecord(board, mem, { ...input, scope: 'node', nodeId }, at);
    if (!record) break;
    written.push(record.id);
  }
  if (written.length) writeMemory(board, mem);
  return written;
}

export function applyUpdateMemory(board, id, patch = {}) {
  const mem = readMemory(board);
  const record = own(mem.records, id);
  if (!record) return null;
  const next = { ...record };
  if (patch.title !== undefined) next.title = oneLine(patch.title, TITLE_CAP);
  if (patch.body !== undefined || patch.text !== undefined) {
    const body = cleanText(patch.body ?? patch.text, BODY_CAP);
    if (body === '') return null;
    next.body = body;
  }
  if (patch.tags !== undefined) next.tags = cleanTags(patch.tags);
  next.updatedAt = nowIso();
  mem.records[id] = next;
  mem.order = [id, ...mem.order.filter((x) => x !== id)];
  writeMemory(board, mem);
  return next;
}

export function applyDeleteMemory(board, id) {
  const mem = readMemory(board);
  if (!own(mem.records, id)) return false;
  delete mem.records[id];
  mem.order = mem.order.filter((x) => x !== id);
  writeMemory(board, mem);
  return true;
}

export function listAll(board) {
  const mem = readMemory(board);
  return mem.order.map((id) => mem.records[id]);
}

export function listBoardScoped(board) {
  return listAll(board).filter((r) => r.scope === 'board');
}

export function listForNode(board, nodeId) {
  return listAll(board).filter((r) => r.scope === 'board' || r.nodeId === nodeId);
}

export function memoryById(board, id) {
  return own(readMemory(board).records, id) ?? null;
}

export function planBranchMemory(board, rootId) {
  if (!nodeOf(board, rootId)) return { rootId, nodeIds: [] };
  const nodeIds = [];
  const seen = new Set();
  const stack = [rootId];
  while (stack.length) {
    const id = stack.pop();
    if (seen.has(id)) continue;
    const node = nodeOf(board, id);
    if (!node) continue;
    seen.add(id);
    nodeIds.push(id);
    const kids = Array.isArray(node.kids) ? node.kids : [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return { rootId, nodeIds };
}

export function memoryTag(record) {
  if (!record || record.scope === 'board' || !(record.seq > 0)) return '';
  return `${String(record.nodeId).toUpperCase()}M${record.seq}`;
}

export function branchWarning(count) {
  return {
    title: 'You are about to add this memory to each node in this branch, are you sure you want to do that?',
    body: 'You must undo immediately or delete each of them manually if you change your mind.',
    danger: true,
    okLabel: `Add to ${count} node${count === 1 ? '' : 's'}`,
  };
}

// ---------------------------------------------------------------- on the store, one undo step each

export function addMemory(store, input) {
  let record = null;
  store.mutate('memory: add', (d) => {
    record = applyAddMemory(d, input);
  });
  if (!record) throw new Error('A note needs a body.');
  return record;
}

export function updateMemory(store, id, patch) {
  if (!memoryById(store.doc, id)) throw new Error('That note no longer exists.');
  let record = null;
  store.mutate('memory: edit', (d) => {
    record = applyUpdateMemory(d, id, patch);
  });
  if (!record) throw new Error('That note no longer exists.');
  return record;
}

export function deleteMemory(store, id) {
  if (!memoryById(store.doc, id)) return false;
  let done = false;
  store.mutate('memory: delete', (d) => {
    done = applyDeleteMemory(d, id);
  });
  return done;
}

export function deleteMemories(store, ids, label) {
  const present = ids.filter((id) => memoryById(store.doc, id));
  if (!present.length) return 0;
  let n = 0;
  store.mutate(label ?? `memory: delete ${present.length}`, (d) => {
    for (const id of present) if (applyDeleteMemory(d, id)) n += 1;
  });
  return n;
}

export function addMemoryToBranch(store, plan, input = {}) {
  if (cleanText(input.body ?? input.text, BODY_CAP) === '') throw new Error('A note needs a body.');
  const planned = plan.nodeIds.length;
  const left = plan.nodeIds.filter((id) => nodeOf(store.doc, id));
  if (!left.length) return { written: 0, planned, dropped: planned };
  let written = [];
  store.mutate('memory: add to branch', (d) => {
    written = applyAddMemoryToNodes(d, left, input);
  });
  return { written: written.length, planned, dropped: planned - written.length };
}

// ---------------------------------------------------------------- packing notes into a turn

const WORD_RE = /[a-z0-9]+(?:'[a-z0-9]+)*/g;
const wordsOf = (value) => (cleanText(value).toLowerCase().match(WORD_RE) ?? []).filter((w) => w.length >= 2);
const TAG_SCORES = Object.freeze({
  pinned: 180,
  correction: 240,
  critical: 240,
  preference: 45,
  workflow: 35,
  recipe: 35,
});
const WEEK_MS = 7 * 24 * 3600 * 1000;

export function estimateTokens(record) {
  return Math.max(1, Math.ceil((record.body.length + record.title.length + record.tags.join(' ').length + 64) / 4));
}

function scoreOf(record, queryWords, nowMs) {
  let score = 0;
  for (const tag of record.tags) score += TAG_SCORES[tag] ?? 0;
  score += record.scope === 'board' ? 60 : 100;
  if (queryWords.length) {
    const hay = new Set(wordsOf(`${record.title} ${record.body} ${record.tags.join(' ')}`));
    let overlap = 0;
    for (const w of queryWords) if (hay.has(w)) overlap += 24;
    score += Math.min(120, overlap);
  }
  const updated = Date.parse(record.updatedAt);
  const weeks = Number.isFinite(updated) ? Math.floor(Math.max(0, nowMs - updated) / WEEK_MS) : 24;
  score += Math.max(0, 24 - weeks);
  return score;
}

export function packMemory(
  board,
  { nodeIds, nodeId, query = '', now = Date.now(), budget = DEFAULT_BUDGET, active = true } = {},
) {
  const forNodes = Array.isArray(nodeIds) ? nodeIds : nodeId ? [nodeId] : [];
  const all = listAll(board);
  const seen = new Set();
  const candidates = [];
  const take = (r) => {
    if (!seen.has(r.id)) {
      seen.add(r.id);
      candidates.push(r);
    }
  };
  for (const r of all) if (r.scope === 'board') take(r);
  if (forNodes.length) {
    const wanted = new Set(forNodes);
    const byNode = new Map();
    for (const r of all)
      if (r.scope === 'node' && wanted.has(r.nodeId)) {
        if (!byNode.has(r.nodeId)) byNode.set(r.nodeId, []);
        byNode.get(r.nodeId).push(r);
      }
    for (const id of forNodes) for (const r of byNode.get(id) ?? []) take(r);
  }
  const queryWords = [...new Set(wordsOf(query))];
  const scored = candidates.map((r, i) => ({ r, i, score: scoreOf(r, queryWords, now) }));
  scored.sort(
    (a, b) =>
      b.score - a.score ||
      (b.r.updatedAt > a.r.updatedAt ? 1 : b.r.updatedAt < a.r.updatedAt ? -1 : 0) ||
      (a.r.id < b.r.id ? -1 : a.r.id > b.r.id ? 1 : 0) ||
      a.i - b.i,
  );
  const records = [];
  const excludedByReason = {};
  let usedChars = 0;
  let estimatedTokens = 0;
  for (const { r, score } of scored) {
    if (!active) {
      excludedByReason.off = (excludedByReason.off ?? 0) + 1;
      continue;
    }
    const chars = r.body.length + r.title.length;
    const tokens = estimateTokens(r);
    if (
      records.length + 1 > budget.records ||
      usedChars + chars > budget.chars ||
      estimatedTokens + tokens > budget.tokens
    ) {
      excludedByReason.budget = (excludedByReason.budget ?? 0) + 1;
      continue;
    }
    records.push({ ...r, score });
    usedChars += chars;
    estimatedTokens += tokens;
  }
  return {
    records,
    receipt: {
      inputCount: candidates.length,
      includedCount: records.length,
      excludedByReason,
      usedChars,
      estimatedTokens,
      budget: { ...budget },
      forNodes: [...forNodes],
    },
  };
}
