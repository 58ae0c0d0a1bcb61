// The renderer's three painters: cables (tree, comment and companion lines), seams between
// touching cards, and the board's free shapes. Each answers the whole markup of its layer as
// text; numbers and checked colours are the only board values that reach it.
import {
  treeCable,
  mergedTreeCables,
  commentCable,
  companionCable,
  cubicToPath,
  orthoToPath,
  coilToPath,
  linePieces,
  piecePath,
} from './board-geometry.js';
import { buildObstacles, avoidObstacles, orthoRoute, assignTracks, CLEAR_STEP, CLEAR_TRIES } from './cable-routing.js';
import { createBoxIndex } from './box-index.js';
import { canRouteCables } from './lod.js';
import { cleanColor } from '../model/schema.js';
import { seamsFor, seamPath, SEAM_CLASS } from '../node-face/seam.js';
import { snapRelationship, companionIndex } from '../interaction/snap-relationship.js';
import { treeEdgeKey, companionEdgeKey, companionColorOf } from '../interaction/selection-edges.js';
import {
  shapePath,
  shapeBorderWidth,
  shapeFillOpacity,
  shapeHasInk,
  shapeHitBand,
  shapeSeatTransform,
} from '../interaction/shape-geometry.js';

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

// How far above and below a curve's middle the clear-height search can look: a cable stays
// within the box of its two ends grown by this much up and down.
export const LINE_REACH = CLEAR_STEP * (CLEAR_TRIES + 1);
const REACH = LINE_REACH;

// Whether any obstacle outside the ignored ones covers the curve's middle height over its span:
// when none does, the clear-height search would keep the curve as it is.
function middleBlocked(near, curve, ignore) {
  const x0 = Math.min(curve.a.x, curve.b.x);
  const x1 = Math.max(curve.a.x, curve.b.x);
  const mid = (curve.a.y + curve.b.y) / 2;
  return near.some((o) => !ignore.has(o.id) && o.y0 <= mid && o.y1 >= mid && o.x0 <= x1 && o.x1 >= x0);
}

// Obstacles from the shown cards alone, in top-edge order, found through an index of them.
function localObstacles(obstacles) {
  const index = createBoxIndex(256);
  obstacles.forEach((o, i) => index.insert(i, o.x0, o.y0, o.x1, o.y1));
  return (x0, y0, x1, y1) =>
    index
      .collect(x0, y0, x1, y1, [])
      .sort((p, q) => p - q)
      .map((i) => obstacles[i]);
}

// The obstacles the clear-height search of a curve can meet, in top-edge order.
function obstaclesOf(near, curve) {
  const x0 = Math.min(curve.a.x, curve.b.x);
  const x1 = Math.max(curve.a.x, curve.b.x);
  const mid = (curve.a.y + curve.b.y) / 2;
  return near(x0, mid - REACH, x1, mid + REACH);
}

/**
 * The lines of the shown cards as groups of paths, each group one stroke: `layer` "edges" or
 * "seams", `cls` its classes, `weight` and `tint` its style, `d` its members' paths joined.
 * input: {order (shown ids), boxes (id → box at the drawn position), anchors (id → anchor box),
 * doc, edgePreview (edge key → colour), tier, dragIds,
 * obstaclesNear (optional: (x0, y0, x1, y1) → padded obstacles of the whole board meeting the
 * rectangle, in top-edge order, the dragged cards left out; a curve then bends the same however
 * many cards are shown), live (optional: id → whether the card moves with the pointer) with
 * side (optional: "live" keeps only the lines that move with such a card, "still" only the
 * others), cells (optional: {size, clip}: the lines are cut in pieces no larger than `size`,
 * those outside the rectangle `clip` left out (with `own`, a rectangle, also those whose middle
 * is not in it, and the coils and seams whose middle is not), and each group is given once per
 * square of that size on the board, so that what paints a small part of the board meets only
 * the pieces there, however long the lines, and `paths` answers functions that write a path
 * out; with `raw` the group's `parts` hold the pieces themselves (the shaped curves, when no size
 * is given), and path data only for what is not cut, instead of its `d`), memo (optional: a map
 * the curves and their bent shapes are kept in, for as long as no card moves), seamIds
 * (optional: the cards seams are looked for among)}
 * answers: {groups, paths (child id → path), shapes (edge key → curve)}
 */
export function cableGroups(input) {
  const { order, boxes, anchors, doc, tier, dragIds } = input;
  const preview = input.edgePreview instanceof Map ? input.edgePreview : null;
  const settings = doc?.settings ?? {};
  const nodes = doc?.nodes ?? {};
  const merge = settings.mergeChildLines === true;
  const showCompanions = settings.showCompanionLinks !== false;
  const ortho = settings.orthogonalCables === true;
  const anchorOf = (id) => anchors.get(id) ?? boxes.get(id);
  const isLive = typeof input.live === 'function' ? input.live : () => false;
  const side = input.side === 'live' || input.side === 'still' ? input.side : null;
  // whether a line between these cards belongs to the side asked for
  const wanted = (...ids) => side === null || ids.some(isLive) === (side === 'live');

  const curves = []; // {curve, ignore, owner}
  const comments = [];
  const groups = new Map();
  const memo = input.memo instanceof Map ? input.memo : null;
  // A curve made once while no card moves (the memo is cleared when one does), kept by its kind
  // and the card it is known by, while `holds` says it still fits. Keys are not written out: a
  // tile's section asks for a thousand curves and more, and keys made for each held the window
  // on building, hashing and comparing strings.
  const kept = (kind, id, make, holds = () => true) => {
    if (!memo) return make();
    let of = memo.get(kind);
    if (!of) memo.set(kind, (of = new Map()));
    let v = of.get(id);
    if (v === undefined || !holds(v)) of.set(id, (v = make()));
    return v;
  };
  for (const id of order) {
    const node = nodes[id];
    const parent = node?.parentId;
    if (parent == null || !boxes.has(parent)) continue;
    if (node.type === 'comment') {
      if (wanted(parent, id)) comments.push(kept('c', id, () => commentCable(anchorOf(parent), anchorOf(id))));
      continue;
    }
    if (merge) {
      if (!groups.has(parent)) groups.set(parent, []);
      groups.get(parent).push(id);
      continue;
    }
    if (!wanted(parent, id)) continue;
    curves.push(
      kept('t', id, () => ({
        curve: treeCable(anchorOf(parent), anchorOf(id)),
        ignore: new Set([parent, id]),
        owner: { owner: id, stem: false, merged: false },
        parent,
      })),
    );
  }
  for (const [parent, kids] of groups) {
    // a merged stem moves with any of its kids
    if (!wanted(parent, ...kids)) continue;
    // a stem is known by its parent and the very kids it joins
    const family = kept(
      'm',
      parent,
      () => {
        const owners = [];
        const made = mergedTreeCables(
          anchorOf(parent),
          kids.map((k) => ({ ...anchorOf(k), id: k })),
          owners,
        );
        const ignore = new Set([parent, ...kids]);
        return { kids, curves: made.map((curve, i) => ({ curve, ignore, owner: owners[i], parent })) };
      },
      (f) => f.kids.length === kids.length && f.kids.every((k, i) => k === kids[i]),
    );
    curves.push(...family.curves);
  }

  const route = ortho && canRouteCables(tier, curves.length);
  // routing weighs every shown card; the clear-height search only those near each curve
  const obstacles =
    route || typeof input.obstaclesNear !== 'function'
      ? buildObstacles(order.map((id) => boxes.get(id)).filter(Boolean), OBSTACLE_PADDING, dragIds)
      : null;
  const near = route || typeof input.obstaclesNear !== 'function' ? localObstacles(obstacles) : input.obstaclesNear;
  const tracks = route ? assignTracks(curves.map((c) => c.curve)) : null;
  const paths = new Map();
  const shapes = new Map();
  let stem = '';
  // group key → {layer, cls, weight, tint, parts: square → [path]}; keys start with the kind
  // of group, which decides the order of the markup
  const acc = new Map();
  const cells = input.cells && (input.cells.size > 0 || input.cells.raw) ? input.cells : null;
  // with `own` (a rectangle), a piece is kept only when its middle is in it, so that regions
  // side by side painted apart draw each piece once
  const owned = cells?.own ?? null;
  const ownsMiddle = (x, y) => !owned || (x >= owned.x0 && x < owned.x1 && y >= owned.y0 && y < owned.y1);
  const add = (key, meta, shaped, d) => {
    let g = acc.get(key);
    if (!g) acc.set(key, (g = { ...meta, parts: new Map() }));
    const put = (cell, piece) => {
      if (!g.parts.has(cell)) g.parts.set(cell, []);
      g.parts.get(cell).push(piece);
    };
    if (!cells || !shaped) {
      put('', d);
      return;
    }
    if (!(cells.size > 0)) {
      put('', shaped); // raw and whole: the curve itself
      return;
    }
    for (const piece of linePieces(shaped, cells.size, cells.clip)) {
      if (!ownsMiddle((piece.x0 + piece.x1) / 2, (piece.y0 + piece.y1) / 2)) continue;
      put(
        `${Math.floor((piece.x0 + piece.x1) / 2 / cells.size)},${Math.floor((piece.y0 + piece.y1) / 2 / cells.size)}`,
        cells.raw ? piece : piecePath(piece),
      );
    }
  };
  const bent = (curve, ignore) => {
    const around = obstaclesOf(near, curve);
    return middleBlocked(around, curve, ignore) ? avoidObstacles(curve, around, ignore) : curve;
  };
  // A line's group and its style: tinted lines group by weight and colour, the others by weight.
  const styleOf = (colour, weight) =>
    colour
      ? { group: `t|${weight}|${colour}`, meta: { layer: 'edges', cls: 'edge edge-tinted', weight, tint: colour } }
      : { group: `u|${weight}`, meta: { layer: 'edges', cls: 'edge', weight, tint: '' } };
  curves.forEach((c, i) => {
    // what is worked out of a curve stays with it: with the memo, while no card moves
    const made = (c.made ??= {});
    let shaped = c.curve;
    if (route) shaped = orthoRoute(c.curve, obstacles, c.ignore, tracks[i]);
    else if (c.curve.axis === 'y') shaped = made.bent ??= bent(c.curve, c.ignore);
    // cut in pieces, a line is written out as pieces; whole, only when the highlighter asks
    const d = cells ? null : shaped.kind === 'ortho' ? orthoToPath(shaped) : cubicToPath(shaped);
    const own = c.owner ?? {};
    if (own.stem) {
      stem = cells ? shaped : d;
      const kids = own.kids ?? [];
      made.style ??= styleOf(
        mixColours(kids.map((k) => strokeFor(preview?.get(treeEdgeKey(k)) ?? nodes[k]?.edgeColor))),
        meanWeight([c.parent, ...kids], boxes),
      );
    } else {
      const key = (made.key ??= treeEdgeKey(own.owner));
      if (!cells) paths.set(own.owner, own.merged ? `${stem} ${d}` : d);
      else {
        // written out only when someone asks for it (the highlighter lighting this line)
        // (kept while it writes the same shapes: a routed line is routed again on each call)
        const leg = shaped;
        const stemOf = own.merged ? stem : null;
        if (made.path?.leg !== leg || made.path.stem !== stemOf) {
          const write = () =>
            [stemOf, leg]
              .filter(Boolean)
              .map((x) => (x.kind === 'ortho' ? orthoToPath(x) : cubicToPath(x)))
              .join(' ');
          made.path = { leg, stem: stemOf, write };
        }
        paths.set(own.owner, made.path.write);
      }
      shapes.set(key, shaped);
      made.style ??= styleOf(
        strokeFor(preview?.has(key) ? preview.get(key) : nodes[own.owner]?.edgeColor),
        meanWeight([own.owner, c.parent], boxes),
      );
    }
    add(made.style.group, made.style.meta, shaped, d);
  });
  for (const c of comments)
    add('c', { layer: 'edges', cls: 'edge edge-comment', weight: 1, tint: '' }, c, cubicToPath(c));

  const pairs = companionIndex(doc);
  const relationOf = (a, b) => snapRelationship(doc, a, b, pairs);
  if (showCompanions) {
    for (const link of Array.isArray(doc?.companions) ? doc.companions : []) {
      if (!Array.isArray(link)) continue;
      const [a, b] = link;
      if (!boxes.has(a) || !boxes.has(b) || !wanted(a, b) || relationOf(a, b) !== 'companion') continue;
      const key = companionEdgeKey(a, b);
      const curve = companionCable(anchorOf(a), anchorOf(b));
      shapes.set(key, curve);
      if (!ownsMiddle((curve.a.x + curve.b.x) / 2, (curve.a.y + curve.b.y) / 2)) continue;
      const d = coilToPath(curve);
      const colour = strokeFor(preview?.has(key) ? preview.get(key) : companionColorOf(doc, a, b));
      // a coil is short and drawn whole
      if (colour)
        add(
          `q|${colour}`,
          { layer: 'edges', cls: 'edge edge-companion edge-tinted', weight: 1, tint: colour },
          null,
          d,
        );
      else add('p', { layer: 'edges', cls: 'edge edge-companion', weight: 1, tint: '' }, null, d);
    }
  }
  const out = [];
  for (const kind of ['u', 't', 'c', 'p', 'q']) {
    for (const [key, g] of acc) {
      if (key[0] !== kind) continue;
      for (const list of g.parts.values()) {
        out.push(
          cells?.raw
            ? { layer: g.layer, cls: g.cls, weight: g.weight, tint: g.tint, parts: list }
            : { layer: g.layer, cls: g.cls, weight: g.weight, tint: g.tint, d: list.join(' ') },
        );
      }
    }
  }

  // seams are looked for among the cards asked for (those in a region), else all shown
  const seamBoxes = (Array.isArray(input.seamIds) ? input.seamIds : order).map((id) => boxes.get(id)).filter(Boolean);
  const seams = seamsFor(seamBoxes, relationOf).filter(
    (seam) => wanted(seam.a, seam.b) && ownsMiddle((seam.x1 + seam.x2) / 2, (seam.y1 + seam.y2) / 2),
  );
  return { groups: [...out, ...seamGroups(seams)], paths, shapes };
}

// Attribute text of an edge group's style: its tint, then its weight unless it is 1.
function edgeStyle(g) {
  const parts = [];
  if (g.tint) parts.push(`--edge-tint:${g.tint}`);
  if (g.cls === 'edge' || g.cls === 'edge edge-tinted') if (g.weight !== 1) parts.push(`--edge-weight:${g.weight}`);
  return parts.length ? ` style="${attr(parts.join(';'))}"` : '';
}

/** The markup of line groups, one path element each. */
export function groupsMarkup(groups) {
  return groups.map((g) => `<path class="${g.cls}"${g.layer === 'edges' ? edgeStyle(g) : ''} d="${g.d}"/>`).join('');
}

/**
 * Cables and seams of the shown cards, as the markup of the cable and seam layers (the input
 * of `cableGroups`).
 * answers: {edges (markup), seams (markup), paths (child id → path), shapes (edge key → curve)}
 */
export function paintCables(input) {
  const { groups, paths, shapes } = cableGroups(input);
  return {
    edges: groupsMarkup(groups.filter((g) => g.layer === 'edges')),
    seams: groupsMarkup(groups.filter((g) => g.layer === 'seams')),
    paths,
    shapes,
  };
}

// One group per seam class, in the order the classes first appear.
function seamGroups(seams) {
  const byClass = new Map();
  for (const seam of seams) {
    const d = seamPath(seam);
    if (!d) continue;
    const cls = SEAM_CLASS[seam.kind] ?? SEAM_CLASS.unrelated;
    if (!byClass.has(cls)) byClass.set(cls, []);
    byClass.get(cls).push(d);
  }
  return [...byClass].map(([cls, list]) => ({ layer: 'seams', cls, weight: 1, tint: '', d: list.join(' ') }));
}

/** The seam layer's markup: one path per seam class. */
export function paintSeams(boxes, relationOf) {
  return groupsMarkup(seamGroups(seamsFor(boxes, relationOf)));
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
    ]
      .filter(Boolean)
      .join(';');
    const d = shapePath(s.shape, w, h, s.from);
    const pinned = s.pinned === true ? ' data-pinned="1"' : '';
    const markup =
      `<g class="board-shape-seat" data-shape-id="${attr(id)}" transform="${attr(shapeSeatTransform(box, num(s.rotation)))}">` +
      `<path class="board-shape-hit" fill="none" stroke="transparent" stroke-linejoin="round" stroke-linecap="round" pointer-events="stroke" stroke-width="${num(shapeHitBand(box, s.shape))}" d="${attr(d)}"/>` +
      `<path class="board-shape" data-ink="${shapeHasInk(s.shape) ? 1 : 0}"${pinned} style="${attr(style)}" d="${attr(d)}"/></g>`;
    (s.above === true ? above : below).push(markup);
  }
  return { below: below.join(''), above: above.join('') };
}
