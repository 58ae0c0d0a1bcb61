// The one writer of colour tokens on the page body. Two things paint there: the user's own
// colours (board background, UI and text colours, as palettes worked out from the theme) and the
// brightness, which works the inks out again from the grounds those leave. Both write the same
// tokens, so one place keeps them in order: the theme, then the user's colours, then the
// brightness over both. At the default brightness only the user's colours are painted.

import { brightnessPaletteFor, BRIGHTNESS_TOKENS } from './brightness-palette.js';
import { BRIGHTNESS_DEFAULT } from './brightness.js';
import { relativeLuminance } from './themes.js';

// A ground darker than this takes light ink (the same line the board palettes draw).
const DARK_BELOW = 0.1791;

const pages = new WeakMap();

function stateOf(page) {
  let s = pages.get(page);
  if (!s) {
    s = { layers: new Map(), level: BRIGHTNESS_DEFAULT, painted: new Set() };
    pages.set(page, s);
  }
  return s;
}

function computed(page) {
  try {
    return page.defaultView.getComputedStyle(page.body);
  } catch {
    return null;
  }
}

function read(page, tokens) {
  const cs = computed(page);
  return Object.fromEntries(tokens.map((t) => [t, cs ? cs.getPropertyValue(t).trim().toLowerCase() : '']));
}

// Runs `fn` with nothing of ours painted on the body, then paints back what was there.
function bare(page, fn) {
  const style = page?.body?.style;
  if (!style) return fn();
  const { painted } = stateOf(page);
  const kept = [...painted].map((t) => [t, style.getPropertyValue(t)]);
  for (const [t] of kept) style.removeProperty(t);
  try {
    return fn();
  } finally {
    for (const [t, v] of kept) if (v) style.setProperty(t, v);
  }
}

function repaint(page) {
  const style = page?.body?.style;
  if (!style) return;
  const s = stateOf(page);
  for (const t of s.painted) style.removeProperty(t);
  const user = Object.assign({}, ...s.layers.values());
  const out =
    s.level === BRIGHTNESS_DEFAULT
      ? user
      : { ...user, ...brightnessPaletteFor(s.level, { ...read(page, BRIGHTNESS_TOKENS), ...user }) };
  // The engine draws its own parts of form controls (a select's arrow, a scroll bar) by the
  // colour scheme: a light theme dimmed to dark grounds asks for the dark one.
  const base = relativeLuminance(out['--surface-base']);
  if (s.level !== BRIGHTNESS_DEFAULT && base !== null) out['color-scheme'] = base < DARK_BELOW ? 'dark' : 'light';
  for (const [t, v] of Object.entries(out)) style.setProperty(t, v);
  s.painted = new Set(Object.keys(out));
}

/** The active theme's own values of these tokens, as if nothing were painted. */
export function themeTokens(tokens, page = globalThis.document) {
  return bare(page, () => read(page, tokens));
}

/** Replaces one group of the user's colours (a token-to-colour map; empty clears it). */
export function paintUserColours(group, colours, page = globalThis.document) {
  if (!page || typeof page !== 'object') return;
  const s = stateOf(page);
  if (colours && Object.keys(colours).length) s.layers.set(group, { ...colours });
  else s.layers.delete(group);
  repaint(page);
}

/** Paints the inks and grounds of a brightness (a clean level); nothing at the default. */
export function paintBrightness(level, page = globalThis.document) {
  if (!page || typeof page !== 'object') return;
  stateOf(page).level = level;
  repaint(page);
}

/** Works everything out again from the theme now active. */
export function repaintTokens(page = globalThis.document) {
  if (page && typeof page === 'object' && pages.has(page)) repaint(page);
}
