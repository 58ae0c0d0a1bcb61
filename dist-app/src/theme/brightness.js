// The app brightness range, stored per board. It is painted as colours (brightness-palette.js),
// so that text keeps its contrast at every level; the root variable says the level in force.

export const BRIGHTNESS_MIN = 0.25;
export const BRIGHTNESS_MAX = 1.75;
export const BRIGHTNESS_DEFAULT = 1;
export const BRIGHTNESS_STEP = 0.05;
export const BRIGHTNESS_VAR = '--app-brightness';

/** Any value as a legal brightness: held in range, on a 0.05 step, three decimals. */
export function cleanBrightness(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return BRIGHTNESS_DEFAULT;
  const held = Math.min(BRIGHTNESS_MAX, Math.max(BRIGHTNESS_MIN, value));
  const stepped = Math.round(held / BRIGHTNESS_STEP) * BRIGHTNESS_STEP;
  return Math.round(stepped * 1000) / 1000;
}

/** "125%" for 1.25. */
export function brightnessLabel(value) {
  return `${Math.round(cleanBrightness(value) * 100)}%`;
}
