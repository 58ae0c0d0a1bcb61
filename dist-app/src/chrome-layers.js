// The page's stacking layers and hit sizes. One table says which role stacks over which;
// every role is published as a root style variable so the style sheets never repeat a number.

const LAYER_TABLE = Object.freeze([
  ['board', 0],
  ['panel', 30],
  ['drawer', 40],
  ['radar', 44],
  ['bar', 45],
  ['spotlight', 46],
  ['banner', 48],
  ['utility', 50],
  ['menu', 70],
  // The quick intro's card of words: over the menus and panels its own demonstrations open.
  ['spot-card', 75],
  ['boot', 80],
  ['dialog', 100],
  ['notice', 110],
]);

export const MIN_HIT_TARGET = 26;
export const BOTTOM_BAR_SCALE = 0.9;
export const BOTTOM_HIT = Math.round(MIN_HIT_TARGET * BOTTOM_BAR_SCALE);

/** Null when the layer table is sound, else its first fault as a sentence. */
export function layerTableError(table = LAYER_TABLE) {
  if (!Array.isArray(table) || table.length === 0) return 'chrome-layers: the layer table is empty.';
  const seen = new Set();
  let last = -Infinity;
  for (const row of table) {
    const [role, z] = Array.isArray(row) ? row : [];
    if (typeof role !== 'string' || !/^[a-z][a-z-]*$/.test(role)) return 'chrome-layers: a layer has no usable role.';
    if (seen.has(role)) return `chrome-layers: layer "${role}" is declared twice.`;
    if (!Number.isInteger(z)) return `chrome-layers: layer "${role}" has no whole stacking number.`;
    // Table order is stacking order: a row that does not rise would make `above` lie.
    if (z <= last) return `chrome-layers: layer "${role}" does not stack above the one before it.`;
    seen.add(role);
    last = z;
  }
  return null;
}

const tableFault = layerTableError();
if (tableFault) throw new Error(tableFault);

const Z = new Map(LAYER_TABLE);

export const LAYER_ROLES = Object.freeze(LAYER_TABLE.map(([role]) => role));

/** The stacking number of a layer role; a role not in the table is a programming error. */
export function layerOf(role) {
  if (typeof role !== 'string' || !Z.has(role)) throw new Error(`chrome-layers: unknown layer role "${role}"`);
  return Z.get(role);
}

export function layerVar(role) {
  return `--chrome-z-${role}`;
}

/** Every root style variable of this module as [name, value] pairs: the layers, then the hit sizes. */
export function layerCssProps() {
  return [
    ...LAYER_TABLE.map(([role, z]) => [layerVar(role), String(z)]),
    ['--chrome-min-hit', `${MIN_HIT_TARGET}px`],
    ['--chrome-bottom-hit', `${BOTTOM_HIT}px`],
  ];
}

/** True when layer `a` stacks over layer `b`. */
export function above(a, b) {
  return layerOf(a) > layerOf(b);
}

/** Writes every variable on the document root; false when there is no root to write on. */
export function installLayerVars(doc = globalThis.document) {
  const style = doc?.documentElement?.style;
  if (!style || typeof style.setProperty !== 'function') return false;
  for (const [name, value] of layerCssProps()) style.setProperty(name, value);
  return true;
}

installLayerVars();
