// Turns the native dictation events into page voice events. A generation counter and the session
// fence make sure a stop, a failed start or a newer start leaves no words of the old one behind.

import { hasNativeVoice, listenNative, native, sentenceOf } from './seam.js';
import { makeEvent, createSessionFence } from './events.js';

export const STOP_WAIT_MS = 1500;
const NATIVE_EVENTS = ['dictation_state', 'dictation_partial', 'dictation_final'];

function coded(code, message) {
  const err = new Error(message);
  err.code = code;
  return err;
}

// The page state a native status record stands for.
export function pageStateOf(payload) {
  if (typeof payload?.error === 'string' && payload.error !== '') return 'error';
  if (payload?.running !== true) return 'idle';
  return payload?.microphoneOpen === true ? 'listening' : 'starting';
}

// The engine's record: the session fence, the page state, the generation of the current start,
// the native subscriptions and the release of a stop under way. The functions below are each
// handed it.

function emit(e, kind, payload) {
  const ev = makeEvent(kind, payload);
  if (e.fence.accepts(ev)) e.onEvent(ev);
}

function unsubscribe(e) {
  const list = e.offs;
  e.offs = [];
  for (const off of list) off();
}

function onState(e, gen, payload) {
  if (gen !== e.generation) return;
  if (payload?.running !== true && e.releaseStop) e.releaseStop();
  const next = pageStateOf(payload);
  if (e.state === 'stopping' && next !== 'idle' && next !== 'error') return;
  e.state = next;
  const detail = next === 'error' ? payload.error : '';
  const notice = typeof payload?.notice === 'string' ? payload.notice : '';
  emit(e, 'state', { session: e.fence.current, state: next, detail, notice });
  if (next === 'error') e.fence.close();
}

function onText(e, gen, kind, payload) {
  if (gen !== e.generation) return;
  const session = Number(payload?.session);
  if (!Number.isFinite(session) || session === 0 || payload?.utterance == null) return;
  // Words may come before the status read names the session; after an error closed the
  // fence they belong to a session that is over.
  const live = e.state === 'starting' || e.state === 'listening';
  if (e.fence.current === 0 && live) e.fence.adopt(session);
  emit(e, kind, { session, utterance: payload.utterance, text: payload?.text });
}

const HANDLERS = {
  dictation_state: onState,
  dictation_partial: (e, gen, p) => onText(e, gen, 'partial', p),
  dictation_final: (e, gen, p) => onText(e, gen, 'final', p),
};

function subscribe(e, gen) {
  return Promise.all(
    NATIVE_EVENTS.map((name) =>
      listenNative(name, (payload) => HANDLERS[name](e, gen, payload)).then((off) => {
        // A subscription that lands after this start was abandoned is released at once.
        if (gen !== e.generation) off();
        else e.offs.push(off);
      }),
    ),
  );
}

function settle(e) {
  e.generation += 1;
  unsubscribe(e);
  e.fence.close();
  e.state = 'idle';
  e.releaseStop = null;
}

async function start(e, config = {}) {
  if (!hasNativeVoice()) {
    throw coded(
      'engine-missing',
      'Dictation needs the native voice layer, which ships with the desktop build. This build is running in a browser.',
    );
  }
  if (e.fence.current !== 0 || e.state === 'listening') {
    throw coded('session-live', 'A dictation session is already running. Stop it before starting another.');
  }
  e.generation += 1;
  const gen = e.generation;
  e.state = 'starting';
  emit(e, 'state', { session: e.fence.current, state: 'starting' });
  await subscribe(e, gen);
  try {
    await native.dictationStart(config.pauseMs, config.languageId, config.deviceName, config.holdModel);
  } catch (err) {
    if (gen === e.generation) {
      unsubscribe(e);
      e.state = 'idle';
    }
    throw coded('start-failed', sentenceOf(err));
  }
  try {
    const status = await native.dictationStatus(config.languageId);
    if (gen === e.generation) e.fence.adopt(status?.session);
  } catch {
    // The session id also arrives with the first words; a failed read only delays adoption.
  }
  return e.fence.current;
}

async function stop(e) {
  if (e.state === 'idle' && e.fence.current === 0) return false;
  const gen = e.generation;
  e.state = 'stopping';
  emit(e, 'state', { session: e.fence.current, state: 'stopping' });
  const ended = new Promise((resolve) => {
    const timer = setTimeout(resolve, e.stopWaitMs);
    e.releaseStop = () => {
      clearTimeout(timer);
      resolve();
    };
  });
  try {
    await native.dictationStop(true);
  } catch (err) {
    if (gen === e.generation) settle(e);
    throw new Error(sentenceOf(err));
  }
  await ended;
  if (gen === e.generation) settle(e);
  return true;
}

export function createNativeDictationEngine({ onEvent = () => {}, stopWaitMs = STOP_WAIT_MS } = {}) {
  const e = {
    onEvent,
    stopWaitMs,
    fence: createSessionFence(),
    state: 'idle',
    generation: 0,
    offs: [],
    releaseStop: null,
  };
  return {
    name: 'native',
    get available() {
      return hasNativeVoice();
    },
    get state() {
      return e.state;
    },
    get session() {
      return e.fence.current;
    },
    start: (config) => start(e, config),
    stop: () => stop(e),
  };
}
