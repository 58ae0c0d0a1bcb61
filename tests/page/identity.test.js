import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { walkPreorder, documentOrderIds } from '../../dist-app/src/identity/tree-walk.js';
import { nextOrdSeq, mintOrdinal, backfillOrdinals, ORD_UNSET } from '../../dist-app/src/identity/ordinals.js';
import { createIdentifiers } from '../../dist-app/src/identity/numbering.js';
import { createStore } from '../../dist-app/src/store/store.js';
import { normalizeBoard } from '../../dist-app/src/model/cleaners.js';
import * as M from '../../dist-app/src/model/model.js';
import { hostileBoard } from './fixtures/board-gen.js';

// r1 (a (a1 a2) b) r2 (c); x unreached
const doc = () => ({
  roots: ['r1', 'ghost', 'r2'],
  nodes: {
    x: { kids: [] },
    r1: { kids: ['a', 'b'] },
    a: { kids: ['a1', 'missing', 'a2'] },
    a1: { kids: [] },
    a2: { kids: ['a'] },
    b: { kids: [] },
    r2: { kids: ['c'] },
    c: { kids: [] },
  },
});

describe('tree walk', () => {
  test('preorder with Locations; missing ids keep their place; a card met twice is visited once', () => {
    const seen = [];
    const count = walkPreorder(doc(), (id, node, path) => seen.push(`${id}@${path.join('.')}`));
    assert.deepEqual(seen, ['r1@1', 'a@1.1', 'a1@1.1.1', 'a2@1.1.3', 'b@1.2', 'r2@3', 'c@3.1']);
    assert.equal(count, 7);
    assert.equal(walkPreorder({ nodes: {} }), 0);
    assert.equal(walkPreorder(null), 0);
  });

  test('document order: the preorder, then unreached cards in map order', () => {
    assert.deepEqual(documentOrderIds(doc()), ['r1', 'a', 'a1', 'a2', 'b', 'r2', 'c', 'x']);
  });

  test('a 50,000-deep chain walks without overflowing', () => {
    const chain = hostileBoard('deep chain');
    let deepest = 0;
    assert.equal(
      walkPreorder(chain, (id, node, path) => (deepest = Math.max(deepest, path.length))),
      50000,
    );
    assert.equal(deepest, 50000);
  });
});

describe('ordinals', () => {
  test('the next ordinal is above every ordinal and the stored counter', () => {
    assert.equal(nextOrdSeq({ ordSeq: 3, nodes: { a: { ord: 9 }, b: { ord: 1e20 } } }), 10);
    assert.equal(nextOrdSeq({ ordSeq: 30.5, nodes: { a: { ord: 9 } } }), 30);
    assert.equal(nextOrdSeq({ ordSeq: -1 }), 1);
    assert.equal(ORD_UNSET, 0);
  });

  test('minting relies on the counter', () => {
    const d = { ordSeq: 5, nodes: { a: { ord: 99 } } };
    assert.equal(mintOrdinal(d), 5);
    assert.equal(d.ordSeq, 6);
    const e = { ordSeq: 'x', nodes: { a: { ord: 4 } } };
    assert.equal(mintOrdinal(e), 5);
  });

  test('two cards with ordinal 7: the earlier in document order keeps it', () => {
    const d = {
      roots: ['b', 'a'],
      nodes: { a: { ord: 7, kids: [] }, b: { ord: 7, kids: [] }, c: { ord: 0 } },
      ordSeq: 2,
    };
    assert.equal(backfillOrdinals(d), 2);
    assert.deepEqual([d.nodes.b.ord, d.nodes.a.ord, d.nodes.c.ord, d.ordSeq], [7, 8, 9, 10]);
  });

  // roots b, a; c unreached. Each case: the three ordinals before, after, the counter after and
  // how many were handed out.
  const cases = [
    ['every card its own', [5, 3, 9], [5, 3, 9], 10, 0],
    ['a fraction is cut to its whole part', [5, 3.5, 9], [5, 3, 9], 10, 0],
    ['a fraction that meets another card: the earlier keeps it', [3, 3.5, 9], [10, 3, 9], 11, 1],
    ['a text is no ordinal', [5, '3', 9], [5, 10, 9], 11, 1],
    ['an unreached card meeting a reached one gives way', [5, 3, 3], [5, 3, 6], 7, 1],
    ['a card without one, unreached', [5, 3, undefined], [5, 3, 6], 7, 1],
  ];
  for (const [name, before, after, seq, handed] of cases) {
    test(`ordinals at open: ${name}`, () => {
      const [a, b, c] = before;
      const d = { roots: ['b', 'a'], nodes: { a: { ord: a, kids: [] }, b: { ord: b, kids: [] }, c: { ord: c } } };
      assert.equal(backfillOrdinals(d), handed);
      assert.deepEqual([d.nodes.a.ord, d.nodes.b.ord, d.nodes.c.ord, d.ordSeq], [...after, seq]);
    });
  }
});

describe('address table', () => {
  test('Locations, paths and ordinals; unreached cards have none', () => {
    const board = normalizeBoard({
      roots: ['r1', 'r2'],
      nodes: { r1: { ord: 4 }, a: { parentId: 'r1' }, b: { parentId: 'r1' }, r2: {} },
    }).doc;
    const ids = createIdentifiers(createStore(board));
    assert.equal(ids.dottedFor('b'), '1.2');
    assert.deepEqual(ids.pathFor('r2'), [2]);
    assert.equal(ids.dottedFor('ghost'), '');
    assert.deepEqual(ids.pathFor('ghost'), []);
    assert.equal(ids.ordFor('r1'), 4);
    assert.equal(ids.ordFor('a'), null);
    assert.equal(ids.ordFor('constructor'), null);
  });

  test("rebuilt once per revision; inside a commit the last revision's Locations hold", () => {
    const store = createStore(M.makeDoc('x'));
    const ids = createIdentifiers(store);
    store.mutate('add', (d) => M.makeNode(d, { parentId: 'n1' }));
    assert.equal(ids.dottedFor('n2'), '1.1');
    store.mutate('add', (d) => {
      M.makeNode(d, { parentId: 'n1' });
      M.reparent(d, 'n2', 'n3');
      assert.equal(ids.dottedFor('n2'), '1.1');
    });
    assert.equal(ids.dottedFor('n2'), '1.1.1');
    assert.equal(ids.dottedFor('n3'), '1.1');
  });

  test('a 50,000-deep chain: one walk, paths built on request', () => {
    const chain = normalizeBoard(hostileBoard('deep chain')).doc;
    const ids = createIdentifiers(createStore(chain));
    assert.equal(ids.pathFor('n50000').length, 50000);
    assert.equal(ids.dottedFor('n3'), '1.1.1');
  });
  test('the table kept through the steps answers as a fresh walk does, through adds, renames, moves, removals, reorders, undo and redo', () => {
    const store = createStore(M.makeDoc('x'));
    const kept = createIdentifiers(store);
    let rng = 7;
    const next = (n) => {
      rng = (rng * 1103515245 + 12345) % 2147483648;
      return rng % n;
    };
    const steps = [
      ['add', (d, ids) => M.makeNode(d, { parentId: ids[next(ids.length)] })],
      [
        'add two',
        (d, ids) => {
          const parentId = ids[next(ids.length)];
          M.makeNode(d, { parentId });
          M.makeNode(d, { parentId });
        },
      ],
      ['root', (d) => M.makeNode(d, {})],
      ['rename', (d, ids) => M.setField(d, ids[next(ids.length)], 'text', `t${next(100)}`)],
      [
        'move',
        (d, ids) => {
          const [a, b] = [ids[next(ids.length)], ids[next(ids.length)]];
          if (M.canReparent(d, a, b)) M.reparent(d, a, b);
        },
      ],
      ['remove', (d, ids) => ids.length > 3 && M.removeSubtree(d, ids[1 + next(ids.length - 1)])],
      [
        'reorder',
        (d, ids) => {
          const node = d.nodes[ids[next(ids.length)]];
          if (node.kids.length > 1) node.kids = [...node.kids].reverse();
        },
      ],
    ];
    for (let i = 0; i < 300; i++) {
      const pick = next(10);
      if (pick === 8) store.undo();
      else if (pick === 9) store.redo();
      else {
        const [name, step] = steps[pick % steps.length];
        store.mutate(name, (d) => step(d, Object.keys(d.nodes)));
      }
      const fresh = createIdentifiers(store);
      for (const id of Object.keys(store.doc.nodes))
        assert.equal(kept.dottedFor(id), fresh.dottedFor(id), `step ${i}: ${id}`);
      fresh.destroy();
    }
  });

  test('a card made under an id a kids list already named takes the place the walk gives it', () => {
    const board = M.makeDoc('x');
    M.makeNode(board, { parentId: 'n1' }); // n2
    M.makeNode(board, { parentId: 'n1' }); // n3
    // n2's list names a card that is not there (a damaged board)
    board.nodes.n2.kids.push('late');
    const store = createStore(board);
    const ids = createIdentifiers(store);
    assert.equal(ids.dottedFor('n3'), '1.2');
    store.mutate('add', (d) => {
      const node = M.makeNode(d, { parentId: 'n3' });
      delete d.nodes[node.id];
      node.id = 'late';
      d.nodes.late = node;
      d.nodes.n3.kids = ['late'];
    });
    assert.equal(ids.dottedFor('late'), '1.1.1');
  });
});
