// The voice controller: the one owner of voice state in the page. It holds the preferences and
// the last known state of packages, languages, microphones and speakers, answers the panels'
// bus events, publishes a snapshot of itself as "voice-state" at most once per frame, and backs
// the agent tools that read and change an agent's own voice settings.

import {
  DICTATION_PACKAGE,
  SPEECH_PACKAGE,
  formatPackageSize,
  hasNativeVoice,
  native,
  packageStatus,
  readLanguageCatalog,
  readPackageStatus,
  sentenceOf,
  voiceSentence,
} from './seam.js';
import { createNativeDictationEngine } from './engine-dictation.js';
import { createNativeSpeechEngine } from './engine-speech.js';
import { createReading } from './reading.js';
import { createVoiceCues } from './cues.js';
import { createDictation } from './dictation.js';
import { cleanGapSec, gapSecOf, GAP_KEY } from './converse.js';
import { loadPrefs, savePrefs, normalizePrefs, cleanLanguage, cleanInputDevice } from './prefs.js';
import { speakerById } from './speakers.js';
import { cleanReadCap, readCapOf, READ_CAP_KEY } from './readcap.js';
import { routeElement, setAppSpeaker, onSpeakerTrouble } from './audio-output.js';
import { capabilitiesFrom, judgeVoiceSetting, notMountedCapabilities } from './agent-voice.js';

export const STACK_NATIVE = 'Native voice stack: sherpa dictation and Kokoro reply speech.';
export const STACK_ABSENT =
  'This build has no voice layer. Dictation and reply speech are sherpa and Kokoro, and both ship with the desktop app — nothing here substitutes a browser engine for either.';
const FALLBACK_VOICE = 'kokoro.multi.v1_0.af_alloy';
const PREVIEW_SENTENCE = 'This is how your replies will sound on this board.';
const WATCH_MS = 1500;
const SETTING_WAIT_MS = 400;
const PACKAGES = [DICTATION_PACKAGE, SPEECH_PACKAGE];

let mounted = null; // the controller of this page, once mounted

const listOf = (available, reason) => ({ available, read: false, devices: [], defaultName: '', reason });

export function mountVoice({ store, renderer = null, timers = globalThis, storage = undefined } = {}) {
  const native_ = hasNativeVoice();
  const notice = (text, kind = 'bad') => store.emit('notice', { text, kind });
  const c = {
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
  };

  // ---------------------------------------------------------------- painting
  let paintQueued = false;
  function paint() {
    if (paintQueued) return;
    paintQueued = true;
    const flush = () => {
      paintQueued = false;
      store.emit('voice-state', snapshot());
    };
    const hidden = globalThis.document?.hidden === true;
    if (!hidden && typeof timers.requestAnimationFrame === 'function') timers.requestAnimationFrame(flush);
    else timers.setTimeout(flush, 0);
  }

  function renderedBy() {
    const voice = speakerById(c.prefs.selection);
    if (!voice) return 'No speaker has been read from this machine yet.';
    if (speechState() === 'installed')
      return `${voice.displayName} (sid ${voice.sid}) is rendered by the installed Kokoro package.`;
    return `${voice.displayName} (sid ${voice.sid}) is selected but not yet installed: the Kokoro package that renders it is not on this machine, so replies stay silent — nothing stands in for it.`;
  }
  const speechState = () => c.packages.find((p) => p.id === SPEECH_PACKAGE.id)?.state ?? 'unknown';

  function snapshot() {
    return {
      stackLine: native_ ? STACK_NATIVE : STACK_ABSENT,
      mode: c.mode,
      gapSec: settingOf(GAP_KEY, gapSecOf),
      listening: dictation.listening,
      dictationLine: dictation.line,
      level: dictation.level,
      prefs: { ...c.prefs },
      renderedBy: renderedBy(),
      readCap: settingOf(READ_CAP_KEY, readCapOf),
      speechBusy: speech.busy,
      speakingId: c.speakingId,
      speechLine: c.speechLine,
      packages: c.packages.map((p) => ({
        id: p.id,
        label: p.label,
        size: p.size,
        files: p.files,
        state: p.state,
        reason: p.reason,
      })),
      languages: { ...c.languages, languages: c.languages.languages.slice() },
      devices: { ...c.devices, devices: c.devices.devices.slice() },
      outputs: { ...c.outputs, devices: c.outputs.devices.slice() },
    };
  }

  // ---------------------------------------------------------------- engines
  const cues = createVoiceCues({ getEnabled: () => c.prefs.cues !== false, getLevel: () => c.prefs.volume });
  const speech = createNativeSpeechEngine({
    onPhase: ({ phase, detail }) => {
      c.speechLine = detail ? `${phase} — ${detail}` : `Reply speech: ${phase}.`;
      paint();
    },
  });
  const reading = createReading({ store, speech, getPrefs: () => c.prefs, notice });
  let dictation = null;
  const dictationEngine = createNativeDictationEngine({ onEvent: (ev) => dictation?.onEvent(ev) });
  dictation = createDictation({
    store,
    engine: dictationEngine,
    cues,
    getPrefs: () => c.prefs,
    getMode: () => c.mode,
    notice,
    paint,
    // Only a reading under way is stopped: a native stop per partial word would flood the bridge.
    bargeIn: () => {
      if (speech.busy) speech.stop();
    },
    timers,
  });

  // ---------------------------------------------------------------- preferences and settings
  function setPrefs(patch) {
    const saved = savePrefs({ ...c.prefs, ...patch }, ...(storage === undefined ? [] : [storage]));
    c.prefs = saved.prefs;
    if (!saved.ok) notice(`Voice preferences could not be saved: ${saved.reason}`);
    paint();
  }

  // A newer value for the same key replaces a pending write; each key lands as its own step.
  function writeSetting(key, value) {
    const was = c.pending.get(key);
    if (was !== undefined) timers.clearTimeout(was.timer);
    c.pending.set(key, {
      value,
      timer: timers.setTimeout(() => {
        c.pending.delete(key);
        store.mutate(`voice ${key}`, (d) => {
          if (!d.settings || typeof d.settings !== 'object') d.settings = {};
          d.settings[key] = value;
        });
      }, SETTING_WAIT_MS),
    });
  }
  // What the board will hold once a pending write lands, so a field does not flick back.
  const settingOf = (key, read) => (c.pending.has(key) ? c.pending.get(key).value : read(store.doc));

  // ---------------------------------------------------------------- native reads
  async function readDevices(kind) {
    const into = kind === 'inputs' ? 'devices' : 'outputs';
    if (!native_) return;
    try {
      const list = await (kind === 'inputs' ? native.inputDevices() : native.outputDevices());
      c[into] = {
        ...c[into],
        available: true,
        read: true,
        devices: (Array.isArray(list?.devices) ? list.devices : []).filter((d) => typeof d?.name === 'string'),
        defaultName: typeof list?.defaultName === 'string' ? list.defaultName : '',
        reason: '',
        ...(into === 'outputs'
          ? { selectedName: typeof list?.selectedName === 'string' ? list.selectedName : '' }
          : {}),
      };
    } catch (err) {
      const reason =
        into === 'outputs' && typeof err?.message !== 'string' ? 'The speakers could not be listed.' : sentenceOf(err);
      c[into] = { ...c[into], read: true, devices: [], reason };
    }
    paint();
  }

  async function readPackages() {
    const rows = await Promise.all(PACKAGES.map((p) => readPackageStatus(p)));
    c.packages = rows.map((r, i) => ({ ...r, label: PACKAGES[i].label, size: formatPackageSize(PACKAGES[i].bytes) }));
    paint();
    watchProgress();
  }

  async function readLanguages() {
    const cat = await readLanguageCatalog();
    const rows = cat.languages;
    if (cat.available) {
      const want = c.prefs.language;
      const match = rows.find((r) => r.id === want || r.tag === want);
      if (!match && rows.length) setPrefs({ language: 'en' });
      cat.active = match?.id ?? cat.active ?? c.prefs.language;
    }
    c.languages = { ...cat, read: true };
    paint();
    watchProgress();
  }

  function readNative() {
    paint();
    return Promise.all([readPackages(), readLanguages(), readDevices('inputs'), readDevices('outputs')]);
  }

  function installing() {
    return (
      c.packages.some((p) => p.state === 'installing') || c.languages.languages.some((r) => r.state === 'installing')
    );
  }

  function watchProgress() {
    if (c.watch !== null || !installing()) return;
    c.watch = timers.setTimeout(async () => {
      c.watch = null;
      await Promise.all([readPackages(), readLanguages()]);
    }, WATCH_MS);
  }

  // ---------------------------------------------------------------- verbs
  const guarded = async (work) => {
    try {
      await work();
    } catch (err) {
      notice(voiceSentence(err));
    }
  };
  const chosenVoice = () => (speakerById(c.prefs.selection) ? c.prefs.selection : FALLBACK_VOICE);

  async function chooseOutput(value) {
    const name = cleanInputDevice(value);
    setPrefs({ outputDevice: name });
    setAppSpeaker(name, { fromHuman: true });
    try {
      const answer = await native.setOutputDevice(name);
      c.outputs = {
        ...c.outputs,
        selectedName: typeof answer?.selectedName === 'string' ? answer.selectedName : c.outputs.selectedName,
        defaultName: typeof answer?.defaultName === 'string' ? answer.defaultName : c.outputs.defaultName,
      };
      if (name && answer?.available === false) {
        notice(
          `"${name}" is not on this machine right now. Replies will use the usual speaker until it is back.`,
          'ok',
        );
      }
    } catch (err) {
      notice(err?.message || 'That speaker could not be chosen.');
    }
    paint();
  }

  async function preview() {
    const voice = speakerById(c.prefs.selection);
    if (!voice) return;
    if (speechState() === 'installed') {
      await reading.speakText(PREVIEW_SENTENCE, true);
      return;
    }
    try {
      const clip = await native.voicePackagePreview(voice.id);
      const audio = new Audio(`data:${clip.mediaType};base64,${clip.dataBase64}`);
      void routeElement(audio);
      await audio.play();
    } catch (err) {
      notice(err?.message ? voiceSentence(err) : 'That preview could not be played.');
    }
  }

  const VERBS = {
    setMode: (v) => {
      c.mode = v === 'converse' ? 'converse' : 'dictate';
      dictation.cancelConverse('the mode changed');
      paint();
    },
    setGap: (v) => {
      writeSetting(GAP_KEY, cleanGapSec(v));
      paint();
    },
    setReadCap: (v) => {
      writeSetting(READ_CAP_KEY, cleanReadCap(v));
      paint();
    },
    setCues: (v) => setPrefs({ cues: v === true }),
    setModelCache: (v) => setPrefs({ modelCache: v === true }),
    setEnabled: (v) => setPrefs({ enabled: v === true }),
    setSpeaker: (v) => setPrefs({ selection: v ?? null }),
    setVolume: (v) => setPrefs({ volume: v }),
    setSpeed: (v) => setPrefs({ speed: Number(v) }),
    setInputDevice: (v) => setPrefs({ inputDevice: cleanInputDevice(v) }),
    setOutputDevice: (v) => chooseOutput(v),
    setLanguage: (v) => {
      const id = cleanLanguage(v);
      setPrefs({ language: id });
      c.languages = { ...c.languages, active: id };
      notice('Dictation will listen in that language from the next session.', 'ok');
      paint();
    },
    preview: () => preview(),
    stopSpeaking: () => {
      speech.stop();
      paint();
    },
    installPackage: (v) =>
      guarded(async () => {
        if (v === DICTATION_PACKAGE.id) await native.dictationModelInstall();
        else await native.voicePackageInstall(chosenVoice());
        notice('Download started. The card shows its progress.', 'ok');
        await readPackages();
      }),
    installLanguage: (id) =>
      guarded(async () => {
        await native.dictationModelInstall(id);
        notice('Language download started. The card shows its progress.', 'ok');
        await Promise.all([readPackages(), readLanguages()]);
      }),
    removeLanguage: (id) =>
      guarded(async () => {
        await native.dictationModelRemove(id);
        notice('That language was removed.', 'ok');
        await Promise.all([readPackages(), readLanguages()]);
      }),
    removePackage: () =>
      guarded(async () => {
        speech.stop();
        await native.voicePackageRemove(chosenVoice());
        notice('The reply voices were removed. Replies stay silent until the package is installed again.', 'ok');
        await readPackages();
      }),
    cancelInstall: () =>
      guarded(async () => {
        await native.dictationModelCancel();
        await Promise.all([readPackages(), readLanguages()]);
      }),
    showDetail: (text) => {
      const line = String(text ?? '')
        .split('\n')
        .map((l) => l.trim())
        .filter(Boolean)
        .join(' · ');
      if (line) notice(line, 'ok');
    },
    snapshot: () => {},
  };

  function act(verb, value) {
    const run = Object.hasOwn(VERBS, verb) ? VERBS[verb] : null;
    if (!run) return undefined;
    return run(value);
  }

  // ---------------------------------------------------------------- bus
  const isTyping = (el) =>
    Boolean(el) && (el.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(el.tagName ?? ''));
  const offs = [
    store.on('dictation-toggle', () => dictation.toggle()),
    store.on('dictate-field', (p) => dictation.onDictateField(p)),
    store.on('voice-sent', (p) => dictation.onSent(p)),
    store.on('voice-read', () => void readNative()),
    store.on('voice-action', (p) => {
      const out = act(p?.verb, p?.value);
      if (p && typeof p === 'object') p.result = out;
      if (p?.verb === 'snapshot' && p && typeof p === 'object') p.snapshot = snapshot();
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
      paint();
    }),
    store.on('speak', (p) => void reading.speakText(p?.text, true)),
    store.on('ai-reply', (p) => {
      c.speakingId = String(p?.turnId ?? '');
      if (c.prefs.enabled) void reading.speakText(p?.text, false);
      paint();
    }),
    store.on('speak-reply', (p) => {
      c.speakingId = String(p?.id ?? '');
      void reading.speakText(p?.text, true);
      paint();
    }),
    store.on('change', () => paint()),
  ];
  const onKey = (e) => {
    if (!(e.ctrlKey || e.metaKey) || !e.shiftKey || e.altKey || String(e.key).toLowerCase() !== 'v') return;
    if (isTyping(e.target) || isTyping(globalThis.document?.activeElement)) return;
    e.preventDefault();
    store.emit('settings-toggle', { section: 'assistant' });
  };
  globalThis.document?.addEventListener?.('keydown', onKey);
  const offTrouble = onSpeakerTrouble((sentence) => notice(sentence, 'ok'));

  // ---------------------------------------------------------------- mount
  if (c.prefs.outputDevice) {
    setAppSpeaker(c.prefs.outputDevice, { fromHuman: false });
    if (native_) native.setOutputDevice(c.prefs.outputDevice).catch(() => {});
  }

  const controller = {
    snapshot,
    readNative,
    act,
    paint,
    playCue: (which) => cues.play(which),
    get languagesRead() {
      return c.languages.read;
    },
    destroy() {
      for (const off of offs) off?.();
      offTrouble?.();
      globalThis.document?.removeEventListener?.('keydown', onKey);
      for (const p of c.pending.values()) timers.clearTimeout(p.timer);
      if (c.watch !== null) timers.clearTimeout(c.watch);
      if (mounted === controller) mounted = null;
    },
  };
  mounted = controller;
  paint();

  return {
    stack: native_ ? 'native' : 'absent',
    cues,
    toggle: () => dictation.toggle(),
    get listening() {
      return dictation.listening;
    },
    speakText: (text, explicit) => reading.speakText(text, explicit),
    speakBranch: (id) => reading.speakBranch(id),
    stopSpeaking: () => speech.stop(),
    transcribeClip,
    get prefs() {
      return normalizePrefs({ ...c.prefs });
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
