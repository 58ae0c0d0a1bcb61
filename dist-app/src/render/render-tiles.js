// The board seen from far: cards in the dot tier (and in the shell tier, past the shells elements
// can carry), and the lines among them, painted on canvas tiles inside the world instead of being
// one element each. A fitted board of tens of thousands of cards would otherwise be as many
// elements to lay out and paint on every change of scale.
//
// Tiles sit on a grid of one level: a level is a power of two of device pixels per world unit,
// the largest at or below the scale the board is shown at, so a tile's bitmap is shown between
// its own size and twice it (shells take the smallest at or above it, so theirs are shown between
// half their size and their size). The tiles are bitmaps, not elements: one canvas as large as the
// view and a margin around it shows them, copied into it where the camera puts them, so the
// engine composites one view-sized picture however large the world, and only the part of it
// the board meets. While the board pans within that margin the canvas only moves with the
// world; no tile is painted again while the board pans within the tiles already painted. A
// tile is painted in leaves (quarters of it, split again while they hold many cards), a few leaves in
// each frame, so no frame waits for a whole board: a frame stops before a piece of work (a
// tile's plan, a section's lines, a leaf) that would take it past its share, judged by the longest such
// piece of late. Leaves holding cards on screen that nothing draws go first: the dots of all of
// them when few (a zoom out brings in an edge of them each frame: the tiles of that edge are
// planned in the frame, whatever it costs; their lines keep to the largest share), else with the
// largest share, then the leaves on screen the tiles do not show yet, with a larger share, each
// nearest the middle of the screen first; the renderer keeps the cards it drew before as
// elements until the tiles cover the screen. After a jump to a far view, what nothing shows
// fills in over the next frames.
// Tiles of the level the board was shown at before stay until the tiles of the new level that
// the view needs are painted. A change to some cards paints again the leaves they were in; a
// change to the whole board paints every tile again behind the one on screen, which is swapped
// in once complete.
//
// What a dot looks like follows the board sheet's dot tier: a 22 × 8 bar (or, far out, a mark of
// at least MARK_PX device pixels around it) in the card line colour, the selected colour for a selected card, the status colour for a card with a status,
// muted and at 0.7 for a comment, with a danger border when pinned. A shell, painted when the
// shell tier has more cards in view than elements can carry, follows the sheet's shell tier: the
// card's fill and rim, the strip's double rule and its one line of text, which so far out is a
// smudge the length of the text. The lines are the cable painter's groups, stroked as the sheet
// strokes them.
//
// It stays one module past the usual size because the tile grid, the frame budget and the painters
// share one set of tiles and leaves, and each frame's stopping rule has to see all of them.
import { rectsMeet as meets, rectWithin as within } from './board-geometry.js';
import { finite } from '../common/plain.js';

export const TILE_PX = 256; // a tile's bitmap side, in device pixels
export const LEAF_CARDS = 160; // a leaf is split while more cards than this meet it
export const LINE_CARDS = 4 * LEAF_CARDS; // and a section, whose lines are worked out at once
export const MIN_LEAF_PX = 16; // and while it is larger than this on its bitmap
export const SLICE_MS = 6; // painting stops for the frame once this much of it is spent
export const HOLE_MS = 12; // or this much, while leaves on screen show nothing yet
export const BARE_MS = 24; // or this much, while cards on screen are drawn by nothing at all
export const BARE_LEAVES = 24; // unless they are in this many leaves or fewer: those go at once
export const LOOK_MS = 6; // the look for such cards stops past this, but for a step from a whole screen
export const JUMP_AREA = 4; // a screen this many times the last one's is a jump, not a step
// cards on screen that nothing draws, up to this many, get their dots in their frame whatever
// it costs (see `sweep`); more are a jump, filled in over the next frames
export const SWEEP_CARDS = 2000;
// nor is a look over more cards than this with no element: asking the tiles whether they draw
// each of the 50,000 cards of a board seen whole held a frame of a wheel out for seconds
export const SWEEP_LOOK = 8000;
// Below this many device pixels per board unit the lines are not painted: the widest of them
// would cover a few hundredths of a pixel, and working out their shapes for every leaf of a
// far view (each leaf meets the long lines of the board) held the page for seconds.
export const LINE_MIN_LEVEL = 1 / 64;
export const DOT_W = 22;
export const DOT_H = 8;
// The least side of a dot's mark on a tile's bitmap, in device pixels. A dot's bar is 22 × 8
// board units; on a board seen whole (a scale of a few thousandths) that is a hundredth of a
// pixel, and a fitted board showed a blank screen. Below this a dot is drawn as a mark of this
// side around its bar's middle, so the board's shape shows however far out it is seen. A tile
// is shown at one to two times its bitmap, so the mark is two to four pixels on the screen.
export const MARK_PX = 2;

/**
 * The mark a dot is painted as on a tile of `k` device pixels a world unit: {w, h} in world
 * units, and how far it reaches past the dot's bar on each side, {dx, dy}.
 */
export function markOf(k) {
  const least = k > 0 ? MARK_PX / k : 0;
  const w = Math.max(DOT_W, least);
  const h = Math.max(DOT_H, least);
  return { w, h, dx: (w - DOT_W) / 2, dy: (h - DOT_H) / 2 };
}

const grown = (r, m) => (m.dx || m.dy ? { x0: r.x0 - m.dx, y0: r.y0 - m.dy, x1: r.x1 + m.dx, y1: r.y1 + m.dy } : r);
// The canvas is shown this many CSS pixels past the board's content on each side.
const CROP_PAD = 16;
// Tiles this far around the view (in tiles) are kept when the view moves off them.
const KEEP_RING = 2;
// While the board zooms, the screen canvas drawn at one scale is shown up to this factor larger
// or smaller before it is drawn again.
const CARRY = 1.5;

const STATUS_FILL = Object.freeze({
  todo: 'var(--text-muted)',
  doing: 'var(--accent)',
  blocked: 'var(--state-danger)',
  review: 'var(--state-review)',
  done: 'var(--state-ok)',
});
const NO_WORK_FIELDS = new Set(['comment', 'voice']);

// A shell's size in board units at the card's scale 1, after the sheet: as wide as its one line
// of text (of about TEXT_EM units a letter) and its padding, between the least and the most.
export const SHELL_MIN_W = 96;
export const SHELL_MAX_W = 180;
export const SHELL_H = 35;
const SHELL_PAD = 5; // the rim and the padding before the text
const SHELL_RULE = 10; // the strip's double rule, from the top
const SHELL_TEXT = 24; // the text's middle, from the top
const TEXT_EM = 5;

/**
 * A shell's box from its top-left corner, for its text and the card's scale, cut to `most` (the
 * card's box width) when given: {w, h, ink}, `ink` the width of its text inside the padding.
 */
export function shellSize(text, scale = 1, most = Infinity) {
  const k = finite(scale) && scale > 0 ? scale : 1;
  const len = typeof text === 'string' ? text.length : 0;
  const w = Math.min(SHELL_MAX_W * k, Math.max(SHELL_MIN_W, len * TEXT_EM + 2 * SHELL_PAD) * k, most);
  return { w, h: SHELL_H * k, ink: Math.max(0, Math.min(len * TEXT_EM * k, w - 2 * SHELL_PAD * k)) };
}

// The first row whose test holds names the part's colour; the last row always holds.
const pick = (rows, c) => rows.find(([when]) => when(c))[1](c);
const FILL = [
  [(c) => c.comment, () => 'var(--surface-inset)'],
  [(c) => c.inverse, () => 'var(--text-primary)'],
  [(c) => c.tint, (c) => `color-mix(in srgb, ${c.tint} 30%, var(--card-bg))`],
  [() => true, () => 'var(--card-fill)'],
];
const RIM = [
  [(c) => c.selected, () => 'var(--card-line-selected)'],
  [(c) => c.comment, () => 'var(--line-hairline)'],
  [(c) => c.tint, (c) => `color-mix(in srgb, ${c.tint} 55%, var(--card-line))`],
  [() => true, () => 'var(--card-rim-base)'],
];

/**
 * How a card's shell is painted: {shell, fill, rim, rule, ink, alpha, border} with colours as the
 * sheet names them; `tint` the card's resolved tint, if any. A selected card is an element while
 * the selection fits the full tier's budget; past it, its rim is the selected colour.
 */
export function shellLook(node, tint, selected = false) {
  const comment = node?.type === 'comment';
  const c = { comment, inverse: !comment && node?.nodeStyle === 'inverse', tint, selected };
  const ink = c.inverse ? 'var(--surface-base)' : 'var(--text-secondary)';
  const border = node?.pinned === true ? 'var(--state-danger)' : '';
  return { shell: true, fill: pick(FILL, c), rim: pick(RIM, c), rule: 'var(--line-hairline)', ink, alpha: 1, border };
}

/** How a card's dot is painted: {fill, alpha, border} with colours as the sheet names them. */
export function dotLook(node, selected) {
  const pinned = node?.pinned === true ? 'var(--state-danger)' : '';
  if (node?.type === 'comment') return { fill: 'var(--text-muted)', alpha: 0.7, border: pinned };
  const status = !NO_WORK_FIELDS.has(node?.type) && typeof node?.status === 'string' ? node.status : '';
  if (Object.hasOwn(STATUS_FILL, status)) return { fill: STATUS_FILL[status], alpha: 1, border: pinned };
  return { fill: selected ? 'var(--card-line-selected)' : 'var(--card-line)', alpha: 1, border: pinned };
}

// How the sheet strokes each group of lines: colour, width in world units, dash, opacity, joins.
const LINE_STYLES = Object.freeze({
  edge: { stroke: 'var(--edge-stroke)', width: 1.25, weighted: true },
  'edge edge-tinted': { stroke: null, width: 1.25, weighted: true },
  'edge edge-comment': { stroke: 'var(--edge-stroke)', width: 1.25, dash: [3, 3], alpha: 0.7 },
  'edge edge-companion': { stroke: 'var(--edge-companion-stroke, var(--accent))', width: 1.25, join: 'round' },
  'edge edge-companion edge-tinted': { stroke: null, width: 1.25, join: 'round' },
  'seam seam-comment': { stroke: 'var(--edge-stroke)', width: 1.5, dash: [3, 3], alpha: 0.7 },
  'seam seam-tree': { stroke: 'var(--edge-stroke)', width: 1.75 },
  'seam seam-companion': { stroke: 'var(--accent-quiet)', width: 1.5 },
  'seam seam-none': { stroke: 'var(--line-hairline)', width: 1, alpha: 0.8 },
});

/** The stroke of one group of lines: {stroke (a colour as written), width, dash, alpha, join}. */
export function lineStyle(group) {
  const style = LINE_STYLES[group.cls] ?? LINE_STYLES.edge;
  const weight = style.weighted && Number.isFinite(group.weight) ? group.weight : 1;
  return {
    stroke: style.stroke ?? group.tint,
    width: style.width * weight,
    dash: style.dash ?? [],
    alpha: style.alpha ?? 1,
    join: style.join ?? 'miter',
  };
}

/**
 * A line group as a path: its path data, or its parts (the cable painter's curves, or pieces of
 * them) drawn straight into the path with the path data of what it gave as text.
 */
export function pathOf(group) {
  if (!group.parts) return group.d ? new Path2D(group.d) : null;
  const path = new Path2D();
  for (const piece of group.parts) addPiece(path, piece);
  return path;
}

function addPiece(path, piece) {
  if (typeof piece === 'string') path.addPath(new Path2D(piece));
  else if (piece.kind === 'ortho') {
    (piece.points ?? []).forEach((p, i) => (i ? path.lineTo(p.x, p.y) : path.moveTo(p.x, p.y)));
  } else {
    const { a, c1, c2, b } = piece.curve ?? piece;
    if (c1) {
      path.moveTo(a.x, a.y);
      path.bezierCurveTo(c1.x, c1.y, c2.x, c2.y, b.x, b.y);
    } else {
      path.moveTo(piece.line.p.x, piece.line.p.y);
      path.lineTo(piece.line.q.x, piece.line.q.y);
    }
  }
}

// The box a piece of line stays in (a curve in the hull of its points), or null where only its
// path data tells: such a piece is drawn in every leaf. Worked out once for a piece: each
// section a long line crosses asks for it again.
const pieceBoxes = new WeakMap();
function pieceBox(piece) {
  if (typeof piece === 'string') return null;
  if (!pieceBoxes.has(piece)) pieceBoxes.set(piece, boxOfPiece(piece));
  return pieceBoxes.get(piece);
}

function boxOfPiece(piece) {
  let points;
  if (piece.kind === 'ortho') points = piece.points ?? [];
  else {
    const { a, c1, c2, b } = piece.curve ?? piece;
    points = c1 ? [a, c1, c2, b] : piece.line ? [piece.line.p, piece.line.q] : [];
  }
  if (!points.length) return null;
  const box = { x0: Infinity, y0: Infinity, x1: -Infinity, y1: -Infinity };
  for (const p of points) {
    box.x0 = Math.min(box.x0, p.x);
    box.y0 = Math.min(box.y0, p.y);
    box.x1 = Math.max(box.x1, p.x);
    box.y1 = Math.max(box.y1, p.y);
  }
  return box;
}

/**
 * Device pixels per world unit of the tiles for a scale: a power of two at or below it (`sharp`:
 * at or above it).
 */
export function tileLevel(scale, dpr = 1, sharp = false) {
  const s = scale * dpr;
  if (!(s > 0) || !Number.isFinite(s)) return null;
  return 2 ** (sharp ? Math.ceil : Math.floor)(Math.log2(s));
}

// whether a tile's level is near enough for the lines to be painted on it
const drawsLines = (tile) => TILE_PX / tile.size >= LINE_MIN_LEVEL;
// the world rectangle a tile covers
const boxOfTile = (tile) => ({ x0: tile.x0, y0: tile.y0, x1: tile.x0 + tile.size, y1: tile.y0 + tile.size });
const area = (r) => Math.max(0, r.x1 - r.x0) * Math.max(0, r.y1 - r.y0);
// the least rectangle holding these
const spanOf = (rs) => ({
  x0: Math.min(...rs.map((r) => r.x0)),
  y0: Math.min(...rs.map((r) => r.y0)),
  x1: Math.max(...rs.map((r) => r.x1)),
  y1: Math.max(...rs.map((r) => r.y1)),
});

/**
 * `layer`: the element the tiles go in (inside the world). `source`: what to paint —
 * `boxes(rect)` the boxes {x0, y0, x1, y1} of the cards meeting a world rectangle; `dots(rect)`
 * the dots whose bar meets it, in painting order, each {x, y, look}; `lines(rect)` the line
 * groups that can cross it; `loose(rect)` (optional: else every card counts) the dots {x, y}
 * lying in it whose cards have no element; `dotsOf(loose)` (optional) the dots of those alone,
 * as `dots` has them.
 * `dpr()` the device pixel ratio; `now()` a clock in ms.
 */
export function createDotTiles({ layer, source, dpr = () => 1, now = () => performance.now() }) {
  const page = layer.ownerDocument;
  const tiles = new Map(); // key -> tile
  const levels = new Map(); // level -> how many tiles of it there are
  let losses = 0; // counts the times painted tiles went: what they drew is drawn no more
  let level = null;
  let view = null; // the world rectangle the tiles must cover, and its middle
  let stats = { painted: 0, leaves: 0, presents: 0, spots: 0 };
  // Colours as written in the sheet resolved against the page's theme, kept until it changes.
  const probe = page.createElement('span');
  probe.hidden = true;
  layer.append(probe);
  const colours = new Map();
  function resolve(value) {
    probe.style.color = '';
    probe.style.color = value;
    return probe.style.color ? page.defaultView.getComputedStyle(probe).color : '';
  }
  function colour(value) {
    if (!value) return '';
    if (!colours.has(value)) colours.set(value, resolve(value));
    return colours.get(value);
  }
  // The page's classes and inline variables carry the theme: the tiles are painted again when
  // a colour they use comes out otherwise.
  const themeWatch =
    typeof page.defaultView?.MutationObserver === 'function'
      ? new page.defaultView.MutationObserver(() => {
          let changed = false;
          for (const [value, was] of colours) {
            const now = resolve(value);
            if (now !== was) {
              colours.set(value, now);
              changed = true;
            }
          }
          if (changed) invalidateAll();
        })
      : null;
  for (const el of [page.documentElement, page.body])
    if (el) themeWatch?.observe(el, { attributes: true, attributeFilter: ['class', 'style'] });

  // A tile's bitmap is never an element: the screen canvas shows it (see `present`).
  function makeCanvas() {
    const canvas = page.createElement('canvas');
    canvas.width = TILE_PX;
    canvas.height = TILE_PX;
    return canvas;
  }
  // A bitmap of no size holds no memory: a tile's go with it, not when the page's collector
  // comes (the window's processes grew by a tenth over a wheel through tiles of several levels).
  function release(...canvases) {
    for (const canvas of canvases)
      if (canvas) {
        canvas.width = 0;
        canvas.height = 0;
      }
  }

  // The one canvas on the page, as large as the view and a margin in device pixels: the tiles
  // are drawn into it when the view leaves it, the scale changes or a tile shown changes.
  // World-sized tile canvases placed in the world made the engine lay out and composite each
  // of them on every frame of a pan, a tenth of a second and more over a fitted board; and a
  // view-sized canvas drawn again and handed to the engine on every frame of a drag held the
  // frames of a fitted board at twice their interval.
  // It is shown through a box as large as the part of it the board meets: the engine
  // composites every pixel shown on each frame the board moves, drawn or not, and a tall or wide
  // board fitted to the view left most of the canvas empty, half of a drag's frame. The box,
  // not the canvas, is cut to the board: a canvas of another size is a new bitmap for the
  // engine, and one on each frame of a wheel held frames for a tenth of a second.
  const clip = page.createElement('div');
  clip.className = 'dot-clip';
  const screen = page.createElement('canvas');
  screen.className = 'dot-screen';
  screen.width = 0;
  screen.height = 0;
  clip.append(screen);
  layer.append(clip);
  let crop = null; // the part of the canvas the box shows, in its device pixels
  let shownAt = ''; // the scale and size the screen canvas was last drawn for
  let anchor = null; // and the camera's place, {x, y, scale}
  let holds = null; // the world rectangle it holds
  let drawn = null; // and the part of it drawn when it was last drawn whole
  let stale = true; // a tile shown changed since
  let fresh = []; // or the world rectangles painted since in what it holds, drawn alone while it stays
  let bareMargin = false; // drawn for the view alone while the scale changed: the margin waits for rest
  let lastScreen = null; // the part of the world on screen when painting last ran
  let bareLeft = false; // and whether it left cards on screen that nothing draws, or some unlooked for
  // The part of the world where, after the last frame, every card was drawn (by its element or
  // a painted tile), and the world rectangles where some may have been exposed since: elements
  // that went, cards changed whose leaves wait to be painted again. Null: nowhere is known drawn.
  let swept = null;
  let exposures = [];
  // the last look over all of the screen found more such cards than it draws (a jump): it is not
  // looked over again while the frame's own look finds many (each look at 50,000 cards asked for
  // every one of them, and the screen filled in seconds later)
  let swamped = false;

  // Quarters of the tile, split again while they hold many cards: the pieces one frame paints.
  // The cards are looked up once for the tile, then shared out among the quarters. Each leaf
  // belongs to a section, the largest square around it holding at most LINE_CARDS cards: the
  // lines are worked out once per section, not per leaf (a long line meets many leaves, and
  // working it out for each held a far view for seconds) nor per tile (a whole tile of a big
  // board is too many cards for one frame).
  function leavesOf(tile) {
    const out = [];
    const whole = boxOfTile(tile);
    const stack = [[whole, source.boxes(whole), null]];
    const least = (tile.size * MIN_LEAF_PX) / TILE_PX;
    while (stack.length) {
      const [r, inside, outer] = stack.pop();
      const side = r.x1 - r.x0;
      const leaf = side / 2 < least || inside.length <= LEAF_CARDS;
      const section =
        outer ?? (leaf || inside.length <= LINE_CARDS ? { x0: r.x0, y0: r.y0, x1: r.x1, y1: r.y1, lines: null } : null);
      if (leaf) {
        out.push({ ...r, section });
        continue;
      }
      const mx = r.x0 + side / 2;
      const my = r.y0 + side / 2;
      for (const q of [
        { x0: mx, y0: my, x1: r.x1, y1: r.y1 },
        { x0: r.x0, y0: my, x1: mx, y1: r.y1 },
        { x0: mx, y0: r.y0, x1: r.x1, y1: my },
        { x0: r.x0, y0: r.y0, x1: mx, y1: my },
      ]) {
        stack.push([q, inside.filter((b) => b.x0 <= q.x1 && b.x1 >= q.x0 && b.y0 <= q.y1 && b.y1 >= q.y0), section]);
      }
    }
    return out;
  }

  function planLeaves(tile) {
    if (tile.leaves !== null) return;
    tile.leaves = leavesOf(tile);
    tile.queue = [...tile.leaves];
  }

  function tileAt(lv, i, j) {
    const key = `${lv}:${i}:${j}`;
    let tile = tiles.get(key);
    if (!tile) {
      const size = TILE_PX / lv;
      // `painted`: the leaves the shown canvas holds
      tile = {
        key,
        level: lv,
        i,
        j,
        x0: i * size,
        y0: j * size,
        size,
        front: null,
        target: null,
        queue: null,
        leaves: null,
        alone: new Set(),
        painted: new Set(),
        full: false, // the shown canvas holds every leaf
        spots: new Set(), // and the dots drawn alone on it, by their corners ("x,y")
      };
      tile.front = makeCanvas();
      tile.target = tile.front;
      tiles.set(key, tile);
      levels.set(lv, (levels.get(lv) ?? 0) + 1);
    }
    return tile;
  }

  // Queues every leaf of a tile; into a canvas behind the shown one when it already shows some.
  function repaintWhole(tile, behind) {
    tile.leaves = null;
    tile.queue = null;
    tile.alone.clear();
    if (behind) {
      if (tile.target !== tile.front) release(tile.target);
      tile.target = makeCanvas();
    }
  }

  // The lines that can cross a rectangle of a tile, ready to stroke, with the box of each piece
  // so a leaf strokes only the pieces near it.
  function linesIn(tile, r) {
    if (!drawsLines(tile)) return [];
    const out = [];
    for (const group of source.lines(r)) {
      const style = lineStyle(group);
      const stroke = colour(style.stroke);
      if (!stroke || !(group.d || group.parts?.length)) continue;
      const pieces = group.parts ? group.parts.map((piece) => ({ piece, box: pieceBox(piece) })) : [];
      out.push({ ...style, stroke, d: group.parts ? '' : group.d, pieces });
    }
    return out;
  }

  // `lines` false: the dots alone, the leaf painted again with its lines later
  function paintLeaf(tile, leaf, lines = true) {
    const ctx = tile.target.getContext('2d');
    const k = TILE_PX / tile.size;
    ctx.setTransform(k, 0, 0, k, -tile.x0 * k, -tile.y0 * k);
    ctx.save();
    ctx.beginPath();
    ctx.rect(leaf.x0, leaf.y0, leaf.x1 - leaf.x0, leaf.y1 - leaf.y0);
    ctx.clip();
    ctx.clearRect(leaf.x0, leaf.y0, leaf.x1 - leaf.x0, leaf.y1 - leaf.y0);
    ctx.lineCap = 'round';
    // a leaf painted again for a change asks for its own lines: its section's are from before it
    const alone = lines ? tile.alone.delete(leaf) : false;
    for (const group of !lines ? [] : alone ? linesIn(tile, leaf) : (leaf.section.lines ?? [])) {
      // made only for a group with a piece near the leaf: one for each of a section's groups,
      // most of them far off, was a fifth of painting a leaf
      let path = group.d ? new Path2D(group.d) : null;
      const grow = group.width;
      for (const { piece, box } of group.pieces) {
        if (
          box &&
          (box.x1 + grow < leaf.x0 || box.x0 - grow > leaf.x1 || box.y1 + grow < leaf.y0 || box.y0 - grow > leaf.y1)
        )
          continue;
        path ??= new Path2D();
        addPiece(path, piece);
      }
      if (!path) continue;
      ctx.strokeStyle = group.stroke;
      ctx.lineWidth = group.width;
      ctx.setLineDash(group.dash);
      ctx.globalAlpha = group.alpha;
      ctx.lineJoin = group.join;
      ctx.stroke(path);
    }
    ctx.setLineDash([]);
    ctx.lineJoin = 'miter';
    ctx.lineWidth = 1;
    // the marks of dots just outside the leaf reach into it too
    const mark = markOf(k);
    drawDots(ctx, source.dots(grown(leaf, mark)), mark);
    ctx.restore();
    if (tile.target === tile.front) {
      tile.painted.add(leaf);
      tile.full = tile.painted.size === tile.leaves.length;
      // the screen canvas shows it now when it holds its place, else once it is drawn there
      if (!holds) stale = true;
      else if (meets(leaf, holds)) fresh.push(leaf);
    }
    stats.leaves += 1;
  }

  // Opaque dots of one colour that follow each other are filled as one path: a fill per dot
  // cost the window's software canvas seconds for a screen of them. Painting order is kept:
  // a run ends where a dot of another look comes. `mark`: what a dot's bar is drawn as.
  function drawDots(ctx, dots, mark) {
    let run = null;
    const flush = () => {
      if (!run) return;
      ctx.globalAlpha = 1;
      ctx.fillStyle = run.fill;
      ctx.fill(run.path);
      run = null;
    };
    let shells = null;
    for (const dot of dots) {
      const look = dot.look;
      if (look.shell) {
        flush();
        shells = shellRun(ctx, shells, dot);
        continue;
      }
      shells = shellRun(ctx, shells, null);
      const fill = colour(look.fill);
      const [x, y] = [dot.x - mark.dx, dot.y - mark.dy];
      if (look.alpha === 1 && !look.border) {
        if (run && run.fill !== fill) flush();
        run ??= { fill, path: new Path2D() };
        run.path.rect(x, y, mark.w, mark.h);
        continue;
      }
      flush();
      ctx.globalAlpha = look.alpha;
      ctx.fillStyle = fill;
      ctx.fillRect(x, y, mark.w, mark.h);
      if (look.border) {
        ctx.strokeStyle = colour(look.border);
        ctx.strokeRect(x + 0.5, y + 0.5, mark.w - 1, mark.h - 1);
      }
    }
    flush();
    shellRun(ctx, shells, null);
  }

  // Draws the dots of the cards at these corners ({x, y}) alone on the tile's shown canvas, over
  // what it shows, until their leaf is painted: their lines come with it.
  function drawSpots(tile, corners) {
    const ctx = tile.front.getContext('2d');
    const k = TILE_PX / tile.size;
    const mark = markOf(k);
    ctx.setTransform(k, 0, 0, k, -tile.x0 * k, -tile.y0 * k);
    ctx.setLineDash([]);
    ctx.lineWidth = 1;
    // those cards alone where the source can tell them; else asked for once, over the box of
    // the corners (the edge a step brings in is a thin strip)
    const keys = new Set(corners.map((c) => `${c.x},${c.y}`));
    const dots = source.dotsOf
      ? source.dotsOf(corners)
      : source
          .dots(spanOf(corners.map((c) => ({ x0: c.x, y0: c.y, x1: c.x, y1: c.y }))))
          .filter((dot) => keys.has(`${dot.x},${dot.y}`));
    drawDots(ctx, dots, mark);
    for (const key of keys) tile.spots.add(key);
    if (!dots.length) return;
    // the screen canvas draws their part of the tile again
    const part = spanOf(
      dots.map((dot) => ({
        x0: dot.x - mark.dx,
        y0: dot.y - mark.dy,
        x1: dot.x - mark.dx + Math.max(mark.w, dot.w ?? 0),
        y1: dot.y - mark.dy + Math.max(mark.h, dot.h ?? 0),
      })),
    );
    if (!holds) stale = true;
    else if (meets(part, holds)) fresh.push(part);
    stats.spots += dots.length;
  }

  // Shells of one look that follow each other are painted as one run, a path for each of their
  // parts, as the dots are: `dot` null paints the run and ends it. Answers the run going on.
  function shellRun(ctx, run, dot) {
    const key = dot ? `${dot.look.fill}|${dot.look.rim}|${dot.look.ink}|${dot.look.border}|${dot.look.alpha}` : '';
    if (run && (!dot || key !== run.key)) {
      const { look } = run;
      ctx.globalAlpha = look.alpha;
      ctx.fillStyle = colour(look.fill);
      ctx.fill(run.fill);
      ctx.fillStyle = colour(look.rule);
      ctx.fill(run.rule);
      ctx.strokeStyle = colour(look.border || look.rim);
      ctx.stroke(run.rim);
      ctx.globalAlpha = look.alpha * 0.6;
      ctx.fillStyle = colour(look.ink);
      ctx.fill(run.ink);
      ctx.globalAlpha = 1;
      run = null;
    }
    if (!dot) return run;
    run ??= {
      key,
      look: dot.look,
      fill: new Path2D(),
      rim: new Path2D(),
      rule: new Path2D(),
      ink: new Path2D(),
    };
    const { x, y, w, h, ink, kids } = dot;
    const k = h / SHELL_H;
    run.fill.rect(x, y, w, h);
    run.rim.rect(x + 0.5, y + 0.5, w - 1, h - 1);
    run.rule.rect(x, y + SHELL_RULE * k, w, k);
    run.rule.rect(x, y + (SHELL_RULE + 2) * k, w, k);
    if (ink > 0) run.ink.rect(x + SHELL_PAD * k, y + (SHELL_TEXT - 3) * k, ink, 6 * k);
    // the strip's chevron, on a card with kids
    if (kids) run.ink.rect(x + w - 12 * k, y + 3 * k, 6 * k, 5 * k);
    return run;
  }

  const inside = (r, x, y) => x >= r.x0 && x <= r.x1 && y >= r.y0 && y <= r.y1;

  function dropTile(key, tile) {
    if (tile.painted.size) losses += 1;
    release(tile.front, tile.target);
    tiles.delete(key);
    const left = levels.get(tile.level) - 1;
    if (left) levels.set(tile.level, left);
    else levels.delete(tile.level);
  }

  // Whether a tile shows the world point painted.
  function tileCovers(tile, x, y) {
    if (
      !(tile?.painted.size || tile?.spots.size) ||
      x < tile.x0 ||
      y < tile.y0 ||
      x > tile.x0 + tile.size ||
      y > tile.y0 + tile.size
    )
      return false;
    if (tile.full) return true;
    for (const leaf of tile.painted) if (inside(leaf, x, y)) return true;
    return tile.spots.size > 0 && tile.spots.has(`${x},${y}`);
  }

  /**
   * Whether some tile shows the world point painted (at this level or another). Only the tiles
   * of each level that can hold it are asked (two along an axis when it is on their edge):
   * asking every tile and leaf, for every dot of every leaf on screen, held each frame of a pan
   * over a fitted board for 40 ms.
   */
  function covers(x, y) {
    for (const lv of levels.keys()) {
      const size = TILE_PX / lv;
      const i = Math.floor(x / size);
      const j = Math.floor(y / size);
      // asked for every dot on screen: no lists made here
      for (let a = i; a >= (x === i * size ? i - 1 : i); a--)
        for (let b = j; b >= (y === j * size ? j - 1 : j); b--)
          if (tileCovers(tiles.get(`${lv}:${a}:${b}`), x, y)) return true;
    }
    return false;
  }

  // A leaf on screen that no tile shows all of yet: a hole unless it is painted now. Its part on
  // screen is looked at where other tiles' leaves would end: its corners and middle.
  function hole(leaf) {
    const sc = view?.screen;
    if (!sc || !meets(leaf, sc)) return false;
    const r = {
      x0: Math.max(leaf.x0, sc.x0),
      y0: Math.max(leaf.y0, sc.y0),
      x1: Math.min(leaf.x1, sc.x1),
      y1: Math.min(leaf.y1, sc.y1),
    };
    const c = { x: (r.x0 + r.x1) / 2, y: (r.y0 + r.y1) / 2 };
    return [c, { x: r.x0, y: r.y0 }, { x: r.x1, y: r.y0 }, { x: r.x0, y: r.y1 }, { x: r.x1, y: r.y1 }].some(
      (p) => !covers(p.x, p.y),
    );
  }

  // A leaf holding the dot of a card on screen that nothing draws. A dot is looked at by its
  // corner, as `covers` answers for it; one whose corner is just off the screen's top or left
  // still reaches onto it. `whole`: a part of the world where nothing was bare when last looked
  // at (what is drawn there since only adds to it); its dots are not looked at again, so a step
  // looks at the edge it brings in, not at every dot on screen. A leaf found with nothing bare
  // is not looked into again while no painted tile goes and its part on screen does not grow:
  // what is drawn meanwhile only adds to it, and the look goes on where it stopped.
  function bare(leaf, whole = null) {
    const sc = view?.screen;
    if (!sc) return false;
    const reach = {
      x0: Math.max(leaf.x0, sc.x0 - DOT_W),
      y0: Math.max(leaf.y0, sc.y0 - DOT_H),
      x1: Math.min(leaf.x1, sc.x1),
      y1: Math.min(leaf.y1, sc.y1),
    };
    if (reach.x0 > reach.x1 || reach.y0 > reach.y1) return false;
    if (whole && within(reach, whole)) return false;
    if (leaf.clear?.losses === losses && within(reach, leaf.clear.reach)) return false;
    const dots = source.loose ? source.loose(reach) : source.boxes(reach).map((b) => ({ x: b.x0, y: b.y0 }));
    const found = dots.some((d) => inside(reach, d.x, d.y) && !(whole && inside(whole, d.x, d.y)) && !covers(d.x, d.y));
    if (!found) leaf.clear = { losses, reach };
    return found;
  }

  // The tiles the view needs at the current level, nearest its middle first.
  function needed() {
    if (!view || level === null) return [];
    const size = TILE_PX / level;
    const out = [];
    for (let i = Math.floor(view.x0 / size); i <= Math.floor(view.x1 / size); i++) {
      for (let j = Math.floor(view.y0 / size); j <= Math.floor(view.y1 / size); j++) out.push(tileAt(level, i, j));
    }
    const d = (t) => (t.x0 + t.size / 2 - view.cx) ** 2 + (t.y0 + t.size / 2 - view.cy) ** 2;
    return out.sort((a, b) => d(a) - d(b));
  }

  const done = (tile) => tile.queue !== null && tile.queue.length === 0 && tile.target === tile.front;

  // A tile shown came or went: the screen canvas draws its place again if it holds it.
  function changedOnScreen(tile) {
    const box = boxOfTile(tile);
    if (!holds) stale = true;
    else if (meets(box, holds)) fresh.push(box);
  }

  // Drops tiles of other levels once the view's tiles of this one are all painted, and tiles
  // far off the view.
  function prune(shown) {
    const complete = shown.every(done);
    const size = level === null ? 0 : TILE_PX / level;
    for (const [key, tile] of tiles) {
      const other = tile.level !== level;
      const far =
        !other &&
        view &&
        (tile.x0 + tile.size < view.x0 - KEEP_RING * size ||
          tile.x0 > view.x1 + KEEP_RING * size ||
          tile.y0 + tile.size < view.y0 - KEEP_RING * size ||
          tile.y0 > view.y1 + KEEP_RING * size);
      if ((other && complete) || far) {
        dropTile(key, tile);
        if (tile.painted.size) changedOnScreen(tile);
      }
    }
  }

  // The parts of the screen `sc` to look over for cards that nothing draws: what a step brought
  // in past the part known drawn, and the places exposed since; all of it when nothing is known.
  function sweepRects(sc) {
    const w = swept;
    const out = exposures.filter((r) => meets(r, sc));
    exposures = [];
    if (!w || !meets(w, sc)) return [sc, ...out];
    const [y0, y1] = [Math.max(sc.y0, w.y0), Math.min(sc.y1, w.y1)];
    if (sc.y0 < w.y0) out.push({ ...sc, y1: w.y0 });
    if (sc.y1 > w.y1) out.push({ ...sc, y0: w.y1 });
    if (sc.x0 < w.x0) out.push({ x0: sc.x0, y0, x1: w.x0, y1 });
    if (sc.x1 > w.x1) out.push({ x0: w.x1, y0, x1: sc.x1, y1 });
    return out;
  }

  /**
   * Whatever else a frame leaves for later, a card on screen that neither its element nor a
   * painted tile draws gets its dot drawn alone on its tile in this frame, at any cost, while
   * such cards are at most SWEEP_CARDS: on a busy machine the frame's shares ran out before the
   * edge a wheel out brought in, or the screen a view took to the tiles with, was painted, and
   * those cards were drawn by nothing for a frame or more. Past that many (a jump to a far
   * view) they fill in over the next frames. Answers whether every card on screen is drawn.
   */
  function sweep(sc) {
    if (!sc || level === null || !source.loose) {
      swept = null;
      return true;
    }
    const size = TILE_PX / level;
    const seen = new Set();
    const byTile = new Map(); // tile -> the corners of its cards that nothing draws
    const loose = sweepRects(sc).map((r) => source.loose(r));
    if (loose.reduce((n, list) => n + list.length, 0) > SWEEP_LOOK) {
      swamped = swept === null;
      swept = null;
      return false;
    }
    for (const list of loose) {
      for (const d of list) {
        const key = `${d.x},${d.y}`;
        if (seen.has(key) || covers(d.x, d.y)) continue;
        seen.add(key);
        if (seen.size > SWEEP_CARDS) {
          swamped = swept === null;
          swept = null;
          return false;
        }
        const tile = tileAt(level, Math.floor(d.x / size), Math.floor(d.y / size));
        if (!byTile.has(tile)) byTile.set(tile, []);
        byTile.get(tile).push(d);
      }
    }
    for (const [tile, corners] of byTile) drawSpots(tile, corners);
    swept = sc;
    swamped = false;
    return true;
  }

  // What a piece of work took, the longest of late (each reading weighs less as others come):
  // a piece starts in a frame only if one as long as that still fits. A kind not timed yet
  // runs only first in a frame, but for cards that nothing draws.
  const cost = { plan: Infinity, lines: Infinity, leaf: Infinity };

  /**
   * Paints for at most `budgetMs` (at most HOLE_MS while leaves on screen show nothing yet):
   * the first piece of a frame always runs, the others only when one as long as the longest
   * of late still fits. Answers whether painting is left for later frames.
   */
  function work(budgetMs = SLICE_MS, { moving = false } = {}) {
    const start = now();
    const shown = needed();
    // While the view closes in (a zoom in, the screen within the last frame's) and the last
    // frame left nothing bare, nothing comes into view that is not drawn: the tiles shown stay,
    // larger, and painting the new level waits for what fits the frame. The first piece of a frame, the search for
    // bare cards and the larger shares made a wheel over a far view a train of frames of 30 ms
    // and more.
    const sc = view?.screen;
    const calm = moving && !bareLeft && Boolean(sc && lastScreen) && within(sc, lastScreen);
    // A step from the last screen (a wheel out, a pan) brings in a thin edge that no tile shows:
    // it is drawn in this frame whatever that costs on a busy machine. A jump (to a view much
    // larger or elsewhere) fills in over the next frames.
    const step = Boolean(sc && lastScreen) && meets(sc, lastScreen) && area(sc) <= JUMP_AREA * area(lastScreen);
    // the last screen, when nothing on it was left bare
    const whole = bareLeft ? null : lastScreen;
    lastScreen = sc ?? null;
    let ran = 0;
    let budget = budgetMs;
    let unknown = Infinity; // what a piece not timed yet is taken to cost
    const fits = (kind, share = budget) =>
      (ran === 0 && !calm) || now() - start + (cost[kind] === Infinity ? unknown : cost[kind]) <= share;
    const run = (kind, fn) => {
      const t0 = now();
      fn();
      const took = now() - t0;
      cost[kind] = cost[kind] === Infinity ? took : Math.max(took, cost[kind] * 0.75);
      ran += 1;
    };
    // the leaves are planned tile by tile, nearest the middle of the view first; the tiles on
    // screen with the largest share, as they may hold cards that nothing draws
    for (const tile of shown) {
      if (tile.leaves !== null) continue;
      const box = boxOfTile(tile);
      const onScreen = Boolean(sc) && meets(box, sc) && !calm;
      budget = onScreen ? Math.max(budgetMs, BARE_MS) : budgetMs;
      // a tile on screen that no tile shows all of may hold the edge a step from a whole screen
      // brought in; after a jump, planning every tile on screen in one frame held it for 90 ms
      if (!(onScreen && step && whole && hole(box)) && !fits('plan')) continue;
      run('plan', () => planLeaves(tile));
    }
    // the leaves on screen that the shown canvas does not hold first, then the others, each
    // nearest the middle of the screen first
    const mid = sc ? { x: (sc.x0 + sc.x1) / 2, y: (sc.y0 + sc.y1) / 2 } : { x: view?.cx, y: view?.cy };
    const todo = [];
    for (const tile of shown) {
      if (tile.queue === null) continue;
      for (const leaf of tile.queue) {
        const urgent = tile.target === tile.front && sc && meets(leaf, sc) ? 0 : 1;
        const d = ((leaf.x0 + leaf.x1) / 2 - mid.x) ** 2 + ((leaf.y0 + leaf.y1) / 2 - mid.y) ** 2;
        todo.push({ tile, leaf, urgent, d });
      }
    }
    todo.sort((p, q) => p.urgent - q.urgent || p.d - q.d);
    const paintedNow = new Set(); // painted whole
    const dottedNow = new Set(); // or their dots at least
    // `must`: the dots go whatever they cost, their lines only within the largest share (a
    // section's lines took the window 10 to 40 ms, and an edge meets many sections); a leaf
    // painted without them stays queued and is painted again with them
    const paint = ({ tile, leaf }, must = false) => {
      const { section } = leaf;
      let lines = true;
      // a tile too far out for lines has none to work out, and is not timed as if it had: its
      // empty answers taught the frame's share that lines cost nothing, and the first section
      // of the level that draws them then took 23 to 46 ms of a frame in a wheel
      if (section.lines === null && !tile.alone.has(leaf)) {
        if (!drawsLines(tile)) section.lines = [];
        else if (fits('lines', must ? Math.max(budgetMs, BARE_MS) : budget))
          run('lines', () => {
            section.lines = linesIn(tile, section);
          });
        else if (must) lines = false;
        else return false;
      }
      if (!must && !fits('leaf')) return false;
      run('leaf', () => paintLeaf(tile, leaf, lines));
      dottedNow.add(leaf);
      if (lines) paintedNow.add(leaf);
      return true;
    };
    // the cards on screen that nothing draws (the edge a zoom out brings in): painted now while
    // the larger share lasts; past it (a jump to a far view) they fill in over the next frames
    // (a few such leaves are painted whatever they cost: a card must not blink out). Looking for
    // them stops past a short share unless the step is from a screen where nothing was bare:
    // there it looks at the edge alone. A look over every dot of a fitted board while most of
    // it was bare took 40 ms a frame in the window, and what was left of the frame's share then
    // painted one leaf.
    const bareOnes = [];
    let cut = false; // the look stopped before it went over every leaf on screen
    const looked = now();
    for (const item of calm ? [] : todo) {
      if (item.urgent) break;
      cut = bareOnes.length > BARE_LEAVES || (!(step && whole) && now() - looked > LOOK_MS);
      if (cut) break;
      if (bare(item.leaf, step ? whole : null)) bareOnes.push(item);
    }
    // few only when the look went over the whole screen: a look cut short found a few of many,
    // and painting those whatever they cost (their lines too) held frames for 100 ms and more
    const few = !(bareOnes.length > BARE_LEAVES || cut);
    budget = Math.max(budgetMs, BARE_MS);
    unknown = 0; // nor for want of a timing
    for (const item of bareOnes) if (!paint(item, few)) break;
    unknown = Infinity;
    // the frames that show no more than this one keep looking until nothing is bare (a wheel
    // out leaves cards bare that the frames between its notches fill in)
    if (!calm) bareLeft = cut || bareOnes.some((item) => !dottedNow.has(item.leaf));
    budget = todo[0]?.urgent === 0 && !calm ? Math.max(budgetMs, HOLE_MS) : budgetMs;
    for (const item of todo) {
      if (!paintedNow.has(item.leaf) && !paint(item)) break;
    }
    if ((swamped && !few) || !sweep(sc)) bareLeft = true;
    let left = false;
    for (const tile of shown) {
      if (tile.queue === null) {
        left = true;
        continue;
      }
      const before = tile.queue.length;
      if (paintedNow.size) tile.queue = tile.queue.filter((leaf) => !paintedNow.has(leaf));
      if (tile.queue.length) {
        left = true;
        continue;
      }
      if (tile.target !== tile.front) {
        release(tile.front);
        tile.front = tile.target;
        tile.painted = new Set(tile.leaves);
        tile.full = true;
        tile.spots.clear();
        changedOnScreen(tile);
      }
      if (before) stats.painted += 1;
    }
    prune(shown);
    return left;
  }

  /**
   * The view to cover: a world rectangle with its middle, at `scale`; `screen` the part on screen.
   * `sharp`: tiles of the level at or above the scale, shown no larger than their bitmaps, for
   * shells, whose rims and text blur when a bitmap is shown larger.
   */
  function show(rect, scale, screen = rect, sharp = false) {
    const lv = tileLevel(scale, dpr(), sharp);
    if (lv !== level) level = lv;
    view = { ...rect, cx: (rect.x0 + rect.x1) / 2, cy: (rect.y0 + rect.y1) / 2, screen };
    layer.hidden = false;
  }

  /** Everything changed: every tile is painted again, behind the one shown. */
  function invalidateAll() {
    for (const tile of tiles.values()) repaintWhole(tile, tile.painted.size > 0);
    swept = null;
  }

  /** Cards on screen may be drawn by nothing now (their elements went): the next frame looks. */
  function expose() {
    swept = null;
    swamped = false;
  }

  /** Some cards changed: the leaves that meet these world rectangles are painted again. */
  function invalidate(rects) {
    exposures.push(...rects);
    for (const tile of tiles.values()) {
      if (tile.queue === null) continue; // not painted yet
      const box = boxOfTile(tile);
      // a dot's mark reaches past its bar on the tiles of far levels
      const mark = markOf(TILE_PX / tile.size);
      const near = rects.map((r) => grown(r, mark));
      if (!near.some((r) => meets(r, box))) continue;
      for (const leaf of tile.leaves) {
        if (tile.queue.includes(leaf) || !near.some((r) => meets(r, leaf))) continue;
        tile.queue.push(leaf);
        tile.alone.add(leaf);
      }
    }
  }

  /** No dots are drawn: every tile goes. */
  function clear() {
    for (const tile of tiles.values()) release(tile.front, tile.target);
    tiles.clear();
    levels.clear();
    losses += 1;
    level = null;
    view = null;
    lastScreen = null;
    bareLeft = false;
    swept = null;
    swamped = false;
    exposures = [];
    layer.hidden = true;
    // a bitmap of no size holds no memory
    screen.width = 0;
    screen.height = 0;
    shownAt = '';
    crop = null;
    anchor = null;
    holds = null;
    drawn = null;
    stale = true;
    fresh = [];
    bareMargin = false;
  }

  // The part of the canvas (cw × ch device pixels, the world's origin at ox, oy, k device pixels
  // a world unit) that meets `bounds`, grown by a few pixels for the edges of dots and lines.
  function reachOf(bounds, ox, oy, k, cw, ch, d) {
    if (!bounds) return { x0: 0, y0: 0, x1: cw, y1: ch };
    const pad = Math.ceil(CROP_PAD * d);
    const x0 = Math.min(cw, Math.max(0, Math.floor(ox + bounds.minX * k) - pad));
    const y0 = Math.min(ch, Math.max(0, Math.floor(oy + bounds.minY * k) - pad));
    const x1 = Math.max(x0, Math.min(cw, Math.ceil(ox + bounds.maxX * k) + pad));
    const y1 = Math.max(y0, Math.min(ch, Math.ceil(oy + bounds.maxY * k) + pad));
    return { x0, y0, x1, y1 };
  }

  // Shows that part of the canvas drawn for the camera at `anchor` (md device pixels of margin).
  function showCrop(r, d, md) {
    crop = r;
    clip.style.width = `${(r.x1 - r.x0) / d}px`;
    clip.style.height = `${(r.y1 - r.y0) / d}px`;
    const [tx, ty] = [-anchor.x + (r.x0 - md) / d, -anchor.y + (r.y0 - md) / d];
    clip.style.transform = `scale(${1 / anchor.scale}) translate(${tx}px, ${ty}px)`;
    screen.style.left = `${-r.x0 / d}px`;
    screen.style.top = `${-r.y0 / d}px`;
  }

  // The tiles in the order they are drawn: those of other levels (shown until the level of the
  // view covers it), coarse under fine, under those of the view's level.
  function drawOrder() {
    const all = [...tiles.values()];
    const others = all.filter((t) => t.level !== level).sort((a, b) => a.level - b.level);
    return [...others, ...all.filter((t) => t.level === level)];
  }

  // Whether the tiles of level `lv` show all of the world rectangle, every leaf painted.
  function fullOver(lv, r) {
    const size = TILE_PX / lv;
    for (let i = Math.floor(r.x0 / size); i * size < r.x1; i++)
      for (let j = Math.floor(r.y0 / size); j * size < r.y1; j++) {
        const tile = tiles.get(`${lv}:${i}:${j}`);
        if (!tile?.full || !tile.painted.size) return false;
      }
    return true;
  }

  /**
   * Shows the tiles for the camera the world is drawn at ({x, y, scale}, as its transform
   * has them) on a view of `width` × `height` CSS pixels. The canvas is the view grown by
   * `margin` CSS pixels on every side, drawn for one camera (its anchor) and left in the world
   * at that camera's place: while the board only pans within the margin, the world's
   * transform carries it and nothing is drawn or handed to the engine again. It is drawn
   * again for the camera when the view leaves it, the scale or size changes or a tile shown
   * changed; only the leaves painted since are drawn when they are its only change.
   * While the board `moving` changes scale, the world's transform carries the canvas as long as
   * it covers the view and its scale is within `CARRY` of the camera's; past that it is drawn
   * for the view alone (the margin was two thirds of what a zoom's frame drew), and whole again
   * at rest or when a pan would show the margin.
   * `kept`: the board has left the dot tier and the tiles, painted no more, only stand in for
   * cards whose elements are still to be built. While the picture drawn covers the view, the
   * world's transform carries the picture at any scale, moving or at rest: drawing it again in
   * each frame of a wheel toward the reading zoom cost a tenth of the window's frame, and
   * drawing it sharp at rest cost the window 12 to 18 ms of script in a frame of 60 to 76 ms
   * at 50,000 cards, for a picture the cards built over the next frames cover.
   * `bounds`: the world rectangle all the tiles paint falls in (the board's content): only the
   * part of the canvas that meets it is shown. A board grown past that part shows more of the
   * canvas as it is; every pixel of the view in it was drawn with the rest.
   */
  function present(cam, width, height, margin = 0, { moving = false, kept = false, bounds = null } = {}) {
    // whether what was drawn covers the view
    const covered =
      drawn !== null &&
      cam.scale > 0 &&
      -cam.x / cam.scale >= drawn.x0 &&
      -cam.y / cam.scale >= drawn.y0 &&
      (width - cam.x) / cam.scale <= drawn.x1 &&
      (height - cam.y) / cam.scale <= drawn.y1;
    if (kept && covered && !stale && !fresh.length) return false;
    const d = dpr();
    const w = Math.max(1, Math.ceil(width * d));
    const h = Math.max(1, Math.ceil(height * d));
    const md = Math.max(0, Math.round(margin * d));
    const cw = w + 2 * md;
    const ch = h + 2 * md;
    const size = `${w},${h},${d},${md}`;
    const at = `${cam.scale},${size}`;
    const rescaled = at !== shownAt;
    // While the scale changes, the picture drawn for a scale near the camera's is carried by the
    // world's transform as long as it covers the view, and the leaves painted meanwhile are drawn
    // into it at its own scale: drawn again for each frame of a wheel through the dot tier, it
    // cost the window 9 to 16 ms of script in frames of 34 to 46 ms at 20,000 cards.
    const ratio = anchor === null ? 0 : cam.scale / anchor.scale;
    const sameSize = anchor !== null && shownAt === `${anchor.scale},${size}`;
    const carried = moving && covered && !stale && sameSize && ratio < CARRY && ratio > 1 / CARRY;
    // how far the camera moved from the one the canvas was drawn for, in device pixels: within
    // the margin, or not at all while the margin is bare
    const reach = bareMargin ? 0 : md;
    const inside =
      anchor !== null &&
      (carried ||
        (!rescaled &&
          Math.abs(Math.round((cam.x - anchor.x) * d)) <= reach &&
          Math.abs(Math.round((cam.y - anchor.y) * d)) <= reach));
    // device pixels a world unit, on the canvas as drawn
    const k = (inside ? anchor.scale : cam.scale) * d;
    if (bareMargin && !moving) stale = true;
    if (inside) {
      const need = reachOf(bounds, anchor.x * d + md, anchor.y * d + md, anchor.scale * d, cw, ch, d);
      if (!within(need, crop)) showCrop(need, d, md);
    }
    if (inside && !stale && !fresh.length) return false;
    // where the world's origin falls on the canvas, in its device pixels
    const ox = (inside ? anchor.x : cam.x) * d + md;
    const oy = (inside ? anchor.y : cam.y) * d + md;
    // the camera stays within the margin: only the leaves painted since are drawn again, in
    // whole pixels
    const part =
      inside && !stale
        ? fresh
            .map((r) => ({
              x0: Math.max(0, Math.floor(ox + r.x0 * k)),
              y0: Math.max(0, Math.floor(oy + r.y0 * k)),
              x1: Math.min(cw, Math.ceil(ox + r.x1 * k)),
              y1: Math.min(ch, Math.ceil(oy + r.y1 * k)),
            }))
            .filter((r) => r.x1 > r.x0 && r.y1 > r.y0)
        : null;
    fresh = [];
    if (part && !part.length) return false;
    stale = false;
    if (!inside) {
      shownAt = at;
      anchor = { x: cam.x, y: cam.y, scale: cam.scale };
      if (screen.width !== cw || screen.height !== ch) {
        screen.width = cw;
        screen.height = ch;
      }
      screen.style.width = `${cw / d}px`;
      screen.style.height = `${ch / d}px`;
      showCrop(reachOf(bounds, ox, oy, k, cw, ch, d), d, md);
      holds = { x0: -ox / k, y0: -oy / k, x1: (cw - ox) / k, y1: (ch - oy) / k };
    }
    const ctx = screen.getContext('2d');
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.globalAlpha = 1;
    const box = { x0: 0, y0: 0, x1: cw, y1: ch };
    const viewOnly = !part && moving && rescaled;
    ctx.save();
    if (viewOnly) {
      Object.assign(box, { x0: md, y0: md, x1: md + w, y1: md + h });
      ctx.beginPath();
      ctx.rect(md, md, w, h);
      ctx.clip();
    } else if (part) {
      box.x0 = Math.min(...part.map((r) => r.x0));
      box.y0 = Math.min(...part.map((r) => r.y0));
      box.x1 = Math.max(...part.map((r) => r.x1));
      box.y1 = Math.max(...part.map((r) => r.y1));
      ctx.beginPath();
      for (const r of part) ctx.rect(r.x0, r.y0, r.x1 - r.x0, r.y1 - r.y0);
      ctx.clip();
    }
    ctx.clearRect(box.x0, box.y0, box.x1 - box.x0, box.y1 - box.y0);
    // A tile whose part in the box a level drawn over it shows whole is not drawn: its dots showed
    // through the other's bare board, and each tile of a level the wheel passed through, shown
    // many times its size, cost a fill of the view (60 to 420 ms a frame at 20,000 cards).
    const order = drawOrder();
    const above = [...new Set(order.map((t) => t.level))];
    for (const tile of order) {
      if (!tile.painted.size && !tile.spots.size) continue;
      const x = ox + tile.x0 * k;
      const y = oy + tile.y0 * k;
      const side = tile.size * k;
      if (x >= box.x1 || y >= box.y1 || x + side <= box.x0 || y + side <= box.y0) continue;
      const part = {
        x0: Math.max(tile.x0, (box.x0 - ox) / k),
        y0: Math.max(tile.y0, (box.y0 - oy) / k),
        x1: Math.min(tile.x0 + tile.size, (box.x1 - ox) / k),
        y1: Math.min(tile.y0 + tile.size, (box.y1 - oy) / k),
      };
      if (above.slice(above.indexOf(tile.level) + 1).some((lv) => fullOver(lv, part))) continue;
      ctx.drawImage(tile.front, x, y, side, side);
    }
    ctx.restore();
    if (!part) {
      bareMargin = viewOnly;
      drawn = { x0: (box.x0 - ox) / k, y0: (box.y0 - oy) / k, x1: (box.x1 - ox) / k, y1: (box.y1 - oy) / k };
    }
    stats.presents += 1;
    return true;
  }

  return {
    show,
    work,
    present,
    /** The tiles shown, in the order they are drawn: {canvas, level, x0, y0, size} (world units). */
    shown: () => drawOrder().map((t) => ({ canvas: t.front, level: t.level, x0: t.x0, y0: t.y0, size: t.size })),
    invalidate,
    invalidateAll,
    expose,
    clear,
    get level() {
      return level;
    },
    /** Whether the tiles the view needs are all painted. */
    ready: () => needed().every(done),
    /** Whether the tiles show something everywhere on screen. */
    covered: () => needed().every((tile) => (tile.queue === null ? !hole(boxOfTile(tile)) : !tile.queue.some(hole))),
    covers,
    stats: () => ({ tiles: tiles.size, level, ...stats }),
    dispose() {
      clear();
      themeWatch?.disconnect();
      probe.remove();
      screen.remove();
    },
  };
}
