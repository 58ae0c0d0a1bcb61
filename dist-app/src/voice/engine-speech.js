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

export function createNativeSpeechEngine({ onPhase = () => {} } = {}) {
  let phase = 'idle';
  let requestId = 0;
  let lastError = null;
  let listening = false;

  const tell = (detail) => {
    try {
      onPhase({ phase, detail });
    } catch {
      // a listener's fault is not the engine's
    }
  };

  function refuse(kind, message) {
    phase = 'error';
    lastError = { kind, message };
    tell(message);
    return false;
  }

  function onState(state) {
    const id = Number(state?.requestId) || 0;
    if (id !== 0 && requestId !== 0 && id < requestId) return;
    if (id !== 0) requestId = id;
    phase = typeof state?.phase === 'string' && state.phase ? state.phase : 'idle';
    const error = state?.error;
    lastError = error ? { kind: error.code || 'error', message: cut(error.message) } : null;
    tell(lastError?.message ?? '');
  }

  function listen() {
    if (listening) return;
    listening = true;
    listenNative('speech_state', onState).catch(() => {
      listening = false;
    });
  }

  async function speak(request) {
    const text = String(request?.text ?? '').trim();
    if (!text) return false;
    if (!hasNativeVoice()) {
      return refuse('engine-missing', 'Reply speech needs the native voice layer, which ships with the desktop build.');
    }
    if (text.length > REQUEST_CAP_BYTES) {
      return refuse(
        'request-too-long',
        `That text is longer than the ${REQUEST_CAP_BYTES} character reply-speech limit, so none of it was read.`,
      );
    }
    if (!request?.selectionId) return refuse('voice-missing', 'No speaker is chosen, so nothing was read aloud.');
    listen();
    phase = 'accepted';
    lastError = null;
    tell('');
    const speed = Number(request.speed);
    try {
      const answer = await native.speak({
        text,
        selectionId: String(request.selectionId),
        speed: speed && !Number.isNaN(speed) ? speed : 1,
        volume: cleanVolume(request.volume),
      });
      const id = Number(answer?.requestId);
      if (Number.isFinite(id) && id > 0) requestId = Math.max(requestId, id);
      return true;
    } catch (err) {
      return refuse('speak-failed', cut(err?.message ?? err));
    }
  }

  function stop() {
    const wasBusy = BUSY.has(phase);
    phase = 'idle';
    if (hasNativeVoice()) native.speechStop().catch(() => {});
    tell('');
    return wasBusy;
  }

  return {
    get available() {
      return hasNativeVoice();
    },
    get phase() {
      return phase;
    },
    get requestId() {
      return requestId;
    },
    get speaking() {
      return phase === 'playing';
    },
    get busy() {
      return BUSY.has(phase);
    },
    get lastError() {
      return lastError;
    },
    speak,
    stop,
  };
}
