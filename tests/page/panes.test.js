// The pane registry's rules, the drawer's transitions, refusal sentences and the double-click
// dismissal.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { PANES, registryError, barSeats, drawerPanes, availablePanes } from '../../dist-app/src/panes/registry.js';
import {
  initialDrawerState,
  openPane,
  closeDrawer,
  activateTab,
  sameSurface,
  refusalText,
} from '../../dist-app/src/panes/state.js';
import { shouldDismiss } from '../../dist-app/src/panes/dismiss.js';

const nodes = PANES[0];
const inspector = PANES[1];
const swap = (i, patch) => PANES.map((p, j) => (i === j ? { ...p, ...patch } : p));

test('the shipped registry holds every rule; derived lists', () => {
  assert.equal(registryError(), null);
  assert.deepEqual(
    barSeats().map((p) => p.key),
    ['nodes', 'inspector', 'arrange', 'history'],
  );
  assert.deepEqual(
    drawerPanes().map((p) => p.key),
    ['nodes'],
  );
  assert.equal(availablePanes().length, 4);
});

test('registryError names the first broken rule', () => {
  const cases = [
    [[], 'the pane registry is empty'],
    ['x', 'the pane registry is empty'],
    [swap(0, { key: ' ' }), 'a pane was declared with no key'],
    [swap(1, { key: 'nodes' }), 'two panes share the key "nodes"'],
    [swap(1, { label: '' }), 'pane "inspector" has no label'],
    [swap(1, { kind: 'tab' }), 'pane "inspector" declares an unknown kind "tab"'],
    [swap(0, { launcher: 'dock' }), 'pane "nodes" declares an unknown launcher home "dock"'],
    [swap(1, { event: '' }), 'launcher "inspector" names no bus event to emit'],
    [swap(1, { signal: '' }), 'launcher "inspector" names no visibility signal to follow'],
    [swap(1, { hostId: 'x' }), 'launcher "inspector" declares a host it must never paint'],
    [
      swap(1, { launcher: 'menu', seatId: undefined, width: undefined }),
      'launcher "inspector" must take a top-bar seat',
    ],
    [swap(2, { seatId: '' }), 'pane "arrange" declares no launcher id'],
    [swap(2, { seatId: 'topbarSeatInspector' }), 'two panes claim the launcher "topbarSeatInspector"'],
    [swap(2, { width: 0 }), 'pane "arrange" declares no seat width'],
    [
      [...PANES, { key: 'm', kind: 'pane', label: 'Memo', launcher: 'menu', seatId: 's', hostId: 'h' }],
      'pane "m" is launched from a menu and must not declare a seat id',
    ],
    [
      [...PANES, { key: 'm', kind: 'pane', label: 'Memo', launcher: 'menu', width: 30, hostId: 'h' }],
      'pane "m" is launched from a menu and must not declare a seat width',
    ],
    [swap(0, { hostId: '' }), 'pane "nodes" declares no host id'],
    [
      [...PANES, { key: 'm', kind: 'pane', label: 'Memo', launcher: 'menu', hostId: 'drawerPaneNodes' }],
      'two panes claim the host "drawerPaneNodes"',
    ],
    [swap(0, { available: false }), 'the pane registry declares no drawer pane'],
    [
      PANES.map((p) => ({
        ...p,
        launcher: 'menu',
        seatId: undefined,
        width: undefined,
        kind: 'pane',
        hostId: `h-${p.key}`,
        event: undefined,
        signal: undefined,
      })),
      'the pane registry declares no top-bar seat',
    ],
    [swap(2, { label: 'Inspector view' }), 'panes "Inspector" and "Inspector view" are too alike to tell apart'],
  ];
  for (const [table, sentence] of cases) assert.equal(registryError(table), sentence, sentence);
});

test('transitions: open, refuse, close, tab toggles', () => {
  const start = initialDrawerState();
  assert.deepEqual({ ...start }, { open: false, active: 'nodes', focus: null, error: null });
  const opened = openPane(start, 'nodes');
  assert.deepEqual({ ...opened }, { open: true, active: 'nodes', focus: 'pane', error: null });
  assert.equal(openPane(opened, 'nodes').focus, null, 'opening what is open moves no focus');
  for (const [key, reason] of [
    ['x', 'pane_unknown'],
    ['inspector', 'pane_launcher'],
    [42, 'pane_unknown'],
  ]) {
    const refused = openPane(opened, key);
    assert.deepEqual(
      [refused.open, refused.active, refused.focus, refused.error?.reason],
      [true, 'nodes', null, reason],
    );
  }
  const unavailable = PANES.map((p) => (p === nodes ? { ...p, available: false } : p));
  assert.equal(openPane(start, 'nodes', unavailable).error.reason, 'pane_unavailable');
  const closed = closeDrawer(opened);
  assert.deepEqual({ ...closed }, { open: false, active: 'nodes', focus: 'restore', error: null });
  assert.equal(closeDrawer(closed), closed, 'closing a closed drawer changes nothing');
  assert.equal(activateTab(opened, 'nodes').open, false, "the open pane's tab closes it");
  assert.equal(activateTab(start, 'nodes').open, true);
  assert.equal(activateTab(start, 'history').error.reason, 'pane_launcher');
  assert.equal(sameSurface(opened, openPane(opened, 'nodes')), true);
  assert.equal(sameSurface(opened, closed), false);
  assert.ok(Object.isFrozen(opened));
  assert.ok(inspector);
});

test('refusal texts name the pane by its label, an undeclared key in quotes', () => {
  const cases = [
    [{ reason: 'pane_unknown', key: 'x' }, 'There is no "x" pane in this workspace.'],
    [{ reason: 'pane_launcher', key: 'inspector' }, 'Inspector is its own panel — its tab toggles it directly.'],
    [{ reason: 'pane_unavailable', key: 'nodes' }, 'The Node browser pane is not available in this build.'],
    [{ reason: 'odd', key: 'nodes' }, 'The Node browser pane could not be opened.'],
  ];
  for (const [error, text] of cases) assert.equal(refusalText(error), text);
});

// An element stand-in: `closest` answers whether the element or an ancestor matches.
function element(matches, parent = null) {
  return {
    matches,
    parent,
    closest(selector) {
      const parts = selector.split(',').map((s) => s.trim());
      for (let e = this; e; e = e.parent) if (parts.some((p) => e.matches.includes(p))) return e;
      return null;
    },
  };
}

test('shouldDismiss: the first failing test gives the reason', () => {
  const viewport = element(['.board-viewport']);
  const card = element(['.node'], viewport);
  const drawerEl = element(['#workspaceDrawer']);
  const dbl = (target, extra = {}) => ({ type: 'dblclick', detail: 2, button: 0, target, ...extra });
  const cases = [
    [{ open: false, event: dbl(viewport) }, 'drawer_closed'],
    [{ open: true, event: { ...dbl(viewport), type: 'click' } }, 'not_double_click'],
    [{ open: true, event: dbl(viewport, { detail: 1 }) }, 'not_double_click'],
    [{ open: true, event: dbl(viewport, { button: 2 }) }, 'not_primary_button'],
    [{ open: true, event: dbl(viewport, { pointerType: 'touch' }) }, 'unsupported_pointer'],
    [{ open: true, event: dbl(viewport), gestureActive: true }, 'gesture_active'],
    [{ open: true, event: dbl(viewport), modalOpen: true }, 'modal_owns_input'],
    [{ open: true, event: dbl(card) }, 'not_empty_board'],
    [{ open: true, event: dbl(drawerEl) }, 'not_empty_board'],
    [{ open: true, event: dbl(element(['.topbar'])) }, 'not_empty_board'],
    [{ open: true, event: dbl(element(['.edge-layer'], viewport)) }, 'empty_board_double_click'],
    [{ open: true, event: dbl(viewport), viewport }, 'empty_board_double_click'],
  ];
  for (const [args, reason] of cases) {
    const got = shouldDismiss({ viewport, ...args });
    assert.equal(got.reason, reason);
    assert.equal(got.ok, reason === 'empty_board_double_click');
  }
});
