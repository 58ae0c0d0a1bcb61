// Persistent history and checkpoints.
//
// The store keeps every commit as a step of its undo log; this module makes that log outlive
// the page (loaded from the board's history file when the board opens, written back shortly
// after every change), keeps named checkpoints on log entries, says what changed since a
// checkpoint or in one step, and puts the whole board back to any reachable point as one new
// undoable change.
//
// The store's undo chain is only as long as the undo depth, but older entries stay in its log.
// The live chain follows `parent` back from the chain's first entry through the log, so a
// checkpoint can be restored from further back than undo reaches. A restore never replays
// steps one by one on the live board: it rebuilds the past board on a copy and commits the
// copy whole, so it is itself one step that undo takes back.

import { classifyOp, cloneValue, deepEqual, keyOrderAfter, sideOf } from '../store/change.js';
import { door, historySentence, keepStateKey, setHistoryByteCap } from '../storage/index.js';
import { logLine, messageOf, recordFault } from '../app/registry.js';
import { isRecord } from '../common/plain.js';

export const HISTORY_SAVE_MS = 400;
export const RESTORE_LABEL = 'restore';
export const NAME_CAP = 60;
export const DEFAULT_LOG_CHARS = 2097152;
export const LOG_CAP_APPLIED = 20000;
export const MAX_CHECKPOINTS_KEPT = 500;
export const MAX_KEEP_DAYS = 3650;
export const MAX_UNDO_DEPTH = 5000;
export const MAX_LOG_MB = 64;
export const WARN_UNDO_DEPTH = 250;
export const WARN_LOG_MB = 2;
export const DAY_MS = 86400000;
export const HISTORY_LIMITS_DEFAULT = Object.freeze({ checkpointsKept: 0, keepDays: 0, undoDepth: 100, logMB: 2 });

// The ranges of the limits, as the panel's fields show and check them.
export const historyLimits = Object.freeze({
  checkpointsKept: Object.freeze({ min: 0, max: MAX_CHECKPOINTS_KEPT, def: 0 }),
  keepDays: Object.freeze({ min: 0, max: MAX_KEEP_DAYS, def: 0 }),
  undoDepth: Object.freeze({ min: 1, max: MAX_UNDO_DEPTH, def: 100, warn: WARN_UNDO_DEPTH }),
  logMB: Object.freeze({ min: 1, max: MAX_LOG_MB, def: 2, warn: WARN_LOG_MB }),
});

const SAVE_FAILED = 'This board’s history could not be saved. The board itself is unaffected.';
const SAVE_THREW = 'Vantrel could not save this board’s history: ';
const GEOMETRY = new Set(['x', 'y', 'w', 'h', 'scale', 'collapsed', 'anchored', 'updatedAt']);

export const REASON_SENTENCES = Object.freeze({
  branched:
    'you undid past it and then made a different edit, so the steps it pointed at are no longer part of this board’s history.',
  'aged-out': (cap) =>
    `the steps between it and now have been dropped by the log’s ${Number.isFinite(cap) ? `${cap}-step` : 'retention'} cap, so there is nothing left to replay.`,
});

const isWhole = (v) => typeof v === 'number' && Number.isSafeInteger(v);

export function isRestoreLabel(label) {
  return typeof label === 'string' && label.startsWith(`${RESTORE_LABEL} `);
}

function cutName(text) {
  return Array.from(text).slice(0, NAME_CAP).join('');
}

function mintCheckpointId(now = Date.now()) {
  const bytes = new Uint8Array(5);
  globalThis.crypto.getRandomValues(bytes);
  return `c${now.toString(36)}${[...bytes].map((b) => (b % 36).toString(36)).join('')}`;
}

export function reasonSentence(reason, store) {
  if (reason === 'branched') return REASON_SENTENCES.branched;
  return REASON_SENTENCES['aged-out'](store?.log?.LOG_CAP);
}

// ---------------------------------------------------------------- the live chain

// The undo chain extended backwards through the log by `parent`; `truncated` when the walk
// stopped at a missing entry or a repeat instead of the board's beginning.
export function liveChain(store) {
  const log = store.log;
  const chain = log.chain();
  let cursor = log.cursor();
  if (chain.length === 0) return { chain, cursor, truncated: false, begins: true };
  const seen = new Set(chain);
  const before = [];
  let truncated = false;
  let parent = log.entryOf(chain[0])?.parent ?? null;
  while (parent !== null && parent !== undefined) {
    const entry = log.entryOf(parent);
    if (!entry || seen.has(parent)) {
      truncated = true;
      break;
    }
    seen.add(parent);
    before.push(parent);
    parent = entry.parent;
  }
  before.reverse();
  cursor += before.length;
  return { chain: before.concat(chain), cursor, truncated, begins: !truncated };
}

// Where an anchor stands on the live chain: {reachable, index} or {reachable: false, reason}.
export function anchorIndex(store, anchorSeq, live = liveChain(store)) {
  if (anchorSeq === null || anchorSeq === undefined) {
    if (live.chain.length === 0 || live.begins) return { reachable: true, index: -1 };
    return { reachable: false, reason: 'aged-out' };
  }
  const index = live.chain.indexOf(anchorSeq);
  if (index >= 0) return { reachable: true, index };
  const kept = store.log.entryOf(anchorSeq) !== null;
  return { reachable: false, reason: live.truncated || !kept ? 'aged-out' : 'branched' };
}

// What the board held at a chain index: for every card and key the side of the last step
// walked, from the cursor towards the index.
export function foldTargets(store, index, live = liveChain(store)) {
  const nodes = new Map();
  const fields = new Map();
  const walked = [];
  const take = (entry, backwards) => {
    const d = entry.delta;
    for (const id of Object.keys(d.nodes)) nodes.set(id, sideOf(d.nodes[id], backwards));
    for (const key of Object.keys(d.fields)) fields.set(key, sideOf(d.fields[key], backwards));
    walked.push([d, backwards]);
  };
  if (index < live.cursor) {
    for (let i = live.cursor; i > index; i--) {
      const entry = store.log.entryOf(live.chain[i]);
      if (entry) take(entry, true);
    }
  } else {
    for (let i = live.cursor + 1; i <= index; i++) {
      const entry = store.log.entryOf(live.chain[i]);
      if (entry) take(entry, false);
    }
  }
  // Cards taken out or put back by a step keep their places in the map.
  const moves = walked.some(([d]) => d.order || d.moves);
  const order = moves ? keyOrderAfter(Object.keys(store.doc.nodes), walked) : null;
  return { nodes, fields, order, steps: Math.abs(live.cursor - index) };
}

export function reconstructAt(store, index, live = liveChain(store)) {
  const targets = foldTargets(store, index, live);
  const doc = cloneValue(store.doc);
  for (const [id, side] of targets.nodes) {
    if (side.present) doc.nodes[id] = cloneValue(side.value);
    else delete doc.nodes[id];
  }
  for (const [key, side] of targets.fields) {
    if (side.present) doc[key] = cloneValue(side.value);
    else delete doc[key];
  }
  if (targets.order) {
    const map = Object.create(Object.getPrototypeOf(doc.nodes));
    for (const id of targets.order)
      if (Object.hasOwn(doc.nodes, id) && !Object.hasOwn(map, id)) map[id] = doc.nodes[id];
    for (const id of Object.keys(doc.nodes)) if (!Object.hasOwn(map, id)) map[id] = doc.nodes[id];
    doc.nodes = map;
  }
  return { doc, steps: targets.steps, changed: targets.nodes.size + targets.fields.size };
}

function commitRestore(store, index, label, live) {
  const built = reconstructAt(store, index, live);
  if (built.changed === 0) return { steps: 0, changed: 0 };
  store.mutate(label, built.doc);
  return { steps: built.steps, changed: built.changed };
}

// ---------------------------------------------------------------- reports

export function changedFieldsOf(operation) {
  const before = operation?.before;
  const after = operation?.after;
  if (!isRecord(before) || !isRecord(after)) return [];
  const keys = new Set([...Object.keys(before), ...Object.keys(after)]);
  return [...keys]
    .filter((k) => Object.hasOwn(before, k) !== Object.hasOwn(after, k) || !deepEqual(before[k], after[k]))
    .sort();
}

function classify(first, last) {
  const net = { hasBefore: first.hasBefore, before: first.before, hasAfter: last.hasAfter, after: last.after };
  if (!net.hasBefore && !net.hasAfter) return null;
  if (net.hasBefore && net.hasAfter && deepEqual(net.before, net.after)) return null;
  return classifyOp(net);
}

export function changesSince(store, anchorSeq) {
  const live = liveChain(store);
  const at = anchorIndex(store, anchorSeq, live);
  if (!at.reachable) return null;
  const out = {
    steps: Math.max(0, live.cursor - at.index),
    total: 0,
    added: 0,
    changed: 0,
    moved: 0,
    removed: 0,
    fields: 0,
    labels: [],
  };
  const nodes = new Map();
  const fields = new Map();
  for (let i = at.index + 1; i <= live.cursor; i++) {
    const entry = store.log.entryOf(live.chain[i]);
    if (!entry) continue;
    const d = entry.delta;
    const ids = Object.keys(d.nodes);
    const keys = Object.keys(d.fields);
    if (ids.length + keys.length > 0 || d.order || d.moves) out.labels.push(entry.label);
    for (const id of ids) {
      const seen = nodes.get(id);
      nodes.set(id, { first: seen ? seen.first : d.nodes[id], last: d.nodes[id] });
    }
    for (const key of keys) {
      const seen = fields.get(key);
      fields.set(key, { first: seen ? seen.first : d.fields[key], last: d.fields[key] });
    }
  }
  for (const { first, last } of nodes.values()) {
    const kind = classify(first, last);
    if (kind) out[kind] += 1;
  }
  for (const { first, last } of fields.values()) {
    if (first.hasBefore !== last.hasAfter || (first.hasBefore && !deepEqual(first.before, last.after))) out.fields += 1;
  }
  out.total = out.added + out.changed + out.moved + out.removed + out.fields;
  return out;
}

export function entryReport(store, seq) {
  const entry = store.log.entryOf(seq);
  if (!entry) return null;
  const d = entry.delta;
  const nodes = Object.keys(d.nodes).map((id) => {
    const operation = d.nodes[id];
    const kind = classifyOp(operation);
    return { id, kind, fields: kind === 'added' || kind === 'removed' ? [] : changedFieldsOf(operation) };
  });
  const fields = Object.keys(d.fields);
  const reordered = entry.counts?.reordered > 0;
  return {
    seq,
    label: entry.label,
    at: entry.at,
    nodes,
    fields,
    reordered,
    total: nodes.length + fields.length + (reordered ? 1 : 0),
  };
}

export function touchedIds(store, seq) {
  const entry = store.log.entryOf(seq);
  return entry ? Object.keys(entry.delta.nodes) : [];
}

export function onlyGeometry(operation) {
  return changedFieldsOf(operation).every((k) => GEOMETRY.has(k));
}

// ---------------------------------------------------------------- checkpoints

// The checkpoints are one record ({store, log, marks}, newest mark first); the functions below
// take it, and `createHistory` hands them out bound to it.

const findMark = (h, id) => h.marks.find((m) => m.id === id) ?? null;
const emitHistory = (h, payload) => h.store.emit('history', payload);

function unpinIfLast(h, anchor) {
  if (anchor !== null && !h.marks.some((m) => m.anchorSeq === anchor)) h.log.unpin(anchor);
}

function reach(h, mark, live = liveChain(h.store)) {
  return anchorIndex(h.store, mark.anchorSeq, live);
}

function listMarks(h) {
  const live = liveChain(h.store);
  return h.marks.map((m) => {
    const at = reach(h, m, live);
    return {
      ...m,
      reachable: at.reachable,
      index: at.reachable ? at.index : null,
      reason: at.reachable ? null : at.reason,
    };
  });
}

function markHere(h, name) {
  const { store, log } = h;
  const trimmed = typeof name === 'string' ? name.trim() : '';
  const chosen = trimmed !== '' ? cutName(trimmed) : `checkpoint ${h.marks.length + 1}`;
  const anchor = log.head();
  const same = h.marks.find((m) => m.anchorSeq === anchor);
  if (same) throw new Error(`This point is already marked as "${same.name}". Make an edit first, or rename that one.`);
  const row = {
    id: mintCheckpointId(),
    name: chosen,
    at: new Date().toISOString(),
    rev: isWhole(store.doc?.rev) ? store.doc.rev : 0,
    anchorSeq: anchor,
    nodeCount: Object.keys(store.doc?.nodes ?? {}).length,
  };
  h.marks.unshift(row);
  if (anchor !== null) log.pin(anchor);
  emitHistory(h, { label: 'checkpoint', name: chosen });
  return { ...row };
}

function renameMark(h, id, name) {
  const row = findMark(h, id);
  if (!row) throw new Error('That checkpoint is gone, so there is nothing to rename.');
  const trimmed = typeof name === 'string' ? name.trim() : '';
  if (trimmed === '') throw new Error('A checkpoint needs a name.');
  const next = cutName(trimmed);
  if (next === row.name) return false;
  row.name = next;
  emitHistory(h, { label: 'checkpoint renamed', name: next });
  return true;
}

function forgetMark(h, id) {
  const row = findMark(h, id);
  if (!row) return false;
  h.marks = h.marks.filter((m) => m !== row);
  unpinIfLast(h, row.anchorSeq);
  emitHistory(h, { label: 'checkpoint forgotten' });
  return true;
}

function forgetWhere(h, test) {
  const gone = h.marks.filter(test).map((m) => ({ id: m.id, name: m.name, at: m.at }));
  for (const row of gone) forgetMark(h, row.id);
  return gone;
}

function forgetOlderThan(h, days, now = Date.now()) {
  if (!(typeof days === 'number' && days > 0)) return [];
  return forgetWhere(h, (m) => {
    const t = Date.parse(m.at);
    return Number.isFinite(t) && now - t > days * DAY_MS;
  });
}

function forgetUnreachableDecay(h) {
  const live = liveChain(h.store);
  return forgetWhere(h, (m) => {
    const at = reach(h, m, live);
    return !at.reachable && at.reason !== 'branched';
  });
}

function restoreMark(h, id) {
  const { store } = h;
  const row = findMark(h, id);
  if (!row) throw new Error('That checkpoint is gone, so there is nothing to go back to.');
  const live = liveChain(store);
  const at = reach(h, row, live);
  if (!at.reachable) throw new Error(`"${row.name}" cannot be replayed: ${reasonSentence(at.reason, store)}`);
  const done = commitRestore(store, at.index, `${RESTORE_LABEL} checkpoint "${row.name}"`, live);
  return { name: row.name, ...done };
}

function restoreToEntry(h, seq, side) {
  const { store } = h;
  const live = liveChain(store);
  const index = live.chain.indexOf(seq);
  if (index < 0)
    throw new Error('That step is not on the live history chain any more, so the board cannot be walked back to it.');
  const entry = h.log.entryOf(seq);
  const label = entry && entry.label ? entry.label : 'a step';
  const before = side === 'before';
  const done = commitRestore(
    store,
    before ? index - 1 : index,
    `${RESTORE_LABEL} to ${before ? 'before' : 'after'} "${label}"`,
    live,
  );
  return { label, side: before ? 'before' : 'after', ...done };
}

function serializeMarks(h) {
  return h.marks.map((m) => ({ ...m, anchorSeq: m.anchorSeq === null ? null : h.log.nearestDurable(m.anchorSeq) }));
}

function adoptMarks(h, rows) {
  const { log } = h;
  for (const m of h.marks) if (m.anchorSeq !== null) log.unpin(m.anchorSeq);
  h.marks = [];
  for (const raw of Array.isArray(rows) ? rows : []) {
    if (!isRecord(raw) || typeof raw.id !== 'string' || raw.id === '' || typeof raw.name !== 'string') continue;
    h.marks.push({
      id: raw.id,
      name: cutName(raw.name),
      at: typeof raw.at === 'string' ? raw.at : '',
      rev: typeof raw.rev === 'number' && Number.isFinite(raw.rev) ? raw.rev : 0,
      anchorSeq: isWhole(raw.anchorSeq) ? raw.anchorSeq : null,
      nodeCount: typeof raw.nodeCount === 'number' && Number.isFinite(raw.nodeCount) ? raw.nodeCount : 0,
    });
  }
  for (const m of h.marks) if (m.anchorSeq !== null) log.pin(m.anchorSeq);
  return h.marks.length;
}

export function createHistory(store) {
  if (!store || !store.log || typeof store.log.chain !== 'function')
    throw new Error('createHistory needs a store with a history log.');
  const h = { store, log: store.log, marks: [] };
  return {
    list: () => listMarks(h),
    mark: (name) => markHere(h, name),
    rename: (id, name) => renameMark(h, id, name),
    forget: (id) => forgetMark(h, id),
    forgetOlderThan: (days, now) => forgetOlderThan(h, days, now),
    forgetUnreachableDecay: () => forgetUnreachableDecay(h),
    restore: (id) => restoreMark(h, id),
    restoreToEntry: (seq, side) => restoreToEntry(h, seq, side),
    since: (id) => {
      const row = findMark(h, id);
      return row ? changesSince(store, row.anchorSeq) : null;
    },
    changesSince: (seq) => changesSince(store, seq),
    entryReport: (seq) => entryReport(store, seq),
    touchedIds: (seq) => touchedIds(store, seq),
    serializeMarks: () => serializeMarks(h),
    adoptMarks: (rows) => adoptMarks(h, rows),
  };
}

// ---------------------------------------------------------------- the history file

function identityOf(value) {
  if (typeof value === 'string') return value;
  return isRecord(value) && typeof value.id === 'string' ? value.id : '';
}

export function hydrateHistory({ store, history, identity, storage = door() } = {}) {
  const id = identityOf(identity);
  if (!store || !id) return { ok: true, fresh: true, entries: 0, marks: 0 };
  let loaded;
  try {
    loaded = storage.history.load(id);
  } catch (error) {
    const sentence = messageOf(error);
    return { ok: false, reason: 'unreadable', sentence };
  }
  if (!loaded.ok) return { ok: false, reason: loaded.reason, sentence: historySentence(loaded) };
  if (loaded.fresh || !loaded.log) return { ok: true, fresh: true, entries: 0, marks: 0 };
  const file = loaded.log;
  if (file.identity !== id) {
    const refused = { reason: 'other-board' };
    return { ok: false, ...refused, sentence: historySentence(refused) };
  }
  if (!store.log.hydrate(file))
    return { ok: false, reason: 'not-history', sentence: historySentence({ reason: 'not-history' }) };
  const marks = history ? history.adoptMarks(file.marks) : 0;
  const boardRev = isWhole(store.doc?.rev) ? store.doc.rev : 0;
  const savedRev = isWhole(file.rev) ? file.rev : null;
  return {
    ok: true,
    fresh: false,
    entries: store.log.all().length,
    marks,
    revMatch: savedRev === boardRev,
    savedRev,
    boardRev,
  };
}

const SAVE_SPACING = 20;

export function attachHistoryPersistence({
  store,
  history,
  identity,
  storage = door(),
  delayMs = HISTORY_SAVE_MS,
  console: say = console,
  doc = globalThis.document,
  now = () => globalThis.performance?.now?.() ?? Date.now(),
} = {}) {
  const id = identityOf(identity);
  if (!store || !id) return () => {};
  let timer = null;
  let lastFailure = '';
  const thrown = new Set();

  function flush() {
    if (timer !== null) {
      clearTimeout(timer);
      timer = null;
    }
    let outcome;
    let offered = 0;
    try {
      const payload = { ...store.log.durable(), marks: history ? history.serializeMarks() : [] };
      offered = payload.entries.length;
      outcome = storage.history.save(id, payload);
    } catch (error) {
      const message = messageOf(error);
      if (!thrown.has(message)) {
        thrown.add(message);
        recordFault('history.save', error, { line: [`${SAVE_THREW}${message}`], console: say });
      }
      return;
    }
    if (!outcome || !outcome.ok) {
      const text = historySentence(outcome) || SAVE_FAILED;
      if (text !== lastFailure) {
        lastFailure = text;
        store.emit('notice', { text, kind: 'bad' });
        logLine('error', [`Vantrel: ${text}`], say);
      }
      return;
    }
    lastFailure = '';
    const dropped = outcome.dropped ?? 0;
    store.emit('history-saved', { entries: offered - dropped, dropped, bytes: outcome.bytes ?? 0 });
  }

  // A save follows the first change it has not taken by the delay, and edits that keep coming
  // do not push it back: with invited AIs editing without a pause, a delay started again at
  // every change would never save. A save that took long spaces the next one out, so saving
  // takes at most a twentieth of the page's time.
  let nextAt = 0;
  const timed = () => {
    const began = now();
    flush();
    nextAt = now() + SAVE_SPACING * (now() - began);
  };
  const off = store.on('history', () => {
    if (timer !== null) return;
    timer = setTimeout(timed, Math.max(delayMs, nextAt - now()));
  });
  const onHide = () => {
    if (doc?.visibilityState === 'hidden' && timer !== null) flush();
  };
  doc?.addEventListener?.('visibilitychange', onHide);
  return () => {
    off();
    doc?.removeEventListener?.('visibilitychange', onHide);
    if (timer !== null) flush();
  };
}

// ---------------------------------------------------------------- limits

function cleanCount(value, max) {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? Math.min(max, Math.round(value)) : 0;
}

function cleanAtLeastOne(value, max, def) {
  return typeof value === 'number' && Number.isFinite(value) && value >= 1 ? Math.min(max, Math.round(value)) : def;
}

export function cleanHistoryLimits(raw) {
  const r = isRecord(raw) ? raw : {};
  return {
    checkpointsKept: cleanCount(r.checkpointsKept, MAX_CHECKPOINTS_KEPT),
    keepDays: cleanCount(r.keepDays, MAX_KEEP_DAYS),
    undoDepth: cleanAtLeastOne(r.undoDepth, MAX_UNDO_DEPTH, HISTORY_LIMITS_DEFAULT.undoDepth),
    logMB: cleanAtLeastOne(r.logMB, MAX_LOG_MB, HISTORY_LIMITS_DEFAULT.logMB),
  };
}

export function readHistoryLimits(storage = door()) {
  try {
    const loaded = storage.state.load();
    return cleanHistoryLimits(loaded && loaded.ok ? loaded.state?.historyLimits : null);
  } catch {
    return cleanHistoryLimits(null);
  }
}

export function applyHistoryLimits(store, limits, storage = door()) {
  const clean = cleanHistoryLimits(limits ?? readHistoryLimits(storage));
  setHistoryByteCap(clean.logMB * 1048576);
  store?.log?.setLimits({ undoDepth: clean.undoDepth, logCap: LOG_CAP_APPLIED });
  return clean;
}

// Saved through the state keeper, which keeps a refused state file as it was found: the
// limits then live in memory for this session.
export function setHistoryLimits(patch, store, storage = door()) {
  const next = cleanHistoryLimits({ ...readHistoryLimits(storage), ...(isRecord(patch) ? patch : {}) });
  try {
    keepStateKey('historyLimits', next, storage);
  } catch {
    // A failing state write leaves the limits applied for this session.
  }
  return applyHistoryLimits(store, next, storage);
}
