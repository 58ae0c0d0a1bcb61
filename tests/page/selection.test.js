import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createStore } from '../../dist-app/src/store/store.js';
import {
  makeDoc,
  makeNode,
  removeSubtree,
  reparent,
  linkCompanion,
  unlinkCompanion,
  makeRoot,
} from '../../dist-app/src/model/model.js';
import {
  createSelection,
  isNodeVisible,
  visibilityOf,
  visibleKidIds,
  siblingRow,
  traverse,
  subtreeOf,
} from '../../dist-app/src/interaction/selection.js';
import { normalizeRect, nodesInRect, shapesInRect } from '../../dist-app/src/interaction/selection-hittest.js';
import { treeEdgeKey, companionEdgeKey } from '../../dist-app/src/interaction/selection-edges.js';

// r ─ a ─ a1, a2 ; r ─ b ; second root s
function tree() {
  const doc = makeDoc('t');
  const r = doc.roots[0];
  const a = makeNode(doc, { parentId: r, text: 'a' }).id;
  const a1 = makeNode(doc, { parentId: a, text: 'a1' }).id;
  const a2 = makeNode(doc, { parentId: a, text: 'a2' }).id;
  const b = makeNode(doc, { parentId: r, text: 'b' }).id;
  const s = makeNode(doc, { text: 's' }).id;
  return { doc, ids: { r, a, a1, a2, b, s } };
}

test('tree functions: visibility under a collapsed card, rows, traversal, branches', () => {
  const { doc, ids } = tree();
  doc.nodes[ids.a].collapsed = true;
  assert.equal(isNodeVisible(doc, ids.a), true);
  assert.equal(isNodeVisible(doc, ids.a1), false);
  assert.equal(isNodeVisible(doc, 'nope'), false);
  assert.deepEqual(visibleKidIds(doc, ids.a), []);
  assert.deepEqual(siblingRow(doc, ids.b), [ids.a, ids.b]);
  assert.deepEqual(siblingRow(doc, ids.s), [ids.r, ids.s]);
  assert.equal(traverse(doc, ids.a, 'child'), null);
  assert.equal(traverse(doc, ids.a1, 'next'), null, 'a card whose parent is collapsed has no row');
  assert.equal(traverse(doc, ids.b, 'prev'), ids.a);
  assert.equal(traverse(doc, ids.b, 'parent'), ids.r);
  assert.deepEqual(subtreeOf(doc, ids.a), [ids.a, ids.a1, ids.a2]);
});

test('visibilityOf answers as isNodeVisible for every card: collapsed chains, missing parents, loops, chains past the guard', () => {
  let seed = 7;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed % n;
  };
  for (let round = 0; round < 40; round++) {
    const nodes = {};
    const count = 5 + rand(60);
    for (let i = 0; i < count; i++) {
      const parent = i > 0 && rand(5) ? `n${rand(i + 3)}` : null; // some parents are missing
      nodes[`n${i}`] = { id: `n${i}`, parentId: parent, collapsed: rand(6) === 0 };
    }
    if (round % 5 === 0) ((nodes.n1.parentId = 'n2'), (nodes.n2.parentId = 'n1')); // a loop
    const doc = { nodes };
    const visible = visibilityOf(doc);
    for (const id of [...Object.keys(nodes), 'absent'])
      assert.equal(visible(id), isNodeVisible(doc, id), `round ${round}, ${id}`);
  }
  // a chain longer than the ancestor guard
  const nodes = {};
  for (let i = 0; i < 5000; i++) nodes[`c${i}`] = { id: `c${i}`, parentId: i ? `c${i - 1}` : null, collapsed: i === 0 };
  const doc = { nodes };
  const visible = visibilityOf(doc);
  for (const id of ['c1', 'c4096', 'c4097', 'c4999']) assert.equal(visible(id), isNodeVisible(doc, id), id);
});

test('selection operations: active repair, lines kept only inside, hidden cards left out of select all', () => {
  const { doc, ids } = tree();
  const store = createStore(doc);
  const sel = createSelection(store);
  const details = [];
  store.on('selection-detail', (d) => details.push(d));
  assert.equal(sel.set([ids.a, ids.b]), true);
  assert.equal(sel.activeId, ids.b);
  assert.equal(sel.set([ids.a, ids.b]), false, 'the same pick changes nothing');
  sel.toggle(ids.b);
  assert.equal(sel.activeId, ids.a);
  sel.set([ids.a]);
  sel.selectSubtree();
  assert.deepEqual(sel.nodeIds.sort(), [ids.a, ids.a1, ids.a2].sort());
  assert.deepEqual(sel.edgeKeys.sort(), [treeEdgeKey(ids.a1), treeEdgeKey(ids.a2)].sort());
  sel.remove([ids.a1]);
  assert.deepEqual(sel.edgeKeys, [treeEdgeKey(ids.a2)]);
  store.mutate('collapse', (d) => {
    d.nodes[ids.a].collapsed = true;
  });
  assert.deepEqual(sel.edgeKeys, [], 'collapsing the parent drops the hidden child lines');
  sel.selectAll();
  assert.ok(!sel.has(ids.a1) && !sel.has(ids.a2) && sel.has(ids.s));
  assert.equal(sel.activeId, sel.nodeIds.at(-1));
  sel.set([ids.b, ids.s], { active: ids.b });
  store.mutate('delete', (d) => {
    removeSubtree(d, ids.b);
  });
  assert.equal(sel.activeId, ids.s, 'the active card falls to the last one left');
  assert.equal(sel.navigate('prev'), ids.r);
  assert.deepEqual(sel.nodeIds, [ids.r]);
  assert.ok(details.length > 5);
  assert.equal(sel.invariantError(), null);
});

test('hit tests: intersect and origin with edges inside, hidden cards never hit, shapes by turned bounds', () => {
  const nodes = { a: { id: 'a', x: 0, y: 0 }, b: { id: 'b', x: 100, y: 0 }, c: { id: 'c', x: 50, y: 50 } };
  const rect = normalizeRect({ x: 100, y: 60 }, { x: 40, y: -5 });
  assert.deepEqual(rect, { x1: 40, y1: -5, x2: 100, y2: 60 });
  const sizeOf = () => ({ w: 40, h: 20 });
  assert.deepEqual(nodesInRect(nodes, rect, { sizeOf }), ['a', 'b', 'c']);
  assert.deepEqual(nodesInRect(nodes, rect, { mode: 'origin' }), ['b', 'c']);
  assert.deepEqual(nodesInRect(nodes, rect, { sizeOf, isVisible: (id) => id !== 'c' }), ['a', 'b']);
  const shapes = { s: { id: 's', x: 200, y: 0, w: 100, h: 10, rotation: 90 } };
  assert.deepEqual(shapesInRect(shapes, normalizeRect({ x: 240, y: -40 }, { x: 245, y: -35 })), ['s']);
  assert.deepEqual(
    shapesInRect(
      { ...shapes, t: { id: 't', x: 200, y: 0, w: 100, h: 10 } },
      normalizeRect({ x: 240, y: -40 }, { x: 245, y: -35 }),
    ),
    ['s'],
  );
});

// A small seeded generator, so a failure names the seed and step that broke it.
function rng(seed) {
  let s = seed >>> 0;
  return () => (s = (Math.imul(s ^ (s >>> 15), 0x2c1b3c6d) + 0x6d2b79f5) >>> 0) / 2 ** 32;
}

test('the selection stays sound over 1,000 seeded random operations with undo and redo', () => {
  for (const seed of [1, 7, 42]) {
    const { doc } = tree();
    const store = createStore(doc);
    const sel = createSelection(store);
    const rand = rng(seed);
    const pick = (list) => list[Math.floor(rand() * list.length)];
    const ids = () => Object.keys(store.doc.nodes);
    const some = () =>
      ids()
        .filter(() => rand() < 0.4)
        .concat(rand() < 0.2 ? ['ghost'] : []);
    const edges = () =>
      ids()
        .map((id) => (rand() < 0.5 ? treeEdgeKey(id) : companionEdgeKey(id, pick(ids()))))
        .filter(() => rand() < 0.3);
    const ops = [
      () => sel.set(some(), { active: pick(ids()), edges: edges() }),
      () => sel.add(some()),
      () => sel.remove(some()),
      () => sel.toggle(pick(ids())),
      () => sel.clear(),
      () => sel.selectAll({ edges: rand() < 0.5 }),
      () => sel.selectSiblings(),
      () => sel.selectSubtree(),
      () => sel.setEdges(edges()),
      () => sel.setActive(pick(ids())),
      () => sel.navigate(pick(['parent', 'child', 'next', 'prev'])),
      () => store.setSelection(some()),
      () =>
        store.mutate('add', (d) => {
          makeNode(d, { parentId: rand() < 0.8 ? pick(Object.keys(d.nodes)) : null });
        }),
      () =>
        store.mutate('remove', (d) => {
          if (Object.keys(d.nodes).length > 2) removeSubtree(d, pick(Object.keys(d.nodes)));
        }),
      () =>
        store.mutate('collapse', (d) => {
          const n = d.nodes[pick(Object.keys(d.nodes))];
          if (n) n.collapsed = !n.collapsed;
        }),
      () =>
        store.mutate('reparent', (d) => {
          reparent(d, pick(Object.keys(d.nodes)), pick(Object.keys(d.nodes)));
        }),
      () =>
        store.mutate('root', (d) => {
          makeRoot(d, pick(Object.keys(d.nodes)));
        }),
      () =>
        store.mutate('link', (d) => {
          linkCompanion(d, pick(Object.keys(d.nodes)), pick(Object.keys(d.nodes)));
        }),
      () =>
        store.mutate('unlink', (d) => {
          const l = d.companions[0];
          if (l) unlinkCompanion(d, l[0], l[1]);
        }),
      () => store.undo(),
      () => store.undo(),
      () => store.redo(),
    ];
    for (let i = 0; i < 1000; i++) {
      const k = Math.floor(rand() * ops.length);
      ops[k]();
      const err = sel.invariantError();
      assert.equal(err, null, `seed ${seed}, step ${i}, operation ${k}: ${err}`);
    }
    sel.detach();
  }
});
