// The board grid: its knobs (board settings), their cleaning, the effective grid
// of a board and the drawing variables the renderer puts on the viewport.

import { normalizeHex } from '../theme/themes.js';

export const GRID_DEFAULT_SPACING = 24;
export const GRID_DEFAULT_MIN_PX = 8;

const knob = (key, label, group, kind, def, rest = {}) =>
  Object.freeze({ key, label, group, kind, def, min: null, max: null, step: null, unit: '', hint: '', ...rest });

export const GRID_KNOBS = Object.freeze([
  knob('gridSpacingX', 'Gap across', 'Spacing', 'number', 24, {
    min: 4,
    max: 256,
    step: 1,
    unit: 'units',
    hint: 'Board units between vertical lines.',
  }),
  knob('gridSpacingY', 'Gap down', 'Spacing', 'number', 24, {
    min: 4,
    max: 256,
    step: 1,
    unit: 'units',
    hint: 'Board units between horizontal lines.',
  }),
  knob('gridLinkAxes', 'Keep both gaps the same', 'Spacing', 'toggle', true, {
    hint: 'Off: set the across and down gaps separately.',
  }),
  knob('gridShowVertical', 'Draw vertical lines', 'Lines', 'toggle', true),
  knob('gridShowHorizontal', 'Draw horizontal lines', 'Lines', 'toggle', true),
  knob('gridThickness', 'Line thickness', 'Lines', 'number', 1, {
    min: 1,
    max: 4,
    step: 1,
    unit: 'px',
    hint: 'Screen pixels. Does not grow when you zoom in.',
  }),
  knob('gridColour', 'Line colour', 'Lines', 'colour', '', { hint: 'Empty follows the theme.' }),
  knob('gridOpacity', 'Line opacity', 'Lines', 'number', 100, { min: 5, max: 100, step: 5, unit: '%' }),
  knob('gridMajorEvery', 'Stronger line every', 'Major lines', 'number', 0, {
    min: 0,
    max: 12,
    step: 1,
    unit: 'lines',
    hint: '0 turns the hierarchy off. 5 draws every fifth line heavier.',
  }),
  knob('gridMinPx', 'Densest the grid may get', 'Zoom', 'number', 8, {
    min: 4,
    max: 40,
    step: 1,
    unit: 'px',
    hint: 'Zooming out never packs the lines tighter than this.',
  }),
  knob('gridZoomFade', 'Fade out instead of coarsening', 'Zoom', 'toggle', false, {
    hint: 'Off: the grid doubles its gap to stay readable. On: it fades away as you zoom out.',
  }),
  knob('gridDrivesSnap', 'Snap to these lines', 'Snapping', 'toggle', false, {
    hint: 'Makes dragging snap to the gap set above instead of the built-in 24.',
  }),
]);

const BY_KEY = new Map(GRID_KNOBS.map((k) => [k.key, k]));

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

/** The knob row of a settings key, or null. */
export function gridKnob(key) {
  return BY_KEY.get(key) ?? null;
}

/** Any stored value as a legal value of the knob (a row or its key); undefined for no knob. */
export function cleanGridValue(knobOrKey, value) {
  const k = typeof knobOrKey === 'string' ? gridKnob(knobOrKey) : knobOrKey;
  if (!k || typeof k !== 'object') return undefined;
  switch (k.kind) {
    case 'toggle':
      return k.def ? value !== false : value === true;
    case 'colour':
      return normalizeHex(value) ?? '';
    default:
      return clamp(Math.round(isNum(value) ? value : k.def), k.min, k.max);
  }
}

function effective(settings) {
  const s = settings && typeof settings === 'object' ? settings : {};
  const out = {};
  for (const k of GRID_KNOBS) out[k.key] = Object.hasOwn(s, k.key) ? cleanGridValue(k, s[k.key]) : k.def;
  if (out.gridLinkAxes) out.gridSpacingY = out.gridSpacingX;
  return out;
}

/** The grid a board draws: its cleaned settings over the defaults, gaps linked when asked. */
export function gridSettings(doc) {
  return effective(doc && typeof doc === 'object' ? doc.settings : null);
}

/** The on-screen pitch of a board gap at a camera scale, and how faded its lines are. */
export function resolvePitch(spacing, scale, minPx, fadeMode) {
  let step = (isNum(spacing) ? spacing : GRID_DEFAULT_SPACING) * (isNum(scale) ? scale : 1);
  const floor = Math.max(1, isNum(minPx) ? minPx : GRID_DEFAULT_MIN_PX);
  if (!(step > 0)) return { step: floor, fade: 0 };
  if (fadeMode) {
    if (step >= floor) return { step, fade: 1 };
    return { step, fade: clamp((step - floor / 2) / (floor / 2), 0, 1) };
  }
  while (step < floor) step *= 2;
  return { step, fade: 1 };
}

// Pixel figures are kept short: camera arithmetic leaves long binary tails.
const px = (v) => `${Math.round(v * 1e4) / 1e4}px`;

function mixed(base, percent) {
  return `color-mix(in srgb, ${base} ${percent.toFixed(1)}%, transparent)`;
}

/** The renderer's drawing variables for a grid at a camera. */
export function gridCssVars(values, { scale = 1, x = 0, y = 0, fallbackInk = 'var(--grid-ink)' } = {}) {
  const g = effective(values);
  const across = resolvePitch(g.gridSpacingX, scale, g.gridMinPx, g.gridZoomFade);
  const down = resolvePitch(g.gridSpacingY, scale, g.gridMinPx, g.gridZoomFade);
  const fade = Math.min(across.fade, down.fade);
  const base = g.gridColour || fallbackInk;
  const alpha = clamp((g.gridOpacity / 100) * fade, 0, 1);
  const ink = alpha === 1 ? base : mixed(base, alpha * 100);
  const every = clamp(Math.round(g.gridMajorEvery), 0, 12);
  const major = every >= 2;
  const majorInk = alpha === 1 ? base : mixed(base, Math.min(100, alpha * 160));
  const thick = clamp(Math.round(g.gridThickness), 1, 4);
  const showV = g.gridShowVertical && alpha > 0;
  const showH = g.gridShowHorizontal && alpha > 0;
  return {
    '--board-grid-step-x': px(across.step),
    '--board-grid-step-y': px(down.step),
    '--board-grid-major-x': px(major ? across.step * every : across.step),
    '--board-grid-major-y': px(major ? down.step * every : down.step),
    '--board-grid-x': px(isNum(x) ? x : 0),
    '--board-grid-y': px(isNum(y) ? y : 0),
    '--board-grid-thick': `${thick}px`,
    '--board-grid-major-thick': `${thick + 1}px`,
    '--board-grid-ink-v': showV ? ink : 'transparent',
    '--board-grid-ink-h': showH ? ink : 'transparent',
    '--board-grid-ink-major-v': showV && major ? majorInk : 'transparent',
    '--board-grid-ink-major-h': showH && major ? majorInk : 'transparent',
  };
}

/** The pitch a snapping drag would use: the grid's across gap when it drives snapping, else 24. */
export function snapSpacingFor(doc) {
  const g = gridSettings(doc);
  return g.gridDrivesSnap ? g.gridSpacingX : GRID_DEFAULT_SPACING;
}
