// The frame's rectangle solver: from the window size and one declaration per surface, a place
// for every open surface. Claimers take bands off the window's edges in priority order; what is
// left is the board's free area, inside which edge overlays and floating surfaces are placed.
// Pure: no page, no clock.

const EDGES = new Set(['top', 'bottom', 'left', 'right', 'float']);
const ALIGNS = new Set(['start', 'center', 'end']);

const round2 = (v) => Math.round(v * 100) / 100;
const finiteOr = (v, fallback) => (typeof v === 'number' && Number.isFinite(v) ? v : fallback);
const nonNegative = (v, fallback = 0) => Math.max(0, finiteOr(v, fallback));

/** A frozen rectangle; sizes below 0 and values that are not finite numbers count as 0. */
export function rect(x, y, w, h) {
  const left = round2(finiteOr(x, 0));
  const top = round2(finiteOr(y, 0));
  const width = round2(nonNegative(w));
  const height = round2(nonNegative(h));
  return Object.freeze({
    x: left,
    y: top,
    w: width,
    h: height,
    left,
    top,
    right: round2(left + width),
    bottom: round2(top + height),
  });
}

/** Strict: touching edges do not intersect; a missing rectangle never does. */
export function intersects(a, b) {
  if (!a || !b) return false;
  return a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom;
}

export function overlapArea(a, b) {
  if (!a || !b) return 0;
  const w = Math.min(a.right, b.right) - Math.max(a.left, b.left);
  const h = Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top);
  return w > 0 && h > 0 ? w * h : 0;
}

function sizeOf(value) {
  const v = value && typeof value === 'object' ? value : {};
  return Object.freeze({ w: nonNegative(v.w), h: nonNegative(v.h) });
}

function choice(value, allowed, fallback) {
  return typeof value === 'string' && allowed.has(value) ? value : fallback;
}

/** One declaration with every default filled in; a declaration without a role is an error. */
export function normalizeSurface(input, index) {
  const s = input && typeof input === 'object' ? input : {};
  const role = typeof s.role === 'string' ? s.role.trim() : '';
  if (!role) throw new Error('chrome-solve: every surface needs a role');
  const edge = choice(s.edge, EDGES, 'float');
  const inset = nonNegative(s.inset);
  const insetY = nonNegative(s.insetY, inset);
  return Object.freeze({
    role,
    edge,
    layer: typeof s.layer === 'string' && s.layer.trim() ? s.layer.trim() : 'bar',
    priority: finiteOr(s.priority, 100),
    order: finiteOr(index, 0),
    open: s.open !== false,
    claims: s.claims !== false && edge !== 'float',
    size: sizeOf(s.size),
    alignX: choice(s.alignX, ALIGNS, 'center'),
    alignY: choice(s.alignY, ALIGNS, 'end'),
    inset,
    insetY,
    insetBottom: nonNegative(s.insetBottom, insetY),
    minFree: sizeOf(s.minFree),
    beside: s.beside === true && edge === 'float',
    clearOf: Object.freeze(
      edge === 'float' && Array.isArray(s.clearOf) ? s.clearOf.filter((r) => typeof r === 'string') : [],
    ),
  });
}

const HORIZONTAL = new Set(['left', 'right']);

// Takes a band off the frame on the surface's edge; answers the band's rectangle.
function takeBand(frame, edge, claim) {
  const w = frame.right - frame.left;
  const h = frame.bottom - frame.top;
  switch (edge) {
    case 'top':
      frame.top = round2(frame.top + claim);
      return rect(frame.left, frame.top - claim, w, claim);
    case 'bottom':
      frame.bottom = round2(frame.bottom - claim);
      return rect(frame.left, frame.bottom, w, claim);
    case 'left':
      frame.left = round2(frame.left + claim);
      return rect(frame.left - claim, frame.top, claim, h);
    default:
      frame.right = round2(frame.right - claim);
      return rect(frame.right, frame.top, claim, h);
  }
}

// An edge surface that does not take a band: inside the free area, hugging its edge; the inset
// shortens it at the far end only.
function overlayRect(s, free) {
  const spanW = HORIZONTAL.has(s.edge) ? free.w : free.w - Math.min(s.inset, free.w);
  const spanH = HORIZONTAL.has(s.edge) ? free.h - Math.min(s.inset, free.h) : free.h;
  const w = Math.min(s.size.w > 0 ? s.size.w : free.w, free.w, spanW);
  const h = Math.min(s.size.h > 0 ? s.size.h : free.h, free.h, spanH);
  const x = s.edge === 'right' ? free.right - w : free.left;
  const y = s.edge === 'bottom' ? free.bottom - h : free.top;
  return rect(x, y, w, h);
}

function alignIn(start, span, size, align) {
  if (size >= span || align === 'start') return start;
  if (align === 'end') return start + span - size;
  return start + (span - size) / 2;
}

function floatRect(s, free) {
  const innerW = Math.max(0, free.w - 2 * s.inset);
  const innerH = Math.max(0, free.h - s.insetY - s.insetBottom);
  const w = Math.min(s.size.w, innerW);
  const h = Math.min(s.size.h, innerH);
  // When the insets eat the whole free area the box collapses at the free area's far edge,
  // never outside the window.
  return rect(
    alignIn(Math.min(free.left + s.inset, free.right), innerW, w, s.alignX),
    alignIn(Math.min(free.top + s.insetY, free.bottom), innerH, h, s.alignY),
    w,
    h,
  );
}

// The free area less the side panels laid over it, for the floats that must sit beside them
// (the zoom pill never straddles a panel's edge). A panel wider than the area leaves it as it is.
function besideOverlays(free, sideOverlays) {
  let left = free.left;
  let right = free.right;
  for (const [edge, r] of sideOverlays) {
    if (edge === 'right') right = Math.min(right, r.left);
    else left = Math.max(left, r.right);
  }
  return right > left ? rect(left, free.top, right - left, free.h) : free;
}

/**
 * The band the side panels fill: from the bottom of the top bar to the top of the dock, or of
 * the tray when it stands above the dock, so neither ever covers a panel's last rows. Answers
 * {top, bottom}: bottom is the distance from the window's bottom edge.
 */
export const PANEL_BOTTOM_WITHOUT_DOCK = 83;
export function panelBand(solution) {
  const rects = solution?.rects ?? {};
  const vh = solution?.viewport?.h ?? 0;
  const top = rects.topbar ? rects.topbar.bottom : 0;
  const lows = ['dock', 'tray']
    .map((role) => rects[role])
    .filter((r) => r && r.h > 0)
    .map((r) => r.top);
  const bottom = lows.length ? round2(Math.max(0, vh - Math.min(...lows))) : PANEL_BOTTOM_WITHOUT_DOCK;
  return { top, bottom };
}

function viewportSize(viewport) {
  const v = viewport && typeof viewport === 'object' ? viewport : {};
  return { w: round2(nonNegative(v.w ?? v.width)), h: round2(nonNegative(v.h ?? v.height)) };
}

// The surfaces that claim an edge, by priority, each taking a band off `frame`; one that would
// leave too little free is overlaid instead. Fills `rects` and `order`.
function claimBands(list, frame, rects, order) {
  const banded = [];
  const overlaid = [];
  const claimers = list.filter((s) => s.open && s.claims).sort((a, b) => a.priority - b.priority || a.order - b.order);
  for (const s of claimers) {
    const horizontal = HORIZONTAL.has(s.edge);
    const extent = horizontal ? frame.right - frame.left : frame.bottom - frame.top;
    // Whole hundredths, so the bands' rounded edges meet exactly.
    const claim = round2(Math.min(horizontal ? s.size.w : s.size.h, extent));
    const mustStay = horizontal ? s.minFree.w : s.minFree.h;
    if (mustStay > 0 && extent - claim < mustStay) {
      overlaid.push(s.role);
      continue;
    }
    rects[s.role] = takeBand(frame, s.edge, claim);
    order.push(s.role);
    banded.push(s);
  }
  return { banded, overlaid };
}

// The surfaces over the free area: those on an edge that claim none (or were overlaid), then the
// floats (beside the edge overlays when they ask to be). Fills `rects` and `order`.
function placeOverlays(list, free, banded, overlaid, rects, order) {
  const demoted = new Set(overlaid);
  for (const s of list) {
    if (!s.open || s.edge === 'float' || (s.claims && !demoted.has(s.role))) continue;
    rects[s.role] = overlayRect(s, free);
    order.push(s.role);
  }
  const beside = besideOverlays(
    free,
    list.filter((s) => s.open && HORIZONTAL.has(s.edge) && !banded.includes(s)).map((s) => [s.edge, rects[s.role]]),
  );
  for (const s of list) {
    if (!s.open || s.edge !== 'float') continue;
    rects[s.role] = floatRect(s, s.beside ? beside : free);
    order.push(s.role);
  }
}

// A float that keeps clear of others (a tall panel over the dock in a short window) ends its
// inset above each one it would cover; it never shrinks below a third of its height.
function keepClear(list, rects) {
  for (const s of list) {
    const own = rects[s.role];
    if (!s.open || !own) continue;
    for (const other of s.clearOf) {
      const now = rects[s.role];
      const o = rects[other];
      if (!o || !intersects(now, o)) continue;
      const h = round2(o.top - s.insetBottom - now.top);
      if (h >= own.h / 3) rects[s.role] = rect(now.x, now.top, now.w, h);
    }
  }
}

function bandOverlaps(banded, rects) {
  const overlaps = [];
  for (let i = 0; i < banded.length; i += 1) {
    for (let j = i + 1; j < banded.length; j += 1) {
      if (intersects(rects[banded[i].role], rects[banded[j].role])) overlaps.push([banded[i].role, banded[j].role]);
    }
  }
  return overlaps;
}

/** Places every open surface; see the module comment. The answer is frozen. */
export function solveChrome({ viewport, surfaces } = {}) {
  const list = (Array.isArray(surfaces) ? surfaces : []).map((s, i) => normalizeSurface(s, i));
  const seen = new Set();
  for (const s of list) {
    if (seen.has(s.role)) throw new Error(`chrome-solve: duplicate surface role "${s.role}"`);
    seen.add(s.role);
  }
  const vp = viewportSize(viewport);
  const frame = { left: 0, top: 0, right: vp.w, bottom: vp.h };
  const rects = {};
  const order = [];
  const { banded, overlaid } = claimBands(list, frame, rects, order);
  const free = rect(frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top);
  placeOverlays(list, free, banded, overlaid, rects, order);
  keepClear(list, rects);
  const overlaps = bandOverlaps(banded, rects);

  return Object.freeze({
    viewport: rect(0, 0, vp.w, vp.h),
    rects: Object.freeze(rects),
    layers: Object.freeze(Object.fromEntries(list.map((s) => [s.role, s.layer]))),
    free,
    insets: Object.freeze({
      top: round2(free.top),
      right: round2(vp.w - free.right),
      bottom: round2(vp.h - free.bottom),
      left: round2(free.left),
    }),
    avoid: Object.freeze(list.filter((s) => s.open).map((s) => rects[s.role])),
    order: Object.freeze(order),
    overlaps: Object.freeze(overlaps.map((pair) => Object.freeze(pair))),
    overlaid: Object.freeze(overlaid),
  });
}
