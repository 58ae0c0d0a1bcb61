// The renderer's element pool, the choice of cards to measure ahead, the order of element work
// and the size cache, apart from any page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createElementPool,
  nearestUnmeasured,
  buildOrder,
  planFrame,
  PARK_CAP,
  BUILD_LEAST,
} from '../../dist-app/src/render/render-mounts.js';
import { createSizeCache, DEFAULT_W, DEFAULT_H } from '../../dist-app/src/render/render-sizes.js';

const fakeEl = () => ({
  removed: 0,
  remove() {
    this.removed += 1;
  },
});

test('the pool parks what leaves, gives back only a full card drawn the same way, and forgets the oldest past its cap', () => {
  const unwatched = [];
  const pool = createElementPool({ unwatch: (el) => unwatched.push(el) });
  const a = fakeEl();
  pool.release('a', { el: a, sig: 's1', epoch: 0, measuring: false }, true);
  assert.equal(a.removed, 1);
  assert.deepEqual(unwatched, [a]);
  const cases = [
    // [tier, sig, epoch, expected]
    ['shell', 's1', 0, null],
    ['full', 's2', 0, null],
    ['full', 's1', 1, null],
    ['full', 's1', 0, a],
  ];
  for (const [tier, sig, epoch, want] of cases) {
    pool.park('a', { el: a, sig: 's1', epoch: 0 });
    assert.equal(pool.take('a', tier, sig, epoch), want, `${tier} ${sig} ${epoch}`);
    assert.equal(pool.parked.has('a'), false, 'a take empties the slot whatever it answers');
  }
  // a card being measured is removed, not parked
  const m = fakeEl();
  pool.release('m', { el: m, sig: 's', epoch: 0, measuring: true }, true);
  assert.equal(m.removed, 1);
  assert.equal(pool.parked.has('m'), false);
  for (let i = 0; i <= PARK_CAP; i += 1) pool.park(`c${i}`, { el: fakeEl(), sig: '', epoch: 0 });
  assert.equal(pool.parked.size, PARK_CAP);
  assert.equal(pool.parked.has('c0'), false);
  assert.equal(pool.parked.has(`c${PARK_CAP}`), true);
});

test('the cards measured ahead are the nearest unmeasured ones within the margin of the view, ties in visit order', () => {
  const boxes = new Map();
  const order = [];
  const put = (id, x, y) => {
    boxes.set(id, { x, y, w: 10, h: 10 });
    order.push(id);
  };
  put('far-right', 5000, 0); // beyond the view's right edge and margin
  put('far-left', -5000, 0); // as far past the left edge
  put('far-up', 0, -5000);
  put('edge-left', -109, 200); // its right side just inside the margin
  put('tie-b', 100, 0);
  put('near', 45, 45);
  put('known', 50, 50);
  put('inside', 40, 40);
  put('tie-a', -100, 0); // same distance as tie-b, later in visit order
  put('mid', 300, 300);
  const pick = (budget) =>
    nearestUnmeasured({
      order,
      boxes,
      budget,
      known: (id) => id === 'known',
      inside: (id) => id === 'inside',
      camera: { x: 0, y: 0, scale: 1 },
      rect: { width: 400, height: 400 },
      margin: 100,
      focus: { x: 5, y: 5 },
    });
  assert.deepEqual(pick(10), ['near', 'tie-b', 'tie-a', 'edge-left', 'mid']);
  assert.deepEqual(pick(2), ['near', 'tie-b']);
});

test('element work goes in plan order at rest and nearest first while the board moves with much to build; at rest many changes of tier go last, nearest first', () => {
  const item = (id) => ({ id, tier: 'full' });
  const few = { mount: [item('m1')], rebuild: [item('r1')], demote: [item('d1')], promote: [item('p1')] };
  const centre = (id) => ({ x: Number(id.slice(1)) * 10, y: 0 });
  assert.deepEqual(
    buildOrder(few, { still: false, centre: () => ({ x: 0, y: 0 }), focus: { x: 0, y: 0 } }).map(
      (b) => `${b.step}:${b.id}`,
    ),
    ['mount:m1', 'rebuild:r1', 'swap:d1', 'swap:p1'],
  );
  const ids = Array.from({ length: BUILD_LEAST + 2 }, (_, i) => `c${BUILD_LEAST + 1 - i}`);
  const many = { mount: ids.map(item), rebuild: [], demote: [], promote: [] };
  assert.deepEqual(
    buildOrder(many, { still: true, centre, focus: { x: 0, y: 0 } }).map((b) => b.id),
    ids,
  );
  assert.deepEqual(
    buildOrder(many, { still: false, centre, focus: { x: 0, y: 0 } }).map((b) => b.id),
    [...ids].reverse(),
  );
  // at rest, many changes of tier come after the new elements (laid in plan order, which
  // decides what is on top), nearest first: they may wait for later frames
  const swaps = { mount: [item('c9'), item('c1')], rebuild: [], demote: [], promote: ids.map(item) };
  const order = buildOrder(swaps, { still: true, centre, focus: { x: 0, y: 0 } });
  assert.deepEqual(
    order.map((b) => `${b.step}:${b.id}`),
    ['mount:c9', 'mount:c1', ...[...ids].reverse().map((id) => `swap:${id}`)],
  );
});

test('a frame plan works out the signatures of the cards with elements alone; the others when built, once', () => {
  // a change of tier brings 3,000 cards into view; 2 have elements, one of them drawn from
  // another signature
  const wanted = Array.from({ length: 3000 }, (_, i) => `c${i}`);
  const pos = new Map(wanted.map((id, i) => [id, i]));
  const mounted = new Map([
    ['c5', { el: fakeEl(), tier: 'shell', sig: 'c5', epoch: 0 }],
    ['c7', { el: fakeEl(), tier: 'shell', sig: 'old', epoch: 0 }],
  ]);
  const asked = [];
  const signature = (id) => {
    asked.push(id);
    if (id === 'c9') throw new Error('unreadable card');
    return id;
  };
  const { p, signatures } = planFrame({
    wanted: new Set(wanted),
    pos,
    mounted,
    signature,
    tier: 'shell',
    epoch: 0,
    fullBudget: 240,
    alive: { has: () => true },
    context: {},
    dots: null,
  });
  assert.deepEqual(asked.sort(), ['c5', 'c7']);
  assert.deepEqual(
    p.sync.map((x) => x.id),
    ['c5'],
  );
  assert.deepEqual(
    p.rebuild.map((x) => x.id),
    ['c7'],
  );
  assert.equal(p.mount.length, 2998);
  // the builder asks for those it builds: each worked out once; one that fails is drawn plain
  assert.equal(signatures.get('c100'), 'c100');
  assert.equal(signatures.get('c100'), 'c100');
  assert.equal(signatures.get('c9'), '');
  assert.deepEqual(asked.sort(), ['c100', 'c5', 'c7', 'c9']);
});

test("a card's size: estimated until read, read while drawn, brought to a new scale until read again", () => {
  let drawn = false;
  const cache = createSizeCache({ drawn: () => drawn });
  const node = { id: 'a', type: 'text' };
  assert.deepEqual(cache.measure(node, 'a'), { w: DEFAULT_W, h: DEFAULT_H, bar: null });
  assert.deepEqual(cache.learn(node, 'a', { w: 200, h: 60, bar: null }), { moved: true });
  assert.equal(cache.learn(node, 'a', { w: 200, h: 60, bar: null }), null, 'the same read changes nothing');
  const v = cache.version;
  assert.deepEqual(
    cache.learn({ ...node, boxScale: 2 }, 'a', { w: 200, h: 60, bar: null }),
    { moved: false },
    'a new scale at the same drawn size',
  );
  assert.ok(cache.version > v);
  const doubled = { ...node, boxScale: 4 };
  assert.deepEqual(cache.measure(doubled, 'a'), { w: 400, h: 120, bar: null });
  drawn = true;
  assert.deepEqual(
    cache.measure(doubled, 'a'),
    { w: 200, h: 60, bar: null },
    'a drawn card is as large as it was read',
  );
  cache.clear();
  assert.equal(cache.has('a'), false);
  assert.equal(cache.count, 0);
});
