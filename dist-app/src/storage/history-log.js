// The history file beside a board: its undo log and checkpoints as one compact JSON line,
// bounded by size (oldest unpinned entries go first), written crash-safely under the file's
// save lock.

import { readReconciled, writeAtomic } from './atomic.js';
import { isIdentityId } from './envelope.js';
import { withSaveLock } from './locks.js';
import { documentNameFor } from './names.js';

export const HISTORY_SUFFIX = '.history';
export const HISTORY_SCHEMA = 1;
export const DEFAULT_HISTORY_CAP = 2097152;
export const MIN_HISTORY_CAP = 262144;
export const MAX_HISTORY_CAP = 67108864;

let cap = DEFAULT_HISTORY_CAP;

export function historyByteCap() {
  return cap;
}

// Sets the cap in characters, clamped and rounded; answers the cap in force.
export function setHistoryByteCap(characters) {
  if (typeof characters === 'number' && Number.isFinite(characters)) {
    cap = Math.round(Math.min(MAX_HISTORY_CAP, Math.max(MIN_HISTORY_CAP, characters)));
  }
  return cap;
}

export function historyNameFor(identity) {
  return `${documentNameFor(identity)}${HISTORY_SUFFIX}`;
}

function judge(text) {
  if (typeof text !== 'string') return { valid: false, reason: 'absent' };
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { valid: false, reason: 'not-json' };
  }
  const isObject = value !== null && typeof value === 'object' && !Array.isArray(value);
  const version = isObject ? value.schemaVersion : undefined;
  if (!Number.isInteger(version) || version < 1) return { valid: false, reason: 'not-history' };
  if (version > HISTORY_SCHEMA) return { valid: false, reason: 'schema-newer', found: version };
  if (typeof value.identity !== 'string' || value.identity === '') return { valid: false, reason: 'not-history' };
  if (!Array.isArray(value.entries) || !Array.isArray(value.chain) || !Array.isArray(value.marks)) {
    return { valid: false, reason: 'not-history' };
  }
  return { valid: true, value };
}

export function historyValidity(text) {
  const verdict = judge(text);
  if (!verdict.valid) return verdict;
  return { valid: true };
}

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

// The file's record, keys in their order.
function recordOf(payload, identity) {
  const p = payload && typeof payload === 'object' ? payload : {};
  return {
    rev: p.rev,
    nextSeq: p.nextSeq,
    cursor: p.cursor,
    chain: listOf(p.chain),
    pinned: listOf(p.pinned),
    evicted: p.evicted,
    entries: listOf(p.entries),
    marks: listOf(p.marks),
    identity,
    schemaVersion: HISTORY_SCHEMA,
  };
}

const seqOf = (entry) => (entry && typeof entry === 'object' ? entry.seq : undefined);

// Each entry's text, kept while the entry lives: the log's entries do not change once written
// (a step carried past another is a new entry), so a save writes out only the entries new since
// the last one and joins the rest. What a save costs follows the edits, not the whole history.
const entryTexts = new WeakMap();
function entryText(entry) {
  if (entry === null || typeof entry !== 'object') return JSON.stringify(entry) ?? 'null';
  let text = entryTexts.get(entry);
  if (text === undefined) {
    text = JSON.stringify(entry);
    entryTexts.set(entry, text);
  }
  return text;
}

// The record's text with the entries' texts set in: the same characters JSON.stringify writes.
const ENTRIES_SLOT = '\u0000entries\u0000';
function recordText(record, texts) {
  const head = JSON.stringify({ ...record, entries: ENTRIES_SLOT });
  const at = head.indexOf(JSON.stringify(ENTRIES_SLOT));
  return `${head.slice(0, at)}[${texts.join(',')}]${head.slice(at + JSON.stringify(ENTRIES_SLOT).length)}`;
}

// The text of a record within `limit` characters (line feed included) as far as unpinned
// entries allow, and how many entries were dropped, oldest unpinned first.
export function boundBySize(record, limit = cap) {
  const entries = record.entries;
  const texts = entries.map(entryText);
  const whole = recordText(record, texts);
  if (whole.length + 1 <= limit) return { text: `${whole}\n`, dropped: 0, bytes: whole.length + 1 };
  const pinned = new Set(record.pinned);
  const gone = new Set();
  // Each entry takes its text and a comma; the chain and cursor only shrink as entries go.
  let running = whole.length + 1;
  for (let i = 0; i < entries.length && running > limit; i++) {
    if (pinned.has(seqOf(entries[i]))) continue;
    gone.add(i);
    running -= texts[i].length + 1;
  }
  let out = { ...record, entries: entries.filter((_, i) => !gone.has(i)) };
  const droppedSeqs = new Set([...gone].map((i) => seqOf(entries[i])));
  const chain = record.chain.filter((seq) => !droppedSeqs.has(seq));
  if (chain.length !== record.chain.length) {
    let cursor = -1;
    if (Number.isInteger(record.cursor)) {
      const upTo = record.chain.slice(0, Math.max(0, record.cursor + 1));
      cursor = upTo.filter((seq) => !droppedSeqs.has(seq)).length - 1;
    }
    out = { ...out, chain, cursor };
  }
  const text = recordText(
    out,
    texts.filter((_, i) => !gone.has(i)),
  );
  return { text: `${text}\n`, dropped: gone.size, bytes: text.length + 1 };
}

export function loadHistory(substrate, identity) {
  const read = readReconciled(substrate, historyNameFor(identity), historyValidity);
  if (!read.ok) {
    if (read.reason === 'absent') return { ok: true, fresh: true, log: null };
    return { ok: false, reason: read.reason, detail: read.detail };
  }
  const verdict = judge(read.text);
  if (!verdict.valid) {
    const out = { ok: false, reason: verdict.reason };
    if (verdict.found !== undefined) out.found = verdict.found;
    return out;
  }
  if (verdict.value.identity !== identity) return { ok: false, reason: 'other-board', found: verdict.value.identity };
  return { ok: true, fresh: false, log: verdict.value };
}

export function saveHistory(substrate, identity, payload) {
  if (!isIdentityId(identity)) return { ok: false, reason: 'no-identity', dropped: 0 };
  const name = historyNameFor(identity);
  const bounded = boundBySize(recordOf(payload, identity));
  const written = withSaveLock(substrate, name, () => writeAtomic(substrate, name, bounded.text, historyValidity));
  if (!written.ok) return { ...written, dropped: bounded.dropped };
  const out = { ok: true, dropped: bounded.dropped, bytes: bounded.bytes };
  if (written.settled) out.settled = written.settled;
  return out;
}

export function clearHistory(substrate, identity) {
  const name = historyNameFor(identity);
  const removed = [];
  for (const entry of substrate.list(name)) {
    substrate.remove(entry);
    removed.push(entry);
  }
  return removed;
}

const SENTENCES = Object.freeze({
  'schema-newer':
    'This board’s history was written by a newer version of Vantrel, so it was left untouched and this session started a fresh log. The board itself is unaffected.',
  'not-json':
    'This board’s history could not be read, so this session started a fresh log. Nothing was deleted and the board is unaffected.',
  'not-history':
    'This board’s history could not be read, so this session started a fresh log. Nothing was deleted and the board is unaffected.',
  'other-board': 'The history file beside this board belongs to a different board, so it was not used.',
  unreconcilable:
    'This board’s history was left half-written by an interruption. Both copies were preserved and this session started a fresh log.',
  'no-identity': 'This board has no identity, so its history has nowhere to live.',
  'held-back':
    'This board’s history file could not be used when the board opened, so it is left untouched and this session’s history is kept in memory only. The board itself is unaffected.',
});

export function historySentence(outcome) {
  const reason = outcome && typeof outcome === 'object' ? outcome.reason : undefined;
  return typeof reason === 'string' && Object.hasOwn(SENTENCES, reason) ? SENTENCES[reason] : '';
}

// The door's history member over one substrate. A history file that could not be used (newer,
// unreadable, half-written, another board's) is never overwritten in this session: the first
// load or save of a board judges its file, and a refused file holds every later save back
// until the user clears it.
export function createHistoryKeeper(substrate) {
  const verdicts = new Map(); // identity -> null (usable) or the refusal

  function isParkedWrite(outcome) {
    const d = outcome.detail;
    return (
      outcome.reason === 'unreconcilable' && d !== null && typeof d === 'object' && d.durability === 'native-atomic'
    );
  }

  function load(identity) {
    if (!isIdentityId(identity)) return { ok: false, reason: 'no-identity' };
    let out = loadHistory(substrate, identity);
    if (!out.ok && isParkedWrite(out)) out = loadHistory(substrate, identity);
    if (!verdicts.has(identity) || verdicts.get(identity) !== null) verdicts.set(identity, out.ok ? null : out);
    return out;
  }

  function save(identity, payload) {
    if (!isIdentityId(identity)) return { ok: false, reason: 'no-identity', dropped: 0 };
    if (!verdicts.has(identity)) load(identity);
    const refusal = verdicts.get(identity);
    if (refusal) return { ok: false, reason: 'held-back', refused: refusal.reason, dropped: 0 };
    return saveHistory(substrate, identity, payload);
  }

  function clear(identity) {
    const removed = clearHistory(substrate, identity);
    verdicts.set(identity, null);
    return removed;
  }

  return { load, save, clear, nameFor: historyNameFor };
}
