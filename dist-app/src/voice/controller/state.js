// The voice controller's state record and what reads it: the snapshot the panels paint from,
// published as "voice-state" at most once per frame, and the preferences and board settings it
// writes.

import { formatPackageSize, packageStatus, SPEECH_PACKAGE, DICTATION_PACKAGE } from '../seam.js';
import { gapSecOf, GAP_KEY } from '../converse.js';
import { loadPrefs, savePrefs } from '../prefs.js';
import { speakerById } from '../speakers.js';
import { readCapOf, READ_CAP_KEY } from '../readcap.js';

export const STACK_NATIVE = 'Native voice stack: sherpa dictation and Kokoro reply speech.';
export const STACK_ABSENT =
  'This build has no voice layer. Dictation and reply speech are sherpa and Kokoro, and both ship with the desktop app — nothing here substitutes a browser engine for either.';
export const PACKAGES = [DICTATION_PACKAGE, SPEECH_PACKAGE];
const SETTING_WAIT_MS = 400;

const listOf = (available, reason) => ({ available, read: false, devices: [], defaultName: '', reason });

// The one record a mounted controller keeps: what it was handed, the last known state of
// packages, languages, microphones and speakers, and its engines once they are made.
export function makeVoiceState({ store, timers, storage, native_ }) {
  return {
    store,
    timers,
    storage,
    native_,
    notice: (text, kind = 'bad') => store.emit('notice', { text, kind }),
    prefs: storage === undefined ? loadPrefs() : loadPrefs(storage),
    mode: 'dictate',
    speechLine: 'Idle.',
    speakingId: '',
    packages: PACKAGES.map((p) => ({ ...packageStatus(p), label: p.label, size: formatPackageSize(p.bytes) })),
    languages: { available: native_, read: false, active: 'en', held: '', languages: [], reason: '' },
    devices: listOf(native_, native_ ? '' : 'Choosing a microphone needs the desktop build.'),
    outputs: { ...listOf(native_, native_ ? '' : 'Choosing a speaker needs the desktop build.'), selectedName: '' },
    watch: null,
    pending: new Map(), // board setting key -> {value, timer}
    paintQueued: false,
    cues: null,
    speech: null,
    reading: null,
    dictation: null,
  };
}

export function paint(v) {
  if (v.paintQueued) return;
  v.paintQueued = true;
  const flush = () => {
    v.paintQueued = false;
    v.store.emit('voice-state', snapshot(v));
  };
  const hidden = globalThis.document?.hidden === true;
  if (!hidden && typeof v.timers.requestAnimationFrame === 'function') v.timers.requestAnimationFrame(flush);
  else v.timers.setTimeout(flush, 0);
}

export const speechState = (v) => v.packages.find((p) => p.id === SPEECH_PACKAGE.id)?.state ?? 'unknown';

function renderedBy(v) {
  const voice = speakerById(v.prefs.selection);
  if (!voice) return 'No speaker has been read from this machine yet.';
  if (speechState(v) === 'installed')
    return `${voice.displayName} (sid ${voice.sid}) is rendered by the installed Kokoro package.`;
  return `${voice.displayName} (sid ${voice.sid}) is selected but not yet installed: the Kokoro package that renders it is not on this machine, so replies stay silent — nothing stands in for it.`;
}

export function snapshot(v) {
  return {
    stackLine: v.native_ ? STACK_NATIVE : STACK_ABSENT,
    mode: v.mode,
    gapSec: settingOf(v, GAP_KEY, gapSecOf),
    listening: v.dictation.listening,
    dictationLine: v.dictation.line,
    level: v.dictation.level,
    prefs: { ...v.prefs },
    renderedBy: renderedBy(v),
    readCap: settingOf(v, READ_CAP_KEY, readCapOf),
    speechBusy: v.speech.busy,
    speakingId: v.speakingId,
    speechLine: v.speechLine,
    packages: v.packages.map((p) => ({
      id: p.id,
      label: p.label,
      size: p.size,
      files: p.files,
      state: p.state,
      reason: p.reason,
    })),
    languages: { ...v.languages, languages: v.languages.languages.slice() },
    devices: { ...v.devices, devices: v.devices.devices.slice() },
    outputs: { ...v.outputs, devices: v.outputs.devices.slice() },
  };
}

export function setPrefs(v, patch) {
  const saved = savePrefs({ ...v.prefs, ...patch }, ...(v.storage === undefined ? [] : [v.storage]));
  v.prefs = saved.prefs;
  if (!saved.ok) v.notice(`Voice preferences could not be saved: ${saved.reason}`);
  paint(v);
}

// A newer value for the same key replaces a pending write; each key lands as its own step.
export function writeSetting(v, key, value) {
  const was = v.pending.get(key);
  if (was !== undefined) v.timers.clearTimeout(was.timer);
  v.pending.set(key, {
    value,
    timer: v.timers.setTimeout(() => {
      v.pending.delete(key);
      v.store.mutate(`voice ${key}`, (d) => {
        if (!d.settings || typeof d.settings !== 'object') d.settings = {};
        d.settings[key] = value;
      });
    }, SETTING_WAIT_MS),
  });
}

// What the board will hold once a pending write lands, so a field does not flick back.
const settingOf = (v, key, read) => (v.pending.has(key) ? v.pending.get(key).value : read(v.store.doc));
