// OR numbers: a card's permanent ordinal, handed out once and never reused.
// `ordSeq` stays above every ordinal on the board; it never falls, not even
// through undo.

import { cleanOrdinal, own } from '../model/schema.js';
import { documentOrderIds } from './tree-walk.js';

export const ORD_UNSET = 0;

function storedSeq(doc) {
  const n = typeof doc?.ordSeq === 'number' ? Math.floor(doc.ordSeq) : NaN;
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

// The next ordinal the board may hand out.
export function nextOrdSeq(doc) {
  let next = storedSeq(doc) || 1;
  const nodes = doc && typeof doc === 'object' ? doc.nodes : null;
  if (nodes && typeof nodes === 'object') {
    for (const id of Object.keys(nodes)) {
      const node = nodes[id];
      if (!node || typeof node !== 'object') continue;
      const ord = cleanOrdinal(node.ord);
      if (ord >= next) next = ord + 1;
    }
  }
  return next;
}

// Hands out one ordinal and raises `ordSeq`. Relies on `ordSeq` being above
// every card's ordinal, which the load and every hand-out keep.
export function mintOrdinal(doc) {
  const ord = storedSeq(doc) || nextOrdSeq(doc);
  doc.ordSeq = ord + 1;
  return ord;
}

// Whether every card already holds an ordinal of its own, clean and set: then the document
// order is not worked out at all (a walk of the whole tree when a large board opens).
function ordinalsSound(nodes) {
  const met = new Set();
  for (const id of Object.keys(nodes)) {
    const node = nodes[id];
    if (!node || typeof node !== 'object') continue;
    const ord = node.ord;
    if (ord === ORD_UNSET || !Object.is(cleanOrdinal(ord), ord) || met.has(ord)) return false;
    met.add(ord);
  }
  return true;
}

// Gives every card a unique ordinal, in document order: of two cards that
// share one, the earlier keeps it. Answers how many were handed out.
export function backfillOrdinals(doc) {
  const nodes = doc && typeof doc === 'object' ? doc.nodes : null;
  if (!nodes || typeof nodes !== 'object') return 0;
  let next = nextOrdSeq(doc);
  if (ordinalsSound(nodes)) {
    // every card keeps its own: the order of the walk would decide nothing
    doc.ordSeq = next;
    return 0;
  }
  const met = new Set();
  let handed = 0;
  for (const id of documentOrderIds(doc)) {
    const node = own(nodes, id);
    if (!node || typeof node !== 'object') continue;
    const ord = cleanOrdinal(node.ord);
    if (ord === ORD_UNSET || met.has(ord)) {
      node.ord = next;
      met.add(next);
      next += 1;
      handed += 1;
    } else {
      node.ord = ord;
      met.add(ord);
    }
  }
  doc.ordSeq = next;
  return handed;
}
