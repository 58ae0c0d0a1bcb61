// Board operations over a substrate: create, adopt, open, fork, save, save as, close.
//
// A board is saved only over the copy its session knows: every save takes the board's save
// lock, hands out a parked native failure instead of writing, checks the disk against the
// session, checks that the board still carries the session's identity, writes crash-safely and
// reads the result back before it records the new token. Every refusal is an outcome with a
// `reason`; nothing here throws for a refused save.

import { writeAtomic, readReconciled, writeSentence } from './atomic.js';
import { isPreparedText } from './board-writer.js';
import { mintEnvelope, readEnvelope, writeEnvelope } from './envelope.js';
import { isBlankToken, compareToken, tokenOfText } from './token.js';
import { createSession } from './session.js';
import { withSaveLock } from './locks.js';
import { checkDisk, diskStateOf } from './external.js';
import { decideOpen } from './open-decision.js';

// Board text: two-space indented JSON and one line feed.
export function serialize(doc) {
  return `${JSON.stringify(doc, null, 2)}\n`;
}

function textOf(doc) {
  try {
    const text = serialize(doc);
    return typeof text === 'string'
      ? { ok: true, text }
      : { ok: false, reason: 'payload-unserializable', message: 'it is not a value' };
  } catch (error) {
    return {
      ok: false,
      reason: 'payload-unserializable',
      message: error && error.message ? error.message : String(error),
    };
  }
}

// The envelope the board's text carries: the identity as JSON writes it.
function envelopeAsWritten(document) {
  if (!document || typeof document !== 'object' || Array.isArray(document)) return readEnvelope(document);
  const json = document.identity === undefined ? undefined : JSON.stringify(document.identity);
  return readEnvelope({ identity: json === undefined ? undefined : JSON.parse(json) });
}

function takeParked(substrate, key) {
  return typeof substrate.takeWriteFailure === 'function' ? substrate.takeWriteFailure(key) : null;
}

// The native write's promise, after which a failed outcome puts the session back on what the
// disk still holds. A write the native side refused because the file was not the copy the
// page knew answers as the save would have: a disagreement (or, at a fresh location, an
// occupied one).
function settledFor(written, session, token, previous, key) {
  if (!written.settled || typeof written.settled.then !== 'function') return null;
  return written.settled.then((outcome) => {
    if (!outcome || outcome.ok !== false) return outcome;
    if (session) session.forgetWrite(token, previous);
    if (outcome.reason !== 'disk-changed') return outcome;
    const found = outcome.found ?? {};
    if (!session) return { ok: false, reason: 'location-occupied', key };
    return { ok: false, reason: 'disagreement', disk: diskStateOf(session, found.text, found.token) };
  });
}

export function writeFreshLocation(substrate, key, text) {
  return withSaveLock(substrate, key, () => {
    const parked = takeParked(substrate, key);
    if (parked) return { ok: false, reason: 'write-failed', detail: parked };
    if (substrate.exists(key)) return { ok: false, reason: 'location-occupied', key };
    // Nothing known may be replaced at a fresh location: the native write lands only where no
    // file is.
    const written = writeAtomic(substrate, key, text, undefined, { expect: [] });
    if (!written.ok) return written;
    const back = readReconciled(substrate, key);
    if (!back.ok || back.text !== text) return { ok: false, reason: 'verification-failed', detail: back };
    return { ok: true, token: tokenOfText(text), settled: settledFor(written, null, null, null, key) };
  });
}

function startAt(substrate, key, doc, identity) {
  const made = textOf(doc);
  if (!made.ok) return made;
  const fresh = writeFreshLocation(substrate, key, made.text);
  if (!fresh.ok) return fresh;
  const session = createSession({ identity, key, token: fresh.token, readOnly: false });
  return { ok: true, session, doc, key, token: fresh.token, settled: fresh.settled };
}

export function createDocument(substrate, document, keyFor) {
  let envelope, doc;
  try {
    envelope = mintEnvelope();
    doc = writeEnvelope(document, envelope);
  } catch (error) {
    return { ok: false, reason: 'payload-envelope-invalid', message: error.message };
  }
  return startAt(substrate, keyFor(envelope.id), doc, envelope.id);
}

export function forkDocument(substrate, document, forkSource, keyFor) {
  let envelope, doc;
  try {
    envelope = mintEnvelope(forkSource);
    doc = writeEnvelope(document, envelope);
  } catch (error) {
    return { ok: false, reason: 'payload-envelope-invalid', message: error.message };
  }
  return startAt(substrate, keyFor(envelope.id), doc, envelope.id);
}

export function adoptDocument(substrate, key, document) {
  const envelope = readEnvelope(document);
  if (!envelope.ok) return { ok: false, reason: 'payload-envelope-invalid', detail: envelope };
  return startAt(substrate, key, document, envelope.envelope.id);
}

// `lookup(identity)` answers where this page knows the board: {key, keyStillHasDocument}.
// `parsed(text)`, when given, answers the text read as JSON (one already read for it, perhaps).
export function openDocument(substrate, key, lookup, parsed) {
  const read = readReconciled(substrate, key);
  if (!read.ok) return { ok: false, reason: read.reason, detail: read.detail };
  let doc;
  try {
    doc = typeof parsed === 'function' ? parsed(read.text) : JSON.parse(read.text);
  } catch {
    return { ok: false, reason: 'not-json' };
  }
  const envelope = readEnvelope(doc);
  const known = envelope.ok && typeof lookup === 'function' ? lookup(envelope.envelope.id) : null;
  const decision = decideOpen({ envelope, requestedKey: key, known, writable: true });
  if (decision.action === 'refuse') return { ok: false, reason: decision.reason, detail: decision.detail };
  // a substrate that knows the token of what it read says it; else the text is hashed here
  const token = read.token ?? tokenOfText(read.text);
  if (decision.action === 'collide') return { ok: false, reason: 'collision', decision, token };
  const session = createSession({ identity: decision.identity, key: decision.key, token, readOnly: decision.readOnly });
  return { ok: true, session, doc, mode: decision.mode, from: decision.from };
}

// `text`, when given, is `serialize(document)` made ahead: a text, or a prepared text (its bytes
// and token, made off the main thread, board-writer.js), which only a native substrate takes.
export function saveDocument(substrate, session, document, text = undefined) {
  if (isBlankToken(session.token)) return { ok: false, reason: 'token-missing' };
  if (session.readOnly) return { ok: false, reason: 'read-only' };
  const prepared = isPreparedText(text);
  const made = typeof text === 'string' || prepared ? { ok: true, text } : textOf(document);
  if (!made.ok) return made;
  return withSaveLock(substrate, session.key, () => {
    const parked = takeParked(substrate, session.key);
    if (parked) return { ok: false, reason: 'write-failed', detail: parked };
    const disk = checkDisk(substrate, session, 'before-save');
    if (disk.state !== 'unchanged') return { ok: false, reason: 'disagreement', disk };
    const envelope = envelopeAsWritten(document);
    if (!envelope.ok) return { ok: false, reason: 'payload-envelope-invalid', detail: envelope };
    if (envelope.envelope.id !== session.identity) {
      return { ok: false, reason: 'payload-identity-changed', expected: session.identity, found: envelope.envelope.id };
    }
    const previous = session.token;
    // Replaces only the copy this session knows, as the file is when the write reaches it.
    const written = writeAtomic(substrate, session.key, made.text, undefined, { expect: [previous] });
    if (!written.ok) return { ok: false, reason: 'write-failed', detail: written };
    const back = readReconciled(substrate, session.key);
    if (!back.ok) return { ok: false, reason: 'verification-failed', detail: back };
    const token = prepared ? made.text.token : tokenOfText(made.text);
    const match = compareToken(token, back.token ?? tokenOfText(back.text));
    if (!match.ok) return { ok: false, reason: 'verification-failed', detail: match };
    const generation = session.recordWrite(token);
    return { ok: true, token, generation, settled: settledFor(written, session, token, previous, session.key) };
  });
}

export function saveDocumentAs(substrate, session, document, newKey) {
  const made = textOf(document);
  if (!made.ok) return { ...made, activeKeyUnchanged: session.key };
  const fresh = writeFreshLocation(substrate, newKey, made.text);
  if (!fresh.ok) return { ...fresh, activeKeyUnchanged: session.key };
  const next = createSession({ identity: session.identity, key: newKey, token: fresh.token, readOnly: false });
  session.close();
  return { ok: true, session: next, key: newKey, token: fresh.token, settled: fresh.settled };
}

export function closeDocument(session) {
  return { ok: true, activation: session.close() };
}

const SENTENCES = Object.freeze({
  'token-missing': () =>
    'Vantrel does not know what this board looked like on disk, so it refused to save over it. Close the board and open it again.',
  'read-only': () => 'This board is open read-only, so it was not saved. Use Export to keep a copy of your changes.',
  'location-occupied': () => 'Something is already saved there, so nothing was written. Pick another name.',
  'payload-envelope-invalid': () =>
    'The board in memory lost its identity, so the save was refused rather than writing an unidentifiable file.',
  'payload-identity-changed': () =>
    'The board in memory now claims a different identity than the one that was opened, so the save was refused.',
  'payload-unserializable': (o) =>
    `The board in memory could not be turned into text (${o.message}), so nothing was written.`,
  'verification-failed': () =>
    'The board was written but read back differently, so it was rolled back. Nothing was lost on disk.',
  'write-failed': (o) => writeSentence(o.detail),
  absent: () => 'That board is not there any more.',
  'not-json': () => 'That file is not readable as a board.',
  unreconcilable: () =>
    'That board was left half-replaced by an interruption and no copy could be verified. Both copies were preserved and nothing was changed.',
  collision: () =>
    'That board identity is already open from another location. Choose whether this is the same board moved, a separate copy, or a read-only look.',
});

export function documentSentence(outcome) {
  const reason = outcome && typeof outcome === 'object' ? outcome.reason : undefined;
  return typeof reason === 'string' && Object.hasOwn(SENTENCES, reason) ? SENTENCES[reason](outcome) : '';
}
