// The board's settings as stored: one row a key, each with its cleaner, and the
// names people give the highlight colours they claim.

import { cleanText, cutText, hasOwn, isPlainObject, normalizeHexColor, textForm } from '../schema.js';
import { cleanTheme } from '../../theme/themes.js';
import { cleanBrightness } from '../../theme/brightness.js';
import { paletteEntry, DEFAULT_USER_COLOUR, DEFAULT_AI_COLOUR } from '../../highlight/highlight-palette.js';
import { GRID_KNOBS, cleanGridValue } from '../../grid/grid-model.js';

export const NAME_CAP = 200;
export const CLAIM_NAME_CAP = 80;

function cleanCounter(value) {
  // A counter beyond the safe integers would stop counting (n + 1 === n) or
  // mint ids in exponent form, which no id may have; it restarts at 1 and is
  // raised again from the ids in use.
  if (typeof value !== 'number') return 1;
  const n = Math.floor(value);
  return Number.isSafeInteger(n) && n > 0 ? n : 1;
}

function cleanLayoutMode(value) {
  if (typeof value !== 'string') return '';
  const v = value.trim().toLowerCase();
  return /^[a-z0-9][a-z0-9-]{0,39}$/.test(v) ? v : '';
}

const trueOnly = (v) => v === true;
const falseOnly = (v) => v !== false;
const finiteOrOut = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : undefined);
const paletteOr = (fallback) => (v) => (typeof v === 'string' && paletteEntry(v) ? v : fallback);

const SETTINGS_ROWS = Object.freeze([
  { key: 'name', clean: (v) => cleanText(v, NAME_CAP) },
  { key: 'nextId', clean: cleanCounter },
  { key: 'nextInsId', clean: cleanCounter },
  { key: 'theme', clean: cleanTheme },
  { key: 'appBrightness', clean: cleanBrightness },
  { key: 'layoutMode', clean: cleanLayoutMode },
  { key: 'voiceReadMaxChars', clean: finiteOrOut },
  { key: 'voiceSendGapSec', clean: finiteOrOut },
  { key: 'mergeChildLines', clean: trueOnly },
  { key: 'showCompanionLinks', clean: falseOnly },
  { key: 'showGrid', clean: trueOnly },
  { key: 'aiFollow', clean: falseOnly },
  { key: 'inviteWatch', clean: trueOnly },
  { key: 'nodeSpacing', clean: finiteOrOut },
  { key: 'orthogonalCables', clean: trueOnly },
  { key: 'highlightColor', clean: paletteOr(DEFAULT_USER_COLOUR) },
  { key: 'highlightMs', clean: finiteOrOut },
  { key: 'aiHighlightColor', clean: paletteOr(DEFAULT_AI_COLOUR) },
  { key: 'aiHighlightMs', clean: finiteOrOut },
  { key: 'highlightClaims', clean: (v) => cleanHighlightClaims(v) },
  { key: 'boardBackground', clean: normalizeHexColor },
  { key: 'uiColour', clean: normalizeHexColor },
  { key: 'inkColour', clean: normalizeHexColor },
  ...GRID_KNOBS.map((knob) => ({ key: knob.key, clean: (v) => cleanGridValue(knob, v) })),
]);

export const SETTINGS_KEYS = Object.freeze(SETTINGS_ROWS.map((row) => row.key));

export function cleanSettings(value) {
  const src = isPlainObject(value) ? value : {};
  const out = {};
  for (const row of SETTINGS_ROWS) {
    const cleaned = row.clean(hasOwn(src, row.key) ? src[row.key] : undefined);
    if (cleaned !== undefined) out[row.key] = cleaned;
  }
  return out;
}

const INVISIBLE_RE = /[\u0000-\u001f\u007f\u200b-\u200f\u202a-\u202e\u2066-\u2069\ufeff]/g;

export function cleanClaimName(value) {
  const text = textForm(value).replace(INVISIBLE_RE, ' ');
  // A cut that ends on a space drops it, so a cleaned name cleans to itself.
  return cutText(
    text
      .split(' ')
      .filter((piece) => piece !== '')
      .join(' '),
    CLAIM_NAME_CAP,
  ).replace(/ +$/, '');
}

export function cleanHighlightClaims(value) {
  if (!isPlainObject(value)) return {};
  const rows = new Map();
  for (const key of Object.keys(value).sort()) {
    const item = value[key];
    let id = null;
    let by = '';
    if (paletteEntry(key)) {
      id = key;
      by = isPlainObject(item) ? cleanClaimName(item.by) : '';
    } else if (typeof item === 'string' && paletteEntry(item)) {
      id = item;
      by = cleanClaimName(key);
    }
    if (id !== null && !rows.has(id)) rows.set(id, by);
  }
  const out = {};
  for (const id of [...rows.keys()].sort()) out[id] = { by: rows.get(id) };
  return out;
}
