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
  const s = {
    target: null,
    fence: createSendFence(),
    level: 0,
    decay: null,
    line: DICTATION_LINES.idle,
    cuePlayed: false,
  };
  const converse = createConverse({
    timers,
    onSend: () => {
      if (!submitFrom(s.target?.el)) notice(DICTATION_LINES.nowhere);
    },
  });

  // An ending names the field it ended in, so the field's own button can let go.
  const emitDictation = (ended = null) =>
    store.emit('dictation', { listening: Boolean(s.target), el: s.target?.el ?? ended });

  function startDecay() {
    stopDecay();
    s.decay = timers.setInterval(() => {
      if (s.level <= 0) return;
      s.level = Math.max(0, s.level - LEVEL_STEP);
      paint();
    }, LEVEL_TICK_MS);
  }
  function stopDecay() {
    if (s.decay !== null) timers.clearInterval(s.decay);
    s.decay = null;
  }

  function endSession() {
    stopDecay();
    if (s.cuePlayed) cues.play('stop');
    s.cuePlayed = false;
    converse.cancel('the session ended');
    s.fence.reset();
    const t = s.target;
    s.target = null;
    t?.teardown();
    s.level = 0;
    emitDictation(t?.el ?? null);
    paint();
  }

  async function start(wanted = null) {
    let want = wanted;
    if (!want) {
      const el = doc?.querySelector?.(COMPOSER_SELECTOR);
      if (!el) return notice(DICTATION_LINES.noComposer);
      want = { el, kind: el.isContentEditable ? 'rich' : 'textarea' };
    }
    try {
      s.target = createTarget({
        ...want,
        onHumanEdit: () => {
          s.target?.resync();
          converse.cancel('the human typed');
        },
      });
    } catch (err) {
      return notice(err?.message ?? String(err));
    }
    s.fence.reset();
    s.cuePlayed = false;
    startDecay();
    emitDictation();
    paint();
    const prefs = getPrefs();
    try {
      await engine.start({
        languageId: prefs.language,
        deviceName: prefs.inputDevice,
        holdModel: prefs.modelCache !== false,
      });
    } catch (err) {
      stopDecay();
      const t = s.target;
      s.target = null;
      t?.teardown();
      s.line = DICTATION_LINES.idle;
      notice(err?.message ?? String(err));
      emitDictation(t?.el ?? null);
      paint();
    }
  }

  async function stop() {
    s.line = DICTATION_LINES.stopping;
    paint();
    try {
      await engine.stop();
      s.line = DICTATION_LINES.idle;
    } catch (err) {
      notice(err?.message ?? String(err));
    }
    endSession();
  }

  function onEvent(ev) {
    if (ev.kind === 'state') {
      if (ev.notice) notice(ev.notice, 'ok');
      if (ev.state === 'error') {
        s.line = ev.detail || DICTATION_LINES.stopped;
        notice(s.line);
        converse.cancel('session ended');
        if (s.target) endSession();
        else paint();
        return;
      }
      if (ev.state === 'listening') {
        if (s.target && !s.cuePlayed) {
          cues.play('start');
          s.cuePlayed = true;
        }
        s.line = DICTATION_LINES.listening;
      } else if (ev.state === 'starting') s.line = DICTATION_LINES.starting;
      else if (ev.state === 'stopping') s.line = DICTATION_LINES.stopping;
      else if (ev.state !== 'idle' || !s.target) s.line = `Dictation: ${ev.state}.`;
      return paint();
    }
    if ((ev.kind !== 'partial' && ev.kind !== 'final') || !s.target) return;
    const routed = routeDictatedText(ev, {
      fence: s.fence,
      target: s.target,
      converse,
      mode: getMode(),
      gapMs: gapSecOf(store.doc) * 1000,
      onBargeIn: bargeIn,
    });
    if (routed === 'partial') s.level = 1;
    paint();
  }

  function toggle() {
    return s.target ? stop() : start();
  }

  function onDictateField(p) {
    const el = p?.el;
    if (!canListen(el)) return;
    if (p.stop === true) {
      if (s.target?.el === el) return stop();
      return emitDictation();
    }
    const asked = { el, kind: el.isContentEditable ? 'rich' : 'textarea' };
    if (!s.target) return start(asked);
    const same = s.target.el === el;
    return stop().then(() => (same ? undefined : start(asked)));
  }

  function onSent(p) {
    if (!s.target) return;
    if (p?.el && p.el !== s.target.el) return;
    s.fence.sent();
  }

  return {
    start,
    stop,
    toggle,
    onEvent,
    onDictateField,
    onSent,
    cancelConverse: (reason) => converse.cancel(reason),
    get listening() {
      return Boolean(s.target);
    },
    get level() {
      return s.level;
    },
    get line() {
      return s.line;
    },
    get target() {
      return s.target;
    },
    converse,
  };
}
