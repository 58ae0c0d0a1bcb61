// The quit: when the window is closed, the last change written before the quit is confirmed.
// A board whose latest changes did not reach the disk keeps the window open and says so;
// closing it again quits without them. The quit is answered from the moment this module loads.

import { door, IS_DESKTOP, isDocumentName } from './index.js';
import { openBoards, sentenceFor } from './board-save.js';
import { saveFailureNotice, saveFailureWords } from './save-words.js';
import { createBus } from '../app/bus.js';
import { recordFault, logLine, messageOf } from '../app/registry.js';

export const QUIT_REQUESTED_EVENT = 'quit_requested';
export const QUIT_COMMAND = 'quit_application';
export const QUIT_HOLD_COMMAND = 'quit_hold';
export const QUIT_FLUSH_MS = 2500;
export const QUIT_QUESTION = 'Quit without your latest changes?';
export const QUIT_ANYWAY = 'Quit without them';

const holdListeners = createBus({ scope: 'projects.quit-held', line: 'Vantrel: a quit-hold listener threw:' });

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
  await Promise.all([...openBoards.autosaves].map((a) => a.settled()));
  const parked = await drain();
  const unsaved = [...openBoards.autosaves].map((a) => a.unsaved()).filter(Boolean);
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
  const q = {
    bridge,
    flushMs: typeof options.flushMs === 'number' ? options.flushMs : QUIT_FLUSH_MS,
    quitting: false,
    warnedAt: null, // the save count when the user was told the latest changes did not land
  };
  return bridge.listen(QUIT_REQUESTED_EVENT, () => {
    void run(q);
  });
}

// Asks the native side to keep the window open; only once it agreed is the user told.
// Answers whether the window stays.
async function hold(q, losing, failures) {
  try {
    await q.bridge.invoke(QUIT_HOLD_COMMAND);
  } catch (error) {
    recordFault('projects.quit-hold', error, {
      level: 'warn',
      line: [`Vantrel could not keep its window open: ${messageOf(error)}`],
    });
    return false;
  }
  q.warnedAt = openBoards.landings;
  const first = losing[0];
  const sentence = first.sentence || sentenceFor(first);
  // The line that stays says what to do; the question carries the store's own sentence too.
  const text = `Vantrel could not save your latest changes, so the window stays open; close it again to quit without them.\n${saveFailureWords(sentence, first).plain}`;
  holdListeners.emit('held', { text, failures });
  ask(q, saveFailureNotice(sentence, first));
  return true;
}

// The person is asked whether to quit without the changes; staying needs nothing more.
function ask(q, why) {
  const store = openBoards.autosaves.values().next().value?.store;
  store?.emit('confirm-request', {
    title: QUIT_QUESTION,
    body: why,
    danger: true,
    okLabel: QUIT_ANYWAY,
    resolve: (yes) => {
      if (yes === true) void confirmQuit(q);
    },
  });
}

// Answers whether the native side took the confirmation.
async function confirmQuit(q) {
  try {
    await q.bridge.invoke(QUIT_COMMAND);
    return true;
  } catch (error) {
    recordFault('projects.quit', error, { level: 'warn', line: [`Vantrel could not close: ${messageOf(error)}`] });
    return false;
  }
}

// The flush's failures; a flush the disk did not answer in time is one that lost the changes.
async function flushedFailures(q) {
  try {
    return await within(flushForQuit(), q.flushMs);
  } catch (error) {
    recordFault('projects.quit-flush', error, {
      line: [`Vantrel could not finish its shutdown flush: ${messageOf(error)}`],
    });
    const sentence = `The disk did not answer within ${q.flushMs} ms.`;
    return [{ ok: false, reason: 'flush-failed', message: messageOf(error), sentence, unsaved: true }];
  }
}

async function run(q) {
  if (q.quitting) return;
  q.quitting = true;
  const failures = await flushedFailures(q);
  for (const f of failures) {
    logLine('warn', [
      `Vantrel is closing with a write that did not land: ${(f && (f.message || f.reason)) || 'unknown reason'}`,
    ]);
  }
  const losing = failures.filter(losesWork);
  // Told once: a second close with nothing landed since quits without the changes. A quit
  // that cannot be held (a stop signal asked for it) is confirmed at once.
  if (losing.length > 0 && q.warnedAt !== openBoards.landings && (await hold(q, losing, failures))) {
    q.quitting = false;
    return;
  }
  if (!(await confirmQuit(q))) q.quitting = false;
}

if (IS_DESKTOP) attachQuitHandshake(globalThis.__VANTREL_BRIDGE__);
