// Lighting: what a request lights (cards, a family, tree lines, inspector fields, the dimming),
// in which colour and for how long; putting everything out; a scripted show of steps; and the
// colour an agent claims. Each function takes the layer's record (highlight.js).

import { DEFAULT_USER_COLOUR, DEFAULT_AI_COLOUR } from './highlight-palette.js';
import {
  DIM_EXPIRY_MS,
  HIGHLIGHT_DEFAULTS,
  SHOW_STEP_CAP,
  SOURCES,
  STEP_WAIT_MAX_MS,
  TAG_SUFFIX,
  claimColour,
  cleanDuration,
  cleanFlashes,
  familyOf,
  isPaletteId,
  writeClaimsOutside,
} from './highlight-rules.js';
import { arm, settingsOf, sync } from './highlight-paint.js';
import { cleanClaimName } from '../model/cleaners.js';
import { finite, own } from '../common/plain.js';

// ------------------------------------------------------------ colour claims
// A claim that cannot be written is still used for this highlight.
function writeClaims(h) {
  const ledger = h.pendingClaims;
  h.pendingClaims = null;
  if (ledger) writeClaimsOutside(h.store, ledger, h.saveOutside);
}

function agentColour(h, request) {
  const s = settingsOf(h);
  const reserved = isPaletteId(s.highlightColor) ? s.highlightColor : DEFAULT_USER_COLOUR;
  const preferred = isPaletteId(s.aiHighlightColor) ? s.aiHighlightColor : DEFAULT_AI_COLOUR;
  const got = claimColour(h.pendingClaims ?? s.highlightClaims, request.assistant, request.colour, {
    reserved,
    preferred,
  });
  if (got.minted) {
    const first = h.pendingClaims === null;
    h.pendingClaims = got.claims;
    if (first) queueMicrotask(() => writeClaims(h));
  }
  return got.colourId;
}

// ------------------------------------------------------------ lighting
// The cards, tree lines and fields a request names that exist.
function targetsOf(h, s) {
  const doc = h.store.doc;
  const nodes = doc?.nodes;
  const ids = [];
  const edges = [];
  const addCard = (id) => {
    if (typeof id === 'string' && own(nodes, id) && !ids.includes(id)) ids.push(id);
  };
  if (s.family !== undefined) {
    const fam = familyOf(doc, s.family);
    fam.ids.forEach(addCard);
    edges.push(...fam.edges);
  }
  for (const id of Array.isArray(s.ids) ? s.ids : []) addCard(id);
  for (const row of Array.isArray(s.edges) ? s.edges : []) {
    if (row && own(nodes, row.parentId) && own(nodes, row.childId))
      edges.push({ parentId: row.parentId, childId: row.childId });
  }
  const names = [];
  for (const raw of [s.field, ...(Array.isArray(s.fields) ? s.fields : [])]) {
    const name = typeof raw === 'string' ? raw.trim() : '';
    if (name && !names.includes(name) && h.fieldOf && h.fieldOf(name)) names.push(name);
  }
  return { ids, edges, names };
}

// The colour a request lights in: an agent's claimed one, else the one asked for, else the
// source's setting, else its default.
function colourOf(h, s, source) {
  if (source === 'ai') return agentColour(h, s);
  if (isPaletteId(s.colour)) return s.colour;
  const set = settingsOf(h);
  const row = SOURCES[source];
  return isPaletteId(set[row.colourKey]) ? set[row.colourKey] : row.colour;
}

export function light(h, request = {}) {
  const s = request && typeof request === 'object' ? request : {};
  const source = s.source === 'ai' ? 'ai' : 'user';
  const { ids, edges, names } = targetsOf(h, s);
  const dimSet = typeof s.dim === 'boolean';
  if (!ids.length && !edges.length && !names.length && !dimSet) return { ok: false, lit: 0 };

  const set = settingsOf(h);
  const row = SOURCES[source];
  const colourId = colourOf(h, s, source);
  const durationMs = cleanDuration(s.durationMs, cleanDuration(set[row.msKey], HIGHLIGHT_DEFAULTS.durationMs));
  const flashes = cleanFlashes(s.flashes, HIGHLIGHT_DEFAULTS.flashes);
  const afterglow = s.afterglow !== false;
  const replace = s.replace === undefined ? source === 'user' : s.replace === true;
  if (replace) {
    for (const map of [h.cards, h.lines, h.fields]) for (const [k, e] of map) if (e.source === source) map.delete(k);
  }
  const assistant = cleanClaimName(s.assistant ?? '');
  const tag = source === 'ai' ? `${assistant || 'AI'}${TAG_SUFFIX}` : '';
  const startedAt = h.now();
  h.lights += 1;
  const entry = { colourId, source, startedAt, durationMs, flashes, afterglow, seq: h.lights };
  for (const id of ids) h.cards.set(id, { ...entry, tag });
  for (const edge of edges) h.lines.set(edge.childId, { ...entry, parentId: edge.parentId, childId: edge.childId });
  for (const name of names) h.fields.set(name, { ...entry, tag: '' });
  if (s.dim === true) h.dimUntil = startedAt + DIM_EXPIRY_MS;
  else if (s.dim === false) h.dimUntil = 0;
  sync(h);
  arm(h);
  return { ok: true, lit: ids.length, edges: edges.length, fields: names.length, colour: colourId };
}

function putOut(h) {
  if (!h.cards.size && !h.lines.size && !h.fields.size && h.dimUntil === 0) return false;
  h.cards.clear();
  h.lines.clear();
  h.fields.clear();
  h.dimUntil = 0;
  sync(h);
  arm(h);
  return true;
}

export function clear(h) {
  h.show += 1;
  return putOut(h);
}

export function script(h, steps) {
  h.show += 1;
  const mine = h.show;
  const kept = (Array.isArray(steps) ? steps : []).slice(0, SHOW_STEP_CAP);
  const run = (i) => {
    if (mine !== h.show || i >= kept.length) return;
    const step = kept[i] && typeof kept[i] === 'object' ? kept[i] : {};
    if (step.clear === true) putOut(h);
    else if (
      step.ids !== undefined ||
      step.family !== undefined ||
      step.edges !== undefined ||
      typeof step.dim === 'boolean'
    )
      light(h, step);
    const wait = finite(step.waitMs) ? Math.min(STEP_WAIT_MAX_MS, Math.max(0, step.waitMs)) : 0;
    h.setTimer(() => run(i + 1), wait);
  };
  run(0);
  return { ok: true, steps: kept.length };
}
