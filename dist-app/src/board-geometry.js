// The board's pure geometry: the camera (world <-> screen, zoom, fitting),
// the shapes of the cables between cards, routing them around cards, and the
// hit test for the cable under the pointer. No page, no document: boxes in,
// numbers and path texts out.

import { createBoxIndex } from './box-index.js';

export const MIN_SCALE = 0.05;
export const MAX_SCALE = 4;
export const SCALE_QUANTUM = 0.0001;
export const SCALE_FLOOR = 0.0001;

export const PORT_SLACK = 0.42;
export const LEAST_SLACK = 18;
export const MOST_SLACK = 120;
export const MERGE_STEM_REACH = 0.8;
export const FOCUS_PADDING = 56;
export const FOCUS_MULTI_LOOSENESS = 1 / 6;
export const COIL_PITCH = 7;
export const COIL_AMP = 2.5;
export const COIL_TURN_CAP = 1000;
export const TRACK_PITCH = 6;
export const LEAST_LEG = 14;
export const CHANNEL_BAND = 24;
export const ROUTE_OBSTACLE_CAP = 8;
export const ROUTE_MARGIN = 64;
export const INDEX_CELL = 512;
export const INDEX_FROM = 64;
export const HIT_SAMPLES = 24;
export const HIT_TOLERANCE = 8;
export const OBSTACLE_PAD = 8;
export const CLEAR_STEP = 12;
export const CLEAR_TRIES = 24;

const EPS = 1e-6;

// ------------------------------------------------------------------ camera

const num = (v, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

/** The value held within [min, max]; not a finite number gives the lower bound. */
export function clampScale(value, min = MIN_SCALE, max = MAX_SCALE) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return min;
  return Math.min(max, Math.max(min, value));
}

/** Four decimals, except that a tiny positive scale is kept rather than rounded to 0. */
export function roundScale(value) {
  if (!Number.isFinite(value)) return value;
  if (value > 0 && value < SCALE_QUANTUM) return value;
  return Math.round(value * 1e4) / 1e4;
}

/** A length on whole device pixels. */
export function snapToDevice(value, dpr) {
  const ratio = Number.isFinite(dpr) && dpr > 0 ? dpr : 1;
  return Math.round(value * ratio) / ratio;
}

/** The camera the page transform and the grid use; the stored one keeps full precision. */
export function quantizeCamera(camera, dpr) {
  return { x: snapToDevice(camera.x, dpr), y: snapToDevice(camera.y, dpr), scale: roundScale(camera.scale) };
}

function cornerOf(rect) {
  if (!rect) return { x: 0, y: 0 };
  return { x: num(rect.left ?? rect.x), y: num(rect.top ?? rect.y) };
}

export function worldFromScreen(camera, point, rect) {
  const c = cornerOf(rect);
  return { x: (point.x - c.x - camera.x) / camera.scale, y: (point.y - c.y - camera.y) / camera.scale };
}

export function screenFromWorld(camera, point, rect) {
  const c = cornerOf(rect);
  return { x: point.x * camera.scale + camera.x + c.x, y: point.y * camera.scale + camera.y + c.y };
}

/**
 * Zoom by `factor` about a screen point: the world point under it stays
 * there. A factor that is not a positive finite number keeps the scale.
 */
export function zoomAnchored(camera, factor, screenPoint, rect, { min = MIN_SCALE, max = MAX_SCALE } = {}) {
  const f = Number.isFinite(factor) && factor > 0 ? factor : 1;
  const scale = clampScale(roundScale(camera.scale * f), min, max);
  const world = worldFromScreen(camera, screenPoint, rect);
  const c = cornerOf(rect);
  return { x: screenPoint.x - c.x - world.x * scale, y: screenPoint.y - c.y - world.y * scale, scale };
}

function sizeOf(rect) {
  return { w: num(rect?.width ?? rect?.w), h: num(rect?.height ?? rect?.h) };
}

/** The largest scale at which the bounds fit the box less the padding, capped at maxFit. */
export function containmentScale(bounds, box, padding = 0, maxFit = 1) {
  const cw = Math.max(1, bounds.maxX - bounds.minX);
  const ch = Math.max(1, bounds.maxY - bounds.minY);
  const { w, h } = sizeOf(box);
  const pad = num(padding);
  const aw = Math.max(1, w - 2 * pad);
  const ah = Math.max(1, h - 2 * pad);
  const cap = Number.isFinite(maxFit) && maxFit > 0 ? maxFit : 1;
  return Math.min(aw / cw, ah / ch, cap);
}

/** The viewport less its insets, with the left and top insets as origin. */
export function safeViewport(rect, insets = {}) {
  const { w, h } = sizeOf(rect);
  const top = num(insets?.top);
  const right = num(insets?.right);
  const bottom = num(insets?.bottom);
  const left = num(insets?.left);
  return { x: left, y: top, width: Math.max(1, w - left - right), height: Math.max(1, h - top - bottom) };
}

/** The camera that shows the bounds centred in the free part of the viewport. */
export function fitCamera(bounds, rect, { insets, padding = 0, maxFit = 1, min = MIN_SCALE, max = MAX_SCALE } = {}) {
  const safe = safeViewport(rect, insets);
  const scale = clampScale(roundScale(containmentScale(bounds, safe, padding, maxFit)), min, max);
  const cx = (bounds.minX + bounds.maxX) / 2;
  const cy = (bounds.minY + bounds.maxY) / 2;
  return { x: safe.x + safe.width / 2 - cx * scale, y: safe.y + safe.height / 2 - cy * scale, scale };
}

export function focusPadding(count, rect, insets) {
  if (!(count > 1)) return FOCUS_PADDING;
  const safe = safeViewport(rect, insets);
  return Math.max(FOCUS_PADDING, Math.min(safe.width, safe.height) * FOCUS_MULTI_LOOSENESS);
}

/** Whether the camera shows at least one of the boxes inside the viewport. */
export function cameraShowsSomething(camera, boxes, rect, minScale = SCALE_FLOOR) {
  if (!camera || !Number.isFinite(camera.x) || !Number.isFinite(camera.y)) return false;
  const s = camera.scale;
  if (!Number.isFinite(s) || s < minScale || s > MAX_SCALE) return false;
  if (!Array.isArray(boxes) || !boxes.length) return false;
  const { w, h } = sizeOf(rect);
  for (const b of boxes) {
    const x = b.x * s + camera.x;
    const y = b.y * s + camera.y;
    if (x < w && x + b.w * s > 0 && y < h && y + b.h * s > 0) return true;
  }
  return false;
}

// ------------------------------------------------------------------ cables

const centreOf = (b) => ({ x: b.x + b.w / 2, y: b.y + b.h / 2 });

/**
 * Where a cable leaves the first box and enters the second, with its axis
 * and direction (+1 towards larger coordinates).
 */
export function portsOf(first, second) {
  const ca = centreOf(first);
  const cb = centreOf(second);
  if (Math.abs(cb.y - ca.y) >= Math.abs(cb.x - ca.x)) {
    const down = cb.y >= ca.y;
    return {
      axis: 'y',
      dir: down ? 1 : -1,
      a: { x: ca.x, y: down ? first.y + first.h : first.y },
      b: { x: cb.x, y: down ? second.y : second.y + second.h },
    };
  }
  const right = cb.x >= ca.x;
  return {
    axis: 'x',
    dir: right ? 1 : -1,
    a: { x: right ? first.x + first.w : first.x, y: ca.y },
    b: { x: right ? second.x : second.x + second.w, y: cb.y },
  };
}

const alongOf = (p, axis) => (axis === 'x' ? p.x : p.y);
const acrossOf = (p, axis) => (axis === 'x' ? p.y : p.x);
const pointAt = (along, across, axis) => (axis === 'x' ? { x: along, y: across } : { x: across, y: along });
const shifted = (p, axis, d) => (axis === 'x' ? { x: p.x + d, y: p.y } : { x: p.x, y: p.y + d });

function cubic(axis, a, b, leadA, leadB, dir) {
  return { kind: 'cubic', axis, a, c1: shifted(a, axis, dir * leadA), c2: shifted(b, axis, -dir * leadB), b };
}

const boundedSlack = (span) => Math.min(MOST_SLACK, Math.max(LEAST_SLACK, Math.abs(span) * PORT_SLACK));
const openSlack = (span) => Math.max(LEAST_SLACK, Math.abs(span) * PORT_SLACK);

export function treeCable(parentBox, childBox) {
  const p = portsOf(parentBox, childBox);
  const slack = boundedSlack(alongOf(p.b, p.axis) - alongOf(p.a, p.axis));
  return cubic(p.axis, p.a, p.b, slack, slack, p.dir);
}

/**
 * Tree cables to several kids, merged per side of the parent: one stem to a
 * junction and one leg per kid. `ownersOut` receives one owner record per
 * curve, in the same order.
 */
export function mergedTreeCables(parentBox, childBoxes, ownersOut) {
  const groups = new Map();
  for (const kid of childBoxes) {
    const p = portsOf(parentBox, kid);
    const key = `${p.axis}${p.dir}`;
    if (!groups.has(key)) groups.set(key, []);
    groups.get(key).push({ kid, p });
  }
  const curves = [];
  const owners = [];
  for (const members of groups.values()) {
    if (members.length === 1) {
      const { kid } = members[0];
      curves.push(treeCable(parentBox, kid));
      owners.push({ owner: kid.id, stem: false, merged: false });
      continue;
    }
    const { axis, dir, a } = members[0].p;
    const start = alongOf(a, axis);
    let reach = Infinity;
    let acrossSum = 0;
    for (const m of members) {
      reach = Math.min(reach, Math.abs(alongOf(m.p.b, axis) - start));
      acrossSum += acrossOf(m.p.b, axis);
    }
    const stem = reach * MERGE_STEM_REACH;
    const junction = pointAt(start + dir * stem, acrossSum / members.length, axis);
    const lead = openSlack(stem);
    curves.push(cubic(axis, a, junction, lead, lead, dir));
    owners.push({ owner: null, stem: true, merged: true, kids: members.map((m) => m.kid.id) });
    for (const m of members) {
      const slack = openSlack(alongOf(m.p.b, axis) - alongOf(junction, axis));
      curves.push(cubic(axis, junction, m.p.b, slack, slack, dir));
      owners.push({ owner: m.kid.id, stem: false, merged: true });
    }
  }
  if (Array.isArray(ownersOut)) ownersOut.push(...owners);
  return curves;
}

function freeCable(first, second) {
  const a = centreOf(first);
  const b = centreOf(second);
  const lean = Math.min(40, Math.max(10, Math.hypot(b.x - a.x, b.y - a.y) * 0.18));
  return { kind: 'cubic', axis: 'free', a, c1: { x: a.x + lean, y: a.y }, c2: { x: b.x - lean, y: b.y }, b };
}

export function commentCable(ownerBox, commentBox) {
  return freeCable(ownerBox, commentBox);
}

export function companionCable(aBox, bBox) {
  return freeCable(aBox, bBox);
}

export function sampleCurve(curve, t) {
  const u = 1 - t;
  const k0 = u * u * u;
  const k1 = 3 * u * u * t;
  const k2 = 3 * u * t * t;
  const k3 = t * t * t;
  return {
    x: k0 * curve.a.x + k1 * curve.c1.x + k2 * curve.c2.x + k3 * curve.b.x,
    y: k0 * curve.a.y + k1 * curve.c1.y + k2 * curve.c2.y + k3 * curve.b.y,
  };
}

export function sampleTangent(curve, t) {
  const u = 1 - t;
  const dx = 3 * u * u * (curve.c1.x - curve.a.x) + 6 * u * t * (curve.c2.x - curve.c1.x) + 3 * t * t * (curve.b.x - curve.c2.x);
  const dy = 3 * u * u * (curve.c1.y - curve.a.y) + 6 * u * t * (curve.c2.y - curve.c1.y) + 3 * t * t * (curve.b.y - curve.c2.y);
  const len = Math.hypot(dx, dy);
  if (!(len > 0)) return { x: 1, y: 0 };
  return { x: dx / len, y: dy / len };
}

function fmt(v) {
  const r = Math.round(v * 100) / 100;
  return Object.is(r, -0) ? '0' : String(r);
}

const pt = (p) => `${fmt(p.x)} ${fmt(p.y)}`;

export function cubicToPath(curve) {
  return `M${pt(curve.a)} C${pt(curve.c1)} ${pt(curve.c2)} ${pt(curve.b)}`;
}

const mid = (p, q) => ({ x: (p.x + q.x) / 2, y: (p.y + q.y) / 2 });
const PIECE_DEPTH = 16;

/**
 * The same line in pieces no wider or taller than `side` (world units), each with its box
 * {x0, y0, x1, y1} and either a `curve` (a cubic) or a `line` ({p, q}): a cubic halved again and
 * again (the pieces trace it exactly), a routed line cut at its corners and along its long runs.
 * With `clip` (a box), only the pieces that can meet it, and a half of a cubic that cannot is
 * not cut further. `piecePath` writes a piece as path data.
 */
export function piecePath(piece) {
  return piece.curve ? cubicToPath(piece.curve) : `M${pt(piece.line.p)} L${pt(piece.line.q)}`;
}

export function linePieces(shaped, side, clip = null) {
  const out = [];
  const away = (b) => clip && (b.x1 < clip.x0 || b.x0 > clip.x1 || b.y1 < clip.y0 || b.y0 > clip.y1);
  if (shaped?.kind === 'ortho') {
    const points = shaped.points ?? [];
    for (let i = 1; i < points.length; i++) {
      const a = points[i - 1];
      const b = points[i];
      const n = Math.max(1, Math.ceil(Math.max(Math.abs(b.x - a.x), Math.abs(b.y - a.y)) / side));
      for (let k = 0; k < n; k++) {
        const p = { x: a.x + ((b.x - a.x) * k) / n, y: a.y + ((b.y - a.y) * k) / n };
        const q = { x: a.x + ((b.x - a.x) * (k + 1)) / n, y: a.y + ((b.y - a.y) * (k + 1)) / n };
        const piece = { x0: Math.min(p.x, q.x), y0: Math.min(p.y, q.y), x1: Math.max(p.x, q.x), y1: Math.max(p.y, q.y), line: { p, q } };
        if (!away(piece)) out.push(piece);
      }
    }
    return out;
  }
  const stack = [[shaped, 0]];
  while (stack.length) {
    const [c, depth] = stack.pop();
    const xs = [c.a.x, c.c1.x, c.c2.x, c.b.x];
    const ys = [c.a.y, c.c1.y, c.c2.y, c.b.y];
    const box = { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
    if (away(box)) continue; // the curve keeps inside its control points' box
    if (depth >= PIECE_DEPTH || (box.x1 - box.x0 <= side && box.y1 - box.y0 <= side)) {
      out.push({ ...box, curve: c });
      continue;
    }
    // de Casteljau at one half
    const ab = mid(c.a, c.c1);
    const bc = mid(c.c1, c.c2);
    const cd = mid(c.c2, c.b);
    const abc = mid(ab, bc);
    const bcd = mid(bc, cd);
    const m = mid(abc, bcd);
    stack.push([{ ...c, a: m, c1: bcd, c2: cd, b: c.b }, depth + 1], [{ ...c, a: c.a, c1: ab, c2: abc, b: m }, depth + 1]);
  }
  return out;
}

export function orthoToPath(route) {
  const points = route.points ?? [];
  if (!points.length) return '';
  return `M${pt(points[0])}${points.slice(1).map((p) => ` L${pt(p)}`).join('')}`;
}

/** A companion line drawn as a coil of small alternating arcs along the curve. */
export function coilToPath(curve) {
  let length = 0;
  let prev = curve.a;
  for (let i = 1; i <= 8; i++) {
    const p = sampleCurve(curve, i / 8);
    length += Math.hypot(p.x - prev.x, p.y - prev.y);
    prev = p;
  }
  const turns = Math.max(2, Math.min(COIL_TURN_CAP, Math.round(length / COIL_PITCH)));
  const parts = [`M${pt(curve.a)}`];
  for (let i = 1; i <= turns; i++) {
    const tm = (i - 0.5) / turns;
    const mid = sampleCurve(curve, tm);
    const tan = sampleTangent(curve, tm);
    const side = i % 2 === 1 ? 1 : -1;
    const ctrl = { x: mid.x - tan.y * COIL_AMP * side, y: mid.y + tan.x * COIL_AMP * side };
    parts.push(` Q${pt(ctrl)} ${pt(sampleCurve(curve, i / turns))}`);
  }
  return parts.join('');
}

// --------------------------------------------------------- obstacles, clear

function idSet(ids) {
  if (ids instanceof Set) return ids;
  if (Array.isArray(ids)) return new Set(ids);
  return new Set();
}

/** Cards' boxes grown by a padding, the skipped ids left out, sorted by top edge. */
export function buildObstacles(boxes, pad = OBSTACLE_PAD, skipIds) {
  const skip = idSet(skipIds);
  const p = num(pad, OBSTACLE_PAD);
  const out = [];
  for (const b of boxes ?? []) {
    if (!b || skip.has(b.id)) continue;
    out.push({ id: b.id, x0: b.x - p, y0: b.y - p, x1: b.x + b.w + p, y1: b.y + b.h + p });
  }
  return out.sort((a, b) => a.y0 - b.y0);
}

/** The first height near the preferred one that no obstacle covers over [x0, x1]. */
export function pickClearY(obstacles, x0, x1, preferredY, step = CLEAR_STEP, ignore) {
  const skip = idSet(ignore);
  const lo = Math.min(x0, x1);
  const hi = Math.max(x0, x1);
  const blocked = (y) => {
    for (const o of obstacles) {
      if (o.y0 > y) break; // sorted by top edge
      if (skip.has(o.id)) continue;
      if (o.y1 >= y && o.x0 <= hi && o.x1 >= lo) return true;
    }
    return false;
  };
  if (!blocked(preferredY)) return preferredY;
  for (let k = 1; k <= CLEAR_TRIES; k++) {
    const above = preferredY - k * step;
    if (!blocked(above)) return above;
    const below = preferredY + k * step;
    if (!blocked(below)) return below;
  }
  return preferredY;
}

/** A vertical tree cable whose middle crosses a card is bent to a clear height. */
export function avoidObstacles(curve, obstacles, ignoreIds, step = CLEAR_STEP) {
  if (!curve || curve.kind !== 'cubic' || curve.axis !== 'y') return curve;
  const preferred = (curve.a.y + curve.b.y) / 2;
  const y = pickClearY(obstacles ?? [], curve.a.x, curve.b.x, preferred, step, ignoreIds);
  if (y === preferred) return curve;
  return { ...curve, c1: { x: curve.a.x, y }, c2: { x: curve.b.x, y } };
}

// ----------------------------------------------------------------- routing

const obstacleIndexes = new WeakMap();

function obstacleIndexFor(obstacles) {
  let index = obstacleIndexes.get(obstacles);
  if (!index) {
    index = createBoxIndex(INDEX_CELL, { bigCells: 256 });
    obstacles.forEach((o, i) => index.insert(i, o.x0, o.y0, o.x1, o.y1));
    obstacleIndexes.set(obstacles, index);
  }
  return index;
}

function rectDistance(p, o) {
  const dx = Math.max(o.x0 - p.x, 0, p.x - o.x1);
  const dy = Math.max(o.y0 - p.y, 0, p.y - o.y1);
  return Math.hypot(dx, dy);
}

function consideredObstacles(a, b, obstacles, ignore) {
  const x0 = Math.min(a.x, b.x) - ROUTE_MARGIN;
  const x1 = Math.max(a.x, b.x) + ROUTE_MARGIN;
  const y0 = Math.min(a.y, b.y) - ROUTE_MARGIN;
  const y1 = Math.max(a.y, b.y) + ROUTE_MARGIN;
  const meets = (o) => !ignore.has(o.id) && o.x0 < x1 && o.x1 > x0 && o.y0 < y1 && o.y1 > y0;
  let found;
  if (obstacles.length < INDEX_FROM) {
    found = obstacles.filter(meets);
  } else {
    const hits = obstacleIndexFor(obstacles).collect(x0, y0, x1, y1, []);
    hits.sort((p, q) => p - q);
    found = hits.map((i) => obstacles[i]).filter(meets);
  }
  if (found.length <= ROUTE_OBSTACLE_CAP) return found;
  const mid = { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 };
  return found
    .map((o, i) => ({ o, i, d: rectDistance(mid, o) }))
    .sort((p, q) => p.d - q.d || p.i - q.i)
    .slice(0, ROUTE_OBSTACLE_CAP)
    .map((e) => e.o);
}

/** Drops repeated points and points in the middle of a straight run. */
function cleanRoute(points) {
  const out = [];
  for (const p of points) {
    const last = out[out.length - 1];
    if (last && Math.abs(last.x - p.x) <= EPS && Math.abs(last.y - p.y) <= EPS) continue;
    out.push(p);
  }
  for (let i = 1; i + 1 < out.length;) {
    const [p, q, r] = [out[i - 1], out[i], out[i + 1]];
    const straight = (Math.abs(p.x - q.x) <= EPS && Math.abs(q.x - r.x) <= EPS) || (Math.abs(p.y - q.y) <= EPS && Math.abs(q.y - r.y) <= EPS);
    if (straight) out.splice(i, 1);
    else i++;
  }
  return out;
}

function segmentCuts(p, q, o) {
  if (Math.abs(p.y - q.y) <= EPS) {
    const y = p.y;
    if (!(y > o.y0 + EPS && y < o.y1 - EPS)) return false;
    return Math.min(Math.max(p.x, q.x), o.x1) - Math.max(Math.min(p.x, q.x), o.x0) > EPS;
  }
  if (Math.abs(p.x - q.x) <= EPS) {
    const x = p.x;
    if (!(x > o.x0 + EPS && x < o.x1 - EPS)) return false;
    return Math.min(Math.max(p.y, q.y), o.y1) - Math.max(Math.min(p.y, q.y), o.y0) > EPS;
  }
  // a slanted segment: test its box, which is enough for the stubs we draw
  const bx0 = Math.min(p.x, q.x);
  const bx1 = Math.max(p.x, q.x);
  const by0 = Math.min(p.y, q.y);
  const by1 = Math.max(p.y, q.y);
  return Math.min(bx1, o.x1) - Math.max(bx0, o.x0) > EPS && Math.min(by1, o.y1) - Math.max(by0, o.y0) > EPS;
}

function routeCuts(points, obstacles) {
  for (let i = 0; i + 1 < points.length; i++) {
    for (const o of obstacles) if (segmentCuts(points[i], points[i + 1], o)) return true;
  }
  return false;
}

function uniqueSorted(values) {
  const sorted = values.filter(Number.isFinite).sort((a, b) => a - b);
  const out = [];
  for (const v of sorted) if (!out.length || v - out[out.length - 1] > EPS) out.push(v);
  return out;
}

// (length, turns) with lengths equal within EPS; ties then go to the older entry
function before(p, q) {
  if (p.c < q.c - EPS) return true;
  if (p.c > q.c + EPS) return false;
  if (p.t !== q.t) return p.t < q.t;
  return p.seq < q.seq;
}

function heapPush(heap, item) {
  heap.push(item);
  for (let i = heap.length - 1; i > 0;) {
    const up = (i - 1) >> 1;
    if (!before(heap[i], heap[up])) break;
    [heap[i], heap[up]] = [heap[up], heap[i]];
    i = up;
  }
}

function heapPop(heap) {
  const top = heap[0];
  const last = heap.pop();
  if (heap.length) {
    heap[0] = last;
    for (let i = 0; ;) {
      const l = 2 * i + 1;
      const r = l + 1;
      let m = i;
      if (l < heap.length && before(heap[l], heap[m])) m = l;
      if (r < heap.length && before(heap[r], heap[m])) m = r;
      if (m === i) break;
      [heap[i], heap[m]] = [heap[m], heap[i]];
      i = m;
    }
  }
  return top;
}

/** Shortest walk over the grid lines, fewer turns breaking ties; null when none. */
function gridWalk(start, end, xs, ys, obstacles) {
  const nx = xs.length;
  const ny = ys.length;
  const find = (vals, v) => vals.findIndex((w) => Math.abs(w - v) <= EPS);
  const si = find(xs, start.x);
  const sj = find(ys, start.y);
  const ei = find(xs, end.x);
  const ej = find(ys, end.y);
  if (si < 0 || sj < 0 || ei < 0 || ej < 0) return null;
  const open = (i0, j0, i1, j1) => !obstacles.some((o) => segmentCuts({ x: xs[i0], y: ys[j0] }, { x: xs[i1], y: ys[j1] }, o));
  // state = (i, j, heading), heading 0 horizontal, 1 vertical
  const count = nx * ny * 2;
  const cost = new Float64Array(count).fill(Infinity);
  const turns = new Int32Array(count).fill(0x7fffffff);
  const from = new Int32Array(count).fill(-1);
  const done = new Uint8Array(count);
  const key = (i, j, h) => (j * nx + i) * 2 + h;
  const heap = [];
  let seq = 0;
  const offer = (k, c, t, prev) => {
    if (done[k]) return;
    if (!before({ c, t, seq: -1 }, { c: cost[k], t: turns[k], seq: 0 })) return;
    cost[k] = c;
    turns[k] = t;
    from[k] = prev;
    heapPush(heap, { k, c, t, seq: seq++ });
  };
  offer(key(si, sj, 0), 0, 0, -1);
  offer(key(si, sj, 1), 0, 0, -1);
  while (heap.length) {
    const { k, c, t } = heapPop(heap);
    if (done[k] || c !== cost[k] || t !== turns[k]) continue;
    done[k] = 1;
    const h = k % 2;
    const cell = (k - h) / 2;
    const i = cell % nx;
    const j = (cell - i) / nx;
    if (i === ei && j === ej) {
      const walk = [];
      for (let s = k; s >= 0; s = from[s]) {
        const at = (s - (s % 2)) / 2;
        walk.push({ x: xs[at % nx], y: ys[(at - (at % nx)) / nx] });
      }
      return walk.reverse();
    }
    offer(key(i, j, 1 - h), c, t + 1, k);
    const steps = h === 0 ? [[i - 1, j], [i + 1, j]] : [[i, j - 1], [i, j + 1]];
    for (const [i2, j2] of steps) {
      if (i2 < 0 || j2 < 0 || i2 >= nx || j2 >= ny) continue;
      if (!open(i, j, i2, j2)) continue;
      offer(key(i2, j2, h), c + Math.abs(xs[i2] - xs[i]) + Math.abs(ys[j2] - ys[j]), t, k);
    }
  }
  return null;
}

/** A right-angled route for a tree cable, around the cards in its way when it can. */
export function orthoRoute(curve, obstacles, ignoreIds, track = 0) {
  const axis = curve.axis === 'x' ? 'x' : 'y';
  const { a, b } = curve;
  const s = alongOf(a, axis);
  const e = alongOf(b, axis);
  const lead = alongOf(curve.c1 ?? a, axis) - s;
  const dir = (lead !== 0 ? lead : e - s) >= 0 ? 1 : -1;
  const stub = s + dir * LEAST_LEG;
  const offset = num(track);
  let channel;
  if ((e - s) * dir < 2 * LEAST_LEG) {
    channel = stub;
  } else {
    const endStub = e - dir * LEAST_LEG;
    channel = Math.min(Math.max(stub, endStub), Math.max(Math.min(stub, endStub), (s + e) / 2 + offset));
  }
  const simple = Math.abs(acrossOf(a, axis) - acrossOf(b, axis)) <= EPS
    ? cleanRoute([a, b])
    : cleanRoute([a, pointAt(channel, acrossOf(a, axis), axis), pointAt(channel, acrossOf(b, axis), axis), b]);
  const route = (points) => ({ kind: 'ortho', axis, a, b, points });

  const considered = consideredObstacles(a, b, obstacles ?? [], idSet(ignoreIds));
  if (!routeCuts(simple, considered)) return route(simple);

  const startStub = shifted(a, axis, dir * LEAST_LEG);
  const endStub = shifted(b, axis, -dir * LEAST_LEG);
  const alongs = [alongOf(startStub, axis), alongOf(endStub, axis), channel];
  const acrosses = [acrossOf(startStub, axis), acrossOf(endStub, axis)];
  for (const o of considered) {
    alongs.push(axis === 'x' ? o.x0 : o.y0, axis === 'x' ? o.x1 : o.y1);
    acrosses.push(axis === 'x' ? o.y0 : o.x0, axis === 'x' ? o.y1 : o.x1);
  }
  const xs = uniqueSorted(axis === 'x' ? alongs : acrosses);
  const ys = uniqueSorted(axis === 'x' ? acrosses : alongs);
  const walk = gridWalk(startStub, endStub, xs, ys, considered);
  if (walk) {
    const points = cleanRoute([a, ...walk, b]);
    if (points.length >= 2 && !routeCuts(points, considered)) return route(points);
  }
  return route(simple);
}

/**
 * Track offsets for routed cables: cables in one band (axis, middle along the
 * axis in steps of 24) that leave different start ports get parallel lanes 6
 * apart. Answers one offset per curve.
 */
export function assignTracks(curves) {
  const offsets = new Array(curves.length).fill(0);
  const bands = new Map();
  curves.forEach((curve, i) => {
    if (!curve?.a || !curve?.b) return;
    const axis = curve.axis === 'x' ? 'x' : 'y';
    const mid = (alongOf(curve.a, axis) + alongOf(curve.b, axis)) / 2;
    const bandKey = `${axis}:${Math.round(mid / CHANNEL_BAND)}`;
    if (!bands.has(bandKey)) bands.set(bandKey, { axis, lanes: new Map() });
    const band = bands.get(bandKey);
    const laneKey = `${Math.round(curve.a.x)},${Math.round(curve.a.y)}`;
    if (!band.lanes.has(laneKey)) band.lanes.set(laneKey, { first: i, curve, members: [] });
    band.lanes.get(laneKey).members.push(i);
  });
  for (const { axis, lanes } of bands.values()) {
    if (lanes.size < 2) continue;
    const ordered = [...lanes.values()].sort((p, q) => (
      acrossOf(p.curve.a, axis) - acrossOf(q.curve.a, axis)
      || acrossOf(p.curve.b, axis) - acrossOf(q.curve.b, axis)
      || p.first - q.first
    ));
    const n = ordered.length;
    ordered.forEach((lane, k) => {
      for (const i of lane.members) offsets[i] = (k - (n - 1) / 2) * TRACK_PITCH;
    });
  }
  return offsets;
}

// ---------------------------------------------------------------- hit test

function hullOf(curve) {
  const pts = curve.kind === 'ortho' ? (curve.points ?? []) : [curve.a, curve.c1, curve.c2, curve.b];
  let x0 = Infinity;
  let y0 = Infinity;
  let x1 = -Infinity;
  let y1 = -Infinity;
  for (const p of pts) {
    if (!p || !Number.isFinite(p.x) || !Number.isFinite(p.y)) return null;
    x0 = Math.min(x0, p.x);
    y0 = Math.min(y0, p.y);
    x1 = Math.max(x1, p.x);
    y1 = Math.max(y1, p.y);
  }
  return pts.length ? { x0, y0, x1, y1 } : null;
}

function segmentDistance(p, a, b) {
  const dx = b.x - a.x;
  const dy = b.y - a.y;
  const len2 = dx * dx + dy * dy;
  let t = len2 > 0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / len2 : 0;
  t = Math.max(0, Math.min(1, t));
  return Math.hypot(p.x - (a.x + t * dx), p.y - (a.y + t * dy));
}

function polylineOf(curve) {
  if (curve.kind === 'ortho') return curve.points ?? [];
  const pts = [];
  for (let i = 0; i <= HIT_SAMPLES; i++) pts.push(sampleCurve(curve, i / HIT_SAMPLES));
  return pts;
}

/**
 * The cable nearest to a world point within the tolerance: {id, distance},
 * or null. Each entry is {id, curve} or a curve carrying its own id.
 */
export function nearestCable(point, cables, tolerance = HIT_TOLERANCE) {
  const tol = Number.isFinite(tolerance) && tolerance >= 0 ? tolerance : HIT_TOLERANCE;
  let best = null;
  for (const entry of cables ?? []) {
    const curve = entry?.curve ?? entry;
    if (!curve || (curve.kind !== 'ortho' && !(curve.a && curve.c1 && curve.c2 && curve.b))) continue;
    const hull = hullOf(curve);
    if (!hull) continue;
    if (point.x < hull.x0 - tol || point.x > hull.x1 + tol || point.y < hull.y0 - tol || point.y > hull.y1 + tol) continue;
    const pts = polylineOf(curve);
    let d = Infinity;
    if (pts.length === 1) d = Math.hypot(point.x - pts[0].x, point.y - pts[0].y);
    for (let i = 0; i + 1 < pts.length; i++) d = Math.min(d, segmentDistance(point, pts[i], pts[i + 1]));
    if (!best || d < best.distance) best = { id: entry.id ?? curve.id, distance: d };
  }
  return best && best.distance <= tol ? best : null;
}
