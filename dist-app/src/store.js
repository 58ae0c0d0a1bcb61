// The board store: the one way a board changes, its undo history, and the
// page bus.
//
// Never change the document outside `mutate`. Its cards and its large
// top-level values (roots, links, shapes, memories) are frozen: a write that
// goes around the store fails at once instead of changing the board with no
// step to take it back. A mutator receives a draft, a thin view of the live
// document; during a commit `store.doc` answers the same draft. A frozen card
// or value read through the draft comes as a view that reads the frozen
// value; the first write into it puts a writable copy in the document, so
// the mutator changes it in place, and the commit learns what it touched. A
// card that is only read costs no copy.
//
// Undo keeps inverted changes, not snapshots. A step holds only the cards and
// top-level keys that changed, before and after, and how the keys of the
// nodes map moved. The values are the frozen objects themselves, shared by
// the live document and every step that holds them, so neither a commit nor
// the store copies the board: the cost of an edit is the size of the edit.
// The small top-level values (settings above all, which a theme pick writes
// directly) stay writable and are compared with a private copy at every
// commit.
//
// Treat entries handed out by `log` as read-only; they are frozen.

import { cleanNode, cleanSettings, cleanNodeMemory, identityShapeError } from "./cleaners.js";
import { cleanIdList, isNodeId, cleanShape, cleanText, cleanColor, copyKept, hasOwn, idMap, isPlainObject, own, putOwn, textForm } from "./schema.js";
import { isoAt, nowIso } from "./model.js";

export const NON_HISTORIC_KEYS = Object.freeze(["rev", "camera", "ordSeq"]);
const NON_HISTORIC = new Set(NON_HISTORIC_KEYS);

// A card whose only differences are among these moved; every move stamps
// `updatedAt`, so a move step still counts as a move.
const CARD_GEOMETRY = new Set(["x", "y", "w", "h", "scale", "collapsed", "anchored", "updatedAt"]);
const SHAPE_GEOMETRY = new Set(["x", "y", "w", "h", "rotation", "from", "pinned", "updatedAt"]);

export const UNDO_DEPTH_DEFAULT = 100;
export const LOG_CAP_DEFAULT = 2000;
const UNDO_DEPTH_MAX = 5000;
const LOG_CAP_MAX = 20000;

// The limits belong to the page: one change holds for every store.
const limits = { undoDepth: UNDO_DEPTH_DEFAULT, logCap: LOG_CAP_DEFAULT, version: 0 };

// Picking a theme or a brightness writes the board's settings directly and is
// saved at once, outside the undo history; so is the ledger of highlight
// colours the agents claim, which the user never made. Those values are mapped,
// not recorded: the settings copy takes the live ones before every commit, undo
// and redo, so no step records them, and a step that puts the settings back
// keeps the live ones.
const OUTSIDE_HISTORY_SETTINGS = Object.freeze(["theme", "appBrightness", "highlightClaims"]);

const LISTENER_FAILED = (event) => `RororedAdi: a listener for "${event}" threw:`;
const UNTRUSTED_STEP =
  "That step of the saved history would break the board's tree, so it was not applied. Nothing was changed.";

// ---------------------------------------------------------------- copy and compare

function isObjectLike(value) {
  return value !== null && typeof value === "object";
}

function isCopied(value) {
  return Array.isArray(value) || isPlainObject(value);
}

// Copies lists and plain objects member by member (own keys; a null
// prototype stays null), every other value as it is. Iterative.
export function cloneValue(value) {
  if (!isCopied(value)) return value;
  const fresh = (src) => (Array.isArray(src) ? new Array(src.length) : Object.getPrototypeOf(src) === null ? Object.create(null) : {});
  const root = fresh(value);
  const stack = [value, root];
  while (stack.length) {
    const dst = stack.pop();
    const src = stack.pop();
    if (Array.isArray(src)) {
      for (let i = 0; i < src.length; i++) {
        const item = src[i];
        if (isCopied(item)) {
          const copy = fresh(item);
          dst[i] = copy;
          stack.push(item, copy);
        } else dst[i] = item;
      }
    } else {
      for (const key of Object.keys(src)) {
        const item = src[key];
        if (isCopied(item)) {
          const copy = fresh(item);
          putOwn(dst, key, copy);
          stack.push(item, copy);
        } else putOwn(dst, key, item);
      }
    }
  }
  return root;
}

// Same value; or lists of equal length with equal members; or objects with
// the same number of keys, each an own key of the other with an equal value
// (key order does not matter). Plain recursion for the usual shallow values,
// an explicit stack below a fixed depth, so any depth is safe.
const RECURSE_DEPTH = 100;

export function deepEqual(a, b) {
  return equalAt(a, b, 0);
}

function equalAt(x, y, depth) {
  if (x === y) return true;
  if (!isObjectLike(x) || !isObjectLike(y)) return Number.isNaN(x) && Number.isNaN(y);
  if (depth >= RECURSE_DEPTH) return equalDeep(x, y);
  const xa = Array.isArray(x);
  if (xa !== Array.isArray(y)) return false;
  if (xa) {
    if (x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!equalAt(x[i], y[i], depth + 1)) return false;
    return true;
  }
  const keys = Object.keys(x);
  if (keys.length !== Object.keys(y).length) return false;
  for (const key of keys) {
    if (!hasOwn(y, key) || !equalAt(x[key], y[key], depth + 1)) return false;
  }
  return true;
}

function equalDeep(a, b) {
  const stack = [a, b];
  while (stack.length) {
    const y = stack.pop();
    const x = stack.pop();
    if (x === y) continue;
    if (!isObjectLike(x) || !isObjectLike(y)) {
      if (Number.isNaN(x) && Number.isNaN(y)) continue;
      return false;
    }
    const xa = Array.isArray(x);
    if (xa !== Array.isArray(y)) return false;
    if (xa) {
      if (x.length !== y.length) return false;
      for (let i = 0; i < x.length; i++) stack.push(x[i], y[i]);
    } else {
      const keys = Object.keys(x);
      if (keys.length !== Object.keys(y).length) return false;
      for (const key of keys) {
        if (!hasOwn(y, key)) return false;
        stack.push(x[key], y[key]);
      }
    }
  }
  return true;
}

function differingKeys(before, after) {
  const out = [];
  if (!isPlainObject(before) || !isPlainObject(after)) return null;
  for (const key of Object.keys(before)) {
    if (!hasOwn(after, key) || !deepEqual(before[key], after[key])) out.push(key);
  }
  for (const key of Object.keys(after)) if (!hasOwn(before, key)) out.push(key);
  return out;
}

// ---------------------------------------------------------------- differences

function op(hasBefore, before, hasAfter, after) {
  return { hasBefore, before: hasBefore ? before : null, hasAfter, after: hasAfter ? after : null };
}

export function sideOf(operation, backwards) {
  return backwards
    ? { present: operation.hasBefore, value: operation.before }
    : { present: operation.hasAfter, value: operation.after };
}

export function classifyOp(operation) {
  if (!operation.hasBefore) return "added";
  if (!operation.hasAfter) return "removed";
  const keys = differingKeys(operation.before, operation.after);
  return keys && keys.every((key) => CARD_GEOMETRY.has(key)) ? "moved" : "changed";
}

function shapesMoved(operation) {
  if (!operation.hasBefore || !operation.hasAfter) return false;
  const before = operation.before;
  const after = operation.after;
  if (!isPlainObject(before) || !isPlainObject(after)) return false;
  const ids = Object.keys(before);
  if (ids.length !== Object.keys(after).length) return false;
  for (const id of ids) {
    if (!hasOwn(after, id)) return false;
    const keys = differingKeys(before[id], after[id]);
    if (!keys || !keys.every((key) => SHAPE_GEOMETRY.has(key))) return false;
  }
  return true;
}

function countsOf(delta) {
  const counts = { added: 0, changed: 0, removed: 0, moved: 0, fields: 0, reordered: 0, total: 0 };
  for (const id of Object.keys(delta.nodes)) counts[classifyOp(delta.nodes[id])] += 1;
  for (const key of Object.keys(delta.fields)) {
    if (key === "shapes" && shapesMoved(delta.fields[key])) counts.moved += 1;
    else counts.fields += 1;
  }
  counts.reordered = delta.order || movesReorder(delta.moves) ? 1 : 0;
  counts.total = counts.added + counts.changed + counts.removed + counts.moved + counts.fields + counts.reordered;
  return counts;
}

function isEmptyDelta(delta) {
  return Object.keys(delta.nodes).length === 0 && Object.keys(delta.fields).length === 0 && !delta.order && !delta.moves;
}

function nodesMapOf(doc) {
  return isObjectLike(doc) && isObjectLike(doc.nodes) ? doc.nodes : idMap();
}

function sameOrder(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The difference of two documents, card by card and key by key.
export function diffDoc(before, after) {
  const delta = { nodes: idMap(), fields: idMap() };
  const bn = nodesMapOf(before);
  const an = nodesMapOf(after);
  for (const id of Object.keys(an)) {
    if (!hasOwn(bn, id)) delta.nodes[id] = op(false, null, true, cloneValue(an[id]));
    else if (!deepEqual(bn[id], an[id])) delta.nodes[id] = op(true, cloneValue(bn[id]), true, cloneValue(an[id]));
  }
  for (const id of Object.keys(bn)) if (!hasOwn(an, id)) delta.nodes[id] = op(true, cloneValue(bn[id]), false, null);
  const keys = new Set([...Object.keys(before ?? {}), ...Object.keys(after ?? {})]);
  for (const key of keys) {
    if (key === "nodes" || NON_HISTORIC.has(key)) continue;
    const hb = hasOwn(before, key);
    const ha = hasOwn(after, key);
    if (hb && ha && deepEqual(before[key], after[key])) continue;
    delta.fields[key] = op(hb, hb ? cloneValue(before[key]) : null, ha, ha ? cloneValue(after[key]) : null);
  }
  const bk = Object.keys(bn);
  const ak = Object.keys(an);
  if (!sameOrder(bk, ak)) delta.order = { before: bk, after: ak };
  return delta;
}

// ---------------------------------------------------------------- map order

// Keys the engine itself puts first, in ascending number, however they were
// added; their places in the nodes map never need recording.
const INDEX_KEY = /^(?:0|[1-9][0-9]*)$/;

function isIndexKey(id) {
  return typeof id === "string" && INDEX_KEY.test(id) && Number(id) <= 4294967294;
}

// The order of the other keys of a nodes map, kept beside it as a linked
// list, so a commit that deletes a card learns which card came before it
// without listing the board.
function createOrder() {
  const prev = new Map();
  const next = new Map();
  let head = null;
  let tail = null;
  const order = {
    has: (id) => prev.has(id),
    get size() {
      return prev.size;
    },
    append(id) {
      if (prev.has(id)) order.remove(id);
      prev.set(id, tail);
      next.set(id, null);
      if (tail !== null) next.set(tail, id);
      else head = id;
      tail = id;
    },
    // Takes the id out; answers the id that came before it (null when first).
    remove(id) {
      if (!prev.has(id)) return null;
      const p = prev.get(id);
      const n = next.get(id);
      if (p !== null) next.set(p, n);
      else head = n;
      if (n !== null) prev.set(n, p);
      else tail = p;
      prev.delete(id);
      next.delete(id);
      return p;
    },
    // After `p`, or first when `p` is null; last when `p` is not listed.
    insertAfter(id, p) {
      if (prev.has(id)) order.remove(id);
      if (p !== null && !prev.has(p)) return order.append(id);
      const n = p === null ? head : next.get(p);
      prev.set(id, p);
      next.set(id, n);
      if (p !== null) next.set(p, id);
      else head = id;
      if (n !== null) prev.set(n, id);
      else tail = id;
    },
    list(from = head) {
      const out = [];
      for (let id = from; id !== null && id !== undefined; id = next.get(id)) out.push(id);
      return out;
    },
    last(count) {
      const out = [];
      for (let id = tail; id !== null && out.length < count; id = prev.get(id)) out.push(id);
      return out.reverse();
    },
    // The first listed id that the set holds, or null.
    firstAmong(ids) {
      for (let id = head; id !== null; id = next.get(id)) if (ids.has(id)) return id;
      return null;
    },
    reset(keys) {
      prev.clear();
      next.clear();
      head = tail = null;
      for (const id of keys) if (!isIndexKey(id)) order.append(id);
    },
  };
  return order;
}

// A step's `moves` record how a commit changed the keys of the nodes map, in
// the order it did: ["+", id] a card added at the end, ["-", id, before] a
// card taken out from just after `before` (null: it was first). Played
// backwards they put every card back in its place, so a step that deletes
// one card holds one short entry, not the list of every id on the board.
// Answers the ids the replay put somewhere.
function replayMoves(order, moves, backwards) {
  const placed = [];
  const count = moves.length;
  for (let k = 0; k < count; k++) {
    const move = moves[backwards ? count - 1 - k : k];
    const id = move[1];
    if (isIndexKey(id)) continue;
    const adds = (move[0] === "+") !== backwards;
    if (!adds) order.remove(id);
    else {
      if (backwards) order.insertAfter(id, move[2]);
      else order.append(id);
      placed.push(id);
    }
  }
  return placed;
}

// Whether the moves take a card out and put it back at the end: the relative
// order of the cards changed.
function movesReorder(moves) {
  if (!moves) return false;
  const out = new Set();
  for (const [kind, id] of moves) {
    if (kind === "-") out.add(id);
    else if (out.has(id)) return true;
  }
  return false;
}

// The order of a nodes map's keys after laying steps on it in turn, each
// given as [delta, backwards], worked out without touching a map.
export function keyOrderAfter(keys, steps) {
  const order = createOrder();
  order.reset(keys);
  const index = new Set(keys.filter(isIndexKey));
  for (const [delta, backwards] of steps) {
    for (const id of Object.keys(delta.nodes)) {
      if (!isIndexKey(id)) continue;
      if (sideOf(delta.nodes[id], backwards).present) index.add(id);
      else index.delete(id);
    }
    if (delta.order) order.reset(backwards ? delta.order.before : delta.order.after);
    else if (delta.moves) replayMoves(order, delta.moves, backwards);
    else {
      for (const id of Object.keys(delta.nodes)) {
        if (isIndexKey(id)) continue;
        if (!sideOf(delta.nodes[id], backwards).present) order.remove(id);
        else if (!order.has(id)) order.append(id);
      }
    }
  }
  return [...[...index].sort((a, b) => Number(a) - Number(b)), ...order.list()];
}

// Sets each card and key of the chosen side (a copy of it), deleting what
// that side lacks; with moves or an order, the nodes map is then put in the
// chosen side's order (ids not present passed over, any other cards after
// them in their current order).
function applyInto(target, delta, backwards) {
  if (!isObjectLike(target.nodes)) target.nodes = idMap();
  const nodes = target.nodes;
  let wanted = null;
  if (delta.moves) {
    const order = createOrder();
    order.reset(Object.keys(nodes));
    replayMoves(order, delta.moves, backwards);
    wanted = order.list();
  } else if (delta.order) wanted = backwards ? delta.order.before : delta.order.after;
  for (const id of Object.keys(delta.nodes)) {
    const side = sideOf(delta.nodes[id], backwards);
    if (side.present) putOwn(nodes, id, cloneValue(side.value));
    else delete nodes[id];
  }
  for (const key of Object.keys(delta.fields)) {
    const side = sideOf(delta.fields[key], backwards);
    if (side.present) putOwn(target, key, cloneValue(side.value));
    else delete target[key];
  }
  if (wanted) reorder(nodes, wanted);
  return target;
}

function finalOrder(nodes, wanted, current) {
  const final = [];
  const placed = new Set();
  for (const id of wanted) {
    if (hasOwn(nodes, id) && !placed.has(id)) {
      placed.add(id);
      final.push(id);
    }
  }
  for (const id of current) if (!placed.has(id)) final.push(id);
  return final;
}

// Rebuilds the map in the wanted order (ids not present passed over), then
// any other cards in their current order. Keys before the first misplaced one
// keep their places, so only the tail is taken out and put back.
function reorder(nodes, wanted) {
  const current = Object.keys(nodes);
  const final = finalOrder(nodes, wanted, current);
  let from = 0;
  while (from < current.length && current[from] === final[from]) from += 1;
  if (from === current.length) return;
  const held = new Map();
  for (let i = from; i < current.length; i++) {
    held.set(current[i], nodes[current[i]]);
    delete nodes[current[i]];
  }
  for (let i = from; i < final.length; i++) putOwn(nodes, final[i], held.get(final[i]));
}

export function applyDelta(target, delta, backwards) {
  return applyInto(target, delta, backwards);
}

// ---------------------------------------------------------------- frozen values

// Cards and the large top-level values are frozen in the live document and
// shared with the steps that hold them: a write that goes around the store
// fails at once instead of changing the board with no step to take it back.
// A view left inside a value is replaced by what it shows.
function deepFreeze(value) {
  if (!isCopied(value) || Object.isFrozen(value) || viewState(value)) return value;
  const stack = [value];
  while (stack.length) {
    const item = stack.pop();
    for (const key of Object.keys(item)) {
      let inner = item[key];
      const state = viewState(inner);
      if (state) {
        inner = showing(state);
        putOwn(item, key, inner);
      }
      if (isCopied(inner) && !Object.isFrozen(inner)) stack.push(inner);
    }
    Object.freeze(item);
  }
  return value;
}

function isSettled(value) {
  return !isObjectLike(value) || Object.isFrozen(value);
}

// The top-level keys whose values are frozen and shared. The others (the
// settings above all, which a theme pick writes directly) stay writable and
// are compared with a private copy at every commit; they are small.
const SHARED_KEYS = new Set(["roots", "companions", "shapes", "nodeMemory"]);

// ---------------------------------------------------------------- the draft

const DRAFT_TARGET = Symbol("draft target");
const draftTargets = new WeakMap();

// A frozen card (or shared value) read through a draft is handed out as a
// view: reads go to the frozen value, and the first write anywhere inside it
// swaps the value for a writable copy in the document, which the view (and
// every view of a value inside it) reads and writes from then on. A card the
// mutator only reads costs no copy, and the commit finds it unchanged by
// identity. Once the commit has ended a view still reads, but refuses writes.
const VIEW = Symbol("view");

// The state behind a view, or undefined for any other value.
function viewState(value) {
  return isObjectLike(value) ? value[VIEW] : undefined;
}

// The value a view shows: its root's copy, or the frozen value, at its path.
function showing(state) {
  let value = state.root.copy ?? state.root.frozen;
  for (const key of state.path) {
    if (!isObjectLike(value)) return undefined;
    value = value[key];
  }
  return value;
}

// The live document behind a draft, or the value behind a view (or the value
// itself).
export function unwrapDraft(value) {
  if (!isObjectLike(value)) return value;
  if (draftTargets.has(value)) return draftTargets.get(value);
  const state = viewState(value);
  return state ? showing(state) : value;
}

function unwrapDescriptor(descriptor) {
  return hasOwn(descriptor, "value") ? { ...descriptor, value: settled(descriptor.value) } : descriptor;
}

// A value about to be stored in the document: unwrapped, and so is every view or draft
// inside a new array or object built around them (`[...card.attach, row]`), so no view
// ever lands in the document. Frozen values come from the document and hold none; the walk
// costs only the new value's own size.
function settled(value) {
  const top = unwrapDraft(value);
  if (!isObjectLike(top) || Object.isFrozen(top)) return top;
  const todo = [top];
  const seen = new Set(todo);
  while (todo.length > 0) {
    const at = todo.pop();
    for (const key of Object.keys(at)) {
      const inner = at[key];
      if (!isObjectLike(inner)) continue;
      const plain = unwrapDraft(inner);
      if (plain !== inner) at[key] = plain;
      if (!Object.isFrozen(plain) && !seen.has(plain)) {
        seen.add(plain);
        todo.push(plain);
      }
    }
  }
  return top;
}

const ENDED =
  "That value was read inside a commit that has ended, so it cannot be changed. Every change to a board goes through store.mutate.";

// A root is one frozen card or shared value of the document; `install` puts
// its copy where the frozen value stands. `closed` ends its views.
function newRoot(frozen, install) {
  const root = { frozen, copy: null, install, views: null, closed: false };
  root.view = makeView(root, [], Array.isArray(frozen));
  return root;
}

function makeView(root, path, list) {
  const shell = list ? [] : {};
  shell[VIEW] = { root, path, list };
  return new Proxy(shell, VIEW_TRAPS);
}

// One view per value inside a root, so a value read twice is the same view.
function viewAt(root, path, value) {
  const key = path.join("\u0000");
  const list = Array.isArray(value);
  root.views ??= new Map();
  const known = root.views.get(key);
  if (known && known[VIEW].list === list) return known;
  const view = makeView(root, path, list);
  root.views.set(key, view);
  return view;
}

function writableAt(state) {
  const root = state.root;
  if (root.closed) throw new TypeError(ENDED);
  if (root.copy === null) {
    root.copy = cloneValue(root.frozen);
    root.install(root);
  }
  const target = showing(state);
  if (!isObjectLike(target)) throw new TypeError(ENDED);
  return target;
}

function innerOf(state, target, key) {
  const value = target[key];
  if (typeof key !== "string" || !isCopied(value) || !hasOwn(target, key)) return value;
  return viewAt(state.root, [...state.path, key], value);
}

// The traps every view shares; the state lives on the proxy's own target. A
// list keeps its length as a property that cannot be removed, and the view
// says the same of its own.
const VIEW_TRAPS = Object.freeze({
  get(shell, key) {
    const state = shell[VIEW];
    if (key === VIEW) return state;
    const target = showing(state);
    return isObjectLike(target) ? innerOf(state, target, key) : undefined;
  },
  has(shell, key) {
    const target = showing(shell[VIEW]);
    return isObjectLike(target) && key in target;
  },
  ownKeys(shell) {
    const state = shell[VIEW];
    const target = showing(state);
    return isObjectLike(target) ? Reflect.ownKeys(target) : state.list ? ["length"] : [];
  },
  getOwnPropertyDescriptor(shell, key) {
    const state = shell[VIEW];
    const target = showing(state);
    const found = isObjectLike(target) ? Reflect.getOwnPropertyDescriptor(target, key) : undefined;
    if (!found) return undefined;
    const fixed = state.list && key === "length";
    return { value: innerOf(state, target, key), writable: true, enumerable: found.enumerable, configurable: !fixed };
  },
  getPrototypeOf(shell) {
    const target = showing(shell[VIEW]);
    return isObjectLike(target) ? Object.getPrototypeOf(target) : Object.prototype;
  },
  set(shell, key, value) {
    putOwn(writableAt(shell[VIEW]), key, settled(value));
    return true;
  },
  defineProperty(shell, key, descriptor) {
    return Reflect.defineProperty(writableAt(shell[VIEW]), key, unwrapDescriptor(descriptor));
  },
  deleteProperty(shell, key) {
    return delete writableAt(shell[VIEW])[key];
  },
  preventExtensions: () => false,
  setPrototypeOf: () => false,
});

// ---------------------------------------------------------------- history read back from a file

function wholeOr(value, fallback) {
  return typeof value === "number" && Number.isSafeInteger(value) ? value : fallback;
}

const FIELD_CLEANERS = Object.freeze({
  roots: (v) => cleanIdList(v),
  settings: (v) => cleanSettings(v),
  nodeMemory: (v) => cleanNodeMemory(v).value,
  companions: (v) =>
    (Array.isArray(v) ? v : [])
      .filter((link) => Array.isArray(link) && typeof link[0] === "string" && typeof link[1] === "string")
      .map((link) => (link.length > 2 && cleanColor(link[2]) ? [link[0], link[1], cleanColor(link[2])] : [link[0], link[1]])),
  shapes: (v) => {
    const out = {};
    if (isPlainObject(v)) for (const id of Object.keys(v)) {
      const shape = cleanShape(v[id], id);
      if (shape) out[id] = shape;
    }
    return out;
  },
});

// A delta read from a file, with every value cleaned as the load cleans it;
// null when it cannot be used at all.
function cleanDelta(raw) {
  if (!isPlainObject(raw)) return null;
  const delta = { nodes: idMap(), fields: idMap() };
  const nodes = isPlainObject(raw.nodes) ? raw.nodes : {};
  for (const id of Object.keys(nodes)) {
    const o = nodes[id];
    if (!isPlainObject(o) || !isNodeId(id)) return null;
    const hb = o.hasBefore === true;
    const ha = o.hasAfter === true;
    if (!hb && !ha) continue;
    delta.nodes[id] = op(hb, hb ? cleanNode(o.before, id) : null, ha, ha ? cleanNode(o.after, id) : null);
  }
  const fields = isPlainObject(raw.fields) ? raw.fields : {};
  for (const key of Object.keys(fields)) {
    const o = fields[key];
    if (!isPlainObject(o) || key === "nodes" || NON_HISTORIC.has(key)) return null;
    const clean = (value) => {
      if (key === "identity") return identityShapeError(value) ? undefined : copyKept(value).value;
      if (hasOwn(FIELD_CLEANERS, key)) return FIELD_CLEANERS[key](value);
      return copyKept(value).value;
    };
    const before = o.hasBefore === true ? clean(o.before) : null;
    const after = o.hasAfter === true ? clean(o.after) : null;
    if (before === undefined || after === undefined) return null;
    if (o.hasBefore !== true && o.hasAfter !== true) continue;
    delta.fields[key] = op(o.hasBefore === true, before, o.hasAfter === true, after);
  }
  if (raw.moves !== undefined && raw.moves !== null) {
    const moves = cleanMoves(raw.moves);
    if (!moves) return null;
    if (moves.length > 0) delta.moves = moves;
  }
  if (raw.order !== undefined && raw.order !== null) {
    if (!isPlainObject(raw.order) || !Array.isArray(raw.order.before) || !Array.isArray(raw.order.after)) return null;
    delta.order = { before: cleanIdList(raw.order.before), after: cleanIdList(raw.order.after) };
  }
  return delta;
}

function cleanMoves(raw) {
  if (!Array.isArray(raw)) return null;
  const moves = [];
  for (const move of raw) {
    if (!Array.isArray(move) || !isNodeId(move[1])) return null;
    if (move[0] === "+") moves.push(["+", move[1]]);
    else if (move[0] === "-" && (move[2] === null || isNodeId(move[2]))) moves.push(["-", move[1], move[2]]);
    else return null;
  }
  return moves;
}

function cleanEntry(raw) {
  if (!isPlainObject(raw)) return null;
  const seq = wholeOr(raw.seq, 0);
  if (seq < 1) return null;
  const delta = cleanDelta(raw.delta);
  if (!delta) return null;
  const parent = raw.parent === null ? null : wholeOr(raw.parent, null);
  return {
    seq,
    parent,
    label: cleanText(raw.label, 200),
    at: cleanText(raw.at, 40),
    rev: Math.max(0, wholeOr(raw.rev, 0)),
    counts: countsOf(delta),
    delta: deepFreeze(delta),
  };
}

// The first way the document's tree is unsound, or null: every card must be
// reached from the roots exactly once, through a list whose owner it names as
// its parent. Linear and iterative.
function treeFault(doc) {
  const nodes = nodesMapOf(doc);
  const ids = Object.keys(nodes);
  for (const id of ids) {
    const node = nodes[id];
    if (!isPlainObject(node) || node.id !== id || !Array.isArray(node.kids)) return `card ${id} is malformed`;
    for (const kid of node.kids) if (own(nodes, kid)?.parentId !== id) return `card ${id} lists a stranger`;
  }
  const roots = Array.isArray(doc.roots) ? doc.roots : [];
  const seen = new Set();
  const stack = [];
  for (const id of roots) {
    if (own(nodes, id)?.parentId !== null) return `root ${id} is not a root`;
    stack.push(id);
  }
  while (stack.length) {
    const id = stack.pop();
    if (seen.has(id)) return `card ${id} is reached twice`;
    seen.add(id);
    for (const kid of nodes[id].kids) stack.push(kid);
  }
  return seen.size === ids.length ? null : "a card is not reached from any root";
}


// ---------------------------------------------------------------- the store

const UNTRACKED = (id) =>
  `Card "${id}" was changed outside a commit, so this commit was refused. Every change to a board goes through store.mutate.`;

export function createStore(document, options = {}) {
  const doc = document;
  const say = options.console ?? console;
  const stamp = typeof options.now === "function" ? () => isoAt(options.now()) : nowIso;
  // What the last commit, undo or redo left: the shared keys' frozen values,
  // and private copies of the small keys. The cards need no copy: the live
  // ones are frozen, and a commit notes each card's value before it changes.
  const shared = new Map();
  const small = new Map();
  const order = createOrder();
  let revision = typeof doc.rev === "number" && Number.isFinite(doc.rev) ? doc.rev : 0;
  const entries = new Map();
  let chain = [];
  const onChain = new Set();
  let cursor = -1;
  const pinned = new Set();
  let nextSeq = 1;
  let evicted = 0;
  const untrusted = new Set();
  let limitsSeen = limits.version;
  let running = null; // the draft of the commit under way
  let selection = new Set();
  let shapeSelection = [];
  const listeners = new Map();
  if (!isObjectLike(doc.nodes)) doc.nodes = idMap();

  // Takes the document as it stands as what the history starts from.
  function settleAll() {
    for (const id of Object.keys(doc.nodes)) deepFreeze(doc.nodes[id]);
    order.reset(Object.keys(doc.nodes));
    shared.clear();
    small.clear();
    for (const key of Object.keys(doc)) {
      if (key === "nodes" || NON_HISTORIC.has(key)) continue;
      if (SHARED_KEYS.has(key)) shared.set(key, deepFreeze(doc[key]));
      else small.set(key, deepFreeze(cloneValue(doc[key])));
    }
  }
  settleAll();

  // ---------------------------------------------------------------- bus

  function on(event, listener) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
    };
  }

  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    for (const listener of [...set]) {
      try {
        listener(payload);
      } catch (error) {
        try {
          say.error(LISTENER_FAILED(event), error);
        } catch {
          // A broken console must not break the bus either.
        }
      }
    }
  }

  function hasListener(event) {
    const set = listeners.get(event);
    return Boolean(set && set.size > 0);
  }

  // ---------------------------------------------------------------- selections

  function shapesMap() {
    return isObjectLike(doc.shapes) ? doc.shapes : {};
  }

  function shapePayload() {
    return { id: shapeSelection.length === 1 ? shapeSelection[0] : null, ids: [...shapeSelection] };
  }

  function setShapeSelection(ids) {
    const shapes = shapesMap();
    const out = [];
    for (const id of Array.isArray(ids) ? ids : []) {
      const key = textForm(id);
      if (hasOwn(shapes, key) && !out.includes(key)) out.push(key);
    }
    shapeSelection = out;
    emit("shape-selection", shapePayload());
  }

  function setSelection(ids) {
    const nodes = nodesMapOf(doc);
    const next = new Set();
    for (const id of Array.isArray(ids) ? ids : []) if (typeof id === "string" && hasOwn(nodes, id)) next.add(id);
    selection = next;
    if (selection.size > 0 && shapeSelection.length > 0) {
      shapeSelection = [];
      emit("shape-selection", shapePayload());
    }
    emit("selection", selection);
  }

  // ---------------------------------------------------------------- log

  function syncLimits() {
    if (limitsSeen === limits.version) return;
    limitsSeen = limits.version;
    shortenChain();
    trimLog();
  }

  function shortenChain() {
    while (chain.length > limits.undoDepth) {
      onChain.delete(chain.shift());
      cursor -= 1;
    }
    if (cursor < -1) cursor = -1;
  }

  function trimLog() {
    while (entries.size > limits.logCap) {
      let victim = null;
      for (const seq of entries.keys()) {
        if (!onChain.has(seq) && !pinned.has(seq)) {
          victim = seq;
          break;
        }
      }
      if (victim === null) return;
      entries.delete(victim);
      untrusted.delete(victim);
      evicted += 1;
    }
  }

  function append(label, at, delta) {
    const counts = countsOf(delta);
    const entry = {
      seq: nextSeq++,
      parent: cursor >= 0 ? chain[cursor] : null,
      label,
      at,
      rev: revision + 1,
      counts,
      delta,
    };
    entries.set(entry.seq, entry);
    for (const seq of chain.splice(cursor + 1)) onChain.delete(seq);
    chain.push(entry.seq);
    onChain.add(entry.seq);
    cursor = chain.length - 1;
    shortenChain();
    trimLog();
    return entry;
  }


  // ---------------------------------------------------------------- landing

  function land(payload) {
    revision += 1;
    doc.rev = revision;
    const nodes = doc.nodes;
    const keptCards = [...selection].filter((id) => hasOwn(nodes, id));
    if (keptCards.length < selection.size) {
      selection = new Set(keptCards);
      emit("selection", selection);
    }
    const shapes = shapesMap();
    const keptShapes = shapeSelection.filter((id) => hasOwn(shapes, id));
    if (keptShapes.length < shapeSelection.length) {
      shapeSelection = keptShapes;
      emit("shape-selection", shapePayload());
    }
    const event = { ...payload, rev: revision };
    emit("change", event);
    emit("history", event);
  }

  // ---------------------------------------------------------------- settings outside history

  function outsideValues() {
    const settings = doc.settings;
    if (!isPlainObject(settings)) return [];
    return OUTSIDE_HISTORY_SETTINGS.filter((key) => hasOwn(settings, key)).map((key) => [key, settings[key]]);
  }

  // The settings copy is shared with steps, so it is replaced, never changed.
  function mapIntoBaseline(values) {
    const settings = small.get("settings");
    if (!isPlainObject(settings)) return;
    let copy = null;
    for (const [key, value] of values) {
      if (hasOwn(settings, key) && deepEqual(settings[key], value)) continue;
      copy ??= { ...settings };
      putOwn(copy, key, cloneValue(value));
    }
    if (copy) small.set("settings", deepFreeze(copy));
  }

  // After a step landed on the document: the live values it may have put back.
  function keepOutside(values) {
    if (values.length === 0 || !isPlainObject(doc.settings)) return;
    for (const [key, value] of values) putOwn(doc.settings, key, value);
    mapIntoBaseline(values);
  }

  // ---------------------------------------------------------------- the draft

  // What one commit touched: each card's value when first touched (`had`
  // false when it was not on the board), the moves of the map's keys, and,
  // once the whole map is replaced, every card and the key order as they
  // were before the commit.
  function newTouched() {
    return { cards: new Map(), moves: [], start: null, cardRoots: new Map(), topRoots: new Map() };
  }

  // Views held past their commit read on, refuse writes, and keep nothing of
  // the commit alive.
  function closeViews(t) {
    for (const roots of [t.cardRoots, t.topRoots]) {
      for (const made of roots.values()) {
        made.closed = true;
        made.install = null;
      }
    }
  }

  // The view of a live value: the one handed out before while the value is
  // still its frozen original or that original's copy; a value the commit
  // made itself is handed out as it is.
  function viewOf(roots, key, live, install) {
    const known = roots.get(key);
    if (known && (live === known.frozen || live === known.copy)) return known.view;
    if (!isCopied(live) || !Object.isFrozen(live)) return live;
    const made = newRoot(live, install);
    roots.set(key, made);
    return made.view;
  }

  // A card changed around the store (added, replaced or taken out through the
  // live map) is taken as it is, and the commit that meets it fails loudly.
  function touchCard(t, id) {
    if (typeof id !== "string" || t.start || t.cards.has(id)) return;
    const nodes = doc.nodes;
    const had = hasOwn(nodes, id);
    const value = had ? nodes[id] : undefined;
    const listed = isIndexKey(id) ? had : order.has(id);
    if (listed !== had || !isSettled(value)) {
      deepFreeze(value);
      if (!had) order.remove(id);
      else if (!listed) order.append(id);
      throw new Error(UNTRACKED(id));
    }
    t.cards.set(id, { had, before: value });
  }

  function addKey(t, target, key) {
    if (typeof key !== "string" || hasOwn(target, key) || t.start || isIndexKey(key)) return;
    order.append(key);
    t.moves.push(["+", key]);
  }

  // Every card and the key order as they were when the commit began.
  function startOf(t) {
    const nodes = doc.nodes;
    const cards = new Map();
    for (const id of Object.keys(nodes)) if (!t.cards.has(id)) cards.set(id, nodes[id]);
    for (const [id, rec] of t.cards) if (rec.had) cards.set(id, rec.before);
    const replay = createOrder();
    replay.reset(order.list());
    replayMoves(replay, t.moves, true);
    const index = [...cards.keys()].filter(isIndexKey).sort((a, b) => Number(a) - Number(b));
    return { cards, keys: [...index, ...replay.list()] };
  }

  // The live map keeps its identity: it is emptied and filled with copies.
  function replaceNodes(t, src) {
    if (!t.start) t.start = startOf(t);
    const from = unwrapDraft(src);
    const incoming = isObjectLike(from) ? Object.keys(from).map((id) => [id, cloneValue(from[id])]) : [];
    const nodes = doc.nodes;
    for (const id of Object.keys(nodes)) delete nodes[id];
    for (const [id, node] of incoming) putOwn(nodes, id, node);
  }

  function makeDraft(t) {
    const nodes = doc.nodes;
    const nodesProxy = new Proxy(nodes, {
      get(target, key) {
        if (typeof key !== "string") return target[key];
        touchCard(t, key);
        if (!hasOwn(target, key)) return target[key];
        return viewOf(t.cardRoots, key, target[key], (made) => {
          if (hasOwn(nodes, key) && nodes[key] === made.frozen) putOwn(nodes, key, made.copy);
        });
      },
      has(target, key) {
        touchCard(t, key);
        return key in target;
      },
      // Listing the cards (Object.keys asks for each descriptor) copies none;
      // every way to a card's value goes through get, which does.
      set(target, key, value) {
        touchCard(t, key);
        addKey(t, target, key);
        putOwn(target, key, settled(value));
        return true;
      },
      defineProperty(target, key, descriptor) {
        touchCard(t, key);
        addKey(t, target, key);
        return Reflect.defineProperty(target, key, unwrapDescriptor(descriptor));
      },
      deleteProperty(target, key) {
        touchCard(t, key);
        if (typeof key === "string" && hasOwn(target, key) && !t.start && !isIndexKey(key)) {
          t.moves.push(["-", key, order.remove(key)]);
        }
        return delete target[key];
      },
    });
    draftTargets.set(nodesProxy, nodes);
    const draft = new Proxy(doc, {
      get(target, key) {
        if (key === DRAFT_TARGET) return target;
        if (key === "nodes") return target.nodes === nodes ? nodesProxy : target.nodes;
        if (typeof key === "string" && SHARED_KEYS.has(key) && hasOwn(target, key)) {
          return viewOf(t.topRoots, key, target[key], (made) => {
            if (hasOwn(doc, key) && doc[key] === made.frozen) putOwn(doc, key, made.copy);
          });
        }
        return target[key];
      },
      set(target, key, value) {
        if (key === "nodes") replaceNodes(t, value);
        else putOwn(target, key, settled(value));
        return true;
      },
      defineProperty(target, key, descriptor) {
        if (key !== "nodes") return Reflect.defineProperty(target, key, unwrapDescriptor(descriptor));
        replaceNodes(t, descriptor.value);
        return true;
      },
      deleteProperty(target, key) {
        if (key === "nodes") replaceNodes(t, null);
        else delete target[key];
        return true;
      },
    });
    draftTargets.set(draft, doc);
    return draft;
  }

  // ---------------------------------------------------------------- commits

  // The step of a finished commit. Unchanged cards and keys get their frozen
  // values back; changed ones are frozen and become both the live value and
  // the step's after side. Nothing is copied that the mutator did not touch.
  function settle(t) {
    const delta = { nodes: idMap(), fields: idMap() };
    const nodes = doc.nodes;
    const note = (id, had, before) => {
      const has = hasOwn(nodes, id);
      const after = has ? nodes[id] : undefined;
      if (had && has) {
        if (after === before) return;
        if (deepEqual(before, after)) {
          putOwn(nodes, id, before);
          deepFreeze(after);
          return;
        }
      }
      if (!had && !has) return;
      delta.nodes[id] = op(had, had ? before : null, has, has ? deepFreeze(after) : null);
    };
    if (t.start) {
      for (const [id, before] of t.start.cards) note(id, true, before);
      for (const id of Object.keys(nodes)) if (!t.start.cards.has(id)) note(id, false, null);
      const after = Object.keys(nodes);
      if (!sameOrder(t.start.keys, after)) delta.order = { before: t.start.keys, after };
      order.reset(after);
    } else {
      for (const [id, rec] of t.cards) note(id, rec.had, rec.before);
      // Moves of cards made and dropped again within the commit cancel out.
      const matter = t.moves.some(([, id]) => hasOwn(delta.nodes, id)) || movesReorder(t.moves);
      if (matter) delta.moves = deepFreeze(t.moves);
    }
    settleFields(delta);
    return delta;
  }

  function topKeys() {
    const keys = new Set([...Object.keys(doc), ...shared.keys(), ...small.keys()]);
    keys.delete("nodes");
    for (const key of NON_HISTORIC) keys.delete(key);
    return keys;
  }

  function settleFields(delta) {
    for (const key of topKeys()) {
      const has = hasOwn(doc, key);
      const base = SHARED_KEYS.has(key) ? shared : small;
      const had = base.has(key);
      const before = base.get(key);
      if (had && has) {
        const live = doc[key];
        if (live === before) continue;
        if (deepEqual(before, live)) {
          if (base === shared) {
            putOwn(doc, key, before);
            deepFreeze(live);
          }
          continue;
        }
      }
      if (!had && !has) continue;
      let after = null;
      if (has) {
        after = deepFreeze(base === shared ? doc[key] : cloneValue(doc[key]));
        base.set(key, after);
      } else base.delete(key);
      delta.fields[key] = op(had, had ? before : null, has, after);
    }
  }

  // Puts the document back as the commit found it; non-historic keys keep
  // what the change wrote.
  function rollback(t) {
    const nodes = doc.nodes;
    if (t.start) {
      for (const id of Object.keys(nodes)) {
        if (nodes[id] !== t.start.cards.get(id)) deepFreeze(nodes[id]);
        delete nodes[id];
      }
      for (const id of t.start.keys) putOwn(nodes, id, t.start.cards.get(id));
      order.reset(t.start.keys);
    } else {
      for (const [id, rec] of t.cards) {
        const has = hasOwn(nodes, id);
        if (has && nodes[id] !== rec.before) deepFreeze(nodes[id]);
        if (rec.had) putOwn(nodes, id, rec.before);
        else if (has) delete nodes[id];
      }
      if (t.moves.length > 0) {
        replayMoves(order, t.moves, true);
        reorder(nodes, order.list());
      }
    }
    for (const key of topKeys()) {
      const base = SHARED_KEYS.has(key) ? shared : small;
      if (!base.has(key)) delete doc[key];
      else if (base === shared) {
        if (doc[key] !== base.get(key)) deepFreeze(doc[key]);
        putOwn(doc, key, base.get(key));
      } else if (!hasOwn(doc, key) || !deepEqual(doc[key], base.get(key))) putOwn(doc, key, cloneValue(base.get(key)));
    }
  }

  function replaceWhole(t, next) {
    const src = unwrapDraft(next);
    t.start = startOf(t);
    for (const key of Object.keys(doc)) {
      if (key === "nodes" || NON_HISTORIC.has(key)) continue;
      if (!hasOwn(src, key)) delete doc[key];
    }
    for (const key of Object.keys(src)) {
      if (key === "nodes" || key === "rev" || key === "ordSeq") continue;
      putOwn(doc, key, cloneValue(src[key]));
    }
    const counter = (v) => (typeof v === "number" && Number.isSafeInteger(Math.floor(v)) && v >= 1 ? Math.floor(v) : 1);
    doc.ordSeq = Math.max(counter(doc.ordSeq), counter(src.ordSeq));
    // The new document may share its map with the live one (it may even be
    // the live document): replaceNodes copies before it empties.
    replaceNodes(t, isObjectLike(src.nodes) ? src.nodes : null);
  }

  function mutate(label, change) {
    return commit(label, change, unrecordedDepth === 0);
  }

  // While `act` runs, every change is re-based instead of recorded (see `rebase`): a
  // demonstration that is put back afterwards (the quick intro's) leaves no step behind, so
  // undo never takes back something the user did not do.
  let unrecordedDepth = 0;
  function unrecorded(act) {
    unrecordedDepth += 1;
    try {
      return act();
    } finally {
      unrecordedDepth -= 1;
    }
  }

  // A change the history starts from instead of a step: no undo step, no new
  // revision (a board laid out as it opens has nothing to take back). Steps
  // already in the log stay as they were recorded. Listeners hear a "change"
  // with `rebased` true, so what is drawn follows.
  function rebase(label, change) {
    return commit(label, change, false);
  }

  function commit(label, change, recorded) {
    // The label and the time are read before anything changes, so neither a
    // label that cannot be read as text nor a broken clock can leave a change
    // in the document with no step to take it back.
    const name = textForm(label);
    if (running) {
      throw new Error(`mutate("${name}") was called from inside another mutator. One commit at a time.`);
    }
    const isFn = typeof change === "function";
    if (!isFn && !isObjectLike(change)) {
      throw new Error(`mutate("${name}") needs a mutator function or a whole document.`);
    }
    const at = stamp();
    syncLimits();
    mapIntoBaseline(outsideValues());
    const touched = newTouched();
    running = makeDraft(touched);
    try {
      if (isFn) change(running);
      else replaceWhole(touched, change);
    } catch (error) {
      running = null;
      closeViews(touched);
      rollback(touched);
      throw error;
    }
    running = null;
    closeViews(touched);
    const delta = settle(touched);
    if (isEmptyDelta(delta)) return null;
    if (!recorded) {
      emit("change", { label: name, rebased: true, rev: revision });
      return null;
    }
    const entry = append(name, at, delta);
    land({ label: entry.label, seq: entry.seq, counts: entry.counts });
    return entry.seq;
  }

  // ---------------------------------------------------------------- undo and redo

  // Lays a step on the live document. Cards and shared keys take the step's
  // frozen values as they are; small keys take copies. Cards that come back
  // go where the step's moves or order put them.
  function applyLive(delta, backwards) {
    const nodes = doc.nodes;
    const plain = !delta.moves && !delta.order;
    const pending = [];
    for (const id of Object.keys(delta.nodes)) {
      const side = sideOf(delta.nodes[id], backwards);
      if (side.present) {
        if (hasOwn(nodes, id)) putOwn(nodes, id, side.value);
        else pending.push(id);
      } else if (hasOwn(nodes, id)) {
        delete nodes[id];
        if (plain) order.remove(id);
      }
    }
    const put = (id) => putOwn(nodes, id, sideOf(delta.nodes[id], backwards).value);
    if (delta.order) {
      for (const id of pending) put(id);
      reorder(nodes, backwards ? delta.order.before : delta.order.after);
      order.reset(Object.keys(nodes));
    } else if (delta.moves) {
      const placed = replayMoves(order, delta.moves, backwards);
      const late = new Set(pending.filter((id) => !isIndexKey(id)));
      // A step read from a file may name cards it does not bring back.
      for (const id of placed) if (!hasOwn(nodes, id) && !late.has(id)) order.remove(id);
      for (const id of pending) if (isIndexKey(id)) put(id);
      // The map is rebuilt from the first card put somewhere; when those
      // cards all end the list, only they are put (back) at the end.
      const moved = new Set([...late, ...placed.filter((id) => order.has(id))]);
      const tail = order.last(moved.size);
      const atEnd = tail.length === moved.size && tail.every((id) => moved.has(id));
      const from = atEnd || moved.size === 0 ? null : order.firstAmong(moved);
      const rest = atEnd ? tail : from === null ? [] : order.list(from);
      const held = new Map();
      for (const id of rest) {
        if (late.has(id)) held.set(id, sideOf(delta.nodes[id], backwards).value);
        else if (hasOwn(nodes, id)) {
          held.set(id, nodes[id]);
          delete nodes[id];
        }
      }
      for (const id of rest) if (held.has(id)) putOwn(nodes, id, held.get(id));
      for (const id of late) if (!held.has(id)) put(id);
    } else {
      for (const id of pending) {
        put(id);
        if (!isIndexKey(id)) order.append(id);
      }
    }
    for (const key of Object.keys(delta.fields)) {
      const side = sideOf(delta.fields[key], backwards);
      if (side.present) putOwn(doc, key, SHARED_KEYS.has(key) ? side.value : cloneValue(side.value));
      else delete doc[key];
    }
  }

  function updateBases(delta, backwards) {
    for (const key of Object.keys(delta.fields)) {
      const side = sideOf(delta.fields[key], backwards);
      const base = SHARED_KEYS.has(key) ? shared : small;
      if (side.present) base.set(key, side.value);
      else base.delete(key);
    }
  }

  // The live values a step is about to replace, and the key order.
  function holdLive(delta) {
    const nodes = doc.nodes;
    const cards = [];
    for (const id of Object.keys(delta.nodes)) cards.push([id, hasOwn(nodes, id), nodes[id]]);
    const fields = [];
    for (const key of Object.keys(delta.fields)) fields.push([key, hasOwn(doc, key), doc[key]]);
    return { cards, fields, keys: Object.keys(nodes) };
  }

  function restoreHeld(held) {
    const nodes = doc.nodes;
    for (const [id, had, value] of held.cards) {
      if (had) putOwn(nodes, id, value);
      else delete nodes[id];
    }
    reorder(nodes, held.keys);
    order.reset(held.keys);
    for (const [key, had, value] of held.fields) {
      if (had) putOwn(doc, key, value);
      else delete doc[key];
    }
  }

  // Applies a step; a step read back from a file is taken back again when it
  // would break the tree.
  function step(entry, backwards) {
    const outside = outsideValues();
    mapIntoBaseline(outside);
    const held = untrusted.has(entry.seq) ? holdLive(entry.delta) : null;
    applyLive(entry.delta, backwards);
    if (held && treeFault(doc)) {
      restoreHeld(held);
      emit("notice", { text: UNTRUSTED_STEP, kind: "bad" });
      return false;
    }
    updateBases(entry.delta, backwards);
    keepOutside(outside);
    return true;
  }

  function undo() {
    if (running) return false;
    syncLimits();
    if (cursor < 0) return false;
    const entry = entries.get(chain[cursor]);
    if (!entry || !step(entry, true)) return false;
    cursor -= 1;
    land({ label: "undo", seq: entry.seq, undid: entry.label });
    return true;
  }

  function redo() {
    if (running) return false;
    syncLimits();
    if (cursor + 1 >= chain.length) return false;
    const entry = entries.get(chain[cursor + 1]);
    if (!entry || !step(entry, false)) return false;
    cursor += 1;
    land({ label: "redo", seq: entry.seq, redid: entry.label });
    return true;
  }

  function canUndo() {
    syncLimits();
    return cursor >= 0 && entries.has(chain[cursor]);
  }

  function canRedo() {
    syncLimits();
    return cursor + 1 < chain.length && entries.has(chain[cursor + 1]);
  }

  function resetHistory() {
    entries.clear();
    untrusted.clear();
    chain = [];
    onChain.clear();
    pinned.clear();
    cursor = -1;
    evicted = 0;
    settleAll();
  }

  // Whether the document holds nothing a commit has not recorded. Walks the
  // cards: every one must be frozen and in the kept order.
  function baselineIsInStep() {
    mapIntoBaseline(outsideValues());
    for (const key of topKeys()) {
      const base = SHARED_KEYS.has(key) ? shared : small;
      if (hasOwn(doc, key) !== base.has(key)) return false;
      if (base.has(key) && doc[key] !== base.get(key) && !deepEqual(doc[key], base.get(key))) return false;
    }
    const nodes = doc.nodes;
    let listed = 0;
    for (const id of Object.keys(nodes)) {
      if (!isSettled(nodes[id])) return false;
      if (isIndexKey(id)) continue;
      if (!order.has(id)) return false;
      listed += 1;
    }
    return listed === order.size;
  }

  // ---------------------------------------------------------------- log interface

  const isContent = (entry) => {
    const c = entry.counts;
    return c.added > 0 || c.changed > 0 || c.removed > 0 || c.fields > 0 || c.reordered > 0;
  };

  function setLimits(next = {}) {
    const round = (v) => (typeof v === "number" && Number.isFinite(v) ? Math.round(v) : null);
    const depth = round(next.undoDepth);
    if (depth !== null) limits.undoDepth = Math.min(UNDO_DEPTH_MAX, Math.max(1, depth));
    const cap = round(next.logCap);
    if (cap !== null) limits.logCap = cap;
    limits.logCap = Math.min(LOG_CAP_MAX, Math.max(limits.undoDepth, limits.logCap));
    limits.version += 1;
    syncLimits();
    return { undoDepth: limits.undoDepth, logCap: limits.logCap };
  }

  function durable() {
    syncLimits();
    const content = new Set();
    const list = [];
    for (const entry of entries.values()) {
      if (isContent(entry)) {
        content.add(entry.seq);
        list.push(entry);
      }
    }
    let at = -1;
    for (let i = 0; i <= cursor; i++) if (content.has(chain[i])) at += 1;
    return {
      rev: revision,
      nextSeq,
      cursor: at,
      chain: chain.filter((seq) => content.has(seq)),
      pinned: [...pinned].filter((seq) => content.has(seq)),
      evicted,
      entries: list,
    };
  }

  function nearestDurable(seq) {
    if (seq === null || seq === undefined) return null;
    const i = chain.indexOf(seq);
    if (i < 0) {
      const entry = entries.get(seq);
      return entry && isContent(entry) ? seq : null;
    }
    for (let j = i; j >= 0; j--) {
      const entry = entries.get(chain[j]);
      if (entry && isContent(entry)) return chain[j];
    }
    return null;
  }

  function hydrate(value) {
    if (!isObjectLike(value) || !Array.isArray(value.entries)) return false;
    syncLimits();
    entries.clear();
    untrusted.clear();
    let highest = 0;
    for (const raw of value.entries) {
      const entry = cleanEntry(raw);
      if (!entry || entries.has(entry.seq)) continue;
      entries.set(entry.seq, entry);
      untrusted.add(entry.seq);
      if (entry.seq > highest) highest = entry.seq;
    }
    chain = [];
    onChain.clear();
    for (const seq of Array.isArray(value.chain) ? value.chain : []) {
      if (entries.has(seq) && !onChain.has(seq)) {
        chain.push(seq);
        onChain.add(seq);
      }
    }
    cursor = Number.isSafeInteger(value.cursor) ? value.cursor : chain.length - 1;
    while (chain.length > limits.undoDepth) {
      onChain.delete(chain.shift());
      cursor -= 1;
    }
    cursor = Math.min(chain.length - 1, Math.max(-1, cursor));
    nextSeq = Math.max(wholeOr(value.nextSeq, 1), highest + 1, 1);
    pinned.clear();
    for (const seq of Array.isArray(value.pinned) ? value.pinned : []) if (entries.has(seq)) pinned.add(seq);
    evicted = typeof value.evicted === "number" && Number.isSafeInteger(value.evicted) && value.evicted >= 0 ? value.evicted : 0;
    trimLog();
    return true;
  }

  const log = {
    get UNDO_DEPTH() {
      return limits.undoDepth;
    },
    get LOG_CAP() {
      return limits.logCap;
    },
    setLimits,
    all: () => (syncLimits(), [...entries.values()]),
    entryOf: (seq) => entries.get(seq) ?? null,
    chain: () => (syncLimits(), [...chain]),
    cursor: () => (syncLimits(), cursor),
    head: () => (syncLimits(), cursor >= 0 ? chain[cursor] : null),
    pin: (seq) => {
      if (typeof seq === "number") pinned.add(seq);
    },
    unpin: (seq) => {
      pinned.delete(seq);
    },
    pinned: () => [...pinned],
    baselineIsInStep,
    stats: () => {
      syncLimits();
      let ops = 0;
      let content = 0;
      for (const entry of entries.values()) {
        ops += entry.counts.total;
        if (isContent(entry)) content += 1;
      }
      return {
        entries: entries.size,
        cap: limits.logCap,
        depth: limits.undoDepth,
        chain: chain.length,
        cursor,
        ops,
        pinned: pinned.size,
        evicted,
        durable: content,
      };
    },
    durable,
    nearestDurable,
    hydrate,
  };

  const store = {
    get doc() {
      return running ?? doc;
    },
    mutate,
    rebase,
    unrecorded,
    undo,
    redo,
    canUndo,
    canRedo,
    get selection() {
      return selection;
    },
    setSelection,
    get shapeSelection() {
      return shapeSelection;
    },
    setShapeSelection,
    on,
    emit,
    hasListener,
    log,
    resetHistory,
  };
  return store;
}
