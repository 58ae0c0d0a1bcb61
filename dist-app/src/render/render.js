// The board view: a pannable, zoomable world in which every card near the view is a page
// element and the cables, seams and shapes are vector layers. It owns the camera, the cache
// of measured card sizes and the choice of which cards are mounted and in which level of
// detail; it never changes the document.
//
// A draw touches only what is near the view: the visible list, the cards' boxes and a spatial
// index over them are kept per document revision and size change, so a frame culls through
// the index instead of walking the whole board.
//
// In the dot tier the cards are not elements: they and the lines among them are painted on
// canvas tiles (render-tiles.js). Cards that must answer as elements even there (selected,
// edited, held, lit, and the dot under the pointer, so a press lands on a card as it does in
// the other tiers) are mounted over the tiles.
//
// It stays one module past the usual size because the camera, the size cache and the mount planner
// read and write one frame's state (the view, the mounted set, the measured boxes) on every draw;
// apart, that state would travel through every call of the hottest path.
import {
  worldFromScreen as toWorld,
  nearestCable,
  quantizeCamera,
  centreOf,
  rectsMeet,
  rectWithin as within,
  ringBands,
} from './board-geometry.js';
import { createBoxIndex, cellSizeFor } from './box-index.js';
import { createLod, crowdedShells } from './lod.js';
import { createMotionGate } from './motion-gate.js';
import { createRasterScale } from './raster-scale.js';
import { guard, recordFault, register, mountBootAudit, get as getSubsystem } from '../app/registry.js';
import { makeCard, paintInterior, syncCard, hiddenCount, mediaTierLabel, resolveTint } from './board-card.js';
import { paintCardState, memoryCounts } from '../node-face/card-state.js';
import { childOf } from '../node-face/strip.js';
import { cableGroups, groupsMarkup, paintShapes, OBSTACLE_PADDING, LINE_REACH } from './render-paint.js';
import { createDotTiles, dotLook, shellLook, shellSize, DOT_W, DOT_H, SLICE_MS } from './render-tiles.js';
import { svgLayer, boxLayer, patchLayer } from './render-layers.js';
import { renderSignature, PAYLOAD_TYPES } from '../model/schema.js';
import { anchorsToBar, anchorRect, readScale } from '../interaction/node-size.js';
import { rotatedBounds } from '../interaction/shape-geometry.js';
import { createCamera } from './render-camera.js';
import { createSizeCache, DEFAULT_W, DEFAULT_H } from './render-sizes.js';
import {
  createElementPool,
  nearestUnmeasured,
  planFrame,
  buildOrder,
  planCounts,
  byPlace,
  REST_BUILD_MS,
  BUILD_MS,
  MOVING_PLAN,
  fromFocus,
} from './render-mounts.js';
import { createHighlight } from '../highlight/highlight.js';
import { finite, isRecord, own } from '../common/plain.js';
import { stepDelta } from '../store/store.js';
import { unwrapDraft } from '../store/draft.js';
import { changedOrder } from './render-order.js';

export { FIT_PADDING, REVEAL_PADDING } from './render-camera.js';
export { DEFAULT_W, DEFAULT_H } from './render-sizes.js';
export { MEASURE_BUDGET, PARK_CAP } from './render-mounts.js';
export const CULL_MARGIN = 320;
export const MEASURE_AHEAD_CAP = 2000;
export const CABLE_PADDING = 10;
export const LINES_AFTER_MS = 8; // a plan that took longer leaves the lines it made due to the next frame
export const EDGE_HIT_PX = 12;
export const WHEEL_ZOOM = 0.0015;
// A wheel has no end of its own: this long without a notch ends its gesture. Longer than the
// gap between the notches of a wheel being turned, and than two frames of a busy page.
export const WHEEL_QUIET_MS = 50;
export const RENDER_VERSION = '3';
export const PLATE_PAD = 64;
// The side, in screen pixels, of the squares the cable layer's lines are grouped by. Half of it
// stays under the margin: a piece of line left to the ring around a region comes no nearer.
const LINE_CELL_PX = 512;
// Cards this close to a dragged card's box may meet it in a seam.
const SEAM_REACH = 8;

/** Visible cards in visit order: depth first from the roots, then orphans not under a collapsed card. */
export function visibleIds(doc) {
  return visibleOrder(doc).order;
}

/** The visible cards in visit order (`order`) and each one's place in it (`pos`). */
export function visibleOrder(doc) {
  return soundOrder(doc) ?? guardedOrder(doc);
}

// A card of the board by id, or undefined: no key of the map's prototype passes for one.
const cardIn = (nodes, id) => (typeof id === 'string' && Object.hasOwn(nodes, id) ? nodes[id] : undefined);

// The store's board is a sound tree: every card reached from a root once, through a list whose
// owner it names as its parent. Such a tree is walked with no set of the cards seen (at 20,000
// cards that set was most of the 10 to 25 ms a new card cost): the place map catches a card
// reached twice, the parent check a list that names a stranger, and the count a card reached
// from nowhere. Any of them answers null, and the guarded walk takes the board. The answer also
// keeps each card's depth, the cards under folds and the roots' list it was walked from, which
// `changedOrder` works from.
function soundOrder(doc) {
  const nodes = doc?.nodes;
  if (!nodes || typeof nodes !== 'object' || !Array.isArray(doc.roots)) return null;
  const card = (id) => cardIn(nodes, id);
  const order = [];
  const depth = [];
  const pos = new Map();
  const hidden = new Set();
  const stack = [];
  const depths = [];
  for (let i = doc.roots.length - 1; i >= 0; i--) {
    if (card(doc.roots[i])?.parentId !== null) return null;
    stack.push(doc.roots[i]);
    depths.push(0);
  }
  while (stack.length) {
    const id = stack.pop();
    const d = depths.pop();
    const node = nodes[id];
    if (pos.has(id) || !Array.isArray(node.kids)) return null;
    pos.set(id, order.length);
    order.push(id);
    depth.push(d);
    const kids = node.kids;
    const into = node.collapsed === true ? hidden : null;
    for (let i = kids.length - 1; i >= 0; i--) {
      if (card(kids[i])?.parentId !== id) return null;
      if (into) into.add(kids[i]);
      else {
        stack.push(kids[i]);
        depths.push(d + 1);
      }
    }
  }
  if (!hideBelow(nodes, hidden, pos)) return null;
  return order.length + hidden.size === Object.keys(nodes).length
    ? { order, pos, depth, hidden, rootList: doc.roots }
    : null;
}

// Adds the cards under those in `hidden` to it, each once; false when a list names a stranger, a
// card is reached twice or one is shown.
function hideBelow(nodes, hidden, pos, from = hidden) {
  for (const id of from) {
    const kids = nodes[id].kids;
    if (!Array.isArray(kids)) return false;
    for (const kid of kids) {
      if (cardIn(nodes, kid)?.parentId !== id || hidden.has(kid) || pos.has(kid)) return false;
      hidden.add(kid);
      if (from !== hidden) from.add(kid);
    }
  }
  return true;
}

// Any board: a card reached twice is shown once, where it is first reached.
function guardedOrder(doc) {
  const nodes = doc?.nodes ?? {};
  const out = [];
  const seen = new Set();
  const hidden = new Set();
  const walk = (rootId) => {
    const stack = [rootId];
    while (stack.length) {
      const id = stack.pop();
      if (seen.has(id) || !Object.hasOwn(nodes, id)) continue;
      seen.add(id);
      out.push(id);
      const node = nodes[id];
      const kids = Array.isArray(node?.kids) ? node.kids : [];
      if (node?.collapsed === true) {
        for (const k of kids) markHidden(k);
        continue;
      }
      for (let i = kids.length - 1; i >= 0; i--) stack.push(kids[i]);
    }
  };
  const markHidden = (id) => {
    const stack = [id];
    while (stack.length) {
      const k = stack.pop();
      if (hidden.has(k) || !Object.hasOwn(nodes, k)) continue;
      hidden.add(k);
      for (const kid of nodes[k]?.kids ?? []) stack.push(kid);
    }
  };
  for (const r of Array.isArray(doc?.roots) ? doc.roots : []) walk(r);
  for (const id of Object.keys(nodes)) {
    if (seen.has(id) || hidden.has(id)) continue;
    walk(id);
  }
  const pos = new Map();
  out.forEach((id, i) => pos.set(id, i));
  return { order: out, pos };
}

/** A box for every visible card (in visit order), then the rotated bounds of every shape. */
export function contentBoxes(doc, sizeOf) {
  const nodes = doc?.nodes ?? {};
  const out = [];
  for (const id of visibleIds(doc)) {
    const n = nodes[id];
    const s = sizeOf(id);
    out.push({ id, x: finite(n.x) ? n.x : 0, y: finite(n.y) ? n.y : 0, w: s.w, h: s.h });
  }
  return [...out, ...shapeBoxes(doc)];
}

function shapeBoxes(doc) {
  const shapes = doc?.shapes && typeof doc.shapes === 'object' ? doc.shapes : {};
  const out = [];
  for (const id of Object.keys(shapes)) {
    const s = shapes[id];
    if (!s || typeof s !== 'object') continue;
    const b = rotatedBounds(
      { x: s.x, y: s.y, w: Math.max(0, Number(s.w) || 0), h: Math.max(0, Number(s.h) || 0) },
      Number(s.rotation) || 0,
    );
    out.push({ id, ...b });
  }
  return out;
}

// The board's counters of the next card's and ink's number: every new card moves one, and
// nothing drawn reads them, so a change of them alone paints no tile again (it painted every
// tile of a board of tens of thousands for each card an agent added).
const COUNTER_SETTINGS = new Set(['nextId', 'nextInsId']);
function countersOnly(op) {
  const before = op?.hasBefore ? op.before : null;
  const after = op?.hasAfter ? op.after : null;
  if (!isRecord(before) || !isRecord(after)) return false;
  for (const key of new Set([...Object.keys(before), ...Object.keys(after)])) {
    if (COUNTER_SETTINGS.has(key) || before[key] === after[key]) continue;
    if (JSON.stringify(before[key]) !== JSON.stringify(after[key])) return false;
  }
  return true;
}

/** Whether a step's change of board fields (`delta.fields`) can change what is drawn. */
export function fieldsDrawn(fields) {
  for (const key of Object.keys(fields ?? {})) if (key !== 'settings' || !countersOnly(fields[key])) return true;
  return false;
}

const finiteBox = (b) => finite(b.x) && finite(b.y) && finite(b.w) && finite(b.h);

export function boundsOfBoxes(...lists) {
  let minX = Infinity;
  let minY = Infinity;
  let maxX = -Infinity;
  let maxY = -Infinity;
  // plain loops: every box of a board of tens of thousands is read when a card leaves an edge
  for (const boxes of lists) {
    for (const b of boxes ?? []) {
      if (!b || !finiteBox(b)) continue;
      if (b.x < minX) minX = b.x;
      if (b.y < minY) minY = b.y;
      if (b.x + b.w > maxX) maxX = b.x + b.w;
      if (b.y + b.h > maxY) maxY = b.y + b.h;
    }
  }
  return minX === Infinity ? null : { minX, minY, maxX, maxY };
}

export function createRenderer(store, hostEl, options = {}) {
  const page = hostEl.ownerDocument;
  const win = options.win ?? page.defaultView;
  const raf = (fn) => win.requestAnimationFrame(fn);
  const cancelRaf = (h) => win.cancelAnimationFrame(h);

  // ------------------------------------------------------------ element tree
  const viewport = page.createElement('div');
  viewport.className = 'board-viewport';
  // A stop of its own in the Tab order, so the keyboard comes back to the board from the bars.
  viewport.tabIndex = 0;
  // A named region, so a screen reader says what the stop is.
  viewport.setAttribute('role', 'region');
  viewport.setAttribute('aria-label', 'Board');
  const world = page.createElement('div');
  world.className = 'board-world';
  const shapesBelow = svgLayer(page, 'shape-layer');
  const edgeLayer = svgLayer(page, 'edge-layer');
  const seamLayer = svgLayer(page, 'seam-layer');
  const shapesAbove = svgLayer(page, 'shape-layer shape-layer-above');
  const dotLayer = page.createElement('div');
  dotLayer.className = 'dot-layer';
  dotLayer.setAttribute('aria-hidden', 'true');
  dotLayer.hidden = true;
  // the plate: an element of its own, first in the world (see the board sheet)
  const plate = page.createElement('div');
  plate.className = 'board-plate';
  world.append(plate, shapesBelow, edgeLayer, seamLayer, dotLayer, shapesAbove);
  viewport.append(world);
  hostEl.append(viewport);
  // The world's plate (see the board sheet) follows the content's bounds. Its box is its own
  // element's: a style sheet rewritten as a card at the edge was measured restyled and laid out
  // every card on the page, 170 to 470 ms at rest on a large board; and a box read from the
  // world's properties (a pseudo-element inheriting them explicitly) had every change to the
  // world's style, its transform on every frame of a pan or a wheel, restyle every card in it:
  // 25 ms a frame in Chromium with 150 cards mounted.
  let plateKey = '';
  const PLATE_SIDES = ['left', 'top', 'width', 'height'];
  function fitPlate(b) {
    const r = b
      ? [
          Math.floor(b.minX) - PLATE_PAD,
          Math.floor(b.minY) - PLATE_PAD,
          Math.ceil(b.maxX) + PLATE_PAD,
          Math.ceil(b.maxY) + PLATE_PAD,
        ]
      : null;
    const key = r ? r.join(',') : '';
    if (key === plateKey) return;
    plateKey = key;
    const values = r ? [r[0], r[1], r[2] - r[0], r[3] - r[1]] : [0, 0, 0, 0];
    PLATE_SIDES.forEach((side, i) => (plate.style[side] = `${values[i]}px`));
  }

  // ------------------------------------------------------------ state
  const pool = createElementPool({ unwatch: (el) => cardWatch?.unobserve(el) });
  const { mounted, parked } = pool;
  const sizes = createSizeCache({ drawn: (id) => mounted.has(id) });
  let cablePaths = new Map();
  let cableShapes = new Map();
  let cablesDirty = true;
  let shapesDirty = true;
  let prevSelection = new Set();
  const pillMoved = new Set();
  const sizedNow = new Set(); // cards read at a new size since the last frame told of them
  const lod = createLod(options.lod);
  const motion = createMotionGate({ raf, cancelRaf });
  const camera = createCamera({ viewport, world, win, store, bounds: () => contentBounds(), changed: () => render() });
  const raster = createRasterScale({ el: world, scale: () => camera.now.scale, raf, cancelRaf });
  let epoch = 0;
  let frame = null;
  let editingId = null;
  let drag = { ids: new Set(), dx: 0, dy: 0 };
  let tints = { edges: null, shapes: null, nodes: null };
  let lastPlan = { mount: 0, unmount: 0, rebuild: 0, promote: 0, demote: 0, sync: 0, park: 0 };
  let draws = 0;
  let plans = 0; // mount plans run: a frame in which nothing changed runs none
  let drawMs = 0;
  let panModifier = false;
  let changes = 0; // every landed change, so caches follow changes that keep the revision
  let hoverId = null; // the dot under the pointer, mounted so that a press lands on its card
  let fade = null; // {keep, opacity}: cards outside `keep` are drawn faded (search)

  // ------------------------------------------------------------ per-revision view cache
  // The visible list, visit positions, root positions and memory counts of one document
  // state; boxes and the spatial index follow it and every size change.
  let view = null;
  let index = null;
  const handles = new Map(); // id -> handle in the index
  const idOfHandle = []; // handle -> id
  let freeHandles = [];
  let nextHandle = 0;
  const boxes = new Map(); // id -> {id, x, y, w, h} at the stored position
  // The box each card's line into it from its parent can take (the two cards' boxes, grown up
  // and down by the reach of the cable's bend), so the lines crossing a region are found
  // however far apart their two ends are.
  const lineIndex = createBoxIndex({ x: 1024, y: 1024 }, { bigCells: 256 });
  const lineRects = new Map(); // id -> {x0, y0, x1, y1}
  // World rectangles whose dot tiles must be painted again; null: all of them.
  let tileDirty = [];
  const TILE_DIRTY_CAP = 256;
  const DIRTY_CELL = 2048; // board units
  let bounds = null; // {key, value}
  let paintedRegion = null; // the world rectangle the cables were last painted for
  // the ring between it and the wider region the lines are to reach: {to, bands left to paint,
  // cell size}; null when there is none
  let ring = null;

  // The cards the steps since the view was made touched, when every one of them told (a step
  // lists its cards); null when one did not, and every box is put again.
  let touched = new Set();

  function viewOf(doc) {
    const key = `${doc?.rev}:${changes}:${epoch}`;
    if (view && view.doc === doc && view.key === key) return view;
    const was = view && view.doc === doc && view.epoch === epoch && touched ? view.pos : null;
    const walk = (was && changedOrder(doc, view.walk, touched)) || visibleOrder(doc);
    const { order, pos } = walk;
    const roots = new Map();
    (Array.isArray(doc?.roots) ? doc.roots : []).forEach((id, i) => {
      if (!roots.has(id)) roots.set(id, i);
    });
    view = { doc, key, epoch, changes, order, pos, walk, roots, memories: memoryCounts(doc), sigs: new Map() };
    if (walk.came) syncChanged(doc, walk);
    else if (was) syncTouched(doc, was);
    else syncBoxes(doc);
    // the boxes put again kept the content bounds as they moved (or dropped them): worked out
    // again over every box after each edit, they cost a board of tens of thousands each time
    if (bounds && (walk.came || was)) bounds.key = key;
    touched = new Set();
    return view;
  }

  function handleFor(id) {
    let h = handles.get(id);
    if (h === undefined) {
      h = freeHandles.length ? freeHandles.pop() : nextHandle++;
      handles.set(id, h);
      idOfHandle[h] = id;
    }
    return h;
  }

  function boxOf(doc, id) {
    const n = own(doc?.nodes, id);
    const s = measure(id);
    return { id, x: finite(n?.x) ? n.x : 0, y: finite(n?.y) ? n.y : 0, w: s.w, h: s.h };
  }

  function putBox(box) {
    const old = boxes.get(box.id);
    if (old && old.x === box.x && old.y === box.y && old.w === box.w && old.h === box.h) return;
    boxes.set(box.id, box);
    index?.update(handleFor(box.id), box.x, box.y, box.x + box.w, box.y + box.h);
    keepBounds(old, box);
    if (old) dirtyTiles(rectOf(old));
    dirtyTiles(rectOf(box));
    // the card's own line and its kids' lines start or end at this box: painted again even
    // where their bounds stay (an end moved within them), as are those sharing its stem
    putLine(box.id, true);
    const node = own(store.doc?.nodes, box.id);
    if (Array.isArray(node?.kids)) for (const kid of node.kids) putLine(kid, true);
    dirtyStemLines(store.doc, node);
  }

  const rectOf = (b) => ({ x0: b.x, y0: b.y, x1: b.x + b.w, y1: b.y + b.h });

  const tileText = (node) => mediaTierLabel(node?.type) || (typeof node?.text === 'string' ? node.text : '');
  const tileTint = (node, id) => (tints.nodes?.has(id) ? tints.nodes.get(id) : resolveTint(node?.color));
  function tileLookOf(node, id) {
    const selected = store.selection.has(id);
    return tileLook === 'shell' ? shellLook(node, tileTint(node, id), selected) : dotLook(node, selected);
  }
  // What the tiles paint of a card but its box and lines: a change that keeps it (a rename in
  // the dot tier, a text of the same length in the shell tier) leaves every tile as it was.
  const tileFace = (node, id) =>
    JSON.stringify([tileLookOf(node, id), tileLook === 'shell' ? [tileText(node).length, readScale(node)] : null]);

  // What the tiles paint of a card, from its corner: a dot, or its shell kept inside its box (so
  // a change to the box marks every tile the shell was painted on).
  function tileBox(doc, id) {
    const b = boxes.get(id);
    if (!b) return null;
    if (tileLook !== 'shell') return { x: b.x, y: b.y, w: DOT_W, h: DOT_H };
    const node = own(doc.nodes, id);
    const size = shellSize(tileText(node), readScale(node), b.w);
    const kids = Array.isArray(node?.kids) && node.kids.length > 0;
    return { x: b.x, y: b.y, w: size.w, h: Math.min(size.h, b.h), ink: size.ink, kids };
  }

  // A card's dot as the tiles paint it: its box there, its look, its place in painting order.
  function tileDot(doc, v, id, b) {
    const look = tileLookOf(own(doc.nodes, id), id);
    if (fade && !fade.keep.has(id)) look.alpha *= fade.opacity;
    return { ...b, look, at: v.pos.get(id) };
  }

  function dirtyTiles(r) {
    lineMemo.clear(); // a card moved: the bends of the lines near it may be others
    if (tileDirty === null || !r) return;
    tileDirty.push(r);
    if (tileDirty.length > TILE_DIRTY_CAP) tileDirty = gathered(tileDirty);
  }

  // Past the cap, the rectangles are gathered into one for each cell of the board they start
  // in: a branch folded, unfolded or moved (hundreds of cards side by side) paints the leaves
  // around it, where every tile of the board was painted again for it. Spread over more cells
  // than half the cap, every tile is.
  function gathered(rects) {
    const cells = new Map();
    for (const r of rects) {
      const key = `${Math.floor(r.x0 / DIRTY_CELL)}:${Math.floor(r.y0 / DIRTY_CELL)}`;
      const u = cells.get(key);
      if (!u) cells.set(key, { x0: r.x0, y0: r.y0, x1: r.x1, y1: r.y1 });
      else
        Object.assign(u, {
          x0: Math.min(u.x0, r.x0),
          y0: Math.min(u.y0, r.y0),
          x1: Math.max(u.x1, r.x1),
          y1: Math.max(u.y1, r.y1),
        });
    }
    return cells.size > TILE_DIRTY_CAP / 2 ? null : [...cells.values()];
  }

  function putLine(id, endMoved = false) {
    const node = own(store.doc?.nodes, id);
    const p = node?.parentId;
    const a = boxes.get(id);
    const b = p == null || !view?.pos.has(p) ? null : boxes.get(p);
    const old = lineRects.get(id);
    if (!a || !b) {
      if (old) dropLine(id);
      return;
    }
    const r = {
      x0: Math.min(a.x, b.x),
      y0: Math.min(a.y, b.y) - LINE_REACH,
      x1: Math.max(a.x + a.w, b.x + b.w),
      y1: Math.max(a.y + a.h, b.y + b.h) + LINE_REACH,
    };
    if (old && old.x0 === r.x0 && old.y0 === r.y0 && old.x1 === r.x1 && old.y1 === r.y1) {
      if (endMoved) dirtyTiles(old);
      return;
    }
    if (old) dirtyTiles(old);
    dirtyTiles(r);
    lineRects.set(id, r);
    lineIndex.update(handleFor(id), r.x0, r.y0, r.x1, r.y1);
  }

  function dropLine(id) {
    const old = lineRects.get(id);
    if (!old) return;
    dirtyTiles(old);
    lineRects.delete(id);
    const h = handles.get(id);
    if (h !== undefined) lineIndex.remove(h);
  }

  function dirtyLinesAround(b) {
    for (const h of lineIndex.collect(b.x, b.y, b.x + b.w, b.y + b.h, [])) dirtyTiles(lineRects.get(idOfHandle[h]));
  }

  // The tiles showing a card's dot and lines (and, with merged lines, its siblings' lines).
  function dirtyCard(doc, id) {
    const b = boxes.get(id);
    if (b) dirtyTiles(rectOf(b));
    dirtyTiles(lineRects.get(id));
    const node = own(doc?.nodes, id);
    for (const kid of Array.isArray(node?.kids) ? node.kids : []) dirtyTiles(lineRects.get(kid));
    dirtyStemLines(doc, node);
  }

  // Where kid lines are merged, a card's siblings share its stem: their lines go with its own
  // (not looked for once every tile is to be painted again: a box put for each of a thousand
  // kids would go over the thousand each time).
  function dirtyStemLines(doc, node) {
    if (tileDirty === null || doc?.settings?.mergeChildLines !== true || node?.parentId == null) return;
    for (const sib of own(doc.nodes, node.parentId)?.kids ?? []) dirtyTiles(lineRects.get(sib));
  }

  // The content bounds follow a box that grows or moves outward at once; only a box that
  // leaves an edge it held makes them be worked out again (a card measured on a board of tens
  // of thousands is most often well inside them).
  function keepBounds(old, box) {
    const b = bounds?.value;
    if (!b) {
      bounds = null;
      return;
    }
    if (!finiteBox(box)) {
      if (old) bounds = null;
      return;
    }
    const left =
      old &&
      ((old.x <= b.minX && box.x > b.minX) ||
        (old.y <= b.minY && box.y > b.minY) ||
        (old.x + old.w >= b.maxX && box.x + box.w < b.maxX) ||
        (old.y + old.h >= b.maxY && box.y + box.h < b.maxY));
    if (left) {
      bounds = null;
      return;
    }
    bounds.value = {
      minX: Math.min(b.minX, box.x),
      minY: Math.min(b.minY, box.y),
      maxX: Math.max(b.maxX, box.x + box.w),
      maxY: Math.max(b.maxY, box.y + box.h),
    };
  }

  function syncBoxes(doc) {
    const order = view.order;
    if (!index) {
      const first = order.map((id) => boxOf(doc, id));
      index = createBoxIndex(cellSizeFor(first, CULL_MARGIN / 4));
      for (const b of first) putBox(b);
    } else {
      for (const id of order) putBox(boxOf(doc, id));
      // a card moved to another parent keeps its box but not its line
      for (const id of order) putLine(id);
    }
    if (boxes.size > order.length) dropHidden();
  }

  // The boxes, lines and index handles of cards no longer shown.
  function dropHidden() {
    for (const id of [...boxes.keys()]) if (!view.pos.has(id)) dropBox(id);
    bounds = null;
  }

  // One card's box, line and index handle, as it leaves the list; the content bounds go with a
  // box that held an edge of them.
  function dropBox(id) {
    const b = boxes.get(id);
    if (!b) return;
    dirtyTiles(rectOf(b));
    boxes.delete(id);
    dropLine(id);
    const h = handles.get(id);
    if (h !== undefined) {
      index.remove(h);
      handles.delete(id);
      idOfHandle[h] = undefined;
      freeHandles.push(h);
    }
    const edge = bounds?.value;
    if (edge && (b.x <= edge.minX || b.y <= edge.minY || b.x + b.w >= edge.maxX || b.y + b.h >= edge.maxY))
      bounds = null;
  }

  // After steps whose cards the order followed branch by branch: only the cards touched, shown
  // or hidden since are put again or dropped, not every card of the list looked at. A card
  // whose box stayed may still look otherwise on the tiles (its fold, its kids' order), so its
  // dot and lines are painted again.
  function syncChanged(doc, walk) {
    for (const id of walk.gone) dropBox(id);
    for (const id of new Set([...touched, ...walk.came])) {
      if (!view.pos.has(id)) continue;
      const had = boxes.get(id);
      putBox(boxOf(doc, id));
      if (boxes.get(id) === had) dirtyCard(doc, id);
      putLine(id);
    }
  }

  // After steps that named every card they touched, only those cards and the ones shown or
  // hidden since the last view are put again: a card nothing touched keeps its box and its
  // line (its place, size and parent are as they were). Putting every box again held each new
  // card on a board of tens of thousands for a frame.
  function syncTouched(doc, was) {
    const order = view.order;
    for (const id of order) {
      if (!touched.has(id) && was.has(id)) continue;
      putBox(boxOf(doc, id));
      putLine(id);
    }
    if (boxes.size > order.length) dropHidden();
  }

  // A change that only touched some cards' own fields (no card added, removed, moved in the
  // tree, collapsed or expanded, and no board field) keeps the visible list: only those
  // cards' signatures and boxes are renewed, and only they are painted again. The cables are
  // painted again only when one of these cards moved, changed size, type, media or line
  // colour (a size that changes with the text is caught when the card is measured).
  const sameList = (a, b) =>
    Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((v, i) => v === b[i]);
  const CABLE_FIELDS = ['x', 'y', 'edgeColor', 'type', 'boxW', 'boxH', 'boxScale', 'payload'];
  const lightIds = new Set(); // cards of light changes not drawn yet
  function lightChange(payload) {
    const entry = typeof payload?.seq === 'number' ? store.log?.entryOf?.(payload.seq) : null;
    const delta = entry?.delta;
    if (!view || !delta || Object.keys(delta.fields ?? {}).length || delta.order || delta.moves) return false;
    // a view from before a change not yet drawn is not the board as it stands: this change
    // waits with that one for the next view
    if (view.changes !== changes || view.epoch !== epoch) return false;
    const ids = Object.keys(delta.nodes ?? {});
    for (const id of ids) {
      const op = delta.nodes[id];
      const a = op?.before;
      const b = op?.after;
      if (!op?.hasBefore || !op?.hasAfter || !a || !b) return false;
      if (a.parentId !== b.parentId || a.type !== b.type || a.collapsed !== b.collapsed || !sameList(a.kids, b.kids))
        return false;
    }
    const doc = store.doc;
    if (view.doc !== doc) return false;
    for (const id of ids) {
      const { before, after } = delta.nodes[id];
      const cables = CABLE_FIELDS.some((k) => before[k] !== after[k]);
      view.sigs.delete(id);
      toPlace.add(id);
      lightIds.add(id);
      // a media card's lines start at its bar, whose measure may change with any field
      const bar = anchorsToBar(before) || anchorsToBar(after);
      if (cables || bar || tileFace(before, id) !== tileFace(after, id)) dirtyCard(doc, id);
      if (view.pos.has(id)) {
        const was = boxes.get(id);
        putBox(boxOf(doc, id));
        const now = boxes.get(id);
        // lines that bent around the card where it was, or must bend where it is now
        if (was !== now) for (const b of [was, now]) if (b) dirtyLinesAround(b);
      }
      if (cables) cablesDirty = true;
    }
    view.key = `${doc?.rev}:${changes}:${epoch}`;
    // the boxes kept the content bounds as they moved (or dropped them)
    if (bounds) bounds.key = view.key;
    return true;
  }

  // ------------------------------------------------------------ sizes
  // read plainly even inside a change: through its draft every card read is a view the change
  // then counts as touched
  const measure = (id) => sizes.measure(own(unwrapDraft(store.doc)?.nodes, id), id);

  // Cards as they would be drawn in the full tier, built off screen and read in one pass (one
  // layout of the page): `nodes` are card records, on the board or about to be made. Answers
  // id -> {w, h}; nothing is remembered.
  function sizesOf(nodes) {
    const doc = store.doc;
    const v = viewOf(doc);
    const built = [];
    for (const node of nodes ?? []) {
      const id = node?.id;
      if (typeof id !== 'string') continue;
      guard(`render.mount.${id}`, () => {
        const el = makeCard(node, page, 'full');
        paintInterior(el, node, doc, 'full', store, undefined);
        paintCardState(el, node, 'full', v.memories.get(id) ?? 0);
        el.style.visibility = 'hidden';
        world.insertBefore(el, shapesAbove);
        built.push([id, el]);
      });
    }
    const out = new Map();
    for (const [id, el] of built) out.set(id, { w: el.offsetWidth || DEFAULT_W, h: el.offsetHeight || DEFAULT_H });
    for (const [, el] of built) el.remove();
    return out;
  }

  // A layout is about to place cards that were never drawn in the full tier, so they have no
  // measured size: they are read first, so each lands at the size it is drawn at. Media cards
  // wait for their media and keep their estimate. At most MEASURE_AHEAD_CAP cards per call;
  // answers how many were read.
  function measureAhead(ids) {
    const doc = store.doc;
    if (!doc) return 0;
    const v = viewOf(doc);
    const want = [];
    for (const id of ids ?? v.order) {
      if (want.length >= MEASURE_AHEAD_CAP) break;
      const node = own(doc.nodes, id);
      if (node && !sizes.has(id) && !PAYLOAD_TYPES.includes(node.type)) want.push(node);
    }
    if (!want.length) return 0;
    const read = sizesOf(want);
    for (const node of want) {
      const s = read.get(node.id);
      if (!s) continue;
      if (sizes.learn(node, node.id, { ...s, bar: null })) sizedNow.add(node.id);
      if (view && view.pos.has(node.id)) putBox(boxOf(doc, node.id));
    }
    sizes.touch();
    cablesDirty = true;
    render();
    return read.size;
  }

  // A full card whose size changes after it was read (a picture that arrives, a font that
  // loads) is read again, so its box, its cables and the layouts follow what is drawn.
  const cardWatch =
    typeof win.ResizeObserver === 'function'
      ? new win.ResizeObserver((seen) => {
          const was = sizes.version;
          for (const { target } of seen) {
            const id = target.getAttribute('data-id');
            if (id === null || mounted.get(id)?.el !== target) continue;
            guard(`render.mount.${id}`, () => readSize(id));
          }
          if (sizes.version !== was) render();
        })
      : null;

  // Reads one mounted card's size; only full cards say how large a card is.
  function readSize(id) {
    const entry = mounted.get(id);
    const el = entry?.el;
    if (!el || !el.isConnected || entry.tier !== 'full') return;
    cardWatch?.observe(el);
    const node = own(store.doc?.nodes, id);
    let bar = null;
    if (anchorsToBar(node)) {
      const strip = childOf(el, 'node-strip');
      if (strip && !strip.hidden && strip.offsetHeight > 0) {
        bar = { top: strip.offsetTop, h: strip.offsetHeight, left: strip.offsetLeft, w: strip.offsetWidth };
      }
    }
    const learnt = sizes.learn(node, id, { w: el.offsetWidth, h: el.offsetHeight, bar });
    if (!learnt) return;
    sizedNow.add(id);
    if (learnt.moved) cablesDirty = true;
    if (view && view.pos.has(id)) putBox(boxOf(store.doc, id));
  }

  // ------------------------------------------------------------ camera
  const viewportRect = camera.rect;

  function contentBounds() {
    const doc = store.doc;
    viewOf(doc);
    const key = `${doc?.rev}:${changes}:${epoch}`;
    if (bounds && bounds.key === key) return bounds.value;
    const value = boundsOfBoxes(boxes.values(), shapeBoxes(doc));
    bounds = { key, value };
    return value;
  }

  function cameraShows(cam) {
    const doc = store.doc;
    if (!doc) return true;
    viewOf(doc);
    const all = [...boxes.values(), ...shapeBoxes(doc)];
    if (!all.length) return true;
    return camera.shows(cam, all);
  }

  function revealSelection(ids) {
    const list = ids ? [...ids] : [...store.selection];
    const doc = store.doc;
    const picked = list.filter((id) => own(doc?.nodes, id)).map((id) => drawnBox(doc, id));
    const u = boundsOfBoxes(picked);
    if (u) camera.reveal(u);
  }

  // ------------------------------------------------------------ cards
  function dragOffset(id) {
    return drag.ids.has(id) ? { x: drag.dx, y: drag.dy } : { x: 0, y: 0 };
  }

  function drawnBox(doc, id) {
    const b = boxes.get(id) ?? boxOf(doc, id);
    if (!drag.ids.has(id)) return b;
    return { ...b, x: b.x + drag.dx, y: b.y + drag.dy };
  }

  function signature(doc, v, id) {
    const known = v.sigs.get(id);
    if (known !== undefined) return known;
    const node = own(doc.nodes, id);
    let sig = `${renderSignature(node)}M${v.memories.get(id) ?? 0}R${node?.parentId == null && v.roots.has(id) ? v.roots.get(id) : -1}`;
    if (node?.collapsed === true) sig += hiddenCount(doc, id);
    if (tints.nodes?.has(id)) sig += `|${tints.nodes.get(id)}`;
    v.sigs.set(id, sig);
    return sig;
  }

  function paintCard(el, doc, v, id, tier) {
    const node = own(doc.nodes, id);
    const tint = tints.nodes?.has(id) ? tints.nodes.get(id) : undefined;
    paintInterior(el, node, doc, tier, store, tint);
    paintCardState(el, node, tier, v.memories.get(id) ?? 0);
  }

  // Cards are placed only when their position, offset or marks changed: a pan moves the
  // world alone.
  const placed = new WeakMap(); // element -> the key of its last placing
  function place(el, doc, id) {
    const n = own(doc.nodes, id);
    const off = dragOffset(id);
    const x = finite(n?.x) ? n.x : 0;
    const y = finite(n?.y) ? n.y : 0;
    const selected = store.selection.has(id);
    const dragging = drag.ids.has(id);
    const key = `${x},${y},${off.x},${off.y},${selected ? 1 : 0}${dragging ? 1 : 0}`;
    if (placed.get(el) === key) return;
    placed.set(el, key);
    syncCard(el, { x, y }, selected, dragging, off);
  }

  function buildCard(doc, v, id, tier, sig) {
    let el = pool.take(id, tier, sig, epoch);
    if (el) return el;
    parked.delete(id);
    el = makeCard(own(doc.nodes, id), page, tier);
    try {
      paintCard(el, doc, v, id, tier);
    } catch (error) {
      el.remove();
      throw error;
    }
    return el;
  }

  // ------------------------------------------------------------ draw
  function draw() {
    frame = null;
    draws += 1;
    const t0 = performance.now();
    guard('render.frame', () => drawFrame(store.doc));
    drawMs = performance.now() - t0;
    raster.follow(motion.isStill());
    announceSizes();
  }

  // What frames a card (its resize grips, the inspector's size row) follows the size it is
  // drawn at: told of every card read at a new size, the first reading too. Told only of
  // sizes that changed after they were first read, the grips of a card just scrolled in kept
  // the estimate, wider than the card.
  function announceSizes() {
    if (!sizedNow.size) return;
    const ids = [...sizedNow];
    sizedNow.clear();
    store.emit('card-sizes', { ids });
  }

  // A frame does work in proportion to what changed. The cards inside the grown viewport are
  // kept while neither the viewport (clipped to the content) nor any box moves; the mount plan
  // runs only when they, the document, the selection, the tier or the held cards change; and
  // cards are placed again only when their position, marks or drag offset change.
  let planDirty = true;
  let placeAll = true;
  const toPlace = new Set();
  let planned = null; // the inside set the mounted cards were last planned for
  let plannedDragIn = new Set();
  let plannedHeld = new Set();
  let plannedEditing = null;
  let measureKey = '';
  let insideCache = { key: '', set: new Set() };
  let lastCull = null; // the world rectangle the last frame culled to
  let tiledAt = null; // the scale the dot tiles were started at, while the board is in the dot tier
  let tilesCovered = false; // whether the tiles covered the screen at the last frame
  let tilesKept = false; // out of the dot tier, the tiles still show what has no element yet
  // The tiles draw the cards with no element in the dot tier, and in the shell tier while the view
  // holds more cards than elements can carry (`crowded`); `tileLook` is the tier they paint.
  let tiled = false;
  let crowded = false;
  let crowdCache = { key: '', set: new Set() };
  let crowdScale = null; // the scale the view's cards were last counted at
  let tileLook = null;
  let selectionStamp = 0; // counts selection changes
  let dotSelection = new Set(); // the selection the tiles were last told of
  let screenCache = { key: '', ids: [] };
  let buildsLeft = false; // the last plan left elements on screen to build in later frames
  // where the last frame's time went (ms), and the cards it built: the plan (building
  // included), the layout pass that read the built cards' sizes, the lines, painting the tiles
  // and drawing them on the screen canvas
  let split = { plan: 0, measure: 0, lines: 0, built: 0, tiles: 0, present: 0 };
  let marginLeft = false; // or elements of the margin alone
  let linedMargin = false; // the lines were painted while the margin was still being built
  let linesNext = false; // the lines were left to this frame, which plans only if a card on screen is blank

  const rank = { dot: 0, shell: 1, full: 2 };
  const meets = (b, r) => b.x <= r.x1 && b.x + b.w >= r.x0 && b.y <= r.y1 && b.y + b.h >= r.y0;
  const sameSet = (a, b) => {
    if (a.size !== b.size) return false;
    for (const x of a) if (!b.has(x)) return false;
    return true;
  };

  // Card ids whose stored box meets the rectangle, through the index. `cache` keeps the last
  // answer: the rectangle clipped to the content decides it, with the index's clock.
  function boxesIn(r, cache) {
    const b = contentBounds();
    const clip = b
      ? [Math.max(r.x0, b.minX), Math.max(r.y0, b.minY), Math.min(r.x1, b.maxX), Math.min(r.y1, b.maxY)]
      : [r.x0, r.y0, r.x1, r.y1];
    const key = `${index.now()}|${clip.join(',')}`;
    if (cache.key === key) return cache;
    const out = new Set();
    if (!b || (clip[0] <= clip[2] && clip[1] <= clip[3])) {
      for (const h of index.collect(r.x0, r.y0, r.x1, r.y1, [])) {
        const id = idOfHandle[h];
        const box = id === undefined ? null : boxes.get(id);
        if (box && meets(box, r)) out.add(id);
      }
    }
    return { key, set: out };
  }

  function drawFrame(doc) {
    if (!doc) return;
    split = { plan: 0, measure: 0, lines: 0, built: 0, tiles: 0, present: 0 };
    const v = viewOf(doc);
    fitPlate(contentBounds());
    const cam = camera.now;
    if (lod.update(cam.scale, v.order.length)) planDirty = true;
    const rect = viewportRect();
    const s = cam.scale;
    const m = CULL_MARGIN;
    // Step 2: the cards whose screen box meets the grown viewport; where the tiles draw, only
    // those of them that must be elements (the tiles paint the rest).
    const cull = camera.worldRect(m);
    lastCull = cull;
    // A crowded view is counted again as the scale changes and at rest, not on every frame of
    // a pan: the count looks at every card in view, and the tiles draw a sparse stretch as well.
    const wasCrowded = crowded;
    if (lod.tier !== 'shell') crowded = false;
    else if (!crowded || s !== crowdScale || motion.isStill()) {
      crowdCache = boxesIn(cull, crowdCache);
      crowded = crowdedShells(crowdCache.set.size, crowded, lod.shellBudget);
      crowdScale = s;
    }
    if (crowded !== wasCrowded) planDirty = true;
    tiled = lod.tier === 'dot' || crowded;
    // tiles painted in the other tier's look are all painted again, behind those shown
    if (tiled && tileLook !== null && tileLook !== lod.tier) tileDirty = null;
    if (tiled) tileLook = lod.tier;
    insideCache = tiled
      ? elementsIn(doc, v, cull, insideCache)
      : lod.tier === 'shell'
        ? crowdCache
        : boxesIn(cull, insideCache);
    const base = insideCache.set;
    const dragIn = new Set();
    for (const id of drag.ids) if (v.pos.has(id) && meets(drawnBox(doc, id), cull)) dragIn.add(id);
    const isInside = (id) => (drag.ids.has(id) ? dragIn.has(id) : base.has(id));
    const focus = toWorld(cam, { x: rect.width / 2, y: rect.height / 2 }, null);

    // Step 5: held cards (dragged cards in view and playing videos).
    const held = new Set(dragIn);
    const videos = getSubsystem('media-video');
    if (typeof videos?.liveVideoIds === 'function') {
      for (const id of guard('render.frame.videos', () => [...videos.liveVideoIds()], []))
        if (v.pos.has(id)) held.add(id);
    }
    const editId = editing();
    const still = motion.isStill();
    const wantMeasure = still && lod.tier === 'full' && sizes.count < v.order.length;
    if (wantMeasure) {
      // what the nearest unmeasured cards depend on (a change to the list itself plans anyway)
      const key = `${sizes.version}|${insideCache.key}|${cam.x},${cam.y},${s}`;
      if (key !== measureKey) {
        measureKey = key;
        planDirty = true;
      }
    }
    // the tiles learn this frame's view before the plan asks whether they cover the screen:
    // asked of the last frame's view (or of none, as the board comes into the dot tier) they
    // answered for less than is on screen, and the elements went before the tiles were there
    if (tiled) dots.show(cull, s, camera.worldRect(0), tileLook === 'shell');
    const changed =
      planDirty ||
      planned !== base ||
      !sameSet(plannedDragIn, dragIn) ||
      !sameSet(plannedHeld, held) ||
      plannedEditing !== editId;
    if (tiled !== (tiledAt !== null)) {
      // the tiles come with the dot tier; out of it they stay, unpainted, until the cards on
      // screen have their elements (the plan builds them a frame's allowance at a time)
      tiledAt = tiled ? s : null;
      tilesCovered = false;
      // what the tiles show was not kept up while they only stood in: nothing is known drawn
      dots.expose();
      tilesKept = !tiled;
      cablesDirty = true;
    }
    // While the board moves, the elements catch up with the view only when a card on screen
    // has none yet or is drawn in a lesser tier than it is due; the margin fills in then, or
    // when the board comes to rest.
    // A frame the lines were left to plans nothing while every card on screen is drawn: the
    // plan waits for the next one. A card the camera brought on screen meanwhile is built now.
    if (changed && (linesNext || (!planDirty && !still)) && screenCaughtUp(doc, v, rect, held, editId)) {
      repaintLight(doc, v);
      placeQueued(doc);
      if (linesNext) render();
    } else if (changed) {
      planDirty = false;
      const p0 = performance.now();
      const done = plan(doc, v, { base, dragIn, isInside, held, editId, focus, still, wantMeasure, rect });
      split.plan = performance.now() - p0;
      marginLeft = !done && !buildsLeft;
      if (!marginLeft) {
        // the lines painted while the margin was built reach only as far as the margin
        if (linedMargin) cablesDirty = true;
        linedMargin = false;
      }
      if (done) {
        planned = base;
        plannedDragIn = dragIn;
        plannedHeld = held;
        plannedEditing = editId;
      } else {
        planDirty = true;
        render();
      }
    } else {
      repaintLight(doc, v);
      placeQueued(doc);
    }

    // Step 13: cables are painted for the view and a ring around it, again when the view leaves it;
    // during a drag they are painted every frame, for the view and its margin alone. While
    // elements on screen are still being built over frames (a change of tier) the lines wait
    // for them unless the view left the lines painted: the kept tiles or the lines as they were
    // show meanwhile, and the lines are worked out once for the new sizes, not once a frame.
    // While only the margin's are left, the lines are painted once for the view, and again when
    // it is done, for the view at once and for the ring around it, the margin and out to half the
    // view on each side, over the next frames, nearest first: the lines of the view and its
    // margin in one frame held the window for 80 to 150 ms at 50,000 cards.
    // (in whole board units: a band's layer box then ends where the view's starts, off the view)
    const screen = camera.worldRect(0);
    const seen = drag.ids.size
      ? { x0: cull.x0, y0: cull.y0, x1: cull.x1, y1: cull.y1 }
      : { x0: Math.floor(screen.x0), y0: Math.floor(screen.y0), x1: Math.ceil(screen.x1), y1: Math.ceil(screen.y1) };
    // while the ring is being painted, the lines reach the region the bands painted so far cover
    const pending = (r) => ring.bands.some((b) => rectsMeet(b.clip, r));
    const covered = (r) =>
      Boolean(paintedRegion) && (ring ? within(r, ring.to) && !pending(r) : within(r, paintedRegion));
    const outside = !tiled && !covered(seen);
    const linesWait = !drag.ids.size && (buildsLeft || (marginLeft && linedMargin));
    const e0 = performance.now();
    if (!cablesDirty) linesNext = false;
    const away = outside && !(ring && within(seen, ring.to));
    // a frame that built and read a screen of cards leaves the lines it made due to the next:
    // in one frame the two held the window for 100 ms and more on a large board
    const later = !away && !linesNext && !drag.ids.size && split.plan > LINES_AFTER_MS;
    if (cablesDirty && !linesWait && later) {
      linesNext = true;
      render();
    } else if (away || (cablesDirty && !linesWait)) {
      linesNext = false;
      cablesDirty = false;
      linedMargin = marginLeft;
      paintedRegion = seen;
      ring = null;
      // the wider region around it follows, a band a frame at rest: worked out in one frame, the
      // lines of twice the view on each side held the window for 35 to 60 ms at 50,000 cards
      const wide = !tiled && !drag.ids.size && !marginLeft;
      guard('render.edges', () => paintEdges(doc, v, seen));
      if (wide) {
        const gx = rect.width / 2 + m;
        const gy = rect.height / 2 + m;
        const to = {
          x0: (-gx - cam.x) / s,
          y0: (-gy - cam.y) / s,
          x1: (rect.width + gx - cam.x) / s,
          y1: (rect.height + gy - cam.y) / s,
        };
        // a band is at most half the view: each costs a frame at most half the view's
        const most = (rect.width * rect.height) / (2 * s * s);
        ring = { to, bands: ringBands(seen, to, most), size: LINE_CELL_PX / s };
        render();
      }
    } else if (ring && !tiled && !drag.ids.size && (outside || still)) {
      // a view moved into bands not painted yet has them at once; at rest they come one a frame
      guard('render.edges', () => paintBand(doc, v, outside ? seen : null));
      if (ring) render();
    }
    split.lines = performance.now() - e0;
    if (shapesDirty) {
      shapesDirty = false;
      guard('render.shapes', () => {
        const out = paintShapes(doc, tints.shapes);
        shapesBelow.innerHTML = out.below;
        shapesAbove.innerHTML = out.above;
      });
    }
    const t0 = performance.now();
    if (tiled) guard('render.tiles', () => paintTiles(still));
    else {
      tileDirty = [];
      if (tilesKept && screenCaughtUp(doc, v, rect, held, editId)) dropTiles();
    }
    // the tiles follow the camera on the one canvas that shows them, which reaches as far past
    // the view as the tiles are painted: a pan within that only moves it with the world
    const t1 = performance.now();
    if (tiled || tilesKept)
      guard('render.tiles', () =>
        dots.present(quantizeCamera(cam, win.devicePixelRatio), rect.width, rect.height, CULL_MARGIN, {
          moving: !still,
          kept: !tiled,
          bounds: contentBounds(),
        }),
      );
    split.tiles = t1 - t0;
    split.present = performance.now() - t1;
    const hl = getSubsystem('highlight');
    if (typeof hl?.sync === 'function') guard('render.highlight', () => hl.sync());
  }

  const hasElement = (id) => Boolean(mounted.get(id)?.el?.isConnected);
  let measureEach = 1; // the layout pass's share of a built card, in ms (learned)
  const MEASURE_MS_MAX = 3;

  // Cards are laid in visit order, which decides which of two overlapping cards is on top,
  // whatever order they were built in: found by halving the cards between the dot layer and
  // the shapes above them.
  function insertCard(el, v, id) {
    const kids = world.children;
    const at = v.pos.get(id) ?? Infinity;
    // the layers stand at the ends, the cards between them: found from the ends, not searched
    let lo = 0;
    while (lo < kids.length && kids[lo] !== dotLayer) lo += 1;
    lo += 1;
    let hi = kids.length - 1;
    while (hi > 0 && kids[hi] !== shapesAbove) hi -= 1;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      const other = v.pos.get(kids[mid].getAttribute('data-id')) ?? Infinity;
      if (other <= at) lo = mid + 1;
      else hi = mid;
    }
    world.insertBefore(el, kids[lo] ?? shapesAbove);
  }
  // whether a painted tile shows the card's dot
  function tilesDraw(id) {
    const b = boxes.get(id);
    return Boolean(b) && dots.covers(b.x, b.y);
  }

  function dropTiles() {
    tilesKept = false;
    tileLook = null;
    dots.clear();
    tilePaths.clear();
    tileShapes.clear();
  }

  // The dot tiles the view needs, painted a few leaves a frame; another frame is asked for
  // while some are left.
  function paintTiles(still) {
    if (tileDirty === null) {
      lineMemo.clear();
      dots.invalidateAll();
      tilePaths.clear();
      tileShapes.clear();
    } else if (tileDirty.length) dots.invalidate(tileDirty);
    tileDirty = [];
    if (dots.work(still ? 2 * SLICE_MS : SLICE_MS, { moving: !still })) render();
    // the cards kept as elements while the tiles filled the screen go now
    const covered = dots.covered();
    if (covered && !tilesCovered) replan();
    tilesCovered = covered;
  }

  // In the dot tier, the cards near the view that must be elements: selected, edited, lit and
  // the one under the pointer. Kept as the same set while none of them changes.
  function elementsIn(doc, v, cull, cache) {
    const lit = litIds();
    const editId = editing();
    const key = `dots|${cull.x0},${cull.y0},${cull.x1},${cull.y1}|${selectionStamp}|${lit.join(',')}|${hoverId}|${editId}|${sizes.version}|${v.key}`;
    if (cache.key === key) return cache;
    const set = new Set();
    const take = (id) => {
      const b = id == null ? null : boxes.get(id);
      if (b && meets(b, cull)) set.add(id);
    };
    for (const id of store.selection) take(id);
    for (const id of lit) take(id);
    take(hoverId);
    take(editId);
    return { key, set };
  }

  // Cards the highlighter lights: in the dot tier they are elements, so the light shows.
  function litIds() {
    const hl = getSubsystem('highlight');
    return typeof hl?.state === 'function' ? guard('render.highlight', () => hl.state().lit, []) : [];
  }

  // Whether every card on screen (the viewport without its margin) has an element in at least
  // the tier it is due.
  function screenCaughtUp(doc, v, rect, held, editId) {
    const r = camera.worldRect(0);
    // in the dot tier the tiles draw every card that need not be an element
    screenCache = tiled ? { key: '', set: insideCache.set } : boxesIn(r, screenCache);
    const selected = store.selection;
    // picked cards are due the full tier while they fit its budget; past it, the plan decides
    const favoured = selected.size + held.size + 1 <= lod.fullBudget ? 'full' : lod.tier === 'dot' ? 'dot' : 'shell';
    const due = (id) => (selected.has(id) || held.has(id) || id === editId ? favoured : lod.tier);
    const ok = (id) => {
      const e = mounted.get(id);
      return e && !e.measuring ? rank[e.tier] >= rank[due(id)] : false;
    };
    for (const id of screenCache.set) if (!drag.ids.has(id) && !ok(id)) return false;
    for (const id of drag.ids) if (v.pos.has(id) && meets(drawnBox(doc, id), r) && !ok(id)) return false;
    return true;
  }

  // The cards of light changes, when nothing else asks for a mount plan: those with elements
  // are painted again where their signature changed (what the plan would list as rebuilds;
  // the others it would only place), then measured.
  function repaintLight(doc, v) {
    if (!lightIds.size) return;
    const measureAfter = [];
    for (const id of lightIds) {
      const entry = mounted.get(id);
      if (!entry?.el) continue;
      guard(`render.repaint.${id}`, () => {
        const sig = signature(doc, v, id);
        if (sig === entry.sig && entry.epoch === epoch) return;
        paintCard(entry.el, doc, v, id, entry.tier);
        Object.assign(entry, { sig, epoch });
        place(entry.el, doc, id);
        measureAfter.push(id);
      });
    }
    lightIds.clear();
    for (const id of measureAfter) guard(`render.mount.${id}`, () => readSize(id));
  }

  // Places the cards queued for it (moved, dragged, marked) that have elements.
  function placeQueued(doc) {
    if (placeAll) {
      for (const [id, entry] of mounted) if (entry.el) guard(`render.mount.${id}`, () => place(entry.el, doc, id));
      placeAll = false;
    } else {
      for (const id of toPlace) {
        const el = mounted.get(id)?.el;
        if (el) guard(`render.mount.${id}`, () => place(el, doc, id));
      }
    }
    toPlace.clear();
  }

  // The nearest cards with no read size, looked for again only when the view or the board
  // changed or those found are all read: the look goes over every card of the board, and at
  // rest it ran in each frame the cards near the view were built in.
  let unmeasured = { key: '', ids: [] };
  function unmeasuredNear(v, isInside, rect, focus) {
    const cam = camera.now;
    const key = `${v.key}|${cam.x},${cam.y},${cam.scale}|${rect.width},${rect.height}`;
    const left = unmeasured.ids.filter((id) => !sizes.has(id) && !isInside(id));
    if (key === unmeasured.key && left.length) return left;
    // only the cards the index finds near the view can be candidates, in visit order for ties
    const r = camera.worldRect(CULL_MARGIN);
    const near = [];
    for (const h of index.collect(r.x0, r.y0, r.x1, r.y1, [])) {
      const id = idOfHandle[h];
      if (id !== undefined && v.pos.has(id)) near.push(id);
    }
    const ids = nearestUnmeasured({
      order: byVisit(v, near),
      known: sizes.has,
      inside: isInside,
      boxes,
      camera: cam,
      rect,
      margin: CULL_MARGIN,
      focus,
    });
    unmeasured = { key, ids };
    return ids;
  }

  // Steps 3 to 12. Answers false when building stopped early and another frame is needed.
  function plan(doc, v, { base, dragIn, isInside, held, editId, focus, still, wantMeasure, rect }) {
    plans += 1;
    lightIds.clear(); // the plan repaints every card whose signature changed
    // Step 3
    for (const [id, e] of mounted) if (e.measuring && isInside(id)) e.measuring = false;

    // Step 4: sizes near the view are learned before they scroll in (full cards only). While
    // the board moves this waits: the gate's coming to rest draws again.
    const measuring = new Set(wantMeasure ? unmeasuredNear(v, isInside, rect, focus) : []);
    for (const [id, e] of mounted) if (e.measuring && !sizes.has(id) && !isInside(id)) measuring.add(id);

    // Steps 6 and 7. While the board moves out of the dot tier, the kept tiles show the cards
    // and the margin's cards would wait for rest anyway: those without elements are left out
    // of the plan until then, and of the screen's cards the tiles show, only the nearest the
    // middle that a frame could build are planned. Planning the thousands of them held the
    // first frame of a wheel into the shell tier for 40 to 60 ms in the window, to build one
    // card; the 870 on screen at 50,000 cards, 20 to 30 ms.
    const screenOnly = !still && tilesKept;
    const seen = camera.worldRect(0);
    let waits = false; // cards were left out: the plan is not finished
    const wanted = new Set(measuring);
    const shown = []; // on screen, shown by the tiles, no element yet: {id, d} (from the middle)
    for (const id of base) {
      if (drag.ids.has(id)) continue;
      if (!screenOnly || mounted.has(id)) {
        wanted.add(id);
        continue;
      }
      const b = drawnBox(doc, id);
      if (!meets(b, seen)) waits = true;
      else if (!tilesDraw(id)) wanted.add(id);
      else shown.push({ id, d: fromFocus(centreOf(b), focus) });
    }
    // While the board zooms in the shell tier none are: a wheel passes through it to the
    // reading zoom, its shells would be built again as full cards a few notches later, and a
    // frame that built any, in the window, took 50 to 90 ms whatever their number (the kept
    // dots show them meanwhile; at rest they come). A pan builds them.
    const planned = motion.kind === 'zoom' && lod.tier === 'shell' ? 0 : MOVING_PLAN;
    const screenWaits = shown.length > planned;
    if (screenWaits) {
      shown.sort((p, q) => p.d - q.d);
      shown.length = planned;
      waits = true;
    }
    for (const { id } of shown) wanted.add(id);
    for (const id of dragIn) wanted.add(id);
    for (const id of held) wanted.add(id);
    const centres = { get: (id) => centreOf(drawnBox(doc, id)) };
    const nodes = doc.nodes ?? {};
    const selection = store.selection;
    const { p, signatures } = planFrame({
      wanted,
      pos: v.pos,
      mounted,
      signature: (id) => signature(doc, v, id),
      tier: lod.tier,
      epoch,
      fullBudget: lod.fullBudget,
      alive: { has: (id) => Object.hasOwn(nodes, id) },
      context: { selected: selection, editingId: editId, pinned: held, focus, centres },
      dots: tiled ? { proxies: new Set([hoverId, ...litIds()]), retain: !dots.covered() } : null,
    });
    lastPlan = planCounts(p);
    // the cards whose elements go are drawn by the tiles alone from now: the tiles look for any
    // they do not draw yet
    if (tiled && p.unmount.length) dots.expose();
    const parkSet = new Set(p.park.map((x) => x.id));
    const toMeasure = [];

    // Step 8
    for (const id of p.unmount) {
      guard(`render.unmount.${id}`, () => {
        const entry = mounted.get(id);
        mounted.delete(id);
        if (entry) pool.release(id, entry, parkSet.has(id));
      });
    }

    // Steps 9 to 11 build elements: all of them at rest; while the board moves, every card on
    // screen and, nearest first, as many of those in the margin as the frame's allowance lets.
    // A card the kept dot tiles still show waits for its element, at rest too: out of the dot
    // tier a screen of hundreds of cards was built in one frame that held the window for a
    // third of a second; they come nearest the middle first, a frame's allowance at a time.
    // So does a card that changes tier while its element shows it in the tier it had (a
    // wheel from shells into the full tier built and measured a screen of cards in one frame),
    // and a card built off screen only to be measured.
    const builds = buildOrder(p, { still: still && !tilesKept, centre: centres.get, focus });
    let complete = true;
    const screen = seen;
    const t0 = performance.now();
    let built = 0;
    // The allowance counts the layout pass that reads the built cards' sizes, as learned from
    // the last frames: it took more than the building itself, and a frame that built a screen
    // of cards at rest held the window for a quarter of a second. Only a card on screen that
    // nothing draws is built whatever the frame has spent; at least one other goes each frame.
    const allowance = still ? REST_BUILD_MS : BUILD_MS;
    let read = 0; // built in the full tier, whose sizes the layout pass reads
    const spent = () => performance.now() - t0 + read * measureEach;
    // an element shown in the tier it had, or one built only to be measured, waits whenever the
    // frame's allowance is spent
    const patient = (b) =>
      (b.step === 'swap' && hasElement(b.id)) || (b.step === 'mount' && measuring.has(b.id) && !isInside(b.id));
    const canWait = (b) => patient(b) || !meets(drawnBox(doc, b.id), screen) || (tilesKept && tilesDraw(b.id));
    // cards on screen left out of the plan are elements still to build
    buildsLeft = screenWaits;
    let over = false; // what is spent only grows: once past the allowance, the clock is not read again
    for (const b of builds) {
      if (built >= 1 && (over ||= spent() > allowance) && canWait(b)) {
        complete = false;
        // the lines wait for the cards on screen only: those of the margin come at rest
        buildsLeft ||= meets(drawnBox(doc, b.id), screen);
        continue;
      }
      built += 1;
      const { id, tier } = b;
      if (tier === 'full') read += 1;
      const sig = signatures.get(id);
      if (b.step === 'mount') {
        // Step 9
        guard(`render.mount.${id}`, () => {
          const entry = { el: null, tier, sig, epoch, measuring: measuring.has(id) };
          mounted.set(id, entry);
          entry.el = buildCard(doc, v, id, tier, sig);
          insertCard(entry.el, v, id);
          place(entry.el, doc, id);
          toMeasure.push(id);
        });
      } else if (b.step === 'rebuild') {
        // Step 10
        guard(`render.repaint.${id}`, () => {
          const entry = mounted.get(id);
          if (!entry.el) {
            entry.el = buildCard(doc, v, id, tier, sig);
            insertCard(entry.el, v, id);
          } else paintCard(entry.el, doc, v, id, tier);
          Object.assign(entry, { sig, epoch, tier });
          place(entry.el, doc, id);
          toMeasure.push(id);
        });
      } else {
        // Step 11
        guard(`render.swap.${id}`, () => {
          const entry = mounted.get(id);
          const old = entry.el;
          const el = buildCard(doc, v, id, tier, sig);
          if (old && old.isConnected) {
            cardWatch?.unobserve(old);
            old.replaceWith(el);
            if (parkSet.has(id) && !entry.measuring) pool.park(id, { el: old, sig: entry.sig, epoch: entry.epoch });
          } else insertCard(el, v, id);
          Object.assign(entry, { el, tier, sig, epoch });
          place(el, doc, id);
          toMeasure.push(id);
        });
      }
    }

    // Step 12: the rest are placed when they moved or their marks changed.
    for (const { id } of p.sync) {
      const entry = mounted.get(id);
      if (!entry?.el) continue;
      try {
        const marked = selection.has(id) !== prevSelection.has(id);
        if (marked || toPlace.has(id)) place(entry.el, doc, id);
        if (marked || pillMoved.has(id)) toMeasure.push(id);
      } catch (error) {
        recordFault(`render.mount.${id}`, error);
      }
    }
    // cards kept from an unfinished frame may still wait for their place
    placeQueued(doc);
    prevSelection = new Set(selection);
    pillMoved.clear();
    // All writes are done: one layout pass serves every read.
    const m0 = performance.now();
    for (const id of toMeasure) guard(`render.mount.${id}`, () => readSize(id));
    split.measure = performance.now() - m0;
    split.built = built;
    // (a pass has a cost of its own: shared among fewer than a few cards it would seem each
    // card's, and the allowance would shrink to one card a frame)
    if (read)
      measureEach = Math.min(MEASURE_MS_MAX, 0.7 * measureEach + (0.3 * (performance.now() - m0)) / Math.max(read, 4));
    return complete && !waits;
  }

  const meetsRect = (b, r) => b.x <= r.x1 && b.x + b.w >= r.x0 && b.y <= r.y1 && b.y + b.h >= r.y0;
  const byVisit = (v, ids) => byPlace([...ids], v.pos);

  // Adds to `shown` the parents of its cards, then, where kid lines are merged, every visible
  // kid of those (a merged stem depends on all its kids; a line of its own is found by where it
  // runs), then the companions of `near`.
  function withKin(doc, v, near, shown) {
    const nodes = doc.nodes ?? {};
    for (const id of near) {
      const p = own(nodes, id)?.parentId;
      if (p != null && v.pos.has(p)) shown.add(p);
    }
    if (doc.settings?.mergeChildLines === true) {
      for (const id of [...shown]) for (const k of own(nodes, id)?.kids ?? []) if (v.pos.has(k)) shown.add(k);
    }
    for (const link of Array.isArray(doc.companions) ? doc.companions : []) {
      if (!Array.isArray(link)) continue;
      const [a, b] = link;
      if ((near.has(a) && v.pos.has(b)) || (near.has(b) && v.pos.has(a))) {
        shown.add(a);
        shown.add(b);
      }
    }
    return shown;
  }

  // The cards whose lines can cross the region: those in it, those whose line into them from
  // their parent can cross it, and their kin (above); companions whose two cards span it.
  function linesNear(doc, v, region) {
    const near = new Set();
    for (const h of index.collect(region.x0, region.y0, region.x1, region.y1, [])) {
      const id = idOfHandle[h];
      const b = id === undefined ? null : boxes.get(id);
      if (b && meetsRect(b, region)) near.add(id);
    }
    for (const h of lineIndex.collect(region.x0, region.y0, region.x1, region.y1, [])) {
      const id = idOfHandle[h];
      const r = id === undefined ? null : lineRects.get(id);
      if (r && r.x0 <= region.x1 && r.x1 >= region.x0 && r.y0 <= region.y1 && r.y1 >= region.y0) near.add(id);
    }
    for (const id of drag.ids) if (v.pos.has(id)) near.add(id);
    if (near.size === v.order.length) return v.order;
    const shown = withKin(doc, v, near, new Set(near));
    for (const link of Array.isArray(doc.companions) ? doc.companions : []) {
      if (!Array.isArray(link)) continue;
      const a = boxes.get(link[0]);
      const b = boxes.get(link[1]);
      if (!a || !b || (shown.has(link[0]) && shown.has(link[1]))) continue;
      const span = { x: Math.min(a.x, b.x), y: Math.min(a.y, b.y), w: 0, h: 0 };
      span.w = Math.max(a.x + a.w, b.x + b.w) - span.x;
      span.h = Math.max(a.y + a.h, b.y + b.h) - span.y;
      if (meetsRect(span, region)) {
        shown.add(link[0]);
        shown.add(link[1]);
      }
    }
    return byVisit(v, shown);
  }

  // The cards whose lines move with the dragged cards, and the cards they may touch.
  function liveNear(doc, v) {
    const near = new Set();
    for (const id of drag.ids) if (v.pos.has(id)) near.add(id);
    if (!near.size) return [];
    const shown = withKin(doc, v, near, new Set(near));
    for (const id of near) {
      const b = drawnBox(doc, id);
      for (const h of index.collect(
        b.x - SEAM_REACH,
        b.y - SEAM_REACH,
        b.x + b.w + SEAM_REACH,
        b.y + b.h + SEAM_REACH,
        [],
      )) {
        const other = idOfHandle[h];
        if (other !== undefined) shown.add(other);
      }
    }
    return byVisit(v, shown);
  }

  // Every shown card's box grown by the obstacle padding, the dragged ones left out, near a
  // rectangle, in top-edge order: a cable bends the same however much of the board is drawn.
  function obstaclesNear(x0, y0, x1, y1) {
    const v = view;
    const out = [];
    const p = OBSTACLE_PADDING;
    for (const h of index.collect(x0 - p, y0 - p, x1 + p, y1 + p, [])) {
      const id = idOfHandle[h];
      const b = id === undefined || drag.ids.has(id) ? null : boxes.get(id);
      if (b) out.push({ id, x0: b.x - p, y0: b.y - p, x1: b.x + b.w + p, y1: b.y + b.h + p, at: v?.pos.get(id) ?? 0 });
    }
    return out.sort((a, b) => a.y0 - b.y0 || a.at - b.at);
  }

  // The line groups of some cards, at their drawn places; `side` as the cable painter takes it.
  function lineGroups(doc, order, side, cells = null, memo = null, seamIds = undefined) {
    const drawn = new Map();
    for (const id of order) drawn.set(id, drawnBox(doc, id));
    const anchors = new Map();
    for (const id of order) {
      const node = own(doc.nodes, id);
      if (!anchorsToBar(node)) continue;
      const bar = measure(id).bar;
      if (bar) anchors.set(id, { id, ...anchorRect(drawn.get(id), bar) });
    }
    return cableGroups({
      order,
      boxes: drawn,
      anchors,
      doc,
      edgePreview: tints.edges,
      tier: lod.tier,
      dragIds: drag.ids,
      obstaclesNear,
      live: (id) => drag.ids.has(id),
      side,
      cells,
      memo,
      seamIds,
    });
  }

  // The markup of the line groups painted for one layer ("edges" or "seams"), one element's each.
  const layerMarkups = (out, layer) => out.groups.filter((g) => g.layer === layer).map((g) => groupsMarkup([g]));

  // The cable and seam layers: every line near the region, or in the dot tier, where the tiles
  // hold the rest, only the lines that move with the dragged cards. Only the pieces of line
  // whose middle is in the region: the bands of the ring around it add the rest without drawing
  // a piece twice, and the region painted again once the cards at its edge are built keeps every
  // piece whose line did not change. A piece is at most a square long, so those left out come
  // no nearer the view than the margin less half a square.
  function paintEdges(doc, v, region) {
    // Lines are cut to the region and given in squares of the board: the engine then draws in
    // each piece of the layer only the lines there, not every line near the view.
    const cells = { size: LINE_CELL_PX / camera.now.scale, clip: region, own: region };
    const out = tiled
      ? lineGroups(doc, liveNear(doc, v), 'live')
      : lineGroups(doc, linesNear(doc, v, region), null, cells);
    for (const band of bandLayers) band.remove();
    bandLayers.length = 0;
    for (const [layer, name] of [
      [edgeLayer, 'edges'],
      [seamLayer, 'seams'],
    ]) {
      // in the dot tier they hold only the lines moving with dragged cards and keep the box
      // they had: a box over the whole view there had Chromium raster the dots above it a step
      // of rounding apart
      if (!tiled) boxLayer(layer, region);
      patchLayer(layer, layerMarkups(out, name));
    }
    cablePaths = out.paths;
    cableShapes = out.shapes;
  }

  // Bands of the ring, their lines added beside the layers: those meeting `need`, else the next
  // one; with the last, the lines reach the wider region. Each band's lines are a layer of their
  // own (after the seam layer, which stands above them all): added to the one layer, every band
  // had the engine lay out again every line already in it, and the last bands of a large board's
  // ring held the window for 100 to 230 ms at rest.
  const bandLayers = [];
  function addBandLayer(className, markups, clip) {
    if (!markups.length) return;
    const band = svgLayer(page, className);
    boxLayer(band, clip);
    band.innerHTML = markups.join('');
    (bandLayers.at(-1) ?? seamLayer).after(band);
    bandLayers.push(band);
  }
  function paintBand(doc, v, need) {
    const now = need ? ring.bands.filter((b) => rectsMeet(b.clip, need)) : ring.bands.slice(0, 1);
    ring.bands = ring.bands.filter((b) => !now.includes(b));
    for (const band of now) {
      const cells = { size: ring.size, clip: band.clip, own: band.own };
      const out = lineGroups(doc, linesNear(doc, v, band.clip), null, cells);
      addBandLayer('edge-layer', layerMarkups(out, 'edges'), band.clip);
      addBandLayer('seam-layer', layerMarkups(out, 'seams'), band.clip);
      for (const [id, d] of out.paths) if (!cablePaths.has(id)) cablePaths.set(id, d);
      for (const [key, shape] of out.shapes) if (!cableShapes.has(key)) cableShapes.set(key, shape);
    }
    if (!ring.bands.length) {
      paintedRegion = ring.to;
      ring = null;
    }
  }

  // ------------------------------------------------------------ dot tiles
  const tilePaths = new Map(); // child id -> path of the lines the tiles painted
  const lineMemo = new Map(); // the bent shapes of the lines the tiles painted, while no card moves
  const tileShapes = new Map(); // edge key -> shape of the lines the tiles painted
  const dots = createDotTiles({
    layer: dotLayer,
    dpr: () => win.devicePixelRatio || 1,
    source: {
      boxes(r) {
        const out = [];
        for (const h of index.collect(r.x0, r.y0, r.x1, r.y1, [])) {
          const b = boxes.get(idOfHandle[h]);
          if (b && meetsRect(b, r)) out.push({ x0: b.x, y0: b.y, x1: b.x + b.w, y1: b.y + b.h });
        }
        return out;
      },
      dots(r) {
        const doc = store.doc;
        const v = viewOf(doc);
        const out = [];
        for (const h of index.collect(r.x0, r.y0, r.x1, r.y1, [])) {
          const id = idOfHandle[h];
          const b = id === undefined || drag.ids.has(id) ? null : tileBox(doc, id);
          if (!b || b.x > r.x1 || b.x + b.w < r.x0 || b.y > r.y1 || b.y + b.h < r.y0) continue;
          out.push(tileDot(doc, v, id, b));
        }
        return out.sort((a, b) => a.at - b.at);
      },
      // the dots of these loose cards alone ({id}), in painting order
      dotsOf(items) {
        const doc = store.doc;
        const v = viewOf(doc);
        const out = [];
        for (const { id } of items) {
          const b = drag.ids.has(id) ? null : tileBox(doc, id);
          if (b) out.push(tileDot(doc, v, id, b));
        }
        return out.sort((a, b) => a.at - b.at);
      },
      loose(r) {
        const out = [];
        for (const h of index.collect(r.x0, r.y0, r.x1, r.y1, [])) {
          const id = idOfHandle[h];
          const b = id === undefined || drag.ids.has(id) ? null : boxes.get(id);
          if (b && !hasElement(id)) out.push({ x: b.x, y: b.y, id });
        }
        return out;
      },
      lines(r) {
        const doc = store.doc;
        const v = viewOf(doc);
        // the curves themselves: the leaf's clip cuts them, small as they are on its bitmap
        const own = [];
        for (const h of index.collect(r.x0, r.y0, r.x1, r.y1, [])) {
          const b = boxes.get(idOfHandle[h]);
          if (b && meetsRect(b, r)) own.push(b.id);
        }
        const out = lineGroups(doc, linesNear(doc, v, r), 'still', { raw: true }, lineMemo, own);
        for (const [id, d] of out.paths) tilePaths.set(id, d);
        for (const [key, shape] of out.shapes) tileShapes.set(key, shape);
        return out.groups;
      },
    },
  });

  function editing() {
    if (editingId != null) return editingId;
    const active = page.activeElement;
    const card = active?.closest?.('.node');
    return card && world.contains(card) ? card.getAttribute('data-id') : null;
  }

  function render() {
    if (frame !== null) return;
    frame = raf(draw);
  }

  function replan() {
    planDirty = true;
    render();
  }

  function drawNow() {
    const drawHere = () => {
      if (frame !== null) cancelRaf(frame);
      frame = null;
      draw();
    };
    drawHere();
    // lines left to the next frame come now too: the caller wants the board as it stands
    if (linesNext) drawHere();
  }

  // ------------------------------------------------------------ input
  let pan = null;
  viewport.addEventListener('pointerdown', (event) => {
    if (event.button !== 0 && event.button !== 1) return;
    const target = event.target;
    if (target?.closest?.('.fault-chip, .node-resize-frame')) return;
    if (target?.closest?.('.node') && !panModifier) return;
    pan = { id: event.pointerId, x: event.clientX, y: event.clientY, cam: camera.now };
    try {
      viewport.setPointerCapture(event.pointerId);
    } catch {
      // a pointer the page cannot capture still pans while it stays over the board
    }
    viewport.classList.add('panning');
    motion.stroke('pan');
  });
  viewport.addEventListener('pointermove', (event) => {
    if (!pan || event.pointerId !== pan.id) return;
    motion.stroke('pan');
    camera.panTo(pan.cam.x + event.clientX - pan.x, pan.cam.y + event.clientY - pan.y);
  });
  const endPan = (event) => {
    if (!pan || event.pointerId !== pan.id) return;
    pan = null;
    viewport.classList.remove('panning');
    if (viewport.hasPointerCapture?.(event.pointerId)) viewport.releasePointerCapture(event.pointerId);
    motion.release();
    camera.announce();
  };
  viewport.addEventListener('pointerup', endPan);
  viewport.addEventListener('pointercancel', endPan);
  // a capture the page lost (the window lost the pointer) ends the pan: no release comes after it
  viewport.addEventListener('lostpointercapture', endPan);
  viewport.addEventListener(
    'wheel',
    (event) => {
      event.preventDefault();
      motion.stroke('zoom');
      camera.zoomBy(Math.exp(-WHEEL_ZOOM * event.deltaY), { x: event.clientX, y: event.clientY });
      motion.release(WHEEL_QUIET_MS);
    },
    { passive: false },
  );
  // In the dot tier the dot under the pointer is mounted as it arrives there, before a press
  // can follow: a press, a drop target or a menu finds the card as in the other tiers. A card
  // already drawn as an element under the pointer needs none.
  function hoverAt(event) {
    const doc = store.doc;
    let next = null;
    if (doc && tiled && !pan && !event.target?.closest?.('.node') && viewport.contains(event.target)) {
      const v = viewOf(doc);
      const p = toWorld(camera.now, { x: event.clientX, y: event.clientY }, viewportRect());
      let top = -1;
      for (const h of index.collect(p.x, p.y, p.x, p.y, [])) {
        const id = idOfHandle[h];
        const b = id === undefined || drag.ids.has(id) ? null : tileBox(doc, id);
        if (!b || p.x < b.x || p.x > b.x + b.w || p.y < b.y || p.y > b.y + b.h) continue;
        const at = v.pos.get(id);
        if (at > top) {
          top = at;
          next = id;
        }
      }
    }
    if (next === hoverId) return;
    hoverId = next;
    if (next !== null && !mounted.has(next)) guard(`render.mount.${next}`, () => mountNow(doc, next, lod.tier));
    replan();
  }
  win.addEventListener('pointermove', hoverAt, { capture: true, passive: true });

  // Mounts one card at once, outside a frame; the next plan keeps it while it is wanted.
  function mountNow(doc, id, tier) {
    const v = viewOf(doc);
    const sig = signature(doc, v, id);
    const entry = { el: null, tier, sig, epoch, measuring: false };
    entry.el = buildCard(doc, v, id, tier, sig);
    insertCard(entry.el, v, id);
    mounted.set(id, entry);
    place(entry.el, doc, id);
  }

  // A link in board text never takes the page anywhere.
  viewport.addEventListener(
    'click',
    (event) => {
      if (event.target?.closest?.('a')) event.preventDefault();
    },
    true,
  );
  motion.on((s) => {
    if (s.state === 'idle') render();
  });

  const offs = [
    store.on('change', (payload) => {
      if (!guard('render.frame', () => lightChange(payload), false)) {
        const delta = stepDelta(store, payload);
        if (touched && delta) for (const id of Object.keys(delta.nodes)) touched.add(id);
        else touched = null;
        changes += 1;
        placeAll = true;
        planDirty = true;
        cablesDirty = true;
        shapesDirty = true;
        // a change of cards alone paints again the tiles of the boxes and lines it moved, put
        // or dropped as the next view is made; a change of the board's own fields (but its
        // counters of new numbers), or one that did not say what it touched, paints every
        // tile again
        if (!touched || fieldsDrawn(delta?.fields)) tileDirty = null;
        // the shapes are in the content bounds too, and no box keeps them
        if (!touched || Object.hasOwn(delta?.fields ?? {}, 'shapes')) bounds = null;
      }
      render();
    }),
    store.on('selection', () => {
      // a selected dot is drawn in the selected colour
      selectionStamp += 1;
      const now = store.selection;
      for (const id of dotSelection) if (!now.has(id)) dirtyCard(store.doc, id);
      for (const id of now) if (!dotSelection.has(id)) dirtyCard(store.doc, id);
      dotSelection = new Set(now);
      replan();
    }),
    store.on('settings-panel', replan),
    store.on('reveal-selection', (p) => guard('render.reveal', () => revealSelection(p?.ids))),
    store.on('pan-modifier', (p) => {
      panModifier = Boolean(p?.held);
      viewport.classList.toggle('can-pan', panModifier);
    }),
  ];

  // ------------------------------------------------------------ the object
  const renderer = {
    render,
    drawNow,
    fit: camera.fit,
    zoomBy: camera.zoomBy,
    zoomRange: camera.zoomRange,
    setCamera: camera.set,
    viewportRect,
    get camera() {
      return { ...camera.now };
    },
    cameraShows,
    /** The world rectangle the board's cards and shapes take, {minX, minY, maxX, maxY}, or null. */
    contentBounds,
    measure,
    measureAhead,
    sizesOf,
    nodeElement: (id) => mounted.get(id)?.el ?? null,
    edgeAt(point) {
      const world = toWorld(camera.now, point, viewportRect());
      const list = [...cableShapes, ...tileShapes].map(([id, curve]) => ({ id, curve }));
      return nearestCable(world, list, EDGE_HIT_PX / camera.now.scale)?.id ?? null;
    },
    worldFromScreen: (point) => toWorld(camera.now, point, viewportRect()),
    /** Ids of the shown cards whose box touches a world rectangle {x1, y1, x2, y2}, through the index. */
    cardsInRect(r) {
      // Asked from inside a change (an agent's new card finding its seat), the answer is the
      // cards as last drawn: a view of the change's draft is a walk of the whole board, and so
      // is bringing the view up to the changes made since the last frame, several of them when
      // several agents are at work.
      const live = unwrapDraft(store.doc);
      if (!live || ![r?.x1, r?.y1, r?.x2, r?.y2].every(finite)) return [];
      if (live === store.doc || !view) viewOf(live);
      const out = [];
      for (const h of index.collect(r.x1, r.y1, r.x2, r.y2, [])) {
        const id = idOfHandle[h];
        const b = id === undefined ? null : boxes.get(id);
        if (b && b.x <= r.x2 && b.x + b.w >= r.x1 && b.y <= r.y2 && b.y + b.h >= r.y1) out.push(id);
      }
      return out;
    },
    setDragPreview(ids, dx, dy) {
      const list = ids ? [...ids] : [];
      if (!list.length) {
        renderer.clearDragPreview();
        return;
      }
      const next = { ids: new Set(list), dx: finite(dx) ? dx : 0, dy: finite(dy) ? dy : 0 };
      for (const id of drag.ids) if (!next.ids.has(id)) toPlace.add(id);
      for (const id of next.ids) toPlace.add(id);
      // the tiles leave out what moves with the pointer: drawn live while it moves
      for (const id of next.ids) if (!drag.ids.has(id)) dirtyCard(store.doc, id);
      for (const id of drag.ids) if (!next.ids.has(id)) dirtyCard(store.doc, id);
      drag = next;
      cablesDirty = true;
      motion.stroke('node-drag');
      render();
      store.emit('drag-preview', { ids: drag.ids, dx: drag.dx, dy: drag.dy });
    },
    clearDragPreview() {
      for (const id of drag.ids) {
        toPlace.add(id);
        dirtyCard(store.doc, id);
      }
      drag = { ids: new Set(), dx: 0, dy: 0 };
      cablesDirty = true;
      motion.release();
      render();
      store.emit('drag-preview', { ids: null, dx: 0, dy: 0 });
    },
    dragOffset,
    applyGrid: camera.applyGrid,
    applyTintPreview(p) {
      const keep = (m) =>
        m instanceof Map && m.size
          ? m
          : m && typeof m === 'object' && Object.keys(m).length
            ? new Map(Object.entries(m))
            : null;
      tints = p
        ? { edges: keep(p.edges), shapes: keep(p.shapes), nodes: keep(p.nodes) }
        : { edges: null, shapes: null, nodes: null };
      view?.sigs.clear();
      tileDirty = null;
      planDirty = true;
      cablesDirty = true;
      shapesDirty = true;
      render();
    },
    get highlight() {
      const h = getSubsystem('highlight');
      return h && !h.absent ? h : null;
    },
    useLayout(next) {
      camera.useLayout(next);
    },
    insets: camera.insets,
    revealSelection,
    bumpEpoch() {
      epoch += 1;
      tileDirty = null;
      parked.clear();
      sizes.clear();
      planDirty = true;
      placeAll = true;
      cablesDirty = true;
      shapesDirty = true;
      render();
    },
    setEditing(id) {
      editingId = id ?? null;
      render();
    },
    pillMoved(ids) {
      for (const id of ids ?? []) pillMoved.add(id);
      replan();
    },
    motion,
    faults: null,
    stats: () => ({
      mounted: mounted.size,
      parked: parked.size,
      tier: lod.tier,
      epoch,
      motion: motion.state,
      plan: { ...lastPlan },
      tiles: { ...dots.stats(), ready: !tiled || dots.ready() },
      draws,
      plans,
      drawMs: Math.round(drawMs * 100) / 100,
      pending: frame !== null,
      // cards on screen still waiting for their elements, built over the next frames
      building: buildsLeft,
      // every card on screen is drawn as at rest: none waits for its element, and where the
      // tiles draw, they show everything on screen (at the last frame)
      complete: !buildsLeft && (!tiled || tilesCovered),
      // the lines were left to the next frame
      linesDue: linesNext,
    }),
    /** The last drawn frame's time by part, for the frame records of the benches. */
    frameSplit: () => ({ ...split }),
    cablePaths: () => cablePaths,
    /**
     * Whether the card is drawn near the view: an element, or in the dot tier a dot on the tiles
     * inside the culled area.
     */
    cardShown(id) {
      if (mounted.has(id)) return true;
      const b = tiled && lastCull ? boxes.get(id) : null;
      return Boolean(b) && meets(b, lastCull);
    },
    /** Whether the card is drawn now: an element, or in the dot tier a dot on a painted tile. */
    cardDrawn: (id) => hasElement(id) || ((tiled || tilesKept) && tilesDraw(id)),
    /** Draws every card outside `keep` (a set of ids) at `opacity`; none: all as they are. */
    fadeCards(keep, opacity) {
      const next = keep && finite(opacity) ? { keep: new Set(keep), opacity } : null;
      if (!next && !fade) return;
      fade = next;
      tileDirty = null;
      render();
    },
    viewport,
    destroy() {
      for (const off of offs) off();
      camera.dispose();
      cardWatch?.disconnect();
      win.removeEventListener('pointermove', hoverAt, { capture: true });
      dots.dispose();
      motion.dispose();
      raster.dispose();
      renderer.faults?.dispose();
      viewport.remove();
    },
  };
  register('render', renderer, { required: true, version: RENDER_VERSION });
  // The highlight layer lights cards and lines over this view, under the cards; every draw
  // repaints it.
  const highlight = createHighlight({
    store,
    world,
    before: shapesAbove,
    nodeElement: renderer.nodeElement,
    cablePath: (id) => {
      const path = cablePaths.get(id) ?? tilePaths.get(id) ?? null;
      return typeof path === 'function' ? path() : path;
    },
    litChanged: replan,
    boxOf: (id) => (own(store.doc?.nodes, id) ? drawnBox(store.doc, id) : null),
  });
  register('highlight', highlight);
  offs.push(() => highlight.dispose());
  renderer.faults = mountBootAudit(viewport);
  camera.apply();
  return renderer;
}
