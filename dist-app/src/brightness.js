// The app brightness range: a filter over the whole page, stored per board. At the default
// brightness the page carries no filter at all: a filter on the root, even one that changes
// nothing, makes the engine paint the whole page again on every frame the board moves.

export const BRIGHTNESS_MIN = 0.25;
export const BRIGHTNESS_MAX = 1.75;
export const BRIGHTNESS_DEFAULT = 1;
export const BRIGHTNESS_STEP = 0.05;
export const BRIGHTNESS_VAR = '--app-brightness';
// Set on the root while the brightness is not the default one: the base sheet filters only then.
export const BRIGHTNESS_ATTR = 'data-app-brightness';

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
