import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  spawnSeat,
  rootSpawnSeat,
  stagedModeOf,
  footprintOf,
  visibleRects,
  freeProbeId,
  cascadeSeat,
  laidOutSeat,
  NEW_NODE_TYPE,
  ROOT_STEP_X,
} from '../../dist-app/src/layout/spawn-seat.js';
import { boardOf } from './layout-boards.js';
import { generateBoard } from './fixtures/board-gen.js';
import { visibleSubtreeIds } from '../../dist-app/src/layout/layout-metrics.js';

// a at (300, 100) with its two kids on their cascade seats. A new third kid
// goes under a1 on the right side: x 300 + 210, y 100 + 80 + 44 + 36.
function board(extra = {}) {
  return boardOf(
    {
      r: { kids: ['a', 'b'], x: 0, y: 0, ...extra.r },
      a: { kids: ['a1', 'a2'], x: 300, y: 100, ...extra.a },
      a1: { x: 510, y: 180, ...extra.a1 },
      a2: { x: 90, y: 180, ...extra.a2 },
      b: { x: -500, y: 0, ...extra.b },
    },
    ['r'],
    extra.settings,
  );
}

test('constants and the staged mode', () => {
  assert.equal(NEW_NODE_TYPE, 'concept');
  assert.equal(ROOT_STEP_X, 640);
  assert.equal(stagedModeOf(board()), 'down');
  assert.equal(stagedModeOf(board({ settings: { layoutMode: ' Radial ' } })), 'circle');
  assert.equal(stagedModeOf(board({ settings: { layoutMode: 'spiral' } })), 'down');
  assert.deepEqual(footprintOf({ type: 'image', boxW: 0 }, null), { w: 240, h: 180 });
  assert.deepEqual(footprintOf({ type: 'image', boxW: 500 }, null), { w: 500, h: 180 });
  assert.deepEqual(footprintOf({ type: 'image' }, { w: 10, h: 20 }), { w: 10, h: 20 });
});

test('a new child or sibling takes the seat the staged layout gives it', () => {
  const doc = board();
  const before = JSON.stringify(doc);
  assert.deepEqual(spawnSeat(doc, 'a', 'child'), { x: 510, y: 260 });
  assert.deepEqual(spawnSeat(doc, 'a1', 'sibling'), { x: 510, y: 260 });
  assert.equal(JSON.stringify(doc), before, 'the board is not touched');
  assert.equal(spawnSeat(doc, 'ghost', 'child'), null);
});

test('measured sizes of mounted cards shape the seat', () => {
  const doc = board();
  const mounted = (id) => (id === 'a1' ? { w: 400, h: 200 } : undefined);
  // the right side's cursor now passes a 200-high a1: 100 + 80 + 200 + 36
  assert.deepEqual(spawnSeat(doc, 'a', 'child', { mounted }), { x: 510, y: 416 });
});

test('without an arranged seat the fallback is moved to a free spot', () => {
  // a root's sibling starts 96 below it
  assert.deepEqual(spawnSeat(board(), 'r', 'sibling'), { x: 0, y: 96 });
  // a collapsed parent: 260 right, 96 lower per kid; the spot is free
  const folded = board({ a: { collapsed: true } });
  assert.deepEqual(spawnSeat(folded, 'a', 'child'), { x: 560, y: 292 });
  // the same with a card in the way: one step right (180 + 18)
  const blocked = board({ a: { collapsed: true }, b: { x: 560, y: 292 } });
  assert.deepEqual(spawnSeat(blocked, 'a', 'child'), { x: 758, y: 292 });
});

test('the probe id never collides with a real card', () => {
  const doc = board();
  assert.equal(freeProbeId(doc), 'spawn-probe');
  doc.nodes['spawn-probe'] = { ...doc.nodes.b, id: 'spawn-probe', x: 9999, y: 9999 };
  doc.nodes['spawn-probe-1'] = { ...doc.nodes.b, id: 'spawn-probe-1', x: 9999, y: 9999 };
  assert.equal(freeProbeId(doc), 'spawn-probe-2');
  assert.deepEqual(spawnSeat(doc, 'a', 'child'), { x: 510, y: 260 });
  assert.deepEqual([doc.nodes['spawn-probe'].x, doc.nodes['spawn-probe'].y], [9999, 9999]);
});

test('a new root goes 640 right of the rightmost left edge, level with the top', () => {
  assert.deepEqual(rootSpawnSeat(boardOf({}, [])), { x: 0, y: 0 });
  assert.deepEqual(rootSpawnSeat(board()), { x: 1150, y: 0 });
  // a wide card over that spot: right is taken too, so one step down (44 + 18)
  const doc = board();
  doc.nodes.w = { ...doc.nodes.b, id: 'w', x: 500, y: 0, boxW: 1000, parentId: null };
  doc.roots.push('w');
  assert.deepEqual(rootSpawnSeat(doc), { x: 1150, y: 62 });
  // hidden cards are not in the way
  const hidden = board({ a: { collapsed: true }, a1: { x: 1150, y: 0 } });
  assert.deepEqual(visibleRects(hidden).length, 3);
  assert.deepEqual(rootSpawnSeat(hidden), { x: 940, y: 0 });
});

test('a seat asked with the cards near it alone is the seat the whole board gives, and the board is read through untouched', () => {
  for (const seed of [3, 11, 29]) {
    // a crowded board, so seats are pushed aside by the cards around them
    const doc = generateBoard({ seed, size: 120, fanout: 4 });
    for (const [i, id] of Object.keys(doc.nodes).entries()) {
      Object.assign(doc.nodes[id], { x: (i % 12) * 150, y: Math.floor(i / 12) * 60 });
    }
    const before = JSON.stringify(doc);
    const shown = doc.roots.flatMap((r) => visibleSubtreeIds(doc, r));
    const boxes = shown.map((id) => ({ id, ...doc.nodes[id], ...footprintOf(doc.nodes[id]) }));
    let asked = 0;
    const cardsNear = (r) => {
      asked += 1;
      assert.ok(r.x2 - r.x1 < 5000 && r.y2 - r.y1 < 5000, 'only the region the seat search reaches');
      return boxes.filter((b) => b.x <= r.x2 && b.x + b.w >= r.x1 && b.y <= r.y2 && b.y + b.h >= r.y1).map((b) => b.id);
    };
    let pushed = 0;
    for (const id of Object.keys(doc.nodes).slice(0, 40)) {
      for (const kind of ['child', 'sibling']) {
        const whole = spawnSeat(doc, id, kind);
        assert.deepEqual(spawnSeat(doc, id, kind, { cardsNear }), whole, `${seed} ${id} ${kind}`);
        if (JSON.stringify(spawnSeat(doc, id, kind, { cardsNear: () => [] })) !== JSON.stringify(whole)) pushed += 1;
      }
    }
    assert.equal(asked, 80);
    assert.ok(pushed > 10, 'the cards around the seats moved many of them');
    assert.equal(JSON.stringify(doc), before);
  }
});

// The "down" seat is read from the parent's children alone; it must be the seat a layout of the
// whole branch gives, to the pixel: on uneven branches (folded cards, measured and authored
// sizes, comments and media), at several spacings, and with a kid listed twice.
test("the seat read from the parent's children is the seat the layout of the whole branch gives", () => {
  let compared = 0;
  for (const [seed, spacing] of [
    [5, 1],
    [17, 0.35],
    [23, 2.2],
    [41, 1.37],
  ]) {
    const doc = generateBoard({ seed, size: 400, fanout: 5, depth: 6, media: 0.2 });
    const ids = Object.keys(doc.nodes);
    ids.forEach((id, i) => {
      const node = doc.nodes[id];
      node.x = (i * 37) % 900;
      node.y = ((i * 53) % 700) - 0.5;
      if (i % 9 === 4) node.collapsed = true;
      if (i % 7 === 2) Object.assign(node, { w: 150 + (i % 5) * 33, h: 31 + (i % 4) * 17 });
      if (i % 13 === 6) node.type = 'comment';
    });
    const twice = ids.find((id) => doc.nodes[id].kids.length > 1 && !doc.nodes[id].collapsed);
    doc.nodes[twice].kids.push(doc.nodes[twice].kids[0]);
    const mounted = (id) => (id.endsWith('3') ? { w: 201.5, h: 47.25 } : undefined);
    for (const id of ids) {
      const node = doc.nodes[id];
      if (node.collapsed) continue;
      for (const type of ['concept', 'comment']) {
        const cheap = cascadeSeat(doc, id, type, spacing, mounted);
        assert.deepEqual(cheap, laidOutSeat(doc, id, node, type, spacing, mounted), `${seed} ${id} ${type}`);
        compared += 1;
      }
    }
  }
  assert.ok(compared > 1000);
  // one seat pinned: a third kid of "a" goes on the right, under a1's branch
  assert.deepEqual(cascadeSeat(board(), 'a', 'concept', 1), { x: 510, y: 260 });
});
