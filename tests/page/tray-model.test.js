import { test } from 'node:test';
import assert from 'node:assert/strict';
import { makeDoc, makeNode, makeShape } from '../../dist-app/src/model/model.js';
import { defaultRegistry } from '../../dist-app/src/tray/tray-commands.js';
import {
  trayBeside,
  QUICK_ACTIONS,
  RESIZE_ACTIONS,
  SHAPE_SEATS,
  buildTray,
  buildResizeTray,
  buildShapeTray,
  auditTray,
  foldTray,
  anchorTray,
  trayCapsWidth,
} from '../../dist-app/src/tray/tray-model.js';

function board() {
  const doc = makeDoc('t');
  const leaf = makeNode(doc, { text: 'leaf' }).id;
  const s = makeShape(doc, { type: 'rect', x: 0, y: 0, w: 40, h: 40 }).id;
  return { doc, r: doc.roots[0], leaf, s };
}

test('one card: nine seats in priority order, both caps, a sound audit; nothing picked: nothing shown', () => {
  const b = board();
  const m = buildTray({ selection: [b.leaf], nodes: b.doc.nodes, doc: b.doc, registry: defaultRegistry });
  assert.equal(m.visible, true);
  assert.deepEqual(
    m.actions.map((a) => a.id),
    QUICK_ACTIONS.map((s) => s.id),
  );
  assert.deepEqual(auditTray(m), { ok: true, errors: [] });
  const lines = m.actions.find((a) => a.id === 'child-lines');
  assert.deepEqual(
    [lines.enabled, lines.reason],
    [false, 'This node has no children, so there are no lines to colour.'],
  );
  assert.equal(m.actions.find((a) => a.id === 'pin').pressed, 'false');
  const caps = buildResizeTray({ selection: [b.leaf], nodes: b.doc.nodes, doc: b.doc, registry: defaultRegistry });
  assert.deepEqual(
    caps.actions.map((a) => a.id),
    RESIZE_ACTIONS.map((s) => s.id),
  );
  const none = buildTray({ selection: [], nodes: b.doc.nodes, doc: b.doc, registry: defaultRegistry });
  assert.deepEqual([none.visible, none.actions.length, auditTray(none).ok], [false, 0, true]);
});

test('a shape picked (alone or with a card): smaller, pin, delete, bigger', () => {
  const b = board();
  const m = buildShapeTray({
    shapes: [b.doc.shapes[b.s]],
    nodes: b.doc.nodes,
    nodeIds: [b.leaf],
    doc: b.doc,
    registry: defaultRegistry,
  });
  assert.deepEqual(
    m.actions.map((a) => a.id),
    SHAPE_SEATS.map((s) => s.id),
  );
  assert.deepEqual(m.selection, [b.s, b.leaf]);
  assert.equal(auditTray(m).ok, true);
});

test('folding: the last seats fold first behind more; the audit names what is unsound', () => {
  const b = board();
  const m = buildTray({ selection: [b.leaf], nodes: b.doc.nodes, doc: b.doc, registry: defaultRegistry });
  const wide = foldTray({ actions: m.actions, freeWidth: 1000 });
  assert.deepEqual([wide.visible.length, wide.moreShown, wide.width], [9, false, 18 + 9 * 23 + 8 * 2]);
  // The "more" button costs as much as one seat, so the first fold takes two.
  const two = foldTray({ actions: m.actions, freeWidth: wide.width - 1 });
  assert.deepEqual([two.overflow, two.moreShown], [['add-link', 'delete'], true]);
  const three = foldTray({ actions: m.actions, freeWidth: wide.width - 26 });
  assert.deepEqual(three.overflow, ['attach-file', 'add-link', 'delete']);
  assert.equal(trayCapsWidth(2), 50);
  assert.deepEqual(anchorTray({ dock: { y: 840 }, free: { x: 0, y: 40, w: 1000, h: 840 } }), {
    inset: 38,
    height: 39,
    innerWidth: 924,
  });
  const broken = { ...m, actions: [...m.actions, { ...m.actions[0] }], focusRequest: 'grab' };
  const { errors } = auditTray(broken);
  assert.ok(errors.includes('selection change steals focus'));
  assert.ok(errors.includes('a seat vanished for this selection'));
  assert.ok(errors.includes('duplicate action id in the tray'));
  const reg = { get: (id) => (id === 'edit.delete' ? null : defaultRegistry.get(id)) };
  assert.deepEqual(buildTray({ selection: [b.leaf], nodes: b.doc.nodes, doc: b.doc, registry: reg }).diagnostics, [
    'registry has no command "edit.delete"',
  ]);
});

test('beside the AI panel: centred over the dock unless that covers the panel, then right of it', () => {
  const free = { x: 0, y: 40, w: 960, h: 600 };
  const panel = { left: 84, right: 564, top: 82, bottom: 549 };
  const top = 557 - 31;
  // Centred (355 to 605) it would cover the panel's bottom bar: it stands right of the panel.
  assert.deepEqual(trayBeside({ free, width: 250, panel, top }), { left: 572, innerWidth: 380 });
  // A narrow tray centred clear of the panel, a panel that ends above the tray, no panel: centred.
  assert.equal(trayBeside({ free, width: 250, panel: { ...panel, right: 300 }, top }), null);
  assert.equal(trayBeside({ free, width: 250, panel: { ...panel, bottom: top }, top }), null);
  assert.equal(trayBeside({ free, width: 250, panel: null, top }), null);
  // No room right of the panel: it stays centred.
  assert.equal(trayBeside({ free: { ...free, w: 600 }, width: 250, panel, top }), null);
});
