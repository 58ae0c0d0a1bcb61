// The shortcut service listening: keys on the window, mouse buttons and the wheel on the
// document, each fired only when the firing rules allow (no text entry, no modal surface, no
// focused element that owns the key, and the guard). Each listener is handed the listening
// record: the service's state, the guard, and the document and window listened on.

import {
  comboFromHeldKeys,
  comboFromKeyEvent,
  comboFromMouseEvent,
  comboFromWheelEvent,
  keyName,
} from './shortcut-combo.js';
import { recordFault, logLine } from '../app/registry.js';
import { findFor, hasBus, isHeld } from './shortcut-bindings.js';
import { releaseHeld, run, setHeld } from './shortcut-handlers.js';
import { offers, liveOffers, setLiveOffers } from './shortcut-offers.js';
import { isInteractiveTarget, isTextEntry, modalOpen, targetOwnsKey } from './shortcut-targets.js';

const CONTEXT_MENU_SUPPRESS_MS = 350;
const BACK_BUTTON = 3;
const FORWARD_BUTTON = 4;

const suppress = (s) => {
  s.suppressUntil = s.now() + CONTEXT_MENU_SUPPRESS_MS;
};
const cancel = (event, stop) => {
  event.preventDefault();
  if (stop) event.stopPropagation();
};
const slot = (event) => event.code || keyName(event);

// The firing rules, in order; any refusal leaves the event alone.
function mayFire(l, event, prevented, kind) {
  if (l.s.disabled || prevented) return false;
  const target = event.target;
  if (isTextEntry(target) || modalOpen(l.doc)) return false;
  if (kind === 'key' ? targetOwnsKey(target, event.key) : isInteractiveTarget(target)) return false;
  if (typeof l.guard !== 'function') return true;
  try {
    return Boolean(l.guard(event));
  } catch (error) {
    recordFault('shortcuts.guard', error, { line: 'shortcuts: the guard failed', console: l.s.say });
    return false;
  }
}

function onKeyDown(l, event) {
  const { s } = l;
  const name = keyName(event);
  if (name) s.down.set(slot(event), name);
  if (!mayFire(l, event, event.defaultPrevented, 'key')) return;
  const combo = comboFromKeyEvent(event);
  if (!combo) return;
  if (!event.repeat) {
    const heldId = findFor(s, combo, true);
    if (heldId && !s.held.has(heldId)) setHeld(s, heldId, true, name);
  }
  const chord = comboFromHeldKeys(event, s.down.values());
  const chordId = chord && chord !== combo ? findFor(s, chord, false) : null;
  const id = chordId ?? findFor(s, combo, false);
  if (id && s.handlers.has(id)) {
    event.preventDefault();
    run(s, id, event);
  }
}

function onKeyUp(l, event) {
  const at = slot(event);
  const name = l.s.down.get(at) ?? keyName(event);
  l.s.down.delete(at);
  if (name) releaseHeld(l.s, name);
}

function onBlur(l) {
  l.s.down.clear();
  releaseHeld(l.s);
}

function onMouseDown(l, event) {
  const prevented = event.defaultPrevented;
  if (event.button === BACK_BUTTON || event.button === FORWARD_BUTTON) {
    event.preventDefault();
    suppress(l.s);
  }
  if (!mayFire(l, event, prevented, 'pointer')) return;
  const id = findFor(l.s, comboFromMouseEvent(event), false);
  if (id && l.s.handlers.has(id)) {
    cancel(event, true);
    suppress(l.s);
    run(l.s, id, event);
  }
}

function onWheel(l, event) {
  if (!mayFire(l, event, event.defaultPrevented, 'pointer')) return;
  const id = findFor(l.s, comboFromWheelEvent(event), false);
  if (id && l.s.handlers.has(id)) {
    cancel(event, true);
    run(l.s, id, event);
  }
}

function onTail(l, event) {
  const navButton = event.button === BACK_BUTTON || event.button === FORWARD_BUTTON;
  if ((event.type === 'auxclick' && navButton) || l.s.now() < l.s.suppressUntil) cancel(event, true);
}

function warnHeldWithoutBus(s) {
  if (hasBus(s) || !s.order.some(isHeld)) return;
  logLine(
    'warn',
    [
      'shortcuts: held bindings have no bus to publish on:',
      s.order
        .filter(isHeld)
        .map((c) => c.id)
        .join(', '),
    ],
    s.say,
  );
}

// Starts listening (a service listens in one place at a time) and makes this service the one
// offers reach; answers the function that stops it.
export function attachListening(
  s,
  live,
  { guard = null, document: doc = globalThis.document, window: win = globalThis.window } = {},
) {
  s.detachNow?.();
  const l = { s, guard, doc, win };
  const onWindow = [
    ['keydown', (event) => onKeyDown(l, event)],
    ['keyup', (event) => onKeyUp(l, event)],
    ['blur', () => onBlur(l)],
  ];
  const tail = (event) => onTail(l, event);
  const onDocument = [
    ['mousedown', (event) => onMouseDown(l, event), { capture: true }],
    ['wheel', (event) => onWheel(l, event), { capture: true, passive: false }],
    ['contextmenu', tail, { capture: true }],
    ['auxclick', tail, { capture: true }],
    ['mouseup', tail, { capture: true }],
  ];
  for (const [type, fn] of onWindow) win?.addEventListener(type, fn);
  for (const [type, fn, opts] of onDocument) doc?.addEventListener(type, fn, opts);

  setLiveOffers(live);
  for (const [id, handler] of offers) live.adopt(id, handler);
  warnHeldWithoutBus(s);

  s.detachNow = function detach() {
    if (s.detachNow !== detach) return;
    s.detachNow = null;
    releaseHeld(s);
    s.down.clear();
    for (const [type, fn] of onWindow) win?.removeEventListener(type, fn);
    for (const [type, fn, opts] of onDocument) doc?.removeEventListener(type, fn, opts);
    for (const unregister of s.adopted.values()) unregister();
    s.adopted.clear();
    if (liveOffers() === live) setLiveOffers(null);
  };
  return s.detachNow;
}
