// The highlight layer's rules, without a page: its limits, the settings each source reads, a
// card's family, the cleaning of a duration or a flash count, and the colour an agent claims
// (kept in a ledger written outside the undo history).

import { paletteEntry, mostDistinctId, PALETTE, DEFAULT_USER_COLOUR, DEFAULT_AI_COLOUR } from './highlight-palette.js';
import { cleanHighlightClaims, cleanClaimName } from '../model/cleaners.js';
import { finite, own } from '../common/plain.js';

export const HIGHLIGHT_DEFAULTS = Object.freeze({ durationMs: 1200, flashes: 3, afterglow: true, dim: false });
export const DURATION_MIN_MS = 450;
export const DURATION_MAX_MS = 60000;
export const FLASH_MAX = 12;
export const DIM_EXPIRY_MS = 120000;
export const DRAG_SLOP = 4;
export const SHOW_STEP_CAP = 40;
export const STEP_WAIT_MAX_MS = 30000;
export const SWEEP_FLOOR_MS = 16;
export const SWEEP_SLACK_MS = 40;
export const TAG_SUFFIX = ' Highlighted this';

export const HIGHLIGHT_SETTING_KEYS = Object.freeze({
  userColour: 'highlightColor',
  userMs: 'highlightMs',
  aiColour: 'aiHighlightColor',
  aiMs: 'aiHighlightMs',
  claims: 'highlightClaims',
});

// Per source: which settings hold its colour and its duration, and its default colour.
export const SOURCES = Object.freeze({
  user: Object.freeze({ colourKey: 'highlightColor', msKey: 'highlightMs', colour: DEFAULT_USER_COLOUR }),
  ai: Object.freeze({ colourKey: 'aiHighlightColor', msKey: 'aiHighlightMs', colour: DEFAULT_AI_COLOUR }),
});

export const isPaletteId = (id) => paletteEntry(id) !== null;

/** A card and its existing children, with one tree line per child; empty for a missing card. */
export function familyOf(doc, id) {
  const nodes = doc?.nodes;
  const node = own(nodes, id);
  if (!node) return { ids: [], edges: [] };
  const ids = [id];
  const edges = [];
  for (const kid of Array.isArray(node.kids) ? node.kids : []) {
    if (!own(nodes, kid) || ids.includes(kid)) continue;
    ids.push(kid);
    edges.push({ parentId: id, childId: kid });
  }
  return { ids, edges };
}

/** The fallback for a value that is not a number, else the value rounded into 450..60000 ms. */
export function cleanDuration(value, fallback) {
  if (!finite(value)) return fallback;
  return Math.min(DURATION_MAX_MS, Math.max(DURATION_MIN_MS, Math.round(value)));
}

/** The fallback unless the rounded value is a number of at least 1; at most 12. */
export function cleanFlashes(value, fallback) {
  const n = finite(value) ? Math.round(value) : NaN;
  if (!Number.isFinite(n) || n < 1) return fallback;
  return Math.min(FLASH_MAX, n);
}

/**
 * The colour an agent lights with, so that each agent keeps one colour no other agent takes:
 * {claims (the ledger, with a newly minted claim), colourId, minted, identity (the cleaned name)}.
 */
export function claimColour(claims, holder, wanted, { reserved = null, preferred = null } = {}) {
  const ledger = cleanHighlightClaims(claims);
  const name = cleanClaimName(holder ?? '');
  const keep = (id) => (isPaletteId(id) ? id : null);
  const res = keep(reserved);
  const pref = keep(preferred);
  const want = keep(wanted);
  const free = (id) =>
    Boolean(id) && id !== res && (!Object.hasOwn(ledger, id) || (name !== '' && ledger[id].by === name));
  const fallback =
    [pref, DEFAULT_AI_COLOUR].find((id) => id && id !== res) ??
    PALETTE.find((e) => e.id !== res)?.id ??
    DEFAULT_AI_COLOUR;
  const answer = (colourId, minted = false, next = ledger) => ({ claims: next, colourId, minted, identity: name });
  if (name === '') return answer(free(want) ? want : fallback);
  const held = Object.keys(ledger).find((id) => ledger[id].by === name);
  if (held) return answer(free(want) ? want : held);
  let pick = free(want) ? want : free(pref) ? pref : null;
  if (!pick) pick = mostDistinctId([...Object.keys(ledger), ...(res ? [res] : [])]);
  if (!pick) return answer(fallback);
  return answer(pick, true, cleanHighlightClaims({ ...ledger, [pick]: { by: name } }));
}

// The claims ledger lives outside the undo history (as a theme pick does): written into the
// board's settings directly and saved at once. A write that fails is dropped.
export const saveBoardOutside = (doc) => import('../storage/projects.js').then((m) => m.saveProjectSettled(doc));

/** Writes the claims ledger outside the undo history and saves the board; answers whether written. */
export function writeClaimsOutside(store, ledger, save = saveBoardOutside) {
  try {
    const s = store?.doc?.settings;
    if (!s || typeof s !== 'object') return false;
    s.highlightClaims = cleanHighlightClaims(ledger);
    Promise.resolve(save(store.doc)).catch(() => {});
    return true;
  } catch {
    return false;
  }
}

/** Hands an agent's colour back: the ledger without `id`, written outside the undo history. */
export function releaseClaim(store, id, save = saveBoardOutside) {
  const ledger = cleanHighlightClaims(store?.doc?.settings?.highlightClaims);
  if (!Object.hasOwn(ledger, id)) return false;
  delete ledger[id];
  return writeClaimsOutside(store, ledger, save);
}
