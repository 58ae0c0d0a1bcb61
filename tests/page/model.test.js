import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../dist-app/src/model/model.js';
import { normalizeBoard } from '../../dist-app/src/model/cleaners.js';
import { makeRecord } from '../../dist-app/src/model/schema.js';

const ID = '0123456789abcdef0123456789abcdef';
let restore;
let clock = 0;
before(() => {
  restore = M.useEnvironment({ now: () => Date.UTC(2024, 0, 1) + clock });
});
after(() => restore());

function tick() {
  clock += 1000;
}

// A small sound board from an outline: [id, parentId, extra fields].
function boardOf(rows, extra = {}) {
  const nodes = {};
  for (const [id, parentId, fields] of rows) nodes[id] = { ...makeRecord('concept'), parentId, ...fields };
  return normalizeBoard({ identity: { id: ID, schemaVersion: 1 }, nodes, ...extra }).doc;
}

describe('new boards and cards', () => {
  test('makeDoc("x") holds card n1 with ordinal 1 and the text "New idea"', () => {
    const doc = M.makeDoc('x');
    assert.deepEqual(doc.roots, ['n1']);
    assert.equal(doc.nodes.n1.text, 'New idea');
    assert.equal(doc.nodes.n1.ord, 1);
    assert.equal(doc.nodes.n1.x, 0);
    assert.equal(doc.settings.nextId, 2);
    assert.equal(doc.ordSeq, 2);
    assert.equal(doc.settings.name, 'x');
    assert.equal(doc.settings.nextInsId, 1);
    assert.equal(doc.rev, 0);
    assert.match(doc.identity.id, /^[0-9a-f]{32}$/);
    assert.equal(doc.identity.schemaVersion, 1);
    assert.equal(M.makeDoc().settings.name, 'untitled');
  });

  test('makeDoc takes its identity from the injected random source', () => {
    const back = M.useEnvironment({ random: { getRandomValues: (a) => a.fill(0xab) } });
    try {
      assert.equal(M.makeDoc('x').identity.id, 'ab'.repeat(16));
    } finally {
      back();
    }
  });

  test('makeNode under a parent: last child, stamped, parent stamped', () => {
    const doc = M.makeDoc('x');
    tick();
    const node = M.makeNode(doc, { parentId: 'n1', text: 'child', status: 'DONE', x: 1e9, bogus: 1, ord: 99 });
    assert.equal(node.id, 'n2');
    assert.equal(node.ord, 2);
    assert.equal(node.status, 'done');
    assert.equal(node.x, 8388608);
    assert.equal('bogus' in node, false);
    assert.equal(node.createdAt, new Date(Date.UTC(2024, 0, 1) + clock).toISOString());
    assert.deepEqual(doc.nodes.n1.kids, ['n2']);
    assert.equal(doc.nodes.n1.updatedAt, node.createdAt);
    assert.deepEqual(doc.roots, ['n1']);
  });

  test('makeNode under a missing parent throws and changes nothing', () => {
    const doc = M.makeDoc('x');
    const before = JSON.stringify(doc);
    assert.throws(() => M.makeNode(doc, { parentId: 'n9' }), {
      message: 'Cannot add a node under "n9": no such node in this document.',
    });
    assert.equal(JSON.stringify(doc), before);
  });

  test("the offered payload is cleaned through the type's payload table", () => {
    const doc = M.makeDoc('x');
    const node = M.makeNode(doc, {
      type: 'pdf',
      payload: { page: -4, rotate: 100, src: 'a'.repeat(5000), junk: { deep: 1 } },
    });
    assert.equal(node.payload.page, 1);
    assert.equal(node.payload.rotate, 90);
    assert.equal(node.payload.src.length, 4000);
    assert.equal('junk' in node.payload, false);
    assert.equal(node.payload.mime, '');
    assert.equal(M.makeNode(doc, { type: 'blob', payload: { src: 'x' } }).payload, undefined);
  });
});

describe('ids', () => {
  test('nextId 5 on a board that holds n5: the new card takes 6, nextId 7', () => {
    const doc = boardOf([['n5', null]], { settings: { nextId: 5 } });
    doc.settings.nextId = 5;
    assert.equal(M.mintId(doc), 'n6');
    assert.equal(doc.settings.nextId, 7);
  });

  test('no nextId and cards n2 and n9: the new card takes 10', () => {
    const doc = boardOf([
      ['n2', null],
      ['n9', null],
    ]);
    delete doc.settings.nextId;
    assert.equal(M.makeNode(doc, {}).id, 'n10');
  });

  test('a number past the safe integers never makes minting loop or mint an unusable id', () => {
    const doc = { nodes: { n99999999999999999999: {}, n9007199254740991: {} }, settings: { nextId: 9007199254740991 } };
    const id = M.mintId(doc);
    assert.equal(id, 'n1');
    assert.equal(doc.settings.nextId, 2);
    const wild = { nodes: {}, settings: { nextId: 1e21 } };
    assert.equal(M.mintId(wild), 'n1');
  });

  test('a shape id is checked to be free, so a stale counter never overwrites a shape', () => {
    const doc = { settings: { nextInsId: 2 }, shapes: { INS2: { id: 'INS2' }, INS3: { id: 'INS3' } } };
    assert.equal(M.mintInsId(doc), 'INS4');
    assert.equal(doc.settings.nextInsId, 5);
    const huge = { settings: { nextInsId: 1e20 }, shapes: { INS100000000000000000000: {} } };
    assert.equal(M.mintInsId(huge), 'INS1');
    const none = { settings: {}, shapes: { INS7: {} } };
    assert.equal(M.mintInsId(none), 'INS8');
  });
});

describe('shapes', () => {
  test('makeShape: a redaction region goes above the cards unless told otherwise', () => {
    const doc = M.makeDoc('x');
    const red = M.makeShape(doc, { shape: 'redaction-region', w: 5 });
    assert.equal(red.id, 'INS1');
    assert.equal(red.above, true);
    assert.equal(red.w, 12);
    assert.equal(M.makeShape(doc, { shape: 'redaction-region', above: false }).above, false);
    assert.equal(M.makeShape(doc, { shape: 'circle' }).above, false);
    assert.equal(doc.settings.nextInsId, 4);
    assert.equal(red.createdAt, red.updatedAt);
  });

  test('pinning and stepping sizes', () => {
    const doc = M.makeDoc('x');
    const shape = M.makeShape(doc, { shape: 'rectangle', w: 9000, h: 100 });
    assert.equal(M.setShapePinned(doc, shape.id, 'yes'), false);
    assert.equal(M.stepShapeSize(doc, shape.id, 2), true);
    assert.deepEqual([doc.shapes[shape.id].w, doc.shapes[shape.id].h], [10000, 200]);
    assert.equal(M.setShapePinned(doc, shape.id, true), true);
    assert.equal(M.stepShapeSize(doc, shape.id, 2), false);
    assert.equal(M.removeShape(doc, shape.id), true);
    assert.equal(M.removeShape(doc, shape.id), false);
  });

  test('stepping a 6 by 0 line by 1.2 gives 12 by 0; a zero factor changes nothing', () => {
    const doc = M.makeDoc('x');
    const line = M.makeShape(doc, { shape: 'line', w: 6, h: 0 });
    assert.equal(M.stepShapeSize(doc, line.id, 1.2), true);
    assert.deepEqual([doc.shapes[line.id].w, doc.shapes[line.id].h], [12, 0]);
    const star = M.makeShape(doc, { shape: 'star', w: 50, h: 40 });
    assert.equal(M.stepShapeSize(doc, star.id, 0), false);
    assert.equal(M.stepShapeSize(doc, star.id, 0.1), true);
    assert.deepEqual([doc.shapes[star.id].w, doc.shapes[star.id].h], [12, 12]);
    assert.equal(M.stepShapeSize(doc, 'INS99', 2), false);
  });
});

describe('branches and moves', () => {
  // r1 ─ a ─ a1
  //      │   └ a2 ─ a2x
  //      └ b
  // r2
  const outline = () =>
    boardOf(
      [
        ['r1', null, { kids: ['a', 'b'] }],
        ['a', 'r1', { kids: ['a1', 'a2'] }],
        ['a1', 'a'],
        ['a2', 'a', { kids: ['a2x'] }],
        ['a2x', 'a2'],
        ['b', 'r1'],
        ['r2', null],
      ],
      { roots: ['r1', 'r2'] },
    );

  test('subtreeIds is preorder; a missing card gives nothing', () => {
    const doc = outline();
    assert.deepEqual(M.subtreeIds(doc, 'a'), ['a', 'a1', 'a2', 'a2x']);
    assert.deepEqual(M.subtreeIds(doc, 'ghost'), []);
  });

  test('removing a branch drops its links, keeps memories and shapes', () => {
    const doc = outline();
    doc.companions = [
      ['a1', 'r2'],
      ['b', 'r2'],
    ];
    doc.nodeMemory.records.m = { id: 'm', nodeId: 'a1', body: 'x' };
    assert.deepEqual(M.removeSubtree(doc, 'a'), ['a', 'a1', 'a2', 'a2x']);
    assert.deepEqual(doc.nodes.r1.kids, ['b']);
    assert.deepEqual(doc.companions, [['b', 'r2']]);
    assert.equal(doc.nodeMemory.records.m.nodeId, 'a1');
    assert.deepEqual(M.removeSubtree(doc, 'a'), []);
    assert.deepEqual(M.removeSubtree(doc, 'r2'), ['r2']);
    assert.deepEqual(doc.roots, ['r1']);
  });

  test('dropping a card on its own grandchild slides the two past each other', () => {
    const doc = outline();
    assert.equal(M.reparent(doc, 'a', 'a2x'), true);
    assert.deepEqual(doc.nodes.r1.kids, ['a2x', 'b']);
    assert.equal(doc.nodes.a2x.parentId, 'r1');
    assert.deepEqual(doc.nodes.a2x.kids, ['a']);
    assert.equal(doc.nodes.a.parentId, 'a2x');
    assert.deepEqual(doc.nodes.a2.kids, []);
  });

  test('dropping a root on its child: the child becomes the root in its place', () => {
    const doc = outline();
    assert.equal(M.reparent(doc, 'r1', 'b'), true);
    assert.deepEqual(doc.roots, ['b', 'r2']);
    assert.equal(doc.nodes.b.parentId, null);
    assert.deepEqual(doc.nodes.b.kids, ['r1']);
    assert.deepEqual(doc.nodes.r1.kids, ['a']);
  });

  test('dropping a card on its own parent moves it to the end, and unfolds the parent', () => {
    const doc = outline();
    doc.nodes.r1.collapsed = true;
    assert.equal(M.reparent(doc, 'a', 'r1'), true);
    assert.deepEqual(doc.nodes.r1.kids, ['b', 'a']);
    assert.equal(doc.nodes.r1.collapsed, false);
  });

  test('refusals', () => {
    const doc = outline();
    assert.equal(M.reparentRefusal(doc, 'a', 'a'), 'A card cannot be dropped on itself.');
    assert.equal(M.reparentRefusal(doc, 'a', 'ghost'), 'That card is not on this board any more.');
    assert.equal(M.reparentRefusal(doc, 'a', 'r2'), '');
    assert.equal(M.reparent(doc, 'a', 'a'), false);
  });

  test('makeRoot and slicing, with comments left in place', () => {
    const doc = boardOf([
      ['p', null, { kids: ['c'] }],
      ['c', 'p', { type: 'comment', kids: ['k1', 'k2'] }],
      ['k1', 'c'],
      ['k2', 'c', { type: 'comment' }],
    ]);
    assert.equal(M.sliceCount(doc, 'c'), 1);
    assert.equal(M.sliceNode(doc, 'c'), 1);
    assert.equal(doc.nodes.c.parentId, 'p');
    assert.deepEqual(doc.nodes.c.kids, ['k2']);
    assert.deepEqual(doc.roots, ['p', 'k1']);
    assert.equal(M.makeRoot(doc, 'k1'), false);
    assert.equal(M.makeRoot(doc, 'c'), true);
    assert.deepEqual(doc.roots, ['p', 'k1', 'c']);
    assert.deepEqual(doc.nodes.p.kids, []);
  });
});

describe('companions', () => {
  test('link, unlink, list, parent pairs', () => {
    const doc = boardOf([
      ['a', null],
      ['b', 'a'],
      ['c', null],
    ]);
    assert.equal(M.linkCompanion(doc, 'c', 'a'), true);
    assert.deepEqual(doc.companions, [['a', 'c']]);
    assert.equal(M.linkCompanion(doc, 'a', 'c'), false);
    assert.equal(M.linkCompanion(doc, 'a', 'a'), false);
    assert.equal(M.linkCompanion(doc, 'a', 'ghost'), false);
    assert.equal(M.linkCompanion(doc, '', 'a'), false);
    doc.companions.push(['b', 'c', '#f00']);
    assert.deepEqual(M.companionsOf(doc, 'c'), ['a', 'b']);
    assert.equal(M.unlinkCompanion(doc, 'c', 'b'), true);
    assert.equal(M.unlinkCompanion(doc, 'c', 'b'), false);
    assert.equal(M.isParentChildPair(doc, 'b', 'a'), true);
    assert.equal(M.isParentChildPair(doc, 'a', 'c'), false);
  });
});

describe('sizes and fields', () => {
  // Ten siblings of 180 x 44 (7920) and one 100 x 100 card among them.
  function sized() {
    const rows = [['p', null]];
    for (let i = 0; i < 10; i++) rows.push([`s${i}`, 'p']);
    rows.push(['t', 'p', { boxW: 100, boxH: 100 }]);
    return boardOf(rows);
  }

  test('a leap by more than 4 landing past 10000 times the median is refused', () => {
    const doc = sized();
    // 10000 x 10000 is 1e8: 12626 times the usual area, 10000 times the card.
    const refusal = M.ratioRefusal(doc, 't', { boxW: 10000, boxH: 10000 });
    assert.equal(
      refusal,
      'That would draw "t" at 10000 by 10000 — 12626 times the area its neighbours are drawn at, reached in one write that multiplies the card by 10000. A card may be any size; it may not leap there in one step. Make the change in smaller steps, or size the neighbours first.',
    );
    const result = M.setSize(doc, 't', { boxW: 10000, boxH: 10000 });
    assert.deepEqual(result, { refusal, changed: false });
    assert.equal(doc.nodes.t.boxW, 100);
  });

  test('the same leap landing at 9000 times is allowed; clearing is always allowed', () => {
    const doc = sized();
    // 8443 x 8443 = 71.28e6, 9000 times 7920.
    assert.equal(M.ratioRefusal(doc, 't', { boxW: 8443, boxH: 8443 }), null);
    assert.equal(M.ratioRefusal(doc, 't', { boxW: 0, boxH: 0 }), null);
    assert.deepEqual(M.setSize(doc, 't', { boxW: 8443, boxH: 8443 }), { refusal: null, changed: true });
    assert.deepEqual(M.setSize(doc, 't', { boxW: 8443.2 }), { refusal: null, changed: false });
  });

  test('setField: unchanged text answers false and stamps nothing; structural fields refused', () => {
    const doc = boardOf([['a', null, { text: 'hello', updatedAt: '2000-01-01T00:00:00.000Z' }]]);
    assert.equal(M.setField(doc, 'a', 'text', 'hello'), false);
    assert.equal(doc.nodes.a.updatedAt, '2000-01-01T00:00:00.000Z');
    assert.equal(M.setField(doc, 'a', 'parentId', 'x'), false);
    assert.equal(M.setField(doc, 'a', 'id', 'x'), false);
    assert.equal(M.setField(doc, 'a', 'nope', 1), false);
    assert.equal(M.setField(doc, 'ghost', 'text', 'x'), false);
    tick();
    assert.equal(M.setField(doc, 'a', 'tags', ['A', 'a']), true);
    assert.deepEqual(doc.nodes.a.tags, ['A']);
    assert.notEqual(doc.nodes.a.updatedAt, '2000-01-01T00:00:00.000Z');
    assert.equal(M.setField(doc, 'a', 'boxW', 300), true);
    assert.equal(doc.nodes.a.boxW, 300);
  });
});

describe('load side', () => {
  test('retired judgement fields fold into judgment', () => {
    const node = { judgment: ' be kind ', must: ['x', '', ' y '], judge: { a: 1 }, postJudgment: '  ' };
    assert.equal(M.hydrateNode(node), true);
    assert.equal(node.judgment, 'be kind\nMust: x; y\nJudge: [object Object]');
    assert.equal('must' in node || 'judge' in node || 'postJudgment' in node, false);
  });

  test('hydration fills missing fields, fixes types and payloads', () => {
    const node = { type: 'image', payload: { src: 'keep', extra: 1 }, text: null };
    assert.equal(M.hydrateNode(node), true);
    assert.equal(node.text, null);
    assert.deepEqual(node.kids, []);
    assert.equal(node.payload.src, 'keep');
    assert.equal(node.payload.extra, 1);
    assert.equal(node.payload.alt, '');
    const plain = { ...makeRecord('concept'), payload: {} };
    assert.equal(M.hydrateNode(plain), true);
    assert.equal('payload' in plain, false);
    assert.equal(M.hydrateNode(plain), false);
    const odd = { ...makeRecord('concept'), type: 'hologram' };
    M.hydrateNode(odd);
    assert.equal(odd.type, 'concept');
  });

  test('hydrateDoc hands out ordinals in document order; the earlier of a pair keeps its ordinal', () => {
    const doc = {
      roots: ['b', 'a'],
      nodes: { a: { ord: 7 }, b: { ord: 7, kids: ['c'] }, c: { parentId: 'b' } },
      companions: 'x',
      ordSeq: 3,
    };
    const count = M.hydrateDoc(doc);
    assert.equal(doc.nodes.b.ord, 7);
    assert.equal(doc.nodes.c.ord, 8);
    assert.equal(doc.nodes.a.ord, 9);
    assert.equal(doc.ordSeq, 10);
    assert.deepEqual(doc.companions, []);
    assert.equal(count, 3 + 2);
    assert.equal(M.hydrateDoc({ roots: [] }), 0);
    assert.equal(M.hydrateDoc(null), 0);
  });

  test('memory numbers: oldest first, repeats renumbered, card counters raised', () => {
    const doc = {
      nodes: { a: { memSeq: 1 }, b: {} },
      nodeMemory: {
        records: {
          new: { nodeId: 'a', seq: 0 },
          mid: { nodeId: 'a', seq: 2 },
          old: { nodeId: 'a', seq: 2 },
          other: { nodeId: 'ghost', seq: 0 },
        },
        order: ['new', 'mid', 'old'],
      },
    };
    assert.equal(M.backfillMemorySeq(doc), 2);
    assert.equal(doc.nodeMemory.records.old.seq, 2);
    assert.equal(doc.nodeMemory.records.mid.seq, 3);
    assert.equal(doc.nodeMemory.records.new.seq, 4);
    assert.equal(doc.nodeMemory.records.other.seq, 0);
    assert.equal(doc.nodes.a.memSeq, 4);
    assert.equal(doc.nodes.b.memSeq, 0);
  });

  test('a memory of a scope the board does not understand is opened exactly as stored', () => {
    const team = { nodeId: 'n1', scope: 'team', body: 'x', seq: 0 };
    const stored = {
      identity: { id: ID, schemaVersion: 1 },
      roots: ['n1'],
      nodes: { n1: { id: 'n1', kids: [] } },
      nodeMemory: { records: { t: { ...team }, k: { nodeId: 'n1', body: 'y', seq: 0 } } },
    };
    M.hydrateDoc(stored);
    const { doc } = normalizeBoard(stored);
    assert.deepEqual(doc.nodeMemory.quarantine.t, team);
    assert.equal(doc.nodeMemory.records.k.seq, 1);
    assert.equal(doc.nodes.n1.memSeq, 1);
  });

  const gate = [
    ['not an object', [], 'the top level is not an object.'],
    ['no identity', { roots: [] }, 'it has no identity envelope.'],
    ['bad identity', { identity: { id: 'X', schemaVersion: 1 } }, 'its identity id is not a 32-hex string.'],
    ['schema 2', { identity: { id: ID, schemaVersion: 2 } }, 'its schema version is not 1.'],
    ['no roots', { identity: { id: ID, schemaVersion: 1 } }, 'it has no roots array.'],
    ['no nodes', { identity: { id: ID, schemaVersion: 1 }, roots: [] }, 'it has no nodes map.'],
    [
      'lost root',
      { identity: { id: ID, schemaVersion: 1 }, roots: ['x'], nodes: {} },
      'root "x" is not in the nodes map.',
    ],
    [
      'card not object',
      { identity: { id: ID, schemaVersion: 1 }, roots: [], nodes: { a: 5 } },
      'node "a" is not an object.',
    ],
    [
      'mismatched id',
      { identity: { id: ID, schemaVersion: 1 }, roots: [], nodes: { a: { id: 'b', kids: [] } } },
      'node "a" carries a mismatched id.',
    ],
    [
      'no kids',
      { identity: { id: ID, schemaVersion: 1 }, roots: [], nodes: { a: { id: 'a' } } },
      'node "a" has no kids array.',
    ],
    [
      'missing parent',
      {
        identity: { id: ID, schemaVersion: 1 },
        roots: [],
        nodes: { a: { id: 'a', kids: [], parentId: 'constructor' } },
      },
      'node "a" points at a missing parent.',
    ],
    [
      'missing child',
      { identity: { id: ID, schemaVersion: 1 }, roots: [], nodes: { a: { id: 'a', kids: ['toString'] } } },
      'node "a" lists a missing child.',
    ],
    [
      'payload not object',
      { identity: { id: ID, schemaVersion: 1 }, roots: [], nodes: { a: { id: 'a', kids: [], payload: [] } } },
      'node "a" has a payload that is not an object.',
    ],
  ];
  for (const [name, value, reason] of gate) {
    test(`gate: ${name}`, () => assert.equal(M.docShapeError(value), reason));
  }

  test('a board without identity is repaired with a warning, then refused by the gate', () => {
    const { doc, warnings } = normalizeBoard({ nodes: { a: {} } });
    assert.match(warnings[0], /no identity envelope/);
    assert.equal(M.docShapeError(doc), 'it has no identity envelope.');
  });
});
