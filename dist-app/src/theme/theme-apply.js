// Applies a theme or a brightness to the page and, when a board is given, to its
// settings. Picking them is written into the board directly, outside the undo
// history; the caller saves. The page document is a parameter so the frame can
// hand over its own and tests a small stand-in.

import { THEMES, cleanTheme, nextTheme, themeClass } from './themes.js';
import { BRIGHTNESS_VAR, cleanBrightness } from './brightness.js';
import { paintBrightness, repaintTokens } from './token-paint.js';

function settingsOf(doc) {
  const s = doc && typeof doc === 'object' ? doc.settings : null;
  return s && typeof s === 'object' ? s : null;
}

/** Cleans the name, makes it the body's only theme class, records it on the board; answers the id. */
export function applyTheme(name, doc, page = globalThis.document) {
  const id = cleanTheme(name);
  const body = page?.body;
  if (body) {
    for (const t of THEMES) body.classList.remove(themeClass(t.id));
    body.classList.add(themeClass(id));
    repaintTokens(page);
  }
  const settings = settingsOf(doc);
  if (settings) settings.theme = id;
  return id;
}

/**
 * Cleans the value and sets the page brightness; records it on the board when one is given.
 * The brightness is painted as colours (token-paint.js), never as a filter: a filter dims the
 * text with its ground, and any filter on the root has the page painted again on every frame.
 */
export function applyBrightness(value, doc, page = globalThis.document) {
  const v = cleanBrightness(value);
  page?.documentElement?.style?.setProperty(BRIGHTNESS_VAR, String(v));
  paintBrightness(v, page);
  const settings = settingsOf(doc);
  if (settings) settings.appBrightness = v;
  return v;
}

/** Applies the theme after the board's current one, wrapping round. */
export function cycleTheme(doc, page = globalThis.document) {
  return applyTheme(nextTheme(settingsOf(doc)?.theme), doc, page);
}

const HEX6 = /^#[0-9a-f]{6}$/;

/** A colour token's live value on the page body ("#rrggbb"), or null when it is not one. */
export function liveToken(token, page = globalThis.document) {
  try {
    const v = page.defaultView.getComputedStyle(page.body).getPropertyValue(token).trim().toLowerCase();
    return HEX6.test(v) ? v : null;
  } catch {
    return null;
  }
}

/**
 * Calls `paint` whenever what the tokens resolve to may have changed: a theme switch (the body's
 * class) or colours painted on the body (its style). Picking a theme is no board change, so a
 * preview that only repaints on changes would keep the old theme's colours. Answers a stop.
 */
export function followTheme(paint, page = globalThis.document) {
  const Observer = page?.defaultView?.MutationObserver;
  if (!page?.body || typeof Observer !== 'function') return () => {};
  let queued = false;
  const watch = new Observer(() => {
    if (queued) return;
    queued = true;
    queueMicrotask(() => {
      queued = false;
      paint();
    });
  });
  watch.observe(page.body, { attributes: true, attributeFilter: ['class', 'style'] });
  return () => watch.disconnect();
}
