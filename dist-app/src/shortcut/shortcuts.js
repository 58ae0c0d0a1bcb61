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
//
// The service's state is one record; its keys and conflicts (shortcut-bindings.js), handlers and
// held commands (shortcut-handlers.js), listening (shortcut-listening.js), offers
// (shortcut-offers.js) and the targets that own keys (shortcut-targets.js) are handed it.

import { commandById as registryCommand, commandsInGroupOrder } from './command-registry.js';
import { DEFAULT_BINDINGS } from './shortcut-defaults.js';
import { cleanText } from './shortcut-combo.js';
import { pageValue, pageStorage } from '../settings/page-value.js';
import {
  conflictLabel,
  conflicts,
  defaultKeysFor,
  findFor,
  hasBus,
  keysFor,
  persist,
  rows,
} from './shortcut-bindings.js';
import { bootProblems, register, releaseHeld, run, setHeld } from './shortcut-handlers.js';
import { attachListening } from './shortcut-listening.js';
import { offers } from './shortcut-offers.js';

export { isInteractiveTarget, isTextEntry, modalOpen, targetOwnsKey } from './shortcut-targets.js';
export { offerHandler, offerOwnHandler, offeredHandlerIds } from './shortcut-offers.js';

export const SHORTCUTS_KEY = 'vantrel.shortcuts.v1';
export const SHORTCUTS_DISABLED_KEY = 'vantrel.shortcuts.disabled.v1';
// Stored rebindings are a few dozen short texts; anything far larger is not ours.
const STORED_MAX_CHARS = 64 * 1024;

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

/**
 * The shortcut service. `bus` publishes held bindings (`emit(event, payload)`); `storage` keeps
 * the rebindings (a page storage); `defaults`, `commandById` and `commandOrder` default to the
 * registry's own; `now` is the clock for the context-menu suppression.
 */
// The service's state record: what it was handed, the user's rebindings and the switch that
// turns every shortcut off (both kept in page storage), the handlers, and the keys down now.
function makeShortcutState({ bus, storage, defaults, commandById, commandOrder, now, say }) {
  const lookup = (id) => (typeof id === 'string' ? commandById(id) : null);
  const s = {
    bus,
    defaults,
    lookup,
    order: commandOrder.map((c) => (typeof c === 'string' ? lookup(c) : c)).filter(Boolean),
    now,
    say,
    stored: null,
    disabledFlag: pageValue(SHORTCUTS_DISABLED_KEY, {
      storage: () => storage,
      text: true,
      clean: (raw) => raw === '1',
    }),
    user: null,
    disabled: false,
    handlers: new Map(),
    held: new Map(),
    down: new Map(),
    suppressUntil: 0,
    adopted: new Map(),
    detachNow: null,
    variantCache: new Map(),
  };
  s.stored = pageValue(SHORTCUTS_KEY, {
    storage: () => storage,
    maxChars: STORED_MAX_CHARS,
    clean: (parsed) => rebindingsOf(parsed, lookup, (id) => defaultKeysFor(s, id)),
  });
  s.user = new Map(Object.entries(s.stored.read()));
  s.disabled = s.disabledFlag.read();
  return s;
}

function setKeys(s, id, keys) {
  if (!s.lookup(id)) throw new Error(`shortcuts.setKeys: unknown command id "${id}"`);
  const text = typeof keys === 'string' ? keys.trim() : '';
  if (cleanText(text) === cleanText(defaultKeysFor(s, id))) s.user.delete(id);
  else s.user.set(id, text);
  persist(s);
  return keysFor(s, id);
}

function setDisabled(s, on) {
  s.disabled = Boolean(on);
  // A refused write keeps it for this run only.
  if (s.disabled) s.disabledFlag.write('1');
  else s.disabledFlag.remove();
  if (s.disabled) releaseHeld(s);
}

export function createShortcuts({
  bus = null,
  storage = pageStorage(),
  defaults = DEFAULT_BINDINGS,
  commandById = registryCommand,
  commandOrder = commandsInGroupOrder(),
  now = () => Date.now(),
  console: say = globalThis.console,
} = {}) {
  const s = makeShortcutState({ bus, storage, defaults, commandById, commandOrder, now, say });

  // How offers reach this service while it is the live one.
  const live = {
    adopt(id, handler) {
      s.adopted.set(id, register(s, id, handler));
    },
    drop(id) {
      s.adopted.get(id)?.();
      s.adopted.delete(id);
    },
  };

  return {
    keysFor: (id) => keysFor(s, id),
    defaultKeysFor: (id) => defaultKeysFor(s, id),
    setKeys: (id, keys) => setKeys(s, id, keys),
    resetOne(id) {
      if (!s.user.delete(id)) return false;
      persist(s);
      return true;
    },
    resetAll() {
      s.user.clear();
      persist(s);
    },
    isDisabled: () => s.disabled,
    setDisabled: (on) => setDisabled(s, on),
    conflicts: () => conflicts(s),
    conflictLabel: (id) => conflictLabel(s, id),
    register: (id, handler) => register(s, id, handler),
    handlerIds: () => [...s.handlers.keys()],
    bootProblems: () => bootProblems(s, offers),
    assertBoot() {
      const lines = bootProblems(s, offers);
      if (lines.length) throw new Error(`shortcuts boot assertion failed:\n${lines.join('\n')}`);
    },
    idForCombo: (combo) => findFor(s, combo, false),
    heldIdForCombo: (combo) => findFor(s, combo, true),
    heldIds: () => [...s.held.keys()],
    setHeld: (id, on, key) => setHeld(s, id, on, key),
    releaseHeld: (key) => releaseHeld(s, key),
    hasBus: () => hasBus(s),
    run: (id, event) => run(s, id, event),
    rows: (isMac) => rows(s, isMac),
    attach: (options) => attachListening(s, live, options),
  };
}
