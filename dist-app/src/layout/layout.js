// The layout engine: places one root's visible subtree in a mode, relaxes the
// placed cards against each other and against the cards that stay, and makes
// room between branches. It only computes positions; writePatches is the one
// place that writes them, inside the caller's mutation.

import { LAYOUT_MODES, validLayoutMode, isRadial, unknownModeMessage } from './layout-modes.js';
import { createMetrics, visibleKids, visibleSubtreeIds, subtreeIds, allKids } from './layout-metrics.js';
import {
  tidyPositions,
  widePositions,
  cascadePositions,
  outlinePositions,
  treePositions,
  ROW_GAP,
  OUTLINE_GAP,
} from './layout-placers.js';
import { radialPositions } from './layout-radial.js';
import { proximityRelax, createWallSet, RELAX_GAP } from './layout-relax.js';
import { makeRoom, createFixedSet } from './layout-room.js';
import { createStaticGrid, cellSizeFor } from '../render/box-index.js';
import { clampPos } from '../model/schema.js';

export { LAYOUT_MODES, validLayoutMode, isRadial, visibleKids, visibleSubtreeIds };

export const SPACING_DEFAULT = 1;
export const SPACING_MIN = 0.35;
export const SPACING_MAX = 3;
export const ROOT_GAP = 96;

const MEDIA_TYPES = new Set(['image', 'video', 'pdf', 'voice']);
const SHARED = Symbol('in several subtrees');
const RELATION_RATIO = Object.freeze({ comment: 0.35, media: 0.5, child: 0.7, sibling: 0.85, other: 1.6 });
const LARGEST_RATIO = Math.max(...Object.values(RELATION_RATIO));

// The outline and the rightward tree stack their rows closer (10 and 13) than
// the relation gaps ask between neighbours (12.6 to 28.8). Relaxing such a
// branch with the full relation gaps pushes every row into the next: the
// whole list becomes one chain that never settles within the pass limit and
// leaves cards overlapping. So between two cards of the same branch these
// modes ask for no more than their own row gap, less a pixel for rounding the
// seats to whole pixels; the cards outside the branch keep the full gaps.
const ROW_CLEARANCE = Object.freeze({ right: ROW_GAP, outline: OUTLINE_GAP });

const PLACERS = Object.freeze({
  wide: (doc, id, size, s) => widePositions(doc, id, size, s),
  tree: (doc, id, size, s) => treePositions(doc, id, size, s),
  down: (doc, id, size, s) => cascadePositions(doc, id, size, s),
  right: (doc, id, size, s) => tidyPositions(doc, id, size, 'right', s),
  outline: (doc, id, size, s) => outlinePositions(doc, id, size, s),
  octopus: (doc, id, size, s) => radialPositions(doc, id, size, 'octopus', s),
  circle: (doc, id, size, s) => radialPositions(doc, id, size, 'circle', s),
});

/** A usable spacing factor: not a positive finite number gives 1; else within 0.35 .. 3. */
export function resolveSpacing(value) {
  if (typeof value !== 'number' || !Number.isFinite(value) || value <= 0) return SPACING_DEFAULT;
  return Math.min(SPACING_MAX, Math.max(SPACING_MIN, value));
}

/** How strongly relaxed cards are pulled back to their laid-out seats. */
export function springStrength(spacing) {
  return Math.min(0.6, Math.max(0, (resolveSpacing(spacing) - 1) * 0.5));
}

function nodeOf(doc, id) {
  const nodes = doc?.nodes;
  if (!nodes || typeof id !== 'string' || !Object.hasOwn(nodes, id)) return null;
  const node = nodes[id];
  return node && typeof node === 'object' ? node : null;
}

// What the relation gaps need to know of a card: its parent, and the gap it
// wants from that parent. Relaxation keeps these on its boxes, so a pair test
// reads two fields instead of looking both cards up.
function relationFactsOf(doc, base) {
  return (id) => {
    const node = nodeOf(doc, id);
    if (!node) return null;
    const ratio =
      node.type === 'comment'
        ? RELATION_RATIO.comment
        : MEDIA_TYPES.has(node.type)
          ? RELATION_RATIO.media
          : RELATION_RATIO.child;
    return { parentId: node.parentId ?? null, childGap: base * ratio };
  };
}

// relationGapFor over boxes that carry their facts as `rel`; pairs of the
// branch (`mine(box)`) ask for at most `cap` (ROW_CLEARANCE).
function boxGapOf(base, cap, mine) {
  const sibling = base * RELATION_RATIO.sibling;
  const other = base * RELATION_RATIO.other;
  const limit = Number.isFinite(cap) ? Math.max(0, cap) : Infinity;
  return (a, b) => {
    const fa = a.rel;
    const fb = b.rel;
    let g = other;
    if (fa && fb) {
      if (fb.parentId === a.id) g = fb.childGap;
      else if (fa.parentId === b.id) g = fa.childGap;
      else if (fa.parentId !== null && fa.parentId === fb.parentId) g = sibling;
    }
    return g > limit && mine(a) && mine(b) ? limit : g;
  };
}

/** The clearance wanted between two cards: base times a ratio set by their relation. */
export function relationGapFor(doc, base) {
  // relaxation asks for the same cards over and over; look each one up once
  const facts = new Map();
  const factsOf = (id) => {
    let f = facts.get(id);
    if (f === undefined) {
      const node = nodeOf(doc, id);
      f = node ? { parentId: node.parentId ?? null, type: node.type } : null;
      facts.set(id, f);
    }
    return f;
  };
  const ratioOf = (child) => {
    if (child.type === 'comment') return RELATION_RATIO.comment;
    if (MEDIA_TYPES.has(child.type)) return RELATION_RATIO.media;
    return RELATION_RATIO.child;
  };
  const gapFor = (a, b) => {
    const fa = factsOf(a);
    const fb = factsOf(b);
    if (!fa || !fb) return base * RELATION_RATIO.other;
    if (fb.parentId === a) return base * ratioOf(fb);
    if (fa.parentId === b) return base * ratioOf(fa);
    if (fa.parentId !== null && fa.parentId === fb.parentId) return base * RELATION_RATIO.sibling;
    return base * RELATION_RATIO.other;
  };
  gapFor.maxGap = Math.max(0, base * LARGEST_RATIO);
  return gapFor;
}

function pinnedSet(pinned) {
  if (pinned instanceof Set) return pinned;
  if (Array.isArray(pinned)) return new Set(pinned);
  return new Set();
}

function sizeSource(doc, measure, frozen) {
  const metrics = createMetrics({ measure, frozen });
  return (id) => metrics.size(id, nodeOf(doc, id));
}

function checkMode(where, mode) {
  const valid = validLayoutMode(mode);
  if (!valid) throw new Error(unknownModeMessage(where, mode));
  return valid;
}

function place(doc, rootId, mode, size, spacing, pinned) {
  const positions = PLACERS[mode](doc, rootId, size, spacing);
  const root = nodeOf(doc, rootId);
  const rootPos = positions.get(rootId);
  const rootSize = size(rootId);
  const rx = Number.isFinite(root.x) ? root.x : 0;
  const ry = Number.isFinite(root.y) ? root.y : 0;
  const dx = rx - (rootPos.cx - rootSize.w / 2);
  const dy = ry - rootPos.top;
  const out = new Map();
  for (const [id, p] of positions) {
    if (pinned.has(id)) continue;
    const s = size(id);
    out.set(id, { x: Math.round(p.cx - s.w / 2 + dx), y: Math.round(p.top + dy) });
  }
  return out;
}

/** Patches (id -> whole-pixel top-left) for one root's visible subtree, pinned ids left out. */
export function computeLayout(doc, rootId, mode, options = {}) {
  if (!nodeOf(doc, rootId)) throw new Error(`computeLayout: unknown root "${String(rootId)}"`);
  const valid = checkMode('computeLayout', mode);
  const spacing = resolveSpacing(options.spacing);
  const size = options.size ?? sizeSource(doc, options.measure);
  return place(doc, rootId, valid, size, spacing, pinnedSet(options.pinned));
}

function wallsFrom(doc, placed, size, pins, factsOf) {
  const walls = [];
  for (const id of Object.keys(doc?.nodes ?? {})) {
    const node = nodeOf(doc, id);
    if (!node) continue;
    if (placed.has(id) && !pins.has(id)) continue;
    const s = size(id);
    const wall = {
      id,
      x: Number.isFinite(node.x) ? node.x : 0,
      y: Number.isFinite(node.y) ? node.y : 0,
      w: s.w,
      h: s.h,
    };
    if (factsOf) wall.rel = factsOf(id);
    walls.push(wall);
  }
  return walls;
}

/** Immovable boxes for every card that is not placed, or is pinned, in node order. */
export function wallsOutside(doc, placedIds, measure, pinned) {
  const placed = placedIds instanceof Set ? placedIds : new Set(placedIds ?? []);
  return wallsFrom(doc, placed, sizeSource(doc, measure), pinnedSet(pinned));
}

/** Whether two of the boxes overlap with positive area. */
function anyOverlap(boxes) {
  const index = createStaticGrid(cellSizeFor(boxes));
  const near = [];
  for (let i = 0; i < boxes.length; i++) {
    const a = boxes[i];
    for (const j of index.collect(a.x, a.y, a.x + a.w, a.y + a.h, near)) {
      const b = boxes[j];
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) return true;
    }
    index.insert(i, a.x, a.y, a.x + a.w, a.y + a.h);
  }
  return false;
}

function blockBounds(ids, patches, size) {
  let minx = Infinity;
  let miny = Infinity;
  let maxx = -Infinity;
  let maxy = -Infinity;
  for (const id of ids) {
    const p = patches.get(id);
    const s = size(id);
    minx = Math.min(minx, p.x);
    miny = Math.min(miny, p.y);
    maxx = Math.max(maxx, p.x + s.w);
    maxy = Math.max(maxy, p.y + s.h);
  }
  return { minx, miny, maxx, maxy };
}

const shifted = (b, dx, dy) => ({ minx: b.minx + dx, miny: b.miny + dy, maxx: b.maxx + dx, maxy: b.maxy + dy });

// makeRoom's shift in whole pixels: rounded away from zero first, which keeps
// the clearance from whatever the block was pushed off; when that brings it
// within the gap of a block on its far side, the other roundings are tried
// and the first that stays clear is taken.
function wholeShift(shift, bounds, fixed, ignore) {
  const away = (v) => (v < 0 ? -Math.ceil(-v) : Math.ceil(v));
  const toward = (v) => (v < 0 ? -Math.floor(-v) : Math.floor(v));
  const tries = [
    [away(shift.dx), away(shift.dy)],
    [toward(shift.dx), away(shift.dy)],
    [away(shift.dx), toward(shift.dy)],
    [toward(shift.dx), toward(shift.dy)],
  ];
  const clear = tries.find(([dx, dy]) => !fixed.firstHit(shifted(bounds, dx, dy), ignore)) ?? tries[0];
  return { dx: clear[0], dy: clear[1] };
}

/** The block's pinned cards as boxes at their stored places. */
function ownPins(doc, block, pinned, size) {
  const out = [];
  for (const id of block.own) {
    if (!pinned.has(id)) continue;
    const node = nodeOf(doc, id);
    const s = size(id);
    out.push({ x: Number.isFinite(node.x) ? node.x : 0, y: Number.isFinite(node.y) ? node.y : 0, w: s.w, h: s.h });
  }
  return out;
}

/** Whether any card of the block, moved by (dx, dy), overlaps one of `boxes`. */
function landsOn(ids, patches, size, dx, dy, boxes) {
  for (const id of ids) {
    const p = patches.get(id);
    const s = size(id);
    const x = p.x + dx;
    const y = p.y + dy;
    for (const b of boxes) if (x < b.x + b.w && b.x < x + s.w && y < b.y + b.h && b.y < y + s.h) return true;
  }
  return false;
}

// Places each root's branch, relaxes each branch against the walls, then makes room for the
// branches one by one. The run's state record `a` is handed to each step.
function arrange(doc, rootIds, mode, options) {
  const spacing = resolveSpacing(options.spacing);
  const gap = Number.isFinite(options.gap) ? options.gap : RELAX_GAP * spacing;
  const a = {
    doc,
    mode,
    options,
    spacing,
    gap,
    rootGap: ROOT_GAP * spacing,
    strength: springStrength(spacing),
    pinned: pinnedSet(options.pinned),
    size: sizeSource(doc, options.measure),
    gapFor: relationGapFor(doc, gap),
    patches: new Map(),
    blocks: [],
  };
  for (const rootId of rootIds) {
    if (!nodeOf(doc, rootId) || a.pinned.has(rootId)) continue;
    const placedHere = computeLayout(doc, rootId, mode, { spacing, pinned: a.pinned, size: a.size });
    for (const [id, p] of placedHere) a.patches.set(id, p);
    a.blocks.push({ key: rootId, ids: [...placedHere.keys()], own: new Set(subtreeIds(doc, rootId)) });
  }
  if (!a.patches.size) return a.patches;

  a.factsOf = relationFactsOf(doc, gap);
  a.walls = wallsFrom(doc, new Set(a.patches.keys()), a.size, a.pinned, a.factsOf);
  // Which block's subtree each wall is in, kept on the wall: relaxation asks
  // for every pair it tests. A card in two subtrees (a damaged board) is asked
  // of the blocks' own sets instead.
  const ownerOf = new Map();
  for (const block of a.blocks) for (const id of block.own) ownerOf.set(id, ownerOf.has(id) ? SHARED : block.key);
  for (const wall of a.walls) {
    wall.owner = ownerOf.get(wall.id) ?? null;
    wall.pinned = a.pinned.has(wall.id);
  }

  // relax each block on its own against the walls, indexed once for all blocks
  const wallSet = createWallSet(a.walls, Math.max(gap, a.gapFor.maxGap));
  const rowCap = Object.hasOwn(ROW_CLEARANCE, mode) ? ROW_CLEARANCE[mode] * spacing - 1 : NaN;
  for (const block of a.blocks) relaxBlock(a, block, wallSet, rowCap);
  makeRoomForBlocks(a);
  return a.patches;
}

function relaxBlock(a, block, wallSet, rowCap) {
  const { patches, size, gap } = a;
  const boxes = [];
  const home = new Map();
  for (const id of block.ids) {
    const p = patches.get(id);
    const s = size(id);
    boxes.push({ id, x: p.x, y: p.y, w: s.w, h: s.h, movable: id !== block.key, rel: a.factsOf(id), mine: true });
    home.set(id, p);
  }
  // its own hidden cards travel with it, so they are no walls for it
  const ownWall = (wall) => (wall.owner === SHARED ? block.own.has(wall.id) : wall.owner === block.key);
  const skipWall = (wall) => !wall.pinned && ownWall(wall);
  const gapOf = boxGapOf(gap, rowCap, (box) => box.mine === true || ownWall(box));
  const result = proximityRelax(boxes, {
    gap,
    gapOf,
    maxGap: a.gapFor.maxGap,
    spring: { strength: a.strength, home },
    walls: wallSet,
    skipWall,
  });
  if (typeof a.options.onRelax === 'function') a.options.onRelax(block.key, result);
  const relaxed = boxes.map((b) => ({
    id: b.id,
    x: Math.round(b.x),
    y: Math.round(b.y),
    w: b.w,
    h: b.h,
    movable: b.movable,
  }));
  // Relaxation that ran out of passes can leave cards squeezed onto each
  // other (between the immovable root and a wall, say). The placer's seats
  // never overlap, and making room moves the whole branch clear of the
  // walls afterwards, so such a branch keeps its placed seats instead.
  if (result.converged || !anyOverlap(relaxed)) {
    for (const box of relaxed) if (box.movable) patches.set(box.id, { x: box.x, y: box.y });
  }
}

// Makes room block by block: walls outside its subtree, then the blocks settled before it.
function makeRoomForBlocks(a) {
  const { doc, patches, size, pinned, gap } = a;
  const fixed = createFixedSet([], { gap });
  for (const wall of a.walls)
    fixed.add({ key: wall.id, minx: wall.x, miny: wall.y, maxx: wall.x + wall.w, maxy: wall.y + wall.h, gap });
  const shiftFor = (key, bounds, ignore) => {
    const shift = makeRoom([{ key, ...bounds }], fixed, { gap, ignore }).get(key);
    return shift ? wholeShift(shift, bounds, fixed, ignore) : { dx: 0, dy: 0 };
  };
  for (const block of a.blocks) {
    const bounds = blockBounds(block.ids, patches, size);
    // The block's own pinned cards sit inside it and stay where they are, so
    // they do not push it; but a block that has to move for something else
    // must not land on them. Then they are obstacles like any other.
    let { dx, dy } = shiftFor(block.key, bounds, block.own);
    const pins = dx !== 0 || dy !== 0 ? ownPins(doc, block, pinned, size) : [];
    if (pins.length && landsOn(block.ids, patches, size, dx, dy, pins)) {
      const hidden = new Set();
      for (const id of block.own) if (!pinned.has(id)) hidden.add(id);
      ({ dx, dy } = shiftFor(block.key, bounds, hidden));
    }
    if (dx !== 0 || dy !== 0) {
      for (const id of block.ids) {
        const p = patches.get(id);
        patches.set(id, { x: p.x + dx, y: p.y + dy });
      }
    }
    fixed.add({ key: block.key, ...shifted(bounds, dx, dy), gap: a.rootGap });
  }
}

/**
 * Lays out one branch and makes room for it among the rest of the board.
 * Options: measure, spacing, pinned, gap; onRelax(rootId, result) hears how
 * each branch's relaxation went (passes, converged).
 */
export function organizeBranch(doc, rootId, mode, options = {}) {
  if (!nodeOf(doc, rootId)) throw new Error(`organizeBranch: unknown root "${String(rootId)}"`);
  const valid = checkMode('computeLayout', mode);
  return arrange(doc, [rootId], valid, options);
}

/** Lays out every root of the board, in stored order. */
export function layoutBoard(doc, mode, options = {}) {
  const valid = checkMode('computeLayout', mode);
  const roots = Array.isArray(doc?.roots) ? doc.roots : [];
  return arrange(doc, roots, valid, options);
}

/**
 * Writes positions into the document, clamped to the coordinate range.
 * Hidden cards under a collapsed card that moved travel with it, unless they
 * have a patch of their own. Answers the number of patches written.
 */
export function writePatches(doc, patches) {
  const entries = patches instanceof Map ? [...patches] : Object.entries(patches ?? {});
  const moves = [];
  let written = 0;
  for (const [id, p] of entries) {
    const node = nodeOf(doc, id);
    if (!node || !p) continue;
    const x = clampPos(p.x);
    const y = clampPos(p.y);
    if (node.collapsed && allKids(doc, id).length) {
      const dx = x - (Number.isFinite(node.x) ? node.x : 0);
      const dy = y - (Number.isFinite(node.y) ? node.y : 0);
      if (dx !== 0 || dy !== 0) moves.push({ id, dx, dy });
    }
    node.x = x;
    node.y = y;
    written++;
  }
  const patched = patches instanceof Map ? patches : new Map(entries);
  for (const { id, dx, dy } of moves) {
    const seen = new Set([id]);
    const stack = allKids(doc, id);
    while (stack.length) {
      const kid = stack.pop();
      if (seen.has(kid)) continue;
      seen.add(kid);
      if (patched.has(kid)) continue;
      const node = nodeOf(doc, kid);
      node.x = clampPos((Number.isFinite(node.x) ? node.x : 0) + dx);
      node.y = clampPos((Number.isFinite(node.y) ? node.y : 0) + dy);
      for (const k of allKids(doc, kid)) stack.push(k);
    }
  }
  return written;
}

/** organizeBranch with the board's own spacing, written into the document. */
export function applyLayout(doc, rootId, mode, measure, options = {}) {
  const spacing = resolveSpacing(doc?.settings?.nodeSpacing);
  const patches = organizeBranch(doc, rootId, mode, { measure, spacing, pinned: options.pinned });
  writePatches(doc, patches);
  return patches;
}
