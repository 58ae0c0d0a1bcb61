// The one place where the page calls native voice commands and listens to native voice events.
// Every other voice module goes through here, so a page running in a plain browser gets one
// sentence per call instead of a missing-function error somewhere deep in a view.

import { nativeBridge } from '../native-bridge.js';

export const DICTATION_PACKAGE = Object.freeze({
  id: 'sherpa-zipformer-en-streaming-2023-06-21',
  engine: 'sherpa-onnx',
  label: 'English dictation (streaming Zipformer)',
  bytes: 190180941,
  files: 4,
});

export const SPEECH_PACKAGE = Object.freeze({
  id: 'kokoro.multi.v1_0',
  engine: 'kokoro',
  label: 'Reply voices (Kokoro multi-language)',
  bytes: 349418188,
  files: 377,
});

export const NO_LAYER =
  'needs the native voice layer, which ships with the desktop build. This build is running in a browser and has neither dictation nor reply speech.';

export function nativeInvoke() {
  const b = nativeBridge();
  return b ? (command, args) => b.invoke(command, args) : null;
}

export function nativeListen() {
  const b = nativeBridge();
  return b && typeof b.listen === 'function' ? (event, fn) => b.listen(event, fn) : null;
}

export const hasNativeVoice = () => nativeInvoke() !== null;

export function formatPackageSize(bytes) {
  const n = Number(bytes);
  const safe = Number.isFinite(n) && n > 0 ? n : 0;
  return `${Math.round(safe / 1048576)} MB`;
}

export function sentenceOf(err) {
  if (typeof err?.sentence === 'string') return err.sentence;
  if (typeof err?.message === 'string') return err.message;
  if (err != null) return String(err);
  return 'the native voice layer refused';
}

function call(label, command, args = {}) {
  const invoke = nativeInvoke();
  if (!invoke) return Promise.reject(new Error(`${label} ${NO_LAYER}`));
  let answer;
  try {
    answer = invoke(command, args);
  } catch (err) {
    return Promise.reject(new Error(sentenceOf(err)));
  }
  return Promise.resolve(answer).catch((err) => {
    throw new Error(sentenceOf(err));
  });
}

const orNull = (v) => (v == null || v === '' ? null : v);
const DICTATION = 'Sherpa dictation';
const SPEECH = 'Kokoro reply speech';

export const native = Object.freeze({
  dictationStart: (pauseMs, languageId, deviceName, holdModel) =>
    call(DICTATION, 'dictation_start', {
      pauseMs,
      languageId: orNull(languageId),
      deviceName: orNull(deviceName),
      holdModel: holdModel === undefined || holdModel === null ? null : Boolean(holdModel),
    }),
  dictationStop: (flush) => call(DICTATION, 'dictation_stop', { flush: flush !== false }),
  dictationStatus: (packId) => call(DICTATION, 'dictation_status', { packId: orNull(packId) }),
  dictationLanguageCatalog: () => call('Reading the dictation languages', 'dictation_language_catalog'),
  inputDevices: () => call('Listing the microphones', 'input_devices'),
  outputDevices: () => call('Listing the speakers', 'output_devices'),
  setOutputDevice: (name) =>
    call('Choosing the speaker', 'set_output_device', { name: name == null ? '' : String(name) }),
  dictationModelInstall: (packId) =>
    call('Installing a dictation language', 'dictation_model_download', { packId: orNull(packId) }),
  dictationModelCancel: () => call('Cancelling the dictation model download', 'dictation_model_cancel'),
  dictationModelRemove: (packId) =>
    call('Removing a dictation language', 'dictation_model_remove', { packId: orNull(packId) }),
  speak: (request) => call(SPEECH, 'speak_text', { request }),
  speechStop: () => call(SPEECH, 'speech_stop'),
  voicePackageCatalog: () => call('Reading the voice package', 'voice_package_catalog'),
  voicePackageInstall: (voiceId) =>
    call(`Installing the ${formatPackageSize(SPEECH_PACKAGE.bytes)} voice package`, 'voice_package_download', {
      voiceId,
    }),
  voicePackageCancel: (voiceId) => call('Cancelling the voice package download', 'voice_package_cancel', { voiceId }),
  voicePackageRemove: (voiceId) => call('Removing the voice package', 'voice_package_remove', { voiceId }),
  voicePackagePreview: (voiceId) => call('Playing a compiled-in speaker preview', 'voice_package_preview', { voiceId }),
  clipRecordStart: (deviceName) =>
    call('Recording a voice note', 'clip_record_start', { deviceName: orNull(deviceName) }),
  clipRecordStop: () => call('Keeping a voice note', 'clip_record_stop'),
  clipRecordCancel: () => call('Discarding a voice note', 'clip_record_cancel'),
  clipRecordStatus: () => call('Reading the recorder', 'clip_record_status'),
  clipExportMp3: (assetRef, name) => call('Exporting an mp3', 'clip_export_mp3', { assetRef, name: orNull(name) }),
  clipTranscribe: (assetRef) => call('Transcribing a clip', 'clip_transcribe', { assetRef }),
});

// Subscribes to a native event; answers the promise of an unsubscribe function (a no-op without
// the native side). The bridge may answer the unsubscribe directly or as a promise.
export function listenNative(event, fn) {
  const listen = nativeListen();
  if (!listen) return Promise.resolve(() => {});
  return Promise.resolve(listen(event, (message) => fn(message?.payload ?? message))).then((off) =>
    typeof off === 'function' ? off : () => {},
  );
}

// ---------------------------------------------------------------- package and language status

export function packageStatus(pkg) {
  const base = { id: pkg.id, bytes: pkg.bytes, files: pkg.files };
  if (!hasNativeVoice()) {
    return {
      ...base,
      state: 'unavailable',
      reason: `${pkg.label} is a ${formatPackageSize(pkg.bytes)} native package. It installs with the desktop build.`,
    };
  }
  return { ...base, state: 'unknown', reason: `${pkg.label} status has not been read yet.` };
}

const percentOf = (p) => Math.round(Number(p?.percent) || 0);

function dictationPackageStatus(status, size) {
  if (status?.downloading === true) {
    return { state: 'installing', reason: `Downloading — ${percentOf(status.download)}% of ${size}.` };
  }
  if (status?.modelReady === true)
    return { state: 'installed', reason: 'Installed and verified. Dictation can start.' };
  if (typeof status?.modelError === 'string' && status.modelError !== '') {
    return { state: 'missing', reason: `Not installed: ${status.modelError}` };
  }
  return { state: 'missing', reason: `Not installed. Installing downloads ${size} once.` };
}

function speechPackageStatus(catalog, size) {
  const voices = Array.isArray(catalog?.voices) ? catalog.voices : [];
  const running = voices.find((v) => v?.progress && v.progress.terminal === false);
  if (running) return { state: 'installing', reason: `Downloading — ${percentOf(running.progress)}% of ${size}.` };
  if (voices.some((v) => v?.state === 'installed' || v?.state === 'ready')) {
    return { state: 'installed', reason: `Installed. ${voices.length} speakers can be rendered.` };
  }
  return { state: 'missing', reason: `Not installed, so replies stay silent. Installing downloads ${size} once.` };
}

const READERS = {
  [DICTATION_PACKAGE.id]: { read: () => native.dictationStatus(null), shape: dictationPackageStatus },
  [SPEECH_PACKAGE.id]: { read: () => native.voicePackageCatalog(), shape: speechPackageStatus },
};

export async function readPackageStatus(pkg) {
  const start = packageStatus(pkg);
  const reader = READERS[pkg.id];
  if (start.state === 'unavailable' || !reader) return start;
  try {
    return { ...start, ...reader.shape(await reader.read(), formatPackageSize(pkg.bytes)) };
  } catch (err) {
    return { ...start, state: 'error', reason: sentenceOf(err) };
  }
}

function languageRow(row) {
  const bytes = Math.max(0, Number(row?.bytes) || 0);
  const size = formatPackageSize(bytes);
  const installed = row?.installed === true;
  const state = typeof row?.state === 'string' && row.state ? row.state : 'missing';
  const license = typeof row?.license === 'string' ? row.license : '';
  const reason =
    state === 'installing'
      ? 'Downloading now.'
      : installed
        ? `Installed and verified — ${size} on this machine.`
        : `Available to download — ${size}, ${license || 'licensed'}.`;
  return {
    id: String(row?.id ?? ''),
    language: typeof row?.language === 'string' && row.language ? row.language : 'Unknown',
    tag: String(row?.tag ?? ''),
    aliases: Array.isArray(row?.aliases) ? row.aliases.map(String) : [],
    license,
    source: String(row?.source ?? ''),
    bytes,
    size,
    files: Number(row?.files) || 0,
    installed,
    state,
    reason,
  };
}

export async function readLanguageCatalog() {
  if (!hasNativeVoice()) {
    return { available: false, active: 'en', held: '', languages: [], reason: `Dictation languages ${NO_LAYER}` };
  }
  try {
    const answer = await native.dictationLanguageCatalog();
    return {
      available: true,
      active: typeof answer?.active === 'string' && answer.active ? answer.active : 'en',
      held: typeof answer?.held === 'string' ? answer.held : '',
      languages: (Array.isArray(answer?.languages) ? answer.languages : []).map(languageRow),
      reason: '',
    };
  } catch (err) {
    return { available: false, active: 'en', held: '', languages: [], reason: sentenceOf(err) };
  }
}

export function searchLanguages(rows, query) {
  const q = String(query ?? '')
    .trim()
    .toLowerCase();
  if (!q) return rows.slice();
  return rows.filter((r) => [r.language, r.tag, ...(r.aliases ?? []), r.source].join(' ').toLowerCase().includes(q));
}
