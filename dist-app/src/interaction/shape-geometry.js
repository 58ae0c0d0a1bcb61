// Geometry of the free shapes: outlines, handles, resizing (also with a kept
// proportion and under rotation), rotation by dragging, rotated bounds,
// placement from a drag, line ends, scaling, the hit band and the insert
// catalog. Boxes are {x, y, w, h} in world pixels, top-left corner; a line
// shape's box is the bounding box of its two ends and `from` names the corner
// of its tail. Rotations are in degrees, clockwise on screen.

export const SHAPE_MIN_PX = 12;
export const BOX_CAP = 10000;
export const SHAPE_HIT_GROW = 0.05;
export const ARROW_HEAD_PX = 18;
export const ROTATE_SNAP_DEG = 15;

const row = (id, category, label) => Object.freeze({ id, category, label });

export const BOARD_SHAPES = Object.freeze([
  row('rectangle', 'Basic', 'Rectangle'),
  row('rounded-rectangle', 'Basic', 'Rounded rectangle'),
  row('ellipse', 'Basic', 'Ellipse'),
  row('circle', 'Basic', 'Circle'),
  row('line', 'Lines', 'Straight line'),
  row('arc', 'Lines', 'Arc'),
  row('arrow', 'Arrows', 'Arrow'),
  row('double-arrow', 'Arrows', 'Double arrow'),
  row('triangle', 'Polygons', 'Triangle'),
  row('diamond', 'Polygons', 'Diamond'),
  row('pentagon', 'Polygons', 'Pentagon'),
  row('hexagon', 'Polygons', 'Hexagon'),
  row('star', 'Symbols', 'Star'),
  row('check', 'Symbols', 'Check mark'),
  row('cross', 'Symbols', 'Cross'),
  row('highlight-region', 'Review', 'Highlight region'),
  row('redaction-region', 'Privacy', 'Redaction region'),
]);

const handle = (id, kind, fx, fy) => Object.freeze({ id, kind, fx, fy });

export const SHAPE_HANDLES = Object.freeze([
  handle('nw', 'corner', 0, 0),
  handle('n', 'side', 0.5, 0),
  handle('ne', 'corner', 1, 0),
  handle('e', 'side', 1, 0.5),
  handle('se', 'corner', 1, 1),
  handle('s', 'side', 0.5, 1),
  handle('sw', 'corner', 0, 1),
  handle('w', 'side', 0, 0.5),
]);

const HANDLE_BY_ID = new Map(SHAPE_HANDLES.map((h) => [h.id, h]));
const LINE_SHAPES = new Set(['line', 'arc', 'arrow', 'double-arrow']);
const RATIO_LOCKED = new Set(['circle']);
const FILL_OPACITY = Object.freeze({ 'highlight-region': 0.3, 'redaction-region': 1 });
const CORNERS = Object.freeze(['nw', 'ne', 'se', 'sw']);
const OPPOSITE = Object.freeze({ nw: 'se', ne: 'sw', se: 'nw', sw: 'ne' });
const HANDLE_ANGLE = Object.freeze({ n: 0, ne: 45, e: 90, se: 135, s: 180, sw: 225, w: 270, nw: 315 });
const CURSOR_AXES = Object.freeze(['ns', 'nesw', 'ew', 'nwse']);

const isNum = (v) => typeof v === 'number' && Number.isFinite(v);
const num = (v, def = 0) => (isNum(v) ? v : def);
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));
const r2 = (v) => Math.round(v * 100) / 100 + 0;
const rad = (deg) => (deg * Math.PI) / 180;
const turned = (deg) => isNum(deg) && ((deg % 360) + 360) % 360 !== 0;

/** Line shapes: their box is spanned by two ends and either side may be 0. */
export function isLineShape(type) {
  return LINE_SHAPES.has(type);
}

/** Shapes whose sides keep one proportion. */
export function isRatioLocked(type) {
  return RATIO_LOCKED.has(type);
}

export function shapeFillOpacity(type) {
  return Object.hasOwn(FILL_OPACITY, type) ? FILL_OPACITY[type] : 0;
}

export function shapeHasInk(type) {
  return shapeFillOpacity(type) > 0;
}

export function shapeHasBorder(type) {
  return type !== 'redaction-region';
}

export function shapeBorderWidth(type, border) {
  return shapeHasBorder(type) ? Math.max(0, num(border)) : 0;
}

/** The stroke width of the hit path: the border plus a margin that grows with the shape. */
export function shapeHitBand(box, type) {
  const w = num(box?.w);
  const h = num(box?.h);
  const d = isLineShape(type) ? Math.hypot(w, h) : Math.min(w, h);
  return shapeBorderWidth(type, box?.border) + 2 * SHAPE_HIT_GROW * d;
}

function tailCorner(from) {
  return Object.hasOwn(OPPOSITE, from) ? from : 'nw';
}

function cornerPoint(corner, w, h) {
  return { x: corner.includes('e') ? w : 0, y: corner.includes('s') ? h : 0 };
}

const pt = (p) => `${r2(p.x)} ${r2(p.y)}`;

function arrowHead(from, tip) {
  const dx = tip.x - from.x;
  const dy = tip.y - from.y;
  const length = Math.hypot(dx, dy);
  const unit = length || 1;
  const u = { x: dx / unit, y: dy / unit };
  const back = Math.min(ARROW_HEAD_PX, length * 0.4);
  const wing = back / 2;
  const base = { x: tip.x - u.x * back, y: tip.y - u.y * back };
  const n = { x: -u.y, y: u.x };
  return `M${pt({ x: base.x + wing * n.x, y: base.y + wing * n.y })}L${pt(tip)}L${pt({ x: base.x - wing * n.x, y: base.y - wing * n.y })}`;
}

function ellipsePoints(count, w, h, innerEvery = 0, inner = 1) {
  const points = [];
  for (let i = 0; i < count; i++) {
    const k = innerEvery && i % innerEvery === 1 ? inner : 1;
    const a = rad(-90 + (i * 360) / count);
    points.push({ x: w / 2 + (w / 2) * k * Math.cos(a), y: h / 2 + (h / 2) * k * Math.sin(a) });
  }
  return points;
}

const polygon = (points) => `M${points.map(pt).join('L')}Z`;

/** The outline path of a shape type in its own box, numbers to two decimals. */
export function shapePath(type, w, h, from) {
  if (isLineShape(type)) {
    const W = Math.max(0, num(w));
    const H = Math.max(0, num(h));
    const tailId = tailCorner(from);
    const tail = cornerPoint(tailId, W, H);
    const head = cornerPoint(OPPOSITE[tailId], W, H);
    const line = `M${pt(tail)}L${pt(head)}`;
    switch (type) {
      case 'arc':
        return `M${pt(tail)}A${r2(W)} ${r2(H)} 0 0 1 ${pt(head)}`;
      case 'arrow':
        return line + arrowHead(tail, head);
      case 'double-arrow':
        return line + arrowHead(tail, head) + arrowHead(head, tail);
      default:
        return line;
    }
  }
  const W = Math.max(1, num(w, 1));
  const H = Math.max(1, num(h, 1));
  switch (type) {
    case 'rounded-rectangle': {
      const r = Math.min(W, H) * 0.18;
      const a = `A${r2(r)} ${r2(r)} 0 0 1 `;
      return (
        `M${r2(r)} 0L${r2(W - r)} 0${a}${r2(W)} ${r2(r)}L${r2(W)} ${r2(H - r)}${a}${r2(W - r)} ${r2(H)}` +
        `L${r2(r)} ${r2(H)}${a}0 ${r2(H - r)}L0 ${r2(r)}${a}${r2(r)} 0Z`
      );
    }
    case 'ellipse':
    case 'circle': {
      const a = `A${r2(W / 2)} ${r2(H / 2)} 0 1 1 `;
      return `M0 ${r2(H / 2)}${a}${r2(W)} ${r2(H / 2)}${a}0 ${r2(H / 2)}Z`;
    }
    case 'triangle':
      return polygon(ellipsePoints(3, W, H));
    case 'pentagon':
      return polygon(ellipsePoints(5, W, H));
    case 'hexagon':
      return polygon(ellipsePoints(6, W, H));
    case 'diamond':
      return polygon([
        { x: W / 2, y: 0 },
        { x: W, y: H / 2 },
        { x: W / 2, y: H },
        { x: 0, y: H / 2 },
      ]);
    case 'star':
      return polygon(ellipsePoints(10, W, H, 2, 0.382));
    case 'check':
      return `M${pt({ x: 0.14 * W, y: 0.54 * H })}L${pt({ x: 0.4 * W, y: 0.82 * H })}L${pt({ x: 0.86 * W, y: 0.18 * H })}`;
    case 'cross':
      return `M0 0L${pt({ x: W, y: H })}M${r2(W)} 0L0 ${r2(H)}`;
    default:
      return `M0 0L${r2(W)} 0L${r2(W)} ${r2(H)}L0 ${r2(H)}Z`;
  }
}

/** The two ends of a line shape's box: the tail at its `from` corner, the head opposite. */
export function lineEndHandles(box) {
  const w = num(box?.w);
  const h = num(box?.h);
  const tail = tailCorner(box?.from);
  const head = OPPOSITE[tail];
  return { tail: { handle: tail, ...cornerPoint(tail, w, h) }, head: { handle: head, ...cornerPoint(head, w, h) } };
}

/**
 * The eight handles of a shape's box, relative to its top-left corner, with
 * whether each is enabled: line shapes only their two ends (marked "tail" and
 * "head"), proportion-locked shapes only their corners.
 */
export function shapeHandleAnchors(box, type) {
  const w = num(box?.w);
  const h = num(box?.h);
  const ends = isLineShape(type) ? lineEndHandles(box) : null;
  return SHAPE_HANDLES.map((hd) => {
    let enabled = true;
    let end = null;
    if (ends) {
      end = hd.id === ends.tail.handle ? 'tail' : hd.id === ends.head.handle ? 'head' : null;
      enabled = end !== null;
    } else if (isRatioLocked(type)) {
      enabled = hd.kind === 'corner';
    }
    return { handle: hd.id, kind: hd.kind, x: w * hd.fx, y: h * hd.fy, enabled, end };
  });
}

/** Resizing by a grip: the edges the handle names move by the offset, the others stay. */
export function resizeBox(start, handleId, delta) {
  const hd = typeof handleId === 'string' ? handleId : '';
  const x0 = num(start?.x);
  const y0 = num(start?.y);
  const w0 = num(start?.w, SHAPE_MIN_PX);
  const h0 = num(start?.h, SHAPE_MIN_PX);
  const dx = num(delta?.x);
  const dy = num(delta?.y);
  let w = w0;
  let h = h0;
  let x = x0;
  let y = y0;
  if (hd.includes('e')) w = clamp(w0 + dx, SHAPE_MIN_PX, BOX_CAP);
  if (hd.includes('w')) {
    w = clamp(w0 - dx, SHAPE_MIN_PX, BOX_CAP);
    x = x0 + (w0 - w);
  }
  if (hd.includes('s')) h = clamp(h0 + dy, SHAPE_MIN_PX, BOX_CAP);
  if (hd.includes('n')) {
    h = clamp(h0 - dy, SHAPE_MIN_PX, BOX_CAP);
    y = y0 + (h0 - h);
  }
  return { x: Math.round(x), y: Math.round(y), w: Math.round(w), h: Math.round(h) };
}

/** Resizing with the proportion kept (corner grips only); otherwise plain `resizeBox`. */
export function resizeShapeBox(start, handleId, delta, ratio) {
  if (!ratio || !CORNERS.includes(handleId)) return resizeBox(start, handleId, delta);
  const w0 = num(start?.w, SHAPE_MIN_PX) || SHAPE_MIN_PX;
  const h0 = num(start?.h, SHAPE_MIN_PX) || SHAPE_MIN_PX;
  const east = handleId.includes('e');
  const south = handleId.includes('s');
  const gx = east ? num(delta?.x) : -num(delta?.x);
  const gy = south ? num(delta?.y) : -num(delta?.y);
  let w;
  let h;
  if (gx / w0 >= gy / h0) {
    w = w0 + gx;
    h = (w * h0) / w0;
  } else {
    h = h0 + gy;
    w = (h * w0) / h0;
  }
  return resizeBox(start, handleId, { x: (w - w0) * (east ? 1 : -1), y: (h - h0) * (south ? 1 : -1) });
}

/** Turns a vector by `deg` degrees. */
export function rotateVector(v, deg) {
  const a = rad(num(deg));
  const x = num(v?.x);
  const y = num(v?.y);
  return { x: x * Math.cos(a) - y * Math.sin(a), y: x * Math.sin(a) + y * Math.cos(a) };
}

/** The centre of a box. */
export function shapeCentre(box) {
  return { x: num(box?.x) + num(box?.w) / 2, y: num(box?.y) + num(box?.h) / 2 };
}

/** The point `gap` beyond the middle of the shape's top edge, on the turned shape. */
export function shapeTopAnchor(box, deg, gap = 0) {
  const c = shapeCentre(box);
  const v = rotateVector({ x: 0, y: -(num(box?.h) / 2 + num(gap)) }, deg);
  return { x: c.x + v.x, y: c.y + v.y };
}

/**
 * Resizing a turned shape: the pointer offset is taken into the shape's frame,
 * and the box is shifted so the side opposite the grip stays put on screen.
 */
export function resizeRotatedBox(start, handleId, delta, deg, ratio) {
  const local = rotateVector(delta, -num(deg));
  const box = resizeShapeBox(start, handleId, local, ratio);
  if (!turned(deg)) return box;
  const before = shapeCentre({
    x: num(start?.x),
    y: num(start?.y),
    w: num(start?.w, SHAPE_MIN_PX),
    h: num(start?.h, SHAPE_MIN_PX),
  });
  const after = shapeCentre(box);
  const shift = { x: after.x - before.x, y: after.y - before.y };
  const turnedShift = rotateVector(shift, deg);
  return {
    ...box,
    x: Math.round(box.x + turnedShift.x - shift.x),
    y: Math.round(box.y + turnedShift.y - shift.y),
  };
}

function wrapDegrees(deg) {
  const d = ((deg % 360) + 360) % 360;
  const tenth = Math.round(d * 10) / 10;
  return tenth >= 360 ? 0 : tenth + 0;
}

/** The rotation after dragging the rotate badge from one point to another round the centre. */
export function rotationForDrag(centre, from, to, start, snap) {
  const cx = num(centre?.x);
  const cy = num(centre?.y);
  const a0 = Math.atan2(num(from?.y) - cy, num(from?.x) - cx);
  const a1 = Math.atan2(num(to?.y) - cy, num(to?.x) - cx);
  const raw = num(start) + ((a1 - a0) * 180) / Math.PI;
  const stepped = snap ? Math.round(raw / ROTATE_SNAP_DEG) * ROTATE_SNAP_DEG : Math.round(raw * 10) / 10;
  return wrapDegrees(stepped);
}

/** The upright box that holds the turned one, round the same centre. */
export function rotatedBounds(box, deg) {
  const x = num(box?.x);
  const y = num(box?.y);
  const w = num(box?.w);
  const h = num(box?.h);
  if (!turned(deg)) return { x, y, w, h };
  const c = Math.abs(Math.cos(rad(deg)));
  const s = Math.abs(Math.sin(rad(deg)));
  const W = w * c + h * s;
  const H = w * s + h * c;
  return { x: x + w / 2 - W / 2, y: y + h / 2 - H / 2, w: W, h: H };
}

/** The SVG transform that seats a shape: its position, then its turn about its own centre. */
export function shapeSeatTransform(box, deg) {
  const seat = `translate(${Math.round(num(box?.x)) + 0} ${Math.round(num(box?.y)) + 0})`;
  if (!turned(deg)) return seat;
  return `${seat} rotate(${r2(deg)} ${r2(num(box?.w) / 2)} ${r2(num(box?.h) / 2)})`;
}

/** The resize cursor axis of a grip on a shape turned by `deg`. */
export function gripCursorAxis(handleId, deg) {
  const base = Object.hasOwn(HANDLE_ANGLE, handleId) ? HANDLE_ANGLE[handleId] : 0;
  const eighth = ((Math.round((base + num(deg)) / 45) % 8) + 8) % 8;
  return CURSOR_AXES[eighth % 4];
}

/**
 * A shape's sides times a factor, within its floor and the cap; a line that
 * would end shorter than the floor (but not 0) is stretched to it, direction kept.
 */
export function scaleShapeBox(box, factor, type) {
  const f = isNum(factor) && factor > 0 ? factor : 1;
  const line = isLineShape(type);
  const floor = line ? 0 : SHAPE_MIN_PX;
  let w = clamp(num(box?.w) * f, floor, BOX_CAP);
  let h = clamp(num(box?.h) * f, floor, BOX_CAP);
  if (line) {
    const length = Math.hypot(w, h);
    if (length > 0 && length < SHAPE_MIN_PX) {
      w = (w * SHAPE_MIN_PX) / length;
      h = (h * SHAPE_MIN_PX) / length;
    }
  }
  return { w: Math.round(w), h: Math.round(h) };
}

/** The box and ends of a line from tail to head on a shape turned by `deg`. */
export function lineBoxFromEnds(tail, head, deg) {
  const t = { x: num(tail?.x), y: num(tail?.y) };
  const hd = { x: num(head?.x), y: num(head?.y) };
  const off = rotateVector({ x: hd.x - t.x, y: hd.y - t.y }, -num(deg));
  const w = Math.round(Math.min(BOX_CAP, Math.abs(off.x)));
  const h = Math.round(Math.min(BOX_CAP, Math.abs(off.y)));
  const mid = { x: (t.x + hd.x) / 2, y: (t.y + hd.y) / 2 };
  return {
    x: Math.round(mid.x - w / 2),
    y: Math.round(mid.y - h / 2),
    w,
    h,
    from: (off.y >= 0 ? 'n' : 's') + (off.x >= 0 ? 'w' : 'e'),
  };
}

/** The box a drag from a to b places, or null when the drag is too small. */
export function placementBox(a, b, type) {
  const ax = num(a?.x);
  const ay = num(a?.y);
  const bx = num(b?.x);
  const by = num(b?.y);
  if (isLineShape(type)) {
    if (Math.hypot(bx - ax, by - ay) < SHAPE_MIN_PX) return null;
    return lineBoxFromEnds({ x: ax, y: ay }, { x: bx, y: by }, 0);
  }
  let w = Math.abs(bx - ax);
  let h = Math.abs(by - ay);
  if (w < SHAPE_MIN_PX && h < SHAPE_MIN_PX) return null;
  if (isRatioLocked(type)) w = h = Math.max(w, h);
  return {
    x: Math.round(Math.min(ax, bx)),
    y: Math.round(Math.min(ay, by)),
    w: Math.round(clamp(w, SHAPE_MIN_PX, BOX_CAP)),
    h: Math.round(clamp(h, SHAPE_MIN_PX, BOX_CAP)),
    from: (by >= ay ? 'n' : 's') + (bx >= ax ? 'w' : 'e'),
  };
}

/** Where a dragged line end may go: at least the floor away from the fixed end, same direction. */
export function lineReach(anchor, to) {
  const ax = num(anchor?.x);
  const ay = num(anchor?.y);
  const dx = num(to?.x) - ax;
  const dy = num(to?.y) - ay;
  const length = Math.hypot(dx, dy);
  if (length >= SHAPE_MIN_PX) return { x: ax + dx, y: ay + dy };
  if (length === 0) return { x: ax + SHAPE_MIN_PX, y: ay };
  return { x: ax + (dx * SHAPE_MIN_PX) / length, y: ay + (dy * SHAPE_MIN_PX) / length };
}

/** A handle's point on the board, turned with the shape about its centre. */
export function shapeHandleWorld(box, handleId, deg) {
  const hd = HANDLE_BY_ID.get(handleId) ?? HANDLE_BY_ID.get('nw');
  const c = shapeCentre(box);
  const v = rotateVector({ x: num(box?.w) * (hd.fx - 0.5), y: num(box?.h) * (hd.fy - 0.5) }, deg);
  return { x: c.x + v.x, y: c.y + v.y };
}

/** A line's length: its box diagonal. */
export function shapeLength(box) {
  return Math.hypot(num(box?.w), num(box?.h));
}

/** The box with its sides scaled so the diagonal is `length` (held within the floor and the cap). */
export function lineBoxForLength(box, length) {
  const target = clamp(num(length, SHAPE_MIN_PX), SHAPE_MIN_PX, BOX_CAP);
  const w = Math.abs(num(box?.w));
  const h = Math.abs(num(box?.h));
  const now = Math.hypot(w, h);
  const out = { ...(box && typeof box === 'object' ? box : {}) };
  if (now === 0) return { ...out, w: Math.round(target), h: 0 };
  return { ...out, w: Math.round((w * target) / now), h: Math.round((h * target) / now) };
}

/** The insert menu: the board shapes grouped by category in first-appearance order. */
export function insertCatalog() {
  const groups = new Map();
  for (const s of BOARD_SHAPES) {
    if (!groups.has(s.category)) groups.set(s.category, []);
    groups.get(s.category).push({ id: s.id, label: s.label });
  }
  return [...groups].map(([category, shapes]) => ({ category, shapes }));
}
