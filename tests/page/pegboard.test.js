import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PEG_DEFAULTS,
  normalizeSettings,
  snapPoint,
  snapGroup,
  legalPosition,
} from '../../dist-app/src/grid/pegboard.js';

test('settings cleaning', () => {
  assert.deepEqual(PEG_DEFAULTS, { spacing: 24, strength: 1, originX: 0, originY: 0 });
  assert.deepEqual(normalizeSettings(null), PEG_DEFAULTS);
  assert.deepEqual(normalizeSettings({ spacing: 1000, strength: 3, originX: 'a', originY: 7 }), {
    spacing: 256,
    strength: 1,
    originX: 0,
    originY: 7,
  });
  assert.deepEqual(normalizeSettings({ spacing: 2.4, strength: -1, originX: Infinity }), {
    spacing: 4,
    strength: 0,
    originX: 0,
    originY: 0,
  });
  assert.equal(normalizeSettings({ spacing: 30.6 }).spacing, 31);
});

test('snapping a point', () => {
  const cases = [
    // point, settings, force -> result
    [{ x: 10, y: 0 }, {}, false, { x: 0, y: 0, snapped: true }],
    [{ x: 12, y: 0 }, {}, false, { x: 24, y: 0, snapped: true }],
    [{ x: 11, y: 11 }, {}, false, { x: 11, y: 11, snapped: false }],
    [{ x: 11, y: 11 }, {}, true, { x: 0, y: 0, snapped: true }],
    [{ x: 48, y: -24 }, {}, false, { x: 48, y: -24, snapped: false }],
    [{ x: 5, y: 5 }, { originX: 3, originY: 3 }, false, { x: 3, y: 3, snapped: true }],
    [{ x: 5, y: 0 }, { strength: 0.25 }, false, { x: 5, y: 0, snapped: false }],
    [{ x: 'a', y: null }, {}, false, { x: 0, y: 0, snapped: false }],
  ];
  for (const [p, s, force, want] of cases) assert.deepEqual(snapPoint(p, s, { force }), want, JSON.stringify(p));
});

test('snapping a group moves every card by the anchor delta', () => {
  const nodes = [
    { id: 'a', x: 5, y: 5 },
    { id: 'b', x: 99, y: 52 },
  ];
  assert.deepEqual(snapGroup(nodes, 'b', null, {}), {
    delta: { x: -3, y: -4 },
    snapped: true,
    patches: [
      { id: 'a', x: 2, y: 1 },
      { id: 'b', x: 96, y: 48 },
    ],
  });
  const dragged = snapGroup(nodes, 'a', { x: 50, y: 47 }, {});
  assert.deepEqual(dragged.delta, { x: 43, y: 43 });
  assert.deepEqual(dragged.patches[0], { id: 'a', x: 48, y: 48 });
  const unsnapped = snapGroup(nodes, 'zzz', { x: 36, y: 36 }, {});
  assert.equal(unsnapped.snapped, false, 'the middle of a cell does not pull');
  assert.deepEqual(unsnapped.patches[0], { id: 'a', x: 36, y: 36 });
  assert.deepEqual(snapGroup([], 'a', null, {}), { delta: { x: 0, y: 0 }, snapped: false, patches: [] });
});

test('free seats', () => {
  assert.deepEqual(legalPosition({ x: 30, y: 50 }, null, [], {}), { x: 24, y: 48, ring: 0 });
  // One default card at the seat: rings 1 and 2 are blocked, ring 3 starts top-left.
  assert.deepEqual(legalPosition({ x: 0, y: 0 }, null, [{ x: 0, y: 0 }], {}), { x: -72, y: -72, ring: 3 });
  // Touching at exactly the gap is free.
  assert.deepEqual(legalPosition({ x: 0, y: 0 }, { w: 16, h: 16 }, [{ x: 24, y: 0, w: 10, h: 10 }], {}, { gap: 8 }), {
    x: 0,
    y: 0,
    ring: 0,
  });
  // Row order within a ring: the top row first, left to right.
  const wall = [{ x: -24, y: -24, w: 30, h: 60 }];
  assert.deepEqual(legalPosition({ x: 0, y: 0 }, { w: 10, h: 10 }, wall, {}, { gap: 0 }), { x: 24, y: -24, ring: 1 });
  assert.deepEqual(
    legalPosition({ x: 0, y: 0 }, null, [{ x: -1000, y: -1000, w: 5000, h: 5000 }], {}, { maxRings: 3 }),
    { x: 0, y: 0, ring: -1, unresolved: true },
  );
  // Drop seating: gap 12, 24 rings.
  const crowd = [];
  for (let i = -2; i <= 2; i++) crowd.push({ x: 0, y: i * 60 });
  const seat = legalPosition({ x: 0, y: 0 }, null, crowd, {}, { gap: 12, maxRings: 24 });
  assert.ok(seat.ring > 0);
  for (const b of crowd) {
    assert.ok(
      seat.x - 12 >= b.x + 180 || seat.x + 180 + 12 <= b.x || seat.y - 12 >= b.y + 44 || seat.y + 44 + 12 <= b.y,
    );
  }
  // Boxes without a position are ignored; boxes without a size count as default cards.
  assert.deepEqual(legalPosition({ x: 0, y: 0 }, null, [{ x: 'a', y: 0 }, null], {}), { x: 0, y: 0, ring: 0 });
});

test('boxes beyond the search reach do not change the answer', () => {
  const far = Array.from({ length: 2000 }, (_, i) => ({ x: 1e6 + i, y: 1e6 }));
  const wall = { x: -3000, y: -3000, w: 6000, h: 6000 };
  assert.deepEqual(legalPosition({ x: 0, y: 0 }, null, [...far, wall], {}), { x: 0, y: 0, ring: -1, unresolved: true });
  const edge = { x: -1850, y: -1850, w: 3700, h: 3700 };
  assert.deepEqual(legalPosition({ x: 0, y: 0 }, null, [...far, edge], {}), { x: 1872, y: -1872, ring: 78 });
  assert.deepEqual(
    legalPosition({ x: 0, y: 0 }, null, [...far, edge], {}),
    legalPosition({ x: 0, y: 0 }, null, [edge], {}),
  );
});
