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

export function createNativeDictationEngine({ onEvent = () => {}, stopWaitMs = STOP_WAIT_MS } = {}) {
  const fence = createSessionFence();
  let state = 'idle';
  let generation = 0;
  let offs = [];
  let releaseStop = null;

  const emit = (kind, payload) => {
    const ev = makeEvent(kind, payload);
    if (fence.accepts(ev)) onEvent(ev);
  };

  const unsubscribe = () => {
    const list = offs;
    offs = [];
    for (const off of list) off();
  };

  function onState(gen, payload) {
    if (gen !== generation) return;
    if (payload?.running !== true && releaseStop) releaseStop();
    const next = pageStateOf(payload);
    if (state === 'stopping' && next !== 'idle' && next !== 'error') return;
    state = next;
    const detail = next === 'error' ? payload.error : '';
    const notice = typeof payload?.notice === 'string' ? payload.notice : '';
    emit('state', { session: fence.current, state: next, detail, notice });
    if (next === 'error') fence.close();
  }

  function onText(gen, kind, payload) {
    if (gen !== generation) return;
    const session = Number(payload?.session);
    if (!Number.isFinite(session) || session === 0 || payload?.utterance == null) return;
    // Words may come before the status read names the session; after an error closed the
    // fence they belong to a session that is over.
    const live = state === 'starting' || state === 'listening';
    if (fence.current === 0 && live) fence.adopt(session);
    emit(kind, { session, utterance: payload.utterance, text: payload?.text });
  }

  const HANDLERS = {
    dictation_state: onState,
    dictation_partial: (gen, p) => onText(gen, 'partial', p),
    dictation_final: (gen, p) => onText(gen, 'final', p),
  };

  function subscribe(gen) {
    return Promise.all(
      NATIVE_EVENTS.map((name) =>
        listenNative(name, (payload) => HANDLERS[name](gen, payload)).then((off) => {
          // A subscription that lands after this start was abandoned is released at once.
          if (gen !== generation) off();
          else offs.push(off);
        }),
      ),
    );
  }

  function settle() {
    generation += 1;
    unsubscribe();
    fence.close();
    state = 'idle';
    releaseStop = null;
  }

  async function start(config = {}) {
    if (!hasNativeVoice()) {
      throw coded(
        'engine-missing',
        'Dictation needs the native voice layer, which ships with the desktop build. This build is running in a browser.',
      );
    }
    if (fence.current !== 0 || state === 'listening') {
      throw coded('session-live', 'A dictation session is already running. Stop it before starting another.');
    }
    generation += 1;
    const gen = generation;
    state = 'starting';
    emit('state', { session: fence.current, state: 'starting' });
    await subscribe(gen);
    try {
      await native.dictationStart(config.pauseMs, config.languageId, config.deviceName, config.holdModel);
    } catch (err) {
      if (gen === generation) {
        unsubscribe();
        state = 'idle';
      }
      throw coded('start-failed', sentenceOf(err));
    }
    try {
      const status = await native.dictationStatus(config.languageId);
      if (gen === generation) fence.adopt(status?.session);
    } catch {
      // The session id also arrives with the first words; a failed read only delays adoption.
    }
    return fence.current;
  }

  async function stop() {
    if (state === 'idle' && fence.current === 0) return false;
    const gen = generation;
    state = 'stopping';
    emit('state', { session: fence.current, state: 'stopping' });
    const ended = new Promise((resolve) => {
      const timer = setTimeout(resolve, stopWaitMs);
      releaseStop = () => {
        clearTimeout(timer);
        resolve();
      };
    });
    try {
      await native.dictationStop(true);
    } catch (err) {
      if (gen === generation) settle();
      throw new Error(sentenceOf(err));
    }
    await ended;
    if (gen === generation) settle();
    return true;
  }

  return {
    name: 'native',
    get available() {
      return hasNativeVoice();
    },
    get state() {
      return state;
    },
    get session() {
      return fence.current;
    },
    start,
    stop,
  };
}
