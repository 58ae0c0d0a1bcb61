// Board settings, memories and the whole-board repair.
//
// `normalizeBoard` turns anything read from a file into a sound board: every
// card reachable from a root, `kids` and `parentId` agreeing, no parent
// cycles, every field cleaned, counters ahead of every id in use. It builds a
// new board, never changes its input (unless told it may take the input's
// cards over), never throws, and reports what it repaired as sentences. Maps keyed by ids have no prototype, so a card
// called "__proto__" or "constructor" is an ordinary card.
//
// The repair, the cleaners of the values it repairs (settings, memories,
// links) and the canonical form it is checked against are read together, so
// they stay in one module a little past the usual size.

import {
  NODE_FIELDS,
  PERSISTED_FIELDS,
  INS_ID_RE,
  cleanId,
  isNodeId,
  cleanColor,
  cleanText,
  cleanPayload,
  cleanShape,
  makeRecord,
  defaultOf,
  normalizeHexColor,
  textForm,
  cutText,
  copyKept,
  takeKeptCuts,
  isPlainObject,
  hasOwn,
  putOwn,
  idMap,
  readField,
  lowerWithin,
} from './schema.js';
import { cleanTheme } from '../theme/themes.js';
import { cleanBrightness } from '../theme/brightness.js';
import { paletteEntry, DEFAULT_USER_COLOUR, DEFAULT_AI_COLOUR } from '../highlight/highlight-palette.js';
import { GRID_KNOBS, cleanGridValue } from '../grid/grid-model.js';
import { isIdentityId } from '../storage/envelope.js';
import { nextOrdSeq } from '../identity/ordinals.js';

export const NAME_CAP = 200;
export const CLAIM_NAME_CAP = 80;
export const MEMORY_COUNT_CAP = 2000;
export const MEMORY_TEXT_CAP = 8000;
export const MEMORY_SCOPES = Object.freeze(['node', 'board']);
const RETIRED_SCOPES = Object.freeze(['branch']);
// Board-scope memories are filed under this node id by the memory modules.
export const BOARD_MEMORY_NODE = '*';

const s = (n) => (n === 1 ? '' : 's');

// ---------------------------------------------------------------- settings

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

// ---------------------------------------------------------------- memories

function collapse(text) {
  return text.replace(/\s+/g, ' ').trim();
}

function cleanMemoryTags(value) {
  if (!Array.isArray(value)) return [];
  const out = [];
  for (const entry of value) {
    if (out.length >= 16) break;
    const tag = lowerWithin(collapse(cutText(textForm(entry), 80)), 80);
    if (tag !== '' && !out.includes(tag)) out.push(tag);
  }
  return out;
}

// One memory record by the record rules, or null when it cannot be kept.
// `rename` maps stored card ids the repair gave new ids to those ids.
export function cleanMemoryRecord(raw, key, rename = null, tally = { cut: 0 }) {
  const src = isPlainObject(raw) ? raw : {};
  const idSource = src.id !== undefined && src.id !== null ? src.id : key;
  const id = cutText(textForm(idSource), 120).trim();
  if (id === '') return null;
  const scope = src.scope === 'board' ? 'board' : 'node';
  let nodeSource = src.nodeId !== undefined && src.nodeId !== null ? src.nodeId : src.targetNodeId;
  if (rename && typeof nodeSource === 'string' && rename.has(nodeSource)) nodeSource = rename.get(nodeSource);
  let nodeId = cleanId(nodeSource);
  if (nodeId === '' && scope === 'board' && nodeSource === BOARD_MEMORY_NODE) nodeId = BOARD_MEMORY_NODE;
  if (nodeId === '' && scope === 'node') return null;
  const bodySource = src.body !== undefined && src.body !== null ? src.body : src.text;
  const body = cleanText(bodySource, MEMORY_TEXT_CAP);
  if (body.trim() === '') return null;
  const seq = typeof src.seq === 'number' ? Math.floor(src.seq) : 0;
  const record = {
    id,
    nodeId,
    scope,
    title: collapse(cutText(textForm(src.title), 200)),
    body,
    author: src.author === 'ai' || src.author === 'system' ? src.author : 'human',
    tags: cleanMemoryTags(src.tags),
    seq: Number.isSafeInteger(seq) && seq > 0 ? seq : 0,
  };
  if (hasOwn(src, 'createdAt') && src.createdAt !== undefined) record.createdAt = keptCopy(src.createdAt, tally);
  if (hasOwn(src, 'updatedAt') && src.updatedAt !== undefined) record.updatedAt = keptCopy(src.updatedAt, tally);
  return record;
}

// A record whose scope this board does not understand: it is set aside and
// kept exactly as found.
export function isSetAsideMemory(raw) {
  const scope = isPlainObject(raw) && hasOwn(raw, 'scope') ? raw.scope : undefined;
  return scope !== undefined && !MEMORY_SCOPES.includes(scope) && !RETIRED_SCOPES.includes(scope);
}

function freeKey(map, key) {
  if (!hasOwn(map, key)) return key;
  for (let n = 2; ; n++) {
    const candidate = `${key}:${n}`;
    if (!hasOwn(map, candidate)) return candidate;
  }
}

function keptCopy(value, tally) {
  const out = copyKept(value);
  if (out.cut) tally.cut += 1;
  return out.value;
}

function setAsideSentence(n, why) {
  return `${n} memory record${s(n)} set aside, not deleted: ${why} ${n === 1 ? 'It is' : 'They are'} kept under nodeMemory.quarantine.`;
}

// The memory store cleaned. Records of a scope this board does not know are
// set aside untouched; so are records past the cap and records that lost
// their place to a later record with the same id, so nothing vanishes.
export function cleanNodeMemory(value, options = {}) {
  const rename = options.rename ?? null;
  const tally = options.tally ?? { cut: 0 };
  const warnings = [];
  const src = isPlainObject(value) ? value : {};
  const stored = isPlainObject(src.records) ? src.records : {};
  const records = idMap();
  const fresh = []; // [key, raw, why] newly set aside, in the order met
  let kept = 0;
  let scopeCount = 0;
  let capCount = 0;
  let repeatCount = 0;
  for (const key of Object.keys(stored)) {
    const raw = stored[key];
    if (isSetAsideMemory(raw)) {
      fresh.push([key, raw]);
      scopeCount += 1;
      continue;
    }
    const record = cleanMemoryRecord(raw, key, rename, tally);
    if (!record) continue;
    if (hasOwn(records, record.id)) {
      fresh.push([records[record.id].__key, records[record.id].__raw]);
      repeatCount += 1;
      records[record.id] = { record, __key: key, __raw: raw };
      continue;
    }
    if (kept >= MEMORY_COUNT_CAP) {
      fresh.push([key, raw]);
      capCount += 1;
      continue;
    }
    putOwn(records, record.id, { record, __key: key, __raw: raw });
    kept += 1;
  }
  const quarantine = idMap();
  if (isPlainObject(src.quarantine)) {
    for (const key of Object.keys(src.quarantine)) putOwn(quarantine, key, keptCopy(src.quarantine[key], tally));
  }
  for (const [key, raw] of fresh) putOwn(quarantine, freeKey(quarantine, key), keptCopy(raw, tally));
  if (scopeCount > 0) {
    warnings.push(
      `${scopeCount} memory record${s(scopeCount)} set aside, not deleted: the scopes this board understands are ${MEMORY_SCOPES.join(' and ')}. It is kept under nodeMemory.quarantine.`,
    );
  }
  if (capCount > 0) warnings.push(setAsideSentence(capCount, `a board keeps at most ${MEMORY_COUNT_CAP} memories.`));
  if (repeatCount > 0) warnings.push(setAsideSentence(repeatCount, 'a later record had the same id.'));

  const cleaned = idMap();
  for (const id of Object.keys(records)) putOwn(cleaned, id, records[id].record);
  const order = [];
  const placed = new Set();
  if (Array.isArray(src.order)) {
    for (const entry of src.order) {
      const id = textForm(entry);
      if (hasOwn(cleaned, id) && !placed.has(id)) {
        placed.add(id);
        order.push(id);
      }
    }
  }
  for (const id of Object.keys(cleaned).sort()) if (!placed.has(id)) order.push(id);
  const out = { schemaVersion: 1, records: cleaned, order };
  if (Object.keys(quarantine).length > 0) out.quarantine = quarantine;
  return { value: out, warnings };
}

// ---------------------------------------------------------------- cards

// A card with every field cleaned under the given id; a payload type gets a
// cleaned payload, every other type none.
export function cleanNode(raw, id) {
  const src = isPlainObject(raw) ? raw : {};
  const node = makeRecord('concept');
  for (const row of NODE_FIELDS) {
    if (row.name === 'id' || !hasOwn(src, row.name)) continue;
    const cleaned = row.clean(src[row.name]);
    node[row.name] = cleaned === null || cleaned === undefined ? defaultOf(row) : cleaned;
  }
  node.id = cleanId(id);
  const payload = cleanPayload(node.type, src.payload);
  if (payload) node.payload = payload;
  return node;
}

// Whether cleaning `raw` under `id` would make the very same card: its fields are the card
// fields in their order and nothing else, each already as its cleaner leaves it, and it has no
// payload. A board as the app writes it is made of such cards, so an open can keep them as read
// instead of making each again (most of the repair's cost at tens of thousands of cards).
function alreadyClean(raw, id) {
  if (!isPlainObject(raw) || raw.id !== id || cleanId(id) !== id) return false;
  const keys = Object.keys(raw);
  if (keys.length !== NODE_FIELDS.length) return false;
  for (let i = 0; i < keys.length; i++) if (keys[i] !== NODE_FIELDS[i].name) return false;
  for (const row of NODE_FIELDS) {
    if (row.name === 'id') continue;
    const value = raw[row.name];
    let cleaned = row.clean(value);
    if (cleaned === null || cleaned === undefined) cleaned = defaultOf(row);
    if (Object.is(cleaned, value)) continue;
    // a list is the same when its entries are (entries that are objects never are: cleaned
    // ones are new)
    if (!Array.isArray(cleaned) || !Array.isArray(value) || cleaned.length !== value.length) return false;
    for (let i = 0; i < value.length; i++) if (!Object.is(cleaned[i], value[i])) return false;
  }
  return cleanPayload(raw.type, undefined) === null;
}

export function serializeNode(node) {
  const out = {};
  for (const name of PERSISTED_FIELDS) out[name] = readField(node, name);
  if (node && hasOwn(node, 'payload') && node.payload !== undefined) out.payload = node.payload;
  return out;
}

// ---------------------------------------------------------------- identity

export function identityShapeError(identity) {
  if (!isPlainObject(identity)) return 'no identity envelope';
  if (!isIdentityId(identity.id)) return 'identity id is not a 32-hex string';
  if (identity.schemaVersion !== 1) return 'identity schema version is not 1';
  return null;
}

// ---------------------------------------------------------------- whole board

function idNumber(id, prefix) {
  if (!id.startsWith(prefix)) return 0;
  const digits = id.slice(prefix.length);
  if (!/^[0-9]+$/.test(digits)) return 0;
  const n = Number(digits);
  // Numbers past the safe integers cannot be counted past; they are ignored
  // when the counters are raised (a minted id is always checked to be free).
  return Number.isSafeInteger(n) ? n : 0;
}

export function highestIdNumber(ids, prefix) {
  let high = 0;
  for (const id of ids) {
    const n = idNumber(id, prefix);
    if (n > high) high = n;
  }
  return high;
}

function byCodeUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

function cleanCompanions(value, nodes) {
  const warnings = [];
  if (value === undefined || value === null) return { links: [], warnings };
  if (!Array.isArray(value)) {
    warnings.push('Companion links were not a list, so none were kept.');
    return { links: [], warnings };
  }
  const links = [];
  const seen = new Set();
  let dropped = 0;
  for (const entry of value) {
    let a;
    let b;
    let tint = null;
    if (Array.isArray(entry)) {
      [a, b] = entry;
      if (entry.length > 2) tint = cleanColor(entry[2]);
    } else if (isPlainObject(entry)) {
      a = entry.from;
      b = entry.to;
    }
    if (typeof a !== 'string' || typeof b !== 'string' || a === b || !hasOwn(nodes, a) || !hasOwn(nodes, b)) {
      dropped += 1;
      continue;
    }
    if (b < a) [a, b] = [b, a];
    const key = `${a}\u0000${b}`;
    if (seen.has(key)) {
      dropped += 1;
      continue;
    }
    seen.add(key);
    links.push(tint ? [a, b, tint] : [a, b]);
  }
  links.sort((x, y) => byCodeUnits(x[0], y[0]) || byCodeUnits(x[1], y[1]));
  if (dropped > 0) {
    warnings.push(`${dropped} companion link(s) named a node that is not here, or repeated one that is.`);
  }
  return { links, warnings };
}

// Ids for cards whose stored key is not a legal id: "n" and the next free
// number, so the card, its branch and its links survive the repair.
function renameBadKeys(keys) {
  const legal = new Set();
  const bad = [];
  for (const key of keys) {
    if (isNodeId(key)) legal.add(key);
    else bad.push(key);
  }
  const rename = new Map();
  let next = highestIdNumber(legal, 'n') + 1;
  for (const key of bad) {
    while (legal.has(`n${next}`)) next += 1;
    rename.set(key, `n${next}`);
    legal.add(`n${next}`);
    next += 1;
  }
  return rename;
}

function renamed(rename, value) {
  return typeof value === 'string' && rename.has(value) ? rename.get(value) : value;
}

function renameRefs(raw, rename) {
  if (rename.size === 0 || !isPlainObject(raw)) return raw;
  const copy = { ...raw };
  if (hasOwn(raw, 'parentId')) copy.parentId = renamed(rename, raw.parentId);
  if (Array.isArray(raw.kids)) copy.kids = raw.kids.map((k) => renamed(rename, k));
  return copy;
}

// Breaks every parent cycle at the cycle's own card that comes first in map
// order; a card hanging below a cycle keeps its parent. Linear: each card is
// walked once.
function breakCycles(nodes, ids) {
  let index = null; // map order, needed only once a cycle is met
  const state = new Map(); // 1 on the current walk, 2 settled
  let cycles = 0;
  for (const start of ids) {
    if (state.has(start)) continue;
    const path = [];
    let cur = start;
    while (cur !== null && !state.has(cur)) {
      state.set(cur, 1);
      path.push(cur);
      cur = nodes[cur].parentId;
    }
    if (cur !== null && state.get(cur) === 1) {
      if (index === null) {
        index = new Map();
        ids.forEach((id, i) => index.set(id, i));
      }
      let cut = cur;
      for (let i = path.indexOf(cur); i < path.length; i++) {
        if (index.get(path[i]) < index.get(cut)) cut = path[i];
      }
      nodes[cut].parentId = null;
      cycles += 1;
    }
    for (const id of path) state.set(id, 2);
  }
  return cycles;
}

// `options.adopt`: the input is the repair's to take over (a board just read from its text), so
// its cards that are already clean become the board's as they are, and the repair goes on to
// set their parents and children in place.
export function normalizeBoard(input, options = {}) {
  const adopt = options?.adopt === true;
  takeKeptCuts();
  const src = isPlainObject(input) ? input : {};
  const warnings = [];
  const tally = { cut: 0 };

  // 1. Cards.
  const storedNodes = isPlainObject(src.nodes) ? src.nodes : {};
  const keys = Object.keys(storedNodes);
  const rename = renameBadKeys(keys);
  const nodes = idMap();
  for (const key of keys) {
    const id = rename.get(key) ?? key;
    const raw = storedNodes[key];
    putOwn(
      nodes,
      id,
      adopt && rename.size === 0 && alreadyClean(raw, id) ? raw : cleanNode(renameRefs(raw, rename), id),
    );
  }
  if (rename.size > 0) {
    warnings.push(`${rename.size} node${s(rename.size)} given a new id: the stored id is not a valid node id.`);
  }
  const ids = Object.keys(nodes);

  // 2. Lost parents.
  let promoted = 0;
  for (const id of ids) {
    const node = nodes[id];
    if (node.parentId !== null && (node.parentId === id || !hasOwn(nodes, node.parentId))) {
      node.parentId = null;
      promoted += 1;
    }
  }
  if (promoted > 0) {
    warnings.push(`${promoted} node${s(promoted)} promoted to a root: the parent was missing or was itself.`);
  }

  // 3. Cycles.
  const cycles = breakCycles(nodes, ids);
  if (cycles > 0) warnings.push(`${cycles} parent cycle${s(cycles)} broken.`);

  // 4. Children: the stated ones that really are, then the rest by id.
  const children = new Map();
  const parentless = [];
  for (const id of ids) {
    const parentId = nodes[id].parentId;
    if (parentId === null) parentless.push(id);
    else {
      let list = children.get(parentId);
      if (!list) children.set(parentId, (list = []));
      list.push(id);
    }
  }
  for (const id of ids) {
    const node = nodes[id];
    const mine = children.get(id);
    if (!mine) {
      if (node.kids.length) node.kids = [];
      continue;
    }
    // Stated kids are already free of repeats (cleanIdList).
    const kids = node.kids.filter((kid) => hasOwn(nodes, kid) && nodes[kid].parentId === id);
    if (kids.length < mine.length) {
      const placed = new Set(kids);
      const rest = mine.filter((kid) => !placed.has(kid)).sort(byCodeUnits);
      for (const kid of rest) kids.push(kid);
    }
    node.kids = kids;
  }

  // 5. Roots.
  const roots = [];
  const rooted = new Set();
  if (Array.isArray(src.roots)) {
    for (const entry of src.roots) {
      const id = renamed(rename, entry);
      if (isNodeId(id) && hasOwn(nodes, id) && nodes[id].parentId === null && !rooted.has(id)) {
        rooted.add(id);
        roots.push(id);
      }
    }
  }
  for (const id of parentless.filter((p) => !rooted.has(p)).sort(byCodeUnits)) roots.push(id);

  // 6. Memories.
  const memory = cleanNodeMemory(src.nodeMemory, { rename, tally });
  warnings.push(...memory.warnings);

  // 7. Identity, kept as found.
  const identity = hasOwn(src, 'identity') ? keptCopy(src.identity, tally) : undefined;
  const identityFault = identityShapeError(identity);
  if (identityFault) {
    warnings.push(`Identity kept as found: ${identityFault}. Vantrel never mints one here (n1654).`);
  }

  // 8. Revision.
  const revNumber = typeof src.rev === 'number' ? Math.floor(src.rev) : 0;
  const rev = Number.isSafeInteger(revNumber) && revNumber > 0 ? revNumber : 0;

  // 9. Settings.
  const settings = cleanSettings(src.settings);
  const highNode = highestIdNumber(ids, 'n');
  if (settings.nextId <= highNode) settings.nextId = highNode + 1;

  // 10. Shapes.
  const shapes = {};
  if (isPlainObject(src.shapes)) {
    const shapeIds = Object.keys(src.shapes).filter((key) => INS_ID_RE.test(key) && cleanId(key) === key);
    for (const id of shapeIds.sort(byCodeUnits)) {
      const shape = cleanShape(src.shapes[id], id);
      if (shape) shapes[id] = shape;
    }
  }
  const highShape = highestIdNumber(Object.keys(shapes), 'INS');
  if (settings.nextInsId <= highShape) settings.nextInsId = highShape + 1;

  // 11. Companion links.
  const companionSource = Array.isArray(src.companions)
    ? src.companions.map((entry) => renameLink(entry, rename))
    : src.companions;
  const companions = cleanCompanions(companionSource, nodes);
  warnings.push(...companions.warnings);

  // 12. Ordinals.
  const ordSeq = nextOrdSeq({ ordSeq: src.ordSeq, nodes: storedNodes });

  const cuts = tally.cut + takeKeptCuts();
  if (cuts > 0) {
    warnings.push(
      `${cuts} stored value${s(cuts)} nested deeper than 64 levels ${cuts === 1 ? 'was' : 'were'} cut at that depth, so the board can be copied and saved.`,
    );
  }

  const doc = {
    identity,
    rev,
    roots,
    nodes,
    settings,
    nodeMemory: memory.value,
    companions: companions.links,
    ordSeq,
    shapes,
  };
  return { doc, warnings };
}

function renameLink(entry, rename) {
  if (rename.size === 0) return entry;
  if (Array.isArray(entry)) return entry.map((end, i) => (i < 2 ? renamed(rename, end) : end));
  if (isPlainObject(entry)) return { ...entry, from: renamed(rename, entry.from), to: renamed(rename, entry.to) };
  return entry;
}

// ---------------------------------------------------------------- canonical form

export function serializeBoard(doc) {
  const src = isPlainObject(doc) ? doc : {};
  const nodes = isPlainObject(src.nodes) ? src.nodes : {};
  const outNodes = idMap();
  for (const id of Object.keys(nodes).sort(byCodeUnits)) putOwn(outNodes, id, serializeNode(nodes[id]));
  const shapes = {};
  const storedShapes = isPlainObject(src.shapes) ? src.shapes : {};
  for (const id of Object.keys(storedShapes).sort(byCodeUnits)) {
    const shape = cleanShape(storedShapes[id], id);
    if (shape) shapes[id] = shape;
  }
  return {
    identity: src.identity,
    rev: src.rev,
    roots: Array.isArray(src.roots) ? [...src.roots] : src.roots,
    nodes: outNodes,
    settings: src.settings,
    nodeMemory: src.nodeMemory,
    companions: Array.isArray(src.companions)
      ? src.companions.map((link) => (Array.isArray(link) ? [...link] : link))
      : src.companions,
    ordSeq: nextOrdSeq(src),
    shapes,
  };
}

const CANONICAL_KEYS = Object.freeze([
  'identity',
  'rev',
  'roots',
  'nodes',
  'settings',
  'nodeMemory',
  'companions',
  'ordSeq',
  'shapes',
]);

function jsonText(value) {
  try {
    return JSON.stringify(value);
  } catch {
    return null;
  }
}

export function normalizeAndCheck(input) {
  const first = normalizeBoard(input);
  const once = serializeBoard(first.doc);
  const twice = serializeBoard(normalizeBoard(once).doc);
  const a = jsonText(once);
  const keysMatch =
    Object.keys(first.doc).length === CANONICAL_KEYS.length && CANONICAL_KEYS.every((k) => hasOwn(first.doc, k));
  const stable = a !== null && a === jsonText(twice) && keysMatch;
  return { doc: first.doc, warnings: first.warnings, stable };
}
