// Where a new card goes: the seat the staged layout would give it among its
// siblings, moved to the nearest free spot on the board.

import { computeLayout, resolveSpacing } from './layout.js';
import { validLayoutMode, DEFAULT_LAYOUT_MODE } from './layout-modes.js';
import { typeEstimate, visibleSubtreeIds, visibleKids, createMetrics } from './layout-metrics.js';
import { GAP_X, GAP_Y, SPINE_GAP, placerSpacing } from './layout-placers.js';
import { RELAX_GAP } from './layout-relax.js';
import { freeSeat, seatReach } from './layout-room.js';
import { cardFootprint } from '../interaction/node-size.js';
import { spawnPosition } from '../interaction/gesture.js';
import { makeRecord, putOwn } from '../model/schema.js';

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

// The "down" layout's seat for a new last child, read from the parent's direct children: the
// cascade puts it on the side its index picks, below the branches of the earlier children on that
// side, so only their heights are needed (each the sum of its lanes' tallest cards), never a
// layout of the whole branch. The sums are made in the layout's own order, so the seat is the
// same to the pixel. Answers undefined where the branch loops back to the parent (a damaged
// tree) or names the id the layout's probe would take, for the full layout to decide.
export function cascadeSeat(doc, parentId, type, spacing, mounted) {
  const parent = nodeOf(doc, parentId);
  if (!parent || parent.collapsed) return null;
  const metrics = createMetrics({ measure: (id) => footprintOf(nodeOf(doc, id), measuredBy(mounted, id)) });
  const size = (id) => metrics.size(id, nodeOf(doc, id));
  const s = placerSpacing(spacing);
  const laneGap = GAP_Y * s;
  const kids = [...new Set(visibleKids(doc, parentId))].filter((k) => k !== parentId);
  const side = kids.length % 2;
  const probeId = freeProbeId(doc);
  const root = size(parentId);
  const half = Math.max(SPINE_GAP * s, root.w / 2 + GAP_X * s);
  let cursor = root.h + GAP_Y * s;
  for (let b = side; b < kids.length; b += 2) {
    const thick = branchLanes(doc, kids[b], [parentId, probeId], size);
    if (!thick) return undefined;
    let run = 0;
    let maxy = -Infinity;
    for (let d = 0; d < thick.length; d++) {
      maxy = Math.max(maxy, run + thick[d]);
      run += thick[d] + laneGap;
    }
    cursor += maxy + GAP_Y * s;
  }
  const w = typeEstimate(type).w;
  const cx = side === 0 ? w / 2 + half : w / 2 + (-half - w);
  const rx = Number.isFinite(parent.x) ? parent.x : 0;
  const ry = Number.isFinite(parent.y) ? parent.y : 0;
  return { x: Math.round(cx - w / 2 + (rx + root.w / 2)), y: Math.round(cursor + ry) };
}

// The tallest card of each depth of a child's shown branch, as the tidy tree stacks its lanes;
// null when the walk meets one of `stops`.
function branchLanes(doc, kidId, stops, size) {
  const thick = [];
  const seen = new Set([kidId]);
  const stack = [kidId, 0];
  while (stack.length) {
    const d = stack.pop();
    const id = stack.pop();
    thick[d] = Math.max(thick[d] ?? 0, size(id).h);
    const node = doc.nodes[id];
    if (node.collapsed || !Array.isArray(node.kids)) continue;
    // the layout's own walk order, so a card reached twice in a damaged tree lands where it does
    for (let i = node.kids.length - 1; i >= 0; i--) {
      const k = node.kids[i];
      if (seen.has(k) || !nodeOf(doc, k)) continue;
      if (stops.includes(k)) return null;
      seen.add(k);
      stack.push(k, d + 1);
    }
  }
  return thick;
}

function arrangedSeat(doc, parentId, ref, type, spacing, mounted) {
  if (stagedModeOf(doc) === 'down') {
    const seat = cascadeSeat(doc, parentId, type, spacing, mounted);
    if (seat !== undefined) return seat;
  }
  return laidOutSeat(doc, parentId, ref, type, spacing, mounted);
}

// The seat the staged layout of the parent's branch gives a new last child, by laying it out.
export function laidOutSeat(doc, parentId, ref, type, spacing, mounted) {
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
  if (typeof cardsNear !== 'function') return visibleRectsBefore(doc, mounted, reach);
  const out = [];
  for (const id of cardsNear({ x1: reach.x0, y1: reach.y0, x2: reach.x1, y2: reach.y1 }) ?? []) {
    const node = nodeOf(doc, id);
    if (!node) continue;
    const s = footprintOf(node, measuredBy(mounted, id));
    out.push({ x: Number.isFinite(node.x) ? node.x : 0, y: Number.isFinite(node.y) ? node.y : 0, w: s.w, h: s.h });
  }
  return out;
}

// Without the renderer's index: the visible cards that could reach into the region, found by
// one plain walk that sizes only the cards whose corner lies above and left of its far edges
// (the rest cannot touch it), rather than a rectangle made for every card of the board.
function visibleRectsBefore(doc, mounted, reach) {
  const out = [];
  const nodes = doc?.nodes;
  const roots = Array.isArray(doc?.roots) ? doc.roots : [];
  const seen = new Set();
  const stack = [];
  for (let r = roots.length - 1; r >= 0; r--) stack.push(roots[r]);
  while (stack.length) {
    const id = stack.pop();
    if (seen.has(id)) continue;
    const node = nodeOf(doc, id);
    if (!node) continue;
    seen.add(id);
    const x = Number.isFinite(node.x) ? node.x : 0;
    const y = Number.isFinite(node.y) ? node.y : 0;
    if (x < reach.x1 && y < reach.y1) {
      const s = footprintOf(node, measuredBy(mounted, id));
      out.push({ x, y, w: s.w, h: s.h });
    }
    if (node.collapsed || !Array.isArray(node.kids)) continue;
    for (let i = node.kids.length - 1; i >= 0; i--) if (Object.hasOwn(nodes, node.kids[i])) stack.push(node.kids[i]);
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
