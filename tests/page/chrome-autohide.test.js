// Automatic hiding: the band rule, what keeps a surface shown, the drawer's grace, and the
// preference kept in the application state.
import { test, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  hiddenSurfaces,
  inBand,
  autoHideFromState,
  createAutoHide,
  forgetAutoHide,
} from '../../dist-app/src/chrome/chrome-autohide.js';

const dock = { x: 500, y: 797, w: 354, h: 27 };
const drawer = { x: 920, y: 40, w: 440, h: 840 };

test('the preference reads absent as on and any stored value by its truth', () => {
  const cases = [
    [null, true],
    [{}, true],
    [{ chromeAutoHide: false }, false],
    [{ chromeAutoHide: 0 }, false],
    [{ chromeAutoHide: null }, false],
    [{ chromeAutoHide: '' }, false],
    [{ chromeAutoHide: 'no' }, true],
    [{ chromeAutoHide: true }, true],
  ];
  for (const [state, want] of cases) assert.equal(autoHideFromState(state), want, JSON.stringify(state));
});

test('bands: 8 pixels before the near edge up to the window edge', () => {
  assert.equal(inBand('dock', dock, { x: 10, y: 789 }), true);
  assert.equal(inBand('dock', dock, { x: 10, y: 788 }), false);
  assert.equal(inBand('drawer', drawer, { x: 912, y: 0 }), true);
  assert.equal(inBand('drawer', drawer, { x: 911, y: 500 }), false);
  assert.equal(inBand('dock', null, { x: 0, y: 0 }), true, 'no rectangle counts as in band');
  assert.equal(inBand('dock', dock, null), false, 'no pointer is in no band');
});

test('a surface hides only when on, open, out of band, without grace, not held and nothing selected', () => {
  const base = {
    enabled: true,
    pointer: { x: 100, y: 100 },
    rects: { dock, drawer },
    open: { dock: true, drawer: true },
  };
  const cases = [
    [{}, ['dock', 'drawer']],
    [{ enabled: false }, []],
    [{ open: { dock: true, drawer: false } }, ['dock']],
    [{ pointer: { x: 930, y: 800 } }, []],
    [{ grace: new Set(['drawer']) }, ['dock']],
    [{ held: true }, []],
    [{ selected: true }, []],
    [{ pointer: null }, ['dock', 'drawer']],
  ];
  for (const [patch, want] of cases)
    assert.deepEqual(hiddenSurfaces({ ...base, ...patch }), want, JSON.stringify(patch));
});

// A bus, a layout and a document root that record what they are told.
function rig({ stored } = {}) {
  const listeners = new Map();
  const store = {
    selection: new Set(),
    on(e, fn) {
      listeners.set(e, fn);
      return () => listeners.delete(e);
    },
    emit: (e, p) => listeners.get(e)?.(p),
  };
  const open = { dock: true, drawer: false };
  const layout = { rect: (r) => ({ dock, drawer })[r], isOpen: (r) => open[r] };
  const attrs = new Map();
  const doc = new EventTarget();
  doc.documentElement = Object.assign(new EventTarget(), {
    setAttribute: (k, v) => attrs.set(k, v),
    removeAttribute: (k) => attrs.delete(k),
  });
  const saved = [];
  const state = {
    load: () =>
      stored === 'broken' ? { ok: false, reason: 'not-json' } : { ok: true, state: { recents: [], ...(stored ?? {}) } },
    save: (s) => (saved.push(s), { ok: true }),
  };
  const move = (x, y) => {
    const e = new Event('pointermove');
    Object.assign(e, { clientX: x, clientY: y });
    doc.dispatchEvent(e);
  };
  return { store, layout, doc, attrs, open, state, saved, move };
}

beforeEach(() => forgetAutoHide());

test("the root attribute follows the pointer, the selection and the drawer's grace", () => {
  const r = rig();
  const auto = createAutoHide({ store: r.store, layout: r.layout, doc: r.doc, state: r.state });
  assert.equal(auto.enabled(), true);
  assert.equal(r.attrs.get('data-chrome-hidden'), 'dock', 'no pointer known: nothing is in band');
  r.move(100, 100);
  assert.equal(r.attrs.get('data-chrome-hidden'), 'dock');
  r.move(100, 790);
  assert.equal(r.attrs.has('data-chrome-hidden'), false);
  r.move(100, 100);
  r.open.drawer = true;
  r.store.emit('drawer', { open: true, pane: 'nodes' });
  assert.equal(r.attrs.get('data-chrome-hidden'), 'dock', 'the drawer has grace when it opens');
  r.move(915, 100);
  r.move(100, 100);
  assert.equal(r.attrs.get('data-chrome-hidden'), 'dock drawer', 'grace ends once the pointer came near');
  r.store.selection = new Set(['n1']);
  r.store.emit('selection');
  assert.equal(r.attrs.has('data-chrome-hidden'), false, 'a selected card keeps both shown');
  r.store.selection = new Set();
  auto.holdMenu(true);
  assert.equal(r.attrs.has('data-chrome-hidden'), false);
  auto.holdMenu(false);
  assert.equal(r.attrs.get('data-chrome-hidden'), 'dock drawer');
  auto.teardown();
  assert.equal(r.attrs.has('data-chrome-hidden'), false);
});

test("setEnabled stores the preference merged into the state; it is read once for the page's life", () => {
  const r = rig({ stored: { chromeAutoHide: false, exportFolder: '/x' } });
  const auto = createAutoHide({ store: r.store, layout: r.layout, doc: r.doc, state: r.state });
  assert.equal(auto.enabled(), false);
  assert.equal(auto.setEnabled(1), true);
  assert.deepEqual(r.saved, [{ recents: [], chromeAutoHide: true, exportFolder: '/x' }]);
  const again = createAutoHide({
    store: r.store,
    layout: r.layout,
    doc: r.doc,
    state: rig({ stored: { chromeAutoHide: false } }).state,
  });
  assert.equal(again.enabled(), true, 'remembered, not read again');
});

test('unreadable state reads as on; the store and the layout are required', () => {
  const r = rig({ stored: 'broken' });
  assert.equal(createAutoHide({ store: r.store, layout: r.layout, doc: r.doc, state: r.state }).enabled(), true);
  assert.throws(() => createAutoHide({ layout: r.layout }), { message: 'chrome-autohide needs the store' });
  assert.throws(() => createAutoHide({ store: r.store }), {
    message: 'chrome-autohide needs the chrome layout authority',
  });
});
