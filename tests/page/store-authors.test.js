// Each author undoes their own edits only: the person's undo passes invited AIs' later steps by,
// and an AI's undo passes the person's.
import { test, describe, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import { NON_HISTORIC_KEYS } from '../../dist-app/src/store/change.js';
import { treeFault } from '../../dist-app/src/store/saved-history.js';
import { swapSteps } from '../../dist-app/src/store/authors.js';
import { normalizeBoard } from '../../dist-app/src/model/cleaners.js';
import { generateBoard } from './fixtures/board-gen.js';

let restoreClock;
let clock = 0;
before(() => {
  restoreClock = M.useEnvironment({ now: () => Date.UTC(2024, 0, 1) + (clock += 1000) });
});
after(() => restoreClock());
afterEach(() => createStore(M.makeDoc('x')).log.setLimits({ undoDepth: 100, logCap: 2000 }));

const AI = 'worker:one:1';
const OTHER_AI = 'worker:two:1';

function fresh() {
  const doc = normalizeBoard(generateBoard({ seed: 3, size: 30, fanout: 3, depth: 3, shapes: 2 })).doc;
  const store = createStore(doc, { console: { error: () => {} } });
  const notices = [];
  store.on('notice', (n) => notices.push(n.text));
  const root = doc.roots[0];
  const [a, b] = doc.nodes[root].kids;
  return { store, notices, root, a, b };
}

// The board's content; the order of the cards' map is not part of it (a card laid again by a
// redo past another author's new card comes after it).
function content(doc) {
  const out = {};
  for (const key of Object.keys(doc).sort()) if (!NON_HISTORIC_KEYS.includes(key)) out[key] = doc[key];
  out.nodes = Object.fromEntries(
    Object.keys(doc.nodes)
      .sort()
      .map((id) => [id, doc.nodes[id]]),
  );
  return JSON.stringify(out);
}

const rename = (store, id, text, by) => store.mutate('rename node', (d) => M.setField(d, id, 'text', text), { by });
const addUnder = (store, id, text, by) => {
  let made = null;
  store.mutate('add node', (d) => (made = M.makeNode(d, { parentId: id, text }).id), { by });
  return made;
};

describe("the person's undo passes an invited AI's later steps by", () => {
  const cases = [
    {
      name: 'a rename, then the AI renames another card',
      person: (s, c) => rename(s, c.a, 'mine'),
      ai: (s, c) => rename(s, c.b, 'theirs', AI),
      undone: (s, c) => assert.notEqual(s.doc.nodes[c.a].text, 'mine'),
      kept: (s, c) => assert.equal(s.doc.nodes[c.b].text, 'theirs'),
    },
    {
      name: 'a rename, then the AI adds a child under the same card',
      person: (s, c) => rename(s, c.a, 'mine'),
      ai: (s, c) => (c.theirs = addUnder(s, c.a, 'theirs', AI)),
      undone: (s, c) => assert.notEqual(s.doc.nodes[c.a].text, 'mine'),
      kept: (s, c) => {
        assert.equal(s.doc.nodes[c.theirs].parentId, c.a);
        assert.ok(s.doc.nodes[c.a].kids.includes(c.theirs));
      },
    },
    {
      name: 'a child added, then the AI adds one under the same card',
      person: (s, c) => (c.mine = addUnder(s, c.a, 'mine')),
      ai: (s, c) => (c.theirs = addUnder(s, c.a, 'theirs', AI)),
      undone: (s, c) => {
        assert.equal(s.doc.nodes[c.mine], undefined);
        assert.ok(!s.doc.nodes[c.a].kids.includes(c.mine));
      },
      kept: (s, c) => {
        assert.deepEqual(s.doc.nodes[c.a].kids.slice(-1), [c.theirs]);
        // the id counter stays ahead of the AI's card
        assert.ok(s.doc.settings.nextId > Number(c.theirs.slice(1)));
      },
    },
    {
      name: 'a card deleted, then the AI renames its sibling twice',
      person: (s, c) => s.mutate('delete node', (d) => M.removeSubtree(d, c.b)),
      ai: (s, c) => {
        rename(s, c.a, 'theirs', AI);
        rename(s, c.a, 'theirs again', OTHER_AI);
      },
      undone: (s, c) => assert.equal(s.doc.nodes[c.root].kids.includes(c.b), true),
      kept: (s, c) => assert.equal(s.doc.nodes[c.a].text, 'theirs again'),
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const run = fresh();
      const { store } = run;
      c.person(store, run);
      c.ai(store, run);
      const after = content(store.doc);
      assert.equal(store.canUndo(), true);
      assert.equal(store.undo(), true);
      c.undone(store, run);
      c.kept(store, run);
      assert.equal(treeFault(store.doc), null);
      assert.equal(store.log.baselineIsInStep(), true);
      assert.equal(store.redo(), true);
      assert.equal(content(store.doc), after, 'redo lays the edit again beside the AI’s');
      assert.equal(store.undo(), true);
      c.undone(store, run);
      c.kept(store, run);
      assert.deepEqual(run.notices, []);
    });
  }

  test('with no edit of their own, nothing is undone though the AI edited', () => {
    const { store, a } = fresh();
    rename(store, a, 'theirs', AI);
    assert.equal(store.canUndo(), false);
    assert.equal(store.undo(), false);
    assert.equal(store.doc.nodes[a].text, 'theirs');
    assert.equal(store.canUndo(AI), true);
  });

  test('an edit the AI changed since is refused with a sentence, and nothing changes', () => {
    const { store, notices, a } = fresh();
    rename(store, a, 'mine');
    rename(store, a, 'theirs', AI);
    const rev = store.doc.rev;
    const before = content(store.doc);
    assert.equal(store.undo(), false);
    assert.equal(store.canUndo(), true, 'the button stays, and says why when pressed');
    assert.equal(content(store.doc), before);
    assert.equal(store.doc.rev, rev);
    assert.deepEqual(notices, [
      'Your last edit was changed since by an invited AI, so it cannot be taken back on its own. Nothing was changed.',
    ]);
  });

  test("what the person undid can be redone after the AI's next edit", () => {
    const { store, a, b } = fresh();
    rename(store, a, 'mine');
    store.undo();
    rename(store, b, 'theirs', AI);
    assert.equal(store.canRedo(), true);
    assert.equal(store.redo(), true);
    assert.equal(store.doc.nodes[a].text, 'mine');
    assert.equal(store.doc.nodes[b].text, 'theirs');
    // the person's own next edit ends their redo, as always
    store.undo();
    rename(store, b, 'mine too');
    assert.equal(store.canRedo(), false);
  });

  test("many agents' steps do not push the person's edit out of reach", () => {
    const { store, a, b } = fresh();
    rename(store, a, 'mine');
    for (let i = 0; i < 150; i++) rename(store, b, `theirs ${i}`, i % 2 ? AI : OTHER_AI);
    assert.equal(store.undo(), true);
    assert.notEqual(store.doc.nodes[a].text, 'mine');
    assert.equal(store.doc.nodes[b].text, 'theirs 149');
  });
});

describe("an AI's undo takes back its own edits only", () => {
  test("the person's later edit and another AI's stay", () => {
    const { store, a, b, root } = fresh();
    rename(store, a, 'theirs', AI);
    rename(store, b, 'mine');
    rename(store, root, 'other', OTHER_AI);
    assert.equal(store.undo(AI), true);
    assert.notEqual(store.doc.nodes[a].text, 'theirs');
    assert.equal(store.doc.nodes[b].text, 'mine');
    assert.equal(store.doc.nodes[root].text, 'other');
    assert.equal(store.undo(AI), false);
    assert.equal(store.undo(), true, 'the person still undoes their own');
    assert.notEqual(store.doc.nodes[b].text, 'mine');
  });
});

describe('authors in the saved history', () => {
  test('a step read back keeps its author, so the person still passes it by', () => {
    const { store, a, b } = fresh();
    rename(store, a, 'mine');
    rename(store, b, 'theirs', AI);
    const saved = JSON.parse(JSON.stringify(store.log.durable()));
    const again = createStore(JSON.parse(JSON.stringify(store.doc)), { console: { error: () => {} } });
    assert.equal(again.log.hydrate(saved), true);
    assert.deepEqual(
      again.log.all().map((e) => e.by ?? null),
      [null, AI],
    );
    assert.equal(again.undo(), true);
    assert.notEqual(again.doc.nodes[a].text, 'mine');
    assert.equal(again.doc.nodes[b].text, 'theirs');
  });
});

describe('swapping two steps', () => {
  const card = (text, extra = {}) => ({ id: 'n1', text, kids: [], ...extra });
  const step = (before, after) => ({ nodes: { n1: { hasBefore: true, before, hasAfter: true, after } }, fields: {} });
  const cases = [
    [
      'different fields of one card part',
      step(card('a'), card('b')),
      step(card('b'), card('b', { color: 'red' })),
      true,
    ],
    ['one field written by both does not', step(card('a'), card('b')), step(card('b'), card('c')), false],
    [
      'change times: the later stands',
      step(card('a', { updatedAt: 1 }), card('b', { updatedAt: 2 })),
      step(card('b', { updatedAt: 2 }), card('b', { color: 'red', updatedAt: 3 })),
      true,
    ],
    [
      'kids added by each part',
      step(card('a', { kids: ['n2'] }), card('a', { kids: ['n2', 'n3'] })),
      step(card('a', { kids: ['n2', 'n3'] }), card('a', { kids: ['n2', 'n3', 'n4'] })),
      true,
    ],
    [
      'a reorder of kids does not',
      step(card('a', { kids: ['n2', 'n3'] }), card('a', { kids: ['n2', 'n3', 'n4'] })),
      step(card('a', { kids: ['n2', 'n3', 'n4'] }), card('a', { kids: ['n3', 'n2', 'n4'] })),
      false,
    ],
    [
      'a card the lower step added does not',
      { nodes: { n1: { hasBefore: false, before: null, hasAfter: true, after: card('a') } }, fields: {} },
      step(card('a'), card('b')),
      false,
    ],
  ];
  for (const [name, lower, upper, parts] of cases) {
    test(name, () => {
      const swapped = swapSteps(lower, upper);
      assert.equal(swapped !== null, parts);
      if (!swapped) return;
      // laid the other way round, the two end where they ended
      assert.deepEqual(swapped.upper.nodes.n1.before, lower.nodes.n1.before);
      assert.deepEqual(swapped.lower.nodes.n1.after, upper.nodes.n1.after);
      assert.deepEqual(swapped.upper.nodes.n1.after, swapped.lower.nodes.n1.before);
    });
  }
});
