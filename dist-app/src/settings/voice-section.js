// The voice blocks of the settings panel. Each builder takes {act} and answers {el, refresh};
// refresh repaints from the voice snapshot and every choice becomes one act(verb, value). The
// blocks keep no state of their own and never call the native side.

import { make, textEl } from './settings-dom.js';
import { mountSelect } from '../menu/menu-select.js';
import { speakerGroups, speakerById } from '../voice/speakers.js';
import { SPEEDS } from '../voice/prefs.js';
import { READ_CAP_MIN, READ_CAP_MAX } from '../voice/readcap.js';
import { SPEECH_PACKAGE } from '../voice/seam.js';
import { createPackagesView } from './packages-view.js';
import { deviceOptions, deviceHint, gapFromField, capFromField } from './voice-options.js';

const keepKeys = (el) => el.addEventListener('keydown', (e) => e.stopPropagation());

function block(doc, title, extra) {
  const el = make(doc, 'section', `settings-sect ${extra}`.trim());
  el.append(textEl(doc, 'h3', 'settings-sect-title', title));
  return el;
}

function row(doc, label, ...controls) {
  const r = make(doc, 'div', 'voice-row');
  r.append(textEl(doc, 'span', 'voice-label', label), ...controls);
  return r;
}

// A picker whose rows are replaced only when their labels change.
function picker(doc, label, onChange) {
  const pick = make(doc, 'div', 'voice-pick');
  const select = mountSelect({
    mount: pick,
    label,
    triggerClass: 'voice-select',
    options: [{ id: 'none', label }],
    onChange: ({ value }) => onChange(value),
  });
  let labels = '';
  return {
    el: pick,
    set(options, selectedId) {
      const next = JSON.stringify(options.map((o) => [o.id, o.label]));
      if (next !== labels) {
        labels = next;
        select.setOptions(options);
      }
      select.setValue(selectedId);
    },
  };
}

function voiceCheck(doc, label, tip, onChange) {
  const wrap = make(doc, 'label', 'voice-check', tip ? { title: tip } : {});
  const box = make(doc, 'input', null, { type: 'checkbox' });
  box.addEventListener('change', () => onChange(box.checked));
  wrap.append(box, textEl(doc, 'span', null, label));
  return { el: wrap, box };
}

function btn(doc, label, className, key, onClick) {
  const b = make(doc, 'button', className, { type: 'button', ...(key ? { 'data-chrome-key': key } : {}) });
  b.textContent = label;
  b.addEventListener('click', onClick);
  return b;
}

// ---------------------------------------------------------------- devices

function deviceBlock({ act, doc, title, extra, label, verb, listKey, prefKey, words, meter }) {
  const el = block(doc, title, extra);
  const pick = picker(doc, label, (value) => act(verb, value ?? ''));
  const r = row(doc, 'Use', pick.el);
  const hintEl = textEl(doc, 'p', 'voice-hint', '');
  el.append(r);
  let fill = null;
  if (meter) {
    fill = make(doc, 'span', 'voice-meter', { title: meter });
    fill.append(make(doc, 'span', 'voice-meter-fill'));
    el.append(fill);
  }
  el.append(hintEl);
  let chosen = '';
  return {
    el,
    meter: fill,
    device: () => chosen,
    refresh(v) {
      const list = v?.[listKey] ?? { available: false, read: false, devices: [] };
      chosen = String(v?.prefs?.[prefKey] ?? '');
      const { options, selectedId } = deviceOptions(list, chosen);
      pick.set(options, selectedId);
      hintEl.textContent = deviceHint(list, chosen, words);
      if (fill) {
        fill.style.setProperty('--voice-level', String(Math.round((Number(v?.level) || 0) * 100) / 100));
        fill.classList.toggle('live', v?.listening === true);
      }
    },
  };
}

export function buildSpeakerBlock({ act, doc = globalThis.document }) {
  return deviceBlock({
    act,
    doc,
    title: 'Speaker — the assistant’s spoken replies',
    extra: 'settings-speaker',
    label: 'Speaker',
    verb: 'setOutputDevice',
    listKey: 'outputs',
    prefKey: 'outputDevice',
    words: {
      noLayer: 'Choosing a speaker needs the desktop build.',
      reading: 'Reading the speakers on this machine…',
      missing: (name) =>
        `${name} is not connected, so replies come out of the system default instead. Pick another, or plug it back in.`,
      none: 'No speaker was found on this machine.',
      usual:
        'Where the assistant’s spoken replies come out. A change takes effect on the next reply. Video and voice notes follow the system’s speaker, not this.',
    },
  });
}

export function buildMicrophoneBlock({ act, doc = globalThis.document }) {
  return deviceBlock({
    act,
    doc,
    title: 'Microphone — everything this app records',
    extra: 'settings-mic',
    label: 'Microphone',
    verb: 'setInputDevice',
    listKey: 'devices',
    prefKey: 'inputDevice',
    meter: 'Lights while the microphone is open — dictating, or recording a voice note.',
    words: {
      noLayer: 'Choosing a microphone needs the desktop build.',
      reading: 'Reading the microphones on this machine…',
      missing: (name) =>
        `${name} is not connected, so the system default listens instead. Pick another to change that.`,
      none: 'No microphone was found on this machine.',
      usual:
        'Used for dictation and for voice notes — they share one microphone. A change takes effect on the next session; it does not move a stream that is already open.',
    },
  });
}

// ---------------------------------------------------------------- dictation

export function buildDictationBlock({ act, doc = globalThis.document }) {
  const el = block(doc, 'Dictation', 'settings-dictation');
  const gap = make(doc, 'input', 'settings-number', {
    type: 'number',
    min: '0.5',
    max: '10',
    step: '0.1',
    inputmode: 'decimal',
    'aria-label': 'Quiet gap in seconds',
    'data-chrome-key': 'settings-quiet-gap',
  });
  keepKeys(gap);
  const commitGap = () => {
    const v = gapFromField(gap.value);
    gap.value = String(v);
    act('setGap', v);
  };
  gap.addEventListener('change', commitGap);
  gap.addEventListener('blur', commitGap);
  gap.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') commitGap();
  });
  const cues = voiceCheck(
    doc,
    'Ping on start and stop',
    'A short rising tone when the microphone opens and a falling one when it closes.',
    (on) => act('setCues', on),
  );
  el.append(
    row(doc, 'Quiet gap', gap, textEl(doc, 'span', 'voice-out', 'seconds')),
    textEl(
      doc,
      'p',
      'voice-hint',
      'Recommended: 1.5 seconds for quick prompts. 2.5 seconds for thoughtful interactions.',
    ),
    textEl(
      doc,
      'p',
      'voice-hint',
      'How long a silence has to last before Converse decides you have finished and sends what you said. Longer if you pause while thinking; shorter if you want it to answer the moment you stop. It does nothing while you are only dictating.',
    ),
    cues.el,
    textEl(
      doc,
      'p',
      'voice-hint',
      "Dictation starts from the microphone beside the assistant's message box, and the button next to it chooses between typing what you say and answering you back.",
    ),
  );
  return {
    el,
    refresh(v) {
      if (doc.activeElement !== gap && v?.gapSec != null) gap.value = String(v.gapSec);
      cues.box.checked = v?.prefs?.cues !== false;
    },
  };
}

// ---------------------------------------------------------------- reply speech

// What Preview plays: the voice itself once the package is installed, else the build's own clip.
const PREVIEW_NOTE = {
  installed:
    'Preview speaks a short sentence in this voice, at your volume and speed. The first time takes a moment; after that it plays at once.',
  missing:
    'This voice is not yet installed, so Preview plays the short clip this build carries instead of the voice. Install the reply voices above to hear it speak.',
};

// The package's state as the card says it: words, not the state's name.
const PACKAGE_STATE_WORDS = {
  installed: 'installed',
  installing: 'installing',
  missing: 'not installed',
  error: 'not installed — see below',
  unavailable: 'needs the desktop build',
  unknown: 'not checked yet',
};

export function buildReplySpeechBlock({ act, doc = globalThis.document }) {
  const el = block(doc, 'Reply speech', 'settings-reply');
  const groups = speakerGroups();
  // The block's state record; the free functions below take it.
  const r = { act, doc, groups, shownGroup: groups[0], selection: null, ...packageCard(doc, act) };
  r.enabled = voiceCheck(doc, 'Read replies aloud', '', (on) => act('setEnabled', on));
  r.groupPick = picker(doc, 'Language', (locale) => {
    r.shownGroup = groups.find((g) => g.locale === locale) ?? groups[0];
    paintVoices(r);
    act('setSpeaker', r.shownGroup.voices[0]?.id ?? null);
  });
  r.voicePick = picker(doc, 'Speaker', (id) => act('setSpeaker', id || null));
  r.rendered = textEl(doc, 'p', 'voice-hint voice-rendered', '');
  r.previewBtn = btn(doc, 'Preview', 'btn btn-quiet', null, () => act('preview'));
  r.stopBtn = btn(doc, 'Stop speaking', 'btn btn-quiet', null, () => act('stopSpeaking'));
  const buttons = make(doc, 'div', 'voice-row voice-buttons');
  buttons.append(r.previewBtn, r.stopBtn);
  r.note = textEl(doc, 'p', 'voice-hint voice-preview-note', PREVIEW_NOTE.missing);
  Object.assign(r, volumeControl(doc, act), capControl(doc, act));
  r.speedPick = picker(doc, 'Speed', (value) => act('setSpeed', Number(value)));
  r.stateLine = textEl(doc, 'p', 'voice-state', '');

  el.append(
    r.card,
    row(doc, 'Read replies aloud', r.enabled.el),
    row(doc, 'Language', r.groupPick.el),
    row(doc, 'Speaker', r.voicePick.el),
    r.rendered,
    buttons,
    r.note,
    row(doc, 'Volume', r.volume, r.volumeOut),
    row(doc, 'Speed', r.speedPick.el),
    row(doc, 'Read cap', r.cap, r.capOut),
    r.stateLine,
  );
  r.speedPick.set(speedOptions(), '1.25');
  return { el, refresh: (v) => refreshReplySpeech(r, v) };
}

const speedOptions = () => SPEEDS.map((s) => ({ id: String(s), value: s, label: `${s}×` }));

// The reply voices' package: what it is, its state, and installing or removing it.
function packageCard(doc, act) {
  const card = make(doc, 'div', 'settings-package');
  const cardTitle = textEl(doc, 'h4', 'settings-package-title', SPEECH_PACKAGE.label);
  const meta = textEl(doc, 'p', 'settings-package-meta', '');
  const reason = textEl(doc, 'p', 'settings-package-reason', '');
  const install = btn(doc, 'Install', 'btn btn-primary', `settings-voice-package:${SPEECH_PACKAGE.id}`, () =>
    act('installPackage', SPEECH_PACKAGE.id),
  );
  const uninstall = btn(doc, 'Uninstall', 'btn btn-quiet', `settings-voice-package-remove:${SPEECH_PACKAGE.id}`, () =>
    act('removePackage'),
  );
  card.append(cardTitle, meta, reason, install, uninstall);
  return { card, meta, reason, install, uninstall };
}

function volumeControl(doc, act) {
  const volume = make(doc, 'input', 'voice-slider', {
    type: 'range',
    min: '0',
    max: '100',
    step: '1',
    'aria-label': 'Volume',
  });
  const volumeOut = textEl(doc, 'span', 'voice-out', '');
  volume.addEventListener('input', () => {
    volumeOut.textContent = `${volume.value}%`;
    act('setVolume', Number(volume.value));
  });
  return { volume, volumeOut };
}

// The read cap, stored when the field is left.
function capControl(doc, act) {
  const cap = make(doc, 'input', 'settings-number', {
    type: 'number',
    min: String(READ_CAP_MIN),
    max: String(READ_CAP_MAX),
    step: '10',
    'aria-label': 'Read cap in characters',
  });
  keepKeys(cap);
  const capOut = textEl(doc, 'span', 'voice-out', '');
  cap.addEventListener('blur', () => {
    const v = capFromField(cap.value);
    cap.value = String(v);
    act('setReadCap', v);
  });
  cap.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') cap.blur();
  });
  return { cap, capOut };
}

function paintVoices(r) {
  const { groups, shownGroup, selection } = r;
  r.groupPick.set(
    groups.map((g) => ({ id: g.locale, value: g.locale, label: `${g.label} (${g.voices.length})` })),
    shownGroup.locale,
  );
  const ids = shownGroup.voices.map((s) => ({ id: s.id, value: s.id, label: `${s.displayName} · sid ${s.sid}` }));
  const inGroup = shownGroup.voices.some((s) => s.id === selection);
  r.voicePick.set(ids, inGroup ? selection : (shownGroup.voices[0]?.id ?? ''));
  return inGroup;
}

function paintPackage(r, pkg) {
  r.card.hidden = !pkg;
  if (!pkg) return;
  r.card.dataset.state = pkg.state;
  r.meta.textContent = `${pkg.size} · ${pkg.files} files · ${PACKAGE_STATE_WORDS[pkg.state] ?? 'not checked yet'}`;
  r.reason.textContent = pkg.reason ?? '';
  r.install.hidden = pkg.state === 'installed';
  r.install.disabled = pkg.state === 'installing';
  r.install.textContent = pkg.state === 'installing' ? 'Installing…' : 'Install';
  r.uninstall.hidden = pkg.state !== 'installed';
}

function refreshReplySpeech(r, v) {
  const pkg = (v?.packages ?? []).find((p) => p.id === SPEECH_PACKAGE.id);
  paintPackage(r, pkg);
  const prefs = v?.prefs ?? {};
  r.selection = prefs.selection ?? null;
  const voice = speakerById(r.selection);
  if (voice && voice.locale !== r.shownGroup.locale)
    r.shownGroup = r.groups.find((g) => g.locale === voice.locale) ?? r.shownGroup;
  const inGroup = paintVoices(r);
  r.enabled.box.checked = prefs.enabled === true;
  r.enabled.box.disabled = r.selection === null;
  r.rendered.textContent = v?.renderedBy ?? '';
  r.volume.value = String(prefs.volume ?? 0);
  r.volumeOut.textContent = `${prefs.volume ?? 0}%`;
  r.speedPick.set(speedOptions(), String(prefs.speed ?? 1.25));
  r.cap.value = String(v?.readCap ?? '');
  r.capOut.textContent = `${v?.readCap ?? ''} characters`;
  r.previewBtn.disabled = r.selection === null;
  r.note.textContent = pkg?.state === 'installed' ? PREVIEW_NOTE.installed : PREVIEW_NOTE.missing;
  r.stopBtn.disabled = v?.speechBusy !== true;
  r.stateLine.textContent = v?.speechLine ?? '';
  // A selection outside the shown group (or none) follows the group's first voice.
  if (!inGroup && r.shownGroup.voices[0]) r.act('setSpeaker', r.shownGroup.voices[0].id);
}

// ---------------------------------------------------------------- languages

export function buildDictationLanguagesSection({ act, doc = globalThis.document }) {
  const el = make(doc, 'div', 'voice-pane');
  const sect = block(doc, 'Dictation', 'settings-languages');
  const stack = textEl(doc, 'p', 'voice-hint voice-stack', '');
  const view = createPackagesView(
    {
      install: (id) => act('installLanguage', id),
      uninstall: (id) => act('removeLanguage', id),
      use: (id) => act('setLanguage', id),
      cancel: () => act('cancelInstall'),
      showDetail: (text) => act('showDetail', text),
    },
    doc,
  );
  const keep = voiceCheck(
    doc,
    'Keep loaded',
    'Holds the built model in memory so dictation starts without rebuilding it. Off frees the memory between sessions and each start pays the load again.',
    (on) => act('setModelCache', on),
  );
  sect.append(
    textEl(
      doc,
      'p',
      'voice-hint',
      'Dictation runs on this machine — the audio never leaves it. Reply voices are not here: they live under AI Voice, beside the replies they read.',
    ),
    stack,
    view.el,
    keep.el,
  );
  el.append(sect);
  return {
    el,
    refresh(v) {
      stack.textContent = v?.stackLine ?? '';
      keep.box.checked = v?.prefs?.modelCache !== false;
      view.refresh(v);
    },
  };
}
