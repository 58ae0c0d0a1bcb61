// The three addresses of a card: its id, its Location (the dotted 1-based
// path from the root list) and its OR number (the permanent ordinal).
//
// Locations come from one preorder walk, shared by every caller. Each card
// keeps only its walk parent and its place, so the table stays linear in the
// board even for a chain thousands of cards deep; a path is put together when
// it is asked for.
//
// The table follows the board by its steps: a step that leaves every kids list
// and the roots as they were keeps it, and new cards added at the end of a
// card's kids take their places from that list. Anything else walks again. On
// a board of tens of thousands a walk a step held every rename and every new
// card for a frame.

import { walkPreorder } from './tree-walk.js';
import { own } from '../model/schema.js';
import { unwrapDraft } from '../store/draft.js';
import { stepDelta, stepOps } from '../store/store.js';

const sameIds = (a, b) =>
  Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((id, i) => id === b[i]);

// The new cards of a step that only appended fresh, childless cards to the ends of kids lists
// the table has, as [id, parent id, 1-based place]; null for any other change of the tree.
function appended(delta, payload, places) {
  if (Object.hasOwn(delta.fields ?? {}, 'roots')) return null;
  const out = [];
  const added = new Set();
  const ops = stepOps(delta, payload);
  for (const [id, op] of ops) {
    if (!op?.hasAfter || !op.after) return null;
    if (!op.hasBefore) {
      if (places.has(id) || (Array.isArray(op.after.kids) && op.after.kids.length)) return null;
      added.add(id);
    }
  }
  for (const [id, op] of ops) {
    if (!op.hasBefore) continue;
    const was = Array.isArray(op.before?.kids) ? op.before.kids : [];
    const now = Array.isArray(op.after.kids) ? op.after.kids : [];
    if (sameIds(was, now)) continue;
    if (!places.has(id) || now.length <= was.length || !sameIds(was, now.slice(0, was.length))) return null;
    for (let i = was.length; i < now.length; i++) {
      if (!added.delete(now[i])) return null;
      out.push([now[i], id, i + 1]);
    }
  }
  return added.size ? null : out;
}

export function createIdentifiers(store) {
  let seenDoc = null;
  let seenRev;
  let places = null; // id -> [walk parent id or null, 1-based place]
  // A kids list of the walked board named a card that is not there: a card made later under
  // that id would take its place there, so new cards are placed by walking again.
  let dangling = false;

  function table() {
    const doc = unwrapDraft(store.doc);
    const rev = doc ? doc.rev : undefined;
    if (places && doc === seenDoc && rev === seenRev) return places;
    seenDoc = doc;
    seenRev = rev;
    places = new Map();
    dangling = false;
    const nodes = doc?.nodes;
    const line = [];
    walkPreorder(doc, (id, node, path) => {
      const depth = path.length;
      line[depth - 1] = id;
      places.set(id, [depth > 1 ? line[depth - 2] : null, path[depth - 1]]);
      if (!dangling && Array.isArray(node.kids)) for (const kid of node.kids) if (!own(nodes, kid)) dangling = true;
    });
    return places;
  }

  // Keeps the table through a step it can follow; otherwise the next question walks again.
  function follow(payload) {
    if (!places) return;
    const doc = unwrapDraft(store.doc);
    const delta = stepDelta(store, payload);
    const next = delta && doc === seenDoc && typeof seenRev === 'number' && payload.rev === seenRev + 1;
    const added = next ? appended(delta, payload, places) : null;
    if (!added || (added.length && dangling)) {
      places = null;
      return;
    }
    for (const [id, parent, place] of added) places.set(id, [parent, place]);
    seenRev = payload.rev;
  }
  const off = typeof store.on === 'function' ? store.on('change', follow) : () => {};

  function pathFor(id) {
    const map = table();
    if (!map.has(id)) return [];
    const out = [];
    for (let cur = id; cur !== null;) {
      const [parent, place] = map.get(cur);
      out.push(place);
      cur = parent;
    }
    return out.reverse();
  }

  function dottedFor(id) {
    return pathFor(id).join('.');
  }

  function ordFor(id) {
    const doc = unwrapDraft(store.doc);
    const node = typeof id === 'string' ? own(doc?.nodes, id) : undefined;
    const ord = node && typeof node === 'object' ? node.ord : undefined;
    return Number.isSafeInteger(ord) && ord > 0 ? ord : null;
  }

  return { dottedFor, pathFor, ordFor, destroy: off };
}
