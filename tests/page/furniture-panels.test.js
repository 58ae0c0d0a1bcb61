// The pure parts of the grid and arrange panels: the grid draft, the arrange labels and the
// slider's spacing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { gridDraft, gridReadout, GRID_COMMIT_LABEL } from '../../dist-app/src/grid/grid-panel.js';
import { GRID_KNOBS, gridKnob } from '../../dist-app/src/grid/grid-model.js';
import { MODE_LABELS, sliderSpacing } from '../../dist-app/src/layout/arrange-panel.js';
import { LAYOUT_MODES } from '../../dist-app/src/layout/layout-modes.js';
import { spacingStepLabel } from '../../dist-app/src/chrome/chrome-dock-model.js';

test('the grid draft cleans every knob and links the down gap when asked', () => {
  assert.equal(GRID_COMMIT_LABEL, 'grid:settings');
  const d = gridDraft({
    gridSpacingX: 1000,
    gridSpacingY: 30,
    gridLinkAxes: true,
    gridColour: '#ABC',
    gridOpacity: 52,
  });
  assert.equal(d.gridSpacingX, 256);
  assert.equal(d.gridSpacingY, 256);
  assert.equal(d.gridColour, '#aabbcc');
  assert.equal(d.gridOpacity, 52);
  assert.deepEqual(
    Object.keys(d),
    GRID_KNOBS.map((k) => k.key),
  );
  const apart = gridDraft({ gridSpacingX: 40, gridSpacingY: 30, gridLinkAxes: false, gridColour: '#12' });
  assert.deepEqual([apart.gridSpacingX, apart.gridSpacingY, apart.gridColour], [40, 30, '']);
  assert.equal(gridReadout(gridKnob('gridSpacingX'), 24), '24 units');
  assert.equal(gridReadout(gridKnob('gridOpacity'), 60), '60 %');
});

test('the arrange modes and the line length', () => {
  assert.deepEqual(Object.keys(MODE_LABELS), [...LAYOUT_MODES]);
  assert.deepEqual(Object.values(MODE_LABELS), ['Wide', 'Tree', 'Down', 'Right', 'Outline', 'Octopus', 'Circle']);
  assert.ok(Object.isFrozen(MODE_LABELS));
  const cases = [
    [1, 1],
    [0.2, 0.35],
    [9, 3],
    [-1, 1],
    ['abc', 1],
    ['1.5', 1.5],
    [0, 1],
  ];
  for (const [v, want] of cases) assert.equal(sliderSpacing(v), want, String(v));
  assert.equal(spacingStepLabel(sliderSpacing(1)), 'Default · 1.00x');
  assert.equal(spacingStepLabel(0.625), 'Tight · 0.63x', 'the earlier step on a tie');
});
