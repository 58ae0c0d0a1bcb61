import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  TYPE_ESTIMATE,
  FALLBACK_ESTIMATE,
  createMetrics,
  visibleKids,
  leafCount,
  visibleSubtreeIds,
  boundsOf,
} from '../../dist-app/src/layout/layout-metrics.js';
import {
  tidyPositions,
  cascadePositions,
  treePositions,
  widePositions,
} from '../../dist-app/src/layout/layout-placers.js';
import { radialPositions, bitReversedOrder } from '../../dist-app/src/layout/layout-radial.js';
import { boardOf } from './layout-boards.js';
import { computeLayout } from '../../dist-app/src/layout/layout.js';
import { generateBoard } from './fixtures/board-gen.js';
import { createHash } from 'node:crypto';

const cardSize =
  (sizes = {}) =>
  (id) =>
    sizes[id] ?? { w: 180, h: 44 };
const rows = (pos) => Object.fromEntries([...pos].map(([id, p]) => [id, [p.cx, p.top]]));

test('type estimates and the per-run size source', () => {
  assert.deepEqual(TYPE_ESTIMATE.image, { w: 240, h: 180 });
  assert.deepEqual(TYPE_ESTIMATE.attachment, { w: 200, h: 56 });
  assert.deepEqual(FALLBACK_ESTIMATE, { w: 180, h: 44 });

  let calls = 0;
  const answers = { a: { w: 300, h: 60, bar: null }, b: { w: 0, h: 10 }, c: { w: NaN, h: 5 } };
  const frozen = new Map([['c', { w: 77, h: 33 }]]);
  const m = createMetrics({
    measure: (id) => {
      calls++;
      return answers[id];
    },
    frozen,
  });
  assert.deepEqual(m.size('a', { type: 'concept' }), { w: 300, h: 60 });
  assert.deepEqual(m.size('a', { type: 'concept' }), { w: 300, h: 60 });
  assert.equal(calls, 1, 'measure is asked once per card and run');
  assert.deepEqual(m.size('b', { type: 'video' }), { w: 280, h: 190 }, 'an unusable answer falls to the estimate');
  assert.deepEqual(m.size('c', { type: 'video' }), { w: 77, h: 33 }, 'the remembered box comes before the estimate');
  assert.deepEqual(m.size('d', { type: 'hologram' }), { w: 180, h: 44 });
  assert.equal(frozen.get('a').w, 300, 'a usable answer is remembered in the map handed in');
  assert.equal(m.frozenCount(), 2);
  assert.equal(m.freeze('d', { w: 10, h: 10 }), true);
  assert.deepEqual(m.size('d', {}), { w: 10, h: 10 });
  assert.equal(m.forget('d'), true);
  assert.deepEqual(m.size('d', {}), { w: 180, h: 44 });
  assert.equal(m.freeze('e', { w: -1, h: 3 }), false);
});

test('tree walks: existing kids in order, folding hides, each card once', () => {
  const doc = boardOf(
    {
      r: { kids: ['a', 'ghost', 'b'] },
      a: { kids: ['a1'], collapsed: true },
      a1: {},
      b: { kids: ['b1', 'b2'] },
      b1: {},
      b2: { kids: ['r'] }, // a loop back to the root
    },
    ['r'],
  );
  assert.deepEqual(visibleKids(doc, 'r'), ['a', 'b']);
  assert.deepEqual(visibleKids(doc, 'a'), []);
  assert.deepEqual(visibleKids(doc, 'missing'), []);
  assert.deepEqual(visibleSubtreeIds(doc, 'r'), ['r', 'a', 'b', 'b1', 'b2']);
  assert.equal(leafCount(doc, 'r'), 3);
  assert.equal(leafCount(doc, 'a1'), 1);
  const pos = { a: { x: 0, y: 10 }, b: { x: -5, y: 0 } };
  assert.deepEqual(
    boundsOf(
      ['a', 'b', 'c'],
      (id) => pos[id],
      () => ({ w: 10, h: 20 }),
    ),
    { minx: -5, miny: 0, maxx: 10, maxy: 30 },
  );
  assert.equal(
    boundsOf(
      ['c'],
      () => null,
      () => ({ w: 1, h: 1 }),
    ),
    null,
  );
});

test('a parent wider than its kids stays centred over them, and the next subtree starts after it', () => {
  const doc = boardOf({ r: { kids: ['p', 'q'] }, p: { kids: ['k'] }, k: {}, q: {} }, ['r']);
  // p is 400 wide over one 100-wide kid: excess 400 + 30 - 100 = 330, kids move by 165
  const size = cardSize({ p: { w: 400, h: 44 }, k: { w: 100, h: 44 }, q: { w: 100, h: 44 }, r: { w: 100, h: 44 } });
  const pos = tidyPositions(doc, 'r', size, 'down', 1);
  const p = pos.get('p');
  const k = pos.get('k');
  assert.equal(k.cx, 50 + 165);
  assert.equal(p.cx, 50 + 165, 'centred over its kid');
  assert.equal(p.cx - 200, 15, 'its low edge half a leaf gap after where the kids began');
  assert.equal(pos.get('q').cx - 50, p.cx + 200 + 30, 'the next subtree starts after its high edge and the gap');
  assert.deepEqual([p.top, k.top], [80, 160]);
});

test('the cascade sends one kid right only; the two sides grow down on their own', () => {
  const one = boardOf({ r: { kids: ['a'] }, a: {} }, ['r']);
  assert.deepEqual(rows(cascadePositions(one, 'r', cardSize(), 1)), { r: [0, 0], a: [120 + 90, 80] });
  const four = boardOf({ r: { kids: ['a', 'b', 'c', 'd'] }, a: { kids: ['a1'] }, a1: {}, b: {}, c: {}, d: {} }, ['r']);
  const pos = rows(cascadePositions(four, 'r', cardSize(), 1));
  // right: a (two rows deep) then c; left: b then d, each side with its own cursor
  assert.deepEqual(pos.a, [210, 80]);
  assert.deepEqual(pos.a1, [210, 160]);
  assert.deepEqual(pos.c, [210, 80 + 124 + 36]);
  assert.deepEqual(pos.b, [-210, 80]);
  assert.deepEqual(pos.d, [-210, 80 + 44 + 36]);
});

test('the tree rows: 1, 3, 5, and a short fourth row spread to a seven-card width', () => {
  const cards = { r: { kids: [] } };
  for (let i = 1; i <= 10; i++) {
    cards.r.kids.push(`k${i}`);
    cards[`k${i}`] = {};
  }
  const doc = boardOf(cards, ['r']);
  const pos = treePositions(doc, 'r', cardSize({ r: { w: 100, h: 50 } }), 1);
  const tops = [...new Set([...pos.values()].map((p) => p.top))];
  // row steps: tallest + 104 + min(80, 10 i)
  assert.deepEqual(tops, [0, 50 + 104, 50 + 104 + 44 + 114, 50 + 104 + 44 + 114 + 44 + 124]);
  const last = ['k9', 'k10'].map((id) => pos.get(id));
  // row 3, cap 7: target (104 x 7 + 54) = 782, so the gap is 782 - 360 = 422
  assert.equal(last[1].cx - last[0].cx, 180 + 422);
  assert.equal(last[0].cx + last[1].cx, 0, 'centred on x 0');
  const row1 = ['k1', 'k2', 'k3'].map((id) => pos.get(id).cx);
  assert.deepEqual(row1, [-204, 0, 204]);
});

test('wide: a root without kids sits at the origin; with kids it is centred over the row', () => {
  assert.deepEqual(rows(widePositions(boardOf({ r: {} }, ['r']), 'r', cardSize(), 1)), { r: [0, 0] });
  const pos = rows(widePositions(boardOf({ r: { kids: ['a', 'b'] }, a: {}, b: {} }, ['r']), 'r', cardSize(), 2));
  // branches at 0 and 180 + 120; row width 480
  assert.deepEqual(pos, { a: [90, 44 + 144], b: [390, 44 + 144], r: [240, 0] });
});

test('radial: the circle starts just right of straight up, the octopus fans between -1.45 and 1.45', () => {
  const doc = boardOf({ r: { kids: ['a', 'b', 'c', 'd', 'e'] }, a: {}, b: {}, c: {}, d: {}, e: {} }, ['r']);
  const size = cardSize();
  const circle = radialPositions(doc, 'r', size, 'circle', 1);
  const a = circle.get('a');
  const angleOf = (p) => Math.atan2(p.cx, -(p.top + 22));
  assert.ok(Math.abs(angleOf(a) - Math.PI / 5) < 1e-9, 'first leaf at (0 + 0.5) / 5 of the turn');
  assert.deepEqual(circle.get('r'), { cx: 0, top: -22 });

  const fan = radialPositions(doc, 'r', size, 'octopus', 1);
  const angles = ['a', 'b', 'c', 'd', 'e'].map((id) => {
    const p = fan.get(id);
    return Math.atan2(p.cx, p.top + 22);
  });
  const want = [0, 1, 2, 3, 4].map((k) => -1.45 + (2.9 * (k + 0.5)) / 5);
  angles.forEach((got, k) => assert.ok(Math.abs(got - want[k]) < 1e-9, `leaf ${k}: ${got} vs ${want[k]}`));
  assert.deepEqual([...fan.keys()], ['r', 'a', 'b', 'c', 'd', 'e']);
  // any other mode name is a circle
  assert.deepEqual([...radialPositions(doc, 'r', size, 'spiral', 1)], [...circle]);
  // a parent takes the middle angle of its first and last kid
  const deep = boardOf({ r: { kids: ['p', 'z'] }, p: { kids: ['p1', 'p2', 'p3'] }, p1: {}, p2: {}, p3: {}, z: {} }, [
    'r',
  ]);
  const dp = radialPositions(deep, 'r', size, 'circle', 1);
  const ang = (id) => (Math.atan2(dp.get(id).cx, -(dp.get(id).top + 22)) + 2 * Math.PI) % (2 * Math.PI);
  assert.ok(Math.abs(ang('p') - (3 * Math.PI) / 4) < 1e-9);
  assert.ok(Math.abs(ang('p') - (ang('p1') + ang('p3')) / 2) < 1e-9);
});

test('bit-reversed settling order', () => {
  assert.deepEqual(bitReversedOrder(1), [0]);
  assert.deepEqual(bitReversedOrder(4), [0, 2, 1, 3]);
  assert.deepEqual(bitReversedOrder(5), [0, 4, 2, 1, 3]);
  assert.deepEqual(bitReversedOrder(8), [0, 4, 2, 6, 1, 5, 3, 7]);
});

test('the radial modes seat seeded boards exactly where they always have', () => {
  // a faster placer must give the same seats: fingerprints of every seat on
  // one deep tree and on a board with media cards, at two spacings (taken again
  // when a PDF card's size estimate became the size it is drawn at)
  const cases = [
    [
      { seed: 7, size: 2000, fanout: 5, depth: 9, roots: 1, textual: false },
      1,
      { octopus: '060ff3809a5c6fc1', circle: 'bf9c3caa2983d984' },
    ],
    [
      { seed: 31, size: 1200, fanout: 6, depth: 4, media: 0.2 },
      2,
      { octopus: '95061066a70ef33e', circle: '960ba6581cefb59c' },
    ],
  ];
  for (const [board, spacing, want] of cases) {
    for (const mode of ['octopus', 'circle']) {
      const doc = generateBoard(board);
      const placed = computeLayout(doc, doc.roots[0], mode, { spacing });
      const seats = JSON.stringify([...placed].map(([id, p]) => [id, p.x, p.y]));
      assert.equal(
        createHash('sha256').update(seats).digest('hex').slice(0, 16),
        want[mode],
        `${mode}, seed ${board.seed}`,
      );
    }
  }
});
