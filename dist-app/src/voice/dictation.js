// Dictation into one field at a time: the assistant's composer or an inspector field. Starts and
// ends the page session around the dictation engine, routes its words into the target, sends in
// converse mode after a quiet gap, and keeps the level meter and the status line.

import { createTarget } from './targets.js';
import { createSendFence, createConverse, routeDictatedText, gapSecOf } from './converse.js';

export const COMPOSER_SELECTOR = '.ai-panel:not([hidden]) .ai-composer textarea';
const LEVEL_TICK_MS = 90;
const LEVEL_STEP = 0.12;

export const DICTATION_LINES = Object.freeze({
  idle: 'Idle.',
  listening: 'Listening. Take your time — it stops only when you stop it.',
  starting: 'Getting ready — the recognizer loads before the microphone opens. Not yet.',
  stopping: 'Stopping — the last words are still coming in.',
  stopped: 'Dictation stopped.',
  noComposer: 'Open the assistant first — Converse and Composer dictation write into its composer.',
  nowhere: 'Converse has nowhere to send: open the assistant and dictate into its composer.',
});

const canListen = (el) => Boolean(el) && typeof el.addEventListener === 'function';

// Converse sends as if the user pressed send: the enclosing form when there is one, else the
// send button of the composer the field sits in.
function submitFrom(el) {
  const form = el?.closest?.('form');
  if (form) {
    if (typeof form.requestSubmit === 'function') form.requestSubmit();
    else form.dispatchEvent(new Event('submit', { bubbles: true, cancelable: true }));
    return true;
  }
  const send = el?.closest?.('.ai-composer')?.querySelector?.('.ai-send');
  if (send && !send.disabled) {
    send.click();
    return true;
  }
  return false;
}

// The dictation's record: what it was handed, the field it writes into, the send fence, the
// level meter and the status line. The functions below are each handed it.

// An ending names the field it ended in, so the field's own button can let go.
const emitDictation = (d, ended = null) =>
  d.store.emit('dictation', { listening: Boolean(d.target), el: d.target?.el ?? ended });

function stopDecay(d) {
  if (d.decay !== null) d.timers.clearInterval(d.decay);
  d.decay = null;
}

function startDecay(d) {
  stopDecay(d);
  d.decay = d.timers.setInterval(() => {
    if (d.level <= 0) return;
    d.level = Math.max(0, d.level - LEVEL_STEP);
    d.paint();
  }, LEVEL_TICK_MS);
}

function endSession(d) {
  stopDecay(d);
  if (d.cuePlayed) d.cues.play('stop');
  d.cuePlayed = false;
  d.converse.cancel('the session ended');
  d.fence.reset();
  const t = d.target;
  d.target = null;
  t?.teardown();
  d.level = 0;
  emitDictation(d, t?.el ?? null);
  d.paint();
}

// The field dictation writes into: the one asked for, else the assistant's composer. Answers
// whether there is one (a sentence says why not).
function openTarget(d, wanted) {
  let want = wanted;
  if (!want) {
    const el = d.doc?.querySelector?.(COMPOSER_SELECTOR);
    if (!el) {
      d.notice(DICTATION_LINES.noComposer);
      return false;
    }
    want = { el, kind: el.isContentEditable ? 'rich' : 'textarea' };
  }
  try {
    d.target = createTarget({
      ...want,
      onHumanEdit: () => {
        d.target?.resync();
        d.converse.cancel('the human typed');
      },
    });
  } catch (err) {
    d.notice(err?.message ?? String(err));
    return false;
  }
  return true;
}

async function start(d, wanted = null) {
  if (!openTarget(d, wanted)) return;
  d.fence.reset();
  d.cuePlayed = false;
  startDecay(d);
  emitDictation(d);
  d.paint();
  const prefs = d.getPrefs();
  try {
    await d.engine.start({
      languageId: prefs.language,
      deviceName: prefs.inputDevice,
      holdModel: prefs.modelCache !== false,
    });
  } catch (err) {
    stopDecay(d);
    const t = d.target;
    d.target = null;
    t?.teardown();
    d.line = DICTATION_LINES.idle;
    d.notice(err?.message ?? String(err));
    emitDictation(d, t?.el ?? null);
    d.paint();
  }
}

async function stop(d) {
  d.line = DICTATION_LINES.stopping;
  d.paint();
  try {
    await d.engine.stop();
    d.line = DICTATION_LINES.idle;
  } catch (err) {
    d.notice(err?.message ?? String(err));
  }
  endSession(d);
}

// The engine's state: the status line, the start cue once listening, the end on an error.
function onState(d, ev) {
  if (ev.notice) d.notice(ev.notice, 'ok');
  if (ev.state === 'error') {
    d.line = ev.detail || DICTATION_LINES.stopped;
    d.notice(d.line);
    d.converse.cancel('session ended');
    if (d.target) endSession(d);
    else d.paint();
    return;
  }
  if (ev.state === 'listening') {
    if (d.target && !d.cuePlayed) {
      d.cues.play('start');
      d.cuePlayed = true;
    }
    d.line = DICTATION_LINES.listening;
  } else if (ev.state === 'starting') d.line = DICTATION_LINES.starting;
  else if (ev.state === 'stopping') d.line = DICTATION_LINES.stopping;
  else if (ev.state !== 'idle' || !d.target) d.line = `Dictation: ${ev.state}.`;
  d.paint();
}

function onEvent(d, ev) {
  if (ev.kind === 'state') return onState(d, ev);
  if ((ev.kind !== 'partial' && ev.kind !== 'final') || !d.target) return;
  const routed = routeDictatedText(ev, {
    fence: d.fence,
    target: d.target,
    converse: d.converse,
    mode: d.getMode(),
    gapMs: gapSecOf(d.store.doc) * 1000,
    onBargeIn: d.bargeIn,
  });
  if (routed === 'partial') d.level = 1;
  d.paint();
}

function onDictateField(d, p) {
  const el = p?.el;
  if (!canListen(el)) return;
  if (p.stop === true) {
    if (d.target?.el === el) return stop(d);
    return emitDictation(d);
  }
  const asked = { el, kind: el.isContentEditable ? 'rich' : 'textarea' };
  if (!d.target) return start(d, asked);
  const same = d.target.el === el;
  return stop(d).then(() => (same ? undefined : start(d, asked)));
}

function onSent(d, p) {
  if (!d.target) return;
  if (p?.el && p.el !== d.target.el) return;
  d.fence.sent();
}

export function createDictation({
  store,
  engine,
  cues,
  getPrefs,
  getMode,
  notice,
  paint,
  bargeIn = () => {},
  doc = globalThis.document,
  timers = globalThis,
}) {
  const d = {
    store,
    engine,
    cues,
    getPrefs,
    getMode,
    notice,
    paint,
    bargeIn,
    doc,
    timers,
    target: null,
    fence: createSendFence(),
    level: 0,
    decay: null,
    line: DICTATION_LINES.idle,
    cuePlayed: false,
  };
  d.converse = createConverse({
    timers,
    onSend: () => {
      if (!submitFrom(d.target?.el)) notice(DICTATION_LINES.nowhere);
    },
  });

  return {
    start: (wanted) => start(d, wanted),
    stop: () => stop(d),
    toggle: () => (d.target ? stop(d) : start(d)),
    onEvent: (ev) => onEvent(d, ev),
    onDictateField: (p) => onDictateField(d, p),
    onSent: (p) => onSent(d, p),
    cancelConverse: (reason) => d.converse.cancel(reason),
    get listening() {
      return Boolean(d.target);
    },
    get level() {
      return d.level;
    },
    get line() {
      return d.line;
    },
    get target() {
      return d.target;
    },
    converse: d.converse,
  };
}
