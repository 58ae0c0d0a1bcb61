// The board's pure geometry: the camera (world <-> screen, zoom, fitting),
// the shapes of the cables between cards, and the hit test for the cable
// under the pointer (routing cables around cards is cable-routing.js). No
// page, no document: boxes in, numbers and path texts out.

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
export const HIT_SAMPLES = 24;
export const HIT_TOLERANCE = 8;

export const EPS = 1e-6;

// ------------------------------------------------------------------ camera

export const num = (v, fallback = 0) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);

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

/** The middle of a box {x, y, w, h}. */
export const centreOf = (b) => ({ x: b.x + b.w / 2, y: b.y + b.h / 2 });
/** Whether two world rectangles {x0, y0, x1, y1} share some area. */
export const rectsMeet = (a, b) => a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0;
/** Whether the rectangle `a` lies inside `b`. */
export const rectWithin = (a, b) => a.x0 >= b.x0 && a.y0 >= b.y0 && a.x1 <= b.x1 && a.y1 <= b.y1;

/**
 * The rectangle `to` less `inner` (inside it) as bands above, below, left and right, each
 * {clip, own}: the band, and the band reaching on without end away from `inner`. With `inner`
 * they share the plane out without overlap, so pieces of line kept by the region their middle is
 * in are each drawn once, one across the outer edge by the band it leaves. A band larger than
 * `most` (an area) is cut across its length into bands no larger, and the bands come nearest
 * `inner`'s middle first.
 */
export function ringBands(inner, to, most = Infinity) {
  const far = Infinity;
  return [
    [to.x0, to.y0, to.x1, inner.y0, -far, -far, far, inner.y0],
    [to.x0, inner.y1, to.x1, to.y1, -far, inner.y1, far, far],
    [to.x0, inner.y0, inner.x0, inner.y1, -far, inner.y0, inner.x0, inner.y1],
    [inner.x1, inner.y0, to.x1, inner.y1, inner.x1, inner.y0, far, inner.y1],
  ]
    .map(([x0, y0, x1, y1, ox0, oy0, ox1, oy1]) => ({
      clip: { x0, y0, x1, y1 },
      own: { x0: ox0, y0: oy0, x1: ox1, y1: oy1 },
    }))
    .filter(({ clip: b }) => b.x1 > b.x0 && b.y1 > b.y0)
    .flatMap((band) => cutBand(band, most))
    .map((band) => ({ band, d: apart(band.clip, inner) }))
    .sort((p, q) => p.d - q.d)
    .map((x) => x.band);
}

// how far apart the middles of two rectangles are
const apart = (a, b) => Math.hypot(a.x0 + a.x1 - b.x0 - b.x1, a.y0 + a.y1 - b.y0 - b.y1) / 2;
const MAX_CUTS = 16;

// A band cut across its longer side into pieces of at most `most` in area; the first and last
// pieces keep the band's own reach at its ends, and pieces side by side meet at one cut.
function cutBand(band, most) {
  const { clip, own } = band;
  const w = clip.x1 - clip.x0;
  const h = clip.y1 - clip.y0;
  const n = Math.min(MAX_CUTS, Math.ceil((w * h) / most));
  if (!(n > 1)) return [band];
  const [a0, a1] = w >= h ? ['x0', 'x1'] : ['y0', 'y1'];
  const cut = (i) => (i === n ? clip[a1] : clip[a0] + ((clip[a1] - clip[a0]) * i) / n);
  return Array.from({ length: n }, (_, i) => ({
    clip: { ...clip, [a0]: cut(i), [a1]: cut(i + 1) },
    own: { ...own, [a0]: i === 0 ? own[a0] : cut(i), [a1]: i === n - 1 ? own[a1] : cut(i + 1) },
  }));
}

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

export const alongOf = (p, axis) => (axis === 'x' ? p.x : p.y);
export const acrossOf = (p, axis) => (axis === 'x' ? p.y : p.x);
export const pointAt = (along, across, axis) => (axis === 'x' ? { x: along, y: across } : { x: across, y: along });
export const shifted = (p, axis, d) => (axis === 'x' ? { x: p.x + d, y: p.y } : { x: p.x, y: p.y + d });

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
  const dx =
    3 * u * u * (curve.c1.x - curve.a.x) + 6 * u * t * (curve.c2.x - curve.c1.x) + 3 * t * t * (curve.b.x - curve.c2.x);
  const dy =
    3 * u * u * (curve.c1.y - curve.a.y) + 6 * u * t * (curve.c2.y - curve.c1.y) + 3 * t * t * (curve.b.y - curve.c2.y);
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
        const piece = {
          x0: Math.min(p.x, q.x),
          y0: Math.min(p.y, q.y),
          x1: Math.max(p.x, q.x),
          y1: Math.max(p.y, q.y),
          line: { p, q },
        };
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
    stack.push(
      [{ ...c, a: m, c1: bcd, c2: cd, b: c.b }, depth + 1],
      [{ ...c, a: c.a, c1: ab, c2: abc, b: m }, depth + 1],
    );
  }
  return out;
}

export function orthoToPath(route) {
  const points = route.points ?? [];
  if (!points.length) return '';
  return `M${pt(points[0])}${points
    .slice(1)
    .map((p) => ` L${pt(p)}`)
    .join('')}`;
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
    if (point.x < hull.x0 - tol || point.x > hull.x1 + tol || point.y < hull.y0 - tol || point.y > hull.y1 + tol)
      continue;
    const pts = polylineOf(curve);
    let d = Infinity;
    if (pts.length === 1) d = Math.hypot(point.x - pts[0].x, point.y - pts[0].y);
    for (let i = 0; i + 1 < pts.length; i++) d = Math.min(d, segmentDistance(point, pts[i], pts[i + 1]));
    if (!best || d < best.distance) best = { id: entry.id ?? curve.id, distance: d };
  }
  return best && best.distance <= tol ? best : null;
}
