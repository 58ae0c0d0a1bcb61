// The shortcut service: turns keys, mouse buttons and the wheel into commands of the registry,
// keeps the user's rebindings in page storage, reports conflicts, and stays silent while the
// user types or a modal surface owns the input.
//
// Modules never listen to keys for commands. They offer a handler for a command id
// (`offerHandler`), before or after the service exists; the live service calls it. A command
// nobody has offered a handler for is simply not available: its key does nothing and is not
// cancelled, and `run` answers false.
//
// Keys are heard on the window in the bubbling phase, so open menus, dialogs and the settings
// recorder, which listen on the document in the capture phase, see a key first and cancel it;
// a cancelled key never fires a shortcut.

import { commandById as registryCommand, commandsInGroupOrder } from './command-registry.js';
import { DEFAULT_BINDINGS } from './shortcut-defaults.js';
import {
  bindingVariants,
  canonVariants,
  cleanText,
  comboFromHeldKeys,
  comboFromKeyEvent,
  comboFromMouseEvent,
  comboFromWheelEvent,
  formatKeys,
  keyName,
  platformIsMac,
  splitCombos,
} from './shortcut-combo.js';
import { pageValue, pageStorage } from '../settings/page-value.js';
import { recordFault, logLine } from '../app/registry.js';

export const SHORTCUTS_KEY = 'vantrel.shortcuts.v1';
export const SHORTCUTS_DISABLED_KEY = 'vantrel.shortcuts.disabled.v1';
// Stored rebindings are a few dozen short texts; anything far larger is not ours.
const STORED_MAX_CHARS = 64 * 1024;
const CONTEXT_MENU_SUPPRESS_MS = 350;
const BACK_BUTTON = 3;
const FORWARD_BUTTON = 4;
const MAX_CONFLICT_NAMES = 3;

const INTERACTIVE = [
  'button',
  'a[href]',
  'input',
  'select',
  'textarea',
  'summary',
  '[contenteditable]:not([contenteditable="false"])',
  ...['button', 'menuitem', 'tab', 'option', 'switch', 'checkbox', 'radio', 'combobox'].map((r) => `[role="${r}"]`),
].join(', ');
const COMPOSITE = ['menu', 'menubar', 'listbox', 'combobox', 'tablist', 'toolbar', 'tree', 'grid', 'radiogroup']
  .map((r) => `[role="${r}"]`)
  .join(', ');
const ACTIVATABLE = [
  'button',
  'a[href]',
  'summary',
  ...['button', 'tab', 'menuitem', 'option', 'switch', 'checkbox', 'radio', 'link'].map((r) => `[role="${r}"]`),
].join(', ');
// Which keys belong to which kind of focused element.
const KEY_OWNERS = Object.freeze({
  Tab: [INTERACTIVE],
  Escape: [COMPOSITE],
  ArrowUp: [COMPOSITE],
  ArrowDown: [COMPOSITE],
  ArrowLeft: [COMPOSITE],
  ArrowRight: [COMPOSITE],
  Home: [COMPOSITE],
  End: [COMPOSITE],
  Enter: [COMPOSITE, ACTIVATABLE],
  Space: [COMPOSITE, ACTIVATABLE],
});
// Surfaces that own the input while shown: anything marked modal (dialogs), the board
// picker's backdrop, the settings panel.
const MODAL_SURFACES = '[aria-modal="true"], [data-picker], [data-chrome-role="settings"]';

function asElement(target) {
  if (!target || typeof target !== 'object') return null;
  if (target.nodeType === 1) return target;
  return target.parentElement ?? null;
}

const closestOf = (target, selector) => Boolean(asElement(target)?.closest?.(selector));

/** An input, text area, select or editable region. */
export function isTextEntry(target) {
  const el = asElement(target);
  if (!el) return false;
  const tag = String(el.tagName || '').toLowerCase();
  return tag === 'input' || tag === 'textarea' || tag === 'select' || el.isContentEditable === true;
}

/** A control of its own: buttons, links, form fields, summaries, editable regions and their roles. */
export function isInteractiveTarget(target) {
  return closestOf(target, INTERACTIVE);
}

/** Whether the focused element answers this key itself (Tab in a control, arrows in a menu, ...). */
export function targetOwnsKey(target, key) {
  const owners = KEY_OWNERS[keyName({ key })];
  return Boolean(owners) && owners.some((selector) => closestOf(target, selector));
}

function shown(el) {
  if (el.hidden || el.getAttribute('aria-hidden') === 'true') return false;
  return typeof el.getClientRects !== 'function' || el.getClientRects().length > 0;
}

/** Whether a dialog, the board picker or the settings panel is showing. */
export function modalOpen(doc = globalThis.document) {
  const found = doc?.querySelectorAll?.(MODAL_SURFACES);
  return Boolean(found) && [...found].some(shown);
}

// ------------------------------------------------------------------ handler offers

const offers = new Map();
let liveService = null;

/**
 * Offers a handler for a command id; the live service (now or once one attaches) calls it.
 * Answers a withdraw function.
 */
export function offerHandler(id, handler) {
  if (offers.has(id)) throw new Error(`shortcuts.offerHandler: "${id}" is already offered`);
  liveService?.adopt(id, handler);
  offers.set(id, handler);
  return function withdraw() {
    if (offers.get(id) !== handler) return;
    offers.delete(id);
    liveService?.drop(id, handler);
  };
}

/**
 * Offers a handler for `owner`'s command; when another owner already answers the id, that is
 * recorded as the owner's fault and nothing is offered. Answers the withdraw function or null.
 */
export function offerOwnHandler(owner, id, handler) {
  try {
    return offerHandler(id, handler);
  } catch (error) {
    recordFault(`${owner}.command`, error, {
      level: 'warn',
      line: [`${owner}: the command "${id}" is answered elsewhere:`, error.message],
    });
    return null;
  }
}

/** The ids handlers are offered for. */
export function offeredHandlerIds() {
  return [...offers.keys()];
}

// ------------------------------------------------------------------ storage

// The stored rebindings: an object from command id to keys, kept only for known commands whose
// keys are text and differ from the default.
function rebindingsOf(parsed, lookup, defaultOf) {
  const user = {};
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return user;
  for (const [id, keys] of Object.entries(parsed)) {
    if (!lookup(id) || typeof keys !== 'string') continue;
    const trimmed = keys.trim();
    if (cleanText(trimmed) !== cleanText(defaultOf(id))) user[id] = trimmed;
  }
  return user;
}

// ------------------------------------------------------------------ the service

/**
 * The shortcut service. `bus` publishes held bindings (`emit(event, payload)`); `storage` keeps
 * the rebindings (a page storage); `defaults`, `commandById` and `commandOrder` default to the
 * registry's own; `now` is the clock for the context-menu suppression.
 */
export function createShortcuts({
  bus = null,
  storage = pageStorage(),
  defaults = DEFAULT_BINDINGS,
  commandById = registryCommand,
  commandOrder = commandsInGroupOrder(),
  now = () => Date.now(),
  console: say = globalThis.console,
} = {}) {
  const lookup = (id) => (typeof id === 'string' ? commandById(id) : null);
  const order = commandOrder.map((c) => (typeof c === 'string' ? lookup(c) : c)).filter(Boolean);
  const isHeld = (cmd) => cmd?.rules?.held === true;
  const defaultKeysFor = (id) => (Object.hasOwn(defaults, id) && typeof defaults[id] === 'string' ? defaults[id] : '');

  const stored = pageValue(SHORTCUTS_KEY, {
    storage: () => storage,
    maxChars: STORED_MAX_CHARS,
    clean: (parsed) => rebindingsOf(parsed, lookup, defaultKeysFor),
  });
  const disabledFlag = pageValue(SHORTCUTS_DISABLED_KEY, {
    storage: () => storage,
    text: true,
    clean: (raw) => raw === '1',
  });
  const user = new Map(Object.entries(stored.read()));
  let disabled = disabledFlag.read();
  const handlers = new Map();
  const held = new Map();
  const down = new Map();
  let suppressUntil = 0;
  const adopted = new Map();
  let detachNow = null;
  const variantCache = new Map();

  const keysFor = (id) => (user.has(id) ? user.get(id) : defaultKeysFor(id));
  function variantsOf(id) {
    const keys = keysFor(id);
    const hit = variantCache.get(id);
    if (hit && hit.keys === keys) return hit.variants;
    const variants = bindingVariants(keys);
    variantCache.set(id, { keys, variants });
    return variants;
  }

  // A storage that refuses writes keeps the change for this run only.
  function persist() {
    if (user.size === 0) stored.remove();
    else stored.write(Object.fromEntries(user));
  }

  function findFor(combo, wantHeld) {
    if (disabled || !cleanText(combo)) return null;
    const wanted = canonVariants(combo);
    if (wanted.length === 0) return null;
    for (const cmd of order) {
      if (isHeld(cmd) !== wantHeld) continue;
      const have = variantsOf(cmd.id);
      if (wanted.some((v) => have.has(v))) return cmd.id;
    }
    return null;
  }

  // Variant -> ids using it, one entry per combination that yields it, over one kind.
  function usesOf(wantHeld) {
    const uses = new Map();
    for (const cmd of order) {
      if (isHeld(cmd) !== wantHeld) continue;
      for (const combo of splitCombos(keysFor(cmd.id))) {
        for (const v of canonVariants(combo)) {
          if (!uses.has(v)) uses.set(v, []);
          uses.get(v).push(cmd.id);
        }
      }
    }
    return uses;
  }

  function conflicts() {
    const out = [];
    for (const kind of [false, true]) {
      for (const [combo, ids] of usesOf(kind)) if (ids.length > 1) out.push({ combo, ids: [...new Set(ids)] });
    }
    return out;
  }

  function conflictLabel(id) {
    const cmd = lookup(id);
    if (!cmd) return '';
    const uses = usesOf(isHeld(cmd));
    let clash = false;
    const others = new Set();
    for (const v of variantsOf(id)) {
      const ids = uses.get(v) ?? [];
      if (ids.length < 2) continue;
      clash = true;
      for (const other of ids) if (other !== id) others.add(other);
    }
    if (!clash) return '';
    if (others.size === 0) return 'duplicate shortcut';
    const names = order.filter((c) => others.has(c.id)).map((c) => c.label);
    const shownNames = names.slice(0, MAX_CONFLICT_NAMES).join(', ');
    return `also used by ${shownNames}${names.length > MAX_CONFLICT_NAMES ? '…' : ''}`;
  }

  function register(id, handler) {
    if (!lookup(id)) throw new Error(`shortcuts.register: "${id}" is not a registry command`);
    if (handlers.has(id)) throw new Error(`shortcuts.register: "${id}" already has a handler`);
    if (typeof handler !== 'function') throw new Error(`shortcuts.register: handler for "${id}" is not a function`);
    handlers.set(id, handler);
    return function unregister() {
      if (handlers.get(id) === handler) handlers.delete(id);
    };
  }

  function call(id, handler, arg) {
    try {
      handler(arg);
    } catch (error) {
      recordFault('shortcuts.handler', error, { line: `shortcuts: the handler of "${id}" failed`, console: say });
    }
  }

  function run(id, event) {
    const handler = handlers.get(id);
    if (!handler) return false;
    call(id, handler, event);
    return true;
  }

  const hasBus = () => Boolean(bus && typeof bus.emit === 'function');

  function setHeld(id, on, key) {
    const cmd = lookup(id);
    if (!isHeld(cmd) || held.has(id) === Boolean(on)) return false;
    const armedBy = on ? key : held.get(id);
    if (on) held.set(id, key);
    else held.delete(id);
    if (hasBus()) {
      try {
        bus.emit(cmd.rules.event, { held: Boolean(on) });
      } catch (error) {
        recordFault('shortcuts.publish', error, {
          line: `shortcuts: publishing "${cmd.rules.event}" failed`,
          console: say,
        });
      }
    }
    const handler = handlers.get(id);
    if (handler) call(id, handler, { held: Boolean(on), key: armedBy });
    return true;
  }

  /** Releases every held command armed by `key`; every held command when no key is given. */
  function releaseHeld(key) {
    for (const [id, armedBy] of [...held]) if (key === undefined || armedBy === key) setHeld(id, false);
  }

  function bootProblems() {
    const lines = [];
    for (const id of Object.keys(defaults))
      if (!lookup(id)) lines.push(`binding "${id}" resolves to no registry command`);
    for (const id of user.keys()) if (!lookup(id)) lines.push(`user binding "${id}" resolves to no registry command`);
    for (const id of new Set([...handlers.keys(), ...offers.keys()])) {
      if (!lookup(id)) lines.push(`handler "${id}" resolves to no registry command`);
    }
    return lines;
  }

  function rows(isMac = platformIsMac()) {
    return order.map((cmd) => {
      const keys = keysFor(cmd.id);
      return {
        id: cmd.id,
        label: cmd.label,
        group: cmd.group,
        keys,
        display: formatKeys(keys, isMac),
        isDefault: cleanText(keys) === cleanText(defaultKeysFor(cmd.id)),
        bound: handlers.has(cmd.id) || (isHeld(cmd) && hasBus()),
        held: isHeld(cmd),
        conflict: conflictLabel(cmd.id),
      };
    });
  }

  // ---------------------------------------------------------------- listening

  function attach({ guard = null, document: doc = globalThis.document, window: win = globalThis.window } = {}) {
    detachNow?.();
    const suppress = () => {
      suppressUntil = now() + CONTEXT_MENU_SUPPRESS_MS;
    };
    const cancel = (event, stop) => {
      event.preventDefault();
      if (stop) event.stopPropagation();
    };

    // The firing rules, in order; any refusal leaves the event alone.
    function mayFire(event, prevented, kind) {
      if (disabled || prevented) return false;
      const target = event.target;
      if (isTextEntry(target) || modalOpen(doc)) return false;
      if (kind === 'key' ? targetOwnsKey(target, event.key) : isInteractiveTarget(target)) return false;
      if (typeof guard !== 'function') return true;
      try {
        return Boolean(guard(event));
      } catch (error) {
        recordFault('shortcuts.guard', error, { line: 'shortcuts: the guard failed', console: say });
        return false;
      }
    }

    const slot = (event) => event.code || keyName(event);

    function onKeyDown(event) {
      const name = keyName(event);
      if (name) down.set(slot(event), name);
      if (!mayFire(event, event.defaultPrevented, 'key')) return;
      const combo = comboFromKeyEvent(event);
      if (!combo) return;
      if (!event.repeat) {
        const heldId = findFor(combo, true);
        if (heldId && !held.has(heldId)) setHeld(heldId, true, name);
      }
      const chord = comboFromHeldKeys(event, down.values());
      const chordId = chord && chord !== combo ? findFor(chord, false) : null;
      const id = chordId ?? findFor(combo, false);
      if (id && handlers.has(id)) {
        event.preventDefault();
        run(id, event);
      }
    }

    function onKeyUp(event) {
      const at = slot(event);
      const name = down.get(at) ?? keyName(event);
      down.delete(at);
      if (name) releaseHeld(name);
    }

    function onBlur() {
      down.clear();
      releaseHeld();
    }

    function onMouseDown(event) {
      const prevented = event.defaultPrevented;
      if (event.button === BACK_BUTTON || event.button === FORWARD_BUTTON) {
        event.preventDefault();
        suppress();
      }
      if (!mayFire(event, prevented, 'pointer')) return;
      const id = findFor(comboFromMouseEvent(event), false);
      if (id && handlers.has(id)) {
        cancel(event, true);
        suppress();
        run(id, event);
      }
    }

    function onWheel(event) {
      if (!mayFire(event, event.defaultPrevented, 'pointer')) return;
      const id = findFor(comboFromWheelEvent(event), false);
      if (id && handlers.has(id)) {
        cancel(event, true);
        run(id, event);
      }
    }

    function onTail(event) {
      const navButton = event.button === BACK_BUTTON || event.button === FORWARD_BUTTON;
      if ((event.type === 'auxclick' && navButton) || now() < suppressUntil) cancel(event, true);
    }

    const onWindow = [
      ['keydown', onKeyDown],
      ['keyup', onKeyUp],
      ['blur', onBlur],
    ];
    const onDocument = [
      ['mousedown', onMouseDown, { capture: true }],
      ['wheel', onWheel, { capture: true, passive: false }],
      ['contextmenu', onTail, { capture: true }],
      ['auxclick', onTail, { capture: true }],
      ['mouseup', onTail, { capture: true }],
    ];
    for (const [type, fn] of onWindow) win?.addEventListener(type, fn);
    for (const [type, fn, opts] of onDocument) doc?.addEventListener(type, fn, opts);

    liveService = live;
    for (const [id, handler] of offers) live.adopt(id, handler);
    if (!hasBus() && order.some(isHeld)) {
      logLine(
        'warn',
        [
          'shortcuts: held bindings have no bus to publish on:',
          order
            .filter(isHeld)
            .map((c) => c.id)
            .join(', '),
        ],
        say,
      );
    }

    detachNow = function detach() {
      if (detachNow !== detach) return;
      detachNow = null;
      releaseHeld();
      down.clear();
      for (const [type, fn] of onWindow) win?.removeEventListener(type, fn);
      for (const [type, fn, opts] of onDocument) doc?.removeEventListener(type, fn, opts);
      for (const unregister of adopted.values()) unregister();
      adopted.clear();
      if (liveService === live) liveService = null;
    };
    return detachNow;
  }

  // How offers reach this service while it is the live one.
  const live = {
    adopt(id, handler) {
      adopted.set(id, register(id, handler));
    },
    drop(id) {
      adopted.get(id)?.();
      adopted.delete(id);
    },
  };

  return {
    keysFor,
    defaultKeysFor,
    setKeys(id, keys) {
      if (!lookup(id)) throw new Error(`shortcuts.setKeys: unknown command id "${id}"`);
      const text = typeof keys === 'string' ? keys.trim() : '';
      if (cleanText(text) === cleanText(defaultKeysFor(id))) user.delete(id);
      else user.set(id, text);
      persist();
      return keysFor(id);
    },
    resetOne(id) {
      if (!user.delete(id)) return false;
      persist();
      return true;
    },
    resetAll() {
      user.clear();
      persist();
    },
    isDisabled: () => disabled,
    setDisabled(on) {
      disabled = Boolean(on);
      // A refused write keeps it for this run only.
      if (disabled) disabledFlag.write('1');
      else disabledFlag.remove();
      if (disabled) releaseHeld();
    },
    conflicts,
    conflictLabel,
    register,
    handlerIds: () => [...handlers.keys()],
    bootProblems,
    assertBoot() {
      const lines = bootProblems();
      if (lines.length) throw new Error(`shortcuts boot assertion failed:\n${lines.join('\n')}`);
    },
    idForCombo: (combo) => findFor(combo, false),
    heldIdForCombo: (combo) => findFor(combo, true),
    heldIds: () => [...held.keys()],
    setHeld,
    releaseHeld,
    hasBus,
    run,
    rows,
    attach,
  };
}
