// Short gliding tones that mark the microphone opening and closing, played through the page's
// own audio context so they need no file and no native call.

export const CUE_TONES = Object.freeze({
  start: Object.freeze({ from: 660, to: 1046, ms: 90, gain: 0.055, wave: 'sine' }),
  stop: Object.freeze({ from: 1046, to: 660, ms: 120, gain: 0.055, wave: 'sine' }),
  'record-start': Object.freeze({ from: 165, to: 247, ms: 130, gain: 0.075, wave: 'triangle' }),
  'record-stop': Object.freeze({ from: 247, to: 165, ms: 170, gain: 0.075, wave: 'triangle' }),
});

const FLOOR = 0.0001;
const RISE_S = 0.012;
const TAIL_S = 0.02;

export const isRising = (tone) => Boolean(tone) && tone.to > tone.from;

export function peakGain(tone, volume) {
  const v = Number(volume);
  const share = Number.isFinite(v) ? Math.min(100, Math.max(0, v)) / 100 : 1;
  return Math.max(FLOOR, tone.gain * share);
}

function defaultContext() {
  const Ctx = globalThis.AudioContext ?? globalThis.webkitAudioContext;
  if (typeof Ctx !== 'function') throw new Error('this build has no audio output');
  return new Ctx();
}

export function createVoiceCues({ getEnabled = () => true, getLevel = () => 100, makeContext = defaultContext } = {}) {
  let ctx = null;
  let reason = '';

  function context() {
    if (ctx || reason) return ctx;
    try {
      ctx = makeContext();
      if (!ctx) throw new Error('this build has no audio output');
    } catch (err) {
      ctx = null;
      reason = err?.message || 'this build has no audio output';
    }
    return ctx;
  }

  function play(which) {
    const tone = CUE_TONES[which];
    if (!tone) return null;
    const base = { which, from: tone.from, to: tone.to, ms: tone.ms, wave: tone.wave };
    if (getEnabled() === false) return { ...base, played: false, why: 'the ping is switched off' };
    const ac = context();
    if (!ac) return { ...base, played: false, why: reason };
    try {
      void ac.resume?.()?.catch?.(() => {});
      const t0 = ac.currentTime;
      const end = t0 + tone.ms / 1000;
      const osc = ac.createOscillator();
      const gain = ac.createGain();
      osc.type = tone.wave;
      osc.frequency.setValueAtTime(tone.from, t0);
      osc.frequency.exponentialRampToValueAtTime(tone.to, end);
      gain.gain.setValueAtTime(FLOOR, t0);
      gain.gain.exponentialRampToValueAtTime(peakGain(tone, getLevel()), t0 + RISE_S);
      gain.gain.exponentialRampToValueAtTime(FLOOR, end);
      osc.connect(gain);
      gain.connect(ac.destination);
      osc.onended = () => {
        osc.disconnect();
        gain.disconnect();
      };
      osc.start(t0);
      osc.stop(end + TAIL_S);
      return { ...base, played: true, why: '' };
    } catch (err) {
      return { ...base, played: false, why: err?.message || String(err) };
    }
  }

  return {
    play,
    get reason() {
      return reason;
    },
  };
}
