// The page's reply-speech engine: checks a request, hands it to the native reader and follows
// the native speech states. Request ids only grow, so a state of an older request that arrives
// after a newer one started is dropped.
import { hasNativeVoice, listenNative, native } from './seam.js';

export const REQUEST_CAP_BYTES = 16 * 1024;
const BUSY = new Set(['accepted', 'preparing', 'synthesizing', 'playing']);
const MESSAGE_CAP = 240;

const cut = (text) => String(text ?? '').slice(0, MESSAGE_CAP);

function cleanVolume(value) {
  const n = Number(value);
  if (Number.isNaN(n)) return 0;
  return Math.min(100, Math.max(0, Math.round(n)));
}

// The engine's record: the phase, the newest request id, the last error and whether the native
// states are listened to. The functions below are each handed it.

function tell(e, detail) {
  try {
    e.onPhase({ phase: e.phase, detail });
  } catch {
    // a listener's fault is not the engine's
  }
}

function refuse(e, kind, message) {
  e.phase = 'error';
  e.lastError = { kind, message };
  tell(e, message);
  return false;
}

function onState(e, state) {
  const id = Number(state?.requestId) || 0;
  if (id !== 0 && e.requestId !== 0 && id < e.requestId) return;
  if (id !== 0) e.requestId = id;
  e.phase = typeof state?.phase === 'string' && state.phase ? state.phase : 'idle';
  const error = state?.error;
  e.lastError = error ? { kind: error.code || 'error', message: cut(error.message) } : null;
  tell(e, e.lastError?.message ?? '');
}

function listen(e) {
  if (e.listening) return;
  e.listening = true;
  listenNative('speech_state', (state) => onState(e, state)).catch(() => {
    e.listening = false;
  });
}

// Whether a request can be read: a refusal is said and recorded, and answers false.
function canRead(e, text, request) {
  if (!hasNativeVoice()) {
    return refuse(
      e,
      'engine-missing',
      'Reply speech needs the native voice layer, which ships with the desktop build.',
    );
  }
  if (text.length > REQUEST_CAP_BYTES) {
    return refuse(
      e,
      'request-too-long',
      `That text is longer than the ${REQUEST_CAP_BYTES} character reply-speech limit, so none of it was read.`,
    );
  }
  if (!request?.selectionId) return refuse(e, 'voice-missing', 'No speaker is chosen, so nothing was read aloud.');
  return true;
}

async function speak(e, request) {
  const text = String(request?.text ?? '').trim();
  if (!text) return false;
  if (!canRead(e, text, request)) return false;
  listen(e);
  e.phase = 'accepted';
  e.lastError = null;
  tell(e, '');
  const speed = Number(request.speed);
  try {
    const answer = await native.speak({
      text,
      selectionId: String(request.selectionId),
      speed: speed && !Number.isNaN(speed) ? speed : 1,
      volume: cleanVolume(request.volume),
    });
    const id = Number(answer?.requestId);
    if (Number.isFinite(id) && id > 0) e.requestId = Math.max(e.requestId, id);
    return true;
  } catch (err) {
    return refuse(e, 'speak-failed', cut(err?.message ?? err));
  }
}

function stop(e) {
  const wasBusy = BUSY.has(e.phase);
  e.phase = 'idle';
  if (hasNativeVoice()) native.speechStop().catch(() => {});
  tell(e, '');
  return wasBusy;
}

export function createNativeSpeechEngine({ onPhase = () => {} } = {}) {
  const e = { onPhase, phase: 'idle', requestId: 0, lastError: null, listening: false };
  return {
    get available() {
      return hasNativeVoice();
    },
    get phase() {
      return e.phase;
    },
    get requestId() {
      return e.requestId;
    },
    get speaking() {
      return e.phase === 'playing';
    },
    get busy() {
      return BUSY.has(e.phase);
    },
    get lastError() {
      return e.lastError;
    },
    speak: (request) => speak(e, request),
    stop: () => stop(e),
  };
}
