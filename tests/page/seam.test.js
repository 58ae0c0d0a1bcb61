import { test } from 'node:test';
import assert from 'node:assert/strict';
import { seamsFor, seamPath, SEAM_CLASS, SEAM_CAP } from '../../dist-app/src/node-face/seam.js';

const box = (id, x, y, w = 100, h = 40) => ({ id, x, y, w, h });
const unrelated = () => 'unrelated';

test('two cards 4 apart sharing 10 of an edge touch; 5 apart or 9 shared do not', () => {
  const cases = [
    [box('a', 0, 0), box('b', 104, 30), 1],
    [box('a', 0, 0), box('b', 105, 30), 0],
    [box('a', 0, 0), box('b', 104, 31), 0],
    [box('a', 0, 0), box('b', 96, 0), 1], // overlapping by 4 still counts
    [box('a', 0, 0), box('b', 30, 44), 1],
    [box('a', 0, 0), box('b', 91, 45), 0],
  ];
  for (const [a, b, want] of cases) assert.equal(seamsFor([a, b], unrelated).length, want, JSON.stringify(b));

  assert.deepEqual(seamsFor([box('a', 0, 0), box('b', 104, 30)], unrelated), [
    { kind: 'unrelated', axis: 'v', a: 'a', b: 'b', x1: 102, y1: 30, x2: 102, y2: 40, nx: 1, ny: 0 },
  ]);
  assert.deepEqual(seamsFor([box('top', 0, 0), box('low', 20, 42)], unrelated), [
    { kind: 'unrelated', axis: 'h', a: 'top', b: 'low', x1: 20, y1: 41, x2: 100, y2: 41, nx: 0, ny: 1 },
  ]);
  assert.deepEqual(seamsFor([box('a', 0, 0)], unrelated), []);
  assert.deepEqual(seamsFor([box('a', 0, 0), box('b', 100, 0)]), []);
});

test('the relation names the kind; anything outside the five is unrelated', () => {
  const rel = { 'a:b': 'parent', 'b:c': 'companion', 'c:d': 'friend' };
  const boxes = [box('a', 0, 0), box('b', 100, 0), box('c', 200, 0), box('d', 300, 0)];
  const seams = seamsFor(boxes, (p, q) => rel[`${p}:${q}`]);
  assert.deepEqual(
    seams.map((s) => s.kind),
    ['parent', 'companion', 'unrelated'],
  );
  assert.equal(SEAM_CLASS.child, 'seam seam-tree');
  assert.equal(SEAM_CLASS.unrelated, 'seam seam-none');
});

test('at most 300 seams are collected', () => {
  const row = [];
  for (let i = 0; i < 400; i++) row.push(box(`n${i}`, i * 100, 0));
  assert.equal(seamsFor(row, unrelated).length, SEAM_CAP);
});

test('seam marks', () => {
  const v = { kind: 'comment', axis: 'v', x1: 10, y1: 0, x2: 10, y2: 20, nx: 1, ny: 0 };
  assert.equal(seamPath(v), 'M10 0 L10 20');
  assert.equal(seamPath({ ...v, kind: 'parent' }), 'M10 0 L10 20 M10 10 L13.5 10');
  assert.equal(seamPath({ ...v, kind: 'child' }), 'M10 0 L10 20 M10 10 L6.5 10');
  assert.equal(seamPath({ ...v, kind: 'unrelated' }), 'M7.5 0 L12.5 0 M7.5 20 L12.5 20');
  assert.equal(seamPath({ ...v, y2: 0 }), '');
  // companion: round(20 / 7) = 3 steps, alternately to each side of the seam
  assert.equal(seamPath({ ...v, kind: 'companion', y2: 21 }), 'M10 0 Q12.5 3.5 10 7 Q7.5 10.5 10 14 Q12.5 17.5 10 21');
});
