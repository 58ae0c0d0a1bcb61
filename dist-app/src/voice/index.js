// The voice controller: the one owner of voice state in the page. It holds the preferences and
// the last known state of packages, languages, microphones and speakers, answers the panels'
// bus events, publishes a snapshot of itself as "voice-state" at most once per frame, and backs
// the agent tools that read and change an agent's own voice settings.

import { hasNativeVoice, native } from './seam.js';
import { createNativeDictationEngine } from './engine-dictation.js';
import { createNativeSpeechEngine } from './engine-speech.js';
import { createReading } from './reading.js';
import { createVoiceCues } from './cues.js';
import { createDictation } from './dictation.js';
import { normalizePrefs } from './prefs.js';
import { setAppSpeaker, onSpeakerTrouble } from './audio-output.js';
import { capabilitiesFrom, judgeVoiceSetting, notMountedCapabilities } from './agent-voice.js';
import { makeVoiceState, paint, snapshot } from './controller/state.js';
import { readNative } from './controller/native-reads.js';
import { act } from './controller/verbs.js';

export { STACK_ABSENT, STACK_NATIVE } from './controller/state.js';

let mounted = null; // the controller of this page, once mounted

// The cues, the reply speech, the reading of cards and the dictation, made into the state record.
function makeEngines(v) {
  v.cues = createVoiceCues({ getEnabled: () => v.prefs.cues !== false, getLevel: () => v.prefs.volume });
  v.speech = createNativeSpeechEngine({
    onPhase: ({ phase, detail }) => {
      v.speechLine = detail ? `${phase} — ${detail}` : `Reply speech: ${phase}.`;
      paint(v);
    },
  });
  v.reading = createReading({ store: v.store, speech: v.speech, getPrefs: () => v.prefs, notice: v.notice });
  const dictationEngine = createNativeDictationEngine({ onEvent: (ev) => v.dictation?.onEvent(ev) });
  v.dictation = createDictation({
    store: v.store,
    engine: dictationEngine,
    cues: v.cues,
    getPrefs: () => v.prefs,
    getMode: () => v.mode,
    notice: v.notice,
    paint: () => paint(v),
    // Only a reading under way is stopped: a native stop per partial word would flood the bridge.
    bargeIn: () => {
      if (v.speech.busy) v.speech.stop();
    },
    timers: v.timers,
  });
}

// The bus events the controller answers; gives the functions that stop listening.
function listenBus(v) {
  const { store, dictation, reading, speech, notice } = v;
  return [
    store.on('dictation-toggle', () => dictation.toggle()),
    store.on('dictate-field', (p) => dictation.onDictateField(p)),
    store.on('voice-sent', (p) => dictation.onSent(p)),
    store.on('voice-read', () => void readNative(v)),
    store.on('voice-action', (p) => {
      const out = act(v, p?.verb, p?.value);
      if (p && typeof p === 'object') p.result = out;
      if (p?.verb === 'snapshot' && p && typeof p === 'object') p.snapshot = snapshot(v);
    }),
    store.on('voice-toggle', () => store.emit('settings-toggle', { section: 'assistant' })),
    store.on('voice-open', () => store.emit('settings-open', { section: 'assistant' })),
    store.on('speak-selection', () => {
      const first = [...(store.selection ?? [])][0];
      if (!first) return notice('Nothing selected to read.');
      void reading.speakBranch(first);
    }),
    store.on('speak-stop', () => {
      speech.stop();
      paint(v);
    }),
    store.on('speak', (p) => void reading.speakText(p?.text, true)),
    store.on('ai-reply', (p) => {
      v.speakingId = String(p?.turnId ?? '');
      if (v.prefs.enabled) void reading.speakText(p?.text, false);
      paint(v);
    }),
    store.on('speak-reply', (p) => {
      v.speakingId = String(p?.id ?? '');
      void reading.speakText(p?.text, true);
      paint(v);
    }),
    store.on('change', () => paint(v)),
  ];
}

const isTyping = (el) =>
  Boolean(el) && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName ?? ''));

// Ctrl+Shift+V opens the voice settings, unless a field has the keys.
function voiceKey(store) {
  return (e) => {
    if (!(e.ctrlKey || e.metaKey) || !e.shiftKey || e.altKey || String(e.key).toLowerCase() !== 'v') return;
    if (isTyping(e.target) || isTyping(globalThis.document?.activeElement)) return;
    e.preventDefault();
    store.emit('settings-toggle', { section: 'assistant' });
  };
}

// The controller the page keeps while mounted: what the agent tools and the panels call.
function makeController(v, offs, onKey, offTrouble) {
  const controller = {
    snapshot: () => snapshot(v),
    readNative: () => readNative(v),
    act: (verb, value) => act(v, verb, value),
    paint: () => paint(v),
    playCue: (which) => v.cues.play(which),
    get languagesRead() {
      return v.languages.read;
    },
    destroy() {
      for (const off of offs) off?.();
      offTrouble?.();
      globalThis.document?.removeEventListener?.('keydown', onKey);
      for (const p of v.pending.values()) v.timers.clearTimeout(p.timer);
      if (v.watch !== null) v.timers.clearTimeout(v.watch);
      if (mounted === controller) mounted = null;
    },
  };
  return controller;
}

export function mountVoice({ store, renderer = null, timers = globalThis, storage = undefined } = {}) {
  const native_ = hasNativeVoice();
  const v = makeVoiceState({ store, timers, storage, native_ });
  makeEngines(v);
  const offs = listenBus(v);
  const onKey = voiceKey(store);
  globalThis.document?.addEventListener?.('keydown', onKey);
  const offTrouble = onSpeakerTrouble((sentence) => v.notice(sentence, 'ok'));

  if (v.prefs.outputDevice) {
    setAppSpeaker(v.prefs.outputDevice, { fromHuman: false });
    if (native_) native.setOutputDevice(v.prefs.outputDevice).catch(() => {});
  }

  const controller = makeController(v, offs, onKey, offTrouble);
  mounted = controller;
  paint(v);

  return {
    stack: native_ ? 'native' : 'absent',
    cues: v.cues,
    toggle: () => v.dictation.toggle(),
    get listening() {
      return v.dictation.listening;
    },
    speakText: (text, explicit) => v.reading.speakText(text, explicit),
    speakBranch: (id) => v.reading.speakBranch(id),
    stopSpeaking: () => v.speech.stop(),
    transcribeClip,
    get prefs() {
      return normalizePrefs({ ...v.prefs });
    },
    renderer,
    controller,
  };
}

export function playCue(which) {
  if (!mounted) return { which, played: false, why: 'the voice subsystem is not mounted' };
  return mounted.playCue(which);
}

export function transcribeClip(assetRef) {
  if (!assetRef) {
    return Promise.reject(
      new Error('That clip is a link rather than stored audio, so there is nothing here to transcribe.'),
    );
  }
  return native.clipTranscribe(assetRef);
}

export function voiceCapabilities() {
  if (!mounted) return notMountedCapabilities();
  void mounted.readNative();
  return capabilitiesFrom(mounted.snapshot());
}

export function applyVoiceSetting(verb, value) {
  const judged = judgeVoiceSetting(verb, value, { mounted: Boolean(mounted), snap: mounted?.snapshot() });
  if (judged.readAgain) voiceCapabilities();
  if (!judged.ok) return { ok: false, reason: judged.reason };
  mounted.act(judged.verb, judged.value);
  return { ok: true, verb: judged.verb, value: judged.value, said: judged.said };
}
