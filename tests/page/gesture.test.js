import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  DRAG_THRESHOLD,
  pastThreshold,
  worldDelta,
  resolveDrop,
  spawnPosition,
} from '../../dist-app/src/interaction/gesture.js';

test('drag threshold', () => {
  assert.equal(DRAG_THRESHOLD, 3);
  const cases = [
    [3, 0, false],
    [0, 3, false],
    [2, 1, false],
    [-1, -2, false],
    [4, 0, true],
    [2, 2, true],
    [-3.01, 0, true],
  ];
  for (const [dx, dy, want] of cases) assert.equal(pastThreshold(10, 10, 10 + dx, 10 + dy), want, `${dx} ${dy}`);
  assert.equal(pastThreshold(0, 0, 5, 0, 5), false);
  assert.equal(pastThreshold(0, 0, 6, 0, 5), true);
});

test('world travel', () => {
  assert.deepEqual(worldDelta(0, 0, 20, -10, 2), { x: 10, y: -5 });
  for (const scale of [0, -1, NaN, undefined]) assert.deepEqual(worldDelta(0, 0, 20, -10, scale), { x: 20, y: -10 });
});

test('drop decision', () => {
  const allow = (drag, hit) => hit !== 'locked';
  const cases = [
    [
      { hitId: null, dragId: 'a' },
      { dropId: null, refused: false },
    ],
    [
      { hitId: 'a', dragId: 'a' },
      { dropId: null, refused: false },
    ],
    [
      { hitId: 'b', dragId: 'a', movedIds: ['a', 'b'] },
      { dropId: null, refused: false },
    ],
    [
      { hitId: 'b', dragId: 'a', movedIds: new Set(['b']) },
      { dropId: null, refused: false },
    ],
    [
      { hitId: 'b', dragId: 'a', movedIds: ['a'] },
      { dropId: 'b', refused: false },
    ],
    [
      { hitId: 'locked', dragId: 'a' },
      { dropId: null, refused: true },
    ],
  ];
  for (const [input, want] of cases)
    assert.deepEqual(resolveDrop({ canReparent: allow, ...input }), want, JSON.stringify(input));
  assert.deepEqual(resolveDrop({ hitId: 'b', dragId: 'a' }), { dropId: null, refused: true }, 'no rule, no move');
  let asked = null;
  resolveDrop({
    hitId: 'b',
    dragId: 'a',
    canReparent: (d, h) => {
      asked = [d, h];
      return true;
    },
  });
  assert.deepEqual(asked, ['a', 'b']);
});

test('spawn seats', () => {
  assert.deepEqual(spawnPosition({ x: 100, y: 40, kids: ['a', 'b'] }, 'child'), { x: 360, y: 232 });
  assert.deepEqual(spawnPosition({ x: 100, y: 40 }, 'child'), { x: 360, y: 40 });
  assert.deepEqual(spawnPosition({ x: 100.4, y: 40.6, kids: ['a'] }, 'sibling'), { x: 100, y: 137 });
  assert.deepEqual(spawnPosition(null, 'child'), { x: 260, y: 0 });
});
