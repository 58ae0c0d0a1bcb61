// The change algebra of a board: copying and comparing values, the step a
// change makes (card by card and key by key, before and after), laying a step
// on a document either way, and the order of the nodes map's keys.
//
// A step holds only what changed; the values in it are never changed after.

import { hasOwn, idMap, isPlainObject, putOwn } from '../model/schema.js';

export const NON_HISTORIC_KEYS = Object.freeze(['rev', 'camera', 'ordSeq']);
export const NON_HISTORIC = new Set(NON_HISTORIC_KEYS);

// A card whose only differences are among these moved; every move stamps
// `updatedAt`, so a move step still counts as a move.
const CARD_GEOMETRY = new Set(['x', 'y', 'w', 'h', 'scale', 'collapsed', 'anchored', 'updatedAt']);
const SHAPE_GEOMETRY = new Set(['x', 'y', 'w', 'h', 'rotation', 'from', 'pinned', 'updatedAt']);

// ---------------------------------------------------------------- copy and compare

export function isObjectLike(value) {
  return value !== null && typeof value === 'object';
}

export function isCopied(value) {
  return Array.isArray(value) || isPlainObject(value);
}

// Copies lists and plain objects member by member (own keys; a null
// prototype stays null), every other value as it is. Iterative.
export function cloneValue(value) {
  if (!isCopied(value)) return value;
  const fresh = (src) =>
    Array.isArray(src) ? new Array(src.length) : Object.getPrototypeOf(src) === null ? Object.create(null) : {};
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

export function op(hasBefore, before, hasAfter, after) {
  return { hasBefore, before: hasBefore ? before : null, hasAfter, after: hasAfter ? after : null };
}

export function sideOf(operation, backwards) {
  return backwards
    ? { present: operation.hasBefore, value: operation.before }
    : { present: operation.hasAfter, value: operation.after };
}

export function classifyOp(operation) {
  if (!operation.hasBefore) return 'added';
  if (!operation.hasAfter) return 'removed';
  const keys = differingKeys(operation.before, operation.after);
  return keys && keys.every((key) => CARD_GEOMETRY.has(key)) ? 'moved' : 'changed';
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

export function countsOf(delta) {
  const counts = { added: 0, changed: 0, removed: 0, moved: 0, fields: 0, reordered: 0, total: 0 };
  for (const id of Object.keys(delta.nodes)) counts[classifyOp(delta.nodes[id])] += 1;
  for (const key of Object.keys(delta.fields)) {
    if (key === 'shapes' && shapesMoved(delta.fields[key])) counts.moved += 1;
    else counts.fields += 1;
  }
  counts.reordered = delta.order || movesReorder(delta.moves) ? 1 : 0;
  counts.total = counts.added + counts.changed + counts.removed + counts.moved + counts.fields + counts.reordered;
  return counts;
}

export function isEmptyDelta(delta) {
  return (
    Object.keys(delta.nodes).length === 0 && Object.keys(delta.fields).length === 0 && !delta.order && !delta.moves
  );
}

export function nodesMapOf(doc) {
  return isObjectLike(doc) && isObjectLike(doc.nodes) ? doc.nodes : idMap();
}

export function sameOrder(a, b) {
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
    if (key === 'nodes' || NON_HISTORIC.has(key)) continue;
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

export function isIndexKey(id) {
  return typeof id === 'string' && INDEX_KEY.test(id) && Number(id) <= 4294967294;
}

// The order of the other keys of a nodes map, kept beside it as a linked
// list, so a commit that deletes a card learns which card came before it
// without listing the board.
export function createOrder() {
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
export function replayMoves(order, moves, backwards) {
  const placed = [];
  const count = moves.length;
  for (let k = 0; k < count; k++) {
    const move = moves[backwards ? count - 1 - k : k];
    const id = move[1];
    if (isIndexKey(id)) continue;
    const adds = (move[0] === '+') !== backwards;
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
export function movesReorder(moves) {
  if (!moves) return false;
  const out = new Set();
  for (const [kind, id] of moves) {
    if (kind === '-') out.add(id);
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
export function reorder(nodes, wanted) {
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
