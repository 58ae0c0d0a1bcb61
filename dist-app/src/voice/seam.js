// The one place where the page calls native voice commands and listens to native voice events.
// Every other voice module goes through here, so a page running in a plain browser gets one
// sentence per call instead of a missing-function error somewhere deep in a view.

import { nativeBridge } from '../app/native-bridge.js';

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

// ---------------------------------------------------------------- sentences for codes

// What the voice package's codes mean to the person who pressed Install: what failed and what to
// do. The code itself stays in the native log.
const TRY_AGAIN = 'Press Install to try again.';
const NOT_PUBLISHED = `The download was not the published voice package, so nothing was installed. ${TRY_AGAIN}`;
const NOT_WRITTEN = `The reply voices could not be written to this machine's disk, so nothing was installed. Check that the disk has room and is writable, then press Install.`;
const DAMAGED =
  'The installed reply voices no longer match what was installed, so they are not used. Press Install to repair them.';
const PACKAGE_SENTENCES = {
  voice_package_network_failed: `The download was interrupted. Check the internet connection, then press Install to try again.`,
  voice_package_remote_size_mismatch: NOT_PUBLISHED,
  voice_package_size_mismatch: NOT_PUBLISHED,
  voice_package_hash_mismatch: NOT_PUBLISHED,
  voice_package_hash_failed: `The downloaded package could not be read back from the disk, so nothing was installed. ${TRY_AGAIN}`,
  voice_package_archive_invalid: NOT_PUBLISHED,
  voice_package_archive_unsafe: NOT_PUBLISHED,
  voice_package_manifest_invalid: NOT_PUBLISHED,
  voice_package_manifest_hash_mismatch: DAMAGED,
  voice_package_insufficient_space:
    'There is not enough free disk space: installing the reply voices needs about 1.2 GB free for a while. Free some space, then press Install.',
  voice_package_space_check_failed: `The free disk space could not be checked, so nothing was installed. ${TRY_AGAIN}`,
  voice_package_storage_failed: NOT_WRITTEN,
  voice_package_promotion_busy: NOT_WRITTEN,
  voice_package_promotion_failed: NOT_WRITTEN,
  voice_package_invalid_destination: NOT_WRITTEN,
  voice_package_busy: 'Another Vantrel window is changing the reply voices. Try again when it has finished.',
  voice_package_cancelled: 'The download was cancelled. Press Install to start it again.',
  voice_package_recovery_invalid:
    'A damaged copy left by an earlier install is in the way. Remove the folder “.kokoro-multi-lang-v1_0-v1-rollback” in Vantrel’s voice folder, then press Install.',
  voice_package_recovery_busy: `A leftover of an earlier install could not be cleared. Close other Vantrel windows, then ${TRY_AGAIN.toLowerCase()}`,
  voice_package_state_failed: 'The install could not start. Restart Vantrel, then press Install again.',
  voice_package_remove_failed:
    'The reply voices could not be removed from the disk. Close other Vantrel windows, then try again.',
  voice_package_catalog_failed: 'The reply voices could not be checked just now. Open this page again in a moment.',
  voice_storage_unavailable:
    'Vantrel cannot find this machine’s local application data folder, so the reply voices have nowhere to go.',
  voice_unknown: 'That voice is not one this build knows. Pick another in the list.',
  voice_manifest_invalid: 'This build’s list of voices is damaged, so no voice can be used. Reinstall Vantrel.',
  voice_preview_hash_mismatch: 'This voice’s audition clip is damaged in this build, so it was not played.',
  voice_package_file_missing: DAMAGED,
  voice_package_unsafe_file: DAMAGED,
  voice_package_undeclared_file: DAMAGED,
  voice_package_receipt_invalid: DAMAGED,
  voice_package_notice_invalid: DAMAGED,
  voice_package_metadata_invalid: DAMAGED,
  voice_package_changed_during_verification:
    'The reply voices changed while they were being checked. Open this page again in a moment.',
  voice_package_missing: DAMAGED,
  voice_package_unsafe_directory: DAMAGED,
};

// The status words of the dictation model classes, and their sentences.
const MODEL_SENTENCES = [
  ['model-cancelled:', 'Dictation model download cancelled'],
  ['model-network:', 'The dictation model download was interrupted; check the connection and retry'],
  ['model-integrity:', 'The dictation model failed verification and was not activated'],
  ['model-space:', 'There is not enough free disk space for the dictation model'],
  ['model-busy:', 'Another app window is changing the dictation model; retry when it finishes'],
  ['model-missing:', 'The dictation model is not installed'],
  ['model-storage:', 'The dictation model operation failed without activating new files'],
];

const withStop = (t) => (/[.!?…]$/.test(t) ? t : `${t}.`);

// A sentence a user can act on for a native refusal or code: a voice package code becomes its
// sentence, a classed dictation model text the sentence of its class; anything else is already
// a sentence and is kept.
export function voiceSentence(errOrText) {
  const text = typeof errOrText === 'string' ? errOrText : sentenceOf(errOrText);
  const code = text.trim();
  if (Object.hasOwn(PACKAGE_SENTENCES, code)) return PACKAGE_SENTENCES[code];
  if (/^[a-z]+(_[a-z0-9]+)+$/.test(code)) return `The reply voices could not be installed. ${TRY_AGAIN}`;
  const model = MODEL_SENTENCES.find(([prefix]) => code.startsWith(prefix));
  if (model) return withStop(model[1]);
  return text;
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
  if (
    typeof status?.modelError === 'string' &&
    status.modelError !== '' &&
    !status.modelError.startsWith('model-missing:')
  ) {
    return { state: 'missing', reason: `Not installed: ${voiceSentence(status.modelError)}` };
  }
  return { state: 'missing', reason: `Not installed. Installing downloads ${size} once.` };
}

function speechPackageStatus(catalog, size) {
  const voices = Array.isArray(catalog?.voices) ? catalog.voices : [];
  const running = voices.find((v) => v?.progress && v.progress.terminal === false);
  if (running) {
    const p = running.progress;
    const reason =
      p.phase === 'verifying'
        ? `Downloaded. Checking and unpacking the ${size} package — this takes a minute.`
        : `Downloading — ${percentOf(p)}% of ${size}.`;
    return { state: 'installing', reason };
  }
  if (voices.some((v) => v?.state === 'installed' || v?.state === 'ready')) {
    return { state: 'installed', reason: `Installed. ${voices.length} speakers can be rendered.` };
  }
  // A failed install, or a package that no longer proves, stays on its reason until the user acts.
  const failed = voices.find((v) => v?.state === 'error' || v?.state === 'corrupt');
  if (failed)
    return { state: 'error', reason: failed.state === 'corrupt' ? DAMAGED : voiceSentence(failed.errorCode ?? '') };
  const queued = voices.find((v) => v?.state === 'queued' && v?.errorCode);
  if (queued) return { state: 'missing', reason: voiceSentence(queued.errorCode) };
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
    return { ...start, state: 'error', reason: voiceSentence(err) };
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

// What to do after a failed download, by its code; the network and busy sentences already say it.
const AFTER_FAILED_DOWNLOAD = {
  network: '',
  busy: '',
  insufficient_space: ' Free some disk space, then download it again.',
};

// The row of a language whose last download failed keeps that failure, with the sentence the
// native side gave, until the next download replaces the record.
function withLastDownload(rows, download) {
  if (download?.phase !== 'error' || typeof download?.modelId !== 'string') return rows;
  const message = typeof download.errorMessage === 'string' && download.errorMessage ? download.errorMessage : '';
  const then = AFTER_FAILED_DOWNLOAD[download.errorCode] ?? ' Download it again to retry.';
  return rows.map((r) =>
    r.id === download.modelId && r.state === 'missing'
      ? { ...r, state: 'error', reason: `The last download failed: ${withStop(message || 'it did not finish')}${then}` }
      : r,
  );
}

export async function readLanguageCatalog() {
  if (!hasNativeVoice()) {
    return { available: false, active: 'en', held: '', languages: [], reason: `Dictation languages ${NO_LAYER}` };
  }
  try {
    const [answer, status] = await Promise.all([
      native.dictationLanguageCatalog(),
      native.dictationStatus(null).catch(() => null),
    ]);
    return {
      available: true,
      active: typeof answer?.active === 'string' && answer.active ? answer.active : 'en',
      held: typeof answer?.held === 'string' ? answer.held : '',
      languages: withLastDownload(
        (Array.isArray(answer?.languages) ? answer.languages : []).map(languageRow),
        status?.download,
      ),
      reason: '',
    };
  } catch (err) {
    return { available: false, active: 'en', held: '', languages: [], reason: voiceSentence(err) };
  }
}

export function searchLanguages(rows, query) {
  const q = String(query ?? '')
    .trim()
    .toLowerCase();
  if (!q) return rows.slice();
  return rows.filter((r) => [r.language, r.tag, ...(r.aliases ?? []), r.source].join(' ').toLowerCase().includes(q));
}
