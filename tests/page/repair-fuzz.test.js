// Damaged and hostile boards through the whole open path: hydrate, repair,
// gate, round trip. Every board must come through without an exception, pass
// the gate, and be stable: repairing the repaired board changes nothing.

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { hydrateDoc, docShapeError, setField, makeNode, removeSubtree } from '../../dist-app/src/model/model.js';
import { normalizeBoard, normalizeAndCheck } from '../../dist-app/src/model/cleaners.js';
import { createStore } from '../../dist-app/src/store/store.js';
import { deepEqual } from '../../dist-app/src/store/change.js';
import { generateBoard, damageBoard, hostileBoard, HOSTILE_NAMES, makeRng } from './fixtures/board-gen.js';

function openPath(input) {
  hydrateDoc(input);
  const checked = normalizeAndCheck(input);
  return checked;
}

function assertSound(doc, label) {
  assert.equal(docShapeError(doc), null, label);
  // Every card reachable from a root exactly once.
  const seen = new Set();
  const stack = [...doc.roots];
  while (stack.length) {
    const id = stack.pop();
    assert.ok(!seen.has(id), `${label}: ${id} reached twice`);
    seen.add(id);
    for (const kid of doc.nodes[id].kids) {
      assert.equal(doc.nodes[kid].parentId, id, `${label}: ${kid} names another parent`);
      stack.push(kid);
    }
  }
  assert.equal(seen.size, Object.keys(doc.nodes).length, `${label}: unreachable cards`);
}

function assertStable(doc, label) {
  const again = normalizeBoard(doc);
  assert.deepEqual(again.warnings, [], `${label}: second repair reported ${again.warnings.join(' | ')}`);
  assert.ok(deepEqual(again.doc, doc), `${label}: second repair changed the board`);
}

describe('500 seeded damaged boards', () => {
  test('all repair without an exception, pass the gate and are stable', () => {
    const rng = makeRng(2024);
    for (let i = 0; i < 500; i++) {
      const seed = 1000 + i;
      const clean = generateBoard({
        seed,
        size: rng.range(1, 80),
        fanout: rng.range(1, 6),
        depth: rng.range(1, 7),
        roots: rng.range(1, 4),
        memories: rng.range(0, 6),
        shapes: rng.range(0, 3),
        companions: rng.range(0, 6),
      });
      const damaged = damageBoard(clean, seed);
      let checked;
      assert.doesNotThrow(() => {
        checked = openPath(damaged);
      }, `seed ${seed}`);
      assert.equal(checked.stable, true, `seed ${seed} is not stable`);
      assertSound(checked.doc, `seed ${seed}`);
      assertStable(checked.doc, `seed ${seed}`);
    }
  });

  test('a board that was never damaged needs no repair', () => {
    for (let seed = 1; seed <= 20; seed++) {
      const board = generateBoard({ seed, size: 60, memories: 5, shapes: 2, companions: 4 });
      hydrateDoc(board);
      const { warnings, stable } = normalizeAndCheck(board);
      assert.deepEqual(warnings, [], `seed ${seed}`);
      assert.equal(stable, true);
    }
  });
});

describe('hostile boards', () => {
  for (const name of HOSTILE_NAMES) {
    test(name, () => {
      const input = hostileBoard(name, 7);
      const checked = openPath(input);
      assert.equal(checked.stable, true);
      const expectGate = name === 'not an object' ? 'it has no identity envelope.' : null;
      assert.equal(docShapeError(checked.doc), expectGate);
      if (expectGate) return;
      assertSound(checked.doc, name);
      assertStable(checked.doc, name);
      assert.doesNotThrow(() => JSON.stringify(checked.doc));

      // The repaired board can be edited and the edit undone.
      const store = createStore(checked.doc);
      const ids = Object.keys(checked.doc.nodes);
      const target = ids[ids.length - 1];
      store.mutate('edit', (doc) => {
        if (target) setField(doc, target, 'text', 'edited');
        makeNode(doc, target ? { parentId: target } : {});
      });
      if (target) store.mutate('delete', (doc) => removeSubtree(doc, target));
      while (store.undo());
      assertSound(checked.doc, `${name} after undo`);
    });
  }

  test('what the hostile boards come out as', () => {
    const proto = openPath(hostileBoard('prototype ids')).doc;
    assert.deepEqual(Object.keys(proto.nodes), ['__proto__', 'constructor', 'toString', 'hasOwnProperty', 'valueOf']);
    assert.equal(proto.nodes.constructor.parentId, '__proto__');
    assert.equal(proto.nodes.hasOwnProperty.parentId, null);
    assert.equal(proto.nodeMemory.records.__proto__.body, 'remember');
    assert.equal(proto.settings.nextId, 1);

    const huge = openPath(hostileBoard('huge ids'));
    assert.deepEqual(Object.keys(huge.doc.nodes), ['n99999999999999999999', 'n5']);
    assert.equal(huge.doc.settings.nextId, 6);
    assert.equal(huge.doc.settings.nextInsId, 3);
    assert.equal(huge.doc.rev, 0);

    const deep = openPath(hostileBoard('deep kept values'));
    assert.match(deep.warnings.join(' '), /nested deeper than 64 levels were cut/);
    assert.equal(deep.doc.nodes.n1.text, '[object Object]');

    const wide = openPath(hostileBoard('wide fan')).doc;
    assert.equal(wide.nodes.n1.kids.length, 20000);
    assert.equal(wide.nodes.n1.kids[0], 'n20001');

    const cycles = openPath(hostileBoard('cycles'));
    assert.deepEqual(cycles.warnings, [
      '1 node promoted to a root: the parent was missing or was itself.',
      '2 parent cycles broken.',
    ]);
    // The chain hanging below the ring keeps its shape.
    assert.equal(cycles.doc.nodes.h0.parentId, 'h1');
    assert.equal(cycles.doc.roots.length, 3);

    const bad = openPath(hostileBoard('bad keys'));
    // The empty key is as bad as the others: renamed, never a root called "".
    assert.match(bad.warnings[0], /^4 nodes given a new id/);
    assert.equal(Object.keys(bad.doc.nodes).length, 5);
    assert.equal(Object.hasOwn(bad.doc.nodes, ''), false);
    assert.equal(bad.doc.roots.includes(''), false);
  });
});
