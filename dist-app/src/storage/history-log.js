// The history file beside a board: its undo log and checkpoints as one compact JSON line,
// bounded by size (oldest unpinned entries go first), written crash-safely under the file's
// save lock. Later saves of a session add a line each to its end instead ({"delta": n, the
// record's small fields, "drop": the seqs of the entries gone, "entries": the entries new}), so
// a save costs what changed; the whole file is written again when the lines outgrow what they
// describe. A reader takes the first line and then every whole line numbered in turn: a line
// cut short by a crash, and anything after it, is dropped, and nothing before it is lost.

import { readReconciled, writeAtomic } from './atomic.js';
import { utf8Length } from './board-text.js';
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

const isPlainRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const DELTA_FIELDS = ['rev', 'nextSeq', 'cursor', 'chain', 'pinned', 'evicted', 'marks'];

// The record a line added to the file leaves: its entries less those it drops, then its own.
function applyDelta(value, delta) {
  const drop = new Set(delta.drop);
  const entries = value.entries.filter((e) => !drop.has(seqOf(e)));
  for (const e of delta.entries) entries.push(e);
  const out = { ...value, entries };
  for (const key of DELTA_FIELDS) if (Object.hasOwn(delta, key)) out[key] = delta[key];
  return out;
}

const isDelta = (d, n) =>
  isPlainRecord(d) &&
  d.delta === n &&
  Array.isArray(d.entries) &&
  Array.isArray(d.drop) &&
  Array.isArray(d.chain) &&
  Array.isArray(d.marks);

// The file's first line, and the lines after it in turn while each is whole and the next in
// number: the first that is not ends the reading.
function readLines(text) {
  const first = text.indexOf('\n');
  let value = JSON.parse(first < 0 ? text : text.slice(0, first));
  if (first < 0 || !isPlainRecord(value) || !Array.isArray(value.entries)) return value;
  let at = first + 1;
  for (let n = 1; at < text.length; n++) {
    const end = text.indexOf('\n', at);
    if (end < 0) break;
    let delta;
    try {
      delta = JSON.parse(text.slice(at, end));
    } catch {
      break;
    }
    if (!isDelta(delta, n)) break;
    value = applyDelta(value, delta);
    at = end + 1;
  }
  return value;
}

function judge(text) {
  if (typeof text !== 'string') return { valid: false, reason: 'absent' };
  let value;
  try {
    value = readLines(text);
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

// The record within `limit` characters as one line (line feed included) as far as unpinned
// entries allow, oldest unpinned first, without writing its text: {record, texts (its entries'),
// dropped, chars}.
function fitBySize(record, limit) {
  const entries = record.entries;
  const texts = entries.map(entryText);
  let whole = JSON.stringify({ ...record, entries: [] }).length + 1;
  for (const t of texts) whole += t.length;
  whole += Math.max(0, texts.length - 1);
  if (whole <= limit) return { record, texts, dropped: 0, chars: whole };
  const pinned = new Set(record.pinned);
  const gone = new Set();
  // Each entry takes its text and a comma; the chain and cursor only shrink as entries go.
  let running = whole;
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
  return { record: out, texts: texts.filter((_, i) => !gone.has(i)), dropped: gone.size, chars: running };
}

// The text of a record within `limit` characters (line feed included) as far as unpinned
// entries allow, and how many entries were dropped, oldest unpinned first.
export function boundBySize(record, limit = cap) {
  const fit = fitBySize(record, limit);
  const text = recordText(fit.record, fit.texts);
  return { text: `${text}\n`, dropped: fit.dropped, bytes: text.length + 1 };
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

// The whole file, crash-safely: the outcome, and what the keeper learns of the file written.
function writeWhole(substrate, identity, payload) {
  const name = historyNameFor(identity);
  const fit = fitBySize(recordOf(payload, identity), cap);
  const text = `${recordText(fit.record, fit.texts)}\n`;
  const written = withSaveLock(substrate, name, () => writeAtomic(substrate, name, text, historyValidity));
  if (!written.ok) return { outcome: { ...written, dropped: fit.dropped } };
  const outcome = { ok: true, dropped: fit.dropped, bytes: fit.chars };
  if (written.settled) outcome.settled = written.settled;
  const seqs = new Map();
  fit.record.entries.forEach((e, i) => seqs.set(seqOf(e), fit.texts[i].length));
  return { outcome, file: { size: utf8Length(text), lines: 0, chars: text.length, seqs } };
}

export function saveHistory(substrate, identity, payload) {
  if (!isIdentityId(identity)) return { ok: false, reason: 'no-identity', dropped: 0 };
  return writeWhole(substrate, identity, payload).outcome;
}

// A save as one line added to the file the keeper wrote (`file`, which it brings up to date),
// or null when the whole file should be written instead: an entry back in the record that is
// older than one written, or lines that outgrew the record they describe.
function appendLine(substrate, identity, payload, file) {
  const fit = fitBySize(recordOf(payload, identity), cap);
  const kept = new Set();
  const added = [];
  let newest = 0;
  for (const seq of file.seqs.keys()) if (seq > newest) newest = seq;
  fit.record.entries.forEach((e, i) => {
    const seq = seqOf(e);
    if (file.seqs.has(seq)) kept.add(seq);
    else added.push(i);
  });
  if (added.some((i) => !(seqOf(fit.record.entries[i]) > newest))) return null;
  const drop = [...file.seqs.keys()].filter((seq) => !kept.has(seq));
  const r = fit.record;
  const delta = { delta: file.lines + 1 };
  for (const key of DELTA_FIELDS) delta[key] = r[key];
  delta.drop = drop;
  delta.entries = null;
  const line = `${recordText(
    delta,
    added.map((i) => fit.texts[i]),
  )}\n`;
  if (file.chars + line.length > 2 * fit.chars + APPEND_SLACK) return null;
  const bytes = utf8Length(line);
  const sent = substrate.appendText(historyNameFor(identity), line, file.size);
  if (!sent || !sent.ok) return null;
  for (const seq of drop) file.seqs.delete(seq);
  for (const i of added) file.seqs.set(seqOf(fit.record.entries[i]), fit.texts[i].length);
  file.lines += 1;
  file.size += bytes;
  file.chars += line.length;
  const outcome = { ok: true, dropped: fit.dropped, bytes: fit.chars, appended: true };
  if (sent.settled) outcome.settled = sent.settled;
  return outcome;
}

// Characters of added lines a file may carry beyond its record's own before it is written whole.
const APPEND_SLACK = 65536;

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
  // identity -> what this session wrote of its file: {size (bytes), lines (added), chars, seqs
  // (entry seq -> its text's length)}. Only a file this session wrote whole grows by lines, so
  // a torn line left by an earlier crash is never written after.
  const files = new Map();
  const canAppend = typeof substrate.appendText === 'function';

  // A write that turns out to have failed leaves the file in doubt: the next save writes it whole.
  function watch(identity, file, outcome) {
    if (!outcome.settled || typeof outcome.settled.then !== 'function') return;
    outcome.settled.then((done) => {
      if ((!done || done.ok !== true) && files.get(identity) === file) files.delete(identity);
    });
  }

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
    const known = canAppend ? files.get(identity) : undefined;
    if (known) {
      const added = appendLine(substrate, identity, payload, known);
      if (added) {
        watch(identity, known, added);
        return added;
      }
    }
    const whole = writeWhole(substrate, identity, payload);
    if (whole.file && canAppend) {
      files.set(identity, whole.file);
      watch(identity, whole.file, whole.outcome);
    } else files.delete(identity);
    return whole.outcome;
  }

  function clear(identity) {
    files.delete(identity);
    const removed = clearHistory(substrate, identity);
    verdicts.set(identity, null);
    return removed;
  }

  return { load, save, clear, nameFor: historyNameFor };
}
