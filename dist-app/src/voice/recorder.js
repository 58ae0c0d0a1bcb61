// The page side of the native voice-note recorder: starts it on the microphone of the voice
// preferences, polls its status for the elapsed time and level while it records, and keeps or
// throws away the clip. A recording that the native side ended by itself is reported once.
import { loadPrefs } from './prefs.js';
import { hasNativeVoice, native } from './seam.js';

export const POLL_MS = 120;

export function recordingAvailable() {
  return hasNativeVoice();
}

export function voiceNoteTitle(now = new Date()) {
  return `Voice note ${now.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' })}`;
}

function refusal(code, message) {
  const err = new Error(message);
  err.code = code;
  return err;
}

const clampLevel = (v) => {
  const n = Number(v);
  return Number.isFinite(n) ? Math.min(1, Math.max(0, n)) : 0;
};

// Why the native recorder stopped on its own, in its words or ours.
const stoppedWhy = (status) =>
  typeof status.error === 'string' && status.error ? status.error : 'The microphone stopped, so the recording ended.';

export function createRecorder({ onLevel = () => {}, onDeviceNote = null, onFailure = () => {} } = {}) {
  let live = false;
  let elapsed = 0;
  let timer = null;
  let announcedDeviceNote = false;

  const stopPolling = () => {
    clearInterval(timer);
    timer = null;
  };

  async function poll() {
    let status;
    try {
      status = await native.clipRecordStatus();
    } catch {
      return; // a missed poll is not a failure; the next one asks again
    }
    if (!live) return;
    const ms = Number(status?.elapsedMs);
    elapsed = Number.isFinite(ms) && ms > 0 ? ms : 0;
    onLevel(clampLevel(status?.level));
    const note = typeof status?.deviceNote === 'string' ? status.deviceNote : '';
    if (note && !announcedDeviceNote) {
      announcedDeviceNote = true;
      onDeviceNote?.(note);
    }
    if (status?.recording === false) {
      stopPolling();
      live = false;
      onFailure(stoppedWhy(status));
    }
  }

  async function start() {
    if (!hasNativeVoice()) {
      throw refusal(
        'recorder-missing',
        'Recording needs the native voice layer, which ships with the desktop build. This build is running in a browser, so a voice note has to be added as a file.',
      );
    }
    if (live) throw refusal('already-recording', 'A voice note is already recording.');
    announcedDeviceNote = false;
    await native.clipRecordStart(loadPrefs().inputDevice || null);
    live = true;
    elapsed = 0;
    timer = setInterval(poll, POLL_MS);
    return true;
  }

  async function stop() {
    if (!live) return null;
    live = false;
    stopPolling();
    onLevel(0);
    return native.clipRecordStop();
  }

  function cancel() {
    if (!live) return false;
    live = false;
    stopPolling();
    onLevel(0);
    native.clipRecordCancel().catch(() => {});
    return true;
  }

  return {
    start,
    stop,
    cancel,
    get recording() {
      return live;
    },
    get elapsedMs() {
      return elapsed;
    },
  };
}
