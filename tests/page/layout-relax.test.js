import { test } from 'node:test';
import assert from 'node:assert/strict';
import { proximityRelax, createWallSet } from '../../dist-app/src/layout/layout-relax.js';
import { makeRoom, createFixedSet, freeSeat, SPAWN_DIRECTIONS } from '../../dist-app/src/layout/layout-room.js';
import { radialPositions } from '../../dist-app/src/layout/layout-radial.js';
import { createRungHints } from '../../dist-app/src/layout/layout-rungs.js';
import { computeLayout, layoutBoard, relationGapFor, LAYOUT_MODES } from '../../dist-app/src/layout/layout.js';
import { createMetrics } from '../../dist-app/src/layout/layout-metrics.js';
import { generateBoard, makeRng } from './fixtures/board-gen.js';
import { naiveRelax, naiveMakeRoom, scanningCollisionSet } from './layout-oracle.js';
import { boardOf, foldedRootsBoard } from './layout-boards.js';

const box = (id, x, y, w, h, movable = true) => ({ id, x, y, w, h, movable });

test('two overlapping movable boxes each take half the push; a wall pushes all of it', () => {
  // overlap on x: 100 + 18 - 90 = 28 (smaller than on y), push (28 + 0.75) x 0.7
  const pair = [box('a', 0, 0, 100, 40), box('b', 90, 0, 100, 40)];
  const first = proximityRelax(pair, { maxPasses: 1 });
  const push = (28 + 0.75) * 0.7;
  assert.equal(pair[0].x, -push / 2);
  assert.equal(pair[1].x, 90 + push / 2);
  assert.deepEqual(first, { passes: 1, moved: true, converged: false, sprung: 0, settledAfter: 0 });

  const walled = [box('root', 0, 0, 100, 40, false), box('b', 90, 0, 100, 40)];
  proximityRelax(walled, { maxPasses: 1 });
  assert.equal(walled[0].x, 0, 'an immovable box never moves');
  assert.equal(walled[1].x, 90 + push);

  const done = proximityRelax([box('a', 0, 0, 10, 10), box('b', 100, 0, 10, 10)]);
  assert.deepEqual(done, { passes: 1, moved: false, converged: true, sprung: 0, settledAfter: 1 });
});

test('pair gaps come from gapFor when it answers a usable number', () => {
  const boxes = [box('a', 0, 0, 100, 40), box('b', 105, 0, 100, 40)];
  proximityRelax(boxes, { gap: 18, gapFor: () => 2 });
  assert.deepEqual([boxes[0].x, boxes[1].x], [0, 105], 'a gap of 2 is already kept');
  const fallback = [box('a', 0, 0, 100, 40), box('b', 105, 0, 100, 40)];
  proximityRelax(fallback, { gap: 18, gapFor: () => -1 });
  assert.ok(fallback[1].x - (fallback[0].x + 100) >= 18 - 1e-9, 'a negative answer falls back to the gap');
});

test('the spring pulls a relaxed box home only where it then overlaps nothing', () => {
  const home = new Map([
    ['a', { x: 0, y: 0 }],
    ['b', { x: 300, y: 0 }],
  ]);
  const boxes = [box('a', 0, 0, 100, 40), box('b', 400, 0, 100, 40)];
  const result = proximityRelax(boxes, { spring: { strength: 0.5, home } });
  assert.equal(result.sprung, 1);
  assert.equal(boxes[1].x, 350);

  const blocked = [box('a', 0, 0, 100, 40), box('b', 200, 0, 100, 40)];
  const none = proximityRelax(blocked, { spring: { strength: 1, home: new Map([['b', { x: 0, y: 0 }]]) } });
  assert.equal(none.sprung, 0);
  assert.equal(blocked[1].x, 200);
});

/** Boxes as organizeBranch hands them over: one root's placed cards, then the other cards as walls. */
function relaxCase(doc, rootId, mode) {
  const metrics = createMetrics();
  const size = (id) => metrics.size(id, doc.nodes[id]);
  const placed = computeLayout(doc, rootId, mode, { size });
  const boxes = [];
  for (const [id, p] of placed) boxes.push({ id, x: p.x, y: p.y, ...size(id), movable: id !== rootId });
  for (const id of Object.keys(doc.nodes)) {
    if (!placed.has(id)) boxes.push({ id, x: doc.nodes[id].x, y: doc.nodes[id].y, ...size(id), movable: false });
  }
  return { boxes, home: new Map([...placed].map(([id, p]) => [id, { ...p }])) };
}

test('the grid search relaxes exactly as visiting every pair does, on seeded boards', () => {
  for (const seed of [11, 12, 13]) {
    const doc = generateBoard({ seed, size: 400, fanout: 4, depth: 6, roots: 3 });
    for (const mode of LAYOUT_MODES) {
      for (const spacing of [1, 2]) {
        const gap = 18 * spacing;
        const gapFor = relationGapFor(doc, gap);
        const { boxes, home } = relaxCase(doc, doc.roots[0], mode);
        const copy = boxes.map((b) => ({ ...b }));
        const options = { gap, gapFor, maxPasses: 60, spring: { strength: spacing === 2 ? 0.5 : 0, home } };
        const fast = proximityRelax(boxes, { ...options, maxGap: gapFor.maxGap });
        const slow = naiveRelax(copy, options);
        assert.deepEqual(fast, slow, `${mode} seed ${seed} spacing ${spacing}`);
        assert.deepEqual(boxes, copy, `${mode} seed ${seed} spacing ${spacing}`);
      }
    }
  }
});

test('walls handed over apart from the boxes relax exactly as the boxes followed by the walls', () => {
  for (const seed of [14, 15]) {
    const doc = generateBoard({ seed, size: 500, fanout: 4, depth: 5, roots: 4 });
    const rng = makeRng(seed);
    for (const node of Object.values(doc.nodes)) if (node.kids.length && rng.chance(0.3)) node.collapsed = true;
    for (const mode of ['down', 'circle', 'outline']) {
      const { boxes, home } = relaxCase(doc, doc.roots[0], mode);
      const movable = boxes.filter((b) => b.movable || b.id === doc.roots[0]);
      // the other cards strewn over the branch's area, so that walls get in the way
      const xs = movable.map((b) => b.x);
      const ys = movable.map((b) => b.y);
      const [x0, x1, y0, y1] = [Math.min(...xs), Math.max(...xs), Math.min(...ys), Math.max(...ys)];
      const walls = boxes
        .filter((b) => !movable.includes(b))
        .map(({ movable: _, ...w }) => ({ ...w, x: rng.range(x0 - 200, x1 + 200), y: rng.range(y0 - 200, y1 + 200) }));
      // every fifth wall is left out, as a branch leaves out its own hidden cards
      const left = new Set(walls.filter((_, k) => k % 5 === 0).map((w) => w.id));
      const skipWall = (w) => left.has(w.id);
      const gapFor = relationGapFor(doc, 18);
      const options = { gap: 18, gapFor, maxPasses: 40, spring: { strength: 0.4, home } };
      const plainList = () => [
        ...movable.map((b) => ({ ...b })),
        ...walls.filter((w) => !left.has(w.id)).map((w) => ({ ...w, movable: false })),
      ];
      const want = plainList();
      const wantResult = naiveRelax(want, options);
      // a set shared by earlier branches has its grid built already
      const shared = createWallSet(walls, gapFor.maxGap);
      while (!shared.grid());
      for (const [label, extra] of [
        ['a wall set', { maxGap: gapFor.maxGap, walls: createWallSet(walls, gapFor.maxGap) }],
        ['a wall set with its grid', { maxGap: gapFor.maxGap, walls: shared }],
        ['a plain wall list', { maxGap: gapFor.maxGap, walls }],
        ['no bound on the gaps', { walls }],
      ]) {
        const got = movable.map((b) => ({ ...b }));
        assert.deepEqual(
          proximityRelax(got, { ...options, ...extra, skipWall }),
          wantResult,
          `${mode} seed ${seed}, ${label}`,
        );
        assert.deepEqual(got, want.slice(0, got.length), `${mode} seed ${seed}, ${label}`);
      }
    }
  }
});

test('a branch whose pushes keep cancelling out, in one pass or over two, ends exactly where all the passes leave it', () => {
  // branches laid out among other roots' folded cards: several get stuck
  // with a card shoved one way and back every pass, never settling
  const doc = foldedRootsBoard(240);
  const gapFor = relationGapFor(doc, 18);
  let stuck = 0;
  for (const [mode, roots] of [
    ['wide', ['n1', 'n3']],
    ['down', ['n2', 'n4']],
  ]) {
    for (const root of roots) {
      const { boxes, home } = relaxCase(doc, root, mode);
      for (const strength of [0, 0.5]) {
        const options = { gap: 18, gapFor, spring: { strength, home } };
        const copy = boxes.map((b) => ({ ...b }));
        const fast = boxes.map((b) => ({ ...b }));
        const want = naiveRelax(copy, options);
        assert.deepEqual(proximityRelax(fast, { ...options, maxGap: gapFor.maxGap }), want, `${mode} ${root}`);
        assert.deepEqual(fast, copy, `${mode} ${root}`);
        if (!want.converged) {
          const early = boxes.map((b) => ({ ...b }));
          naiveRelax(early, { ...options, maxPasses: 60, spring: null });
          const late = boxes.map((b) => ({ ...b }));
          naiveRelax(late, { ...options, spring: null });
          if (JSON.stringify(early) === JSON.stringify(late)) stuck++;
        }
      }
    }
  }
  assert.ok(stuck >= 3, `branches stuck on a fixed point: ${stuck}`);

  // a branch among strewn roots that comes back to the same place every second pass
  const strewn = generateBoard({ seed: 7, size: 1000, fanout: 4, depth: 4, roots: 17, textual: false });
  const strewnGap = relationGapFor(strewn, 18);
  const { boxes, home } = relaxCase(strewn, 'n12', 'wide');
  const after = (passes) => {
    const copy = boxes.map((b) => ({ ...b }));
    naiveRelax(copy, { gap: 18, gapFor: strewnGap, maxPasses: passes });
    return JSON.stringify(copy);
  };
  assert.equal(after(40), after(42));
  assert.notEqual(after(40), after(41));
  const options = { gap: 18, gapFor: strewnGap, spring: { strength: 0.5, home } };
  const want = boxes.map((b) => ({ ...b }));
  const got = boxes.map((b) => ({ ...b }));
  assert.deepEqual(proximityRelax(got, { ...options, maxGap: strewnGap.maxGap }), naiveRelax(want, options));
  assert.deepEqual(got, want);
});

test('the grid search matches on crowded random boxes, with huge boxes among them', () => {
  const rng = makeRng(99);
  for (let round = 0; round < 6; round++) {
    const boxes = [];
    for (let i = 0; i < 300; i++) {
      const hugeOne = i % 97 === 5;
      boxes.push(
        box(
          `b${i}`,
          rng.range(-600, 600),
          rng.range(-600, 600),
          hugeOne ? 5000 : rng.range(20, 200),
          rng.range(10, 120),
          rng.chance(0.85),
        ),
      );
    }
    const copy = boxes.map((b) => ({ ...b }));
    const gapFor = (a, b) => (a < b ? 5 : 30);
    assert.deepEqual(
      proximityRelax(boxes, { gap: 12, gapFor, maxGap: 30, maxPasses: 40 }),
      naiveRelax(copy, { gap: 12, gapFor, maxPasses: 40 }),
    );
    assert.deepEqual(boxes, copy, `round ${round}`);
  }
  // a crowd of movable boxes flying apart through a field of walls, the
  // walls handed over as a set whose grid is built
  for (let round = 0; round < 4; round++) {
    const crowd = Array.from({ length: 120 }, (_, i) =>
      box(`m${i}`, rng.range(-150, 150), rng.range(-150, 150), rng.range(20, 160), rng.range(10, 90)),
    );
    const walls = Array.from({ length: 400 }, (_, i) =>
      box(`w${i}`, rng.range(-1500, 1500), rng.range(-1500, 1500), rng.range(10, 60), rng.range(10, 60), false),
    );
    const set = createWallSet(walls, 30);
    while (!set.grid());
    const gapFor = (a, b) => (a < b ? 5 : 30);
    const want = [...crowd, ...walls].map((b) => ({ ...b }));
    const wantResult = naiveRelax(want, { gap: 12, gapFor, maxPasses: 60 });
    assert.deepEqual(proximityRelax(crowd, { gap: 12, gapFor, maxGap: 30, maxPasses: 60, walls: set }), wantResult);
    assert.deepEqual(crowd, want.slice(0, crowd.length), `walls, round ${round}`);
  }
});

test('the radial grid finds the same first collisions as scanning the bins', () => {
  for (const seed of [21, 22, 23]) {
    const doc = generateBoard({ seed, size: 600, fanout: 6, depth: 4, media: 0.2 });
    const metrics = createMetrics();
    const size = (id) => metrics.size(id, doc.nodes[id]);
    for (const mode of ['circle', 'octopus']) {
      for (const spacing of [0.5, 1]) {
        const fast = radialPositions(doc, doc.roots[0], size, mode, spacing);
        const slow = radialPositions(doc, doc.roots[0], size, mode, spacing, { collisionSets: scanningCollisionSet });
        assert.deepEqual([...fast], [...slow], `${mode} seed ${seed}`);
      }
    }
  }
  // a wide fan of mixed sizes: cards climb past many others stacked at their angle
  const rng = makeRng(5);
  const cards = { r: { kids: [] } };
  for (let i = 0; i < 1500; i++) {
    cards.r.kids.push(`k${i}`);
    cards[`k${i}`] = { type: rng.pick(['concept', 'comment', 'image', 'voice']) };
  }
  const fan = boardOf(cards, ['r']);
  const metrics = createMetrics();
  const size = (id) => metrics.size(id, fan.nodes[id]);
  for (const mode of ['circle', 'octopus']) {
    const fast = radialPositions(fan, 'r', size, mode, 1);
    const slow = radialPositions(fan, 'r', size, mode, 1, { collisionSets: scanningCollisionSet });
    assert.deepEqual([...fast], [...slow], `${mode} fan`);
  }
});

test('makeRoom moves a block just past the first fixed block it hits, the shortest clear way', () => {
  const moving = [{ key: 'm', minx: 0, miny: 0, maxx: 100, maxy: 50 }];
  // the fixed block overlaps the right part: going left is the shortest way out
  const fixed = [{ key: 'f', minx: 80, miny: -10, maxx: 400, maxy: 40 }];
  assert.deepEqual([...makeRoom(moving, fixed, { gap: 10 })], [['m', { dx: -30, dy: 0 }]]);
  // a fixed block's own gap wins over the default
  assert.deepEqual([...makeRoom(moving, [{ ...fixed[0], gap: 0 }], { gap: 10 })], [['m', { dx: -20, dy: 0 }]]);
  // nothing hit, nothing answered
  assert.equal(makeRoom(moving, [{ key: 'far', minx: 500, miny: 0, maxx: 600, maxy: 50 }]).size, 0);
  // the left way out is blocked too: the next shortest clear shift is taken
  const walled = [...fixed, { key: 'w', minx: -200, miny: -100, maxx: -5, maxy: 30 }];
  assert.deepEqual([...makeRoom(moving, walled, { gap: 10 })], [['m', { dx: 0, dy: 50 }]]);
  // no clear shift: the shortest is taken and the search goes on from there
  // (boxed in on all four sides: down 50, then past the floor below, 950 more)
  const boxed = [
    { key: 'a', minx: 0, miny: 0, maxx: 100, maxy: 50 },
    { key: 'floor', minx: -1000, miny: 50, maxx: 1000, maxy: 1000 },
    { key: 'ceiling', minx: -1000, miny: -1000, maxx: 1000, maxy: 0 },
    { key: 'right', minx: 100, miny: -1000, maxx: 1000, maxy: 1000 },
    { key: 'left', minx: -1000, miny: -1000, maxx: 0, maxy: 1000 },
  ];
  assert.deepEqual([...makeRoom(moving, boxed, { gap: 0 })], [['m', { dx: 0, dy: 1000 }]]);
  assert.deepEqual([...makeRoom(moving, boxed, { gap: 0, guard: 1 })], [['m', { dx: 0, dy: 50 }]]);
  // ignored keys are left out
  assert.equal(makeRoom(moving, createFixedSet(fixed), { ignore: new Set(['f']) }).size, 0);
});

test('makeRoom through the fixed set answers what scanning the list answers', () => {
  const rng = makeRng(7);
  for (let round = 0; round < 20; round++) {
    const fixed = [];
    for (let i = 0; i < 150; i++) {
      const x = rng.range(-2000, 2000);
      const y = rng.range(-2000, 2000);
      fixed.push({
        key: `f${i}`,
        minx: x,
        miny: y,
        maxx: x + rng.range(10, 300),
        maxy: y + rng.range(10, 300),
        gap: rng.chance(0.3) ? 40 : undefined,
      });
    }
    const moving = [];
    for (let i = 0; i < 10; i++) {
      const x = rng.range(-1000, 1000);
      const y = rng.range(-1000, 1000);
      moving.push({ key: `m${i}`, minx: x, miny: y, maxx: x + rng.range(50, 800), maxy: y + rng.range(50, 800) });
    }
    assert.deepEqual(makeRoom(moving, createFixedSet(fixed, { gap: 18 })), naiveMakeRoom(moving, fixed, { gap: 18 }));
  }
});

test('freeSeat: the wanted spot when clear, then rings in the fixed direction order', () => {
  assert.deepEqual(freeSeat({ x: 10.4, y: 20.6, w: 100, h: 40 }, []), {
    x: 10,
    y: 21,
    ring: 0,
    direction: null,
    bounded: false,
  });
  assert.deepEqual(
    SPAWN_DIRECTIONS.map((d) => d.name),
    ['right', 'down', 'left', 'up', 'down-right', 'down-left', 'up-right', 'up-left'],
  );
  const want = { x: 0, y: 0, w: 100, h: 40 };
  const on = (x, y) => ({ x, y, w: 100, h: 40 });
  // touching at exactly the gap is clear
  assert.equal(freeSeat(want, [on(110, 0)], { gap: 10 }).ring, 0);
  // the spot itself taken: one step right
  assert.deepEqual(freeSeat(want, [on(0, 0)], { gap: 10 }), {
    x: 110,
    y: 0,
    ring: 1,
    direction: 'right',
    bounded: false,
  });
  // right taken too: down
  assert.deepEqual(freeSeat(want, [on(0, 0), on(110, 0)], { gap: 10 }), {
    x: 0,
    y: 50,
    ring: 1,
    direction: 'down',
    bounded: false,
  });
  // a negative or missing gap is 0
  assert.deepEqual(freeSeat(want, [on(0, 0)], { gap: -5 }), {
    x: 100,
    y: 0,
    ring: 1,
    direction: 'right',
    bounded: false,
  });
});

test('freeSeat with the whole envelope full answers the bounded seat twelve steps right', () => {
  const want = { x: 0, y: 0, w: 100, h: 40 };
  const wall = { x: -5000, y: -5000, w: 10000, h: 10000 };
  assert.deepEqual(freeSeat(want, [wall], { gap: 10 }), { x: 1320, y: 0, ring: 12, direction: 'right', bounded: true });
  assert.deepEqual(freeSeat(want, [wall], { gap: 10, rings: 2.7 }), {
    x: 220,
    y: 0,
    ring: 2,
    direction: 'right',
    bounded: true,
  });
  // an obstacle just outside the ring reach still counts against a spot on the edge
  const edge = freeSeat(want, [on(0, 0), ...ringBlockers(), { x: 1320 + 100 + 5, y: 0, w: 10, h: 10 }], {
    gap: 10,
    rings: 12,
  });
  assert.deepEqual(edge, { x: 1320, y: 0, ring: 12, direction: 'right', bounded: true });
});

function on(x, y) {
  return { x, y, w: 100, h: 40 };
}

// blocks every spot of every ring except the far right one of ring 12
function ringBlockers() {
  const out = [];
  for (let ring = 1; ring <= 12; ring++) {
    for (const d of SPAWN_DIRECTIONS) {
      if (ring === 12 && d.name === 'right') continue;
      out.push(on(d.dx * 110 * ring, d.dy * 50 * ring));
    }
  }
  return out;
}

test('on roots with folded branches every relaxation settles early, converged or caught in a loop', () => {
  // the loops are cards squeezed between other branches' hidden cards: they
  // never converge, but after a few dozen passes nothing new happens
  const doc = foldedRootsBoard(1000);
  for (const mode of ['wide', 'down']) {
    const results = [];
    layoutBoard(doc, mode, { onRelax: (key, r) => results.push(r) });
    assert.ok(
      results.some((r) => !r.converged),
      `${mode}: some branch is squeezed`,
    );
    for (const r of results) {
      assert.ok(r.settledAfter >= 1 && r.settledAfter <= 60, `${mode}: ${JSON.stringify(r)}`);
      if (r.converged) assert.equal(r.settledAfter, r.passes);
    }
  }
});

test('rung hints mark only rungs where a settled card collides, on open and closed rings of mixed cards', () => {
  const margin = 24;
  const collides = (c, r, o) => {
    if (!(Math.abs(r - o.r) < c.reach + o.reach + margin)) return false;
    const ox = (c.w + o.w) / 2 + margin - Math.abs(r * c.ux - o.r * o.ux);
    const oy = (c.h + o.h) / 2 + margin - Math.abs(r * c.uy - o.r * o.uy);
    return ox > 1e-6 && oy > 1e-6;
  };
  const sizes = [
    [180, 44],
    [168, 38],
    [240, 180],
    [220, 72],
    [20, 300],
  ];
  for (const [seed, closed] of [
    [1, true],
    [2, false],
    [3, true],
  ]) {
    const rng = makeRng(seed);
    const cards = Array.from({ length: 300 }, () => {
      const [w, h] = rng.pick(sizes);
      // clustered angles, some equal, some at the ends of the circle
      const angle = rng.chance(0.1) ? rng.pick([0.001, 2 * Math.PI - 0.001, 1]) : rng.range(0, 2000) / 1000;
      return { angle, w, h, reach: Math.hypot(w, h) / 2 };
    }).sort((a, b) => a.angle - b.angle);
    for (const c of cards)
      [c.ux, c.uy] = closed ? [Math.sin(c.angle), -Math.cos(c.angle)] : [Math.sin(c.angle), Math.cos(c.angle)];
    const floor = 400;
    const rung = 62;
    const hints = createRungHints(cards, { floor, rung, margin, limit: 4096, closed });
    const settled = [];
    cards.forEach((c, slot) => {
      if (slot % 3 === 0) return; // a third still to come
      const r = rng.chance(0.8) ? floor + rng.range(0, 30) * rung : floor + rng.range(0, 2000);
      settled.push({ ...c, r });
      hints.block(slot, r);
    });
    let marked = 0;
    cards.forEach((c, slot) => {
      if (slot % 3 !== 0) return;
      for (let k = 0; k < 60; k++) {
        if (hints.firstOpen(slot, k) === k) continue;
        marked++;
        const r = floor + k * rung;
        assert.ok(
          settled.some((o) => collides(c, r, o)),
          `seed ${seed}: slot ${slot} rung ${k} is marked but free`,
        );
      }
    });
    assert.ok(marked > 500, `seed ${seed}: ${marked} marks`);
  }
});

test('radial placement asks about two rungs per card whatever the board size, where climbing asks more and more', () => {
  const perCard = (size, hooks) => {
    const doc = generateBoard({ seed: 7, size, fanout: 5, depth: 9, roots: 1, textual: false });
    const metrics = createMetrics();
    const counts = { queries: 0 };
    radialPositions(doc, doc.roots[0], (id) => metrics.size(id, doc.nodes[id]), 'octopus', 1, { ...hooks, counts });
    return counts.queries / size;
  };
  const [small, large] = [perCard(500, {}), perCard(4000, {})];
  assert.ok(small <= 2.2 && large <= 2.2, `${small}, ${large}`);
  const [climbSmall, climbLarge] = [500, 4000].map((n) => perCard(n, { collisionSets: scanningCollisionSet }));
  assert.ok(climbLarge > 1.5 * climbSmall && climbLarge > 4 * large, `${climbSmall}, ${climbLarge}`);
});
