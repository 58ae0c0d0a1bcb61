// The page's board-level storage: list, create, open, save, delete, import and export boards
// through the storage door; one board session per open board; every board in the state file's
// recent list. The path every save takes is board-save.js; the open board's autosave is
// autosave.js and the quit quit-handshake.js, both answered from here as well.

import {
  door,
  IS_DESKTOP,
  documentSentence,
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
import {
  openBoards,
  UNTITLED,
  collectFailure,
  sentenceFor,
  refused,
  nameOf,
  identityOf,
  loadedState,
  updateState,
  recentRow,
  keepSession,
  watchFresh,
  saveBoard,
  preparedFor,
} from './board-save.js';
import { makeDoc, hydrateDoc, docShapeError, nowIso } from '../model/model.js';
import { normalizeBoard } from '../model/cleaners.js';
import { writeExport } from '../export/core.js';
import { pageValue } from '../settings/page-value.js';
import { logLine, messageOf } from '../app/registry.js';
import { isRecord } from '../common/plain.js';

export { UNTITLED, sentenceFor } from './board-save.js';
export { AUTOSAVE_MS, AUTOSAVE_MAX_WAIT_MS, RETRY_MAX_MS, AUTOSAVE_FAULT, attachAutosave } from './autosave.js';
export {
  QUIT_REQUESTED_EVENT,
  QUIT_COMMAND,
  QUIT_HOLD_COMMAND,
  QUIT_FLUSH_MS,
  QUIT_QUESTION,
  QUIT_ANYWAY,
  flushForQuit,
  lostWork,
  onQuitHeld,
  attachQuitHandshake,
} from './quit-handshake.js';

export const OPEN_ON_BOOT_KEY = 'vantrel.open-on-boot';

// ---------------------------------------------------------------- sentences and refusals

function openSentence(outcome) {
  return (
    documentSentence(outcome) || decisionSentence(outcome) || (outcome.detail ? envelopeSentence(outcome.detail) : '')
  );
}

// ---------------------------------------------------------------- small readers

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

// ---------------------------------------------------------------- state file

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

export function sessionFor(id) {
  return openBoards.sessions.get(id) ?? null;
}

export function checkAtActivation(doc) {
  const session = openBoards.sessions.get(identityOf(doc));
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
  openBoards.attached = id;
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
  openBoards.attached = identity;
  return { ok: true, doc: repaired.doc };
}

export function openProject(id) {
  const opened = openProjectOutcome(id);
  return opened.ok ? opened.doc : null;
}

export function saveProject(doc, name, onDurable) {
  const late =
    typeof onDurable === 'function' ? (outcome) => outcome && outcome.ok === false && onDurable(outcome) : null;
  return saveBoard(doc, name, late).name;
}

export function deleteProject(id) {
  if (!isIdentityId(id)) return { ok: false, reason: 'absent' };
  if (id === openBoards.attached || openBoards.sessions.get(openBoards.attached)?.key === documentNameFor(id))
    return { ok: false, reason: 'attached' };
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
  const session = openBoards.sessions.get(id);
  if (session) {
    openBoards.sessions.delete(id);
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
  openBoards.landings += 1;
  return { ok: true, name: saved.name };
}
