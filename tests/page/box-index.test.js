import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createBoxIndex, createStaticGrid, cellSizeFor } from '../../dist-app/src/render/box-index.js';
import { makeRng } from './fixtures/board-gen.js';

const touches = (a, b) => a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;

test('a query finds every box that touches it, through moves, removals, huge and far boxes', () => {
  const rng = makeRng(3);
  const index = createBoxIndex({ x: 200, y: 60 });
  const boxes = [];
  const put = (h, b) => {
    boxes[h] = b;
    if (b) index.update(h, b.x0, b.y0, b.x1, b.y1);
    else index.remove(h);
  };
  const randomBox = () => {
    const far = rng.chance(0.05) ? 200 * 32768 * (rng.chance(0.5) ? 1 : -1) : 0; // lands on the same keys
    const x = far + rng.range(-3000, 3000);
    const y = rng.range(-3000, 3000);
    const huge = rng.chance(0.03);
    return { x0: x, y0: y, x1: x + (huge ? 9000 : rng.range(1, 400)), y1: y + (huge ? 5000 : rng.range(1, 100)) };
  };
  for (let h = 0; h < 400; h++) put(h, randomBox());
  for (let step = 0; step < 3000; step++) {
    const h = rng.int(400);
    put(h, rng.chance(0.1) ? null : randomBox());
    if (step % 10) continue;
    const q = randomBox();
    const got = new Set(index.collect(q.x0, q.y0, q.x1, q.y1));
    assert.equal(got.size, index.collect(q.x0, q.y0, q.x1, q.y1).length, 'each handle once');
    boxes.forEach((b, i) => {
      if (b && touches(b, q)) assert.ok(got.has(i), `step ${step}: box ${i} missed`);
    });
    for (const i of got) assert.ok(boxes[i], `removed box ${i} answered`);
  }
});

test('a query larger than the grid answers the boxes near it, not every box on the board', () => {
  const index = createBoxIndex({ x: 200, y: 60 });
  // a long row of cards, and one card far below it
  for (let h = 0; h < 1000; h++) index.update(h, h * 250, 0, h * 250 + 180, 44);
  index.update(1000, 0, 100000, 180, 100044);
  const cases = [
    // [query, every box that touches it]
    [[-50000, 90000, 50000, 200000], [1000]],
    [
      [-50000, -50000, 600, 50000],
      [0, 1, 2],
    ],
    [[300000, -50000, 400000, 50000], []],
  ];
  for (const [q, want] of cases) {
    const got = index.collect(...q);
    for (const h of want) assert.ok(got.includes(h), `${q}: box ${h} missed`);
    assert.ok(got.length <= want.length + 4, `${q}: ${got.length} candidates for ${want.length} boxes`);
  }
});

test('the grid for boxes only ever added answers what the moving index answers', () => {
  const rng = makeRng(4);
  const grid = createStaticGrid({ x: 200, y: 60 });
  const index = createBoxIndex({ x: 200, y: 60 });
  const randomBox = () => {
    const far = rng.chance(0.05) ? 200 * 32768 * (rng.chance(0.5) ? 1 : -1) : 0;
    const x = far + rng.range(-3000, 3000);
    const y = rng.range(-3000, 3000);
    const huge = rng.chance(0.03);
    return { x0: x, y0: y, x1: x + (huge ? 9000 : rng.range(1, 400)), y1: y + (huge ? 5000 : rng.range(1, 100)) };
  };
  const sorted = (list) => [...list].sort((a, b) => a - b);
  for (let h = 0; h < 3000; h++) {
    const b = randomBox();
    grid.insert(h, b.x0, b.y0, b.x1, b.y1);
    index.insert(h, b.x0, b.y0, b.x1, b.y1);
    if (h % 7) continue;
    const q = randomBox();
    assert.deepEqual(
      sorted(grid.collect(q.x0, q.y0, q.x1, q.y1)),
      sorted(index.collect(q.x0, q.y0, q.x1, q.y1)),
      `after ${h + 1} boxes`,
    );
  }
  // a query wider than the whole grid
  assert.deepEqual(sorted(grid.collect(-1e9, -1e9, 1e9, 1e9)), sorted(index.collect(-1e9, -1e9, 1e9, 1e9)));
});

test('quietSince tells whether a box arrived or moved near another since a time', () => {
  const index = createBoxIndex(100);
  index.update(0, 0, 0, 50, 50);
  index.update(1, 1000, 1000, 1050, 1050);
  const t = index.now();
  assert.equal(index.quietSince(0, t), true);
  index.update(1, 2000, 2000, 2050, 2050); // far away
  assert.equal(index.quietSince(0, t), true);
  index.update(1, 60, 0, 90, 40); // next to box 0
  assert.equal(index.quietSince(0, t), false);
  const u = index.now();
  index.update(1, 2000, 2000, 2050, 2050); // leaving brings nothing closer
  assert.equal(index.quietSince(0, u), true);
  index.update(0, 1, 0, 51, 50); // the box itself moved
  assert.equal(index.quietSince(0, u), false);
  // a huge box anywhere counts as near everything
  const v = index.now();
  index.update(2, -1e6, -1e6, 1e6, 1e6);
  assert.equal(index.quietSince(0, v), false);
  assert.equal(index.quietSince(7, 0), false, 'an unknown handle is never quiet');
});

test('cell sizes follow the typical width and height plus the reach', () => {
  const boxes = [
    { w: 100, h: 40 },
    { w: 180, h: 44 },
    { w: 200, h: 50 },
  ];
  assert.deepEqual(cellSizeFor(boxes, 10), { x: 190, y: 54 });
  assert.deepEqual(cellSizeFor([], 0), { x: 128, y: 128 });
  assert.deepEqual(cellSizeFor([{ w: 1, h: 1 }]), { x: 16, y: 16 });
});
