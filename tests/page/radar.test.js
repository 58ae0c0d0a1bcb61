// The radar's pure rules: stored preferences read back, zoom steps, labels and symbol size, the
// mapping between radar pixels and board points, and the drop seam's arithmetic.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  readRadarSize,
  readRadarOpen,
  readRadarLight,
  clampRadarSize,
  zoomStep,
  radarLabelFor,
  radarLabelBox,
  radarMapping,
  paintRadarSymbols,
  RADAR_DEFAULT_SIZE,
  RADAR_NODE_ZOOM,
  PAD,
} from '../../dist-app/src/radar/radar-map.js';
import {
  radarDropTargetAt,
  radarCanvasPoint,
  radarWorldAt,
  radarDropDelta,
  registerRadarDrop,
  radarDrop,
  RADAR_DROP_HOT,
  RADAR_CARRIED,
  RADAR_DROP_SELECTOR,
} from '../../dist-app/src/radar/radar-drop.js';

describe('stored preferences', () => {
  test('a stored size is clamped; anything that is not a size reads as the default', () => {
    const cases = [
      ['{"w":1000,"h":10}', { w: 560, h: 96 }],
      ['{"w":10,"h":1000}', { w: 140, h: 400 }],
      ['{"w":300,"h":200}', { w: 300, h: 200 }],
      ['not json', { w: 208, h: 132 }],
      ['{"w":"300","h":200}', { w: 208, h: 132 }],
      ['null', { w: 208, h: 132 }],
      [null, { w: 208, h: 132 }],
    ];
    for (const [text, want] of cases) assert.deepEqual(readRadarSize(text), want, String(text));
    assert.deepEqual(RADAR_DEFAULT_SIZE, { w: 208, h: 132 });
    assert.deepEqual(clampRadarSize({ w: 200.4, h: 150.6 }), { w: 200, h: 151 });
  });

  test('open only when "open"; the light toggle on unless "off"', () => {
    assert.deepEqual(['open', 'closed', 'OPEN', null, ''].map(readRadarOpen), [true, false, false, false, false]);
    assert.deepEqual(['on', 'off', null, 'x'].map(readRadarLight), [true, false, true, true]);
  });
});

describe('zoom', () => {
  test('from 1, nine presses in give 7.45 and the tenth is held at 8; out stops at 1', () => {
    let z = 1;
    for (let i = 0; i < 9; i++) z = zoomStep(z, 1);
    assert.equal(Math.round(z * 100) / 100, 7.45);
    z = zoomStep(z, 1);
    assert.equal(z, RADAR_NODE_ZOOM);
    assert.equal(zoomStep(z, 1), 8);
    assert.equal(zoomStep(1, -1), 1);
    assert.equal(zoomStep(2, -1), 1.6);
    assert.equal(zoomStep(NaN, 1), 1.25);
  });
});

describe('labels and symbols', () => {
  test('a card shows the first line of its title, cut short; an untitled root its place', () => {
    const cases = [
      [['n12', 0, 'Garden plan'], 'Garden plan'],
      [['n12', undefined, '  Buy\t seeds \nand more'], 'Buy seeds'],
      [['n12', undefined, 'Water the tomatoes every morning'], 'Water the tom…'],
      [['n12', undefined, 'Remember the frost dates'], 'Remember the…'],
      [['n12', 0, ''], 'ROOT1'],
      [['n12', 3, '   '], 'ROOT4'],
      [['n12ab', undefined, ''], 'Untitled'],
      [['n12ab', undefined], 'Untitled'],
    ];
    for (const [args, want] of cases) assert.equal(radarLabelFor(...args), want, JSON.stringify(args));
  });
  test('one symbol size: 13 high, at least 13 wide, the widest label and 4 on each side', () => {
    assert.deepEqual(radarLabelBox(0), { w: 13, h: 13 });
    assert.deepEqual(radarLabelBox(30.2), { w: 39, h: 13 });
  });
});

describe('mapping', () => {
  const rect = { w: 216, h: 116 };
  const bounds = { minX: 0, minY: 0, maxX: 1000, maxY: 500 };
  const view = { minX: 0, minY: 0, maxX: 400, maxY: 300 };

  test('at zoom 1 the board fits the inner rectangle, centred', () => {
    const m = radarMapping({ rect, view, bounds, zoom: 1 });
    assert.equal(m.k, 0.2);
    assert.deepEqual(m.origin, { x: PAD, y: PAD });
    const wide = radarMapping({ rect: { w: 216, h: 216 }, view, bounds, zoom: 1 });
    assert.equal(wide.k, 0.2);
    assert.deepEqual(wide.origin, { x: 8, y: 8 + (200 - 100) / 2 }, 'the short axis is centred on the bounds');
  });

  test('zoomed in, the window follows the centre of the board view, held within the bounds', () => {
    const m = radarMapping({ rect, view, bounds, zoom: 4 });
    assert.equal(m.k, 0.8);
    // The window is 250 x 125 world units, centred on the view's centre (200, 150).
    assert.deepEqual(m.start, { x: 75, y: 87.5 });
    const far = radarMapping({ rect, view: { minX: 5000, minY: 5000, maxX: 5400, maxY: 5300 }, bounds, zoom: 4 });
    assert.deepEqual(
      far.start,
      { x: 1000 - 125, y: 500 - 62.5 },
      "clamped: the window's edge stops half a window past the bounds",
    );
    assert.equal(radarMapping({ rect, view, bounds, zoom: 99 }).zoom, 8);
    assert.equal(radarMapping({ rect, view, bounds, zoom: 0 }).zoom, 1);
  });

  test('without cards the view is the bounds; no rectangle, no mapping', () => {
    const m = radarMapping({ rect, view, bounds: null, zoom: 1 });
    assert.equal(m.k, Math.min(200 / 400, 100 / 300));
    assert.equal(radarMapping({ rect: { w: 0, h: 10 }, view, bounds }), null);
    assert.equal(radarMapping({ rect: null, view, bounds }), null);
  });

  test('a radar point and its board point go both ways', () => {
    const m = radarMapping({ rect, view, bounds, zoom: 3 });
    const world = { x: 321, y: 123 };
    const p = { x: m.origin.x + world.x * m.k, y: m.origin.y + world.y * m.k };
    const back = radarWorldAt(m, p);
    assert.ok(Math.abs(back.x - world.x) < 1e-9 && Math.abs(back.y - world.y) < 1e-9);
  });
});

describe('the drop seam', () => {
  test('names, the target, the clamped canvas point and the world point', () => {
    assert.deepEqual(
      [RADAR_DROP_HOT, RADAR_CARRIED, RADAR_DROP_SELECTOR],
      ['radar-drop-hot', 'radar-carried', '.radar'],
    );
    const radar = { id: 'r' };
    const inner = { closest: (s) => (s === '.radar' ? radar : null) };
    assert.deepEqual(radarDropTargetAt(inner), { el: radar, kind: 'radar' });
    assert.equal(radarDropTargetAt({ closest: () => null }), null);
    assert.equal(radarDropTargetAt(null), null);
    const box = { left: 100, top: 50, width: 200, height: 100 };
    assert.deepEqual(radarCanvasPoint(box, 150, 70), { x: 50, y: 20 });
    assert.deepEqual(radarCanvasPoint(box, 50, 400), { x: 0, y: 100 });
    assert.equal(radarWorldAt({ k: 0, origin: { x: 0, y: 0 } }, { x: 1, y: 1 }), null);
    assert.equal(radarWorldAt(null, { x: 1, y: 1 }), null);
    assert.deepEqual(radarWorldAt({ k: 0.5, origin: { x: 8, y: 8 } }, { x: 58, y: 108 }), { x: 100, y: 200 });
  });

  test('the delta centres the dragged card on the drop point; every carried card moves by it', () => {
    const starts = new Map([
      ['a', { x: 10, y: 20 }],
      ['b', { x: 300, y: 0 }],
    ]);
    assert.deepEqual(radarDropDelta({ x: 500, y: 400 }, { w: 180, h: 44 }, starts, 'a'), {
      dx: 500 - 90 - 10,
      dy: 400 - 22 - 20,
    });
    assert.deepEqual(radarDropDelta({ x: 0, y: 0 }, { w: 100, h: 40 }, { b: { x: 300, y: 0 } }, 'b'), {
      dx: -350,
      dy: -20,
    });
  });

  test('one live radar; an old unregister clears only its own seam', () => {
    const one = { mapping: () => null };
    const two = { mapping: () => null };
    const offOne = registerRadarDrop(one);
    assert.equal(radarDrop(), one);
    const offTwo = registerRadarDrop(two);
    offOne();
    assert.equal(radarDrop(), two);
    offTwo();
    assert.equal(radarDrop(), null);
  });
});

describe('painting', () => {
  // A 2-D context that records what was drawn where.
  function recorder() {
    const calls = [];
    const sprite = {
      width: 0,
      height: 0,
      getContext: () => ({
        setTransform() {},
        beginPath() {},
        rect() {},
        moveTo() {},
        lineTo() {},
        arc() {},
        closePath() {},
        fill() {},
        fillText() {},
      }),
    };
    const ctx = {
      canvas: { ownerDocument: { createElement: () => ({ ...sprite }) } },
      fillRect: (x, y, w, h) => calls.push(['rect', x, y, w, h]),
      drawImage: (img, x, y, w, h) => calls.push(['pill', x, y, w, h]),
      fillText: (text, x, y) => calls.push(['label', text, x, y]),
    };
    return { ctx, calls };
  }
  const m = { k: 1, origin: { x: 0, y: 0 } };
  const r = { w: 200, h: 100 };
  const box = { w: 40, h: 13, fill: '#888', ink: '#000', font: '9px monospace' };

  test('every card on the radar gets its symbol, roots a rectangle; off the radar nothing', () => {
    const { ctx, calls } = recorder();
    paintRadarSymbols(
      ctx,
      [
        { cx: 30, cy: 20, root: true, label: 'ROOT1' },
        { cx: 120, cy: 60, root: false, label: 'N2' },
        { cx: 900, cy: 20, root: false, label: 'N3' },
      ],
      m,
      r,
      box,
    );
    // Corners snap to whole pixels: the root's top 13.5 becomes 14.
    assert.deepEqual(
      calls.filter((c) => c[0] !== 'label'),
      [
        ['rect', 10, 14, 40, 13],
        ['pill', 100, 54, 40, 13],
      ],
    );
    assert.deepEqual(
      calls.filter((c) => c[0] === 'label').map((c) => c[1]),
      ['ROOT1', 'N2'],
    );
  });

  test('where symbols pile up, the label of the card drawn on top is kept and the one under it left out', () => {
    const { ctx, calls } = recorder();
    paintRadarSymbols(
      ctx,
      [
        { cx: 50, cy: 50, root: false, label: 'UNDER' },
        { cx: 60, cy: 52, root: false, label: 'ON-TOP' },
        { cx: 150, cy: 50, root: false, label: 'APART' },
      ],
      m,
      r,
      box,
    );
    assert.equal(calls.filter((c) => c[0] === 'pill').length, 3, 'every symbol is still drawn');
    assert.deepEqual(
      calls
        .filter((c) => c[0] === 'label')
        .map((c) => c[1])
        .sort(),
      ['APART', 'ON-TOP'],
    );
  });
});
