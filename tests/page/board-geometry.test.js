import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  MIN_SCALE,
  MAX_SCALE,
  clampScale,
  roundScale,
  snapToDevice,
  quantizeCamera,
  worldFromScreen,
  screenFromWorld,
  zoomAnchored,
  containmentScale,
  safeViewport,
  fitCamera,
  focusPadding,
  cameraShowsSomething,
  portsOf,
  treeCable,
  mergedTreeCables,
  commentCable,
  companionCable,
  sampleCurve,
  sampleTangent,
  cubicToPath,
  orthoToPath,
  coilToPath,
  nearestCable,
} from '../../dist-app/src/render/board-geometry.js';
import {
  buildObstacles,
  pickClearY,
  avoidObstacles,
  orthoRoute,
  assignTracks,
} from '../../dist-app/src/render/cable-routing.js';
import { makeRng } from './fixtures/board-gen.js';

const near = (got, want, eps = 1e-9) => assert.ok(Math.abs(got - want) <= eps, `${got} != ${want}`);
const nearPoint = (got, want, eps = 1e-9) => {
  near(got.x, want.x, eps);
  near(got.y, want.y, eps);
};

test('scale clamping, rounding and device snapping', () => {
  assert.equal(MIN_SCALE, 0.05);
  assert.equal(MAX_SCALE, 4);
  const clamps = [
    [[NaN], 0.05],
    [[10], 4],
    [[0.01], 0.05],
    [[0.01, 0.001, 4], 0.01],
    [['2'], 0.05],
    [[1.5], 1.5],
  ];
  for (const [args, want] of clamps) assert.equal(clampScale(...args), want, JSON.stringify(args));
  assert.equal(roundScale(0.123456), 0.1235);
  assert.equal(roundScale(1.00004), 1);
  assert.equal(roundScale(0.00005), 0.00005, 'a tiny fit scale never rounds to 0');
  assert.equal(roundScale(0), 0);
  assert.equal(snapToDevice(10.3, 2), 10.5);
  assert.equal(snapToDevice(10.3, 0), 10);
  assert.equal(snapToDevice(10.3, -1), 10);
  assert.deepEqual(quantizeCamera({ x: 10.26, y: -3.74, scale: 1.23456 }, 2), { x: 10.5, y: -3.5, scale: 1.2346 });
});

test("world and screen points are each other's inverse", () => {
  const camera = { x: 40, y: -25, scale: 1.5 };
  const rect = { left: 100, top: 60, width: 800, height: 600 };
  const world = { x: 12, y: 34 };
  const screen = screenFromWorld(camera, world, rect);
  assert.deepEqual(screen, { x: 12 * 1.5 + 40 + 100, y: 34 * 1.5 - 25 + 60 });
  nearPoint(worldFromScreen(camera, screen, rect), world);
  // no rect: corner (0, 0)
  assert.deepEqual(screenFromWorld(camera, world), { x: 58, y: 26 });
});

test('zooming at a point keeps the world point under it (property)', () => {
  const rng = makeRng(17);
  for (let i = 0; i < 500; i++) {
    const camera = { x: rng.range(-5000, 5000) / 7, y: rng.range(-5000, 5000) / 3, scale: 0.05 + rng.next() * 3.9 };
    const rect = { left: rng.range(0, 300), top: rng.range(0, 200), width: 1200, height: 800 };
    const point = { x: rect.left + rng.range(0, 1200), y: rect.top + rng.range(0, 800) };
    const factor = Math.exp((rng.next() - 0.5) * 3);
    const before = worldFromScreen(camera, point, rect);
    const after = zoomAnchored(camera, factor, point, rect);
    assert.ok(after.scale >= MIN_SCALE && after.scale <= MAX_SCALE);
    assert.equal(after.scale, clampScale(roundScale(camera.scale * factor)));
    nearPoint(worldFromScreen(after, point, rect), before, 1e-6);
  }
});

test('zooming stops at the limits, or at a lowered floor', () => {
  const camera = { x: 0, y: 0, scale: 3 };
  assert.equal(zoomAnchored(camera, 100, { x: 10, y: 10 }).scale, 4);
  assert.equal(zoomAnchored(camera, 0.0001, { x: 10, y: 10 }).scale, 0.05);
  assert.equal(zoomAnchored(camera, 0.0001, { x: 10, y: 10 }, null, { min: 0.001 }).scale, 0.001);
  assert.equal(zoomAnchored(camera, NaN, { x: 10, y: 10 }).scale, 3, 'a broken factor keeps the zoom');
});

test('containment, the safe viewport and fitting', () => {
  const bounds = { minX: 0, minY: 0, maxX: 1000, maxY: 500 };
  assert.equal(containmentScale(bounds, { width: 600, height: 400 }, 50), 0.5);
  // a single small card never zooms past 1 unless asked
  const card = { minX: 0, minY: 0, maxX: 180, maxY: 44 };
  assert.equal(containmentScale(card, { width: 1000, height: 800 }, 0), 1);
  assert.equal(containmentScale(card, { width: 1000, height: 800 }, 0, 3), 3);
  // empty content counts as 1 x 1; padding larger than the box leaves 1
  assert.equal(containmentScale({ minX: 5, minY: 5, maxX: 5, maxY: 5 }, { width: 10, height: 10 }, 100, 50), 1);

  assert.deepEqual(safeViewport({ width: 1000, height: 800 }, { top: 50, left: 20, right: 30, bottom: 10 }), {
    x: 20,
    y: 50,
    width: 950,
    height: 740,
  });
  assert.deepEqual(safeViewport({ width: 100, height: 100 }, { left: 80, right: 80 }), {
    x: 80,
    y: 0,
    width: 1,
    height: 100,
  });

  const fit = fitCamera(bounds, { width: 1000, height: 800 }, { insets: { top: 100 }, padding: 50 });
  assert.deepEqual(fit, { x: 50, y: 225, scale: 0.9 });
  const huge = fitCamera({ minX: 0, minY: 0, maxX: 1e6, maxY: 1e6 }, { width: 1000, height: 800 }, { min: 0.0001 });
  assert.equal(huge.scale, 0.0008);
  assert.equal(fitCamera(card, { width: 1000, height: 800 }).scale, 1);

  assert.equal(focusPadding(1, { width: 1200, height: 900 }), 56);
  assert.equal(focusPadding(3, { width: 1200, height: 900 }), 150);
  assert.equal(focusPadding(3, { width: 200, height: 200 }), 56);
  assert.equal(focusPadding(3, { width: 1200, height: 900 }, { top: 300 }), 100);
});

test('a camera shows something only when a box reaches into the view', () => {
  const rect = { width: 800, height: 600 };
  const boxes = [{ x: 0, y: 0, w: 100, h: 50 }];
  const cases = [
    [{ x: 0, y: 0, scale: 1 }, true],
    [{ x: 800, y: 0, scale: 1 }, false], // the box starts exactly at the right edge
    [{ x: -100, y: 0, scale: 1 }, false], // ends exactly at the left edge
    [{ x: -99, y: 0, scale: 1 }, true],
    [{ x: NaN, y: 0, scale: 1 }, false],
    [{ x: 0, y: 0, scale: 5 }, false],
    [{ x: 0, y: 0, scale: 0.00005 }, false],
  ];
  for (const [camera, want] of cases)
    assert.equal(cameraShowsSomething(camera, boxes, rect), want, JSON.stringify(camera));
  assert.equal(cameraShowsSomething({ x: 0, y: 0, scale: 1 }, [], rect), false);
  assert.equal(cameraShowsSomething({ x: 0, y: 0, scale: 0.02 }, boxes, rect, 0.05), false);
});

test('ports: vertical on ties, horizontal when level, facing the other card', () => {
  const parent = { x: 0, y: 0, w: 100, h: 40 };
  const cases = [
    [{ x: 0, y: 200, w: 100, h: 40 }, 'y', { x: 50, y: 40 }, { x: 50, y: 200 }],
    [{ x: 0, y: -200, w: 100, h: 40 }, 'y', { x: 50, y: 0 }, { x: 50, y: -160 }],
    [{ x: 100, y: 100, w: 100, h: 40 }, 'y', { x: 50, y: 40 }, { x: 150, y: 100 }], // |dx| = |dy|
    [{ x: 300, y: 0, w: 100, h: 40 }, 'x', { x: 100, y: 20 }, { x: 300, y: 20 }],
    [{ x: -300, y: 10, w: 100, h: 40 }, 'x', { x: 0, y: 20 }, { x: -200, y: 30 }],
  ];
  for (const [child, axis, a, b] of cases) {
    const p = portsOf(parent, child);
    assert.deepEqual([p.axis, p.a, p.b], [axis, a, b], JSON.stringify(child));
  }
});

test('tree, comment and companion cables', () => {
  const parent = { x: 0, y: 0, w: 100, h: 40 };
  assert.deepEqual(treeCable(parent, { x: 0, y: 200, w: 100, h: 40 }), {
    kind: 'cubic',
    axis: 'y',
    a: { x: 50, y: 40 },
    c1: { x: 50, y: 40 + 160 * 0.42 },
    c2: { x: 50, y: 200 - 160 * 0.42 },
    b: { x: 50, y: 200 },
  });
  const long = treeCable(parent, { x: 1000, y: 0, w: 100, h: 40 });
  assert.deepEqual(
    [long.c1, long.c2],
    [
      { x: 220, y: 20 },
      { x: 880, y: 20 },
    ],
    'slack at most 120',
  );
  const short = treeCable(parent, { x: 0, y: 50, w: 100, h: 40 });
  assert.deepEqual(
    [short.c1, short.c2],
    [
      { x: 50, y: 58 },
      { x: 50, y: 32 },
    ],
    'slack at least 18',
  );

  const comment = commentCable(parent, { x: 300, y: 20, w: 100, h: 40 });
  assert.deepEqual(comment, {
    kind: 'cubic',
    axis: 'free',
    a: { x: 50, y: 20 },
    c1: { x: 90, y: 20 },
    c2: { x: 310, y: 40 },
    b: { x: 350, y: 40 },
  });
  const close = companionCable(parent, { x: 20, y: 0, w: 100, h: 40 });
  assert.deepEqual(
    [close.c1, close.c2],
    [
      { x: 60, y: 20 },
      { x: 60, y: 20 },
    ],
    'lean at least 10',
  );
});

test('merged cables: one stem and two legs for a side, a plain cable for the lone kid', () => {
  const parent = { x: 0, y: 0, w: 100, h: 40 };
  const kids = [
    { id: 'k1', x: -100, y: 200, w: 100, h: 40 },
    { id: 'k3', x: 400, y: 0, w: 100, h: 40 },
    { id: 'k2', x: 100, y: 300, w: 100, h: 40 },
  ];
  const owners = [];
  const curves = mergedTreeCables(parent, kids, owners);
  assert.deepEqual(owners, [
    { owner: null, stem: true, merged: true, kids: ['k1', 'k2'] },
    { owner: 'k1', stem: false, merged: true },
    { owner: 'k2', stem: false, merged: true },
    { owner: 'k3', stem: false, merged: false },
  ]);
  // reach 160 (to k1), stem 128, junction across at the mean of -50 and 150
  const [stem, leg1, leg2, lone] = curves;
  assert.deepEqual(stem.a, { x: 50, y: 40 });
  assert.deepEqual(stem.b, { x: 50, y: 168 });
  near(stem.c1.y, 40 + 128 * 0.42);
  near(stem.c2.y, 168 - 128 * 0.42);
  assert.deepEqual(
    [leg1.a, leg1.c1, leg1.c2, leg1.b],
    [
      { x: 50, y: 168 },
      { x: 50, y: 186 },
      { x: -50, y: 182 },
      { x: -50, y: 200 },
    ],
  );
  near(leg2.c1.y, 168 + 132 * 0.42);
  assert.deepEqual(lone, treeCable(parent, kids[1]));
  // without an owner list the curves are the same
  assert.deepEqual(mergedTreeCables(parent, kids), curves);
});

test('curve sampling and path texts', () => {
  const curve = treeCable({ x: 0, y: 0, w: 100, h: 40 }, { x: 0, y: 200, w: 100, h: 40 });
  assert.deepEqual(sampleCurve(curve, 0), curve.a);
  assert.deepEqual(sampleCurve(curve, 1), curve.b);
  nearPoint(sampleTangent(curve, 0.5), { x: 0, y: 1 });
  const dot = { kind: 'cubic', a: { x: 1, y: 1 }, c1: { x: 1, y: 1 }, c2: { x: 1, y: 1 }, b: { x: 1, y: 1 } };
  assert.deepEqual(sampleTangent(dot, 0.3), { x: 1, y: 0 });
  assert.equal(cubicToPath(curve), 'M50 40 C50 107.2 50 132.8 50 200');
  assert.equal(
    cubicToPath({ a: { x: 1 / 3, y: -0.001 }, c1: { x: 0, y: 0 }, c2: { x: 0, y: 0 }, b: { x: 2.006, y: 0 } }),
    'M0.33 0 C0 0 0 0 2.01 0',
  );
  assert.equal(
    orthoToPath({
      points: [
        { x: 0, y: 0 },
        { x: 0, y: 14 },
        { x: 100, y: 14 },
      ],
    }),
    'M0 0 L0 14 L100 14',
  );
});

test('coils: about one turn per 7 pixels, alternating sides, between 2 and 1000 turns', () => {
  const line = (len) => ({
    kind: 'cubic',
    a: { x: 0, y: 0 },
    c1: { x: len / 3, y: 0 },
    c2: { x: (2 * len) / 3, y: 0 },
    b: { x: len, y: 0 },
  });
  const path = coilToPath(line(70));
  const turns = path.match(/Q[^Q]*/g);
  assert.equal(turns.length, 10);
  assert.ok(path.startsWith('M0 0 Q'));
  assert.ok(turns[9].trim().endsWith('70 0'));
  const sides = turns.map((t) => Number(t.split(' ')[1]));
  assert.deepEqual(sides, [2.5, -2.5, 2.5, -2.5, 2.5, -2.5, 2.5, -2.5, 2.5, -2.5]);
  assert.equal(coilToPath(line(3)).match(/Q/g).length, 2);
  assert.equal(coilToPath(line(1e6)).match(/Q/g).length, 1000);
});

test('plain vertical cables bend to the first clear height near their middle', () => {
  const cards = [
    { id: 'p', x: 0, y: 0, w: 100, h: 40 },
    { id: 'c', x: 0, y: 200, w: 100, h: 40 },
    { id: 'mid', x: 20, y: 100, w: 60, h: 20 },
    { id: 'drag', x: 0, y: 80, w: 100, h: 100 },
  ];
  const obstacles = buildObstacles(cards, 10, ['drag']);
  assert.deepEqual(
    obstacles.map((o) => o.id),
    ['p', 'mid', 'c'],
  );
  assert.deepEqual(obstacles[1], { id: 'mid', x0: 10, y0: 90, x1: 90, y1: 130 });
  const cable = treeCable(cards[0], cards[1]);
  // preferred 120 is covered (90 .. 130); 108 above is too, then 132 below is clear
  assert.equal(pickClearY(obstacles, 50, 50, 120, 12, new Set(['p', 'c'])), 132);
  const bent = avoidObstacles(cable, obstacles, new Set(['p', 'c']));
  assert.deepEqual(
    [bent.c1, bent.c2],
    [
      { x: 50, y: 132 },
      { x: 50, y: 132 },
    ],
  );
  // the cable's own cards do not block it; nothing in the way, nothing changes
  assert.equal(avoidObstacles(cable, buildObstacles(cards.slice(0, 2)), ['p', 'c']), cable);
  // horizontal cables are left alone
  const side = treeCable(cards[0], { x: 400, y: 0, w: 100, h: 40 });
  assert.equal(avoidObstacles(side, obstacles, []), side);
  // all 49 heights blocked: the preferred one
  assert.equal(pickClearY([{ id: 'w', x0: -1000, y0: -1000, x1: 1000, y1: 1000 }], 0, 10, 120, 12), 120);
});

const segLength = (pts) => pts.slice(1).reduce((s, p, i) => s + Math.abs(p.x - pts[i].x) + Math.abs(p.y - pts[i].y), 0);

function cutsAny(points, obstacles) {
  for (let i = 0; i + 1 < points.length; i++) {
    const [p, q] = [points[i], points[i + 1]];
    for (const o of obstacles) {
      const x0 = Math.min(p.x, q.x);
      const x1 = Math.max(p.x, q.x);
      const y0 = Math.min(p.y, q.y);
      const y1 = Math.max(p.y, q.y);
      const insideX = x0 === x1 ? x0 > o.x0 && x0 < o.x1 : Math.min(x1, o.x1) - Math.max(x0, o.x0) > 1e-6;
      const insideY = y0 === y1 ? y0 > o.y0 && y0 < o.y1 : Math.min(y1, o.y1) - Math.max(y0, o.y0) > 1e-6;
      if (insideX && insideY) return true;
    }
  }
  return false;
}

test('right-angled routes: channel in the middle, offset by the track, stub for short ones', () => {
  const down = {
    kind: 'cubic',
    axis: 'y',
    a: { x: 0, y: 0 },
    c1: { x: 0, y: 50 },
    c2: { x: 100, y: 150 },
    b: { x: 100, y: 200 },
  };
  assert.deepEqual(orthoRoute(down, []).points, [
    { x: 0, y: 0 },
    { x: 0, y: 100 },
    { x: 100, y: 100 },
    { x: 100, y: 200 },
  ]);
  assert.deepEqual(orthoRoute(down, [], [], 10).points[1], { x: 0, y: 110 });
  assert.deepEqual(orthoRoute(down, [], [], 500).points[1], { x: 0, y: 186 }, 'held short of the end stub');
  const shortOne = { ...down, c1: { x: 0, y: 18 }, b: { x: 100, y: 20 } };
  assert.deepEqual(orthoRoute(shortOne, []).points, [
    { x: 0, y: 0 },
    { x: 0, y: 14 },
    { x: 100, y: 14 },
    { x: 100, y: 20 },
  ]);
  const level = {
    kind: 'cubic',
    axis: 'x',
    a: { x: 0, y: 5 },
    c1: { x: 50, y: 5 },
    c2: { x: 150, y: 5 },
    b: { x: 300, y: 5 },
  };
  assert.deepEqual(orthoRoute(level, []), {
    kind: 'ortho',
    axis: 'x',
    a: level.a,
    b: level.b,
    points: [level.a, level.b],
  });
  // leftwards: the direction comes from the first control point
  const left = {
    kind: 'cubic',
    axis: 'x',
    a: { x: 0, y: 0 },
    c1: { x: -30, y: 0 },
    c2: { x: -170, y: 60 },
    b: { x: -200, y: 60 },
  };
  assert.deepEqual(orthoRoute(left, []).points, [
    { x: 0, y: 0 },
    { x: -100, y: 0 },
    { x: -100, y: 60 },
    { x: -200, y: 60 },
  ]);
});

test('a route that would cut a card goes round it; with no way round the simple one stays', () => {
  const down = {
    kind: 'cubic',
    axis: 'y',
    a: { x: 0, y: 0 },
    c1: { x: 0, y: 50 },
    c2: { x: 100, y: 150 },
    b: { x: 100, y: 200 },
  };
  const bar = [{ id: 'bar', x0: -50, y0: 90, x1: 150, y1: 110 }];
  const round = orthoRoute(down, bar).points;
  assert.deepEqual(round[0], down.a);
  assert.deepEqual(round[round.length - 1], down.b);
  assert.equal(cutsAny(round, bar), false);
  assert.equal(segLength(round), 400, 'the shortest way round: 50 aside and back');
  assert.equal(round.length, 6, 'two turns between the stubs');
  // its own cards are ignored
  assert.equal(orthoRoute(down, bar, ['bar']).points.length, 4);
  // the end sits inside a card: nothing reaches it, the simple route stays
  const sunk = [{ id: 'sunk', x0: -1000, y0: 150, x1: 1000, y1: 250 }];
  assert.deepEqual(orthoRoute(down, sunk).points, orthoRoute(down, []).points);
});

test('routing through the obstacle index considers the same obstacles as a direct scan', () => {
  const rng = makeRng(5);
  for (let round = 0; round < 30; round++) {
    const obstacles = [];
    for (let i = 0; i < 200; i++) {
      const x = rng.range(-3000, 3000);
      const y = rng.range(-3000, 3000);
      obstacles.push({ id: `o${i}`, x0: x, y0: y, x1: x + rng.range(20, 200), y1: y + rng.range(20, 100) });
    }
    const a = { x: rng.range(-500, 500), y: rng.range(-500, 500) };
    const b = { x: a.x + rng.range(-300, 300), y: a.y + rng.range(30, 400) };
    const curve = { kind: 'cubic', axis: 'y', a, c1: { x: a.x, y: a.y + 20 }, c2: { x: b.x, y: b.y - 20 }, b };
    const reach = (o) =>
      o.x0 < Math.max(a.x, b.x) + 64 &&
      o.x1 > Math.min(a.x, b.x) - 64 &&
      o.y0 < Math.max(a.y, b.y) + 64 &&
      o.y1 > Math.min(a.y, b.y) - 64;
    const few = obstacles.filter(reach);
    assert.ok(few.length < 64);
    assert.deepEqual(orthoRoute(curve, obstacles), orthoRoute(curve, few), `round ${round}`);
  }
});

test('tracks: cables of one band from different ports get lanes 6 apart', () => {
  const cable = (ax, ay, bx, by) => ({
    kind: 'cubic',
    axis: 'y',
    a: { x: ax, y: ay },
    c1: { x: ax, y: ay + 10 },
    c2: { x: bx, y: by - 10 },
    b: { x: bx, y: by },
  });
  const curves = [
    cable(200, 0, 250, 100),
    cable(0, 0, 50, 100),
    cable(100, 0, 150, 100),
    cable(0, 0, -50, 100), // shares the port of the second: same lane
    cable(0, 1000, 50, 1100), // another band
  ];
  assert.deepEqual(assignTracks(curves), [6, -6, 0, -6, 0]);
  assert.deepEqual(assignTracks([cable(0, 0, 5, 100)]), [0]);
});

test('the cable hit test: the nearest within the tolerance, the first on ties', () => {
  const route = (id, y) => ({
    id,
    curve: {
      kind: 'ortho',
      axis: 'x',
      a: { x: 0, y },
      b: { x: 100, y },
      points: [
        { x: 0, y },
        { x: 100, y },
      ],
    },
  });
  const cables = [route('one', 0), route('two', 10)];
  assert.deepEqual(nearestCable({ x: 50, y: 3 }, cables), { id: 'one', distance: 3 });
  assert.deepEqual(nearestCable({ x: 50, y: 7 }, cables), { id: 'two', distance: 3 });
  assert.deepEqual(nearestCable({ x: 50, y: 5 }, cables), { id: 'one', distance: 5 });
  assert.equal(nearestCable({ x: 50, y: 18.01 }, cables), null, 'just beyond the tolerance');
  assert.deepEqual(nearestCable({ x: 50, y: 18 }, cables), { id: 'two', distance: 8 });
  assert.deepEqual(nearestCable({ x: 50, y: 30 }, cables, 20), { id: 'two', distance: 20 });

  const cubic = { id: 'c', ...treeCable({ x: 0, y: 0, w: 100, h: 40 }, { x: 0, y: 200, w: 100, h: 40 }) };
  assert.deepEqual(nearestCable({ x: 52, y: 120 }, [cubic]), { id: 'c', distance: 2 });
  const broken = {
    id: 'bad',
    curve: {
      kind: 'ortho',
      points: [
        { x: 0, y: 0 },
        { x: NaN, y: 0 },
      ],
    },
  };
  assert.equal(nearestCable({ x: 0, y: 0 }, [broken]), null);
});
