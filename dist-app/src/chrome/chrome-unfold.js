// Unfolding the folded branches above cards so they can be shown: one undo step, and the sentence
// that tells the user so.

import { formatKeys } from '../shortcut/shortcut-combo.js';

const REVEAL_WALK_CAP = 4096;

// Unfolds every folded ancestor of `ids` in one change; answers how many were unfolded.
export function unfoldAncestors(store, ids, label) {
  const nodes = store.doc?.nodes ?? {};
  const folded = new Set();
  for (const id of ids) {
    let cur = nodes[id]?.parentId ?? null;
    for (let steps = 0; cur && steps < REVEAL_WALK_CAP; steps += 1) {
      if (nodes[cur]?.collapsed === true) folded.add(cur);
      cur = nodes[cur]?.parentId ?? null;
    }
  }
  if (folded.size === 0) return 0;
  store.mutate(label, (d) => {
    for (const id of folded) d.nodes[id].collapsed = false;
  });
  return folded.size;
}

export function unfoldedNotice(n, what) {
  return `Unfolded ${n} ${n === 1 ? 'branch' : 'branches'} to show ${what}. ${formatKeys('Ctrl/Cmd+Z')} puts them back.`;
}
