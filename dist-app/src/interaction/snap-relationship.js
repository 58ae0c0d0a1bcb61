// The words for how two cards are related, as the renderer and the magnet use them.

export const SNAP_RELATIONSHIPS = Object.freeze(['comment', 'parent', 'child', 'companion', 'unrelated']);

const pairKey = (a, b) => (a < b ? `${a}\u0000${b}` : `${b}\u0000${a}`);

function nodeOf(board, id) {
  const nodes = board && typeof board === 'object' ? board.nodes : null;
  if (!nodes || typeof nodes !== 'object' || !Object.hasOwn(nodes, id)) return null;
  const n = nodes[id];
  return n && typeof n === 'object' ? n : null;
}

function companionList(board) {
  const list = board && typeof board === 'object' ? board.companions : null;
  return Array.isArray(list) ? list : [];
}

/** The unordered pairs joined by a companion link, for many lookups over one board. */
export function companionIndex(board) {
  const pairs = new Set();
  for (const link of companionList(board)) {
    if (Array.isArray(link) && typeof link[0] === 'string' && typeof link[1] === 'string')
      pairs.add(pairKey(link[0], link[1]));
  }
  return pairs;
}

function linked(board, a, b, index) {
  if (index instanceof Set) return index.has(pairKey(a, b));
  return companionList(board).some(
    (l) => Array.isArray(l) && ((l[0] === a && l[1] === b) || (l[0] === b && l[1] === a)),
  );
}

/** "comment", "parent" (a is b's parent), "child", "companion" or "unrelated". */
export function snapRelationship(board, a, b, index) {
  if (typeof a !== 'string' || typeof b !== 'string' || !a || !b || a === b) return 'unrelated';
  const na = nodeOf(board, a);
  const nb = nodeOf(board, b);
  if (nb && nb.parentId === a) return nb.type === 'comment' ? 'comment' : 'parent';
  if (na && na.parentId === b) return na.type === 'comment' ? 'comment' : 'child';
  return linked(board, a, b, index) ? 'companion' : 'unrelated';
}
