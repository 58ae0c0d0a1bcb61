// What an agent may read and change of its own voice: which speaker reads, how fast, and how
// much. Everything else belongs to the human, and each refusal says whose control it is.
// DOM-free: the controller hands in its snapshot and carries out what is allowed.

import { SPEEDS } from './prefs.js';
import { SPEAKERS, speakerById, LOCALE_LABEL } from './speakers.js';
import { READ_CAP_MIN, READ_CAP_MAX } from './readcap.js';

export const NOT_MOUNTED = 'The voice subsystem is not mounted in this window, so there is nothing to read or set.';
export const AGENT_VERBS = Object.freeze(['setSpeaker', 'setSpeed', 'setReadCap']);
const SETTABLE = ` The voice settings you can change are ${AGENT_VERBS.join(', ')} — call voiceCapabilities() for the values each one takes.`;
const SPEED_LIST = SPEEDS.join(', ');

export const HUMAN_VERBS = Object.freeze({
  setEnabled:
    'Switching reply speech on or off is the human\'s own control ("Read replies aloud", under Settings › AI Voice). You can choose which voice reads, how fast, and how much — not whether the app starts speaking.',
  setVolume:
    "Loudness is the human's control — it is the slider beside the assistant's message box, and on a shared desk it is not an assistant's call.",
  setMuted: 'There is no mute any more; "Read replies aloud" is the one switch, and it is the human\'s.',
  setInputDevice: 'Which microphone the app opens is a fact about this desk, not about you.',
  setLanguage: "Which language dictation listens in is the human's choice — it decides whether the app can hear HIM.",
  removeLanguage: 'Removing a dictation language erases a downloaded model from his disk and is not undoable.',
  installLanguage: "Starting a download is the human's call.",
  installPackage: "Starting a download is the human's call.",
  removePackage:
    'Removing the reply-voice package erases the installed voices from his disk and is not undoable — only a fresh 333 MB download brings them back.',
});

const NOT_READ_YET =
  'The dictation languages on this machine have not been read yet. This call started that read — ask again to see them. Until then this list says nothing about what is installed.';

const asJson = (value) => {
  const text = JSON.stringify(value);
  return text === undefined ? String(value) : text;
};

const isNumberLike = (v) => typeof v === 'number' || typeof v === 'string';
const numberOf = (v) => (typeof v === 'string' ? (v.trim() === '' ? NaN : Number(v)) : v);

const speechPackage = (snap) => (snap?.packages ?? []).find((p) => p.id === 'kokoro.multi.v1_0') ?? null;

// The agent's view of the snapshot.
export function capabilitiesFrom(snap) {
  const prefs = snap?.prefs ?? {};
  const speaker = speakerById(prefs.selection);
  const packageState = speechPackage(snap)?.state ?? 'unknown';
  const langs = snap?.languages ?? {};
  const rows = (langs.languages ?? []).map((r) => ({
    id: r.id,
    language: r.language,
    tag: r.tag,
    size: r.size,
    state: r.state,
  }));
  const on = prefs.enabled === true;
  return {
    ok: true,
    mounted: true,
    stack: snap?.stackLine ?? '',
    speech: {
      on,
      speaker: speaker?.id ?? null,
      speakerName: speaker?.displayName ?? null,
      speed: prefs.speed,
      readCap: snap?.readCap,
      volume: prefs.volume,
      packageState,
      why: snap?.renderedBy ?? '',
      audible: on && Boolean(speaker) && Number(prefs.volume) > 0 && packageState === 'installed',
    },
    speakers: SPEAKERS.map((s) => ({
      id: s.id,
      name: s.displayName,
      sid: s.sid,
      locale: s.locale,
      language: LOCALE_LABEL[s.locale] ?? s.locale,
      gender: s.gender,
    })),
    dictation: {
      read: langs.read === true,
      available: langs.available === true,
      reason: langs.read === true ? (langs.reason ?? '') : NOT_READ_YET,
      listeningIn: langs.active || prefs.language,
      installed: rows.filter((r) => r.state === 'installed'),
      offered: rows,
    },
    settings: {
      setSpeaker: {
        value: speaker?.id ?? null,
        accepts: 'one of the `id` values in `speakers`, or null to leave replies silent',
      },
      setSpeed: { value: prefs.speed, accepts: [...SPEEDS] },
      setReadCap: {
        value: snap?.readCap,
        accepts: `a whole number of characters from ${READ_CAP_MIN} to ${READ_CAP_MAX} — how much of a reply is spoken before it stops`,
      },
    },
  };
}

export function notMountedCapabilities() {
  return { ok: false, mounted: false, reason: NOT_MOUNTED, speakers: [], settings: {} };
}

// Answers {ok false, reason, readAgain} or {ok true, verb, value, said}; `value` is what the
// controller stores. `readAgain` asks the caller to start a native re-read.
export function judgeVoiceSetting(verb, value, { mounted, snap }) {
  if (verb === 'setSpeed' && !isNumberLike(value)) {
    return { ok: false, reason: `${asJson(value)} is not a number. Pick exactly one of: ${SPEED_LIST}.` };
  }
  if (verb === 'setReadCap' && !isNumberLike(value)) {
    return {
      ok: false,
      reason: `${asJson(value)} is not a number. Give a whole number of characters from ${READ_CAP_MIN} to ${READ_CAP_MAX}.`,
    };
  }
  if (!mounted) return { ok: false, reason: NOT_MOUNTED };
  if (!AGENT_VERBS.includes(verb)) {
    const own = Object.hasOwn(HUMAN_VERBS, verb) ? HUMAN_VERBS[verb] : `There is no voice setting called "${verb}".`;
    return { ok: false, reason: own + SETTABLE, readAgain: true };
  }
  const prefs = snap?.prefs ?? {};
  if (verb === 'setSpeaker') {
    if (value === null || value === undefined || value === '') {
      return {
        ok: true,
        verb,
        value: null,
        said: 'No speaker is selected now, so replies will stay silent until one is chosen again.',
      };
    }
    const id = String(value);
    const voice = speakerById(id);
    if (!voice) {
      const needle = id.toLowerCase();
      const close = SPEAKERS.filter(
        (s) => s.id.toLowerCase().includes(needle) || s.displayName.toLowerCase().includes(needle),
      )
        .slice(0, 5)
        .map((s) => s.id);
      const hint = close.length ? ` The closest are: ${close.join(', ')}.` : '';
      return {
        ok: false,
        reason: `"${id}" is not a speaker on this machine. There are ${SPEAKERS.length}; call voiceCapabilities() and use an id from its \`speakers\` list.${hint}`,
      };
    }
    let said = `${voice.displayName} (sid ${voice.sid}) will read replies.`;
    if (prefs.enabled !== true) {
      said +=
        ' Reply speech is switched OFF, so nothing will be spoken until the human turns "Read replies aloud" on — that switch is theirs, not yours.';
    }
    const state = speechPackage(snap)?.state ?? 'unknown';
    if (state !== 'installed')
      said += ` The Kokoro voice package is ${state}, so replies stay silent until it is installed.`;
    return { ok: true, verb, value: voice.id, said };
  }
  const n = numberOf(value);
  if (verb === 'setSpeed') {
    if (!SPEEDS.includes(n)) {
      return {
        ok: false,
        reason: `${asJson(value)} is not a speed this build offers. Pick exactly one of: ${SPEED_LIST}.`,
      };
    }
    return { ok: true, verb, value: n, said: `Replies will be read at ${n}×.` };
  }
  if (!Number.isFinite(n) || n < READ_CAP_MIN || n > READ_CAP_MAX) {
    return {
      ok: false,
      reason: `${asJson(value)} is not a usable read cap. It is a whole number of characters from ${READ_CAP_MIN} to ${READ_CAP_MAX}. Zero is refused on purpose — a cap of nothing looks broken rather than set, and turning reply speech off is the control for that.`,
    };
  }
  const cap = Math.round(n);
  return { ok: true, verb, value: cap, said: `Replies will be read aloud up to ${cap} characters, then stop.` };
}
