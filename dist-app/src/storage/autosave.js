// The open board's autosave: saved 400 ms after the last change (and at least every 2 s while
// changes keep coming), and when the page is hidden.
//
// A save that fails is never forgotten. The autosave keeps it pending and tries again (with a
// growing pause, up to 10 s), whether the failure was a refusal or a native write that failed
// after the page moved on; it tells the failure once and records it once in the fault registry,
// and each try makes the board's text off the main thread, as any save does.

import {
  openBoards,
  collectFailure,
  sentenceFor,
  boardToSave,
  saveBoard,
  writerFor,
  diskCopyOf,
  preparedFor,
} from './board-save.js';
import { nowIso } from '../model/model.js';
import { recordFault, messageOf } from '../app/registry.js';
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

// Refusals worth trying again by themselves: the disk or another window may let go.
const TRANSIENT = new Set(['write-failed', 'busy', 'lock-write-failed', 'verification-failed']);

// Saves the store's board 400 ms after its last change, but no later than 2 s after the first
// change not yet saved, and when the page is hidden. The board is saved under the name it
// carries now (a rename committed through the store stays); `options.name` stands in only
// while it carries none. The store's document is never changed here. `options.maxWaitMs` and
// `options.now` replace the longest wait and the clock. Answers the detach function.
export function attachAutosave(store, options = {}) {
  const a = {
    store,
    fallbackName: options.name,
    maxWaitMs: typeof options.maxWaitMs === 'number' ? options.maxWaitMs : AUTOSAVE_MAX_WAIT_MS,
    now: typeof options.now === 'function' ? options.now : Date.now,
    firstUnsaved: null, // when the oldest change not yet handed to a save came in
    pending: false,
    failure: null, // {sentence, outcome} of the last attempt, while it has not landed
    lastReported: null,
    timer: null,
    retries: 0,
    settling: Promise.resolve(),
    detached: false,
    changes: 0, // the board is changed in place: this tells whether a text made ahead is stale
    wrote: false, // a save was asked for: the copy in memory may be one not yet on disk
    preparing: null,
    tried: null, // {changes, prepared}: the text of the last try, and the changes it holds
  };
  const onChange = (payload) => changed(a, payload);
  const onPageHide = (event) => pageHidden(a, event);
  const unsubscribe = store.on('change', onChange);
  globalThis.addEventListener?.('pagehide', onPageHide);
  // the writer's copy of the board is filled while the user looks at it, as a save writes it
  const priming = setTimeout(() => prime(a), PRIME_AFTER_MS);
  const entry = {
    store,
    settled: () => Promise.resolve(a.preparing).then(() => a.settling),
    unsaved: () => unsavedOf(a),
  };
  openBoards.autosaves.add(entry);

  return function detach() {
    if (a.detached) return;
    write(a);
    a.detached = true;
    clearTimeout(priming);
    globalThis.removeEventListener?.('pagehide', onPageHide);
    if (a.timer !== null) clearTimeout(a.timer);
    a.timer = null;
    unsubscribe();
    openBoards.autosaves.delete(entry);
  };
}

function arm(a, ms) {
  if (a.timer !== null) clearTimeout(a.timer);
  a.timer = setTimeout(() => {
    a.timer = null;
    ahead(a);
  }, ms);
}

function nameFor(a, doc) {
  const named =
    isRecord(doc) && isRecord(doc.settings) && typeof doc.settings.name === 'string' && doc.settings.name.trim() !== '';
  return named ? undefined : a.fallbackName;
}

// The board's text is prepared off the main thread, then saved. A change that came in
// meanwhile is saved with it: the text is prepared again, unless the longest wait has passed,
// when the text as it was is saved and the change stays pending for its own save. Where the
// text cannot be prepared, the save writes it here.
// A try that failed with no change since is tried again with the text made for it: a board's
// text made again for each try was a new copy of the whole board in the page's memory, and
// the collector's work of a tenth of a second to take it back.
function ahead(a) {
  if (!a.pending || a.preparing) return;
  const doc = a.store.doc;
  const seen = a.changes;
  if (!writerFor(doc, a.store)) {
    write(a);
    return;
  }
  if (a.tried && a.tried.changes === seen && a.failure !== null) {
    write(a, a.tried.prepared);
    return;
  }
  a.tried = null;
  a.preparing = preparedFor(doc, nameFor(a, doc)).then((prepared) => {
    a.preparing = null;
    if (a.detached || !a.pending) return;
    if (!prepared) {
      write(a);
      return;
    }
    const stale = a.changes !== seen;
    if (stale && a.firstUnsaved !== null && a.now() - a.firstUnsaved < a.maxWaitMs) ahead(a);
    else {
      a.tried = stale ? null : { changes: seen, prepared };
      write(a, prepared, stale);
    }
  });
}

// A refusal is told once (the save dot shows it) and recorded once in the fault registry,
// however many times it is tried again, until a save lands.
function report(a, sentence, outcome) {
  if (sentence === a.lastReported) return;
  a.lastReported = sentence;
  recordFault(AUTOSAVE_FAULT, sentence, { level: 'warn', line: [`Vantrel could not save the board: ${sentence}`] });
  a.store.emit('save-failed', { message: sentence, outcome: outcome ?? null });
  if (outcome && outcome.reason === 'disagreement') a.store.emit('disagreement', { ...outcome.disk, text: sentence });
}

function failed(a, sentence, outcome, transient) {
  a.pending = true;
  a.failure = { sentence, outcome: outcome ?? null };
  report(a, sentence, outcome);
  if (transient && a.timer === null && !a.detached) {
    arm(a, Math.min(RETRY_MAX_MS, AUTOSAVE_MS * 2 ** a.retries));
    a.retries += 1;
  }
}

function succeeded(a) {
  a.failure = null;
  a.tried = null;
  a.lastReported = null;
  a.retries = 0;
  openBoards.landings += 1;
}

// "Saved" is said once the board is on disk and nothing newer waits to be written.
function savedNow(a) {
  succeeded(a);
  if (!a.pending) a.store.emit('saved', { at: nowIso() });
}

// The native write's late answer.
function landed(a, outcome, key) {
  if (outcome && outcome.ok === false) {
    // This autosave reports the failure and tries again, so it collects it: left parked, it
    // would only make the retry refuse without writing.
    collectFailure(key, outcome);
    failed(a, sentenceFor(outcome), outcome, true);
  } else {
    savedNow(a);
  }
}

// `later`: changes came in after the prepared text was made; they stay pending, and so does
// the timer they armed.
function write(a, text, later = false) {
  a.wrote = true;
  if (a.timer !== null && !later) {
    clearTimeout(a.timer);
    a.timer = null;
  }
  if (!a.pending) return;
  if (!later) a.firstUnsaved = null;
  try {
    const doc = a.store.doc;
    const saved = saveBoard(doc, nameFor(a, doc), null, { keep: true, text });
    a.pending = later;
    if (saved.settled) {
      a.settling = saved.settled.then(
        (outcome) => landed(a, outcome, saved.key),
        (error) => landed(a, { ok: false, reason: 'native-unreachable', message: messageOf(error) }, saved.key),
      );
    } else {
      savedNow(a);
    }
  } catch (error) {
    const outcome = error && error.outcome ? error.outcome : null;
    failed(a, messageOf(error), outcome, outcome !== null && TRANSIENT.has(outcome.reason));
  }
}

// A re-based change (the first layout of a board as it opens) is saved with the next edit:
// saving it at once would race a save of the page this one replaced. One that asks to be
// saved (a clip's still) is written as any change is.
function changed(a, payload) {
  if (payload?.rebased && payload.save !== true) return;
  a.changes += 1;
  a.pending = true;
  const at = a.now();
  if (a.firstUnsaved === null) a.firstUnsaved = at;
  arm(a, Math.max(0, Math.min(AUTOSAVE_MS, a.firstUnsaved + a.maxWaitMs - at)));
}

// A page really going away writes at once, here; the quit flush's own page-hide (the page
// stays and waits) prepares the text as any save does.
function pageHidden(a, event) {
  if (event?.isTrusted === false && writerFor(a.store.doc)) {
    if (a.timer !== null) clearTimeout(a.timer);
    a.timer = null;
    if (!a.preparing) ahead(a);
  } else write(a);
}

function prime(a) {
  const writer = writerFor(a.store.doc, a.store);
  if (!writer) return;
  let doc = a.store.doc;
  try {
    doc = boardToSave(doc, nameFor(a, doc), true).doc;
  } catch {
    // a board with no identity is not saved by this writer; its copy is filled all the same
  }
  writer.prime(doc, a.wrote ? null : diskCopyOf(a.store.doc));
}

// What the quit must not lose: the board's changes while they are not written.
function unsavedOf(a) {
  if (!a.pending) return null;
  const sentence = a.failure ? a.failure.sentence : 'Its latest changes came in while Vantrel was closing.';
  const outcome = a.failure?.outcome;
  return {
    ok: false,
    reason: outcome?.reason ?? 'pending',
    detail: outcome?.detail,
    message: sentence,
    sentence,
    unsaved: true,
  };
}
