// The three addresses of a card: its id, its Location (the dotted 1-based
// path from the root list) and its OR number (the permanent ordinal).
//
// Locations come from one preorder walk per revision, shared by every caller.
// Each card keeps only its walk parent and its place, so the table stays
// linear in the board even for a chain thousands of cards deep; a path is put
// together when it is asked for.

import { walkPreorder } from './tree-walk.js';
import { own } from '../schema.js';
import { unwrapDraft } from '../store/draft.js';

export function createIdentifiers(store) {
  let seenDoc = null;
  let seenRev;
  let places = null; // id -> [walk parent id or null, 1-based place]

  function table() {
    const doc = unwrapDraft(store.doc);
    const rev = doc ? doc.rev : undefined;
    if (places && doc === seenDoc && rev === seenRev) return places;
    seenDoc = doc;
    seenRev = rev;
    places = new Map();
    const line = [];
    walkPreorder(doc, (id, node, path) => {
      const depth = path.length;
      line[depth - 1] = id;
      places.set(id, [depth > 1 ? line[depth - 2] : null, path[depth - 1]]);
    });
    return places;
  }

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

  return { dottedFor, pathFor, ordFor };
}
