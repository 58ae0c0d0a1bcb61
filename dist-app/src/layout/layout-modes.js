// The layout modes: their names, order and family. Every caller that takes a
// mode from the user, a menu, a board setting or an agent goes through
// validLayoutMode, so an alias or stray blanks never reach the engine.

export const LAYOUT_MODES = Object.freeze(['wide', 'tree', 'down', 'right', 'outline', 'octopus', 'circle']);

export const MODE_FAMILY = Object.freeze({
  wide: 'hierarchy',
  tree: 'hierarchy',
  down: 'hierarchy',
  right: 'hierarchy',
  outline: 'hierarchy',
  octopus: 'radial',
  circle: 'radial',
});

const ALIASES = Object.freeze({ radial: 'circle' });

export const DEFAULT_LAYOUT_MODE = 'down';

/** The mode a text names, after trimming and lower-casing; null for anything else. */
export function validLayoutMode(mode) {
  if (typeof mode !== 'string') return null;
  const key = mode.trim().toLowerCase();
  if (Object.hasOwn(MODE_FAMILY, key)) return key;
  if (Object.hasOwn(ALIASES, key)) return ALIASES[key];
  return null;
}

export function isRadial(mode) {
  const valid = validLayoutMode(mode);
  return valid !== null && MODE_FAMILY[valid] === 'radial';
}

/** The refusal for a mode outside the table, worded for the function that refused. */
export function unknownModeMessage(where, mode) {
  return `${where}: unknown mode "${String(mode)}" (expected ${LAYOUT_MODES.join('/')})`;
}
