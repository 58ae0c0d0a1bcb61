// Preorder walks of the card tree. Iterative, so a chain of any depth walks in
// linear time without touching the call stack; a card met twice (a damaged
// tree) is visited once.

import { own } from '../model/schema.js';

function listOf(value) {
  return Array.isArray(value) ? value : [];
}

// Calls visit(id, node, path) for every card reachable from the roots, each
// card before its children. `path` is the 1-based Location of the card; it is
// the walk's own list and changes as the walk goes on, so a visitor that
// keeps it must copy it. A missing id still takes its place in its list.
// Answers the number of cards visited.
export function walkPreorder(doc, visit) {
  const nodes = doc && typeof doc === 'object' ? doc.nodes : null;
  if (!nodes || typeof nodes !== 'object') return 0;
  const seen = new Set();
  const path = [];
  // Each frame is a list being walked and the index of its next entry.
  const lists = [listOf(doc.roots)];
  const next = [0];
  let count = 0;
  while (lists.length) {
    const top = lists.length - 1;
    const list = lists[top];
    const i = next[top];
    if (i >= list.length) {
      lists.pop();
      next.pop();
      continue;
    }
    next[top] = i + 1;
    const id = list[i];
    if (typeof id !== 'string' || seen.has(id)) continue;
    const node = own(nodes, id);
    if (!node || typeof node !== 'object') continue;
    seen.add(id);
    path[top] = i + 1;
    path.length = top + 1;
    count += 1;
    if (visit) visit(id, node, path);
    const kids = listOf(node.kids);
    if (kids.length) {
      lists.push(kids);
      next.push(0);
    }
  }
  return count;
}

// Every card id: the preorder first, then the cards no root reaches, in the
// order the nodes map lists them.
export function documentOrderIds(doc) {
  const out = [];
  const reached = new Set();
  walkPreorder(doc, (id) => {
    out.push(id);
    reached.add(id);
  });
  const nodes = doc && typeof doc === 'object' ? doc.nodes : null;
  if (nodes && typeof nodes === 'object') {
    for (const id of Object.keys(nodes)) if (!reached.has(id)) out.push(id);
  }
  return out;
}
