// The lines to a card's children wear the children's `edgeColor`: reading and writing them.
import { nowIso } from './model.js';

const nodeOf = (doc, id) => (Object.hasOwn(doc?.nodes ?? {}, id) ? doc.nodes[id] : null);

/** The children of every card named, in order, each once. */
export function childLineIds(doc, ids) {
  const out = [];
  const seen = new Set();
  for (const id of ids ?? []) {
    for (const kid of Array.isArray(nodeOf(doc, id)?.kids) ? nodeOf(doc, id).kids : []) {
      if (!nodeOf(doc, kid) || seen.has(kid)) continue;
      seen.add(kid);
      out.push(kid);
    }
  }
  return out;
}

/** The distinct colours those lines wear (null for none), in order of first appearance. */
export function childLineColours(doc, ids) {
  const out = [];
  for (const kid of childLineIds(doc, ids)) {
    const c = nodeOf(doc, kid).edgeColor ?? null;
    if (!out.includes(c)) out.push(c);
  }
  return out;
}

/** Colours the lines (null clears them) in one "child line colour" step; the count. */
export function colourChildLines(store, ids, value) {
  const kids = childLineIds(store.doc, ids);
  if (!kids.length) return 0;
  store.mutate('child line colour', (d) => {
    const at = nowIso();
    for (const kid of kids) {
      const n = nodeOf(d, kid);
      if (!n) continue;
      n.edgeColor = value ?? null;
      n.updatedAt = at;
    }
  });
  return kids.length;
}
