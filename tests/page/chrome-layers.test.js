import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  LAYER_ROLES,
  MIN_HIT_TARGET,
  BOTTOM_BAR_SCALE,
  BOTTOM_HIT,
  layerOf,
  layerVar,
  layerCssProps,
  above,
  installLayerVars,
  layerTableError,
} from '../../dist-app/src/chrome/chrome-layers.js';

test('the layer table stacks in its order and is published with the hit sizes', () => {
  assert.deepEqual(LAYER_ROLES, [
    'board',
    'panel',
    'drawer',
    'radar',
    'bar',
    'spotlight',
    'banner',
    'utility',
    'menu',
    'spot-card',
    'boot',
    'dialog',
    'notice',
  ]);
  assert.deepEqual(LAYER_ROLES.map(layerOf), [0, 30, 40, 44, 45, 46, 48, 50, 70, 75, 80, 100, 110]);
  assert.equal(MIN_HIT_TARGET, 26);
  assert.equal(BOTTOM_BAR_SCALE, 0.9);
  assert.equal(BOTTOM_HIT, 23);
  const props = layerCssProps();
  assert.equal(props.length, 15);
  assert.deepEqual(props[0], ['--chrome-z-board', '0']);
  assert.deepEqual(props[8], ['--chrome-z-menu', '70']);
  assert.deepEqual(props.slice(-2), [
    ['--chrome-min-hit', '26px'],
    ['--chrome-bottom-hit', '23px'],
  ]);
  assert.equal(layerVar('dialog'), '--chrome-z-dialog');
  assert.equal(above('menu', 'bar'), true);
  assert.equal(above('bar', 'menu'), false);
  assert.equal(above('bar', 'bar'), false);
});

test('an unknown layer role throws its sentence, also inside `above`', () => {
  for (const role of ['floor', '', undefined, 'Menu']) {
    assert.throws(() => layerOf(role), { message: `chrome-layers: unknown layer role "${role}"` });
  }
  assert.throws(() => above('menu', 'floor'), /unknown layer role "floor"/);
});

test('installing writes every pair on the root, and answers false without one', () => {
  const vars = new Map();
  const doc = { documentElement: { style: { setProperty: (k, v) => vars.set(k, v) } } };
  assert.equal(installLayerVars(doc), true);
  assert.deepEqual([...vars], layerCssProps());
  assert.equal(installLayerVars({}), false);
  assert.equal(installLayerVars(null), false);
});

test('a broken layer table is named by its fault', () => {
  const cases = [
    [[], 'chrome-layers: the layer table is empty.'],
    [
      [
        ['board', 0],
        ['board', 1],
      ],
      'chrome-layers: layer "board" is declared twice.',
    ],
    [
      [
        ['board', 0],
        ['panel', 0],
      ],
      'chrome-layers: layer "panel" does not stack above the one before it.',
    ],
    [[['board', 'high']], 'chrome-layers: layer "board" has no whole stacking number.'],
    [[['', 3]], 'chrome-layers: a layer has no usable role.'],
    [
      [
        ['board', 0],
        ['panel', 30],
      ],
      null,
    ],
  ];
  for (const [table, sentence] of cases) assert.equal(layerTableError(table), sentence, JSON.stringify(table));
  assert.equal(layerTableError(), null);
});
