import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MAGNET_DEFAULTS,
  normalizeMagnet,
  magnetPull,
  collectNeighbours,
  magnetize,
} from '../../dist-app/src/interaction/magnetism.js';

const card = (id, x, y) => ({ id, x, y, w: 180, h: 44 });

test('two equal cards 8 pixels apart at one height: x pulled by 8 × (48/49)², y locked', () => {
  const r = magnetize({
    anchor: card('a', 0, 0),
    others: [card('b', 188, 0)],
    movingIds: ['a'],
    delta: { dx: 0, dy: 0 },
  });
  assert.ok(Math.abs(r.dx - 8 * (48 / 49) ** 2) < 1e-9, String(r.dx));
  assert.ok(Math.abs(r.dx - 7.68) < 0.01);
  assert.deepEqual([r.dy, r.locked, r.partnerId], [0, { x: false, y: true }, 'b']);
  const close = magnetize({
    anchor: card('a', 0, 3),
    others: [card('b', 187, 0)],
    movingIds: ['a'],
    delta: { dx: 0, dy: 0 },
  });
  assert.deepEqual(
    [close.dx, close.dy, close.locked],
    [7, -3, { x: true, y: true }],
    'within 7 pixels the whole correction applies',
  );
});

test('the magnet leaves alone: corrections of 0, overlapping cards, neighbours past the reach, carried cards', () => {
  const cases = [
    ['zero corrections', card('b', 180, 0), 0, 0],
    ['overlap', card('b', 100, 10), 0, 0],
    ['too far on x', card('b', 180 + 57, 0), 0, 0],
  ];
  for (const [name, other, dx, dy] of cases) {
    const r = magnetize({ anchor: card('a', 0, 0), others: [other], movingIds: ['a'], delta: { dx: 0, dy: 0 } });
    assert.deepEqual([r.dx, r.dy, r.locked, r.partnerId], [dx, dy, { x: false, y: false }, null], name);
  }
  const carried = magnetize({
    anchor: card('a', 0, 0),
    others: [card('b', 188, 0)],
    movingIds: ['a', 'b'],
    delta: { dx: 0, dy: 0 },
  });
  assert.equal(carried.partnerId, null);
});

test('settings are made sound and the pull falls with distance', () => {
  assert.deepEqual(normalizeMagnet({ reach: -5, click: 9, gap: -1, window: 0 }), {
    reach: 0,
    click: 0,
    gap: 0,
    window: 0,
  });
  assert.deepEqual(normalizeMagnet({ reach: 10, click: 9 }), { reach: 10, click: 5, gap: 0, window: 400 });
  assert.deepEqual(normalizeMagnet(), { ...MAGNET_DEFAULTS });
  assert.equal(magnetPull(56), 0);
  assert.equal(magnetPull(-7), -7);
  assert.ok(magnetPull(30) < magnetPull(20) * 1.5);
});

test('neighbours: within the window, not carried, and only cards someone can see', () => {
  const doc = {
    nodes: {
      a: { id: 'a', x: 0, y: 0 },
      near: { id: 'near', x: 300, y: 0 },
      far: { id: 'far', x: 401, y: 0 },
      hidden: { id: 'hidden', x: 10, y: 10, parentId: 'p' },
      p: { id: 'p', x: 900, y: 0, collapsed: true },
    },
  };
  const got = collectNeighbours({ doc, movingIds: ['a'], around: { x: 0, y: 0 }, isVisible: (id) => id !== 'hidden' });
  assert.deepEqual(
    got.map((b) => b.id),
    ['near'],
  );
  assert.deepEqual(got[0], { id: 'near', x: 300, y: 0, w: 180, h: 44 });
});
