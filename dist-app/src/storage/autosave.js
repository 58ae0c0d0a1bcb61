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
    openBoards.landings += 1;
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
  openBoards.autosaves.add(entry);

  return function detach() {
    if (detached) return;
    write();
    detached = true;
    clearTimeout(priming);
    globalThis.removeEventListener?.('pagehide', onPageHide);
    if (timer !== null) clearTimeout(timer);
    timer = null;
    unsubscribe();
    openBoards.autosaves.delete(entry);
  };
}
