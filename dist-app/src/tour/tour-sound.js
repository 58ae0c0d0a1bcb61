// The quick intro's step sound and its level, kept in page storage for every board.
import { pageValue } from '../settings/page-value.js';

export const TOUR_SOUND_KEY = 'vantrel.tour.sound';
export const DEFAULT_TOUR_SOUND = Object.freeze({ level: 55, muted: false });
export const TOUR_CUE_FILES = Object.freeze({ intro: 'intro-step.mp3' });

function cleanLevel(value) {
  return typeof value === 'number' && Number.isFinite(value)
    ? Math.min(100, Math.max(0, Math.round(value)))
    : DEFAULT_TOUR_SOUND.level;
}

// Any stored value as a legal state: missing, unreadable or not an object reads as the default.
export function cleanTourSound(raw) {
  if (!raw || typeof raw !== 'object' || Array.isArray(raw)) return { ...DEFAULT_TOUR_SOUND };
  return { level: cleanLevel(raw.level), muted: raw.muted === true };
}

// Read afresh every time: a page that cannot store keeps the default next time; the tour goes on.
const stored = pageValue(TOUR_SOUND_KEY, { clean: cleanTourSound });

export function readTourSound() {
  return stored.read();
}

// A level stores the level and unmutes; `muted` stores that. Answers the state after it.
export function setTourSound(patch = {}) {
  const before = readTourSound();
  const next = { ...before };
  if (typeof patch.level === 'number' && Number.isFinite(patch.level)) {
    next.level = cleanLevel(patch.level);
    next.muted = false;
  }
  if (typeof patch.muted === 'boolean') next.muted = patch.muted;
  if (next.level === before.level && next.muted === before.muted) return before;
  return stored.write(next).value;
}

export function onTourSound(listener) {
  return stored.on(listener);
}

// `route(audio)` sends an audio element to the app's chosen speaker, when there is one.
export function createTourSound({ root = 'sound/', route = null, doc = globalThis.document } = {}) {
  const made = new Map();
  const sound = { blocked: null };

  function audioOf(which) {
    if (made.has(which)) return made.get(which);
    const Audio = doc?.defaultView?.Audio;
    if (typeof Audio !== 'function') return null;
    const audio = new Audio(`${root}${TOUR_CUE_FILES[which]}`);
    audio.preload = 'auto';
    try {
      route?.(audio);
    } catch {
      // Unrouted, it plays on the default speaker.
    }
    made.set(which, audio);
    return audio;
  }

  sound.play = (which) => {
    if (!Object.hasOwn(TOUR_CUE_FILES, which)) return undefined;
    const state = readTourSound();
    if (state.muted) return { which, played: false, why: 'the cue is muted' };
    if (state.level === 0) return { which, played: false, why: 'the cue is turned all the way down' };
    const audio = audioOf(which);
    if (!audio) return { which, played: false, why: 'this build has no audio output' };
    audio.volume = state.level / 100;
    audio.currentTime = 0;
    const played = audio.play();
    played?.catch?.((error) => {
      sound.blocked = error?.name || 'Error';
    });
    return { which, src: audio.src, played: true, why: '' };
  };
  sound.destroy = () => {
    for (const audio of made.values()) audio.pause?.();
    made.clear();
  };
  return sound;
}
