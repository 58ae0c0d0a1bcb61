// The page's board-level storage: list, create, open, save, delete, import and export boards
// through the storage door; one board session per open board; every board in the state file's
// recent list; the open board saved 400 ms after the last change (and at least every 2 s while
// changes keep coming); and, when the window is closed, the last change written before the quit
// is confirmed.
//
// A save that fails is never forgotten. The autosave keeps it pending and tries again (with a
// growing pause, up to 10 s), whether the failure was a refusal or a native write that failed
// after the page moved on; it tells the failure once and records it once in the fault registry,
// and each try makes the board's text off the main thread, as any save does. At quit, a board whose latest changes did not reach the disk keeps
// the window open and says so; closing it again quits without them.
//
// It stays one module past the usual size because the open boards' sessions, their autosaves
// and the quit share one state (the sessions, the autosaves, the count of saves that landed),
// and the quit is answered from the moment this module loads.

import {
  door,
  IS_DESKTOP,
  documentSentence,
  lockSentence,
  writeSentence,
  disagreementSentence,
  envelopeSentence,
  decisionSentence,
  serialize,
  documentNameFor,
  isDocumentName,
  isAnyChatLogName,
  DOCUMENT_EXTENSION,
  isIdentityId,
} from './index.js';
import { mintIdentity, readEnvelope } from './envelope.js';
import { createBoardWriter } from './board-writer.js';
import { refusalText } from './desktop.js';
import { makeDoc, hydrateDoc, docShapeError, nowIso } from '../model/model.js';
import { normalizeBoard } from '../model/cleaners.js';
import { writeExport } from '../export/core.js';
import { saveFailureNotice, saveFailureWords } from './save-words.js';
import { createBus } from '../app/bus.js';
import { pageValue } from '../settings/page-value.js';
import { recordFault, logLine, messageOf } from '../app/registry.js';
import { isRecord } from '../common/plain.js';

export const AUTOSAVE_MS = 400;
// The board's copy for the writer is filled this long after the autosave is attached, once
// the board is on screen.
const PRIME_AFTER_MS = 500;
// Continuous editing never holds a save back longer than this after its first unsaved change.
export const AUTOSAVE_MAX_WAIT_MS = 2000;
export const RETRY_MAX_MS = 10000;
// The fault registry's scope of a refused autosave.
export const AUTOSAVE_FAULT = 'projects.autosave';
export const QUIT_REQUESTED_EVENT = 'quit_requested';
export const QUIT_COMMAND = 'quit_application';
export const QUIT_HOLD_COMMAND = 'quit_hold';
export const QUIT_FLUSH_MS = 2500;
export const QUIT_QUESTION = 'Quit without your latest changes?';
export const QUIT_ANYWAY = 'Quit without them';
export const OPEN_ON_BOOT_KEY = 'vantrel.open-on-boot';
export const UNTITLED = 'Untitled board';

// Refusals worth trying again by themselves: the disk or another window may let go.
const TRANSIENT = new Set(['write-failed', 'busy', 'lock-write-failed', 'verification-failed']);

const sessions = new Map(); // board identity -> its open session
let attached = null;
const autosaves = new Set();
const holdListeners = createBus({ scope: 'projects.quit-held', line: 'Vantrel: a quit-hold listener threw:' });
let landings = 0; // counts saves that reached the disk

// Takes a board's failed write out of the substrate once its saver has told the user and
// stands ready to write again: left parked, it would make the next save (the one after the
// disk came back) refuse with the old failure instead of writing.
function collectFailure(key, outcome) {
  const substrate = door().substrate;
  if (typeof substrate.takeWriteFailure === 'function') substrate.takeWriteFailure(key, outcome);
}

// ---------------------------------------------------------------- sentences and refusals

export function sentenceFor(outcome) {
  if (!isRecord(outcome)) return 'This board could not be saved (unknown reason).';
  if (outcome.reason === 'disagreement') return disagreementSentence(outcome.disk);
  const sentence = documentSentence(outcome) || lockSentence(outcome) || writeSentence(outcome);
  if (sentence) return sentence;
  return `This board could not be saved (${outcome.reason || 'unknown reason'}).`;
}

function refused(outcome) {
  const error = new Error(sentenceFor(outcome));
  error.outcome = outcome;
  return error;
}

function openSentence(outcome) {
  return (
    documentSentence(outcome) || decisionSentence(outcome) || (outcome.detail ? envelopeSentence(outcome.detail) : '')
  );
}

// ---------------------------------------------------------------- small readers

function nameOf(doc) {
  const name = isRecord(doc) && isRecord(doc.settings) ? doc.settings.name : undefined;
  return typeof name === 'string' && name.trim() !== '' ? name.trim() : UNTITLED;
}

function earliestCreated(doc) {
  const nodes = isRecord(doc) && isRecord(doc.nodes) ? doc.nodes : {};
  let first = null;
  for (const id of Object.keys(nodes)) {
    const at = isRecord(nodes[id]) ? nodes[id].createdAt : undefined;
    if (typeof at === 'string' && at !== '' && (first === null || at < first)) first = at;
  }
  return first;
}

// The latest change any card of the board records.
function latestUpdated(doc) {
  const nodes = isRecord(doc) && isRecord(doc.nodes) ? doc.nodes : {};
  let last = null;
  for (const id of Object.keys(nodes)) {
    const at = isRecord(nodes[id]) ? nodes[id].updatedAt : undefined;
    if (typeof at === 'string' && at !== '' && (last === null || at > last)) last = at;
  }
  return last;
}

function nodeCount(doc) {
  return isRecord(doc) && isRecord(doc.nodes) ? Object.keys(doc.nodes).length : 0;
}

function identityOf(doc) {
  return isRecord(doc) && isRecord(doc.identity) ? doc.identity.id : undefined;
}

// ---------------------------------------------------------------- state file

function loadedState() {
  const d = door();
  const loaded = d.state.load();
  return loaded.ok ? loaded.state : d.state.empty();
}

function updateState(change, failureLine) {
  const d = door();
  let next;
  try {
    next = change(loadedState());
  } catch (error) {
    recordFault('projects.state', error, { level: 'warn', line: [failureLine, messageOf(error)] });
    return { ok: false, reason: 'not-changed' };
  }
  const saved = d.state.save(next);
  if (!saved.ok) logLine('warn', [failureLine]);
  return saved;
}

// `key`: the board file the board lives in, its own name unless it was opened from another.
function recentRow(id, name, key = documentNameFor(id)) {
  return { identity: id, key, name, at: nowIso() };
}

function remember(id, name, key) {
  updateState(
    (s) => door().state.addRecent(s, recentRow(id, name, key)),
    'Vantrel could not update its recent-board list.',
  );
}

function lookup(identity) {
  const state = loadedState();
  const row = (Array.isArray(state.recents) ? state.recents : []).find((r) => isRecord(r) && r.identity === identity);
  if (!row) return null;
  let still = false;
  try {
    still = door().substrate.exists(row.key);
  } catch {
    still = false;
  }
  return { identity, key: row.key, keyStillHasDocument: still };
}

// ---------------------------------------------------------------- sessions

function keepSession(id, session) {
  const earlier = sessions.get(id);
  if (earlier && earlier !== session && earlier.open) earlier.close();
  sessions.set(id, session);
}

// A board written at a fresh location whose native write then failed is not on disk: its
// session is dropped, so the next save writes it afresh instead of finding it "gone".
function watchFresh(id, session, settled) {
  if (!settled || typeof settled.then !== 'function') return;
  settled.then((outcome) => {
    if (outcome && outcome.ok === false && sessions.get(id) === session) {
      sessions.delete(id);
      session.close();
    }
  });
}

export function sessionFor(id) {
  return sessions.get(id) ?? null;
}

export function checkAtActivation(doc) {
  const session = sessions.get(identityOf(doc));
  if (!session) return { state: 'gone' };
  return door().checkAt(session, 'at-activation');
}

export function doorKind() {
  return door().kind;
}

export function storageStatus() {
  const d = door();
  return {
    kind: d.kind,
    sentence: d.kind === 'unavailable' && typeof d.substrate.sentence === 'string' ? d.substrate.sentence : null,
    desktop: IS_DESKTOP,
  };
}

// ---------------------------------------------------------------- boards

// The name a board file that cannot be read is listed under.
export const UNREADABLE = 'Unreadable board';
const LEFT_AS_IT_IS = 'It has been left exactly as it is.';

// Why a board file's parsed text (null when it is not JSON) cannot be opened, or "".
function unreadableSentence(doc) {
  if (!isRecord(doc)) return `This board file is damaged and cannot be read as a board. ${LEFT_AS_IT_IS}`;
  const envelope = readEnvelope(doc);
  if (envelope.ok) return '';
  const sentence = envelopeSentence(envelope);
  return envelope.reason === 'schema-newer' ? sentence : `${sentence} ${LEFT_AS_IT_IS}`;
}

const ENVELOPE_REASONS = new Set([
  'not-a-document',
  'envelope-absent',
  'envelope-malformed',
  'schema-newer',
  'fork-provenance-invalid',
]);

// The picker's line when a board cannot be opened and no better reason is known.
export const OPEN_FAILED =
  'That board could not be opened — it may be from an older version or its data is damaged. It has been left exactly as it is; nothing was deleted.';

// Why opening a board failed, in a sentence that says the file was left alone.
function openRefusalSentence(outcome) {
  if (outcome.reason === 'not-json') return unreadableSentence(null);
  if (outcome.reason === 'collision') {
    return `This file carries the identity of another board that is already here, so it was not opened. ${LEFT_AS_IT_IS}`;
  }
  if (ENVELOPE_REASONS.has(outcome.reason)) {
    const sentence = envelopeSentence(outcome.detail ?? outcome);
    return outcome.reason === 'schema-newer' ? sentence : `${sentence} ${LEFT_AS_IT_IS}`;
  }
  return openSentence(outcome) || OPEN_FAILED;
}

// The boards the list read, each as the parse of the text it read: the open that follows takes
// its board's parse instead of reading a large board twice. A parse is handed out once (the
// open repairs it in place), and only for the very text it was made of.
let kept = new Map(); // text -> its parse

const KEPT_PARSES = 4;

function parseKept(text) {
  const doc = JSON.parse(text);
  if (kept.size < KEPT_PARSES) kept.set(text, doc);
  return doc;
}

function takeParse(text) {
  const doc = kept.get(text);
  kept = new Map();
  return doc !== undefined ? doc : JSON.parse(text);
}

export function listProjects() {
  kept = new Map();
  const d = door();
  let names;
  try {
    names = d.substrate.list('');
  } catch {
    return [];
  }
  // By the file a board was opened from: a copy renamed by hand carries another board's
  // identity, and it is the file that was opened.
  const openedAt = new Map();
  for (const row of loadedState().recents ?? []) {
    if (isRecord(row) && typeof row.at === 'string' && typeof row.key === 'string') openedAt.set(row.key, row.at);
  }
  const rows = [];
  for (const name of names) {
    if (!isDocumentName(name)) continue;
    const id = name.slice(0, -DOCUMENT_EXTENSION.length);
    if (!isIdentityId(id)) continue;
    const lastOpenedAt = openedAt.get(name) ?? null;
    let doc = null;
    try {
      doc = parseKept(d.substrate.read(name));
    } catch {
      doc = null;
    }
    // A file that cannot be read as a board is listed with the reason, never passed over: a
    // board that silently vanished from the list looks deleted.
    const problem = unreadableSentence(doc);
    if (problem) {
      rows.push({
        id,
        name: UNREADABLE,
        createdAt: null,
        lastOpenedAt,
        nodeCount: 0,
        problem,
        file: name,
        changedAt: null,
      });
      continue;
    }
    rows.push({
      id,
      name: nameOf(doc),
      createdAt: earliestCreated(doc),
      lastOpenedAt,
      nodeCount: nodeCount(doc),
      file: name,
      changedAt: latestUpdated(doc),
    });
  }
  globalThis.performance?.mark?.('open:listed');
  rows.sort((a, b) => {
    const x = a.lastOpenedAt ?? '';
    const y = b.lastOpenedAt ?? '';
    if (x !== y) return x < y ? 1 : -1;
    return a.name.localeCompare(b.name);
  });
  return rows;
}

export function projectName(id) {
  if (!isIdentityId(id)) return UNTITLED;
  try {
    return nameOf(JSON.parse(door().substrate.read(documentNameFor(id))));
  } catch {
    return UNTITLED;
  }
}

export function createProject(name) {
  const chosen = typeof name === 'string' && name.trim() !== '' ? name.trim() : UNTITLED;
  const fresh = makeDoc(chosen);
  fresh.settings.name = chosen;
  const made = door().create(fresh, documentNameFor);
  if (!made.ok) throw refused(made);
  const id = made.session.identity;
  const session = made.session;
  keepSession(id, session);
  // The new board is the one this page works on.
  attached = id;
  watchFresh(id, session, made.settled);
  updateState(
    (s) =>
      door().state.setActive(door().state.addRecent(s, recentRow(id, chosen)), {
        identity: id,
        key: session.key,
        activation: session.activation,
        readOnly: false,
      }),
    'Vantrel could not update its recent-board list.',
  );
  return {
    meta: {
      id,
      name: chosen,
      createdAt: earliestCreated(made.doc),
      lastOpenedAt: nowIso(),
      nodeCount: nodeCount(made.doc),
    },
    doc: made.doc,
  };
}

// `id` names the board file (as `listProjects` answers it); the board inside may carry another
// identity (a copy renamed by hand). Sessions, the recent list and the state file follow the
// identity inside, with the file it was opened from, so saves go back into that file. Answers
// {ok: true, doc} or {ok: false, reason, sentence}; a board that cannot be opened is not written.
export function openProjectOutcome(id) {
  if (!isIdentityId(id)) return { ok: false, reason: 'absent', sentence: documentSentence({ reason: 'absent' }) };
  const d = door();
  const opened = d.open(documentNameFor(id), lookup, takeParse);
  if (!opened.ok) {
    const sentence = opened.reason === 'absent' ? documentSentence(opened) : openRefusalSentence(opened);
    if (opened.reason !== 'absent') logLine('warn', [`Vantrel: ${sentence}`]);
    return { ok: false, reason: opened.reason, sentence };
  }
  globalThis.performance?.mark?.('open:parsed');
  hydrateDoc(opened.doc);
  globalThis.performance?.mark?.('open:hydrated');
  const repaired = normalizeBoard(opened.doc, { adopt: true });
  for (const warning of repaired.warnings) logLine('warn', [`Vantrel load: ${warning}`]);
  globalThis.performance?.mark?.('open:repaired');
  if (docShapeError(repaired.doc) !== null) {
    opened.session.close();
    return { ok: false, reason: 'damaged', sentence: OPEN_FAILED };
  }
  const session = opened.session;
  const identity = session.identity;
  keepSession(identity, session);
  updateState(
    (s) =>
      d.state.setActive(d.state.addRecent(s, recentRow(identity, nameOf(repaired.doc), session.key)), {
        identity,
        key: session.key,
        activation: session.activation,
        readOnly: session.readOnly,
      }),
    'Vantrel could not update its recent-board list.',
  );
  attached = identity;
  return { ok: true, doc: repaired.doc };
}

export function openProject(id) {
  const opened = openProjectOutcome(id);
  return opened.ok ? opened.doc : null;
}

function chosenName(doc, name) {
  if (typeof name === 'string') return name.trim() === '' ? UNTITLED : name.trim();
  return nameOf(doc);
}

// Saves a board; `onSettled` hears the native write's late outcome, whatever it is. With
// `options.keep`, the document is the store's own and is not touched: the name goes into the
// written copy only.
function boardToSave(doc, name, keep) {
  const id = identityOf(doc);
  if (!isIdentityId(id)) throw new Error('That board has no identity, so there is nowhere to save it.');
  const finalName = chosenName(doc, name);
  const settings = isRecord(doc.settings) ? doc.settings : {};
  if (settings.name !== finalName) {
    if (keep) doc = { ...doc, settings: { ...settings, name: finalName } };
    else {
      if (!isRecord(doc.settings)) doc.settings = {};
      doc.settings.name = finalName;
    }
  }
  return { id, finalName, doc };
}

// `options.text`: the board's text as `boardToSave` would have it written, made ahead.
function saveBoard(original, name, onSettled, options = {}) {
  const { id, finalName, doc } = boardToSave(original, name, options.keep);
  const d = door();
  let session = sessions.get(id);
  let written;
  if (!session) {
    written = d.adopt(documentNameFor(id), doc);
    if (!written.ok) throw refused(written);
    session = written.session;
    keepSession(id, session);
    watchFresh(id, session, written.settled);
  } else {
    written = d.save(session, doc, options.text);
    if (!written.ok) throw refused(written);
  }
  const settled = written.settled && typeof written.settled.then === 'function' ? written.settled : null;
  if (settled && onSettled) {
    settled.then(onSettled, (error) =>
      onSettled({ ok: false, reason: 'native-unreachable', message: messageOf(error) }),
    );
  }
  remember(id, finalName, session.key);
  return { name: finalName, key: session.key, settled };
}

// The board this page has open has its text written off the main thread (board-writer.js);
// any other board, or a page without the native side, writes it here.
let boardWriter = null; // {id, writer}

// `store`: the store whose board `doc` is, which the writer then follows.
function writerFor(doc, store = null) {
  const id = identityOf(doc);
  if (!id || id !== attached || typeof door().substrate.writeAtomicText !== 'function') return null;
  if (boardWriter?.id !== id) {
    boardWriter?.writer.dispose();
    boardWriter = { id, writer: createBoardWriter() };
  }
  if (!boardWriter.writer.usable()) return null;
  if (store) boardWriter.writer.follow(store);
  return boardWriter.writer;
}

// The text of the board's file as it was read, with its token, while memory holds it as read:
// the writer makes its first change from it, so even the first save sends only the change.
function diskCopyOf(doc) {
  const session = sessions.get(identityOf(doc));
  if (!session || typeof session.token !== 'string') return null;
  let text;
  try {
    text = door().substrate.read(session.key);
  } catch {
    return null;
  }
  // a copy that is not what the token names only makes the native side refuse the change
  return typeof text === 'string' ? { token: session.token, text } : null;
}

// A promise of the board's text as a save of `name` writes it, prepared off the main thread;
// of null when it cannot be (the save then writes the text itself).
function preparedFor(doc, name) {
  const writer = writerFor(doc);
  if (!writer) return Promise.resolve(null);
  let saved;
  try {
    saved = boardToSave(doc, name, true).doc;
  } catch {
    return Promise.resolve(null);
  }
  // the change is made from the copy the disk holds once the writes before this one land
  return writer.prepare(saved, sessions.get(identityOf(doc))?.token).catch(() => null);
}

export function saveProject(doc, name, onDurable) {
  const late =
    typeof onDurable === 'function' ? (outcome) => outcome && outcome.ok === false && onDurable(outcome) : null;
  return saveBoard(doc, name, late).name;
}

export function deleteProject(id) {
  if (!isIdentityId(id)) return { ok: false, reason: 'absent' };
  if (id === attached || sessions.get(attached)?.key === documentNameFor(id)) return { ok: false, reason: 'attached' };
  const d = door();
  const base = documentNameFor(id);
  let names;
  try {
    names = d.substrate.list(base).filter((name) => !isAnyChatLogName(name));
  } catch {
    return { ok: false, reason: 'absent' };
  }
  if (names.length === 0) return { ok: false, reason: 'absent' };
  // The native substrate answers when each file is really gone; the others remove at once.
  const removals = names.map((name) => d.substrate.remove(name));
  const settled = Promise.all(removals).then((outcomes) => outcomes.find((o) => o && o.ok === false) ?? null);
  const session = sessions.get(id);
  if (session) {
    sessions.delete(id);
    if (session.open) session.close();
  }
  updateState((s) => {
    const next = {
      ...s,
      recents: (Array.isArray(s.recents) ? s.recents : []).filter((r) => !(isRecord(r) && r.identity === id)),
    };
    return s.activeIdentity === id ? d.state.setActive(next, null) : next;
  }, 'Vantrel could not update its recent-board list.');
  return { ok: true, removed: names, settled };
}

// ---------------------------------------------------------------- the next start

// The board the next start opens, asked for by this window for its own next load only.
const openOnBoot = pageValue(OPEN_ON_BOOT_KEY, {
  text: true,
  clean: (id) => (isIdentityId(id) ? id : null),
  storage: () => globalThis.sessionStorage ?? null,
});

export function requestOpenOnBoot(id) {
  if (!isIdentityId(id)) return false;
  return openOnBoot.write(id).ok;
}

export function takeRequestedOpen() {
  const id = openOnBoot.read();
  return openOnBoot.remove().ok ? id : null;
}

// ---------------------------------------------------------------- files in and out

function writeBoardText(name, text) {
  const base = typeof name === 'string' && name !== '' ? name : 'board';
  const fileName = `${base.replace(/[^\p{L}\p{N}_. -]+/gu, '_')}${DOCUMENT_EXTENSION}`;
  return writeExport({ name: fileName, mime: 'application/json', text });
}

export function exportDoc(doc, name) {
  return writeBoardText(name, serialize(doc));
}

// The board saves the page before this one handed over as it left and the disk refused: each
// with the sentence for the user and its text, which is written out only when the user asks.
export function takeRefusedHandovers() {
  const substrate = door().substrate;
  const refused = typeof substrate?.takeRefusedHandovers === 'function' ? substrate.takeRefusedHandovers() : [];
  return refused
    .filter((entry) => isDocumentName(entry.name))
    .map((entry) => {
      // Named as the board is named now, on disk and in the top bar.
      const title = projectName(entry.name.slice(0, -DOCUMENT_EXTENSION.length));
      const sentence = entry.changedOnDisk
        ? `“${title}” changed outside Vantrel, so the last change made before this page reloaded was refused and nothing was overwritten. Save that change as a copy to keep it; otherwise it is dropped.`
        : `The last change to “${title}” made before this page reloaded could not be written: ${entry.why}`;
      return { name: entry.name, title, sentence, save: () => writeBoardText(title, entry.text) };
    });
}

export function importDoc(text) {
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    throw new Error('That file is not JSON, so it is not a Vantrel board.');
  }
  hydrateDoc(doc);
  const before = docShapeError(doc);
  if (before !== null) throw new Error(`That file is not a Vantrel board: ${before}`);
  const repaired = normalizeBoard(doc, { adopt: true });
  for (const warning of repaired.warnings) logLine('warn', [`Vantrel import: ${warning}`]);
  const after = docShapeError(repaired.doc);
  if (after !== null) throw new Error(`That file is not a Vantrel board: ${after}`);
  repaired.doc.identity = { id: mintIdentity(), schemaVersion: 1 };
  return repaired.doc;
}

// ---------------------------------------------------------------- autosave

// Saves the store's board 400 ms after its last change, but no later than 2 s after the first
// change not yet saved, and when the page is hidden. The board is saved under the name it
// carries now (a rename committed through the store stays); `options.name` stands in only
// while it carries none. The store's document is never changed here. `options.maxWaitMs` and
// `options.now` replace the longest wait and the clock. Answers the detach function.
export function attachAutosave(store, options = {}) {
  const fallbackName = options.name;
  const maxWaitMs = typeof options.maxWaitMs === 'number' ? options.maxWaitMs : AUTOSAVE_MAX_WAIT_MS;
  const now = typeof options.now === 'function' ? options.now : Date.now;
  let firstUnsaved = null; // when the oldest change not yet handed to a save came in
  let pending = false;
  let failure = null; // {sentence, outcome} of the last attempt, while it has not landed
  let lastReported = null;
  let timer = null;
  let retries = 0;
  let settling = Promise.resolve();
  let detached = false;
  let changes = 0; // the board is changed in place: this tells whether a text made ahead is stale
  let wrote = false; // a save was asked for: the copy in memory may be one not yet on disk

  function arm(ms) {
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      ahead();
    }, ms);
  }

  function nameFor(doc) {
    const named =
      isRecord(doc) &&
      isRecord(doc.settings) &&
      typeof doc.settings.name === 'string' &&
      doc.settings.name.trim() !== '';
    return named ? undefined : fallbackName;
  }

  // The board's text is prepared off the main thread, then saved. A change that came in
  // meanwhile is saved with it: the text is prepared again, unless the longest wait has passed,
  // when the text as it was is saved and the change stays pending for its own save. Where the
  // text cannot be prepared, the save writes it here.
  // A try that failed with no change since is tried again with the text made for it: a board's
  // text made again for each try was a new copy of the whole board in the page's memory, and
  // the collector's work of a tenth of a second to take it back.
  let preparing = null;
  let tried = null; // {changes, prepared}: the text of the last try, and the changes it holds
  function ahead() {
    if (!pending || preparing) return;
    const doc = store.doc;
    const seen = changes;
    if (!writerFor(doc, store)) {
      write();
      return;
    }
    if (tried && tried.changes === seen && failure !== null) {
      write(tried.prepared);
      return;
    }
    tried = null;
    preparing = preparedFor(doc, nameFor(doc)).then((prepared) => {
      preparing = null;
      if (detached || !pending) return;
      if (!prepared) {
        write();
        return;
      }
      const stale = changes !== seen;
      if (stale && firstUnsaved !== null && now() - firstUnsaved < maxWaitMs) ahead();
      else {
        tried = stale ? null : { changes: seen, prepared };
        write(prepared, stale);
      }
    });
  }

  // A refusal is told once (the save dot shows it) and recorded once in the fault registry,
  // however many times it is tried again, until a save lands.
  function report(sentence, outcome) {
    if (sentence === lastReported) return;
    lastReported = sentence;
    recordFault(AUTOSAVE_FAULT, sentence, { level: 'warn', line: [`Vantrel could not save the board: ${sentence}`] });
    store.emit('save-failed', { message: sentence, outcome: outcome ?? null });
    if (outcome && outcome.reason === 'disagreement') store.emit('disagreement', { ...outcome.disk, text: sentence });
  }

  function failed(sentence, outcome, transient) {
    pending = true;
    failure = { sentence, outcome: outcome ?? null };
    report(sentence, outcome);
    if (transient && timer === null && !detached) {
      arm(Math.min(RETRY_MAX_MS, AUTOSAVE_MS * 2 ** retries));
      retries += 1;
    }
  }

  function succeeded() {
    failure = null;
    tried = null;
    lastReported = null;
    retries = 0;
    landings += 1;
  }

  // "Saved" is said once the board is on disk and nothing newer waits to be written.
  function savedNow() {
    succeeded();
    if (!pending) store.emit('saved', { at: nowIso() });
  }

  // The native write's late answer.
  function landed(outcome, key) {
    if (outcome && outcome.ok === false) {
      // This autosave reports the failure and tries again, so it collects it: left parked, it
      // would only make the retry refuse without writing.
      collectFailure(key, outcome);
      failed(sentenceFor(outcome), outcome, true);
    } else {
      savedNow();
    }
  }

  // `later`: changes came in after the prepared text was made; they stay pending, and so does
  // the timer they armed.
  function write(text, later = false) {
    wrote = true;
    if (timer !== null && !later) {
      clearTimeout(timer);
      timer = null;
    }
    if (!pending) return;
    if (!later) firstUnsaved = null;
    try {
      const doc = store.doc;
      const saved = saveBoard(doc, nameFor(doc), null, { keep: true, text });
      pending = later;
      if (saved.settled) {
        settling = saved.settled.then(
          (outcome) => landed(outcome, saved.key),
          (error) => landed({ ok: false, reason: 'native-unreachable', message: messageOf(error) }, saved.key),
        );
      } else {
        savedNow();
      }
    } catch (error) {
      const outcome = error && error.outcome ? error.outcome : null;
      failed(messageOf(error), outcome, outcome !== null && TRANSIENT.has(outcome.reason));
    }
  }

  // A re-based change (the first layout of a board as it opens) is saved with the next edit:
  // saving it at once would race a save of the page this one replaced. One that asks to be
  // saved (a clip's still) is written as any change is.
  const onChange = (payload) => {
    if (payload?.rebased && payload.save !== true) return;
    changes += 1;
    pending = true;
    const at = now();
    if (firstUnsaved === null) firstUnsaved = at;
    arm(Math.max(0, Math.min(AUTOSAVE_MS, firstUnsaved + maxWaitMs - at)));
  };
  // A page really going away writes at once, here; the quit flush's own page-hide (the page
  // stays and waits) prepares the text as any save does.
  const onPageHide = (event) => {
    if (event?.isTrusted === false && writerFor(store.doc)) {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      if (!preparing) ahead();
    } else write();
  };
  const unsubscribe = store.on('change', onChange);
  globalThis.addEventListener?.('pagehide', onPageHide);
  // the writer's copy of the board is filled while the user looks at it, as a save writes it
  const priming = setTimeout(() => {
    const writer = writerFor(store.doc, store);
    if (!writer) return;
    let doc = store.doc;
    try {
      doc = boardToSave(doc, nameFor(doc), true).doc;
    } catch {
      // a board with no identity is not saved by this writer; its copy is filled all the same
    }
    writer.prime(doc, wrote ? null : diskCopyOf(store.doc));
  }, PRIME_AFTER_MS);

  const entry = {
    store,
    settled: () => Promise.resolve(preparing).then(() => settling),
    // What the quit must not lose: the board's changes while they are not written.
    unsaved: () => {
      if (!pending) return null;
      const sentence = failure ? failure.sentence : 'Its latest changes came in while Vantrel was closing.';
      const outcome = failure?.outcome;
      return {
        ok: false,
        reason: outcome?.reason ?? 'pending',
        detail: outcome?.detail,
        message: sentence,
        sentence,
        unsaved: true,
      };
    },
  };
  autosaves.add(entry);

  return function detach() {
    if (detached) return;
    write();
    detached = true;
    clearTimeout(priming);
    globalThis.removeEventListener?.('pagehide', onPageHide);
    if (timer !== null) clearTimeout(timer);
    timer = null;
    unsubscribe();
    autosaves.delete(entry);
  };
}

// ---------------------------------------------------------------- the quit

// Runs the page's last writes and waits until the native side has them. Answers the parked
// write failures, and the boards whose latest changes did not land.
export async function flushForQuit() {
  try {
    globalThis.dispatchEvent(new Event('pagehide'));
  } catch (error) {
    recordFault('projects.quit-flush', error, {
      line: [`Vantrel could not run its shutdown flush: ${messageOf(error)}`],
    });
  }
  const substrate = door().substrate;
  const drain = () => (typeof substrate.flush === 'function' ? substrate.flush() : Promise.resolve([]));
  await drain();
  // The autosaves hear their late outcomes (and collect their own failures) before the
  // parked failures are read.
  await Promise.all([...autosaves].map((a) => a.settled()));
  const parked = await drain();
  const unsaved = [...autosaves].map((a) => a.unsaved()).filter(Boolean);
  return [...parked, ...unsaved];
}

function losesWork(failure) {
  return Boolean(failure) && (failure.unsaved === true || isDocumentName(failure.name));
}

// Of what `flushForQuit` answered, the first failure that leaves a board's changes off the disk
// (a state or history file that did not land loses no board), as the words to tell; or null.
export function lostWork(failures) {
  const lost = (Array.isArray(failures) ? failures : []).find(losesWork);
  return lost ? saveFailureNotice(lost.sentence || sentenceFor(lost), lost) : null;
}

function within(promise, ms) {
  let timer;
  const late = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error(`the disk did not answer within ${ms} ms`)), ms);
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

// Called with {text, failures} when a quit was held because the latest changes did not land.
export function onQuitHeld(listener) {
  return holdListeners.on('held', listener);
}

// Answers the native quit request: flush, then confirm with "quit_application". When a board's
// latest changes did not reach the disk, the window stays open ("quit_hold") and says so, once;
// a second close quits without them. `options.flushMs` bounds the wait for the disk.
export function attachQuitHandshake(bridge, options = {}) {
  if (!bridge || typeof bridge.listen !== 'function' || typeof bridge.invoke !== 'function') return null;
  const flushMs = typeof options.flushMs === 'number' ? options.flushMs : QUIT_FLUSH_MS;
  let quitting = false;
  let warnedAt = null; // the save count when the user was told the latest changes did not land

  // Asks the native side to keep the window open; only once it agreed is the user told.
  // Answers whether the window stays.
  async function hold(losing, failures) {
    try {
      await bridge.invoke(QUIT_HOLD_COMMAND);
    } catch (error) {
      recordFault('projects.quit-hold', error, {
        level: 'warn',
        line: [`Vantrel could not keep its window open: ${messageOf(error)}`],
      });
      return false;
    }
    warnedAt = landings;
    const first = losing[0];
    const sentence = first.sentence || sentenceFor(first);
    // The line that stays says what to do; the question carries the store's own sentence too.
    const text = `Vantrel could not save your latest changes, so the window stays open; close it again to quit without them.\n${saveFailureWords(sentence, first).plain}`;
    holdListeners.emit('held', { text, failures });
    ask(saveFailureNotice(sentence, first));
    return true;
  }

  // The person is asked whether to quit without the changes; staying needs nothing more.
  function ask(why) {
    const store = autosaves.values().next().value?.store;
    store?.emit('confirm-request', {
      title: QUIT_QUESTION,
      body: why,
      danger: true,
      okLabel: QUIT_ANYWAY,
      resolve: (yes) => {
        if (yes === true) void confirmQuit();
      },
    });
  }

  // Answers whether the native side took the confirmation.
  async function confirmQuit() {
    try {
      await bridge.invoke(QUIT_COMMAND);
      return true;
    } catch (error) {
      recordFault('projects.quit', error, { level: 'warn', line: [`Vantrel could not close: ${messageOf(error)}`] });
      return false;
    }
  }

  async function run() {
    if (quitting) return;
    quitting = true;
    let failures;
    try {
      failures = await within(flushForQuit(), flushMs);
    } catch (error) {
      recordFault('projects.quit-flush', error, {
        line: [`Vantrel could not finish its shutdown flush: ${messageOf(error)}`],
      });
      const sentence = `The disk did not answer within ${flushMs} ms.`;
      failures = [{ ok: false, reason: 'flush-failed', message: messageOf(error), sentence, unsaved: true }];
    }
    for (const f of failures) {
      logLine('warn', [
        `Vantrel is closing with a write that did not land: ${(f && (f.message || f.reason)) || 'unknown reason'}`,
      ]);
    }
    const losing = failures.filter(losesWork);
    // Told once: a second close with nothing landed since quits without the changes. A quit
    // that cannot be held (a stop signal asked for it) is confirmed at once.
    if (losing.length > 0 && warnedAt !== landings && (await hold(losing, failures))) {
      quitting = false;
      return;
    }
    if (!(await confirmQuit())) quitting = false;
  }

  return bridge.listen(QUIT_REQUESTED_EVENT, () => {
    void run();
  });
}

if (IS_DESKTOP) attachQuitHandshake(globalThis.__VANTREL_BRIDGE__);

// ---------------------------------------------------------------- an asked-for save

// Saves the board under `name` and waits for the native write's outcome, so "Saved" is only
// said once the board is on disk: {ok: true, name} or {ok: false, message, outcome}. The failure
// is the caller's to tell; it is not left parked, so the save asked for once the disk is back
// writes instead of refusing with it. The board stays unsaved all the same: every change that
// is not on disk is the autosave's, which goes on trying and holds the quit.
export async function saveProjectSettled(doc, name) {
  const prepared = await preparedFor(doc, name);
  let saved;
  try {
    saved = saveBoard(doc, name, null, { keep: true, text: prepared ?? undefined });
  } catch (error) {
    return { ok: false, message: messageOf(error), outcome: error?.outcome ?? null };
  }
  let outcome;
  try {
    outcome = saved.settled ? await saved.settled : { ok: true };
  } catch (error) {
    outcome = { ok: false, reason: 'native-unreachable', message: messageOf(error) };
  }
  if (outcome && outcome.ok === false) {
    collectFailure(saved.key, outcome);
    return { ok: false, message: sentenceFor(outcome), outcome };
  }
  landings += 1;
  return { ok: true, name: saved.name };
}
