// Brightness painted as colours: at every level the settings offer, in each shipped theme (read
// from the real sheets) and under a user's own colours, every ink keeps the contrast AA asks of
// it on every ground it is drawn on, or all it had in the theme where that was less.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { brightnessPaletteFor, BRIGHTNESS_TOKENS } from '../../dist-app/src/theme/brightness-palette.js';
import { BRIGHTNESS_MIN, BRIGHTNESS_MAX, BRIGHTNESS_STEP } from '../../dist-app/src/theme/brightness.js';
import {
  relativeLuminance,
  chromePaletteFor,
  inkPaletteFor,
  boardPaletteFor,
} from '../../dist-app/src/theme/themes.js';
import { contrastRatio } from '../../dist-app/src/highlight/highlight-palette.js';

// Each theme's token values as the sheets declare them, plain references followed.
function sheetThemes() {
  const styles = new URL('../../dist-app/styles/', import.meta.url);
  const css = ['tokens.css', 'themes/contrast.css'].map((f) => readFileSync(new URL(f, styles), 'utf8')).join('\n');
  const blocks = {};
  for (const [, sel, body] of css.replace(/\/\*[\s\S]*?\*\//g, '').matchAll(/([^{}]+)\{([^}]*)\}/g)) {
    for (const name of sel.split(',').map((s) => s.trim())) {
      blocks[name] ??= {};
      for (const d of body.split(';')) {
        const at = d.indexOf(':');
        if (at > 0)
          blocks[name][d.slice(0, at).trim()] = d
            .slice(at + 1)
            .trim()
            .toLowerCase();
      }
    }
  }
  const themes = {
    signal: { ...blocks[':root'], ...blocks.body },
    bright: { ...blocks[':root'], ...blocks.body, ...blocks['body.theme-bright'] },
    contrast: { ...blocks[':root'], ...blocks.body, ...blocks['body.theme-contrast'] },
  };
  for (const values of Object.values(themes)) {
    for (const [k, v] of Object.entries(values)) {
      const ref = /^var\((--[\w-]+)\)$/.exec(v);
      if (ref) values[k] = values[ref[1]];
    }
  }
  return themes;
}

const THEMES = sheetThemes();
const LEVELS = [];
for (let v = BRIGHTNESS_MIN; v <= BRIGHTNESS_MAX + 1e-9; v += BRIGHTNESS_STEP) LEVELS.push(Math.round(v * 100) / 100);

// What the sheets mix, worked out as they do (sRGB channels).
function mix(tint, share, ground) {
  const c = (hex) => [1, 3, 5].map((i) => parseInt(hex.slice(i, i + 2), 16));
  const a = c(tint);
  const b = c(ground);
  return (
    '#' +
    a
      .map((v, i) =>
        Math.round(v * share + b[i] * (1 - share))
          .toString(16)
          .padStart(2, '0'),
      )
      .join('')
  );
}
function colour(values, token) {
  if (token === '--card-fill' && !/^#/.test(values[token] ?? ''))
    return mix(values['--node-default-tint'], 0.16, values['--card-bg']);
  if (token === '--card-rim-base')
    return /^#/.test(values[token] ?? '')
      ? values[token]
      : mix(values['--node-default-tint'], 0.55, values['--card-line']);
  // a pressed toggle's wash of its own accent
  if (token === 'accent-wash') return mix(values['--accent'], 0.2, values['--surface-raised']);
  // a search's mark under found words on a card
  if (token === 'card-mark')
    return /^#/.test(values['--card-mark'] ?? '')
      ? values['--card-mark']
      : mix(values['--state-dirty'], 0.38, colour(values, '--card-fill'));
  return values[token];
}

const CHROME = ['--surface-base', '--surface-raised', '--surface-sunken', '--surface-inset'];
// [ink, grounds it is drawn on, what AA asks of it there]
const PAIRS = [
  ...['--text-primary', '--text-secondary', '--text-muted'].map((t) => [t, [...CHROME, '--canvas-bg'], 4.5]),
  ['--accent', [...CHROME, 'accent-wash'], 4.5],
  ['--state-danger', CHROME, 4.5],
  ['--line-strong', CHROME, 3],
  ['--state-selected', CHROME, 3],
  ['--accent-contrast', ['--accent'], 4.5],
  ['--text-inverse', ['--state-danger'], 4.5],
  ['--card-text', ['--card-bg', '--card-fill', 'card-mark'], 4.5],
  ['--card-rim-ink', ['--card-rim-base'], 4.5],
  ['--card-line', ['--canvas-bg', '--card-bg'], 3],
  // a card's rim, what tells the card from the board
  ['--card-rim-base', ['--canvas-bg'], 3],
  ['--drop-target', ['--canvas-bg'], 3],
];

function shortfalls(own, level) {
  const now = { ...own, ...brightnessPaletteFor(level, own) };
  const out = [];
  for (const [ink, grounds, aa] of PAIRS) {
    for (const g of grounds) {
      const bar = Math.min(aa, contrastRatio(colour(own, ink), colour(own, g)));
      const got = contrastRatio(colour(now, ink), colour(now, g));
      if (!(got >= bar - 0.02)) out.push(`${level}: ${ink} on ${g} ${got?.toFixed(2)}:1 < ${bar.toFixed(2)}`);
    }
  }
  return out;
}

test('every ink stays readable on its grounds at every offered brightness, in each theme', () => {
  for (const [name, own] of Object.entries(THEMES)) {
    const faults = LEVELS.flatMap((level) => shortfalls(own, level));
    assert.deepEqual(faults, [], name);
  }
});

test("the user's own colours stay readable too", () => {
  // [theme, UI colour, text colour, board background]
  const cases = [
    ['signal', '#2a4060', '#f0e6d0', '#202a20'],
    ['bright', '#f2efe6', '#1a2a40', '#e0e8f0'],
    ['contrast', '#000000', '#ffffff', '#101010'],
  ];
  for (const [name, ui, ink, board] of cases) {
    const theme = THEMES[name];
    const own = {
      ...theme,
      ...chromePaletteFor(ui, theme),
      ...inkPaletteFor(ink, theme),
      ...boardPaletteFor(board, theme),
    };
    assert.deepEqual(
      LEVELS.flatMap((level) => shortfalls(own, level)),
      [],
      `${name} ${ui} ${ink} ${board}`,
    );
  }
});

test('the slider means what it says: lower levels are never lighter, and the ends really dim and brighten', () => {
  for (const [name, own] of Object.entries(THEMES)) {
    const base = LEVELS.map((level) =>
      relativeLuminance({ ...own, ...brightnessPaletteFor(level, own) }['--surface-base']),
    );
    for (let i = 1; i < base.length; i++)
      assert.ok(base[i] >= base[i - 1], `${name}: ${LEVELS[i]} is darker than ${LEVELS[i - 1]}`);
    const full = relativeLuminance(own['--surface-base']);
    assert.ok(base[0] < full, `${name}: the lowest level dims the ground`);
    assert.ok(base.at(-1) > full || full > 0.99, `${name}: the highest level lightens the ground`);
  }
});

test('at the default brightness nothing is painted; odd values and odd tokens are left alone', () => {
  for (const own of Object.values(THEMES)) assert.deepEqual(brightnessPaletteFor(1, own), {});
  for (const level of [0, -1, Number.NaN, '0.5', null])
    assert.deepEqual(brightnessPaletteFor(level, THEMES.signal), {}, String(level));
  assert.deepEqual(brightnessPaletteFor(0.5, {}), {});
  const painted = brightnessPaletteFor(0.5, { ...THEMES.signal, '--accent': 'var(--x)', '--surface-base': 'red' });
  assert.ok(!('--accent' in painted) && !('--surface-base' in painted));
  for (const [t, v] of Object.entries(brightnessPaletteFor(0.5, THEMES.bright))) {
    assert.ok(BRIGHTNESS_TOKENS.includes(t), t);
    assert.match(v, /^#[0-9a-f]{6}$/, t);
  }
});
