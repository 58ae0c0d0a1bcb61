import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  rect,
  intersects,
  overlapArea,
  normalizeSurface,
  solveChrome,
  panelBand,
  PANEL_BOTTOM_WITHOUT_DOCK,
} from '../../dist-app/src/chrome/chrome-solve.js';
import { frameSurfaces } from '../../dist-app/src/chrome/chrome-layout.js';

const box = (r) => r && [r.x, r.y, r.w, r.h];

function frame(vw, vh, open = {}) {
  return frameSurfaces(vw, vh).map((s) => (s.role in open ? { ...s, open: open[s.role] } : s));
}

test('rectangles round to two decimals, clamp their size and read junk as 0', () => {
  const r = rect(1.005, 2.3333, 10.126, -4);
  assert.deepEqual({ ...r }, { x: 1, y: 2.33, w: 10.13, h: 0, left: 1, top: 2.33, right: 11.13, bottom: 2.33 });
  assert.ok(Object.isFrozen(r));
  assert.deepEqual(box(rect(NaN, Infinity, '5', null)), [0, 0, 0, 0]);
  assert.equal(rect(0.1, 0, 0.2, 0).right, 0.3, 'right is rounded after the addition');
});

test('intersection is strict and a missing rectangle never intersects', () => {
  const a = rect(0, 0, 10, 10);
  assert.equal(intersects(a, rect(10, 0, 5, 5)), false, 'touching edges');
  assert.equal(intersects(a, rect(9.99, 9.99, 5, 5)), true);
  assert.equal(intersects(a, null), false);
  assert.equal(overlapArea(a, rect(5, 5, 10, 10)), 25);
  assert.equal(overlapArea(a, rect(10, 0, 5, 5)), 0);
  assert.equal(overlapArea(undefined, a), 0);
});

test('a declaration takes its defaults; numbers that are not finite read as defaults', () => {
  const s = normalizeSurface(
    { role: '  dock ', edge: 'sideways', size: { w: NaN, h: -3 }, inset: 'x', priority: Infinity },
    4,
  );
  assert.deepEqual(
    { ...s, size: { ...s.size }, minFree: { ...s.minFree } },
    {
      role: 'dock',
      edge: 'float',
      layer: 'bar',
      priority: 100,
      order: 4,
      open: true,
      claims: false,
      size: { w: 0, h: 0 },
      alignX: 'center',
      alignY: 'end',
      inset: 0,
      insetY: 0,
      insetBottom: 0,
      minFree: { w: 0, h: 0 },
      beside: false,
      clearOf: [],
    },
  );
  const t = normalizeSurface(
    { role: 'x', edge: 'left', inset: 5, open: 0, claims: 0, alignX: 'end', alignY: 'middle' },
    0,
  );
  assert.deepEqual([t.open, t.claims, t.insetY, t.insetBottom, t.alignX, t.alignY], [true, true, 5, 5, 'end', 'end']);
  assert.equal(normalizeSurface({ role: 'x', insetY: 7 }, 0).insetBottom, 7, 'the bottom inset follows the top one');
  for (const bad of [{}, { role: '   ' }, { role: 3 }, null]) {
    assert.throws(() => normalizeSurface(bad, 0), { message: 'chrome-solve: every surface needs a role' });
  }
});

test('the frame at its start size: the top bar claims 40 pixels, floats sit in the free area', () => {
  const s = solveChrome({ viewport: { w: 1360, h: 880 }, surfaces: frame(1360, 880) });
  assert.deepEqual(box(s.free), [0, 40, 1360, 840]);
  assert.deepEqual({ ...s.insets }, { top: 40, right: 0, bottom: 0, left: 0 });
  assert.deepEqual(box(s.rects.topbar), [0, 0, 1360, 40]);
  assert.deepEqual(box(s.rects.dock), [503, 797, 354, 27], 'centred, 56 above the window bottom');
  assert.deepEqual(box(s.rects.zoom), [628, 48, 104, 26]);
  assert.deepEqual(box(s.rects.toolpad), [8, 48, 68, 104]);
  assert.deepEqual(Object.keys(s.rects).sort(), ['dock', 'toolpad', 'topbar', 'zoom']);
  assert.equal(s.layers.inspector, 'panel', 'closed surfaces keep their layer');
  assert.equal(s.layers.notice, 'notice');
  assert.deepEqual(s.order, ['topbar', 'dock', 'zoom', 'toolpad']);
  assert.deepEqual(
    s.avoid.map(box),
    ['topbar', 'dock', 'zoom', 'toolpad'].map((r) => box(s.rects[r])),
  );
  assert.deepEqual([s.overlaps, s.overlaid], [[], []]);
  assert.deepEqual(box(s.viewport), [0, 0, 1360, 880]);
});

test('every frame surface open: overlays on the right edge, floats inside their insets', () => {
  const all = Object.fromEntries(frameSurfaces(1360, 880).map((f) => [f.role, true]));
  const s = solveChrome({ viewport: { w: 1360, h: 880 }, surfaces: frame(1360, 880, all) });
  // History claims 626 (46%), leaving 734 >= 420, so it takes a band.
  assert.deepEqual(box(s.rects.history), [734, 40, 626, 840]);
  assert.deepEqual(box(s.free), [0, 40, 734, 840]);
  assert.deepEqual(box(s.rects.inspector), [294, 40, 440, 840], 'an overlay hugs the free right edge');
  assert.deepEqual(box(s.rects.notice), [22, 82, 690, 66]);
  assert.deepEqual(box(s.rects.utility), [322, 52, 400, 540]);
  assert.deepEqual(box(s.rects.grid), [8, 160, 340, 560]);
  assert.deepEqual(box(s.rects.radar), [470, 692, 208, 132], '56 from the free right and the window bottom');
  // Settings is larger than its inner box: clamped and placed at the box's start.
  assert.deepEqual(box(s.rects.settings), [91, 131, 552, 658]);
  assert.deepEqual(s.order.slice(0, 2), ['topbar', 'history']);
  assert.deepEqual(s.overlaps, []);
});

test('a 700-wide window with history open: history is overlaid and the free area is unchanged', () => {
  const closed = solveChrome({ viewport: { w: 700, h: 600 }, surfaces: frame(700, 600) });
  const open = solveChrome({ viewport: { w: 700, h: 600 }, surfaces: frame(700, 600, { history: true }) });
  assert.deepEqual(open.overlaid, ['history']);
  assert.deepEqual(box(open.free), box(closed.free));
  assert.deepEqual({ ...open.insets }, { ...closed.insets });
  assert.deepEqual(box(open.rects.history), [378, 40, 322, 560], 'full free height on the right');
  assert.deepEqual(open.order, ['topbar', 'history', 'dock', 'zoom', 'toolpad'], 'bands, then overlays, then floats');
  assert.deepEqual(open.overlaps, [], 'a demoted claimer is never an overlap');
  // At 778 the band would leave exactly 420: it claims.
  const wide = solveChrome({ viewport: { w: 778, h: 600 }, surfaces: frame(778, 600, { history: true }) });
  assert.deepEqual(wide.overlaid, []);
  assert.equal(wide.free.w, 420);
});

test('claims in priority order, ties by input order, never past the frame', () => {
  const s = solveChrome({
    viewport: { w: 300, h: 200 },
    surfaces: [
      { role: 'b', edge: 'left', priority: 5, size: { w: 50 } },
      { role: 'a', edge: 'top', priority: 5, size: { h: 30 } },
      { role: 'c', edge: 'bottom', priority: 1, size: { h: 20 } },
      { role: 'huge', edge: 'right', priority: 9, size: { w: 5000 } },
    ],
  });
  assert.deepEqual(s.order, ['c', 'b', 'a', 'huge']);
  assert.deepEqual(box(s.rects.c), [0, 180, 300, 20]);
  assert.deepEqual(box(s.rects.b), [0, 0, 50, 180]);
  assert.deepEqual(box(s.rects.a), [50, 0, 250, 30]);
  assert.deepEqual(box(s.rects.huge), [50, 30, 250, 150], 'exactly the frame extent');
  assert.deepEqual(box(s.free), [50, 30, 0, 150], 'zero wide, never negative');
  assert.deepEqual({ ...s.insets }, { top: 30, right: 250, bottom: 20, left: 50 });
});

test('edge overlays of size 0 span the free extent; the inset cuts the far end only', () => {
  const s = solveChrome({
    viewport: { w: 400, h: 300 },
    surfaces: [
      { role: 'top', edge: 'top', size: { h: 20 } },
      { role: 'r', edge: 'right', claims: false, inset: 15 },
      { role: 'l', edge: 'left', claims: false, size: { w: 30, h: 100 } },
      { role: 'b', edge: 'bottom', claims: false, size: { h: 40 }, inset: 50 },
      { role: 't', edge: 'top', claims: false, size: { w: 9999, h: 10 } },
    ],
  });
  assert.deepEqual(box(s.rects.r), [0, 20, 400, 265]);
  assert.deepEqual(box(s.rects.l), [0, 20, 30, 100]);
  assert.deepEqual(box(s.rects.b), [0, 260, 350, 40]);
  assert.deepEqual(box(s.rects.t), [0, 20, 400, 10]);
});

test('floats align in their inner box; a float larger than the box sits at its start', () => {
  const place = (alignX, alignY, size) =>
    box(
      solveChrome({
        viewport: { w: 200, h: 100 },
        surfaces: [{ role: 'f', size, alignX, alignY, inset: 10, insetY: 5, insetBottom: 15 }],
      }).rects.f,
    );
  assert.deepEqual(place('start', 'start', { w: 20, h: 10 }), [10, 5, 20, 10]);
  assert.deepEqual(place('end', 'end', { w: 20, h: 10 }), [170, 75, 20, 10]);
  assert.deepEqual(place('center', 'center', { w: 20, h: 10 }), [90, 40, 20, 10]);
  assert.deepEqual(place('end', 'center', { w: 500, h: 500 }), [10, 5, 180, 80]);
  assert.deepEqual(place('end', 'end', {}), [190, 85, 0, 0], 'size 0 stays 0 for a float');
  const squeezed = solveChrome({
    viewport: { w: 100, h: 50 },
    surfaces: [
      { role: 'top', edge: 'top', size: { h: 45 } },
      { role: 'f', size: { w: 10, h: 10 }, inset: 80, insetY: 20 },
    ],
  });
  assert.deepEqual(box(squeezed.rects.f), [80, 50, 0, 0], 'insets larger than the free area collapse it at its edge');
});

test('the top bar closed: the free area starts at 0', () => {
  const s = solveChrome({ viewport: { w: 1000, h: 700 }, surfaces: frame(1000, 700, { topbar: false }) });
  assert.equal(s.free.top, 0);
  assert.equal(s.insets.top, 0);
  assert.equal(s.rects.topbar, undefined);
});

test('duplicate and missing roles stop the solve with their sentence', () => {
  assert.throws(() => solveChrome({ viewport: { w: 1, h: 1 }, surfaces: [{ role: 'a' }, { role: ' a' }] }), {
    message: 'chrome-solve: duplicate surface role "a"',
  });
  assert.throws(() => solveChrome({ viewport: { w: 1, h: 1 }, surfaces: [{ edge: 'top' }] }), {
    message: 'chrome-solve: every surface needs a role',
  });
  const empty = solveChrome();
  assert.deepEqual(box(empty.free), [0, 0, 0, 0]);
  assert.ok(Object.isFrozen(empty) && Object.isFrozen(empty.rects));
});

test('open claimers never overlap and the free area always fits the window (random frames)', () => {
  let seed = 7;
  const rnd = () => (seed = (seed * 1103515245 + 12345) % 2 ** 31) / 2 ** 31;
  const edges = ['top', 'bottom', 'left', 'right', 'float'];
  for (let run = 0; run < 2000; run += 1) {
    const vw = Math.round(rnd() * 2000);
    const vh = Math.round(rnd() * 1200);
    const surfaces = Array.from({ length: 1 + Math.floor(rnd() * 8) }, (_, i) => ({
      role: `s${i}`,
      edge: edges[Math.floor(rnd() * 5)],
      priority: Math.floor(rnd() * 4),
      open: rnd() > 0.2,
      claims: rnd() > 0.3,
      size: { w: rnd() * 900, h: rnd() * 600 },
      inset: rnd() * 60,
      minFree: { w: rnd() > 0.7 ? rnd() * 500 : 0 },
    }));
    const s = solveChrome({ viewport: { w: vw, h: vh }, surfaces });
    const input = JSON.stringify({ vw, vh, surfaces });
    assert.deepEqual(s.overlaps, [], input);
    assert.ok(s.free.w >= 0 && s.free.h >= 0 && s.free.right <= vw + 0.01 && s.free.bottom <= vh + 0.01, input);
    for (const r of Object.values(s.rects)) {
      assert.ok(r.left >= -0.01 && r.top >= -0.01 && r.right <= vw + 0.01 && r.bottom <= vh + 0.01, input);
    }
  }
});

// The zoom pill sits beside a side panel, never across its edge; the side panels run from the
// top bar to the top of the dock, or of the tray while it stands above the dock.
test('side panels end above the dock and the tray; the zoom pill stays beside them', () => {
  const cases = [
    // [size, open surfaces, panel band {top, bottom}, zoom right edge at most]
    [[960, 640], { inspector: true }, { top: 40, bottom: 83 }, 520],
    [[960, 640], { drawer: true, tray: true }, null, 520],
    [[1600, 1000], { arrange: true }, { top: 40, bottom: 83 }, 1160],
    [[1600, 1000], {}, { top: 40, bottom: 83 }, 1600],
    [[960, 640], { topbar: false, dock: false }, { top: 0, bottom: PANEL_BOTTOM_WITHOUT_DOCK }, 960],
  ];
  for (const [[vw, vh], open, band, zoomRight] of cases) {
    const surfaces = frame(vw, vh, open).map((s) =>
      s.role === 'tray' ? { ...s, size: { w: 300, h: 39 }, insetY: 81, insetBottom: 81 } : s,
    );
    const s = solveChrome({ viewport: { w: vw, h: vh }, surfaces });
    const got = panelBand(s);
    const label = `${vw}x${vh} ${JSON.stringify(open)}`;
    if (band) assert.deepEqual(got, band, label);
    const panel = ['inspector', 'arrange', 'drawer'].map((r) => s.rects[r]).find(Boolean);
    if (panel) {
      const panelBox = { left: panel.x, top: got.top, right: panel.right, bottom: vh - got.bottom };
      for (const role of ['dock', 'tray']) {
        const r = s.rects[role];
        if (r)
          assert.ok(
            r.top >= panelBox.bottom || r.right <= panelBox.left,
            `${label}: the ${role} is clear of the panel`,
          );
      }
    }
    assert.ok(s.rects.zoom.right <= zoomRight, `${label}: zoom ends at ${s.rects.zoom.right}`);
  }
  // A tray above the dock lifts the panels' bottom to its own top.
  const withTray = solveChrome({
    viewport: { w: 960, h: 640 },
    surfaces: frame(960, 640, { tray: true }).map((s) =>
      s.role === 'tray' ? { ...s, size: { w: 300, h: 39 }, insetY: 81, insetBottom: 81 } : s,
    ),
  });
  assert.equal(panelBand(withTray).bottom, 640 - withTray.rects.tray.top);
  assert.ok(panelBand(withTray).bottom > 83);
  // Only a float that asks for it keeps beside the panels.
  const plain = solveChrome({
    viewport: { w: 960, h: 640 },
    surfaces: frame(960, 640, { inspector: true }).map((s) => (s.role === 'zoom' ? { ...s, beside: false } : s)),
  });
  assert.equal(plain.rects.zoom.x, 428);
});

test('the grid panel ends above the dock and the tray in a short window, and keeps its height in a tall one', () => {
  const cases = [
    // [window, open surfaces, the grid panel's box]
    [[960, 640], { grid: true }, [8, 160, 340, 389]],
    [[960, 640], { grid: true, tray: true }, [8, 160, 340, 389]],
    [[1600, 1000], { grid: true }, [8, 160, 340, 560]],
  ];
  for (const [[w, h], open, want] of cases) {
    const surfaces = frame(w, h, open).map((s) =>
      s.role === 'tray' ? { ...s, size: () => ({ w: 300, h: 29 }), insetY: 8, insetBottom: 83 } : s,
    );
    const s = solveChrome({ viewport: { w, h }, surfaces });
    assert.deepEqual(box(s.rects.grid), want, `${w} x ${h} ${Object.keys(open).join(', ')}`);
    for (const other of ['dock', 'tray']) assert.ok(!intersects(s.rects.grid, s.rects[other]), `clear of the ${other}`);
  }
  assert.deepEqual(normalizeSurface({ role: 'x', edge: 'top', clearOf: ['dock'] }).clearOf, []);
});
