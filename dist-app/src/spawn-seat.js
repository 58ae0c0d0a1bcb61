// Where a new card goes: the seat the staged layout would give it among its
// siblings, moved to the nearest free spot on the board.

import { computeLayout, resolveSpacing } from './layout/layout.js';
import { validLayoutMode, DEFAULT_LAYOUT_MODE } from './layout/layout-modes.js';
import { typeEstimate, visibleSubtreeIds } from './layout/layout-metrics.js';
import { RELAX_GAP } from './layout/layout-relax.js';
import { freeSeat, seatReach } from './layout/layout-room.js';
import { cardFootprint } from './interaction/node-size.js';
import { spawnPosition } from './gesture.js';
import { makeRecord, putOwn } from './schema.js';

export const NEW_NODE_TYPE = 'concept';
export const ROOT_STEP_X = 640;
export const PROBE_ID = 'spawn-probe';

function nodeOf(doc, id) {
  const nodes = doc?.nodes;
  if (!nodes || typeof id !== 'string' || !Object.hasOwn(nodes, id)) return null;
  const node = nodes[id];
  return node && typeof node === 'object' ? node : null;
}

/** The board's layout mode when valid, else the default. */
export function stagedModeOf(doc) {
  return validLayoutMode(doc?.settings?.layoutMode) ?? DEFAULT_LAYOUT_MODE;
}

/** The size layout reserves for a card: measured, else authored, else its type estimate. */
export function footprintOf(node, measured) {
  return cardFootprint(node, measured, typeEstimate(node?.type));
}

function measuredBy(mounted, id) {
  return typeof mounted === 'function' ? mounted(id) : undefined;
}

/** {x, y, w, h} of every visible card: roots in order, each in preorder. */
export function visibleRects(doc, mounted) {
  const out = [];
  const seen = new Set();
  for (const rootId of Array.isArray(doc?.roots) ? doc.roots : []) {
    for (const id of visibleSubtreeIds(doc, rootId)) {
      if (seen.has(id)) continue;
      seen.add(id);
      const node = nodeOf(doc, id);
      const s = footprintOf(node, measuredBy(mounted, id));
      out.push({ x: Number.isFinite(node.x) ? node.x : 0, y: Number.isFinite(node.y) ? node.y : 0, w: s.w, h: s.h });
    }
  }
  return out;
}

/** "spawn-probe", or the first "spawn-probe-N" that no card has taken. */
export function freeProbeId(doc) {
  const nodes = doc?.nodes && typeof doc.nodes === 'object' ? doc.nodes : {};
  if (!Object.hasOwn(nodes, PROBE_ID)) return PROBE_ID;
  for (let i = 1; ; i++) {
    const id = `${PROBE_ID}-${i}`;
    if (!Object.hasOwn(nodes, id)) return id;
  }
}

function newType(type) {
  return typeof type === 'string' && type !== '' ? type : NEW_NODE_TYPE;
}

// The cards the layout of the parent's branch reads, with a few of them replaced or added: the
// cards shown under the parent, so finding a seat costs the branch, never the board (a view
// over the whole map read each card through a trap, and cost a new card a tenth of a second
// in the window).
function branchOf(doc, parentId, changed) {
  const nodes = Object.create(null);
  for (const id of visibleSubtreeIds(doc, parentId)) putOwn(nodes, id, doc.nodes[id]);
  for (const id of Object.keys(changed)) putOwn(nodes, id, changed[id]);
  return nodes;
}

function arrangedSeat(doc, parentId, ref, type, spacing, mounted) {
  const parent = nodeOf(doc, parentId);
  if (!parent || parent.collapsed) return null;
  const probeId = freeProbeId(doc);
  const probe = makeRecord(type);
  probe.id = probeId;
  probe.parentId = parentId;
  probe.x = ref.x;
  probe.y = ref.y;
  const changed = Object.create(null);
  putOwn(changed, parentId, { ...parent, kids: [...(Array.isArray(parent.kids) ? parent.kids : []), probeId] });
  putOwn(changed, probeId, probe);
  const copy = { ...doc, nodes: branchOf(doc, parentId, changed) };
  const estimate = typeEstimate(type);
  const measure = (id) => (id === probeId ? estimate : footprintOf(nodeOf(copy, id), measuredBy(mounted, id)));
  try {
    const seat = computeLayout(copy, parentId, stagedModeOf(doc), { spacing, measure }).get(probeId);
    return seat ?? null;
  } catch {
    return null;
  }
}

// The visible cards that can stand in a seat's way. `cardsNear(rect)`, when given, answers the
// visible cards touching a world rectangle {x1, y1, x2, y2} (the renderer's index), so a seat
// costs what lies around it rather than a walk of the whole board.
function obstaclesFor(doc, mounted, cardsNear, reach) {
  if (typeof cardsNear !== 'function') return visibleRects(doc, mounted);
  const out = [];
  for (const id of cardsNear({ x1: reach.x0, y1: reach.y0, x2: reach.x1, y2: reach.y1 }) ?? []) {
    const node = nodeOf(doc, id);
    if (!node) continue;
    const s = footprintOf(node, measuredBy(mounted, id));
    out.push({ x: Number.isFinite(node.x) ? node.x : 0, y: Number.isFinite(node.y) ? node.y : 0, w: s.w, h: s.h });
  }
  return out;
}

/**
 * What a seat reads from the renderer: the sizes cards are drawn at (`mounted`) and the cards
 * near a rectangle through its index (`cardsNear`). Either is left out when it has none.
 */
export function seatSourcesOf(renderer) {
  return {
    mounted: typeof renderer?.measure === 'function' ? (id) => renderer.measure(id) : undefined,
    cardsNear: typeof renderer?.cardsInRect === 'function' ? (r) => renderer.cardsInRect(r) : undefined,
  };
}

/** Seat {x, y} for a new "child" of the reference card, or (any other kind) its sibling. */
export function spawnSeat(doc, refId, kind, { mounted, type, cardsNear } = {}) {
  const ref = nodeOf(doc, refId);
  if (!ref) return null;
  const t = newType(type);
  const spacing = resolveSpacing(doc?.settings?.nodeSpacing);
  const parentId = kind === 'child' ? refId : ref.parentId;
  const want = arrangedSeat(doc, parentId, ref, t, spacing, mounted) ?? spawnPosition(ref, kind);
  const estimate = typeEstimate(t);
  const box = { x: want.x, y: want.y, w: estimate.w, h: estimate.h };
  const options = { gap: RELAX_GAP * spacing };
  const seat = freeSeat(box, obstaclesFor(doc, mounted, cardsNear, seatReach(box, options)), options);
  return { x: seat.x, y: seat.y };
}

/** Seat {x, y} for a new root card: to the right of everything, level with the top. */
export function rootSpawnSeat(doc, { mounted, type } = {}) {
  const rects = visibleRects(doc, mounted);
  if (!rects.length) return { x: 0, y: 0 };
  let right = -Infinity;
  let top = Infinity;
  for (const r of rects) {
    right = Math.max(right, r.x);
    top = Math.min(top, r.y);
  }
  const estimate = typeEstimate(newType(type));
  const spacing = resolveSpacing(doc?.settings?.nodeSpacing);
  const seat = freeSeat({ x: right + ROOT_STEP_X, y: top, w: estimate.w, h: estimate.h }, rects, {
    gap: RELAX_GAP * spacing,
  });
  return { x: seat.x, y: seat.y };
}
