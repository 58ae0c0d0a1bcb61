// The verbs the voice panels and the agent tools send the controller ("voice-action"): one row a
// verb, each handed the controller's state record and the value sent.

import { DICTATION_PACKAGE, native, voiceSentence } from '../seam.js';
import { cleanGapSec, GAP_KEY } from '../converse.js';
import { cleanLanguage, cleanInputDevice } from '../prefs.js';
import { speakerById } from '../speakers.js';
import { cleanReadCap, READ_CAP_KEY } from '../readcap.js';
import { routeElement, setAppSpeaker } from '../audio-output.js';
import { paint, setPrefs, speechState, writeSetting } from './state.js';
import { readLanguages, readPackages } from './native-reads.js';

const FALLBACK_VOICE = 'kokoro.multi.v1_0.af_alloy';
const PREVIEW_SENTENCE = 'This is how your replies will sound on this board.';

async function guarded(v, work) {
  try {
    await work();
  } catch (err) {
    v.notice(voiceSentence(err));
  }
}

const chosenVoice = (v) => (speakerById(v.prefs.selection) ? v.prefs.selection : FALLBACK_VOICE);

async function chooseOutput(v, value) {
  const name = cleanInputDevice(value);
  setPrefs(v, { outputDevice: name });
  setAppSpeaker(name, { fromHuman: true });
  try {
    const answer = await native.setOutputDevice(name);
    v.outputs = {
      ...v.outputs,
      selectedName: typeof answer?.selectedName === 'string' ? answer.selectedName : v.outputs.selectedName,
      defaultName: typeof answer?.defaultName === 'string' ? answer.defaultName : v.outputs.defaultName,
    };
    if (name && answer?.available === false) {
      v.notice(
        `"${name}" is not on this machine right now. Replies will use the usual speaker until it is back.`,
        'ok',
      );
    }
  } catch (err) {
    v.notice(err?.message || 'That speaker could not be chosen.');
  }
  paint(v);
}

async function preview(v) {
  const voice = speakerById(v.prefs.selection);
  if (!voice) return;
  if (speechState(v) === 'installed') {
    await v.reading.speakText(PREVIEW_SENTENCE, true);
    return;
  }
  try {
    const clip = await native.voicePackagePreview(voice.id);
    const audio = new Audio(`data:${clip.mediaType};base64,${clip.dataBase64}`);
    void routeElement(audio);
    await audio.play();
  } catch (err) {
    v.notice(err?.message ? voiceSentence(err) : 'That preview could not be played.');
  }
}

const readBoth = (v) => Promise.all([readPackages(v), readLanguages(v)]);

const VERBS = {
  setMode: (v, value) => {
    v.mode = value === 'converse' ? 'converse' : 'dictate';
    v.dictation.cancelConverse('the mode changed');
    paint(v);
  },
  setGap: (v, value) => {
    writeSetting(v, GAP_KEY, cleanGapSec(value));
    paint(v);
  },
  setReadCap: (v, value) => {
    writeSetting(v, READ_CAP_KEY, cleanReadCap(value));
    paint(v);
  },
  setCues: (v, value) => setPrefs(v, { cues: value === true }),
  setModelCache: (v, value) => setPrefs(v, { modelCache: value === true }),
  setEnabled: (v, value) => setPrefs(v, { enabled: value === true }),
  setSpeaker: (v, value) => setPrefs(v, { selection: value ?? null }),
  setVolume: (v, value) => setPrefs(v, { volume: value }),
  setSpeed: (v, value) => setPrefs(v, { speed: Number(value) }),
  setInputDevice: (v, value) => setPrefs(v, { inputDevice: cleanInputDevice(value) }),
  setOutputDevice: (v, value) => chooseOutput(v, value),
  setLanguage: (v, value) => {
    const id = cleanLanguage(value);
    setPrefs(v, { language: id });
    v.languages = { ...v.languages, active: id };
    v.notice('Dictation will listen in that language from the next session.', 'ok');
    paint(v);
  },
  preview: (v) => preview(v),
  stopSpeaking: (v) => {
    v.speech.stop();
    paint(v);
  },
  installPackage: (v, value) =>
    guarded(v, async () => {
      if (value === DICTATION_PACKAGE.id) await native.dictationModelInstall();
      else await native.voicePackageInstall(chosenVoice(v));
      v.notice('Download started. The card shows its progress.', 'ok');
      await readPackages(v);
    }),
  installLanguage: (v, id) =>
    guarded(v, async () => {
      await native.dictationModelInstall(id);
      v.notice('Language download started. The card shows its progress.', 'ok');
      await readBoth(v);
    }),
  removeLanguage: (v, id) =>
    guarded(v, async () => {
      await native.dictationModelRemove(id);
      v.notice('That language was removed.', 'ok');
      await readBoth(v);
    }),
  removePackage: (v) =>
    guarded(v, async () => {
      v.speech.stop();
      await native.voicePackageRemove(chosenVoice(v));
      v.notice('The reply voices were removed. Replies stay silent until the package is installed again.', 'ok');
      await readPackages(v);
    }),
  cancelInstall: (v) =>
    guarded(v, async () => {
      await native.dictationModelCancel();
      await readBoth(v);
    }),
  showDetail: (v, text) => {
    const line = String(text ?? '')
      .split('\n')
      .map((l) => l.trim())
      .filter(Boolean)
      .join(' · ');
    if (line) v.notice(line, 'ok');
  },
  snapshot: () => {},
};

export function act(v, verb, value) {
  const run = Object.hasOwn(VERBS, verb) ? VERBS[verb] : null;
  if (!run) return undefined;
  return run(v, value);
}
