import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createChromeLayout,
  registerFrameSurfaces,
  followFrameSizes,
  frameSurfaces,
  frameTableError,
  chatWidthFor,
  chatHeightFor,
  FRAME_SURFACE_ROLES,
  MAX_SOLVE_PASSES,
  MIN_HIT_TARGET,
  hitTestProbe,
  hitSizeProbe,
  overlapProbe,
} from '../../dist-app/src/chrome/chrome-layout.js';

// A window, a document root and a page bus: just what the authority touches.
function world({ w = 1360, h = 880 } = {}) {
  const win = new EventTarget();
  win.innerWidth = w;
  win.innerHeight = h;
  const vars = new Map();
  const doc = { documentElement: { style: { setProperty: (k, v) => vars.set(k, v) } } };
  const listeners = new Map();
  const events = [];
  const store = {
    on(event, fn) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event).add(fn);
      return () => listeners.get(event).delete(fn);
    },
    emit(event, payload) {
      events.push({ event, payload });
      for (const fn of [...(listeners.get(event) ?? [])]) fn(payload);
    },
  };
  const resize = (nw, nh) => {
    win.innerWidth = nw;
    win.innerHeight = nh;
    win.dispatchEvent(new Event('resize'));
  };
  return { win, doc, vars, store, events, resize, layouts: () => events.filter((e) => e.event === 'chrome-layout') };
}

function element(connected = true) {
  const attrs = new Map();
  return { isConnected: connected, attrs, setAttribute: (k, v) => attrs.set(k, String(v)) };
}

const box = (r) => r && [r.x, r.y, r.w, r.h];

test('the frame registers its fifteen surfaces in order with their sizes and start states', () => {
  const w = world({ w: 1000, h: 700 });
  const layout = createChromeLayout(w);
  assert.deepEqual(registerFrameSurfaces(layout, w.win), [
    'topbar',
    'inspector',
    'arrange',
    'chat',
    'dock',
    'radar',
    'notice',
    'utility',
    'grid',
    'drawer',
    'zoom',
    'history',
    'settings',
    'toolpad',
    'tray',
  ]);
  assert.deepEqual(layout.roles(), FRAME_SURFACE_ROLES);
  assert.deepEqual(layout.roles().filter(layout.isOpen), ['topbar', 'dock', 'zoom', 'toolpad']);
  const sizes = Object.fromEntries(frameSurfaces(1000, 700).map((s) => [s.role, [s.size.w, s.size.h]]));
  assert.deepEqual(sizes, {
    topbar: [0, 40],
    inspector: [440, 0],
    arrange: [440, 0],
    chat: [480, 525],
    dock: [354, 27],
    radar: [208, 132],
    notice: [690, 66],
    utility: [400, 540],
    grid: [340, 560],
    drawer: [440, 0],
    zoom: [104, 26],
    history: [460, 0],
    settings: [1280, 900],
    toolpad: [68, 104],
    tray: [0, 0],
  });
  assert.equal(frameTableError(), null);
});

test('a broken frame table is named by its fault', () => {
  const row = { role: 'a', edge: 'top', layer: 'bar', priority: 1, size: () => ({ w: 0, h: 1 }) };
  const cases = [
    [[row, row], 'chrome-layout: frame surface "a" is declared twice.'],
    [[{ ...row, edge: 'middle' }], 'chrome-layout: frame surface "a" has no edge.'],
    [[{ ...row, layer: 'roof' }], 'chrome-layout: frame surface "a" names the unknown layer "roof".'],
    [[{ ...row, priority: NaN }], 'chrome-layout: frame surface "a" has no priority.'],
    [[{ ...row, size: () => ({ w: 'x', h: 1 }) }], 'chrome-layout: frame surface "a" has no size.'],
    [[{ ...row, role: '' }], 'chrome-layout: a frame surface has no role.'],
  ];
  for (const [table, sentence] of cases) assert.equal(frameTableError(table), sentence);
});

test('every solve publishes the position and layer variables, marks bound elements and tells the bus', () => {
  const w = world();
  const layout = createChromeLayout(w);
  const bar = element();
  const loose = element(false);
  layout.register({ role: 'topbar', edge: 'top', priority: 10, size: { h: 40 }, element: bar });
  layout.register({ role: 'menu-host', layer: 'menu', size: { w: 100, h: 50 }, element: loose });
  assert.equal(w.vars.get('--chrome-topbar-y'), '0px');
  assert.equal(w.vars.get('--chrome-topbar-w'), '1360px');
  assert.equal(w.vars.get('--chrome-topbar-h'), '40px');
  assert.equal(w.vars.get('--chrome-menu-host-x'), '630px');
  assert.equal(w.vars.get('--chrome-z-menu'), '70');
  assert.equal(w.vars.get('--chrome-min-hit'), '26px');
  assert.deepEqual(
    [...bar.attrs],
    [
      ['data-chrome-role', 'topbar'],
      ['data-chrome-layer', 'bar'],
    ],
  );
  assert.equal(loose.attrs.size, 0, 'an element out of the document is left alone');
  const last = w.layouts().at(-1).payload;
  assert.deepEqual(Object.keys(last), ['free', 'insets', 'rects']);
  assert.deepEqual(box(last.free), [0, 40, 1360, 840]);
  assert.equal(layout.layer('menu-host'), 70);
  assert.equal(layout.layer('nobody'), 45, 'an undeclared role stacks as a bar');
  assert.equal(layout.MIN_HIT_TARGET, MIN_HIT_TARGET);
});

test('a closed surface keeps its last variables and loses its rectangle', () => {
  const w = world();
  const layout = createChromeLayout(w);
  layout.register({ role: 'dock', size: { w: 354, h: 27 }, inset: 12, insetY: 56, insetBottom: 56 });
  const before = w.vars.get('--chrome-dock-y');
  layout.setOpen('dock', false);
  assert.equal(layout.rect('dock'), null);
  assert.equal(w.vars.get('--chrome-dock-y'), before);
  assert.deepEqual(layout.avoidRects(), []);
  assert.equal(layout.isOpen('dock'), false);
});

test('operations on an undeclared role answer null and change nothing', () => {
  const w = world();
  const layout = createChromeLayout(w);
  layout.register({ role: 'topbar', edge: 'top', size: { h: 40 } });
  const solved = w.layouts().length;
  const snap = layout.snapshot();
  assert.equal(layout.setOpen('ghost', true), null);
  assert.equal(layout.setSize('ghost', { w: 10 }), null);
  assert.equal(layout.rect('ghost'), null);
  assert.equal(layout.unregister('ghost'), null);
  assert.equal(layout.has('ghost'), false);
  assert.equal(layout.isOpen('ghost'), false);
  assert.equal(w.layouts().length, solved, 'no solve ran');
  assert.equal(layout.snapshot(), snap);
  assert.deepEqual(layout.roles(), ['topbar']);
});

test('an unchanged state or size returns the last solution without solving', () => {
  const w = world();
  const layout = createChromeLayout(w);
  layout.register({ role: 'chat', size: { w: 480, h: 320 } });
  const snap = layout.snapshot();
  const solved = w.layouts().length;
  assert.equal(layout.setOpen('chat', true), snap);
  assert.equal(layout.setSize('chat', { w: 480 }), snap);
  assert.equal(layout.setSize('chat', { w: NaN, h: 'tall' }), snap, 'components that are not numbers keep their value');
  assert.equal(w.layouts().length, solved);
  const next = layout.setSize('chat', { h: 200 });
  assert.notEqual(next, snap);
  assert.deepEqual(box(layout.rect('chat')).slice(2), [480, 200]);
});

test('programming errors throw their sentences and register nothing', () => {
  const layout = createChromeLayout(world());
  assert.throws(() => layout.register({}), { message: 'chrome-layout: register needs a role' });
  assert.throws(() => layout.register({ role: '  ' }), { message: 'chrome-layout: register needs a role' });
  layout.register({ role: 'a' });
  assert.throws(() => layout.register({ role: 'a ' }), { message: 'chrome-layout: "a" is already registered' });
  assert.throws(() => layout.register({ role: 'b', layer: 'roof' }), {
    message: 'chrome-layers: unknown layer role "roof"',
  });
  assert.throws(() => layout.bind('c', element()), { message: 'chrome-layout: cannot bind unregistered "c"' });
  assert.deepEqual(layout.roles(), ['a']);
});

test('a listener that keeps changing sizes stops after 12 passes and the last solution is kept', () => {
  const w = world();
  const layout = createChromeLayout(w);
  layout.register({ role: 'grow', size: { w: 10, h: 10 } });
  let width = 10;
  w.store.on('chrome-layout', () => layout.setSize('grow', { w: (width += 1) }));
  const start = w.layouts().length;
  const solution = layout.solveNow();
  assert.equal(w.layouts().length - start, MAX_SOLVE_PASSES);
  assert.equal(MAX_SOLVE_PASSES, 12);
  assert.equal(solution, layout.snapshot());
  assert.equal(solution.rects.grow.w, 10 + MAX_SOLVE_PASSES - 1, 'the last pass solved the size asked before it');
});

test('a listener change is folded into the running solve, not nested', () => {
  const w = world();
  const layout = createChromeLayout(w);
  layout.register({ role: 'history', edge: 'right', size: { w: 100 } });
  let depth = 0;
  let deepest = 0;
  w.store.on('chrome-layout', () => {
    depth += 1;
    deepest = Math.max(deepest, depth);
    layout.setSize('history', { w: 300 });
    depth -= 1;
  });
  const start = w.layouts().length;
  layout.solveNow();
  assert.equal(deepest, 1);
  assert.equal(w.layouts().length - start, 2, 'one more pass for the change, then still');
  assert.equal(layout.rect('history').w, 300);
});

test('a throwing listener leaves the authority able to solve again', () => {
  const w = world();
  const layout = createChromeLayout(w);
  layout.register({ role: 'a', size: { w: 5, h: 5 } });
  let fail = true;
  w.store.on('chrome-layout', () => {
    if (fail) throw new Error('listener broke');
  });
  assert.throws(() => layout.setSize('a', { w: 6 }), /listener broke/);
  fail = false;
  const solution = layout.setSize('a', { w: 7 });
  assert.equal(solution.rects.a.w, 7);
});

test('a window resize solves; teardown stops listening and forgets everything', () => {
  const w = world();
  const layout = createChromeLayout(w);
  assert.deepEqual(layout.reservedInsets(), { top: 0, right: 0, bottom: 0, left: 0 }, 'before the first solution');
  assert.equal(layout.snapshot(), null);
  layout.register({ role: 'topbar', edge: 'top', size: { h: 40 } });
  w.resize(800, 500);
  assert.equal(layout.free().w, 800);
  assert.deepEqual(layout.reservedInsets(), { top: 40, right: 0, bottom: 0, left: 0 });
  const copy = layout.reservedInsets();
  copy.top = 99;
  assert.equal(layout.insets().top, 40, 'callers get copies');
  layout.teardown();
  const solved = w.layouts().length;
  w.resize(900, 500);
  assert.equal(w.layouts().length, solved);
  assert.deepEqual(layout.roles(), []);
});

test('unregister and register again moves a surface to the end of the tie-break order', () => {
  const w = world({ w: 400, h: 300 });
  const layout = createChromeLayout(w);
  layout.register({ role: 'a', edge: 'top', priority: 1, size: { h: 10 } });
  layout.register({ role: 'b', edge: 'top', priority: 1, size: { h: 20 } });
  assert.deepEqual(layout.snapshot().order, ['a', 'b']);
  layout.unregister('a');
  layout.register({ role: 'a', edge: 'top', priority: 1, size: { h: 10 } });
  assert.deepEqual(layout.snapshot().order, ['b', 'a']);
  assert.deepEqual(box(layout.rect('a')), [0, 20, 400, 10]);
});

// The frame's surfaces over a fresh world, with the frame's size reactions.
function frame() {
  const w = world({ w: 1360, h: 880 });
  const layout = createChromeLayout(w);
  registerFrameSurfaces(layout, w.win);
  followFrameSizes(layout, w.store, w.win);
  return { w, layout };
}

test('the frame keeps the history band at 46% and demotes it below 420 free pixels', () => {
  const { w, layout } = frame();
  layout.setOpen('history', true);
  assert.deepEqual(box(layout.rect('history')), [734, 40, 626, 840]);
  w.resize(1000, 700);
  assert.deepEqual(box(layout.rect('history')), [540, 40, 460, 660]);
  assert.deepEqual(layout.snapshot().overlaid, []);
  w.resize(700, 700);
  assert.deepEqual(layout.snapshot().overlaid, ['history']);
  assert.deepEqual(box(layout.rect('history')), [378, 40, 322, 660]);
  const free = box(layout.free());
  layout.setOpen('history', false);
  assert.deepEqual(box(layout.free()), free, 'the free area is the same with history closed');
  assert.deepEqual(free, [0, 40, 700, 660]);
});

test('the chat stands above the dock: 480 wide within the free width, tall with the window, or as dragged', () => {
  const { w, layout } = frame();
  layout.setOpen('chat', true);
  // 1360 x 880: three quarters of the height, its bottom clear of the dock's line.
  assert.deepEqual(box(layout.rect('chat')), [84, 129, 480, 660]);
  const dock = layout.rect('dock');
  assert.ok(layout.rect('chat').y + layout.rect('chat').h <= dock.y, 'the chat ends above the dock');
  w.resize(1280, 800);
  assert.deepEqual([layout.rect('chat').w, layout.rect('chat').h], [480, 600]);
  w.resize(960, 640);
  assert.deepEqual([layout.rect('chat').w, layout.rect('chat').h], [480, 467]);
  w.store.emit('ai-resize', { w: 400 });
  assert.equal(layout.rect('chat').w, 400);
  w.store.emit('ai-resize', { w: 100, h: 90 });
  assert.equal(layout.rect('chat').w, 360, 'a dragged width is at least 360');
  assert.equal(layout.rect('chat').h, 180, 'a dragged height is at least 180');
  w.resize(1280, 800);
  assert.equal(layout.rect('chat').h, 180, 'a dragged height stays when the window changes');
  w.resize(400, 700);
  assert.equal(layout.rect('chat').w, 232, 'never wider than the free width less its margins');
  assert.equal(chatWidthFor({ free: { x: 0, w: 400 } }), 232);
  assert.equal(chatWidthFor({ free: { x: 0, w: 10 } }), 0);
  assert.equal(chatWidthFor({ free: { x: 0, w: 900 }, wanted: 400 }), 400);
  assert.deepEqual(
    [chatHeightFor(880), chatHeightFor(800), chatHeightFor(640), chatHeightFor(300)],
    [660, 600, 467, 180],
  );
});

test('probes: hit test at the centre, minimum height, overlaps of banded surfaces', () => {
  const control = (key, b, extra = {}) => ({
    isConnected: true,
    getAttribute: (k) => (k === 'data-chrome-key' ? key : null),
    hasAttribute: (k) => Boolean(extra[k]),
    getBoundingClientRect: () => b,
    contains: (other) => other === control.inner && key === 'dock-more',
    className: '',
    tagName: 'BUTTON',
  });
  const undo = control('undo', { left: 0, top: 0, width: 30, height: 26 });
  const small = control('fit', { left: 40, top: 0, width: 30, height: 25.5 });
  const tiny = control('zoom-in', { left: 80, top: 0, width: 20, height: 20 });
  const label = control('name', { left: 100, top: 0, width: 80, height: 14 }, { 'data-chrome-static': true });
  const hidden = control('gone', { left: 0, top: 0, width: 0, height: 0 });
  const cover = { getAttribute: () => null, className: 'modal-back', tagName: 'DIV', contains: () => false };
  const doc = { elementFromPoint: (x) => (x < 40 ? undo : x < 80 ? cover : null) };
  const hits = hitTestProbe([undo, small, tiny, hidden], doc);
  assert.equal(hits.ok, false);
  assert.equal(hits.checked, 3);
  assert.deepEqual(
    hits.failures.map((f) => [f.control, f.point, f.found]),
    [
      ['fit', { x: 55, y: 13 }, 'modal-back'],
      ['zoom-in', { x: 90, y: 10 }, 'nothing'],
    ],
  );
  const sizes = hitSizeProbe([undo, small, tiny, label, hidden]);
  assert.equal(sizes.checked, 3);
  assert.deepEqual(
    sizes.failures.map((f) => [f.control, f.height, f.min]),
    [['zoom-in', 20, 26]],
  );
  assert.deepEqual(overlapProbe({ snapshot: () => ({ rects: { a: 1, b: 2 }, overlaps: [['a', 'b']] }) }), {
    ok: false,
    checked: 2,
    failures: ['a overlaps b'],
  });
  assert.equal(overlapProbe(null).ok, true);
});
