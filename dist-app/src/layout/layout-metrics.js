// Card sizes and tree walks for one layout run. Walks are iterative and visit
// each card once, so a deep chain or a tree damaged by a bad edit can neither
// blow the stack nor loop.

const est = (w, h) => Object.freeze({ w, h });

export const FALLBACK_ESTIMATE = est(180, 44);

export const TYPE_ESTIMATE = Object.freeze({
  concept: est(180, 44),
  comment: est(168, 38),
  image: est(240, 180),
  video: est(280, 190),
  // What a PDF card is drawn at with a portrait page: a seat kept free for less let a dropped
  // PDF grow over the card below it once its page was drawn.
  pdf: est(208, 312),
  voice: est(220, 72),
  audio: est(220, 72),
  attachment: est(200, 56),
});

export function typeEstimate(type) {
  return typeof type === 'string' && Object.hasOwn(TYPE_ESTIMATE, type) ? TYPE_ESTIMATE[type] : FALLBACK_ESTIMATE;
}

function usableBox(box) {
  return box != null && Number.isFinite(box.w) && Number.isFinite(box.h) && box.w > 0 && box.h > 0;
}

/**
 * A per-run size source. A usable answer of `measure` wins and is remembered;
 * otherwise the remembered box; otherwise the type estimate.
 */
export function createMetrics({ measure, frozen } = {}) {
  const remembered = frozen instanceof Map ? frozen : new Map();
  // measure is asked once per card and run; layout asks for sizes many times.
  const taken = new Map();

  function size(id, node) {
    const hit = taken.get(id);
    if (hit) return hit;
    let box = null;
    if (typeof measure === 'function') {
      const m = measure(id);
      if (usableBox(m)) {
        box = { w: m.w, h: m.h };
        remembered.set(id, box);
      }
    }
    if (!box) {
      const r = remembered.get(id);
      // the estimates are frozen, so they are handed out as they are
      box = usableBox(r) ? { w: r.w, h: r.h } : typeEstimate(node?.type);
    }
    taken.set(id, box);
    return box;
  }

  return {
    size,
    freeze(id, box) {
      if (!usableBox(box)) return false;
      remembered.set(id, { w: box.w, h: box.h });
      taken.delete(id);
      return true;
    },
    forget(id) {
      taken.delete(id);
      return remembered.delete(id);
    },
    frozenCount: () => remembered.size,
  };
}

function nodeOf(doc, id) {
  const nodes = doc?.nodes;
  if (!nodes || typeof id !== 'string' || !Object.hasOwn(nodes, id)) return null;
  const node = nodes[id];
  return node && typeof node === 'object' ? node : null;
}

/** Kids that exist, in stored order; none for a missing or collapsed card. */
export function visibleKids(doc, id) {
  const node = nodeOf(doc, id);
  if (!node || node.collapsed || !Array.isArray(node.kids)) return [];
  const out = [];
  for (const kid of node.kids) if (nodeOf(doc, kid)) out.push(kid);
  return out;
}

/** Every kid that exists, collapsed or not. */
export function allKids(doc, id) {
  const node = nodeOf(doc, id);
  if (!node || !Array.isArray(node.kids)) return [];
  const out = [];
  for (const kid of node.kids) if (nodeOf(doc, kid)) out.push(kid);
  return out;
}

/**
 * Preorder walk from `id` (included), kids in stored order, each card once.
 * `kidsOf(id)` chooses the kids; `visit(id, depth)` sees every card.
 */
export function walkPreorder(doc, id, kidsOf, visit) {
  if (!nodeOf(doc, id)) return;
  const seen = new Set([id]);
  const stack = [[id, 0]];
  while (stack.length) {
    const [cur, depth] = stack.pop();
    visit(cur, depth);
    const kids = kidsOf(cur);
    for (let i = kids.length - 1; i >= 0; i--) {
      const k = kids[i];
      if (seen.has(k)) continue;
      seen.add(k);
      stack.push([k, depth + 1]);
    }
  }
}

/** Preorder list of the card and its visible descendants. */
export function visibleSubtreeIds(doc, id) {
  const out = [];
  walkPreorder(
    doc,
    id,
    (cur) => visibleKids(doc, cur),
    (cur) => out.push(cur),
  );
  return out;
}

/** Preorder list of the card and every descendant, hidden ones included. */
export function subtreeIds(doc, id) {
  const out = [];
  walkPreorder(
    doc,
    id,
    (cur) => allKids(doc, cur),
    (cur) => out.push(cur),
  );
  return out;
}

/**
 * The visible tree under `id` as flat arrays: ids in preorder, depth, parent
 * index and kid index lists. Every placer works from this one shape, so the
 * walk rules (existence, folding, each card once) live in one place.
 */
export function visibleTree(doc, id) {
  const ids = [];
  const depth = [];
  const parent = [];
  const kids = [];
  const root = nodeOf(doc, id);
  if (!root) return { ids, depth, parent, kids };
  const nodes = doc.nodes;
  const seen = new Set([id]);
  // the stack holds (id, depth, parent index) in three parallel lists
  const stackId = [id];
  const stackDepth = [0];
  const stackParent = [-1];
  while (stackId.length) {
    const cur = stackId.pop();
    const d = stackDepth.pop();
    const p = stackParent.pop();
    const index = ids.length;
    ids.push(cur);
    depth.push(d);
    parent.push(p);
    kids.push([]);
    if (p >= 0) kids[p].push(index);
    const node = nodes[cur];
    if (node.collapsed || !Array.isArray(node.kids)) continue;
    const ks = node.kids;
    for (let i = ks.length - 1; i >= 0; i--) {
      const k = ks[i];
      if (seen.has(k) || !nodeOf(doc, k)) continue;
      seen.add(k);
      stackId.push(k);
      stackDepth.push(d + 1);
      stackParent.push(index);
    }
  }
  return { ids, depth, parent, kids };
}

/** Number of visible leaves under a card; a card without visible kids counts 1. */
export function leafCount(doc, id) {
  const tree = visibleTree(doc, id);
  if (!tree.ids.length) return 1;
  let leaves = 0;
  for (const k of tree.kids) if (k.length === 0) leaves++;
  return leaves;
}

/** Union box {minx, miny, maxx, maxy} of the placed ids; null when none is placed. */
export function boundsOf(ids, positionOf, sizeOf) {
  let minx = Infinity;
  let miny = Infinity;
  let maxx = -Infinity;
  let maxy = -Infinity;
  let any = false;
  for (const id of ids) {
    const p = positionOf(id);
    if (!p) continue;
    const s = sizeOf(id);
    any = true;
    if (p.x < minx) minx = p.x;
    if (p.y < miny) miny = p.y;
    if (p.x + s.w > maxx) maxx = p.x + s.w;
    if (p.y + s.h > maxy) maxy = p.y + s.h;
  }
  return any ? { minx, miny, maxx, maxy } : null;
}
