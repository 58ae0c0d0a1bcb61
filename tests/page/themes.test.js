import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  THEMES,
  DEFAULT_THEME,
  cleanTheme,
  nextTheme,
  themeTableError,
  normalizeHex,
  relativeLuminance,
  relight,
  rung,
  boardPaletteFor,
  chromePaletteFor,
  inkPaletteFor,
  BOARD_PALETTE_TOKENS,
  CHROME_PALETTE_TOKENS,
  INK_PALETTE_TOKENS,
} from '../../dist-app/src/theme/themes.js';
import {
  cleanBrightness,
  brightnessLabel,
  BRIGHTNESS_MIN,
  BRIGHTNESS_MAX,
  BRIGHTNESS_DEFAULT,
  BRIGHTNESS_STEP,
  BRIGHTNESS_VAR,
} from '../../dist-app/src/theme/brightness.js';
import { applyTheme, applyBrightness, cycleTheme } from '../../dist-app/src/theme/theme-apply.js';
import { busyRing, setBusy } from '../../dist-app/src/common/busy-ring.js';
import { THEME_SURFACES, contrastRatio } from '../../dist-app/src/highlight/highlight-palette.js';

// A stand-in for the few page members the appliers touch.
function fakePage(classes = []) {
  const set = new Set(classes);
  const vars = new Map();
  const rootAttrs = new Map();
  return {
    body: { classList: { add: (c) => set.add(c), remove: (c) => set.delete(c) } },
    documentElement: {
      style: { setProperty: (k, v) => vars.set(k, v) },
      setAttribute: (k, v) => rootAttrs.set(k, v),
      removeAttribute: (k) => rootAttrs.delete(k),
    },
    rootAttrs,
    classes: set,
    vars,
    createElement: (tag) => {
      const attrs = new Map();
      return {
        tag,
        className: '',
        attrs,
        setAttribute: (k, v) => attrs.set(k, v),
        removeAttribute: (k) => attrs.delete(k),
      };
    },
  };
}

const ratio = (a, b) => contrastRatio(a, b);

test('theme table and cleaning', () => {
  assert.deepEqual(
    THEMES.map((t) => [t.id, t.label]),
    [
      ['signal', 'Default'],
      ['bright', 'Bright'],
      ['contrast', 'Contrast'],
    ],
  );
  assert.equal(DEFAULT_THEME, 'signal');
  assert.equal(themeTableError(), null);
  assert.match(
    themeTableError(
      [
        { id: 'a', label: 'A' },
        { id: 'a', label: 'B' },
      ],
      'a',
    ),
    /declared twice/,
  );
  assert.match(themeTableError([{ id: 'a', label: 'A' }], 'signal'), /default theme "signal" is not in the table/);
  for (const [v, want] of [
    ['bright', 'bright'],
    ['contrast', 'contrast'],
    ['Bright', 'signal'],
    ['', 'signal'],
    [null, 'signal'],
    [3, 'signal'],
    ['toString', 'signal'],
  ]) {
    assert.equal(cleanTheme(v), want, String(v));
  }
  assert.deepEqual(['signal', 'bright', 'contrast', 'junk'].map(nextTheme), ['bright', 'contrast', 'signal', 'bright']);
});

test('brightness cleaning and labels', () => {
  assert.deepEqual(
    [BRIGHTNESS_MIN, BRIGHTNESS_MAX, BRIGHTNESS_DEFAULT, BRIGHTNESS_STEP, BRIGHTNESS_VAR],
    [0.25, 1.75, 1, 0.05, '--app-brightness'],
  );
  const cases = [
    [0, 0.25],
    ['x', 1],
    [1.234, 1.25],
    [2, 1.75],
    [NaN, 1],
    [Infinity, 1],
    [null, 1],
    ['1.5', 1],
    [1.15, 1.15],
    [0.26, 0.25],
    [1.7749, 1.75],
    [0.3, 0.3],
  ];
  for (const [v, want] of cases) assert.equal(cleanBrightness(v), want, String(v));
  assert.equal(brightnessLabel(1.25), '125%');
  assert.equal(brightnessLabel(1.15), '115%');
  assert.equal(brightnessLabel('x'), '100%');
});

test('applyTheme keeps one theme class and records the id on a board', () => {
  const page = fakePage(['theme-bright', 'zen']);
  const doc = { settings: { theme: 'bright' } };
  assert.equal(applyTheme('contrast', doc, page), 'contrast');
  assert.deepEqual([...page.classes].sort(), ['theme-contrast', 'zen']);
  assert.equal(doc.settings.theme, 'contrast');
  assert.equal(applyTheme('nonsense', null, page), 'signal');
  assert.deepEqual([...page.classes].sort(), ['theme-signal', 'zen']);
  const bare = {};
  applyTheme('bright', bare, page);
  assert.deepEqual(bare, {}, 'a board without settings is left alone');
  assert.equal(applyTheme('bright', doc, null), 'bright', 'works without a page');
});

test('cycleTheme walks the cycle from the board theme', () => {
  const page = fakePage();
  const doc = { settings: { theme: 'contrast' } };
  assert.equal(cycleTheme(doc, page), 'signal');
  assert.equal(cycleTheme(doc, page), 'bright');
  assert.equal(doc.settings.theme, 'bright');
  assert.ok(page.classes.has('theme-bright') && page.classes.size === 1);
});

test('applyBrightness sets the root variable and, with a board, its setting', () => {
  const page = fakePage();
  const doc = { settings: {} };
  assert.equal(applyBrightness(3, doc, page), 1.75);
  assert.equal(page.vars.get('--app-brightness'), '1.75');
  assert.equal(doc.settings.appBrightness, 1.75);
  assert.equal(applyBrightness(0.5, undefined, page), 0.5);
  assert.equal(page.vars.get('--app-brightness'), '0.5');
  assert.equal(doc.settings.appBrightness, 1.75, 'a preview leaves the board alone');
});

test('no brightness filters the page: the sheets carry no filter on the page itself', () => {
  const page = fakePage();
  for (const value of [1, 0.25, 0.5, 1.25, 1.75]) applyBrightness(value, null, page);
  assert.deepEqual([...page.rootAttrs.keys()], [], 'the root carries no mark');
  const styles = new URL('../../dist-app/styles/', import.meta.url);
  const sheets = ['base.css', 'tokens.css', 'chrome.css']
    .map((f) => readFileSync(new URL(f, styles), 'utf8'))
    .join('\n');
  const rules = sheets
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .split('}')
    .filter((r) => /(^|[;{\s])filter\s*:/.test(r));
  const onPage = rules.map((r) => r.split('{')[0].trim()).filter((sel) => /(^|[\s,])(:root|html|body)\b/.test(sel));
  assert.deepEqual(onPage, []);
});

test('busy ring and busy marks', () => {
  const page = fakePage();
  const ring = busyRing(undefined, page);
  assert.equal(ring.attrs.get('role'), 'progressbar');
  assert.equal(ring.attrs.get('aria-label'), 'Working');
  assert.equal(busyRing('Saving', page).attrs.get('aria-label'), 'Saving');
  const host = page.createElement('div');
  setBusy(host, true);
  assert.ok(host.attrs.has('data-busy'));
  setBusy(host, false);
  assert.ok(!host.attrs.has('data-busy'));
});

test('colours and re-lighting', () => {
  for (const [v, want] of [
    ['#ABC', '#aabbcc'],
    [' #a1B2c3 ', '#a1b2c3'],
    ['#12345', null],
    ['red', null],
    [null, null],
  ]) {
    assert.equal(normalizeHex(v), want, String(v));
  }
  assert.equal(rung(0.2, 2, true), 0.45);
  assert.equal(rung(0.45, 2, false), 0.2);
  for (const [hex, target] of [
    ['#336699', 0.05],
    ['#336699', 0.5],
    ['#000000', 0.3],
    ['#ff0000', 0.1],
  ]) {
    const lit = relight(hex, target);
    assert.ok(Math.abs(relativeLuminance(lit) - target) < 0.01, `${hex} -> ${lit}`);
  }
  const lit = relight('#000000', 0.3);
  assert.equal(lit.slice(1, 3), lit.slice(3, 5), 'black is re-lit as a grey');
  assert.equal(lit.slice(3, 5), lit.slice(5, 7));
  const blue = relight('#102040', 0.2);
  const [r, g, b] = [1, 3, 5].map((i) => parseInt(blue.slice(i, i + 2), 16));
  assert.ok(Math.abs(g / r - 2) < 0.1 && Math.abs(b / r - 4) < 0.2, 'the hue is kept');
});

// Each theme's own token values, read from the sheets the page ships.
function sheetTokens() {
  const read = (p) => readFileSync(new URL(`../../dist-app/styles/${p}`, import.meta.url), 'utf8');
  const block = (css, selector) => {
    const at = css.indexOf(`${selector} {`);
    assert.ok(at >= 0, selector);
    const body = css.slice(at, css.indexOf('}', at));
    return Object.fromEntries([...body.matchAll(/(--[a-z0-9-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]));
  };
  const tokens = read('tokens.css');
  const root = block(tokens, ':root');
  return {
    signal: root,
    bright: { ...root, ...block(tokens, 'body.theme-bright') },
    contrast: { ...root, ...block(read('themes/contrast.css'), 'body.theme-contrast') },
  };
}

test('the shipped sheets agree with the surfaces the highlight palette is derived from', () => {
  const themes = sheetTokens();
  for (const id of Object.keys(THEME_SURFACES)) {
    assert.equal(themes[id]['--canvas-bg'], THEME_SURFACES[id].canvas, id);
    assert.equal(themes[id]['--card-bg'], THEME_SURFACES[id].card, id);
  }
  const contrastOnly = Object.keys(themes.contrast).filter((k) => themes.contrast[k] !== themes.signal[k]);
  assert.ok(contrastOnly.includes('--accent') && !contrastOnly.includes('--markup-amber'));
  assert.equal(themes.contrast['--accent'], '#ffd400');
});

test('board palette: dark backgrounds derive lighter shades, light ones darker', () => {
  const { signal, bright } = sheetTokens();
  for (const [bg, theme, up] of [
    ['#101018', signal, true],
    ['#ffffff', bright, false],
    ['#808080', signal, false],
    ['#000', signal, true],
  ]) {
    const p = boardPaletteFor(bg, theme);
    assert.deepEqual(Object.keys(p), BOARD_PALETTE_TOKENS);
    assert.equal(p['--canvas-bg'], normalizeHex(bg));
    const lb = relativeLuminance(p['--canvas-bg']);
    const lc = relativeLuminance(p['--card-bg']);
    const ll = relativeLuminance(p['--card-line']);
    const le = relativeLuminance(p['--edge-stroke']);
    assert.equal(lc > lb, up, `${bg} card`);
    assert.equal(ll > lc, up, `${bg} line`);
    assert.equal(le > lb, up, `${bg} cable`);
    assert.ok(Math.abs(ratio(p['--card-bg'], p['--canvas-bg']) - 1.39) < 0.05, `${bg} card step`);
    assert.ok(Math.abs(ratio(p['--card-line'], p['--card-bg']) - 2.11) < 0.08, `${bg} line step`);
  }
  const partial = boardPaletteFor('#202020', { '--card-bg': '#182f39', '--card-line': 'var(--x)' });
  assert.deepEqual(
    Object.keys(partial),
    ['--canvas-bg', '--card-bg'],
    'theme values that are not colours are left out',
  );
});

test('chrome and ink palettes keep the theme distances from the chosen colour', () => {
  const { signal, contrast } = sheetTokens();
  const p = chromePaletteFor('#2a4060', signal);
  assert.deepEqual(Object.keys(p), CHROME_PALETTE_TOKENS);
  assert.equal(p['--surface-base'], '#2a4060');
  for (const t of CHROME_PALETTE_TOKENS.slice(1)) {
    const want = ratio(signal['--surface-base'], signal[t]);
    assert.ok(Math.abs(ratio(p['--surface-base'], p[t]) - want) < 0.06, t);
  }
  assert.ok(relativeLuminance(p['--surface-raised']) > relativeLuminance(p['--surface-base']));
  assert.ok(relativeLuminance(p['--surface-sunken']) < relativeLuminance(p['--surface-base']));

  // A black base has nothing darker: its shades become distinct greys.
  for (const theme of [signal, contrast]) {
    const black = chromePaletteFor('#000000', theme);
    const grey = (hex) => hex.slice(1, 3) === hex.slice(3, 5) && hex.slice(3, 5) === hex.slice(5, 7);
    for (const t of CHROME_PALETTE_TOKENS.slice(1)) {
      assert.ok(grey(black[t]), `${t} ${black[t]}`);
      if (theme[t] !== theme['--surface-base']) assert.notEqual(black[t], '#000000', t);
    }
    assert.notEqual(black['--surface-raised'], black['--surface-sunken']);
  }

  const ink = inkPaletteFor('#fff', signal);
  assert.deepEqual(Object.keys(ink), INK_PALETTE_TOKENS);
  assert.ok(relativeLuminance(ink['--text-muted']) < relativeLuminance(ink['--text-secondary']));
  assert.ok(relativeLuminance(ink['--text-secondary']) < 1);
  assert.deepEqual(inkPaletteFor('#123456', { '--text-primary': 'x', '--text-muted': '#777' }), {
    '--text-primary': '#123456',
  });
});

test('palette functions refuse what is not a colour', () => {
  const { signal } = sheetTokens();
  for (const bad of ['red', '#12345', '', null, 12, '#ggg']) {
    assert.equal(boardPaletteFor(bad, signal), null);
    assert.equal(chromePaletteFor(bad, signal), null);
    assert.equal(inkPaletteFor(bad, signal), null);
  }
});
