// The top bar's and the dock's declarations and rules: widths, folding, the activity face and
// the small texts they show.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { packGroups, sweepMonotonic } from '../../dist-app/src/chrome/chrome-pack.js';
import { auditIconNames } from '../../dist-app/src/chrome/chrome-icons.js';
import {
  TOPBAR_GROUPS,
  MENU_BUTTONS,
  PANEL_SEATS,
  VIEW_TOGGLES,
  FILE_MENU,
  INSERT_MENU,
  panelsWidth,
  topbarGroups,
  viewToggleOn,
  nameFieldWidth,
  sideWidths,
  nodeCountText,
  topbarIconNames,
  TOPBAR_PAD,
} from '../../dist-app/src/chrome/chrome-topbar-model.js';
import {
  DOCK_GROUPS,
  DOCK_MORE_ROWS,
  dockNaturalWidth,
  dockRoom,
  packDock,
  moreMenuRows,
  unreadText,
  activityFace,
  spacingStepLabel,
  dockIconNames,
  agentLabel,
  verbOf,
} from '../../dist-app/src/chrome/chrome-dock-model.js';
import { BOARD_SHAPES } from '../../dist-app/src/interaction/shape-geometry.js';

test('the top bar: groups in bar order, every one required; launchers from the pane registry, 306 pixels', () => {
  assert.deepEqual(
    TOPBAR_GROUPS.map((g) => [g.key, g.width, g.priority, g.required]),
    [
      ['status', 18, 100, true],
      ['identity', 62, 100, true],
      ['tools', 68, 100, true],
      ['count', 70, 100, true],
      ['menus', 26, 95, true],
      ['name', 52, 90, true],
      ['panels', 306, 75, true],
    ],
  );
  assert.deepEqual(
    PANEL_SEATS.map((s) => [s.key, s.kind, s.event, s.follows, s.width, s.iconOnly]),
    [
      ['nodes', 'pane', 'drawer-toggle', 'drawer', 106, false],
      ['inspector', 'launcher', 'inspector-toggle', 'inspector', 84, false],
      ['arrange', 'launcher', 'arrange-toggle', 'arrange', 76, false],
      ['history', 'launcher', 'history-toggle', 'history', 28, true],
    ],
  );
  assert.equal(PANEL_SEATS[0].hint, 'Node browser — opens the node browser panel');
  assert.equal(panelsWidth(), 306);
  assert.equal(topbarGroups().find((g) => g.key === 'panels').width, 306);
  // the node count's group grows with its text, never below its declared width
  const countWidth = (text) => topbarGroups(PANEL_SEATS, text).find((g) => g.key === 'count').width;
  assert.deepEqual([countWidth(0), countWidth(52.4), countWidth(83.2), countWidth(NaN)], [70, 70, 84, 70]);
  assert.deepEqual(
    MENU_BUTTONS.map((b) => [b.id, b.event]),
    [
      ['file', null],
      ['insert', null],
      ['settings', 'settings-open'],
      ['checkpoint', 'history-mark'],
    ],
  );
  assert.deepEqual(auditIconNames(topbarIconNames()), { ok: true, missing: [] });
  assert.deepEqual(auditIconNames(dockIconNames()), { ok: true, missing: [] });
});

test('the name field: side widths 264 and 310; 190 pixels at 960 and wider, less when narrower', () => {
  const all = TOPBAR_GROUPS.map((g) => g.key);
  const sides = sideWidths(all);
  assert.deepEqual(sides, { left: 264, right: 310 });
  for (const [bar, want] of [
    [1360, 190],
    [960, 190],
    [700, 40],
    [600, 0],
  ]) {
    assert.equal(nameFieldWidth(bar, sides.left, sides.right), want, `bar ${bar}`);
  }
  // Packing never drops a group, at any width: it only reports not fitting.
  for (const width of [0, 300, 960 - 2 * TOPBAR_PAD]) {
    const p = packGroups({ available: width, groups: topbarGroups(), gap: 4, overflowWidth: 0 });
    assert.deepEqual(p.visible, all);
  }
});

test('view toggles: each a board setting with its body attribute; an absent key reads as the default, anything but false as on', () => {
  assert.deepEqual(
    VIEW_TOGGLES.map((t) => [t.id, t.setting, t.attr, t.default]),
    [
      ['grid', 'showGrid', 'data-view-grid', false],
      ['merge-lines', 'mergeChildLines', 'data-view-merge-lines', false],
      ['companions', 'showCompanionLinks', 'data-view-companions', true],
      ['ortho-cables', 'orthogonalCables', 'data-view-ortho-cables', false],
    ],
  );
  const companions = VIEW_TOGGLES[2];
  const grid = VIEW_TOGGLES[0];
  const cases = [
    [{}, companions, true],
    [{ showCompanionLinks: false }, companions, false],
    [{ showCompanionLinks: 0 }, companions, true],
    [{}, grid, false],
    [{ showGrid: 'yes' }, grid, true],
    [{ showGrid: false }, grid, false],
    [null, grid, false],
  ];
  for (const [settings, viewToggle, want] of cases)
    assert.equal(viewToggleOn(settings, viewToggle), want, JSON.stringify(settings));
});

test('File and Insert menus', () => {
  assert.deepEqual(
    FILE_MENU.map((r) => [r.label, r.icon, r.separatorBefore === true]),
    [
      ['Save now', 'save', false],
      ['Export board…', 'export', false],
      ['Export as…', 'export', false],
      ['Import board…', 'import', false],
      ['Run intro again', 'play', true],
      ['Back to projects…', 'back', true],
    ],
  );
  assert.equal(FILE_MENU[0].hint, 'Ctrl+S');
  assert.deepEqual(
    INSERT_MENU.map((r) => r.id),
    [
      'category-basic',
      'category-lines',
      'category-arrows',
      'category-polygons',
      'category-symbols',
      'category-review',
      'category-privacy',
    ],
  );
  assert.equal(INSERT_MENU.flatMap((r) => r.submenu).length, BOARD_SHAPES.length);
  assert.deepEqual(INSERT_MENU[1].submenu, [
    { id: 'line', label: 'Straight line' },
    { id: 'arc', label: 'Arc' },
  ]);
});

test('node count: singular for 1', () => {
  assert.deepEqual(nodeCountText(1), { text: '1 node', title: '1 node on this board' });
  assert.deepEqual(nodeCountText(1000), { text: '1000 nodes', title: '1000 nodes on this board' });
  assert.equal(nodeCountText(-3).text, '0 nodes');
});

test('the dock: 354 x 27 at natural width; the More menu has no rows of its own', () => {
  assert.equal(dockNaturalWidth(), 354);
  assert.deepEqual(DOCK_MORE_ROWS, []);
  assert.equal(dockRoom(1360), 1360 - 24 - 32);
  assert.equal(dockRoom(10), 0);
});

test('sweepMonotonic over 0 to 2000 pixels of dock groups has no break', () => {
  const sweep = sweepMonotonic({ groups: DOCK_GROUPS, from: 0, to: 2000, gap: 4, overflowWidth: 0 });
  assert.deepEqual(sweep.breaks, []);
  assert.equal(sweep.ok, true);
});

test('narrowing the dock folds fit, redo, undo, then the activity button, at compact widths; More shows only while something is folded', () => {
  const order = [];
  let seenMore = false;
  for (let room = 400; room >= 0; room -= 1) {
    const p = packDock(room);
    const folded = p.overflow.filter((k) => k !== 'more');
    // Controls folding at the same width go lowest rank first (More itself takes room, so the
    // first fold can take two).
    const rank = (k) => DOCK_GROUPS.find((g) => g.key === k).priority;
    for (const k of folded.filter((x) => !order.includes(x)).sort((a, b) => rank(a) - rank(b))) order.push(k);
    assert.equal(p.visible.includes('more'), folded.length > 0 && p.visible.length > 4, `room ${room}`);
    if (folded.length) assert.equal(p.compact, true, `room ${room}`);
    seenMore ||= p.visible.includes('more');
  }
  assert.deepEqual(order, ['fit', 'redo', 'undo', 'ai-activity']);
  assert.ok(seenMore);
  const roomy = packDock(267 + 7 * 4);
  assert.deepEqual(
    [roomy.visible.includes('more'), roomy.overflowing, roomy.compact],
    [false, false, false],
    'natural width: everything but More',
  );
  const tiny = packDock(10);
  assert.deepEqual(tiny.visible, ['search', 'ai-chat', 'rule', 'radar']);
  assert.equal(tiny.fits, false);
  for (let room = 0; room < 2000; room += 1) {
    const a = new Set(packDock(room).visible);
    const b = packDock(room + 1).visible;
    for (const k of a) if (k !== 'more') assert.ok(b.includes(k), `${k} vanishes between ${room} and ${room + 1}`);
  }
});

test('the More menu lists the folded rows in dock order; undo and redo are disabled with nothing to do', () => {
  const rows = moreMenuRows(['more', 'fit', 'undo', 'redo', 'ai-activity'], { canUndo: false, canRedo: true });
  assert.deepEqual(
    rows.map((r) => [r.id, r.label, r.disabled]),
    [
      ['ai-activity', 'AI activity…', false],
      ['undo', 'Undo', true],
      ['redo', 'Redo', false],
      ['fit', 'Fit to content', false],
    ],
  );
  assert.deepEqual(
    rows.map((r) => r.hint ?? ''),
    ['', 'Ctrl+Z', 'Ctrl+Y', '0'],
  );
});

test('unread badge: hidden at 0, the count up to 99, then "99+"', () => {
  for (const [n, want] of [
    [0, ''],
    [1, '1'],
    [99, '99'],
    [100, '99+'],
    [150, '99+'],
    [-4, ''],
    [NaN, ''],
  ])
    assert.equal(unreadText(n), want, String(n));
});

test('activity face: offline, idle, and "<agent> <verb>" by the journal row', () => {
  assert.deepEqual(
    { ...activityFace({ busy: false, connected: false }) },
    { working: false, agent: 'AI', verb: 'Offline', title: 'AI Offline' },
  );
  assert.deepEqual(
    { ...activityFace({ busy: false, connected: true }) },
    { working: false, agent: 'AI', verb: 'idle', title: 'AI idle' },
  );
  const cases = [
    [{ actor: 'helper', action: 'add_node' }, 'Helper adding'],
    [{ actor: 'worker', action: 'move_node' }, 'Worker moving'],
    [{ actor: 'ai', action: 'delete_shape' }, 'AI deleting'],
    [{ actor: 'someone', action: 'set_collapsed' }, 'AI collapsing'],
    [{ actor: 'ai', action: 'recall' }, 'AI remembering'],
    [{ actor: 'ai', action: 'read_board' }, 'AI reading'],
    [{ actor: 'ai', action: 'apply' }, 'AI editing'],
    [{ actor: 'ai', action: 'mystery' }, 'AI working'],
    [null, 'AI working'],
  ];
  for (const [entry, title] of cases) assert.equal(activityFace({ busy: true, entry, connected: true }).title, title);
  assert.equal(agentLabel('toString'), 'AI');
  assert.equal(verbOf('constructor'), 'working');
});

test('spacingStepLabel: the nearest step, the first of two equally near, two decimals', () => {
  const cases = [
    [1, 'Default · 1.00x'],
    [0.5, 'Tight · 0.50x'],
    [0.625, 'Tight · 0.63x'],
    [1.25, 'Default · 1.25x'],
    [1.9, 'Wide · 1.90x'],
    [9, 'Wide · 9.00x'],
    [NaN, ''],
    ['1', ''],
    [undefined, ''],
  ];
  for (const [v, want] of cases) assert.equal(spacingStepLabel(v), want, String(v));
});
