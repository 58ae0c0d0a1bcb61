// The whole-board repair and the board's canonical form.
//
// `normalizeBoard` turns anything read from a file into a sound board: every
// card reachable from a root, `kids` and `parentId` agreeing, no parent
// cycles, every field cleaned, counters ahead of every id in use. It builds a
// new board, never changes its input (unless told it may take the input's
// cards over), never throws, and reports what it repaired as sentences. Maps keyed by ids have no prototype, so a card
// called "__proto__" or "constructor" is an ordinary card.
//
// The cleaners of the values it repairs live in repair/: the settings (settings.js), the
// memories (memories.js) and the ids, cycles and links (graph.js). The rest of the
// page imports them through this module.

import {
  NODE_FIELDS,
  PERSISTED_FIELDS,
  INS_ID_RE,
  cleanId,
  isNodeId,
  cleanPayload,
  cleanShape,
  makeRecord,
  defaultOf,
  takeKeptCuts,
  isPlainObject,
  hasOwn,
  putOwn,
  idMap,
  readField,
} from './schema.js';
import { isIdentityId } from '../storage/envelope.js';
import { nextOrdSeq } from '../identity/ordinals.js';
import { cleanSettings } from './repair/settings.js';
import { cleanNodeMemory, keptCopy } from './repair/memories.js';
import {
  breakCycles,
  byCodeUnits,
  cleanCompanions,
  highestIdNumber,
  renameBadKeys,
  renamed,
  renameLink,
  renameRefs,
} from './repair/graph.js';

export {
  CLAIM_NAME_CAP,
  NAME_CAP,
  SETTINGS_KEYS,
  cleanClaimName,
  cleanHighlightClaims,
  cleanSettings,
} from './repair/settings.js';
export {
  BOARD_MEMORY_NODE,
  MEMORY_COUNT_CAP,
  MEMORY_SCOPES,
  MEMORY_TEXT_CAP,
  cleanMemoryRecord,
  cleanNodeMemory,
  isSetAsideMemory,
} from './repair/memories.js';
export { highestIdNumber } from './repair/graph.js';

const s = (n) => (n === 1 ? '' : 's');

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

// The repair's state as it goes: the stored cards and the ids given to keys that were no ids,
// the board's cards as they are mended, and the sentences that say what was mended.
function startRepair(src) {
  const storedNodes = isPlainObject(src.nodes) ? src.nodes : {};
  const keys = Object.keys(storedNodes);
  return {
    src,
    storedNodes,
    keys,
    rename: renameBadKeys(keys),
    nodes: idMap(),
    ids: [],
    warnings: [],
    tally: { cut: 0 },
  };
}

// 1. Cards: every card cleaned under its id (or taken over as read when it already is clean).
function repairCards(repair, adopt) {
  const { storedNodes, keys, rename, nodes } = repair;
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
    repair.warnings.push(`${rename.size} node${s(rename.size)} given a new id: the stored id is not a valid node id.`);
  }
  repair.ids = Object.keys(nodes);
}

// 2. Lost parents.
function promoteLostParents(repair) {
  const { nodes, ids } = repair;
  let promoted = 0;
  for (const id of ids) {
    const node = nodes[id];
    if (node.parentId !== null && (node.parentId === id || !hasOwn(nodes, node.parentId))) {
      node.parentId = null;
      promoted += 1;
    }
  }
  if (promoted > 0) {
    repair.warnings.push(`${promoted} node${s(promoted)} promoted to a root: the parent was missing or was itself.`);
  }
}

// 4. Children: the stated ones that really are, then the rest by id. Gives the cards with no
// parent, in map order.
function settleChildren(repair) {
  const { nodes, ids } = repair;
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
  return parentless;
}

// 5. Roots: the stated ones that really are, then the other parentless cards by id.
function repairRoots(repair, parentless) {
  const { src, rename, nodes } = repair;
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
  return roots;
}

// 10. Shapes, in id order.
function repairShapes(stored) {
  const shapes = {};
  if (isPlainObject(stored)) {
    const shapeIds = Object.keys(stored).filter((key) => INS_ID_RE.test(key) && cleanId(key) === key);
    for (const id of shapeIds.sort(byCodeUnits)) {
      const shape = cleanShape(stored[id], id);
      if (shape) shapes[id] = shape;
    }
  }
  return shapes;
}

// `options.adopt`: the input is the repair's to take over (a board just read from its text), so
// its cards that are already clean become the board's as they are, and the repair goes on to
// set their parents and children in place.
export function normalizeBoard(input, options = {}) {
  const adopt = options?.adopt === true;
  takeKeptCuts();
  const repair = startRepair(isPlainObject(input) ? input : {});
  const { src, rename, nodes, warnings, tally } = repair;

  repairCards(repair, adopt);
  const ids = repair.ids;
  promoteLostParents(repair);

  // 3. Cycles.
  const cycles = breakCycles(nodes, ids);
  if (cycles > 0) warnings.push(`${cycles} parent cycle${s(cycles)} broken.`);

  const roots = repairRoots(repair, settleChildren(repair));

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

  // 9. Settings, with the counters ahead of every id in use.
  const settings = cleanSettings(src.settings);
  const highNode = highestIdNumber(ids, 'n');
  if (settings.nextId <= highNode) settings.nextId = highNode + 1;
  const shapes = repairShapes(src.shapes);
  const highShape = highestIdNumber(Object.keys(shapes), 'INS');
  if (settings.nextInsId <= highShape) settings.nextInsId = highShape + 1;

  // 11. Companion links.
  const companionSource = Array.isArray(src.companions)
    ? src.companions.map((entry) => renameLink(entry, rename))
    : src.companions;
  const companions = cleanCompanions(companionSource, nodes);
  warnings.push(...companions.warnings);

  // 12. Ordinals.
  const ordSeq = nextOrdSeq({ ordSeq: src.ordSeq, nodes: repair.storedNodes });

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
