// Tree walks for the branch locks, on the live board through a parent lookup. A chain is capped
// and stops at a node met twice, so a damaged board cannot loop.
export const CHAIN_CAP = 4096;

export function chainOf(parentOf, id) {
  const out = [];
  const seen = new Set();
  let current = id;
  while (typeof current === 'string' && current !== '' && !seen.has(current) && out.length < CHAIN_CAP) {
    seen.add(current);
    out.push(current);
    current = parentOf(current);
  }
  return out;
}

export function inSubtree(parentOf, id, rootId) {
  return chainOf(parentOf, id).includes(rootId);
}

export function strictlyBelow(parentOf, id, rootId) {
  return id !== rootId && inSubtree(parentOf, id, rootId);
}

export function parentLookup(doc) {
  const nodes = doc && doc.nodes && typeof doc.nodes === 'object' ? doc.nodes : {};
  return (id) => {
    const node = Object.prototype.hasOwnProperty.call(nodes, id) ? nodes[id] : null;
    return node && typeof node.parentId === 'string' ? node.parentId : null;
  };
}
