// The shortcut service without a browser: stored rebindings, conflicts, registration and
// offers, and the firing rules driven by events on a stand-in window and document. The
// element checks (text entry, owned keys, modal surfaces) run in Chromium (tests/e2e).
import { test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  createShortcuts,
  offerHandler,
  offeredHandlerIds,
  SHORTCUTS_KEY,
  SHORTCUTS_DISABLED_KEY,
} from '../../dist-app/src/shortcut/shortcuts.js';

function memoryStorage(initial = {}, { failWrites = false, failReads = false } = {}) {
  const map = new Map(Object.entries(initial));
  return {
    map,
    getItem(k) {
      if (failReads) throw new Error('storage is off');
      return map.has(k) ? map.get(k) : null;
    },
    setItem(k, v) {
      if (failWrites) throw new Error('quota');
      map.set(k, String(v));
    },
    removeItem(k) {
      if (failWrites) throw new Error('quota');
      map.delete(k);
    },
  };
}

function fakeBus() {
  const events = [];
  return { events, emit: (name, payload) => events.push([name, payload]) };
}

const quietConsole = {
  warnings: [],
  errors: [],
  warn(...a) {
    this.warnings.push(a.join(' '));
  },
  error(...a) {
    this.errors.push(a.join(' '));
  },
};

function key(type, k, mods = {}, extra = {}) {
  return Object.assign(new Event(type, { cancelable: true }), {
    key: k,
    code: extra.code ?? `Key${k}`,
    repeat: false,
    ...mods,
    ...extra,
  });
}
function mouse(type, button, mods = {}) {
  return Object.assign(new Event(type, { cancelable: true }), { button, ...mods });
}

// A service attached to a stand-in window and document, with every command recording its runs.
function attached({ stored, bus = fakeBus(), guard, clock } = {}) {
  const storage = memoryStorage(stored === undefined ? {} : { [SHORTCUTS_KEY]: stored });
  let t = 1000;
  const s = createShortcuts({ bus, storage, now: clock ?? (() => t), console: quietConsole });
  const ran = [];
  const win = new EventTarget();
  const doc = new EventTarget();
  const detach = s.attach({ guard, document: doc, window: win });
  const handle = (id) => s.register(id, (e) => ran.push([id, e?.held ?? e?.type]));
  const press = (k, mods, extra) => {
    const e = key('keydown', k, mods, extra);
    win.dispatchEvent(e);
    return e;
  };
  const release = (k, extra) => win.dispatchEvent(key('keyup', k, {}, extra));
  return { s, ran, win, doc, bus, storage, detach, handle, press, release, tick: (ms) => (t += ms) };
}

let cleanups = [];
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
});

test('stored rebindings load, drop unknown ids, and corrupt storage reads as the defaults', () => {
  const s = createShortcuts({
    storage: memoryStorage({ [SHORTCUTS_KEY]: JSON.stringify({ selectAll: 'Alt+A', gone: 'X', undo: 5, fit: '0' }) }),
  });
  assert.equal(s.keysFor('selectAll'), 'Alt+A');
  assert.equal(s.keysFor('undo'), 'Ctrl/Cmd+Z', 'a binding that is not text is dropped');
  assert.equal(s.rows(false).find((r) => r.id === 'fit').isDefault, true);
  assert.deepEqual(s.bootProblems(), []);

  const corrupt = [
    '{not json',
    '[]',
    'null',
    '"Alt+A"',
    '42',
    JSON.stringify({ selectAll: 'Alt+A', pad: 'x'.repeat(70000) }),
  ];
  for (const text of corrupt) {
    const c = createShortcuts({ storage: memoryStorage({ [SHORTCUTS_KEY]: text }) });
    assert.deepEqual(
      c
        .rows(false)
        .filter((r) => !r.isDefault)
        .map((r) => r.id),
      [],
      `stored ${text.slice(0, 30)}`,
    );
    assert.equal(c.idForCombo('Ctrl+A'), 'selectAll');
  }
  const unreadable = createShortcuts({ storage: memoryStorage({}, { failReads: true }) });
  assert.equal(unreadable.keysFor('undo'), 'Ctrl/Cmd+Z');
  assert.equal(unreadable.isDisabled(), false);
});

test('changing bindings stores only the differences, and removes the key when none is left', () => {
  const storage = memoryStorage();
  const s = createShortcuts({ storage });
  assert.equal(s.setKeys('fit', '  F  '), 'F');
  assert.deepEqual(JSON.parse(storage.map.get(SHORTCUTS_KEY)), { fit: 'F' });
  s.setKeys('undo', '');
  assert.deepEqual(JSON.parse(storage.map.get(SHORTCUTS_KEY)), { fit: 'F', undo: '' });
  assert.equal(s.idForCombo('Ctrl+Z'), null, 'an empty text unbinds a default');
  s.setKeys('fit', '0');
  assert.deepEqual(JSON.parse(storage.map.get(SHORTCUTS_KEY)), { undo: '' }, 'back to the default drops the entry');
  s.setKeys('redo', 'Ctrl/Cmd+Y  /  Ctrl/Cmd+Shift+Z');
  assert.deepEqual(JSON.parse(storage.map.get(SHORTCUTS_KEY)), { undo: '' }, 'the default written with other blanks');
  assert.equal(s.resetOne('undo'), true);
  assert.equal(storage.map.has(SHORTCUTS_KEY), false);
  s.setKeys('zoomIn', 'I');
  s.setKeys('zoomOut', 'O');
  s.resetAll();
  assert.equal(storage.map.has(SHORTCUTS_KEY), false);
  assert.throws(() => s.setKeys('nope', 'X'), { message: 'shortcuts.setKeys: unknown command id "nope"' });

  const failing = createShortcuts({ storage: memoryStorage({}, { failWrites: true }) });
  failing.setKeys('fit', 'F');
  assert.equal(failing.keysFor('fit'), 'F', 'a refused write keeps the change for this run');
  failing.setDisabled(true);
  assert.equal(failing.isDisabled(), true);
});

test('the disabled flag: "1" turns every shortcut off', () => {
  const storage = memoryStorage({ [SHORTCUTS_DISABLED_KEY]: '1' });
  const s = createShortcuts({ storage });
  assert.equal(s.isDisabled(), true);
  assert.equal(s.idForCombo('Ctrl+Z'), null);
  s.setDisabled(false);
  assert.equal(storage.map.has(SHORTCUTS_DISABLED_KEY), false);
  assert.equal(s.idForCombo('Ctrl+Z'), 'undo');
  s.setDisabled(true);
  assert.equal(storage.map.get(SHORTCUTS_DISABLED_KEY), '1');
  assert.equal(createShortcuts({ storage: memoryStorage({ [SHORTCUTS_DISABLED_KEY]: '0' }) }).isDisabled(), false);
});

test('a shared combination goes to the command earlier in group order; both rows say so', () => {
  const s = createShortcuts({ storage: memoryStorage({ [SHORTCUTS_KEY]: JSON.stringify({ selectAll: 'Alt+A' }) }) });
  assert.equal(s.idForCombo('Alt+A'), 'selectAll');
  const row = (id) => s.rows(false).find((r) => r.id === id);
  assert.equal(row('selectAll').conflict, 'also used by Select siblings');
  assert.equal(row('selectSiblings').conflict, 'also used by Select all');
  assert.equal(row('undo').conflict, '');
  assert.deepEqual(s.conflicts(), [{ combo: 'alt+a', ids: ['selectAll', 'selectSiblings'] }]);
  assert.equal(row('selectAll').display, 'Alt+A');
  assert.equal(row('selectAll').isDefault, false);
});

test('conflict labels: at most three names, a lone repeat, and held keys apart from the rest', () => {
  const s = createShortcuts({ storage: memoryStorage() });
  for (const id of ['rename', 'sliceNode', 'toggleCollapse', 'style.pin']) s.setKeys(id, 'Q');
  assert.equal(s.conflictLabel('rename'), 'also used by Slice node, Collapse or expand, Pin');
  assert.equal(s.conflictLabel('style.pin'), 'also used by Rename node, Slice node, Collapse or expand');
  s.setKeys('sliceNode', 'Ctrl/Cmd+Q');
  s.setKeys('addChild', 'Q');
  assert.equal(s.conflictLabel('rename'), 'also used by Add child node, Collapse or expand, Pin');
  s.setKeys('toggleCollapse', 'Q');
  s.setKeys('fit', 'Ctrl+J / Ctrl/Cmd+J');
  assert.equal(s.conflictLabel('fit'), 'duplicate shortcut');
  s.setKeys('view.pan_modifier', 'F2');
  assert.equal(s.conflictLabel('view.pan_modifier'), '', 'a held key is checked against held keys only');
  assert.equal(s.conflictLabel('rename'), 'also used by Add child node, Collapse or expand, Pin');
  s.setKeys('undo', 'Z');
  s.setKeys('redo', 'Z');
  s.setKeys('save', 'Z');
  s.setKeys('tidyBoard', 'Z');
  s.setKeys('board.export', 'Z');
  assert.equal(s.conflictLabel('undo'), 'also used by Tidy the whole board, Redo, Save now…');
  assert.equal(s.conflictLabel('tidyBoard'), 'also used by Undo, Redo, Save now…');
});

test('register and offer: the errors, the live service adopting offers, and withdrawing', () => {
  const s = createShortcuts({ storage: memoryStorage(), console: quietConsole });
  assert.throws(() => s.register('nope', () => {}), {
    message: 'shortcuts.register: "nope" is not a registry command',
  });
  assert.throws(() => s.register('undo', 'x'), { message: 'shortcuts.register: handler for "undo" is not a function' });
  const unregister = s.register('undo', () => {});
  assert.throws(() => s.register('undo', () => {}), { message: 'shortcuts.register: "undo" already has a handler' });
  unregister();
  assert.deepEqual(s.handlerIds(), []);
  assert.equal(s.run('undo'), false, 'a command nobody answers is not available');

  const runs = [];
  const withdrawEarly = offerHandler('view.zen', () => runs.push('zen'));
  cleanups.push(withdrawEarly);
  assert.throws(() => offerHandler('view.zen', () => {}), {
    message: 'shortcuts.offerHandler: "view.zen" is already offered',
  });
  assert.deepEqual(offeredHandlerIds(), ['view.zen']);
  const detach = s.attach({ document: new EventTarget(), window: new EventTarget() });
  cleanups.push(detach);
  assert.deepEqual(s.handlerIds(), ['view.zen'], 'an earlier offer is registered on attach');
  const withdrawLate = offerHandler('view.radar', () => runs.push('radar'));
  assert.deepEqual(s.handlerIds().sort(), ['view.radar', 'view.zen']);
  assert.equal(s.run('view.radar'), true);
  withdrawLate();
  assert.equal(s.run('view.radar'), false);
  assert.deepEqual(offeredHandlerIds(), ['view.zen']);
  detach();
  assert.deepEqual(s.handlerIds(), [], 'detaching gives the offers back');
  assert.deepEqual(runs, ['radar']);
  withdrawEarly();
  assert.deepEqual(offeredHandlerIds(), []);
});

test('the boot check names every id that resolves to no command', () => {
  const s = createShortcuts({
    storage: memoryStorage(),
    defaults: { undo: 'Ctrl/Cmd+Z', 'old.command': 'X' },
  });
  assert.doesNotThrow(() => createShortcuts({ storage: memoryStorage() }).assertBoot());
  const withdraw = offerHandler('also.gone', () => {});
  try {
    assert.throws(() => s.assertBoot(), {
      message:
        'shortcuts boot assertion failed:\nbinding "old.command" resolves to no registry command\nhandler "also.gone" resolves to no registry command',
    });
  } finally {
    withdraw();
  }
});

test('Ctrl+Z and Meta+Z both undo; Ctrl+Shift+Z and Ctrl+Y redo; the key is cancelled only when answered', () => {
  const a = attached();
  cleanups.push(a.detach);
  a.handle('undo');
  a.handle('redo');
  assert.equal(a.press('z', { ctrlKey: true }).defaultPrevented, true);
  a.release('z');
  a.press('z', { metaKey: true });
  a.release('z');
  a.press('Z', { ctrlKey: true, shiftKey: true });
  a.release('Z');
  a.press('y', { ctrlKey: true });
  a.release('y');
  assert.deepEqual(
    a.ran.map((r) => r[0]),
    ['undo', 'undo', 'redo', 'redo'],
  );
  const unanswered = a.press('0', {}, { code: 'Digit0' });
  assert.equal(unanswered.defaultPrevented, false, 'a key of a command without a handler is left alone');
  assert.equal(a.s.run('fit'), false);
});

test('the firing rules: disabled, already handled, the guard', () => {
  let allow = true;
  const a = attached({ guard: () => allow });
  cleanups.push(a.detach);
  a.handle('undo');
  const handled = key('keydown', 'z', { ctrlKey: true });
  handled.preventDefault();
  a.win.dispatchEvent(handled);
  allow = false;
  a.press('z', { ctrlKey: true });
  allow = true;
  a.s.setDisabled(true);
  a.press('z', { ctrlKey: true });
  assert.deepEqual(a.ran, []);
  a.s.setDisabled(false);
  a.press('z', { ctrlKey: true });
  assert.deepEqual(
    a.ran.map((r) => r[0]),
    ['undo'],
  );
});

test('a stored "Alt+A" for Select all: Alt+A selects all, not the siblings', () => {
  const a = attached({ stored: JSON.stringify({ selectAll: 'Alt+A' }) });
  cleanups.push(a.detach);
  a.handle('selectAll');
  a.handle('selectSiblings');
  a.press('a', { altKey: true });
  assert.deepEqual(
    a.ran.map((r) => r[0]),
    ['selectAll'],
  );
});

test('the zoom keys answer "+" and "_" whether the layout needs Shift for them or not', () => {
  const a = attached();
  cleanups.push(a.detach);
  a.handle('zoomIn');
  a.handle('zoomOut');
  a.press('=', {}, { code: 'Equal' });
  a.release('=', { code: 'Equal' });
  a.press('+', { shiftKey: true }, { code: 'Equal' });
  a.release('+', { code: 'Equal' });
  a.press('+', {}, { code: 'NumpadAdd' });
  a.release('+', { code: 'NumpadAdd' });
  a.press('_', { shiftKey: true }, { code: 'Minus' });
  a.release('_', { code: 'Minus' });
  assert.deepEqual(
    a.ran.map((r) => r[0]),
    ['zoomIn', 'zoomIn', 'zoomIn', 'zoomOut'],
  );
});

test('a chord of held keys wins over the last key alone when it is bound', () => {
  const a = attached();
  cleanups.push(a.detach);
  a.s.setKeys('view.radar', 'G+R');
  a.s.setKeys('view.zen', 'R');
  a.handle('view.radar');
  a.handle('view.zen');
  a.press('g');
  a.press('r');
  a.release('r');
  a.release('g');
  a.press('r');
  assert.deepEqual(
    a.ran.map((r) => r[0]),
    ['view.radar', 'view.zen'],
  );
});

test('holding Space publishes pan-modifier once; release and loss of focus end it', () => {
  const a = attached();
  cleanups.push(a.detach);
  const seen = [];
  a.s.register('view.pan_modifier', (e) => seen.push(e));
  a.press(' ', {}, { code: 'Space' });
  a.press(' ', {}, { code: 'Space', repeat: true });
  a.press(' ', {}, { code: 'Space', repeat: true });
  assert.deepEqual(a.s.heldIds(), ['view.pan_modifier']);
  a.release(' ', { code: 'Space' });
  a.press(' ', {}, { code: 'Space' });
  a.win.dispatchEvent(new Event('blur'));
  assert.deepEqual(a.bus.events, [
    ['pan-modifier', { held: true }],
    ['pan-modifier', { held: false }],
    ['pan-modifier', { held: true }],
    ['pan-modifier', { held: false }],
  ]);
  assert.deepEqual(seen, [
    { held: true, key: 'Space' },
    { held: false, key: 'Space' },
    { held: true, key: 'Space' },
    { held: false, key: 'Space' },
  ]);
  assert.deepEqual(a.s.heldIds(), []);
  assert.equal(a.s.rows(false).find((r) => r.id === 'view.pan_modifier').bound, true);
});

test('a held key is released by the physical key, even when Shift changed its character meanwhile', () => {
  const a = attached();
  cleanups.push(a.detach);
  a.s.setKeys('view.pan_modifier', '+');
  a.press('+', { shiftKey: true }, { code: 'Equal' });
  assert.deepEqual(a.s.heldIds(), ['view.pan_modifier']);
  // Shift let go first: the same key now reads "=" on its release.
  a.release('=', { code: 'Equal' });
  assert.deepEqual(a.s.heldIds(), [], 'the pan does not stick');
  assert.deepEqual(
    a.bus.events.map((e) => e[1].held),
    [true, false],
  );
});

test('a held binding without a bus warns once at attach; detaching releases what is held', () => {
  quietConsole.warnings.length = 0;
  const a = attached({ bus: null });
  assert.equal(a.s.hasBus(), false);
  assert.match(quietConsole.warnings.join('\n'), /held bindings have no bus.*view\.pan_modifier/);
  const seen = [];
  a.s.register('view.pan_modifier', (e) => seen.push(e.held));
  a.press(' ', {}, { code: 'Space' });
  a.detach();
  assert.deepEqual(seen, [true, false]);
  a.press(' ', {}, { code: 'Space' });
  assert.deepEqual(seen, [true, false], 'a detached service hears nothing');
});

test('the back and forward buttons never navigate; the context menu after a mouse command is swallowed', () => {
  const a = attached();
  cleanups.push(a.detach);
  const back = mouse('mousedown', 3);
  a.doc.dispatchEvent(back);
  assert.equal(back.defaultPrevented, true);
  const aux = mouse('auxclick', 3);
  a.doc.dispatchEvent(aux);
  assert.equal(aux.defaultPrevented, true);
  a.tick(400);
  const later = mouse('contextmenu', 2);
  a.doc.dispatchEvent(later);
  assert.equal(later.defaultPrevented, false, 'the suppression lasts 350 ms');

  a.s.setKeys('view.radar', 'Middle-click');
  a.s.setKeys('history.checkpoint', 'Back Mouse');
  a.handle('view.radar');
  a.handle('history.checkpoint');
  const middle = mouse('mousedown', 1);
  a.doc.dispatchEvent(middle);
  assert.equal(middle.defaultPrevented, true);
  a.tick(300);
  const menu = mouse('contextmenu', 2);
  a.doc.dispatchEvent(menu);
  assert.equal(menu.defaultPrevented, true);
  a.doc.dispatchEvent(mouse('mousedown', 3));
  assert.deepEqual(
    a.ran.map((r) => r[0]),
    ['view.radar', 'history.checkpoint'],
    'a bound back button still runs its command',
  );
  const cancelled = mouse('mousedown', 1);
  cancelled.preventDefault();
  a.doc.dispatchEvent(cancelled);
  assert.equal(a.ran.length, 2, 'a press somebody cancelled first runs nothing');
});

test('the wheel runs a bound wheel command with its modifiers', () => {
  const a = attached();
  cleanups.push(a.detach);
  a.s.setKeys('zoomIn', 'Ctrl+Wheel up');
  a.handle('zoomIn');
  const plain = Object.assign(new Event('wheel', { cancelable: true }), { deltaY: -100 });
  a.doc.dispatchEvent(plain);
  const withCtrl = Object.assign(new Event('wheel', { cancelable: true }), { deltaY: -100, ctrlKey: true });
  a.doc.dispatchEvent(withCtrl);
  assert.equal(plain.defaultPrevented, false);
  assert.equal(withCtrl.defaultPrevented, true);
  assert.deepEqual(
    a.ran.map((r) => r[0]),
    ['zoomIn'],
  );
});

test('a handler that throws is logged; the service keeps working', () => {
  const a = attached();
  cleanups.push(a.detach);
  quietConsole.errors.length = 0;
  a.s.register('undo', () => {
    throw new Error('boom');
  });
  a.press('z', { ctrlKey: true });
  assert.match(quietConsole.errors.join('\n'), /handler of "undo" failed/);
  a.handle('redo');
  a.press('y', { ctrlKey: true });
  assert.deepEqual(
    a.ran.map((r) => r[0]),
    ['redo'],
  );
});
