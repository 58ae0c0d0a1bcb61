// The end of a commit: the step a finished draft made, or the document put
// back as the commit found it when the mutator failed; and a whole document
// taken in one commit.

import { hasOwn, idMap, putOwn } from '../model/schema.js';
import {
  NON_HISTORIC,
  cloneValue,
  deepEqual,
  isObjectLike,
  movesReorder,
  op,
  reorder,
  replayMoves,
  sameOrder,
} from './change.js';
import { deepFreeze, replaceNodes, startOf, unwrapDraft } from './draft.js';

// The step of a finished commit. Unchanged cards and keys get their frozen
// values back; changed ones are frozen and become both the live value and
// the step's after side. Nothing is copied that the mutator did not touch.
export function settle(t, baseline) {
  const delta = { nodes: idMap(), fields: idMap() };
  const nodes = t.doc.nodes;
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
    t.order.reset(after);
  } else {
    for (const [id, rec] of t.cards) note(id, rec.had, rec.before);
    // Moves of cards made and dropped again within the commit cancel out.
    const matter = t.moves.some(([, id]) => hasOwn(delta.nodes, id)) || movesReorder(t.moves);
    if (matter) delta.moves = deepFreeze(t.moves);
  }
  baseline.settleFields(delta);
  return delta;
}

// Puts the document back as the commit found it; non-historic keys keep
// what the change wrote.
export function rollback(t, baseline) {
  const { doc, order } = t;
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
  baseline.restore();
}

export function replaceWhole(t, next) {
  const doc = t.doc;
  const src = unwrapDraft(next);
  t.start = startOf(t);
  for (const key of Object.keys(doc)) {
    if (key === 'nodes' || NON_HISTORIC.has(key)) continue;
    if (!hasOwn(src, key)) delete doc[key];
  }
  for (const key of Object.keys(src)) {
    if (key === 'nodes' || key === 'rev' || key === 'ordSeq') continue;
    putOwn(doc, key, cloneValue(src[key]));
  }
  const counter = (v) => (typeof v === 'number' && Number.isSafeInteger(Math.floor(v)) && v >= 1 ? Math.floor(v) : 1);
  doc.ordSeq = Math.max(counter(doc.ordSeq), counter(src.ordSeq));
  // The new document may share its map with the live one (it may even be
  // the live document): replaceNodes copies before it empties.
  replaceNodes(t, isObjectLike(src.nodes) ? src.nodes : null);
}
