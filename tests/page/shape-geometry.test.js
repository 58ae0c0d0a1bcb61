import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as g from '../../dist-app/src/interaction/shape-geometry.js';

const close = (a, b, eps = 1e-9) => Math.abs(a - b) < eps;

test('catalog, kinds and ink', () => {
  assert.equal(g.BOARD_SHAPES.length, 17);
  assert.deepEqual(
    g.insertCatalog().map((c) => [c.category, c.shapes.length]),
    [
      ['Basic', 4],
      ['Lines', 2],
      ['Arrows', 2],
      ['Polygons', 4],
      ['Symbols', 3],
      ['Review', 1],
      ['Privacy', 1],
    ],
  );
  assert.deepEqual(g.insertCatalog()[1].shapes[0], { id: 'line', label: 'Straight line' });
  assert.deepEqual(['line', 'arc', 'arrow', 'double-arrow', 'rectangle', 'star'].map(g.isLineShape), [
    true,
    true,
    true,
    true,
    false,
    false,
  ]);
  assert.deepEqual(['circle', 'ellipse'].map(g.isRatioLocked), [true, false]);
  const ink = [
    ['highlight-region', 0.3, true, true],
    ['redaction-region', 1, true, false],
    ['star', 0, false, true],
    ['toString', 0, false, true],
  ];
  for (const [type, fill, hasInk, border] of ink) {
    assert.equal(g.shapeFillOpacity(type), fill, type);
    assert.equal(g.shapeHasInk(type), hasInk, type);
    assert.equal(g.shapeHasBorder(type), border, type);
  }
  assert.deepEqual(
    [
      g.shapeBorderWidth('rectangle', 3),
      g.shapeBorderWidth('rectangle', -2),
      g.shapeBorderWidth('redaction-region', 3),
    ],
    [3, 0, 0],
  );
  assert.ok(close(g.shapeHitBand({ w: 100, h: 40, border: 2 }, 'rectangle'), 2 + 0.1 * 40));
  assert.ok(close(g.shapeHitBand({ w: 30, h: 40, border: 2 }, 'line'), 2 + 0.1 * 50));
});

test('outline paths', () => {
  const cases = [
    ['rectangle', 100, 50, 'nw', 'M0 0L100 0L100 50L0 50Z'],
    ['highlight-region', 0, 0, 'nw', 'M0 0L1 0L1 1L0 1Z'],
    ['line', 30, 40, 'nw', 'M0 0L30 40'],
    ['line', 30, 40, 'ne', 'M30 0L0 40'],
    ['line', 30, 40, 'se', 'M30 40L0 0'],
    ['line', 30, 40, 'sw', 'M0 40L30 0'],
    ['line', 30, 40, 'bogus', 'M0 0L30 40'],
    ['line', 30, 0, 'nw', 'M0 0L30 0'],
    ['arc', 30, 40, 'nw', 'M0 0A30 40 0 0 1 30 40'],
    ['diamond', 100, 50, 'nw', 'M50 0L100 25L50 50L0 25Z'],
    ['check', 100, 100, 'nw', 'M14 54L40 82L86 18'],
    ['cross', 10, 20, 'nw', 'M0 0L10 20M10 0L0 20'],
    ['ellipse', 100, 50, 'nw', 'M0 25A50 25 0 1 1 100 25A50 25 0 1 1 0 25Z'],
    ['triangle', 100, 100, 'nw', 'M50 0L93.3 75L6.7 75Z'],
  ];
  for (const [type, w, h, from, want] of cases) assert.equal(g.shapePath(type, w, h, from), want, `${type} ${from}`);
  assert.equal(
    g.shapePath('rounded-rectangle', 100, 50, 'nw'),
    'M9 0L91 0A9 9 0 0 1 100 9L100 41A9 9 0 0 1 91 50L9 50A9 9 0 0 1 0 41L0 9A9 9 0 0 1 9 0Z',
  );
  assert.equal(g.shapePath('hexagon', 100, 100).split('L').length, 6);
  const star = g.shapePath('star', 100, 100);
  assert.ok(star.startsWith('M50 0L'));
  assert.equal(star.split('L').length, 10);
  // Arrow: the line then an open head 18 long at the head end (a short line gets 0.4 of its length).
  assert.equal(g.shapePath('arrow', 100, 0, 'nw'), 'M0 0L100 0M82 9L100 0L82 -9');
  assert.equal(g.shapePath('arrow', 10, 0, 'nw'), 'M0 0L10 0M6 2L10 0L6 -2');
  assert.equal(g.shapePath('double-arrow', 100, 0, 'nw'), 'M0 0L100 0M82 9L100 0L82 -9M18 -9L0 0L18 9');
  assert.equal(g.shapePath('arrow', 0, 0, 'nw'), 'M0 0L0 0M0 0L0 0L0 0');
});

test('handles', () => {
  const rect = g.shapeHandleAnchors({ w: 100, h: 50 }, 'rectangle');
  assert.deepEqual(
    rect.map((a) => [a.handle, a.x, a.y, a.enabled]),
    [
      ['nw', 0, 0, true],
      ['n', 50, 0, true],
      ['ne', 100, 0, true],
      ['e', 100, 25, true],
      ['se', 100, 50, true],
      ['s', 50, 50, true],
      ['sw', 0, 50, true],
      ['w', 0, 25, true],
    ],
  );
  assert.deepEqual(
    g
      .shapeHandleAnchors({ w: 60, h: 60 }, 'circle')
      .filter((a) => a.enabled)
      .map((a) => a.handle),
    ['nw', 'ne', 'se', 'sw'],
  );
  const line = g.shapeHandleAnchors({ w: 30, h: 40, from: 'ne' }, 'arrow').filter((a) => a.enabled);
  assert.deepEqual(
    line.map((a) => [a.handle, a.end, a.x, a.y]),
    [
      ['ne', 'tail', 30, 0],
      ['sw', 'head', 0, 40],
    ],
  );
  assert.deepEqual(g.lineEndHandles({ w: 30, h: 40, from: 'up' }), {
    tail: { handle: 'nw', x: 0, y: 0 },
    head: { handle: 'se', x: 30, y: 40 },
  });
});

test('resizing by grips', () => {
  const start = { x: 10, y: 20, w: 100, h: 50 };
  const cases = [
    ['e', { x: 30, y: 99 }, { x: 10, y: 20, w: 130, h: 50 }],
    ['w', { x: 30, y: 0 }, { x: 40, y: 20, w: 70, h: 50 }],
    ['n', { x: 0, y: -10 }, { x: 10, y: 10, w: 100, h: 60 }],
    ['se', { x: -200, y: 5.4 }, { x: 10, y: 20, w: 12, h: 55 }],
    ['nw', { x: 200, y: 100 }, { x: 98, y: 58, w: 12, h: 12 }],
    ['e', { x: 20000, y: 0 }, { x: 10, y: 20, w: 10000, h: 50 }],
  ];
  for (const [hd, delta, want] of cases) assert.deepEqual(g.resizeBox(start, hd, delta), want, hd);
  assert.deepEqual(g.resizeBox({}, 'se', { x: 3, y: 3 }), { x: 0, y: 0, w: 15, h: 15 });
});

test('resizing with the proportion kept', () => {
  const start = { x: 0, y: 0, w: 200, h: 100 };
  assert.deepEqual(g.resizeShapeBox(start, 'se', { x: 100, y: 10 }, true), { x: 0, y: 0, w: 300, h: 150 });
  assert.deepEqual(g.resizeShapeBox(start, 'se', { x: 10, y: 50 }, true), { x: 0, y: 0, w: 300, h: 150 });
  assert.deepEqual(g.resizeShapeBox(start, 'nw', { x: -100, y: 0 }, true), { x: -100, y: -50, w: 300, h: 150 });
  assert.deepEqual(g.resizeShapeBox(start, 'se', { x: -100, y: -40 }, true), { x: 0, y: 0, w: 120, h: 60 });
  // The proportion holds until a side reaches a limit, then the clamps win.
  for (let dx = -180; dx <= 20000; dx += 37) {
    const b = g.resizeShapeBox(start, 'se', { x: dx, y: 0 }, true);
    if (b.h > 12 && b.w < 10000) assert.ok(Math.abs(b.w / b.h - 2) < 0.05, `${dx}: ${b.w} x ${b.h}`);
    assert.ok(b.w >= 12 && b.h >= 12 && b.w <= 10000 && b.h <= 10000);
  }
  assert.deepEqual(
    g.resizeShapeBox(start, 'e', { x: 50, y: 50 }, true),
    { x: 0, y: 0, w: 250, h: 100 },
    'side grips ignore the ratio',
  );
  assert.deepEqual(g.resizeShapeBox(start, 'se', { x: 50, y: 10 }, false), { x: 0, y: 0, w: 250, h: 110 });
});

test('resizing a turned shape keeps the opposite side in place on screen', () => {
  const start = { x: 0, y: 0, w: 100, h: 50 };
  // Turned 90 degrees the east grip sits below the centre: dragging down grows it downwards.
  const grown = g.resizeRotatedBox(start, 'e', { x: 0, y: 20 }, 90, false);
  assert.equal(grown.w, 120);
  const westBefore = g.shapeHandleWorld(start, 'w', 90);
  const westAfter = g.shapeHandleWorld(grown, 'w', 90);
  assert.ok(close(westBefore.x, westAfter.x, 0.51) && close(westBefore.y, westAfter.y, 0.51));
  const eastAfter = g.shapeHandleWorld(grown, 'e', 90);
  assert.ok(eastAfter.y > g.shapeHandleWorld(start, 'e', 90).y);
  for (const deg of [30, 135, 250]) {
    for (const hd of ['se', 'n', 'w']) {
      const b = g.resizeRotatedBox(start, hd, { x: 17, y: -9 }, deg, false);
      const opposite = { se: 'nw', n: 's', w: 'e' }[hd];
      const p = g.shapeHandleWorld(start, opposite, deg);
      const q = g.shapeHandleWorld(b, opposite, deg);
      assert.ok(Math.hypot(p.x - q.x, p.y - q.y) < 1.5, `${deg} ${hd}`);
    }
  }
  assert.deepEqual(g.resizeRotatedBox(start, 'e', { x: 20, y: 0 }, 360, false), { x: 0, y: 0, w: 120, h: 50 });
});

test('rotation by dragging', () => {
  const c = { x: 0, y: 0 };
  const cases = [
    [{ x: 10, y: 0 }, { x: 0, y: 10 }, 0, false, 90],
    [{ x: 10, y: 0 }, { x: 10, y: 1 }, 0, false, 5.7],
    [{ x: 10, y: 0 }, { x: 10, y: 1 }, 0, true, 0],
    [{ x: 10, y: 0 }, { x: 10, y: 3 }, 0, true, 15],
    [{ x: 10, y: 0 }, { x: 0, y: -10 }, 0, false, 270],
    [{ x: 10, y: 0 }, { x: 10, y: -0.0175 }, 0, false, 359.9],
    [{ x: 10, y: 0 }, { x: 0, y: 10 }, 270, false, 0],
    [{ x: 10, y: 0 }, { x: 10, y: 0 }, 359.96, false, 0],
    [{ x: 10, y: 0 }, { x: 10, y: 0 }, 352.6, true, 0],
  ];
  for (const [from, to, start, snap, want] of cases) {
    assert.equal(g.rotationForDrag(c, from, to, start, snap), want, JSON.stringify([to, start, snap]));
  }
  for (let i = 0; i < 50; i++) {
    const a = i * 0.37;
    const r = g.rotationForDrag(c, { x: 1, y: 0 }, { x: Math.cos(a), y: Math.sin(a) }, 7, true);
    assert.equal(r % 15, 0);
    assert.ok(r >= 0 && r < 360);
  }
});

test('bounds, seat transforms and cursors', () => {
  assert.deepEqual(g.rotatedBounds({ x: 0, y: 0, w: 100, h: 50 }, 0), { x: 0, y: 0, w: 100, h: 50 });
  const b = g.rotatedBounds({ x: 0, y: 0, w: 100, h: 50 }, 90);
  assert.ok(close(b.w, 50) && close(b.h, 100) && close(b.x, 25) && close(b.y, -25));
  const d = g.rotatedBounds({ x: 0, y: 0, w: 10, h: 10 }, 45);
  assert.ok(close(d.w, Math.SQRT2 * 10));
  assert.equal(g.shapeSeatTransform({ x: 10.4, y: -3.6, w: 100, h: 51 }, 0), 'translate(10 -4)');
  assert.equal(g.shapeSeatTransform({ x: 10, y: 20, w: 100, h: 51 }, 33.333), 'translate(10 20) rotate(33.33 50 25.5)');
  const axes = [
    ['n', 0, 'ns'],
    ['ne', 0, 'nesw'],
    ['e', 0, 'ew'],
    ['se', 0, 'nwse'],
    ['s', 0, 'ns'],
    ['w', 0, 'ew'],
    ['nw', 0, 'nwse'],
    ['n', 90, 'ew'],
    ['n', 40, 'nesw'],
    ['e', -90, 'ns'],
    ['sw', 22, 'nesw'],
    ['sw', 23, 'ew'],
  ];
  for (const [hd, deg, want] of axes) assert.equal(g.gripCursorAxis(hd, deg), want, `${hd} ${deg}`);
  assert.deepEqual(g.shapeCentre({ x: 10, y: 20, w: 100, h: 50 }), { x: 60, y: 45 });
  const top = g.shapeTopAnchor({ x: 0, y: 0, w: 100, h: 50 }, 90, 29);
  assert.ok(close(top.x, 50 + 54) && close(top.y, 25));
  assert.deepEqual(g.rotateVector({ x: 1, y: 0 }, 0), { x: 1, y: 0 });
});

test('scaling by a factor', () => {
  const cases = [
    [{ w: 6, h: 0 }, 1.2, 'line', { w: 12, h: 0 }],
    [{ w: 0, h: 0 }, 2, 'line', { w: 0, h: 0 }],
    [{ w: 3, h: 4 }, 1, 'arrow', { w: 7, h: 10 }],
    [{ w: 10000, h: 100 }, 1.25, 'rectangle', { w: 10000, h: 125 }],
    [{ w: 20, h: 20 }, 0.1, 'rectangle', { w: 12, h: 12 }],
    [{ w: 100, h: 40 }, -3, 'rectangle', { w: 100, h: 40 }],
    [{ w: 100, h: 40 }, NaN, 'rectangle', { w: 100, h: 40 }],
    [{ w: 100, h: 0 }, 0.5, 'line', { w: 50, h: 0 }],
  ];
  for (const [box, f, type, want] of cases)
    assert.deepEqual(g.scaleShapeBox(box, f, type), want, JSON.stringify([box, f, type]));
});

test('placement from a drag', () => {
  const cases = [
    [{ x: 100, y: 100 }, { x: 140, y: 110 }, 'circle', { x: 100, y: 100, w: 40, h: 40, from: 'nw' }],
    [{ x: 140, y: 110 }, { x: 100, y: 100 }, 'rectangle', { x: 100, y: 100, w: 40, h: 12, from: 'se' }],
    [{ x: 100, y: 100 }, { x: 60, y: 130 }, 'rectangle', { x: 60, y: 100, w: 40, h: 30, from: 'ne' }],
    [{ x: 100, y: 100 }, { x: 130, y: 70 }, 'star', { x: 100, y: 70, w: 30, h: 30, from: 'sw' }],
    [{ x: 100, y: 100 }, { x: 111, y: 111 }, 'rectangle', null],
    [{ x: 0, y: 0 }, { x: 20000, y: 30 }, 'rectangle', { x: 0, y: 0, w: 10000, h: 30, from: 'nw' }],
    [{ x: 50, y: 60 }, { x: 10, y: 30 }, 'line', { x: 10, y: 30, w: 40, h: 30, from: 'se' }],
    [{ x: 0, y: 0 }, { x: 8, y: 8 }, 'line', null],
    [{ x: 0, y: 0 }, { x: 12, y: 0 }, 'arrow', { x: 0, y: 0, w: 12, h: 0, from: 'nw' }],
  ];
  for (const [a, b, type, want] of cases)
    assert.deepEqual(g.placementBox(a, b, type), want, JSON.stringify([a, b, type]));
});

test('line ends and lengths', () => {
  const box = g.lineBoxFromEnds({ x: 100, y: 0 }, { x: 0, y: 50 }, 0);
  assert.deepEqual(box, { x: 0, y: 0, w: 100, h: 50, from: 'ne' });
  // The ends of a turned line come back where they were put.
  for (const deg of [0, 30, 90, 200]) {
    const tail = { x: 40, y: 70 };
    const head = { x: -30, y: 10 };
    const b = g.lineBoxFromEnds(tail, head, deg);
    const ends = g.lineEndHandles(b);
    const t = g.shapeHandleWorld(b, ends.tail.handle, deg);
    const h = g.shapeHandleWorld(b, ends.head.handle, deg);
    assert.ok(
      Math.hypot(t.x - tail.x, t.y - tail.y) < 1.5 && Math.hypot(h.x - head.x, h.y - head.y) < 1.5,
      String(deg),
    );
  }
  assert.deepEqual(g.lineReach({ x: 5, y: 5 }, { x: 5, y: 5 }), { x: 17, y: 5 });
  assert.deepEqual(g.lineReach({ x: 0, y: 0 }, { x: 0, y: -3 }), { x: 0, y: -12 });
  assert.deepEqual(g.lineReach({ x: 0, y: 0 }, { x: 30, y: 40 }), { x: 30, y: 40 });
  assert.equal(g.shapeLength({ w: 30, h: 40 }), 50);
  assert.deepEqual(g.lineBoxForLength({ x: 1, y: 2, w: 30, h: 40, from: 'sw' }, 100), {
    x: 1,
    y: 2,
    w: 60,
    h: 80,
    from: 'sw',
  });
  assert.deepEqual(g.lineBoxForLength({ x: 0, y: 0, w: 0, h: 0 }, 5), { x: 0, y: 0, w: 12, h: 0 });
  assert.deepEqual(g.lineBoxForLength({ x: 0, y: 0, w: 3, h: 4 }, 1e9), { x: 0, y: 0, w: 6000, h: 8000 });
});
