// The open boards' shared state and the path every save of a board takes: the board's name and
// identity, its session, the state file's recent list, and the text made off the main thread
// for the board this page works on.

import {
  door,
  documentSentence,
  lockSentence,
  writeSentence,
  disagreementSentence,
  documentNameFor,
  isIdentityId,
} from './index.js';
import { createBoardWriter } from './board-writer.js';
import { nowIso } from '../model/model.js';
import { recordFault, logLine, messageOf } from '../app/registry.js';
import { isRecord } from '../common/plain.js';

export const UNTITLED = 'Untitled board';

// What the open boards share: their sessions, the board this page works on, the autosaves the
// quit waits for, and the count of saves that reached the disk.
export const openBoards = {
  sessions: new Map(), // board identity -> its open session
  attached: null,
  autosaves: new Set(),
  landings: 0, // counts saves that reached the disk
};

// Takes a board's failed write out of the substrate once its saver has told the user and
// stands ready to write again: left parked, it would make the next save (the one after the
// disk came back) refuse with the old failure instead of writing.
export function collectFailure(key, outcome) {
  const substrate = door().substrate;
  if (typeof substrate.takeWriteFailure === 'function') substrate.takeWriteFailure(key, outcome);
}

export function sentenceFor(outcome) {
  if (!isRecord(outcome)) return 'This board could not be saved (unknown reason).';
  if (outcome.reason === 'disagreement') return disagreementSentence(outcome.disk);
  const sentence = documentSentence(outcome) || lockSentence(outcome) || writeSentence(outcome);
  if (sentence) return sentence;
  return `This board could not be saved (${outcome.reason || 'unknown reason'}).`;
}

export function refused(outcome) {
  const error = new Error(sentenceFor(outcome));
  error.outcome = outcome;
  return error;
}

export function nameOf(doc) {
  const name = isRecord(doc) && isRecord(doc.settings) ? doc.settings.name : undefined;
  return typeof name === 'string' && name.trim() !== '' ? name.trim() : UNTITLED;
}

export function identityOf(doc) {
  return isRecord(doc) && isRecord(doc.identity) ? doc.identity.id : undefined;
}

// ---------------------------------------------------------------- state file

export function loadedState() {
  const d = door();
  const loaded = d.state.load();
  return loaded.ok ? loaded.state : d.state.empty();
}

export function updateState(change, failureLine) {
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
export function recentRow(id, name, key = documentNameFor(id)) {
  return { identity: id, key, name, at: nowIso() };
}

function remember(id, name, key) {
  updateState(
    (s) => door().state.addRecent(s, recentRow(id, name, key)),
    'Vantrel could not update its recent-board list.',
  );
}

// ---------------------------------------------------------------- sessions

export function keepSession(id, session) {
  const earlier = openBoards.sessions.get(id);
  if (earlier && earlier !== session && earlier.open) earlier.close();
  openBoards.sessions.set(id, session);
}

// A board written at a fresh location whose native write then failed is not on disk: its
// session is dropped, so the next save writes it afresh instead of finding it "gone".
export function watchFresh(id, session, settled) {
  if (!settled || typeof settled.then !== 'function') return;
  settled.then((outcome) => {
    if (outcome && outcome.ok === false && openBoards.sessions.get(id) === session) {
      openBoards.sessions.delete(id);
      session.close();
    }
  });
}

// ---------------------------------------------------------------- saving a board

function chosenName(doc, name) {
  if (typeof name === 'string') return name.trim() === '' ? UNTITLED : name.trim();
  return nameOf(doc);
}

// Saves a board; `onSettled` hears the native write's late outcome, whatever it is. With
// `options.keep`, the document is the store's own and is not touched: the name goes into the
// written copy only.
export function boardToSave(doc, name, keep) {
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
export function saveBoard(original, name, onSettled, options = {}) {
  const { id, finalName, doc } = boardToSave(original, name, options.keep);
  const d = door();
  let session = openBoards.sessions.get(id);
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
export function writerFor(doc, store = null) {
  const id = identityOf(doc);
  if (!id || id !== openBoards.attached || typeof door().substrate.writeAtomicText !== 'function') return null;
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
export function diskCopyOf(doc) {
  const session = openBoards.sessions.get(identityOf(doc));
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
export function preparedFor(doc, name) {
  const writer = writerFor(doc);
  if (!writer) return Promise.resolve(null);
  let saved;
  try {
    saved = boardToSave(doc, name, true).doc;
  } catch {
    return Promise.resolve(null);
  }
  // the change is made from the copy the disk holds once the writes before this one land
  return writer.prepare(saved, openBoards.sessions.get(identityOf(doc))?.token).catch(() => null);
}
