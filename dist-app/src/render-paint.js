// The renderer's three painters: cables (tree, comment and companion lines), seams between
// touching cards, and the board's free shapes. Each answers the whole markup of its layer as
// text; numbers and checked colours are the only board values that reach it.
import {
  buildObstacles, treeCable, mergedTreeCables, commentCable, companionCable, avoidObstacles,
  orthoRoute, assignTracks, cubicToPath, orthoToPath, coilToPath, CLEAR_STEP, CLEAR_TRIES,
} from './board-geometry.js';
import { createBoxIndex } from './box-index.js';
import { canRouteCables } from './lod.js';
import { cleanColor } from './schema.js';
import { seamsFor, seamPath, SEAM_CLASS } from './node-face/seam.js';
import { snapRelationship, companionIndex } from './interaction/snap-relationship.js';
import { treeEdgeKey, companionEdgeKey, companionColorOf } from './selection-edges.js';
import { shapePath, shapeBorderWidth, shapeFillOpacity, shapeHasInk, shapeHitBand, shapeSeatTransform } from './interaction/shape-geometry.js';

export const OBSTACLE_PADDING = 10;
export const WEIGHT_STEPS = Object.freeze([0.8, 1, 1.3, 1.7, 2.2]);
export const REFERENCE_SIZE = 120;

const HEX_RE = /^#(?:[0-9a-f]{3}|[0-9a-f]{6})$/;

/** A stored or previewed colour as a stroke: a hex colour, a token's style variable, or ''. */
export function strokeFor(value) {
  const c = cleanColor(value);
  if (!c) return '';
  return HEX_RE.test(c) ? c : `var(--${c})`;
}

/** The cable weight for the mean card size m. */
export function weightFor(mean) {
  const r = Math.sqrt(mean / REFERENCE_SIZE);
  if (r < 0.75) return 0.8;
  if (r < 1.15) return 1;
  if (r < 1.6) return 1.3;
  if (r < 2.2) return 1.7;
  return 2.2;
}

const sizeOfBox = (b) => Math.sqrt(Math.max(1, b.w) * Math.max(1, b.h));

function meanWeight(ids, boxes) {
  let sum = 0;
  let n = 0;
  for (const id of ids) {
    const b = boxes.get(id);
    if (!b) continue;
    sum += sizeOfBox(b);
    n += 1;
  }
  return n ? weightFor(sum / n) : 1;
}

/** An even mix of colours in the oklab space, nested: the first against the mix of the rest. */
export function mixColours(colours) {
  const list = colours.filter(Boolean);
  if (!list.length) return '';
  if (list.every((c) => c === list[0])) return list[0];
  const nest = (rest) => {
    if (rest.length === 1) return rest[0];
    const share = 100 / rest.length;
    return `color-mix(in oklab, ${rest[0]} ${share.toFixed(3)}%, ${nest(rest.slice(1))} ${(100 - share).toFixed(3)}%)`;
  };
  return nest(list);
}

// Attribute values are built from numbers, fixed words and cleaned colours; this keeps even
// a colour that slipped past the cleaner from leaving its attribute.
const attr = (v) => String(v).replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;');

// Whether any card outside the ignored ones covers the curve's middle height over its span:
// when none does, the clear-height search would keep the curve as it is.
function middleBlocked(index, obstacles, curve, ignore) {
  const x0 = Math.min(curve.a.x, curve.b.x);
  const x1 = Math.max(curve.a.x, curve.b.x);
  const mid = (curve.a.y + curve.b.y) / 2;
  for (const i of index.collect(x0, mid, x1, mid, [])) {
    const o = obstacles[i];
    if (!ignore.has(o.id) && o.y0 <= mid && o.y1 >= mid && o.x0 <= x1 && o.x1 >= x0) return true;
  }
  return false;
}

// Obstacles near a curve, in top-edge order: all that the clear-height search can meet.
function nearObstacles(index, obstacles, curve) {
  const reach = CLEAR_STEP * (CLEAR_TRIES + 1);
  const x0 = Math.min(curve.a.x, curve.b.x);
  const x1 = Math.max(curve.a.x, curve.b.x);
  const mid = (curve.a.y + curve.b.y) / 2;
  const hits = index.collect(x0, mid - reach, x1, mid + reach, []);
  hits.sort((p, q) => p - q);
  return hits.map((i) => obstacles[i]);
}

/**
 * Cables and seams of the shown cards.
 * input: {order (shown ids), boxes (id → box at the drawn position), anchors (id → anchor box),
 * doc, edgePreview (edge key → colour), tier, dragIds}
 * answers: {edges (markup), seams (markup), paths (child id → path), shapes (edge key → curve)}
 */
export function paintCables(input) {
  const { order, boxes, anchors, doc, tier, dragIds } = input;
  const preview = input.edgePreview instanceof Map ? input.edgePreview : null;
  const settings = doc?.settings ?? {};
  const nodes = doc?.nodes ?? {};
  const merge = settings.mergeChildLines === true;
  const showCompanions = settings.showCompanionLinks !== false;
  const ortho = settings.orthogonalCables === true;
  const anchorOf = (id) => anchors.get(id) ?? boxes.get(id);
  const obstacles = buildObstacles(order.map((id) => boxes.get(id)).filter(Boolean), OBSTACLE_PADDING, dragIds);
  const index = createBoxIndex(256);
  obstacles.forEach((o, i) => index.insert(i, o.x0, o.y0, o.x1, o.y1));

  const curves = []; // {curve, ignore, owner}
  const comments = [];
  const groups = new Map();
  for (const id of order) {
    const node = nodes[id];
    const parent = node?.parentId;
    if (parent == null || !boxes.has(parent)) continue;
    if (node.type === 'comment') {
      comments.push(commentCable(anchorOf(parent), anchorOf(id)));
      continue;
    }
    if (merge) {
      if (!groups.has(parent)) groups.set(parent, []);
      groups.get(parent).push(id);
      continue;
    }
    curves.push({ curve: treeCable(anchorOf(parent), anchorOf(id)), ignore: new Set([parent, id]), owner: { owner: id, stem: false, merged: false }, parent });
  }
  for (const [parent, kids] of groups) {
    const owners = [];
    const made = mergedTreeCables(anchorOf(parent), kids.map((k) => ({ ...anchorOf(k), id: k })), owners);
    const ignore = new Set([parent, ...kids]);
    made.forEach((curve, i) => curves.push({ curve, ignore, owner: owners[i], parent }));
  }

  const route = ortho && canRouteCables(tier, curves.length);
  const tracks = route ? assignTracks(curves.map((c) => c.curve)) : null;
  const paths = new Map();
  const shapes = new Map();
  let stem = '';
  const untinted = new Map(); // weight → [path]
  const tinted = new Map(); // weight|colour → {weight, colour, paths}
  curves.forEach((c, i) => {
    let shaped = c.curve;
    if (route) shaped = orthoRoute(c.curve, obstacles, c.ignore, tracks[i]);
    else if (c.curve.axis === 'y' && middleBlocked(index, obstacles, c.curve, c.ignore)) {
      shaped = avoidObstacles(c.curve, nearObstacles(index, obstacles, c.curve), c.ignore);
    }
    const d = shaped.kind === 'ortho' ? orthoToPath(shaped) : cubicToPath(shaped);
    const own = c.owner ?? {};
    let colour;
    let weight;
    if (own.stem) {
      stem = d;
      const kids = own.kids ?? [];
      colour = mixColours(kids.map((k) => strokeFor(preview?.get(treeEdgeKey(k)) ?? nodes[k]?.edgeColor)));
      weight = meanWeight([c.parent, ...kids], boxes);
    } else {
      const key = treeEdgeKey(own.owner);
      paths.set(own.owner, own.merged ? `${stem} ${d}` : d);
      shapes.set(key, shaped);
      colour = strokeFor(preview?.has(key) ? preview.get(key) : nodes[own.owner]?.edgeColor);
      weight = meanWeight([own.owner, c.parent], boxes);
    }
    if (colour) {
      const k = `${weight}|${colour}`;
      if (!tinted.has(k)) tinted.set(k, { weight, colour, paths: [] });
      tinted.get(k).paths.push(d);
    } else {
      if (!untinted.has(weight)) untinted.set(weight, []);
      untinted.get(weight).push(d);
    }
  });

  const out = [];
  for (const [weight, list] of untinted) {
    const style = weight === 1 ? '' : ` style="--edge-weight:${weight}"`;
    out.push(`<path class="edge"${style} d="${list.join(' ')}"/>`);
  }
  for (const { weight, colour, paths: list } of tinted.values()) {
    const style = `--edge-tint:${colour}${weight === 1 ? '' : `;--edge-weight:${weight}`}`;
    out.push(`<path class="edge edge-tinted" style="${attr(style)}" d="${list.join(' ')}"/>`);
  }
  if (comments.length) out.push(`<path class="edge edge-comment" d="${comments.map(cubicToPath).join(' ')}"/>`);

  const pairs = companionIndex(doc);
  const relationOf = (a, b) => snapRelationship(doc, a, b, pairs);
  if (showCompanions) {
    const plain = [];
    const byColour = new Map();
    for (const link of Array.isArray(doc?.companions) ? doc.companions : []) {
      if (!Array.isArray(link)) continue;
      const [a, b] = link;
      if (!boxes.has(a) || !boxes.has(b) || relationOf(a, b) !== 'companion') continue;
      const key = companionEdgeKey(a, b);
      const curve = companionCable(anchorOf(a), anchorOf(b));
      shapes.set(key, curve);
      const d = coilToPath(curve);
      const colour = strokeFor(preview?.has(key) ? preview.get(key) : companionColorOf(doc, a, b));
      if (colour) {
        if (!byColour.has(colour)) byColour.set(colour, []);
        byColour.get(colour).push(d);
      } else plain.push(d);
    }
    if (plain.length) out.push(`<path class="edge edge-companion" d="${plain.join(' ')}"/>`);
    for (const [colour, list] of byColour) {
      out.push(`<path class="edge edge-companion edge-tinted" style="${attr(`--edge-tint:${colour}`)}" d="${list.join(' ')}"/>`);
    }
  }

  return { edges: out.join(''), seams: paintSeams(order.map((id) => boxes.get(id)).filter(Boolean), relationOf), paths, shapes };
}

/** The seam layer's markup: one path per seam class. */
export function paintSeams(boxes, relationOf) {
  const byClass = new Map();
  for (const seam of seamsFor(boxes, relationOf)) {
    const d = seamPath(seam);
    if (!d) continue;
    const cls = SEAM_CLASS[seam.kind] ?? SEAM_CLASS.unrelated;
    if (!byClass.has(cls)) byClass.set(cls, []);
    byClass.get(cls).push(d);
  }
  return [...byClass].map(([cls, list]) => `<path class="${cls}" d="${list.join(' ')}"/>`).join('');
}

const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

/** The two shape layers' markup: {below, above}. */
export function paintShapes(doc, shapePreview) {
  const preview = shapePreview instanceof Map ? shapePreview : null;
  const below = [];
  const above = [];
  const shapes = doc?.shapes && typeof doc.shapes === 'object' ? doc.shapes : {};
  for (const id of Object.keys(shapes)) {
    const s = shapes[id];
    if (!s || typeof s !== 'object') continue;
    const w = Math.max(0, num(s.w));
    const h = Math.max(0, num(s.h));
    const box = { x: num(s.x), y: num(s.y), w, h };
    const colour = strokeFor(preview?.has(id) ? preview.get(id) : s.color);
    const style = [
      colour ? `--shape-ink:${colour}` : '',
      `--shape-border:${shapeBorderWidth(s.shape, s.border)}px`,
      `--shape-fill:${shapeFillOpacity(s.shape)}`,
    ].filter(Boolean).join(';');
    const d = shapePath(s.shape, w, h, s.from);
    const pinned = s.pinned === true ? ' data-pinned="1"' : '';
    const markup = `<g class="board-shape-seat" data-shape-id="${attr(id)}" transform="${attr(shapeSeatTransform(box, num(s.rotation)))}">`
      + `<path class="board-shape-hit" fill="none" stroke="transparent" stroke-linejoin="round" stroke-linecap="round" pointer-events="stroke" stroke-width="${num(shapeHitBand(box, s.shape))}" d="${attr(d)}"/>`
      + `<path class="board-shape" data-ink="${shapeHasInk(s.shape) ? 1 : 0}"${pinned} style="${attr(style)}" d="${attr(d)}"/></g>`;
    (s.above === true ? above : below).push(markup);
  }
  return { below: below.join(''), above: above.join('') };
}
