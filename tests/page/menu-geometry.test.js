import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  normalizeRect,
  normalizeInsets,
  overlapArea,
  contains,
  workArea,
  usableAvoids,
  solveFloating,
  corridor,
  pointInPolygon,
  auditFloating,
} from '../../dist-app/src/menu/menu-geometry.js';

const VIEW = { width: 1360, height: 880 };
const at = (l) => [l.x, l.y, l.width, l.height];

test('rectangles from any of their three spellings; insets from a number or an object', () => {
  const want = { left: 10, top: 20, width: 30, height: 40, right: 40, bottom: 60 };
  assert.deepEqual(normalizeRect({ left: 10, top: 20, width: 30, height: 40 }), want);
  assert.deepEqual(normalizeRect({ x: 10, y: 20, w: 30, h: 40 }), want);
  assert.deepEqual(normalizeRect({ left: 10, top: 20, right: 40, bottom: 60 }), want);
  assert.deepEqual(normalizeRect({ left: 10, right: 5, height: -3 }), {
    left: 10,
    top: 0,
    width: 0,
    height: 0,
    right: 10,
    bottom: 0,
  });
  assert.deepEqual(normalizeRect(null), { left: 0, top: 0, width: 0, height: 0, right: 0, bottom: 0 });
  assert.deepEqual(normalizeInsets(5), { top: 5, right: 5, bottom: 5, left: 5 });
  assert.deepEqual(normalizeInsets({ top: -2, left: 'x', right: 3 }), { top: 0, right: 3, bottom: 0, left: 0 });
  assert.equal(
    overlapArea(normalizeRect({ x: 0, y: 0, w: 10, h: 10 }), normalizeRect({ x: 5, y: 5, w: 10, h: 10 })),
    25,
  );
  assert.equal(
    contains(normalizeRect({ x: 0, y: 0, w: 10, h: 10 }), normalizeRect({ x: -0.5, y: 0, w: 10, h: 10 }), 0.5),
    true,
  );
  assert.equal(
    contains(normalizeRect({ x: 0, y: 0, w: 10, h: 10 }), normalizeRect({ x: -0.6, y: 0, w: 10, h: 10 }), 0.5),
    false,
  );
});

test('the work area is the window less reserved edges and a safe margin, never inside out', () => {
  const w = workArea({ viewport: VIEW, reservedInsets: { top: 40 } });
  assert.deepEqual(w, { left: 8, top: 48, width: 1344, height: 824, right: 1352, bottom: 872 });
  assert.deepEqual(workArea({ viewport: VIEW, safeMargin: 0 }).width, 1360);
  const tiny = workArea({ viewport: { width: 10, height: 10 }, reservedInsets: 20 });
  assert.deepEqual([tiny.width, tiny.height], [0, 0]);
});

test('obstacles: open rectangles with area, except the one the anchor sits in', () => {
  const panel = { x: 900, y: 40, w: 440, h: 840 };
  const got = usableAvoids([panel, { x: 0, y: 0, w: 0, h: 30 }, null, { x: 0, y: 0, w: 100, h: 40 }], {
    x: 950,
    y: 100,
    w: 80,
    h: 26,
  });
  assert.deepEqual(
    got.map((r) => [r.left, r.width]),
    [[0, 100]],
  );
  assert.equal(usableAvoids([panel], { x: 899.6, y: 100, w: 80, h: 26 }).length, 0, 'half a pixel of slack');
});

test('a menu below its anchor, aligned at its start, fits', () => {
  const l = solveFloating({
    anchor: { x: 100, y: 50, w: 80, h: 26 },
    size: { width: 200, height: 300 },
    viewport: VIEW,
  });
  assert.deepEqual(at(l), [100, 80, 200, 300]);
  assert.deepEqual(
    [l.side, l.align, l.requestedSide, l.flipped, l.shifted, l.fits, l.scrollY],
    ['bottom', 'start', 'bottom', false, false, true, false],
  );
  assert.equal(l.maxWidth, 1344);
  assert.equal(l.maxHeight, 792, 'the room from the gap to the work area bottom');
  const end = solveFloating({
    anchor: { x: 100, y: 50, w: 80, h: 26 },
    size: { width: 200, height: 30 },
    placement: 'bottom-end',
    viewport: VIEW,
  });
  assert.equal(end.x, 8, '180 - 200 is clamped into the work area');
  assert.equal(end.shifted, true);
  const centre = solveFloating({
    anchor: { x: 500, y: 50, w: 100, h: 26 },
    size: { width: 200, height: 30 },
    placement: 'bottom-center',
    viewport: VIEW,
  });
  assert.equal(centre.x, 450);
});

test("the dock's More menu opens above; it stays above unless below would hide less", () => {
  const dockMore = { x: 820, y: 797, w: 26, h: 27 };
  const up = solveFloating({
    anchor: dockMore,
    size: { width: 220, height: 400 },
    placement: 'top-end',
    viewport: VIEW,
  });
  assert.deepEqual([up.side, up.flipped, up.y + up.height, up.x + up.width], ['top', false, 793, 846]);
  // 745 of room above the dock: a 900-high menu is cut but below has only 871 - 828 = 44.
  const tall = solveFloating({
    anchor: dockMore,
    size: { width: 220, height: 900 },
    placement: 'top-end',
    viewport: VIEW,
  });
  assert.deepEqual([tall.side, tall.flipped, tall.fits, tall.scrollY, tall.y], ['top', false, false, true, 8]);
  assert.equal(tall.height, 785);
  // A short anchor near the top: the requested top side has 10 pixels, the bottom side wins.
  const near = solveFloating({
    anchor: { x: 200, y: 22, w: 40, h: 20 },
    size: { width: 100, height: 200 },
    placement: 'top-start',
    viewport: VIEW,
  });
  assert.deepEqual([near.side, near.flipped, near.y], ['bottom', true, 46]);
});

test('a menu that would cover the open inspector slides to just beside it', () => {
  const inspector = { x: 920, y: 40, w: 440, h: 840 };
  const l = solveFloating({
    anchor: { x: 850, y: 6, w: 60, h: 28 },
    size: { width: 240, height: 300 },
    viewport: VIEW,
    reservedInsets: { top: 40 },
    avoid: [{ x: 0, y: 0, w: 1360, h: 40 }, inspector],
  });
  assert.deepEqual([l.x, l.x + l.width, l.fits, l.shifted], [676, 916, true, true], 'obstacle start - width - gap');
  // The same menu asked from inside the inspector may overlap it.
  const inside = solveFloating({
    anchor: { x: 1000, y: 100, w: 60, h: 26 },
    size: { width: 240, height: 300 },
    viewport: VIEW,
    avoid: [inspector],
  });
  assert.deepEqual([inside.x, inside.shifted], [1000, false]);
});

test('sizes follow the minimum and maximum, the room decides what is hidden', () => {
  const l = solveFloating({
    anchor: { x: 10, y: 10, w: 10, h: 10 },
    size: { width: 50, height: 2000 },
    minWidth: 180,
    maxWidth: 380,
    maxHeight: 520,
    viewport: VIEW,
  });
  assert.deepEqual([l.width, l.height, l.maxHeight, l.scrollY, l.fits], [180, 520, 520, true, true]);
  const squeezed = solveFloating({
    anchor: { x: 10, y: 10, w: 10, h: 10 },
    size: { width: 5000, height: 20 },
    viewport: VIEW,
  });
  assert.deepEqual([squeezed.width, squeezed.x, squeezed.fits], [1344, 8, false]);
});

test('a submenu to the right flips left at the window edge; a side menu measures its room across', () => {
  const row = { x: 1100, y: 300, w: 200, h: 26 };
  const l = solveFloating({ anchor: row, size: { width: 220, height: 200 }, placement: 'right-start', viewport: VIEW });
  assert.deepEqual([l.side, l.flipped, l.x + l.width, l.y], ['left', true, 1096, 300]);
  assert.equal(l.maxWidth, 1088, 'the room along a side menu is horizontal');
  assert.equal(l.maxHeight, 864, 'and its height is bounded by the room across');
});

test('every placement of random anchors stays in the work area', () => {
  let seed = 11;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const placements = ['bottom-start', 'top-end', 'right-start', 'left-center', 'bottom-center'];
  for (let i = 0; i < 500; i += 1) {
    const config = {
      anchor: { x: rnd() * 1500 - 70, y: rnd() * 1000 - 60, w: rnd() * 100, h: rnd() * 40 },
      size: { width: rnd() * 900, height: rnd() * 1200 },
      placement: placements[i % 5],
      viewport: VIEW,
      reservedInsets: { top: 40 * (i % 2) },
      avoid: [
        { x: 920, y: 40, w: 440, h: 840 },
        { x: rnd() * 1000, y: rnd() * 800, w: 300, h: 100 },
      ],
    };
    const l = solveFloating(config);
    assert.deepEqual(auditFloating(l), { ok: true, issues: [] }, JSON.stringify(config));
  }
});

test('the audit names what is wrong', () => {
  assert.deepEqual(auditFloating(null), { ok: false, issues: ['layout_missing'] });
  const bounds = normalizeRect({ x: 0, y: 0, w: 100, h: 100 });
  assert.deepEqual(auditFloating({ x: 0, y: 0, width: -1, height: 10, bounds }).issues, ['negative_size']);
  assert.deepEqual(auditFloating({ x: 90, y: 0, width: 10.02, height: 10, bounds }).issues, []);
  assert.deepEqual(auditFloating({ x: 90, y: 0, width: 10.03, height: 10, bounds }).issues, [
    'surface_outside_work_area',
  ]);
});

test('the corridor from a row to its submenu, and points inside it', () => {
  const row = { x: 100, y: 100, w: 200, h: 26 };
  const right = corridor(row, { x: 304, y: 100, w: 180, h: 300 });
  assert.deepEqual(right, [
    { x: 292, y: 92 },
    { x: 312, y: 92 },
    { x: 312, y: 408 },
    { x: 292, y: 134 },
  ]);
  assert.equal(pointInPolygon({ x: 300, y: 200 }, right), true, 'diagonal travel towards the submenu');
  assert.equal(pointInPolygon({ x: 295, y: 300 }, right), false, 'well below the row, away from the submenu');
  const left = corridor(row, { x: 0, y: 50, w: 96, h: 200 });
  assert.deepEqual(left[0], { x: 108, y: 92 });
  assert.deepEqual(left[1], { x: 88, y: 42 });
  const below = corridor(row, { x: 100, y: 130, w: 200, h: 100 }, 0);
  assert.deepEqual(below, [
    { x: 100, y: 126 },
    { x: 300, y: 126 },
    { x: 300, y: 130 },
    { x: 100, y: 130 },
  ]);
  const above = corridor(row, { x: 100, y: 0, w: 200, h: 96 }, 0);
  assert.deepEqual(above[2], { x: 300, y: 96 });
  for (const bad of [{ x: NaN, y: 1 }, { x: '1', y: 1 }, null]) assert.equal(pointInPolygon(bad, right), false);
  assert.equal(
    pointInPolygon({ x: 1, y: 1 }, [
      { x: 0, y: 0 },
      { x: 5, y: 5 },
    ]),
    false,
  );
});
