// Theme list, colour parsing and the palettes derived from a user's own colours.
// Pure: nothing here touches the page; the appliers live in theme-apply.js.

export const THEMES = Object.freeze([
  Object.freeze({ id: 'signal', label: 'Default' }),
  Object.freeze({ id: 'bright', label: 'Bright' }),
  Object.freeze({ id: 'contrast', label: 'Contrast' }),
]);

export const DEFAULT_THEME = 'signal';

const THEME_IDS = new Set(THEMES.map((t) => t.id));

// Token groups a user colour replaces; the first token of the chrome and ink
// groups is the base the chosen colour becomes.
export const BOARD_PALETTE_TOKENS = Object.freeze(['--canvas-bg', '--card-bg', '--card-line', '--edge-stroke']);
export const CHROME_PALETTE_TOKENS = Object.freeze([
  '--surface-base',
  '--surface-raised',
  '--surface-sunken',
  '--surface-inset',
]);
export const INK_PALETTE_TOKENS = Object.freeze(['--text-primary', '--text-secondary', '--text-muted']);

// A background at or above this luminance counts as light: its derived shades go darker.
const DARK_BACKGROUND_BELOW = 0.1791;
const CARD_STEP = 1.39;
const CARD_LINE_STEP = 2.11;
const CABLE_STEP = 1.77;
const RELIGHT_HALVINGS = 40;
const RELIGHT_K_MAX = 32;

/** The name when it is a theme id, else the default theme. */
export function cleanTheme(name) {
  return typeof name === 'string' && THEME_IDS.has(name) ? name : DEFAULT_THEME;
}

/** The class the page body carries while a theme is active. */
export function themeClass(id) {
  return `theme-${id}`;
}

/** The theme after `id` in cycle order, wrapping to the first. */
export function nextTheme(id) {
  const at = THEMES.findIndex((t) => t.id === cleanTheme(id));
  return THEMES[(at + 1) % THEMES.length].id;
}

/** Null when the theme table is sound, else the first fault as a sentence. */
export function themeTableError(themes = THEMES, fallback = DEFAULT_THEME) {
  const seen = new Set();
  for (const t of themes) {
    if (!t || typeof t.id !== 'string' || !/^[a-z][a-z0-9-]*$/.test(t.id)) return 'themes: a theme has no usable id.';
    if (seen.has(t.id)) return `themes: theme "${t.id}" is declared twice.`;
    if (typeof t.label !== 'string' || !t.label) return `themes: theme "${t.id}" has no label.`;
    seen.add(t.id);
  }
  if (!seen.has(fallback)) return `themes: the default theme "${fallback}" is not in the table.`;
  return null;
}

const tableFault = themeTableError();
if (tableFault) throw new Error(tableFault);

const HEX_COLOUR = /^#([0-9a-f]{3}|[0-9a-f]{6})$/i;

/** [r, g, b] of a "#rgb" or "#rrggbb" colour (blanks around ignored), else null. */
export function hexChannels(value) {
  if (typeof value !== 'string') return null;
  const m = HEX_COLOUR.exec(value.trim());
  if (!m) return null;
  let digits = m[1];
  if (digits.length === 3) digits = digits.replace(/./g, '$&$&');
  return [0, 2, 4].map((i) => parseInt(digits.slice(i, i + 2), 16));
}

/** Lower-case "#rrggbb" of a colour, else null. */
export function normalizeHex(value) {
  const c = hexChannels(value);
  return c ? channelsToHex(c) : null;
}

/** Lower-case "#rrggbb" from channels, each rounded and held within 0..255. */
export function channelsToHex(channels) {
  return (
    '#' +
    channels
      .map((v) => {
        const n = Math.min(255, Math.max(0, Math.round(Number.isFinite(v) ? v : 0)));
        return n.toString(16).padStart(2, '0');
      })
      .join('')
  );
}

function linear(channel) {
  const c = channel / 255;
  return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

function channelLuminance([r, g, b]) {
  return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

/** Relative luminance of a colour, or null when it is not a colour. */
export function relativeLuminance(hex) {
  const c = hexChannels(hex);
  return c ? channelLuminance(c) : null;
}

function ratioOf(la, lb) {
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** The luminance one contrast step `ratio` away from `lum`, going up (lighter) or down. */
export function rung(lum, ratio, up) {
  return up ? ratio * (lum + 0.05) - 0.05 : (lum + 0.05) / ratio - 0.05;
}

// A step that would leave the range of luminance cannot keep its distance in
// that direction (a black base has nothing darker), so it goes the other way.
function rungWithin(lum, ratio, up) {
  const target = rung(lum, ratio, up);
  if (target >= 0 && target <= 1) return target;
  const other = rung(lum, ratio, !up);
  return other >= 0 && other <= 1 ? other : target;
}

function scaled(channels, k) {
  return channels.map((v) => Math.min(255, Math.max(0, Math.round(v * k))));
}

/** The colour re-lit to a target luminance, keeping its hue; pure black becomes a grey. */
export function relight(hex, target) {
  const c = hexChannels(hex);
  if (!c) return null;
  let lo = 0;
  if (c[0] === 0 && c[1] === 0 && c[2] === 0) {
    let hi = 255;
    for (let i = 0; i < RELIGHT_HALVINGS; i++) {
      const mid = (lo + hi) / 2;
      if (channelLuminance([mid, mid, mid].map(Math.round)) < target) lo = mid;
      else hi = mid;
    }
    const g = (lo + hi) / 2;
    return channelsToHex([g, g, g]);
  }
  let hi = RELIGHT_K_MAX;
  for (let i = 0; i < RELIGHT_HALVINGS; i++) {
    const mid = (lo + hi) / 2;
    if (channelLuminance(scaled(c, mid)) < target) lo = mid;
    else hi = mid;
  }
  return channelsToHex(scaled(c, (lo + hi) / 2));
}

/** Board tokens derived from a chosen background; null when it is not a colour. */
export function boardPaletteFor(background, theme) {
  const canvas = normalizeHex(background);
  if (!canvas) return null;
  const own = theme && typeof theme === 'object' ? theme : {};
  const b = relativeLuminance(canvas);
  const up = b < DARK_BACKGROUND_BELOW;
  const card = rung(b, CARD_STEP, up);
  const out = { '--canvas-bg': canvas };
  const put = (token, target) => {
    const lit = relight(own[token], target);
    if (lit) out[token] = lit;
  };
  put('--card-bg', card);
  put('--card-line', rung(card, CARD_LINE_STEP, up));
  put('--edge-stroke', rung(b, CABLE_STEP, up));
  return out;
}

function groupPaletteFor(tokens, chosen, theme) {
  const base = normalizeHex(chosen);
  if (!base) return null;
  const own = theme && typeof theme === 'object' ? theme : {};
  const out = { [tokens[0]]: base };
  const themeBase = relativeLuminance(own[tokens[0]]);
  if (themeBase === null) return out;
  const lum = relativeLuminance(base);
  for (const token of tokens.slice(1)) {
    const l = relativeLuminance(own[token]);
    if (l === null) continue;
    out[token] = relight(base, rungWithin(lum, ratioOf(themeBase, l), l > themeBase));
  }
  return out;
}

/** Surface tokens derived from the chosen UI colour; null when it is not a colour. */
export function chromePaletteFor(base, theme) {
  return groupPaletteFor(CHROME_PALETTE_TOKENS, base, theme);
}

/** Text tokens derived from the chosen text colour; null when it is not a colour. */
export function inkPaletteFor(ink, theme) {
  return groupPaletteFor(INK_PALETTE_TOKENS, ink, theme);
}
