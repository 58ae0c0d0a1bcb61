// Disk checks: does the board file still hold what this session last knew of it? On the
// desktop the read comes from the page's memory of the folder, so a difference means another
// writer in this page changed it, or a native write failed; changes made by other programs
// are caught by the native write itself, which replaces only a copy the session knows.

import { readReconciled } from './atomic.js';
import { readEnvelope } from './envelope.js';
import { tokenOfText } from './token.js';

export const CHECK_MOMENTS = Object.freeze(['before-save', 'at-activation']);

export function checkDisk(substrate, session, moment) {
  if (!CHECK_MOMENTS.includes(moment)) {
    throw new Error(`A disk check happens "before-save" or "at-activation", not "${String(moment)}".`);
  }
  const read = readReconciled(substrate, session.key);
  if (!read.ok) {
    if (read.reason === 'absent') return { state: 'gone' };
    return { state: 'unreconcilable', detail: read.detail ?? read };
  }
  // the copy's token, told by a substrate that knows it: its text is then looked at only when
  // it is not one this session knows
  const token = read.token ?? tokenOfText(read.text);
  if (token === session.token || session.wroteToken(token)) return { state: 'unchanged', token };
  return diskStateOf(session, read.text, token);
}

// What a copy found on disk means to a session: its own ("unchanged"), another board
// ("identity-changed"), or a change made elsewhere. A copy that is not text counts as changed.
export function diskStateOf(session, text, token) {
  if (token === session.token || session.wroteToken(token)) return { state: 'unchanged', token };
  if (typeof text !== 'string') return { state: 'changed', text: null, token };
  let doc;
  try {
    doc = JSON.parse(text);
  } catch {
    return { state: 'changed', text, token };
  }
  const envelope = readEnvelope(doc);
  if (envelope.ok && envelope.envelope.id !== session.identity) {
    return { state: 'identity-changed', found: envelope.envelope.id, token };
  }
  return { state: 'changed', text, token };
}

const SENTENCES = Object.freeze({
  changed:
    'This board changed outside Vantrel, so your save was refused and nothing was overwritten. Export a copy from the top bar before you go further.',
  gone: 'This board is no longer where Vantrel left it, so the save was refused. Export a copy from the top bar to keep your work.',
  'identity-changed':
    'A different board is now in this board’s place, so the save was refused. Nothing was merged and nothing was overwritten.',
  unreconcilable:
    'This board was left half-replaced by an interruption and no copy could be verified, so the save was refused. Both copies were preserved.',
});

export function disagreementSentence(state) {
  const word = state && typeof state === 'object' ? state.state : undefined;
  return typeof word === 'string' && Object.hasOwn(SENTENCES, word)
    ? SENTENCES[word]
    : 'This board disagreed with what Vantrel last wrote, so the save was refused.';
}

// Tells the page bus: `disagreement` with the disk state and its sentence, then a bad notice.
export function raiseDisagreement(store, state) {
  const text = disagreementSentence(state);
  store.emit('disagreement', { ...state, text });
  store.emit('notice', { text, kind: 'bad' });
  return text;
}
