// A step of the history laid on the live document, and what it replaced,
// held so a step read back from a file can be taken back again.

import { hasOwn, putOwn } from '../model/schema.js';
import { cloneValue, isIndexKey, reorder, replayMoves, sideOf } from './change.js';
import { SHARED_KEYS } from './draft.js';

// Lays a step on the live document. Cards and shared keys take the step's
// frozen values as they are; small keys take copies. Cards that come back
// go where the step's moves or order put them.
export function applyLive(doc, order, delta, backwards) {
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

// The live values a step is about to replace, and the key order.
export function holdLive(doc, delta) {
  const nodes = doc.nodes;
  const cards = [];
  for (const id of Object.keys(delta.nodes)) cards.push([id, hasOwn(nodes, id), nodes[id]]);
  const fields = [];
  for (const key of Object.keys(delta.fields)) fields.push([key, hasOwn(doc, key), doc[key]]);
  return { cards, fields, keys: Object.keys(nodes) };
}

export function restoreHeld(doc, order, held) {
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
