// The editor's pick beyond the bare card set the store keeps: the active card, the selected
// lines (line keys), set operations, tree navigation, and which cards a collapsed branch
// hides. The card ids themselves are read from the store each time; every operation goes
// through one commit, so the active card and the lines are repaired in one place.
import { treeEdgeKey, pruneEdgeKeys, allEdgeKeys, edgeKeysWithin, parseEdgeKey } from './selection-edges.js';

export const ANCESTOR_GUARD = 4096;

const own = (map, id) =>
  map && typeof map === 'object' && typeof id === 'string' && Object.hasOwn(map, id) ? map[id] : null;
const nodeOf = (doc, id) => {
  const n = own(doc?.nodes, id);
  return n && typeof n === 'object' ? n : null;
};
const kidsOf = (node) => (Array.isArray(node?.kids) ? node.kids : []);

/** A card is visible when it exists and none of its ancestors is collapsed. */
export function isNodeVisible(doc, id) {
  const node = nodeOf(doc, id);
  if (!node) return false;
  let cur = node.parentId;
  for (let steps = 0; cur != null && steps < ANCESTOR_GUARD; steps++) {
    const up = nodeOf(doc, cur);
    if (!up) return true;
    if (up.collapsed === true) return false;
    cur = up.parentId;
  }
  return true;
}

/**
 * `isNodeVisible` for many cards of one board state: each ancestor chain is walked once and
 * remembered, so asking for every card costs one pass instead of one walk per card.
 */
export function visibilityOf(doc) {
  // id -> how many steps up its nearest collapsed card is (0: itself; Infinity: none)
  const reach = new Map();
  const stepsToCollapsed = (start) => {
    const path = [];
    const onPath = new Set();
    let cur = start;
    let tail = Infinity;
    while (cur != null) {
      if (reach.has(cur)) {
        tail = reach.get(cur);
        break;
      }
      const up = nodeOf(doc, cur);
      if (!up || onPath.has(cur)) break; // the chain ends, or loops without a collapsed card
      if (up.collapsed === true) {
        tail = 0;
        reach.set(cur, 0);
        break;
      }
      path.push(cur);
      onPath.add(cur);
      cur = up.parentId;
    }
    for (let i = path.length - 1; i >= 0; i--) {
      tail += 1;
      reach.set(path[i], tail);
    }
    return reach.get(start) ?? tail;
  };
  return (id) => {
    const node = nodeOf(doc, id);
    if (!node) return false;
    const p = node.parentId;
    // the single walk looks at most ANCESTOR_GUARD cards up
    return p == null || !nodeOf(doc, p) || !(stepsToCollapsed(p) < ANCESTOR_GUARD);
  };
}

/** The existing children of an uncollapsed card; none for a collapsed one. */
export function visibleKidIds(doc, id) {
  const node = nodeOf(doc, id);
  if (!node || node.collapsed === true) return [];
  return kidsOf(node).filter((k) => nodeOf(doc, k));
}

/** The parent's visible children, or the existing roots in order for a root. */
export function siblingRow(doc, id) {
  const node = nodeOf(doc, id);
  if (!node) return [];
  if (node.parentId == null || !nodeOf(doc, node.parentId)) {
    return (Array.isArray(doc?.roots) ? doc.roots : []).filter((r) => nodeOf(doc, r));
  }
  return visibleKidIds(doc, node.parentId);
}

/** The neighbour of `fromId` in the direction "parent", "child", "next" or "prev", or null. */
export function traverse(doc, fromId, direction) {
  const node = nodeOf(doc, fromId);
  if (!node) return null;
  if (direction === 'parent') return nodeOf(doc, node.parentId) ? node.parentId : null;
  if (direction === 'child') return visibleKidIds(doc, fromId)[0] ?? null;
  if (direction !== 'next' && direction !== 'prev') return null;
  const row = siblingRow(doc, fromId);
  const at = row.indexOf(fromId);
  if (at < 0) return null;
  return row[at + (direction === 'next' ? 1 : -1)] ?? null;
}

/** The card and everything under it, each once. */
export function subtreeOf(doc, id) {
  if (!nodeOf(doc, id)) return [];
  const out = [];
  const seen = new Set();
  const stack = [id];
  while (stack.length) {
    const cur = stack.pop();
    if (seen.has(cur) || !nodeOf(doc, cur)) continue;
    seen.add(cur);
    out.push(cur);
    const kids = kidsOf(nodeOf(doc, cur));
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return out;
}

function visibleBranch(doc, id) {
  const out = [];
  const seen = new Set();
  const stack = [id];
  while (stack.length) {
    const cur = stack.pop();
    if (seen.has(cur) || !nodeOf(doc, cur)) continue;
    seen.add(cur);
    out.push(cur);
    const kids = visibleKidIds(doc, cur);
    for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
  }
  return out;
}

const sameSet = (a, b) => a.size === b.size && [...a].every((x) => b.has(x));

export function createSelection(store) {
  // The selection's state record; the free functions below take it. The cards chosen live
  // in the store; this keeps the active card and the chosen lines beside them.
  const s = { store, activeId: null, edgeKeys: new Set(), writing: false };
  const offs = [store.on('change', () => onBoardChange(s)), store.on('selection', () => onStoreSelection(s))];
  return {
    get activeId() {
      return s.activeId;
    },
    get nodeIds() {
      return [...store.selection];
    },
    get edgeKeys() {
      return [...s.edgeKeys];
    },
    get size() {
      return store.selection.size;
    },
    has: (id) => store.selection.has(id),
    state: () => ({ ids: [...store.selection], activeId: s.activeId, edgeKeys: [...s.edgeKeys] }),
    set(ids, { active, edges } = {}) {
      const list = [...(ids ?? [])];
      return commit(s, list, { preferred: active ?? lastOf(list), edges: new Set(edges ?? []) });
    },
    add(ids, { active } = {}) {
      const list = [...(ids ?? [])];
      return commit(s, [...store.selection, ...list], { preferred: active ?? lastOf(list) });
    },
    remove: (ids) => remove(s, ids),
    toggle: (id) => toggle(s, id),
    clear: () => commit(s, [], { edges: new Set() }),
    selectAll: (options) => selectAll(s, options),
    selectSiblings: () => selectWithin(s, (d, id) => siblingRow(d, id).filter(visibilityOf(d))),
    selectSubtree: () => selectWithin(s, visibleBranch),
    setEdges: (keys) => commit(s, store.selection, { edges: new Set(keys ?? []) }),
    setActive: (id) => setActive(s, id),
    navigate: (direction) => navigate(s, direction),
    edgeKeyFor: treeEdgeKey,
    invariantError: () => invariantError(s),
    detach() {
      for (const off of offs) off();
    },
  };
}

const lastOf = (list) => (list.length ? list[list.length - 1] : null);

function publish(s) {
  s.store.emit('selection-detail', { ids: [...s.store.selection], activeId: s.activeId, edgeKeys: [...s.edgeKeys] });
}

function repairActive(s, ids, preferred) {
  if (preferred != null && ids.has(preferred)) return preferred;
  if (s.activeId != null && ids.has(s.activeId)) return s.activeId;
  let last = null;
  for (const id of ids) last = id;
  return last;
}

// The one way a selection changes.
function commit(s, nextIds, { preferred = null, edges = s.edgeKeys, resolved = false } = {}) {
  const { store } = s;
  const d = store.doc;
  const ids = new Set();
  for (const id of nextIds) if (nodeOf(d, id)) ids.add(id);
  const before = { ids: new Set(store.selection), activeId: s.activeId, edgeKeys: s.edgeKeys };
  if (!sameSet(ids, store.selection)) {
    s.writing = true;
    try {
      store.setSelection([...ids]);
    } finally {
      s.writing = false;
    }
  }
  s.activeId = repairActive(s, ids, preferred);
  // lines just worked out against this board state need no second look
  s.edgeKeys = resolved ? edges : pruneEdgeKeys(d, edges, visibilityOf(d));
  const changed = !sameSet(before.ids, ids) || before.activeId !== s.activeId || !sameSet(before.edgeKeys, s.edgeKeys);
  if (changed) publish(s);
  return changed;
}

const bothSelected = (s, keys, ids) =>
  [...keys].filter((key) => {
    const p = parseEdgeKey(key);
    if (!p) return false;
    if (p.type === 'tree') return ids.has(p.childId) && ids.has(nodeOf(s.store.doc, p.childId)?.parentId);
    return ids.has(p.aId) && ids.has(p.bId);
  });

function remove(s, ids) {
  const gone = new Set(ids ?? []);
  const next = new Set([...s.store.selection].filter((id) => !gone.has(id)));
  return commit(s, next, { edges: new Set(bothSelected(s, s.edgeKeys, next)) });
}

function toggle(s, id) {
  const next = new Set(s.store.selection);
  let preferred = null;
  if (next.has(id)) next.delete(id);
  else {
    next.add(id);
    preferred = id;
  }
  return commit(s, next, { preferred, edges: new Set(bothSelected(s, s.edgeKeys, next)) });
}

function selectAll(s, { edges = true } = {}) {
  const d = s.store.doc;
  const visible = visibilityOf(d);
  const ids = Object.keys(d?.nodes ?? {}).filter(visible);
  return commit(s, ids, {
    preferred: lastOf(ids),
    edges: new Set(edges === false ? [] : allEdgeKeys(d, visible)),
    resolved: true,
  });
}

// The cards `cardsOf(doc, activeId)` finds around the active card, with the lines between them.
function selectWithin(s, cardsOf) {
  if (s.activeId == null) return false;
  const d = s.store.doc;
  const cards = cardsOf(d, s.activeId);
  return commit(s, cards, { preferred: s.activeId, edges: new Set(edgeKeysWithin(d, cards, visibilityOf(d))) });
}

function setActive(s, id) {
  const { store } = s;
  if (!nodeOf(store.doc, id)) return false;
  if (!store.selection.has(id)) return commit(s, [id], { preferred: id, edges: new Set() });
  return commit(s, store.selection, { preferred: id });
}

function navigate(s, direction) {
  if (s.activeId == null) return null;
  const target = traverse(s.store.doc, s.activeId, direction);
  if (target == null) return null;
  commit(s, [target], { preferred: target, edges: new Set() });
  return target;
}

function invariantError(s) {
  const { store, activeId, edgeKeys } = s;
  const d = store.doc;
  if (activeId != null && !store.selection.has(activeId)) return `The active card ${activeId} is not selected.`;
  for (const id of store.selection) if (!nodeOf(d, id)) return `The selected card ${id} is not on the board.`;
  const live = pruneEdgeKeys(d, edgeKeys, visibilityOf(d));
  for (const key of edgeKeys) if (!live.has(key)) return `The selected line ${key} no longer resolves.`;
  return null;
}

function onBoardChange(s) {
  const d = s.store.doc;
  const keys = pruneEdgeKeys(d, s.edgeKeys, visibilityOf(d));
  const active = repairActive(s, s.store.selection, null);
  if (sameSet(keys, s.edgeKeys) && active === s.activeId) return;
  s.edgeKeys = keys;
  s.activeId = active;
  publish(s);
}

// The store's selection changed by another hand: the active card and lines follow it.
function onStoreSelection(s) {
  if (s.writing) return;
  const active = repairActive(s, s.store.selection, null);
  const keys = new Set(bothSelected(s, s.edgeKeys, s.store.selection));
  if (sameSet(keys, s.edgeKeys) && active === s.activeId) return;
  s.edgeKeys = keys;
  s.activeId = active;
  publish(s);
}
