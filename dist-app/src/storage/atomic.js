// The page's copy of the crash-safe replacement protocol, for substrates
// without a native one. A file is written to a working copy and read back;
// the previous copy is set aside under its rollback name; the new text is put
// in place and read back; only then is the rollback copy removed. Every read
// first settles a leftover rollback copy. Nothing here throws for a failed
// write: substrate errors become outcomes, and no copy that cannot be proven
// good is deleted.

import { isPreparedText, textOfPrepared } from './board-writer.js';
import { newerSchemaIn, readEnvelope, envelopeSentence } from './envelope.js';
import {
  tempNameFor,
  readTempName,
  rollbackNameFor,
  rejectedNameFor,
  tempWriterId,
  ORPHAN_TEMP_AGE_MS,
} from './names.js';
import { messageOf } from '../app/registry.js';

export function documentValidity(text) {
  if (typeof text !== 'string') return { valid: false, reason: 'absent' };
  const found = newerSchemaIn(text);
  if (found !== null) return { valid: false, reason: 'schema-newer', found };
  let value;
  try {
    value = JSON.parse(text);
  } catch (error) {
    return { valid: false, reason: 'not-json', detail: messageOf(error) };
  }
  const read = readEnvelope(value);
  if (!read.ok) return { valid: false, reason: read.reason, detail: envelopeSentence(read) };
  return { valid: true, envelope: read.envelope };
}

function stopped(name, fields) {
  return { ok: false, action: 'stopped', ...fields, preserved: [name, rollbackNameFor(name)] };
}

export function reconcile(substrate, name, verifier = documentValidity) {
  const rollback = rollbackNameFor(name);
  try {
    if (!substrate.exists(rollback)) return { ok: true, action: 'nothing-to-do', survivor: name, preserved: [] };
    const live = substrate.read(name);
    const back = substrate.read(rollback);
    if (live === null || live === undefined) {
      substrate.write(name, back);
      substrate.remove(rollback);
      return { ok: true, action: 'restored-rollback', survivor: name, preserved: [] };
    }
    const liveVerdict = verifier(live);
    const backVerdict = verifier(back);
    if (liveVerdict.reason === 'schema-newer')
      return stopped(name, { reason: 'schema-newer', where: 'live', found: liveVerdict.found });
    if (backVerdict.reason === 'schema-newer') {
      return stopped(name, { reason: 'schema-newer', where: 'rollback', found: backVerdict.found });
    }
    if (liveVerdict.valid) {
      substrate.remove(rollback);
      return { ok: true, action: 'kept-live', survivor: name, preserved: [] };
    }
    if (backVerdict.valid) {
      const rejected = rejectedNameFor(name, live, (n) => substrate.exists(n));
      substrate.write(rejected, live);
      substrate.remove(name);
      substrate.write(name, back);
      substrate.remove(rollback);
      return { ok: true, action: 'promoted-rollback', survivor: name, preserved: [rejected] };
    }
    return stopped(name, { reason: 'no-valid-copy', live: liveVerdict.reason, rollback: backVerdict.reason });
  } catch (error) {
    // A substrate that fails while settling leaves both copies as they are.
    return stopped(name, { reason: 'substrate-failed', message: messageOf(error) });
  }
}

export function readReconciled(substrate, name, verifier = documentValidity) {
  if (typeof substrate.readReconciledText === 'function') return substrate.readReconciledText(name);
  const settled = reconcile(substrate, name, verifier);
  if (!settled.ok) return { ok: false, reason: 'unreconcilable', detail: settled };
  let text;
  try {
    text = substrate.read(name);
  } catch (error) {
    return { ok: false, reason: 'unreconcilable', detail: { ...settled, message: messageOf(error) } };
  }
  if (text === null || text === undefined) return { ok: false, reason: 'absent' };
  return { ok: true, text, reconciled: settled.action };
}

function attempt(fn) {
  try {
    fn();
    return null;
  } catch (error) {
    return error;
  }
}

function quietly(fn) {
  try {
    fn();
  } catch {
    // Clean-up of a working copy; its failure changes nothing that matters.
  }
}

function readBack(substrate, name) {
  try {
    return substrate.read(name);
  } catch {
    return null;
  }
}

// `options.now` is the clock for the working copy's name.
export function writeAtomic(substrate, name, text, verifier = documentValidity, options = {}) {
  // a prepared text goes to the native side as its bytes; any other substrate writes text
  if (typeof substrate.writeAtomicText === 'function')
    return substrate.writeAtomicText(name, isPreparedText(text) ? text : String(text), options);
  text = textOfPrepared(text);
  const temp = tempNameFor(name, typeof options.now === 'function' ? options.now() : Date.now());
  const rollback = rollbackNameFor(name);
  const settled = reconcile(substrate, name, verifier);
  if (!settled.ok) return { ok: false, reason: 'unreconcilable', detail: settled, survivor: name };
  let error = attempt(() => substrate.write(temp, text));
  if (error) {
    quietly(() => substrate.remove(temp));
    return { ok: false, reason: 'temp-write-failed', message: messageOf(error), survivor: name };
  }
  if (readBack(substrate, temp) !== text) {
    quietly(() => substrate.remove(temp));
    return { ok: false, reason: 'temp-not-durable', survivor: name };
  }
  let previous = null;
  let hasLive = false;
  try {
    hasLive = substrate.exists(name);
  } catch {
    hasLive = true;
  }
  if (!hasLive) {
    error = attempt(() => substrate.write(name, text));
    if (error) {
      quietly(() => substrate.remove(temp));
      return { ok: false, reason: 'promote-failed', message: messageOf(error), survivor: 'none' };
    }
    quietly(() => substrate.remove(temp));
    if (readBack(substrate, name) !== text) {
      quietly(() => substrate.remove(name));
      return { ok: false, reason: 'promotion-not-durable', survivor: 'none' };
    }
    return { ok: true, survivor: name };
  }
  error = attempt(() => {
    previous = substrate.read(name);
    substrate.write(rollback, previous);
  });
  if (error) {
    quietly(() => substrate.remove(temp));
    return { ok: false, reason: 'rollback-write-failed', message: messageOf(error), survivor: name };
  }
  error = attempt(() => substrate.write(name, text));
  if (error) return restore(substrate, name, temp, previous, 'promote-failed', messageOf(error));
  if (readBack(substrate, name) !== text) return restore(substrate, name, temp, previous, 'promotion-not-durable');
  quietly(() => substrate.remove(rollback));
  quietly(() => substrate.remove(temp));
  return { ok: true, survivor: name };
}

function restore(substrate, name, temp, previous, reason, message) {
  const rollback = rollbackNameFor(name);
  quietly(() => substrate.remove(temp));
  const out = { ok: false, reason };
  if (message !== undefined) out.message = message;
  const error = attempt(() => substrate.write(name, previous));
  if (error) {
    return {
      ...out,
      survivor: rollback,
      note: `the previous board is at ${rollback} because the restore failed: ${messageOf(error)}`,
    };
  }
  if (readBack(substrate, name) !== previous) {
    return {
      ...out,
      survivor: rollback,
      note: `the previous board is at ${rollback} because the restore could not be verified`,
    };
  }
  quietly(() => substrate.remove(rollback));
  return { ...out, survivor: name, note: 'the previous board was restored' };
}

export function sweepOrphanTemps(substrate, now = Date.now()) {
  if (typeof substrate.sweepTemps === 'function') return substrate.sweepTemps();
  const removed = [];
  let names = [];
  try {
    names = substrate.list('');
  } catch {
    return removed;
  }
  for (const name of names) {
    const temp = readTempName(name);
    if (!temp || temp.writerId === tempWriterId() || temp.atMs > now - ORPHAN_TEMP_AGE_MS) continue;
    if (!attempt(() => substrate.remove(name))) removed.push(name);
  }
  return removed;
}

const WRITE_SENTENCES = Object.freeze({
  unreconcilable: (label) =>
    `This ${label} was left half-replaced by an earlier interruption and no copy could be verified, so nothing was written. Both copies were preserved.`,
  'temp-write-failed': (label, o, kept, where) => `This ${label} could not be written: ${o.message} ${kept}${where}`,
  'rollback-write-failed': (label, o, kept, where) =>
    `This ${label} could not be written: ${o.message} ${kept}${where}`,
  'temp-not-durable': (label, o, kept, where) =>
    `This ${label} could not be written — storage accepted the working copy but did not keep it. ${kept}${where}`,
  'promote-failed': (label, o, kept, where) => `This ${label} could not be replaced: ${o.message} ${kept}${where}`,
  'promotion-not-durable': (label, o, kept, where) =>
    `This ${label} was written but read back differently, so it was rolled back. ${kept}${where}`,
  'native-write-failed': (label, o, kept, where) =>
    `This ${label} was not written to disk: ${o.message} ${kept}${where}`,
  'native-unreachable': (label, o, kept, where) =>
    `This ${label} was not written to disk because Vantrel could not reach its own desktop half: ${o.message} ${kept}${where}`,
});

export function writeSentence(outcome, label = 'board') {
  if (!outcome || typeof outcome !== 'object' || outcome.ok) return '';
  const make = Object.hasOwn(WRITE_SENTENCES, outcome.reason) ? WRITE_SENTENCES[outcome.reason] : null;
  if (!make) return '';
  const kept =
    outcome.survivor === 'none' ? 'Nothing was written and no copy was destroyed.' : `The previous ${label} is intact.`;
  // the system's reason ("Operation not permitted") is a clause: it ends before our sentence
  const said = typeof outcome.message === 'string' ? outcome.message.trim() : '';
  const o = { ...outcome, message: said && !/[.!?]$/.test(said) ? `${said}.` : said };
  const note = typeof outcome.note === 'string' && outcome.note !== '' ? outcome.note : '';
  // Native notes are whole sentences already; the page's own are not.
  const where = note ? ` ${note.replace(/^the /, 'The ')}${/[.!?]$/.test(note) ? '' : '.'}` : '';
  return make(label, o, kept, where);
}
