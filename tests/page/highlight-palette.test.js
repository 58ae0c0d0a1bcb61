import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  PALETTE,
  paletteEntry,
  highlightHex,
  mostDistinctId,
  luminance,
  contrastRatio,
  oklab,
  colourDistance,
  surfacesByMode,
  derivePalette,
  DEFAULT_USER_COLOUR,
  DEFAULT_AI_COLOUR,
  MARK_FLOOR,
  MIN_SEPARATION,
  paletteTableError,
} from '../../dist-app/src/highlight/highlight-palette.js';

test('the derived palette has the sixteen expected hues with their names', () => {
  assert.deepEqual(
    PALETTE.map((e) => `${e.id} ${e.label}`),
    [
      'h000 Red',
      'h020 Vermilion',
      'h035 Orange',
      'h055 Amber',
      'h080 Yellow',
      'h155 Jade',
      'h180 Teal',
      'h200 Cyan',
      'h210 Sky',
      'h235 Azure',
      'h260 Indigo',
      'h275 Violet',
      'h290 Purple',
      'h305 Magenta',
      'h320 Fuchsia',
      'h335 Pink',
    ],
  );
  assert.equal(DEFAULT_USER_COLOUR, 'h200');
  assert.equal(DEFAULT_AI_COLOUR, 'h035');
  assert.deepEqual(paletteEntry('h200'), { id: 'h200', label: 'Cyan', onDark: '#098cce', onLight: '#0771a6' });
  assert.ok(Object.isFrozen(PALETTE) && PALETTE.every(Object.isFrozen));
  assert.equal(paletteTableError(), null);
});

test('every entry keeps the contrast floor on its surfaces and the separation from the others', () => {
  const { dark, light } = surfacesByMode();
  assert.deepEqual(dark, ['#12121c', '#182f39', '#000000', '#262626']);
  assert.deepEqual(light, ['#c7c4bc', '#e9e7e2']);
  for (const e of PALETTE) {
    assert.match(e.onDark, /^#[0-9a-f]{6}$/);
    assert.match(e.onLight, /^#[0-9a-f]{6}$/);
    for (const bg of dark) assert.ok(contrastRatio(e.onDark, bg) >= MARK_FLOOR, `${e.id} on ${bg}`);
    for (const bg of light) assert.ok(contrastRatio(e.onLight, bg) >= MARK_FLOOR, `${e.id} on ${bg}`);
  }
  for (let i = 0; i < PALETTE.length; i++) {
    for (let j = 0; j < i; j++) {
      const a = PALETTE[i];
      const b = PALETTE[j];
      assert.ok(colourDistance(a.onDark, b.onDark) >= MIN_SEPARATION, `${a.id} / ${b.id} dark`);
      assert.ok(colourDistance(a.onLight, b.onLight) >= MIN_SEPARATION, `${a.id} / ${b.id} light`);
    }
  }
  assert.deepEqual(derivePalette(), [...PALETTE]);
});

test('colour arithmetic', () => {
  const cases = [
    [() => luminance('#ffffff'), 1],
    [() => luminance('#000'), 0],
    [() => luminance('#fff'), 1],
    [() => contrastRatio('#000000', '#ffffff'), 21],
    [() => contrastRatio('#ffffff', '#000000'), 21],
    [() => colourDistance('#abc', '#aabbcc'), 0],
  ];
  for (const [run, want] of cases) assert.ok(Math.abs(run() - want) < 1e-9, String(run));
  const white = oklab('#ffffff');
  assert.ok(Math.abs(white.L - 1) < 1e-4 && Math.abs(white.a) < 1e-4 && Math.abs(white.b) < 1e-4);
  const red = oklab('#ff0000');
  assert.ok(Math.abs(red.L - 0.62796) < 1e-4 && Math.abs(red.a - 0.22486) < 1e-4 && Math.abs(red.b - 0.12585) < 1e-4);
  for (const bad of ['red', '#12345', null, 7]) {
    assert.equal(luminance(bad), null);
    assert.equal(oklab(bad), null);
    assert.equal(contrastRatio(bad, '#fff'), null);
    assert.equal(colourDistance('#fff', bad), null);
  }
});

test('highlightHex picks the colour for the theme, with fallbacks', () => {
  const cases = [
    ['h200', 'signal', '#098cce'],
    ['h200', 'contrast', '#098cce'],
    ['h200', 'bright', '#0771a6'],
    ['h999', 'bright', '#0771a6'],
    ['h035', 'no-such-theme', paletteEntry('h035').onDark],
    ['h035', 'toString', paletteEntry('h035').onDark],
    [null, undefined, '#098cce'],
  ];
  for (const [id, theme, want] of cases) assert.equal(highlightHex(id, theme), want, `${id} ${theme}`);
  assert.equal(paletteEntry('h999'), null);
  assert.equal(paletteEntry('constructor'), null);
});

test('mostDistinctId', () => {
  const all = PALETTE.map((e) => e.id);
  assert.equal(mostDistinctId([]), 'h000');
  assert.equal(mostDistinctId(undefined), 'h000');
  assert.equal(mostDistinctId(['nope', 'h999']), 'h000');
  assert.equal(mostDistinctId(all), null);
  assert.equal(mostDistinctId(new Set(all)), null);
  // The answer is free and its nearest taken colour is at least as far as any other free entry's.
  for (const taken of [['h200'], ['h000', 'h200'], ['h035', 'h200', 'h290'], all.slice(1)]) {
    const got = mostDistinctId(taken);
    assert.ok(got && !taken.includes(got));
    const gapOf = (id) =>
      Math.min(
        ...taken.map((t) =>
          Math.min(
            colourDistance(paletteEntry(id).onDark, paletteEntry(t).onDark),
            colourDistance(paletteEntry(id).onLight, paletteEntry(t).onLight),
          ),
        ),
      );
    for (const id of all) if (!taken.includes(id)) assert.ok(gapOf(got) >= gapOf(id), `${got} vs ${id}`);
  }
  assert.equal(mostDistinctId(all.slice(1)), 'h000');
});
