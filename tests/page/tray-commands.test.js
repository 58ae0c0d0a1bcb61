import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStore } from '../../dist-app/src/store/store.js';
import { makeDoc, makeNode, makeShape } from '../../dist-app/src/model/model.js';
import { defaultRegistry, NODE_COLOURS, SIZE_STEP, seams } from '../../dist-app/src/tray/tray-commands.js';
import { childLineIds, childLineColours } from '../../dist-app/src/model/child-lines.js';
import { applyCollapse, applySlice, BOARD_COMMAND_KEYS } from '../../dist-app/src/interaction/board-commands.js';
import * as model from '../../dist-app/src/model/model.js';

function board() {
  const doc = makeDoc('t');
  const r = doc.roots[0];
  const kids = [1, 2, 3].map((i) => makeNode(doc, { parentId: r, text: `k${i}` }).id);
  const leaf = makeNode(doc, { text: 'leaf' }).id;
  const s1 = makeShape(doc, { type: 'rect', x: 0, y: 0, w: 40, h: 40 }).id;
  const s2 = makeShape(doc, { type: 'rect', x: 90, y: 0, w: 40, h: 40 }).id;
  const store = createStore(doc);
  return { store, doc: () => store.doc, r, kids, leaf, s1, s2 };
}
const labels = (store) => store.log.chain().map((s) => store.log.entryOf(s).label);
const heard = [];
seams.notify = (text, kind) => heard.push([text, kind]);

test('the registry: twelve commands in order, the tokens and the size step', () => {
  assert.deepEqual(defaultRegistry.ids(), [
    'style.pin',
    'view.focus',
    'view.highlight',
    'size.scale_up',
    'size.scale_down',
    'colors.child_lines',
    'colors.palette',
    'companions.give_each',
    'edit.attach_file',
    'edit.add_link',
    'edit.rename',
    'edit.delete',
  ]);
  assert.deepEqual(
    NODE_COLOURS.map((c) => c.label),
    ['Brass', 'Red', 'Green', 'Amber', 'Grey'],
  );
  assert.equal(SIZE_STEP, 1.2);
  assert.equal(defaultRegistry.get('nope'), null);
  assert.ok(Object.isFrozen(defaultRegistry.get('style.pin')));
  assert.equal(BOARD_COMMAND_KEYS.length, 22);
  const pin = defaultRegistry.get('style.pin');
  assert.deepEqual(
    [pin.label(1, null), pin.label(2, 'true', { nodes: 2, shapes: 0 }), pin.label(3, 'false', { nodes: 1, shapes: 2 })],
    ['Pin', 'Unpin 2 nodes', 'Pin 1 node and 2 shapes'],
  );
  assert.equal(
    pin.label(1, 'false', { nodes: 0, shapes: 1 }),
    'Pin this shape — locks it against moving, resizing and editing',
  );
});

test('pin: mixed pins all, all pinned unpins all, each one step', async () => {
  const b = board();
  const pin = defaultRegistry.get('style.pin');
  await pin.run(b.store, [b.kids[0]], { pressed: 'false' });
  const ids = [b.kids[0], b.kids[1]];
  assert.equal(pin.pressedOf(b.doc().nodes, ids), 'mixed');
  await pin.run(b.store, ids, { pressed: 'mixed' });
  assert.equal(pin.pressedOf(b.doc().nodes, ids), 'true');
  await pin.run(b.store, ids, { pressed: 'true' });
  assert.equal(pin.pressedOf(b.doc().nodes, ids), 'false');
  assert.deepEqual(labels(b.store), ['pin', 'pin', 'unpin']);
});

test('size: two pinned shapes are refused; a pinned shape and a card grows only the card; a refusal for every card is said', async () => {
  const b = board();
  b.store.mutate('pin', (d) => {
    model.setShapePinned(d, b.s1, true);
    model.setShapePinned(d, b.s2, true);
  });
  const up = defaultRegistry.get('size.scale_up');
  assert.deepEqual(up.availability(null, [b.s1, b.s2], b.doc()), {
    state: 'disabled',
    reason: 'Pinned — unpin the shapes to resize them',
  });
  assert.equal(up.availability(null, [b.s1, b.leaf], b.doc()).state, 'enabled');
  const shapeBefore = { ...b.doc().shapes[b.s1] };
  await up.run(b.store, [b.s1, b.leaf]);
  assert.equal(b.doc().shapes[b.s1].w, shapeBefore.w);
  assert.ok(b.doc().nodes[b.leaf].boxScale > 1);
  // A card at the largest scale the rules allow: nothing is written and the refusal is said.
  const { SIZE_LIMITS } = await import('../../dist-app/src/interaction/node-size.js');
  b.store.mutate('huge', (d) => {
    d.nodes[b.leaf].boxScale = SIZE_LIMITS.maxScale;
    delete d.nodes[b.leaf].boxW;
    delete d.nodes[b.leaf].boxH;
  });
  const rev = b.doc().rev;
  heard.length = 0;
  await up.run(b.store, [b.leaf]);
  assert.equal(b.doc().rev, rev);
  assert.deepEqual(heard, [['This node is already as large as the size rules allow.', 'bad']]);
});

test('child lines: refused without children; three children coloured in one step; rows mark the worn colour', async () => {
  const b = board();
  const cmd = defaultRegistry.get('colors.child_lines');
  assert.deepEqual(cmd.availability(null, [b.leaf], b.doc()), {
    state: 'disabled',
    reason: 'This node has no children, so there are no lines to colour.',
  });
  assert.deepEqual(childLineIds(b.doc(), [b.r, b.r]), b.kids);
  await cmd.run(b.store, [b.r], {}, { choice: 'state-ok' });
  assert.deepEqual(labels(b.store), ['child line colour']);
  assert.deepEqual(childLineColours(b.doc(), [b.r]), ['state-ok']);
  const rows = cmd.submenu(null, [b.r], b.doc());
  assert.deepEqual(
    rows.filter((r) => r.hint === 'current').map((r) => r.id),
    ['state-ok'],
  );
  await cmd.run(b.store, [b.r], {}, { choice: 'nonsense' });
  assert.equal(labels(b.store).length, 1, 'a choice that is no row does nothing');
});

test('colour rows: "No colour" is current only when no picked card wears one', () => {
  const b = board();
  const cmd = defaultRegistry.get('colors.palette');
  const current = (ids) =>
    cmd
      .submenu(null, ids, b.doc())
      .filter((r) => r.hint === 'current')
      .map((r) => r.id);
  assert.deepEqual(current([b.kids[0], b.kids[1]]), ['none']);
  b.store.mutate('c', (d) => {
    d.nodes[b.kids[0]].color = 'accent';
  });
  assert.deepEqual(current([b.kids[0], b.kids[1]]), []);
  assert.deepEqual(current([b.kids[0]]), ['accent']);
});

test('delete from the tray asks "Delete these branches?" with the whole count; a link in capitals is a link, a path a path', async () => {
  const b = board();
  const asked = [];
  b.store.on('confirm-request', (p) => {
    asked.push([p.title, p.body, p.okLabel]);
    p.resolve(true);
  });
  b.store.mutate('child', (d) => {
    makeNode(d, { parentId: b.leaf });
  });
  await defaultRegistry.get('edit.delete').run(b.store, [b.leaf]);
  assert.deepEqual(asked, [
    ['Delete these branches?', '2 nodes will be removed. Undo will bring them back.', 'Delete'],
  ]);
  assert.ok(!b.doc().nodes[b.leaf]);
  const answers = ['HTTPS://EXAMPLE.COM/A', 'C:\\Users\\me\\Notes'];
  seams.textDialog = async () => answers.shift();
  const add = defaultRegistry.get('edit.add_link');
  await add.run(b.store, [b.r]);
  await add.run(b.store, [b.r]);
  assert.deepEqual(b.doc().nodes[b.r].attach, [
    { name: 'HTTPS://EXAMPLE.COM/A', href: 'HTTPS://EXAMPLE.COM/A', kind: 'link', size: 0 },
    { name: 'C:\\Users\\me\\Notes', href: '', kind: 'path', size: 0 },
  ]);
  heard.length = 0;
  const before = b.doc().rev;
  await defaultRegistry.get('edit.attach_file').run(b.store, [b.r]);
  assert.equal(b.doc().rev, before);
  assert.equal(heard[0][1], 'bad');
});

test('collapse and slice: labels by count, only cards that would change', () => {
  const b = board();
  assert.equal(applyCollapse(b.store, [b.r, b.leaf], true), 1);
  assert.equal(applyCollapse(b.store, [b.r], true), 0);
  assert.equal(applyCollapse(b.store, [b.r], 'toggle'), 1);
  const said = [];
  assert.equal(applySlice(b.store, [b.r], { model, notify: (t, k) => said.push([t, k]) }), 3);
  assert.deepEqual(labels(b.store), ['collapse', 'toggle collapse', 'slice node']);
  assert.match(
    said[0][0],
    /^3 cards are roots now — branches, comments and companions all came along\. Ctrl\+Z puts it back\.$/,
  );
});
