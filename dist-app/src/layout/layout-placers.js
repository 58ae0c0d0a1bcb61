// The hierarchy placers. Each answers an insertion-ordered Map from card id to
// {cx, top}: the card's horizontal centre and top edge in placer coordinates.
// The engine anchors the result on the root card afterwards.

import { visibleTree, visibleKids } from './layout-metrics.js';

export const GAP_X = 30;
export const GAP_Y = 36;
export const COL_GAP = 46;
export const ROW_GAP = 13;
export const INDENT = 44;
export const OUTLINE_GAP = 10;
export const BRANCH_GAP = 60;
export const SPINE_GAP = 72;
export const TREE_ROW_CAP = 33;

export function placerSpacing(spacing) {
  return Number.isFinite(spacing) && spacing > 0 ? spacing : 1;
}

/**
 * Tidy tree from `startId`. axis "right" grows to the right, anything else
 * downwards. Subtree shifts are kept as pending offsets and settled in one
 * final pass, so a lopsided tree costs linear time.
 */
export function tidyPositions(doc, startId, size, axis, spacing) {
  const s = placerSpacing(spacing);
  const right = axis === 'right';
  const leafGap = (right ? ROW_GAP : GAP_X) * s;
  const laneGap = (right ? COL_GAP : GAP_Y) * s;
  const { ids, depth, parent, kids } = visibleTree(doc, startId);
  const n = ids.length;
  const out = new Map();
  if (!n) return out;

  const w = new Float64Array(n);
  const h = new Float64Array(n);
  for (let i = 0; i < n; i++) {
    const box = size(ids[i]);
    w[i] = box.w;
    h[i] = box.h;
  }
  const along = right ? h : w;
  const across = right ? w : h;
  const centre = new Float64Array(n);
  const offset = new Float64Array(n);
  let cursor = 0;

  const finish = (i) => {
    const ks = kids[i];
    const first = ks[0];
    const last = ks[ks.length - 1];
    const lo = centre[first] - along[first] / 2;
    const hi = centre[last] + along[last] / 2;
    const span = hi - lo;
    let c = (lo + hi) / 2;
    const need = along[i] + leafGap;
    if (need > span) {
      const d = (need - span) / 2;
      for (const k of ks) {
        centre[k] += d;
        offset[k] += d;
      }
      c += d;
      cursor += d;
    }
    centre[i] = c;
    cursor = Math.max(cursor, c + along[i] / 2 + leafGap);
  };

  const open = [];
  for (let i = 0; i < n; i++) {
    while (open.length && open[open.length - 1] !== parent[i]) finish(open.pop());
    if (kids[i].length === 0) {
      centre[i] = cursor + along[i] / 2;
      cursor += along[i] + leafGap;
    } else {
      open.push(i);
    }
  }
  while (open.length) finish(open.pop());

  // settle pending subtree shifts, parents come before kids in preorder
  const acc = new Float64Array(n);
  for (let i = 1; i < n; i++) acc[i] = acc[parent[i]] + offset[parent[i]];

  const thick = [];
  for (let i = 0; i < n; i++) thick[depth[i]] = Math.max(thick[depth[i]] ?? 0, across[i]);
  const laneStart = [];
  let run = 0;
  for (let d = 0; d < thick.length; d++) {
    laneStart[d] = run;
    run += (thick[d] ?? 0) + laneGap;
  }

  for (let i = 0; i < n; i++) {
    const c = centre[i] + acc[i];
    const d = depth[i];
    if (right) out.set(ids[i], { cx: laneStart[d] + thick[d] / 2, top: c - h[i] / 2 });
    else out.set(ids[i], { cx: c, top: laneStart[d] });
  }
  return out;
}

function extentOf(pos, size) {
  let minx = Infinity;
  let maxx = -Infinity;
  let miny = Infinity;
  let maxy = -Infinity;
  for (const [id, p] of pos) {
    const b = size(id);
    minx = Math.min(minx, p.cx - b.w / 2);
    maxx = Math.max(maxx, p.cx + b.w / 2);
    miny = Math.min(miny, p.top);
    maxy = Math.max(maxy, p.top + b.h);
  }
  return { minx, maxx, miny, maxy };
}

// The root's visible kids, each once and never the root itself.
function rootKids(doc, rootId) {
  return [...new Set(visibleKids(doc, rootId))].filter((k) => k !== rootId);
}

/** Branches side by side under the root, each a downward tidy tree. */
export function widePositions(doc, rootId, size, spacing) {
  const s = placerSpacing(spacing);
  const out = new Map();
  const branches = rootKids(doc, rootId);
  if (!branches.length) {
    out.set(rootId, { cx: 0, top: 0 });
    return out;
  }
  const root = size(rootId);
  const drop = root.h + 2 * GAP_Y * s;
  const branchGap = BRANCH_GAP * s;
  let cursor = 0;
  for (const kid of branches) {
    const pos = tidyPositions(doc, kid, size, 'down', s);
    const ext = extentOf(pos, size);
    const dx = cursor - ext.minx;
    for (const [id, p] of pos) out.set(id, { cx: p.cx + dx, top: p.top + drop });
    cursor += ext.maxx - ext.minx + branchGap;
  }
  out.set(rootId, { cx: (cursor - branchGap) / 2, top: 0 });
  return out;
}

/** The "down" cascade: branches alternate right and left of a spine under the root. */
export function cascadePositions(doc, rootId, size, spacing) {
  const s = placerSpacing(spacing);
  const out = new Map();
  out.set(rootId, { cx: 0, top: 0 });
  const root = size(rootId);
  const half = Math.max(SPINE_GAP * s, root.w / 2 + GAP_X * s);
  const cursors = [root.h + GAP_Y * s, root.h + GAP_Y * s];
  rootKids(doc, rootId).forEach((kid, b) => {
    const side = b % 2; // 0 right, 1 left
    const pos = tidyPositions(doc, kid, size, 'down', s);
    const ext = extentOf(pos, size);
    const dx = side === 0 ? half - ext.minx : -half - ext.maxx;
    const dy = cursors[side] - ext.miny;
    for (const [id, p] of pos) out.set(id, { cx: p.cx + dx, top: p.top + dy });
    cursors[side] += ext.maxy - ext.miny + GAP_Y * s;
  });
  return out;
}

/** Indented list in preorder. */
export function outlinePositions(doc, rootId, size, spacing) {
  const s = placerSpacing(spacing);
  const out = new Map();
  const { ids, depth } = visibleTree(doc, rootId);
  let y = 0;
  for (let i = 0; i < ids.length; i++) {
    const b = size(ids[i]);
    out.set(ids[i], { cx: depth[i] * INDENT * s + b.w / 2, top: y });
    y += b.h + OUTLINE_GAP * s;
  }
  return out;
}

/** Rows of the preorder list that widen by two cards per row, up to the row cap. */
export function treePositions(doc, rootId, size, spacing) {
  const s = placerSpacing(spacing);
  const out = new Map();
  const { ids } = visibleTree(doc, rootId);
  let start = 0;
  let y = 0;
  for (let row = 0; start < ids.length; row++) {
    const cap = Math.min(TREE_ROW_CAP, 2 * row + 1);
    const members = ids.slice(start, start + cap);
    start += members.length;
    const boxes = members.map((id) => size(id));
    const n = members.length;
    const total = boxes.reduce((sum, b) => sum + b.w, 0);
    const baseGap = (22 + Math.min(28, 2 * row)) * s;
    const target = Math.max(total + baseGap * (n - 1), (104 * cap + 18 * row) * s);
    const gap = n > 1 ? Math.max(baseGap, (target - total) / (n - 1)) : 0;
    let left = -(total + gap * (n - 1)) / 2;
    let tallest = 0;
    for (let i = 0; i < n; i++) {
      out.set(members[i], { cx: left + boxes[i].w / 2, top: y });
      left += boxes[i].w + gap;
      tallest = Math.max(tallest, boxes[i].h);
    }
    y += tallest + (104 + Math.min(80, 10 * row)) * s;
  }
  return out;
}
