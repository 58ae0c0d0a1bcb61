// Where the quick intro's spotlight, arrow and card go: the hole round the places a step points
// at, the arrow from the card towards the hole, and the card's place beside the hole, clear of
// what it should not cover. Boxes are {x, y, w, h} in window pixels.

export const HOLE_PAD = 8;
export const HOLE_MIN = 30;
export const HOLE_MAX_SHARE = 0.55;
export const ARROW_LENGTH = 26;
export const ARROW_GAP = 5;
export const HEAD_LENGTH = 15;
export const HEAD_WIDTH = 18;
export const CARD_GAP = ARROW_GAP + ARROW_LENGTH + HEAD_WIDTH; // 49
export const SIDES = Object.freeze(['below', 'above', 'right', 'left']);

const box = (x, y, w, h) => ({ x, y, w, h });
const right = (b) => b.x + b.w;
const bottom = (b) => b.y + b.h;

export function unionOf(boxes) {
  const list = boxes.filter(Boolean);
  if (list.length === 0) return null;
  const x = Math.min(...list.map((b) => b.x));
  const y = Math.min(...list.map((b) => b.y));
  return box(x, y, Math.max(...list.map(right)) - x, Math.max(...list.map(bottom)) - y);
}

export function overlapArea(a, b) {
  const w = Math.min(right(a), right(b)) - Math.max(a.x, b.x);
  const h = Math.min(bottom(a), bottom(b)) - Math.max(a.y, b.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// The hole round element boxes: their union grown by HOLE_PAD, at least HOLE_MIN each way; none
// when nothing is there, or when it would spread over more than 55 % of the view both ways.
export function holeOfBoxes(boxes, view) {
  const u = unionOf(boxes);
  if (!u) return null;
  let w = u.w + 2 * HOLE_PAD;
  let h = u.h + 2 * HOLE_PAD;
  let x = u.x - HOLE_PAD;
  let y = u.y - HOLE_PAD;
  if (w < HOLE_MIN) {
    x -= (HOLE_MIN - w) / 2;
    w = HOLE_MIN;
  }
  if (h < HOLE_MIN) {
    y -= (HOLE_MIN - h) / 2;
    h = HOLE_MIN;
  }
  if (view && w > view.w * HOLE_MAX_SHARE && h > view.h * HOLE_MAX_SHARE) return null;
  return box(x, y, w, h);
}

function viewOf(win) {
  return { w: win?.innerWidth ?? 0, h: win?.innerHeight ?? 0 };
}

// Whether an element is drawn and at least partly inside the view.
export function seenOnScreen(el) {
  if (!el || !el.isConnected || el.hidden || el.closest?.('[hidden]')) return false;
  const win = el.ownerDocument?.defaultView;
  const style = win?.getComputedStyle?.(el);
  if (style && (style.display === 'none' || style.visibility === 'hidden' || Number(style.opacity) === 0)) return false;
  const r = el.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  const v = viewOf(win);
  return r.right > 0 && r.bottom > 0 && r.left < v.w && r.top < v.h;
}

// The hole for a step's selector or selectors, in the page of `doc`.
export function holeFor(selectors, doc = globalThis.document) {
  const list = (Array.isArray(selectors) ? selectors : [selectors]).filter((s) => typeof s === 'string' && s !== '');
  const boxes = [];
  for (const selector of list) {
    let found = [];
    try {
      found = [...doc.querySelectorAll(selector)];
    } catch {
      found = [];
    }
    for (const el of found) {
      if (!seenOnScreen(el)) continue;
      const r = el.getBoundingClientRect();
      boxes.push(box(r.left, r.top, r.width, r.height));
    }
  }
  return holeOfBoxes(boxes, viewOf(doc.defaultView));
}

// The arrow on `side` of the hole (the side the card is on), pointing at the hole: a shaft of
// ARROW_LENGTH that ends ARROW_GAP from the hole's edge, and a head at that end.
export function arrowLine(hole, side) {
  const cx = hole.x + hole.w / 2;
  const cy = hole.y + hole.h / 2;
  const far = ARROW_GAP + ARROW_LENGTH;
  const ends = {
    below: [cx, bottom(hole) + far, cx, bottom(hole) + ARROW_GAP],
    above: [cx, hole.y - far, cx, hole.y - ARROW_GAP],
    right: [right(hole) + far, cy, right(hole) + ARROW_GAP, cy],
    left: [hole.x - far, cy, hole.x - ARROW_GAP, cy],
  };
  const [x1, y1, x2, y2] = ends[side] ?? ends.below;
  const ux = Math.sign(x2 - x1);
  const uy = Math.sign(y2 - y1);
  const bx = x2 - ux * HEAD_LENGTH;
  const by = y2 - uy * HEAD_LENGTH;
  const half = HEAD_WIDTH / 2;
  const head = [
    [x2, y2],
    [bx + uy * half, by - ux * half],
    [bx - uy * half, by + ux * half],
  ];
  return { x1, y1, x2, y2, head };
}

function besideHole(hole, card, view, gap, side) {
  const clampX = (x) => Math.min(Math.max(x, gap), view.w - gap - card.w);
  const clampY = (y) => Math.min(Math.max(y, gap), view.h - gap - card.h);
  const cx = clampX(hole.x + hole.w / 2 - card.w / 2);
  const cy = clampY(hole.y + hole.h / 2 - card.h / 2);
  const at = {
    below: [cx, bottom(hole) + gap],
    above: [cx, hole.y - gap - card.h],
    right: [right(hole) + gap, cy],
    left: [hole.x - gap - card.w, cy],
  }[side];
  return box(at[0], at[1], card.w, card.h);
}

const inside = (b, view) => b.x >= 0 && b.y >= 0 && right(b) <= view.w && bottom(b) <= view.h;
const covered = (b, obstacles) => obstacles.reduce((sum, o) => sum + overlapArea(b, o), 0);

// A place that covers an obstacle slid along its side of the hole until it clears that
// obstacle, as long as the arrow (at the hole's centre line) still meets the card: in a small
// window the card below a card sits just left of the menu that card opened, not over its edge.
const SLIDE_MARGIN = 12;
function slidClear(t, hole, view, obstacles) {
  if (t.overlap === 0) return [];
  const across = t.side === 'below' || t.side === 'above';
  const out = [];
  for (const o of obstacles) {
    if (overlapArea(t, o) === 0) continue;
    const spots = across
      ? [o.x - SLIDE_MARGIN - t.w, right(o) + SLIDE_MARGIN].map((x) => box(x, t.y, t.w, t.h))
      : [o.y - SLIDE_MARGIN - t.h, bottom(o) + SLIDE_MARGIN].map((y) => box(t.x, y, t.w, t.h));
    for (const b of spots) {
      const meets = across
        ? b.x + ARROW_GAP <= hole.x + hole.w / 2 && right(b) - ARROW_GAP >= hole.x + hole.w / 2
        : b.y + ARROW_GAP <= hole.y + hole.h / 2 && bottom(b) - ARROW_GAP >= hole.y + hole.h / 2;
      if (meets && inside(b, view)) out.push({ ...b, side: t.side, overlap: covered(b, obstacles) });
    }
  }
  return out;
}

// The card's place: {x, y, side, overlap}; `side` null when it is centred in the view.
export function placeCard(hole, card, view, gap = CARD_GAP, obstacles = []) {
  const centred = { x: (view.w - card.w) / 2, y: (view.h - card.h) / 2, side: null, overlap: 0 };
  if (!hole) return centred;
  const round = (around) =>
    SIDES.map((side) => {
      const b = besideHole(around, card, view, gap, side);
      return { ...b, side, overlap: covered(b, obstacles) };
    });
  const tried = round(hole);
  if (tried.some((t) => t.overlap > 0)) {
    const inWay = obstacles.filter((o) => tried.some((t) => overlapArea(t, o) > 0));
    tried.push(...round(unionOf([hole, ...inWay])));
  }
  tried.push(...tried.flatMap((t) => slidClear(t, hole, view, obstacles)));
  let best = null;
  for (const t of tried) if (inside(t, view) && (best === null || t.overlap < best.overlap)) best = t;
  return best ? { x: best.x, y: best.y, side: best.side, overlap: best.overlap } : centred;
}

const OBSTACLE_SELECTORS = Object.freeze([
  '.menu-flyout',
  '.grid-panel',
  '.util-panel',
  '.export-panel',
  '.search-panel',
  '.ai-panel',
]);

// What the card should not cover: open menus and panels, and (when asked) the board's cards but
// the one named in `except`.
export function obstaclesFor(doc = globalThis.document, { includeNodes = false, except = null } = {}) {
  const out = [];
  const selectors = includeNodes ? [...OBSTACLE_SELECTORS, '.board-world .node'] : OBSTACLE_SELECTORS;
  for (const el of doc.querySelectorAll(selectors.join(','))) {
    if (except && el.getAttribute('data-id') === except) continue;
    if (!seenOnScreen(el)) continue;
    const r = el.getBoundingClientRect();
    out.push(box(r.left, r.top, r.width, r.height));
  }
  return out;
}
