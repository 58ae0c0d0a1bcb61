import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  GRID_KNOBS,
  gridKnob,
  cleanGridValue,
  gridSettings,
  resolvePitch,
  gridCssVars,
  snapSpacingFor,
  GRID_DEFAULT_SPACING,
  GRID_DEFAULT_MIN_PX,
} from '../../dist-app/src/grid/grid-model.js';

const near = (a, b) => Math.abs(a - b) < 1e-9;

test('the knob table', () => {
  assert.deepEqual(
    GRID_KNOBS.map((k) => [k.key, k.def]),
    [
      ['gridSpacingX', 24],
      ['gridSpacingY', 24],
      ['gridLinkAxes', true],
      ['gridShowVertical', true],
      ['gridShowHorizontal', true],
      ['gridThickness', 1],
      ['gridColour', ''],
      ['gridOpacity', 100],
      ['gridMajorEvery', 0],
      ['gridMinPx', 8],
      ['gridZoomFade', false],
      ['gridDrivesSnap', false],
    ],
  );
  assert.deepEqual([GRID_DEFAULT_SPACING, GRID_DEFAULT_MIN_PX], [24, 8]);
  assert.equal(gridKnob('gridOpacity').step, 5);
  assert.equal(gridKnob('gridDrivesSnap').label, 'Snap to these lines');
  assert.equal(gridKnob('nope'), null);
  assert.ok(Object.isFrozen(GRID_KNOBS) && GRID_KNOBS.every(Object.isFrozen));
  for (const k of GRID_KNOBS) assert.deepEqual(cleanGridValue(k, k.def), k.def, `${k.key} default cleans to itself`);
});

test('cleaning stored grid values', () => {
  const cases = [
    ['gridSpacingX', 1000, 256],
    ['gridSpacingX', 'abc', 24],
    ['gridSpacingX', 2, 4],
    ['gridSpacingX', 30.5, 31],
    ['gridSpacingX', NaN, 24],
    ['gridSpacingX', Infinity, 24],
    ['gridSpacingX', null, 24],
    ['gridLinkAxes', 'yes', true],
    ['gridLinkAxes', 0, true],
    ['gridLinkAxes', false, false],
    ['gridZoomFade', 1, false],
    ['gridZoomFade', 'true', false],
    ['gridZoomFade', true, true],
    ['gridColour', '#ABC', '#aabbcc'],
    ['gridColour', ' #A0B0C0 ', '#a0b0c0'],
    ['gridColour', 'red', ''],
    ['gridColour', '#abcd', ''],
    ['gridColour', null, ''],
    ['gridOpacity', 0, 5],
    ['gridOpacity', 101, 100],
    ['gridMajorEvery', -3, 0],
    ['gridMajorEvery', 99, 12],
    ['gridThickness', 9, 4],
    ['gridMinPx', 1, 4],
  ];
  for (const [key, value, want] of cases) {
    assert.equal(cleanGridValue(key, value), want, `${key} ${String(value)}`);
    assert.equal(cleanGridValue(gridKnob(key), value), want);
  }
  assert.equal(cleanGridValue('nope', 3), undefined);
});

test('the effective grid of a board', () => {
  assert.deepEqual(gridSettings(null), Object.fromEntries(GRID_KNOBS.map((k) => [k.key, k.def])));
  const linked = gridSettings({ settings: { gridSpacingX: 40, gridSpacingY: 90 } });
  assert.equal(linked.gridSpacingY, 40, 'linked gaps follow the across gap');
  const apart = gridSettings({ settings: { gridSpacingX: 40, gridSpacingY: 90, gridLinkAxes: false } });
  assert.deepEqual([apart.gridSpacingX, apart.gridSpacingY], [40, 90]);
  assert.equal(gridSettings({ settings: { gridSpacingX: 1000 } }).gridSpacingX, 256);
  assert.equal(gridSettings({ settings: Object.create({ gridSpacingX: 50 }) }).gridSpacingX, 24, 'only own keys count');
});

test('pitch on screen', () => {
  const cases = [
    // spacing, scale, minPx, fade -> step, fade
    [24, 1, 8, false, 24, 1],
    [24, 0.2, 8, false, 9.6, 1],
    [24, 0.01, 8, false, 15.36, 1],
    [24, 0.25, 8, true, 6, 0.5],
    [24, 1 / 6, 8, true, 4, 0],
    [24, 0.1, 8, true, 2.4, 0],
    [24, 0.5, 8, true, 12, 1],
    ['x', 'y', 'z', false, 24, 1],
    [24, 0, 8, false, 8, 0],
    [24, -1, 12, true, 12, 0],
    [24, 1, 0.5, false, 24, 1],
  ];
  for (const [spacing, scale, minPx, fade, step, f] of cases) {
    const got = resolvePitch(spacing, scale, minPx, fade);
    assert.ok(
      near(got.step, step) && near(got.fade, f),
      `${spacing} ${scale} ${minPx} ${fade}: ${JSON.stringify(got)}`,
    );
  }
  // Zooming far out with fade off never packs lines below the minimum.
  for (let scale = 1; scale > 1e-6; scale /= 3) {
    assert.ok(resolvePitch(24, scale, 8, false).step >= 8);
  }
});

test('drawing variables', () => {
  const plain = gridCssVars(gridSettings(null), { scale: 1, x: 10, y: -5 });
  assert.deepEqual(plain, {
    '--board-grid-step-x': '24px',
    '--board-grid-step-y': '24px',
    '--board-grid-major-x': '24px',
    '--board-grid-major-y': '24px',
    '--board-grid-x': '10px',
    '--board-grid-y': '-5px',
    '--board-grid-thick': '1px',
    '--board-grid-major-thick': '2px',
    '--board-grid-ink-v': 'var(--grid-ink)',
    '--board-grid-ink-h': 'var(--grid-ink)',
    '--board-grid-ink-major-v': 'transparent',
    '--board-grid-ink-major-h': 'transparent',
  });
  const half = gridCssVars(
    { gridOpacity: 50, gridMajorEvery: 5, gridColour: '#336699', gridThickness: 2 },
    { scale: 1 },
  );
  assert.equal(half['--board-grid-ink-v'], 'color-mix(in srgb, #336699 50.0%, transparent)');
  assert.equal(half['--board-grid-ink-major-h'], 'color-mix(in srgb, #336699 80.0%, transparent)');
  assert.equal(half['--board-grid-major-x'], '120px');
  assert.deepEqual([half['--board-grid-thick'], half['--board-grid-major-thick']], ['2px', '3px']);
  assert.equal(gridCssVars({ gridMajorEvery: 1 })['--board-grid-ink-major-v'], 'transparent', 'one is no hierarchy');
  assert.equal(gridCssVars({ gridMajorEvery: 2 })['--board-grid-ink-major-v'], 'var(--grid-ink)');
  const faded = gridCssVars({ gridZoomFade: true }, { scale: 0.25, fallbackInk: '#010203' });
  assert.equal(faded['--board-grid-ink-h'], 'color-mix(in srgb, #010203 50.0%, transparent)');
  const gone = gridCssVars({ gridZoomFade: true, gridMajorEvery: 4 }, { scale: 0.1 });
  for (const k of ['-v', '-h', '-major-v', '-major-h']) assert.equal(gone[`--board-grid-ink${k}`], 'transparent');
  const off = gridCssVars({ gridShowVertical: false, gridMajorEvery: 3 });
  assert.equal(off['--board-grid-ink-v'], 'transparent');
  assert.equal(off['--board-grid-ink-major-v'], 'transparent');
  assert.equal(off['--board-grid-ink-major-h'], 'var(--grid-ink)');
  const zoomed = gridCssVars({}, { scale: 0.2 });
  assert.equal(zoomed['--board-grid-step-x'], '9.6px');
});

test('snap pitch follows the grid only when asked', () => {
  assert.equal(snapSpacingFor({ settings: { gridSpacingX: 40 } }), 24);
  assert.equal(snapSpacingFor({ settings: { gridSpacingX: 40, gridDrivesSnap: true } }), 40);
  assert.equal(snapSpacingFor({ settings: { gridSpacingX: 999, gridDrivesSnap: true } }), 256);
  assert.equal(snapSpacingFor(undefined), 24);
});
