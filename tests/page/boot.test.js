// The boot's pure pieces: which boards are laid out as they open, which cards an arrangement
// holds, the arrangement itself, and the store's re-based first layout (nothing to undo).
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { needsFirstLayout, pinnedWall, arrangeBoard, DEFAULT_LAYOUT_MODE } from '../../dist-app/src/main.js';
import * as layout from '../../dist-app/src/layout/layout.js';
import { makeDoc, makeNode } from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';

const docOf = (nodes) => ({ nodes: Object.fromEntries(nodes.map((n, i) => [`n${i + 1}`, n])) });

test('needsFirstLayout: one card or none, or every card at 0,0 (missing and non-numbers count as 0)', () => {
  const cases = [
    [docOf([]), true],
    [docOf([{ x: 500, y: 20 }]), true],
    [
      docOf([
        { x: 0, y: 0 },
        { x: 0, y: 0 },
      ]),
      true,
    ],
    [docOf([{}, { x: 'a', y: null }, { x: NaN, y: Infinity }]), true],
    [
      docOf([
        { x: 0, y: 0 },
        { x: 0, y: 1 },
      ]),
      false,
    ],
    [
      docOf([
        { x: 0, y: 0 },
        { x: -3, y: 0 },
      ]),
      false,
    ],
    [{}, true],
    [null, true],
  ];
  for (const [doc, want] of cases) assert.equal(needsFirstLayout(doc), want, JSON.stringify(doc));
});

test('pinnedWall: nothing when pinned cards move or none is pinned, else the pinned ids', () => {
  const doc = docOf([{ pinned: true }, { pinned: false }, { pinned: 'yes' }, { pinned: true }]);
  assert.equal(pinnedWall(true, doc), undefined);
  assert.deepEqual([...pinnedWall(false, doc)], ['n1', 'n4']);
  assert.equal(pinnedWall(false, docOf([{}, { pinned: false }])), undefined);
});

function piledBoard() {
  const doc = makeDoc('Piled');
  const root = doc.roots[0];
  for (let i = 0; i < 4; i++) makeNode(doc, { text: `child ${i}`, parentId: root, x: 0, y: 0 });
  makeNode(doc, { text: 'second root', x: 0, y: 0 });
  return doc;
}
const measure = () => ({ w: 180, h: 44 });

test('arrangeBoard lays every root out "down" and holds pinned cards; a scope lays out one branch', () => {
  const doc = piledBoard();
  const [root] = doc.roots;
  const kids = doc.nodes[root].kids;
  arrangeBoard(layout, doc, DEFAULT_LAYOUT_MODE, measure);
  const places = new Set(Object.values(doc.nodes).map((n) => `${n.x},${n.y}`));
  assert.equal(places.size, Object.keys(doc.nodes).length, 'no two cards share a place');
  for (const id of kids) assert.ok(doc.nodes[id].y > doc.nodes[root].y, 'children below their parent');

  const held = piledBoard();
  const pin = held.nodes[held.roots[0]].kids[0];
  held.nodes[pin].pinned = true;
  held.nodes[pin].x = 777;
  held.nodes[pin].y = 555;
  arrangeBoard(layout, held, 'down', measure, { pinned: pinnedWall(false, held) });
  assert.deepEqual([held.nodes[pin].x, held.nodes[pin].y], [777, 555]);

  const scoped = piledBoard();
  const branch = scoped.nodes[scoped.roots[0]].kids;
  arrangeBoard(layout, scoped, 'down', measure, { scope: scoped.roots[0] });
  assert.equal(
    new Set(branch.map((k) => `${scoped.nodes[k].x},${scoped.nodes[k].y}`)).size,
    branch.length,
    'the branch is spread',
  );
});

test('a first layout re-bases the store: laid out, no undo step, no new revision, and the next change undoes alone', () => {
  const doc = piledBoard();
  const store = createStore(doc, {});
  const heard = [];
  store.on('change', (p) => heard.push(p));
  const rev = store.doc.rev;
  store.rebase('layout:down', () => arrangeBoard(layout, store.doc, 'down', measure));
  assert.equal(needsFirstLayout(store.doc), false);
  assert.equal(store.canUndo(), false);
  assert.equal(store.doc.rev, rev);
  assert.deepEqual(
    heard.map((p) => [p.label, p.rebased]),
    [['layout:down', true]],
  );
  const placed = Object.fromEntries(Object.entries(store.doc.nodes).map(([id, n]) => [id, [n.x, n.y]]));
  const id = store.doc.roots[0];
  store.mutate('edit node', (d) => {
    d.nodes[id].text = 'renamed';
  });
  assert.equal(store.undo(), true);
  assert.equal(store.canUndo(), false);
  assert.deepEqual(
    Object.fromEntries(Object.entries(store.doc.nodes).map(([k, n]) => [k, [n.x, n.y]])),
    placed,
    'the undo keeps the layout',
  );
  assert.throws(() => {
    store.doc.nodes[id].x = 5;
  }, 'the laid-out cards are frozen like any other');
});
