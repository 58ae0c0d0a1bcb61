// The renderer's visit order kept through any change of the tree by walking again only the
// branches the change touched: a card added, removed, moved under another card, folded or
// unfolded, or lists reordered. A walk of the whole board held each such change on a board of
// tens of thousands for a tenth of a second and more in the window, once a frame while several
// agents edited it.

const cardIn = (nodes, id) => (typeof id === 'string' && Object.hasOwn(nodes, id) ? nodes[id] : undefined);

/**
 * The visit order after steps that touched the cards in `touched` (every card whose record a
 * step changed, added or removed), worked out from `last`, a sound walk's answer {order, pos,
 * depth, hidden, rootList} whose place map and fold set it takes over and changes in place.
 * Each touched card's parent (a root: the card itself) is a card whose list of kids may read
 * otherwise; the nearest of them shown in the last order, outermost first, has its branch
 * walked again and put in the place of the old one. Answers {order, pos, depth, hidden,
 * rootList, came, gone}: `came` the cards shown now that were not, `gone` those shown before
 * that are not (removed from the board, or under a fold now). Null when the change did what
 * this cannot follow (the roots' list changed, a card reached twice or from a list that does
 * not name it, a card that is neither shown nor under a fold); the whole walk takes the board
 * then, and `last` may have been changed in part.
 */
export function changedOrder(doc, last, touched) {
  const nodes = doc?.nodes;
  if (!last?.depth || !nodes || doc.roots !== last.rootList || !touched?.size) return null;
  const { order, pos, depth, hidden } = last;
  const card = (id) => cardIn(nodes, id);
  const end = (at) => {
    let i = at + 1;
    while (i < order.length && depth[i] > depth[at]) i++;
    return i;
  };
  // the shown card whose branch holds each change
  const anchors = new Set();
  for (const id of touched) {
    const node = card(id);
    if (!node) continue; // removed: its parent's list changed, so its parent is touched too
    let at = node.parentId ?? id;
    for (let n = 0; !pos.has(at); n++) {
      // a card added with this change, or under a fold: up through the added ones only
      if (hidden.has(at) || n > touched.size) break;
      const up = card(at);
      if (!up || !touched.has(at)) return null;
      if (up.parentId == null) return null; // a new root: the roots' list says so
      at = up.parentId;
    }
    if (pos.has(at)) anchors.add(pos.get(at));
  }
  // the branches walked again: each anchor's, but one inside another's is walked with it
  const spans = [];
  for (const at of [...anchors].sort((a, b) => a - b)) {
    if (spans.length && at < spans.at(-1).to) continue;
    spans.push({ at, to: end(at), ids: [], depths: [], folded: [] });
  }
  // a card may move from one branch walked again into another, never from the rest of the list
  const walkedAgain = (i) => spans.some((span) => i >= span.at && i < span.to);
  const seen = new Set();
  for (const span of spans) {
    const stack = [order[span.at]];
    const ds = [depth[span.at]];
    while (stack.length) {
      const id = stack.pop();
      const d = ds.pop();
      const node = card(id);
      const old = pos.get(id);
      if (!node || seen.has(id) || (old !== undefined && !walkedAgain(old)) || !Array.isArray(node.kids)) return null;
      seen.add(id);
      span.ids.push(id);
      span.depths.push(d);
      for (let i = node.kids.length - 1; i >= 0; i--) {
        const kid = node.kids[i];
        if (card(kid)?.parentId !== id) return null;
        if (node.collapsed === true) span.folded.push(kid);
        else {
          stack.push(kid);
          ds.push(d + 1);
        }
      }
    }
  }
  const came = new Set();
  const gone = new Set();
  const hide = [];
  for (const span of spans) {
    for (let i = span.at; i < span.to; i++) if (!seen.has(order[i])) gone.add(order[i]);
    for (const id of span.ids) if (!pos.has(id)) came.add(id);
    hide.push(...span.folded);
  }
  for (const id of gone) if (card(id)) hide.push(id);
  for (const id of touched) if (card(id) && !seen.has(id) && !pos.has(id)) hide.push(id);
  // what left the list and is still on the board is under a fold now: listed by a folded card
  // or by another card under a fold, and never shown
  const under = new Set(hide.filter((id) => !seen.has(id)));
  const hiddenBefore = (id) => hidden.has(id) && !came.has(id);
  const shownNow = (id) => seen.has(id) || (pos.has(id) && !gone.has(id));
  // up through the cards hidden with this change, each listed by its parent, to a card that is
  // not: one under a fold before, or one shown with a fold on the way down from it (cards that
  // name each other as parent reach neither, and the whole walk shows them)
  const anchored = (id) => {
    let folded = false;
    const up = new Set();
    for (let at = id; !up.has(at);) {
      up.add(at);
      const parentId = card(at)?.parentId;
      const parent = card(parentId);
      if (!parent || !Array.isArray(parent.kids) || !parent.kids.includes(at)) return false;
      folded ||= parent.collapsed === true;
      if (!under.has(parentId)) return hiddenBefore(parentId) || (folded && shownNow(parentId));
      at = parentId;
    }
    return false;
  };
  for (const id of under) if (!anchored(id)) return null;
  // nothing was changed before here
  for (const id of came) hidden.delete(id);
  for (const id of gone) pos.delete(id);
  for (const id of touched) if (!card(id)) hidden.delete(id);
  for (const id of under) hidden.add(id);
  const next = { order: [], pos, depth: [], hidden, rootList: doc.roots, came, gone };
  if (!spans.length) {
    next.order = order;
    next.depth = depth;
    return next;
  }
  // the lists are put together from slices (copies of whole runs), and a place is set again
  // only where it moved: inside the branches walked again, and after one whose length changed.
  // Pushing every card one by one and setting every place after the first branch held each
  // edit on a board of tens of thousands for tens of milliseconds.
  const orders = [];
  const depths = [];
  let from = 0;
  for (const span of spans) {
    orders.push(order.slice(from, span.at), span.ids);
    depths.push(depth.slice(from, span.at), span.depths);
    from = span.to;
  }
  orders.push(order.slice(from));
  depths.push(depth.slice(from));
  next.order = [].concat(...orders);
  next.depth = [].concat(...depths);
  let shift = 0;
  for (let k = 0; k < spans.length; k++) {
    const span = spans[k];
    const at = span.at + shift;
    for (let i = 0; i < span.ids.length; i++) pos.set(span.ids[i], at + i);
    shift += span.ids.length - (span.to - span.at);
    if (!shift) continue;
    const upto = k + 1 < spans.length ? spans[k + 1].at : order.length;
    for (let i = span.to; i < upto; i++) pos.set(order[i], i + shift);
  }
  return next;
}
