// The highlight palette: colours that stay legible (contrast at least MARK_FLOOR)
// on every surface of every theme, derived once when the module loads, plus
// the colour arithmetic the settings, colour claims and the board cleaner share.

import { hexChannels, channelsToHex } from '../theme/themes.js';

export const MARK_FLOOR = 3;
export const MIN_SEPARATION = 0.06;
export const DEFAULT_USER_COLOUR = 'h200';
export const DEFAULT_AI_COLOUR = 'h035';

export const THEME_SURFACES = Object.freeze({
  signal: Object.freeze({ mode: 'dark', canvas: '#12121c', card: '#182f39' }),
  bright: Object.freeze({ mode: 'light', canvas: '#c7c4bc', card: '#e9e7e2' }),
  contrast: Object.freeze({ mode: 'dark', canvas: '#000000', card: '#262626' }),
});

const HUE_NAMES = Object.freeze([
  'Red',
  'Vermilion',
  'Orange',
  'Amber',
  'Gold',
  'Yellow',
  'Chartreuse',
  'Lime',
  'Green',
  'Emerald',
  'Jade',
  'Spring',
  'Teal',
  'Cyan',
  'Sky',
  'Azure',
  'Blue',
  'Indigo',
  'Violet',
  'Purple',
  'Magenta',
  'Fuchsia',
  'Pink',
  'Rose',
]);

const SATURATIONS = Object.freeze([0.92, 0.8, 0.68, 0.56, 0.44]);

function srgbLinear(channel, threshold) {
  const c = channel / 255;
  return c <= threshold ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
}

/** Relative luminance (WCAG); null for a value that is not a colour. */
export function luminance(hex) {
  const c = hexChannels(hex);
  if (!c) return null;
  const [r, g, b] = c.map((v) => srgbLinear(v, 0.03928));
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}

/** (lighter + 0.05) / (darker + 0.05); null when either is not a colour. */
export function contrastRatio(a, b) {
  const la = luminance(a);
  const lb = luminance(b);
  if (la === null || lb === null) return null;
  return (Math.max(la, lb) + 0.05) / (Math.min(la, lb) + 0.05);
}

/** OKLab coordinates {L, a, b}; null for a value that is not a colour. */
export function oklab(hex) {
  const c = hexChannels(hex);
  if (!c) return null;
  const [r, g, b] = c.map((v) => srgbLinear(v, 0.04045));
  const l = Math.cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const m = Math.cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const s = Math.cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {
    L: 0.2104542553 * l + 0.793617785 * m - 0.0040720468 * s,
    a: 1.9779984951 * l - 2.428592205 * m + 0.4505937099 * s,
    b: 0.0259040371 * l + 0.7827717662 * m - 0.808675766 * s,
  };
}

/** Euclidean distance of two colours in OKLab; null when either is not a colour. */
export function colourDistance(a, b) {
  const p = oklab(a);
  const q = oklab(b);
  if (!p || !q) return null;
  return Math.hypot(p.L - q.L, p.a - q.a, p.b - q.b);
}

/** The canvas and card colours of the dark themes and of the light ones. */
export function surfacesByMode() {
  const out = { dark: [], light: [] };
  for (const s of Object.values(THEME_SURFACES)) out[s.mode].push(s.canvas, s.card);
  return out;
}

function hslHex(h, s, l) {
  const a = s * Math.min(l, 1 - l);
  const f = (n) => {
    const k = (n + h / 30) % 12;
    return l - a * Math.max(-1, Math.min(k - 3, 9 - k, 1));
  };
  return channelsToHex([f(0) * 255, f(8) * 255, f(4) * 255]);
}

// Lightness runs in whole hundredths so the steps do not drift.
function firstLegible(hue, fromL, toL, surfaces) {
  const dir = toL >= fromL ? 1 : -1;
  for (const s of SATURATIONS) {
    for (let i = fromL; dir > 0 ? i <= toL : i >= toL; i += dir) {
      const hex = hslHex(hue, s, i / 100);
      if (surfaces.every((bg) => contrastRatio(hex, bg) >= MARK_FLOOR)) return hex;
    }
  }
  return null;
}

/** Derives the palette entries from the theme surfaces. */
export function derivePalette() {
  const { dark, light } = surfacesByMode();
  const out = [];
  for (let hue = 0; hue < 360; hue += 5) {
    const onDark = firstLegible(hue, 42, 92, dark);
    const onLight = firstLegible(hue, 50, 6, light);
    if (!onDark || !onLight) continue;
    const crowded = out.some(
      (e) => colourDistance(onDark, e.onDark) < MIN_SEPARATION || colourDistance(onLight, e.onLight) < MIN_SEPARATION,
    );
    if (crowded) continue;
    const name = HUE_NAMES[Math.floor(hue / 15)];
    const same = out.filter((e) => e.label === name || e.label.startsWith(`${name} `)).length;
    out.push(
      Object.freeze({
        id: `h${String(hue).padStart(3, '0')}`,
        label: same ? `${name} ${same + 1}` : name,
        onDark,
        onLight,
      }),
    );
  }
  return out;
}

export const PALETTE = Object.freeze(derivePalette());

const BY_ID = new Map(PALETTE.map((e) => [e.id, e]));

/** Null when the palette can serve its defaults, else the fault as a sentence. */
export function paletteTableError(palette = PALETTE) {
  if (!palette.length) return 'highlight palette: no hue is legible on every theme surface, so the palette is empty.';
  for (const id of [DEFAULT_USER_COLOUR, DEFAULT_AI_COLOUR]) {
    if (!palette.some((e) => e.id === id))
      return `highlight palette: the default colour "${id}" is not in the palette.`;
  }
  return null;
}

const tableFault = paletteTableError();
if (tableFault) throw new Error(tableFault);

/** The palette entry of an id, or null. */
export function paletteEntry(id) {
  return (typeof id === 'string' && BY_ID.get(id)) || null;
}

/** The colour of a highlight id on a theme; an unknown id falls back to the user's default. */
export function highlightHex(id, themeId) {
  const entry = paletteEntry(id) || paletteEntry(DEFAULT_USER_COLOUR) || PALETTE[0];
  const surface =
    THEME_SURFACES[themeId] && Object.hasOwn(THEME_SURFACES, themeId) ? THEME_SURFACES[themeId] : THEME_SURFACES.signal;
  return surface.mode === 'light' ? entry.onLight : entry.onDark;
}

/** The free palette id farthest from every taken one; null when all are taken. */
export function mostDistinctId(takenIds) {
  const taken = [];
  for (const id of takenIds ?? []) {
    const e = paletteEntry(id);
    if (e && !taken.includes(e)) taken.push(e);
  }
  if (!taken.length) return PALETTE[0].id;
  let best = null;
  let bestGap = -Infinity;
  for (const e of PALETTE) {
    if (taken.includes(e)) continue;
    let gap = Infinity;
    for (const t of taken) {
      gap = Math.min(gap, colourDistance(e.onDark, t.onDark), colourDistance(e.onLight, t.onLight));
    }
    if (gap > bestGap) {
      best = e;
      bestGap = gap;
    }
  }
  return best ? best.id : null;
}
