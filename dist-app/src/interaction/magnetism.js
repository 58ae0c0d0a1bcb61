// The magnet that pulls a dragged card into line with its neighbours: on each axis the
// smallest of five corrections (flush past either edge, starts, ends or centres aligned)
// wins, and pulls harder the closer it is, the whole way within the click distance.
export const MAGNET_DEFAULTS = Object.freeze({ reach: 56, click: 7, gap: 0, window: 400 });
export const MAGNET_REBUILD = 200;
export const OVERLAP_RELEASE = 2;
const FALLBACK_SIZE = Object.freeze({ w: 180, h: 44 });

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

/** Settings made sound: reach ≥ 0, click within [0, reach / 2], gap ≥ 0, window ≥ reach. */
export function normalizeMagnet(settings = {}) {
  const s = settings && typeof settings === 'object' ? settings : {};
  const reach = Math.max(0, num(s.reach, MAGNET_DEFAULTS.reach));
  const click = Math.min(reach / 2, Math.max(0, num(s.click, MAGNET_DEFAULTS.click)));
  const gap = Math.max(0, num(s.gap, MAGNET_DEFAULTS.gap));
  const window = Math.max(reach, num(s.window, MAGNET_DEFAULTS.window));
  return { reach, click, gap, window };
}

/** How much of a correction `gap` applies. */
export function magnetPull(gap, settings = MAGNET_DEFAULTS) {
  const { reach, click } = normalizeMagnet(settings);
  const m = Math.abs(gap);
  if (!(m < reach)) return 0;
  if (m <= click) return gap;
  const t = (reach - m) / (reach - click);
  return gap * t * t;
}

/** Boxes of every uncarried visible card whose top-left lies within the window of `around`. */
export function collectNeighbours({ doc, movingIds, around, sizeOf, settings, isVisible } = {}) {
  const { window } = normalizeMagnet(settings);
  const carried = movingIds instanceof Set ? movingIds : new Set(movingIds ?? []);
  const nodes = doc?.nodes ?? {};
  const out = [];
  for (const id of Object.keys(nodes)) {
    if (carried.has(id)) continue;
    const n = nodes[id];
    const x = num(n?.x, 0);
    const y = num(n?.y, 0);
    if (Math.abs(x - around.x) > window || Math.abs(y - around.y) > window) continue;
    // A card hidden under a collapsed branch is seen by nobody, so it pulls nothing.
    if (typeof isVisible === 'function' && !isVisible(id)) continue;
    const s = typeof sizeOf === 'function' ? sizeOf(id) : null;
    out.push({ id, x, y, w: num(s?.w, FALLBACK_SIZE.w), h: num(s?.h, FALLBACK_SIZE.h) });
  }
  return out;
}

function bestOnAxis(m0, m1, o0, o1, gap, reach) {
  const candidates = [o1 + gap - m0, o0 - gap - m1, o0 - m0, o1 - m1, (o0 + o1) / 2 - (m0 + m1) / 2];
  let best = null;
  for (const c of candidates) {
    if (!(Math.abs(c) < reach)) continue;
    if (best === null || Math.abs(c) < Math.abs(best)) best = c;
  }
  return best;
}

/** The offset pulled towards the neighbours: {dx, dy, pull, locked, partnerId}. */
export function magnetize({ anchor, others, movingIds, delta, settings } = {}) {
  const s = normalizeMagnet(settings);
  const carried = movingIds instanceof Set ? movingIds : new Set(movingIds ?? []);
  const dx = num(delta?.dx, 0);
  const dy = num(delta?.dy, 0);
  const mx = num(anchor?.x, 0) + dx;
  const my = num(anchor?.y, 0) + dy;
  const mw = num(anchor?.w, FALLBACK_SIZE.w);
  const mh = num(anchor?.h, FALLBACK_SIZE.h);
  const win = { x: null, y: null };
  for (const o of others ?? []) {
    if (!o || carried.has(o.id)) continue;
    const overlapX = Math.min(mx + mw, o.x + o.w) - Math.max(mx, o.x);
    const overlapY = Math.min(my + mh, o.y + o.h) - Math.max(my, o.y);
    if (overlapX > OVERLAP_RELEASE && overlapY > OVERLAP_RELEASE) continue;
    const farX = Math.max(o.x - (mx + mw), mx - (o.x + o.w));
    const farY = Math.max(o.y - (my + mh), my - (o.y + o.h));
    if (farX > s.reach || farY > s.reach) continue;
    const cx = bestOnAxis(mx, mx + mw, o.x, o.x + o.w, s.gap, s.reach);
    const cy = bestOnAxis(my, my + mh, o.y, o.y + o.h, s.gap, s.reach);
    if (cx !== null && (win.x === null || Math.abs(cx) < Math.abs(win.x.c))) win.x = { c: cx, id: o.id };
    if (cy !== null && (win.y === null || Math.abs(cy) < Math.abs(win.y.c))) win.y = { c: cy, id: o.id };
  }
  const pull = { x: win.x ? magnetPull(win.x.c, s) : 0, y: win.y ? magnetPull(win.y.c, s) : 0 };
  const none = { dx, dy, pull: { x: 0, y: 0 }, locked: { x: false, y: false }, partnerId: null };
  // No pull on either axis (winning corrections of 0 included): untouched, no lock.
  if (pull.x === 0 && pull.y === 0) return none;
  return {
    dx: dx + pull.x,
    dy: dy + pull.y,
    pull,
    locked: { x: Boolean(win.x) && Math.abs(win.x.c) <= s.click, y: Boolean(win.y) && Math.abs(win.y.c) <= s.click },
    partnerId: win.x?.id ?? win.y?.id ?? null,
  };
}
