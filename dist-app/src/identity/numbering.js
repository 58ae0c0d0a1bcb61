// The three addresses of a card: its id, its Location (the dotted 1-based
// path from the root list) and its OR number (the permanent ordinal).
//
// Locations come from one preorder walk, shared by every caller. Each card
// keeps only its walk parent and its place, so the table stays linear in the
// board even for a chain thousands of cards deep; a path is put together when
// it is asked for.
//
// The table follows the board by its steps: a step that leaves the roots as
// they were gives new places only to the cards of the kids lists it changed
// (added, removed, moved or reordered), while the board stays a sound tree.
// Anything else walks again. On a board of tens of thousands a walk a step held
// every edit for a frame while a card was shown in the inspector.

import { walkPreorder } from './tree-walk.js';
import { own } from '../model/schema.js';
import { unwrapDraft } from '../store/draft.js';
import { stepDelta, stepOps } from '../store/store.js';

const sameIds = (a, b) =>
  Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((id, i) => id === b[i]);

const kidsOf = (card) => (Array.isArray(card?.kids) ? card.kids : []);

// What a step did to the kids lists of a sound table (every list names only cards there that
// name it as their parent, each once): the places of the cards of each list it changed, as
// [id, parent id, 1-based place], and the cards it took off the board. A card moved keeps its
// branch, whose places name it, so only the lists changed are looked at. Null for a change it
// cannot follow: the roots changed, or a list changed in a way that leaves the tree unsound
// (a card taken off every list but still there, listed twice or by a card it does not name,
// a new card made with kids).
function relisted(delta, payload, places, nodes) {
  if (Object.hasOwn(delta.fields ?? {}, 'roots')) return null;
  const ops = stepOps(delta, payload);
  const removed = new Set();
  const added = new Set();
  for (const [id, op] of ops) {
    if (!op?.hasAfter || !op.after) {
      if (op?.hasBefore) removed.add(id);
      continue;
    }
    if (!op.hasBefore) {
      if (places.has(id) || kidsOf(op.after).length) return null;
      added.add(id);
    }
  }
  const placed = [];
  const off = new Set();
  const on = new Set();
  for (const [id, op] of ops) {
    if (!op?.hasBefore || !op.hasAfter || !op.after) continue;
    const was = kidsOf(op.before);
    const now = kidsOf(op.after);
    if (sameIds(was, now)) continue;
    if (!places.has(id)) return null;
    for (const kid of was) off.add(kid);
    for (let i = 0; i < now.length; i++) {
      const kid = now[i];
      if (on.has(kid) || own(nodes, kid)?.parentId !== id) return null;
      on.add(kid);
      placed.push([kid, id, i + 1]);
    }
  }
  for (const kid of on) if (!added.has(kid) && !off.has(kid)) return null;
  for (const kid of off) if (!on.has(kid) && !removed.has(kid)) return null;
  for (const [id, op] of ops) {
    if (!removed.has(id)) continue;
    // one still listed by a card left on the board would leave that list naming nothing
    if (places.has(id) && !off.has(id) && !removed.has(places.get(id)[0])) return null;
    for (const kid of kidsOf(op.before)) if (!removed.has(kid) && !on.has(kid)) return null;
  }
  for (const [id, op] of ops)
    if (op?.hasBefore && op.hasAfter && op.before?.parentId !== op.after?.parentId && !on.has(id)) return null;
  return { placed, removed };
}

export function createIdentifiers(store) {
  let seenDoc = null;
  let seenRev;
  let places = null; // id -> [walk parent id or null, 1-based place]
  // A kids list of the walked board named a card that is not there: a card made later under
  // that id would take its place there, so new cards are placed by walking again.
  let dangling = false;
  // Every list names only cards there that name it as their parent, each once: the table
  // then follows any change of the lists (see `relisted`), not only cards added at their ends.
  let sound = false;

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
    let listed = Array.isArray(doc?.roots) ? doc.roots.length : 0;
    let named = true;
    const visited = walkPreorder(doc, (id, node, path) => {
      const depth = path.length;
      line[depth - 1] = id;
      places.set(id, [depth > 1 ? line[depth - 2] : null, path[depth - 1]]);
      if (!Array.isArray(node.kids)) return;
      listed += node.kids.length;
      for (const kid of node.kids) {
        const card = own(nodes, kid);
        if (!card) dangling = true;
        else if (card.parentId !== id) named = false;
      }
    });
    // every listed card reached once, each from the list of the card it names
    sound = !dangling && named && visited === listed;
    return places;
  }

  // Keeps the table through a step it can follow; otherwise the next question walks again.
  function follow(payload) {
    if (!places) return;
    const doc = unwrapDraft(store.doc);
    const delta = stepDelta(store, payload);
    const next = delta && doc === seenDoc && typeof seenRev === 'number' && payload.rev === seenRev + 1;
    const change = next && sound ? relisted(delta, payload, places, doc.nodes) : null;
    if (!change) {
      places = null;
      return;
    }
    for (const id of change.removed) places.delete(id);
    for (const [id, parent, place] of change.placed) places.set(id, [parent, place]);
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
