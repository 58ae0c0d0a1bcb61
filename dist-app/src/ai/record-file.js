// Record files beside a board (the in-app chat's and the invited AI's): JSON lines, a header
// first, appended one record at a time. Every write replaces the file whole through the same
// crash-safe replacement the board file uses, so an interrupted write leaves the earlier copy,
// never an emptied record. Writes of one file are coalesced (while one is on its way, later
// appends only move the text it will carry next), and a file rolls over at 2000 lines or when
// its text would pass 1 MiB, which bounds the cost of each rewrite.
import { writeAtomic } from '../storage/atomic.js';
import { isTempName, ROLLBACK_SUFFIX, REJECTED_SUFFIX } from '../storage/names.js';
import { messageOf } from '../app/registry.js';

export const RECORD_ROLL_LINES = 2000;
export const RECORD_ROLL_BYTES = 1024 * 1024;
export const RECORD_SCHEMA = 1;

// A record file is good when every line that is not empty is JSON.
export function linesValidity(text) {
  if (typeof text !== 'string') return { valid: false, reason: 'absent' };
  const lines = text.split('\n');
  for (let i = 0; i < lines.length; i++) {
    if (lines[i] === '') continue;
    try {
      JSON.parse(lines[i]);
    } catch {
      return { valid: false, reason: 'not-json', detail: `line ${i + 1} is not JSON` };
    }
  }
  return { valid: true };
}

/** "YYYYMMDDhhmmssmmm-xxxx": the UTC time's digits, then four base-36 characters. */
export function recordStamp(nowMs = Date.now(), random = Math.random) {
  const digits = new Date(nowMs).toISOString().replace(/\D/g, '');
  const tag = Math.floor(random() * 65536)
    .toString(36)
    .padStart(4, '0')
    .slice(-4);
  return `${digits}-${tag}`;
}

function utf8Length(text) {
  let n = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x80) n += 1;
    else if (c < 0x800) n += 2;
    else if (c >= 0xd800 && c <= 0xdbff) {
      n += 4;
      i += 1;
    } else n += 3;
  }
  return n;
}

// A record file's state: the open file (name, text, line and byte counts), the last failure,
// the texts waiting to be written (name -> the newest text not yet known to be written) and the
// write in flight.
function settle(file, fileName, fileText, outcome) {
  if (outcome && outcome.ok === true) {
    file.failed = '';
    return true;
  }
  file.failed = (outcome && (outcome.message || outcome.reason)) || 'the record could not be written';
  // Retried with the next append, unless a newer text of that file is already waiting.
  if (!file.pending.has(fileName)) file.pending.set(fileName, fileText);
  return false;
}

function writeOne(file, fileName, fileText) {
  let outcome;
  try {
    outcome = writeAtomic(file.substrate(), fileName, fileText, linesValidity);
  } catch (error) {
    outcome = { ok: false, message: messageOf(error) };
  }
  if (outcome && outcome.settled && typeof outcome.settled.then === 'function') {
    return outcome.settled.then(
      (done) => settle(file, fileName, fileText, done),
      (error) => settle(file, fileName, fileText, { ok: false, message: messageOf(error) }),
    );
  }
  return settle(file, fileName, fileText, outcome);
}

// Writes every waiting text; answers false when a write failed at once.
function flush(file) {
  if (file.inFlight) return true;
  let ok = true;
  while (file.pending.size > 0) {
    const [fileName, fileText] = file.pending.entries().next().value;
    file.pending.delete(fileName);
    const done = writeOne(file, fileName, fileText);
    if (done && typeof done.then === 'function') {
      file.inFlight = done.finally(() => {
        file.inFlight = null;
        if (file.pending.size > 0 && !file.failed) flush(file);
      });
      return true;
    }
    if (!done) {
      ok = false;
      break;
    }
  }
  return ok;
}

function openFile(file) {
  file.name = file.nameFor(file.stamp());
  const first = `${JSON.stringify(file.header())}\n`;
  file.text = first;
  file.lines = 1;
  file.size = utf8Length(first);
}

// Whether `count` lines of `bytes` start a new file: there is none, they would overfill it, or
// they would take it past the byte limit (records larger than that still get a file).
const rolls = (file, count, bytes) =>
  file.name === '' || file.lines + count > file.rollLines || (file.lines > 1 && file.size + bytes > file.rollBytes);
const linesOf = (records) => records.map((r) => `${JSON.stringify(r)}\n`).join('');

function appendRecords(file, records) {
  const added = linesOf(records);
  const bytes = utf8Length(added);
  if (rolls(file, records.length, bytes)) openFile(file);
  file.text += added;
  file.lines += records.length;
  file.size += bytes;
  file.pending.set(file.name, file.text);
  return flush(file);
}

// `substrate()` answers the storage substrate; `nameFor(stamp)` the file's name; `header()` the
// first record of every file; `stamp()` a fresh stamp.
export function createRecordFile({
  substrate,
  nameFor,
  header,
  stamp = () => recordStamp(),
  rollLines = RECORD_ROLL_LINES,
  rollBytes = RECORD_ROLL_BYTES,
}) {
  const file = {
    substrate,
    nameFor,
    header,
    stamp,
    rollLines,
    rollBytes,
    name: '',
    text: '',
    lines: 0,
    size: 0,
    failed: '',
    pending: new Map(),
    inFlight: null,
  };
  return {
    /**
     * Appends records, kept together in one file; answers whether their write was taken (false
     * when it failed at once).
     */
    append: (...records) => appendRecords(file, records),
    reset() {
      file.name = '';
      file.text = '';
      file.lines = 0;
      file.size = 0;
    },
    // Whether appending these records together would start a new file.
    opensFor: (...records) => rolls(file, records.length, utf8Length(linesOf(records))),
    // Resolves once every write so far has settled.
    async settled() {
      while (file.inFlight) await file.inFlight;
    },
    get name() {
      return file.name;
    },
    get text() {
      return file.text;
    },
    get lines() {
      return file.lines;
    },
    get bytes() {
      return file.text.length;
    },
    get failed() {
      return file.failed;
    },
    forgetFailure() {
      file.failed = '';
    },
  };
}

// ---------------------------------------------------------------- reading and removing

// `native(command, args)` reaches the store commands on the desktop (null in a browser, where
// the substrate lists, reads and removes).
async function listNames(substrate, native, prefix) {
  try {
    const names = native ? await native('store_list', { scan: prefix }) : substrate().list(prefix);
    return Array.isArray(names)
      ? names.filter((n) => typeof n === 'string' && n.length > prefix.length && n.startsWith(prefix)).sort()
      : [];
  } catch {
    return [];
  }
}

// The names to read for a record: each file once. The working, set-aside and rejected copies the
// crash-safe replacement leaves beside a file (for a moment, or after a crash) carry its lines
// again; a set-aside copy is read only when its file is gone, as a read of that file would.
function recordNames(names) {
  const have = new Set(names);
  const out = [];
  for (const name of names) {
    if (isTempName(name) || name.includes(REJECTED_SUFFIX)) continue;
    if (name.endsWith(ROLLBACK_SUFFIX)) {
      const file = name.slice(0, -ROLLBACK_SUFFIX.length);
      if (!have.has(file)) out.push(name);
      continue;
    }
    out.push(name);
  }
  return out;
}

/** Every record file under `prefix` in name order, joined; `live` ({name, text}) is put last. */
export async function collectRecords({ substrate, native, prefix, live = null }) {
  const parts = [];
  for (const name of recordNames(await listNames(substrate, native, prefix))) {
    if (live && (name === live.name || name === live.name + ROLLBACK_SUFFIX)) continue;
    try {
      const text = native ? await native('store_read', { name }) : substrate().read(name);
      if (typeof text === 'string') parts.push(text);
    } catch {
      // an unreadable file is skipped
    }
  }
  if (live && live.text) parts.push(live.text);
  return parts.join('');
}

/** Removes every record file under `prefix`; answers {removed, failed}. */
export async function purgeRecords({ substrate, native, prefix }) {
  let removed = 0;
  let failed = 0;
  for (const name of await listNames(substrate, native, prefix)) {
    try {
      if (native) await native('store_remove', { name });
      else await substrate().remove(name);
      removed += 1;
    } catch {
      failed += 1;
    }
  }
  return { removed, failed };
}

// ---------------------------------------------------------------- one board's record

const str = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

/**
 * The record of the board in scope: its current file, the scope (identity and name for the
 * next header), and collecting and purging its files. `prefixFor(identity)` is the part of its
 * file names before the stamp; `header(scope)` the first record of every file; `onScope()` runs
 * when the board changes.
 */
export function createBoardRecord({ substrate, native, stamp, prefixFor, header, onScope = () => {} }) {
  const reach = typeof substrate === 'function' ? substrate : () => substrate;
  const scope = { board: '', boardName: '' };
  const file = createRecordFile({
    substrate: reach,
    nameFor: (s) => prefixFor(scope.board) + s,
    header: () => header(scope),
    stamp,
  });
  const prefixOf = (identity) => prefixFor(str(identity || scope.board));

  return {
    file,
    scope,
    setScope(identity, name) {
      const id = str(identity);
      scope.boardName = str(name);
      if (id === scope.board) return false;
      scope.board = id;
      file.reset();
      onScope();
      return true;
    },
    async collect(identity = scope.board) {
      const live = str(identity) === scope.board && file.name ? { name: file.name, text: file.text } : null;
      return collectRecords({ substrate: reach, native, prefix: prefixOf(identity), live });
    },
    async purge(identity = scope.board) {
      await file.settled();
      const out = await purgeRecords({ substrate: reach, native, prefix: prefixOf(identity) });
      if (str(identity) === scope.board) file.reset();
      return out;
    },
    settled: () => file.settled(),
  };
}
