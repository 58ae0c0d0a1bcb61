// The layout authority: keeps every frame surface's declaration, re-solves when one opens,
// closes, resizes or the window resizes, and publishes the answer as root style variables, as
// marks on the bound elements and as the page-bus event "chrome-layout". Nothing in the frame
// positions itself.

import { solveChrome, panelBand } from './chrome-solve.js';
import { MIN_HIT_TARGET, LAYER_ROLES, installLayerVars, layerOf } from './chrome-layers.js';
import { finite } from '../common/plain.js';

export { MIN_HIT_TARGET };

// Listeners that keep changing sizes must not loop forever.
export const MAX_SOLVE_PASSES = 12;

const ZERO_INSETS = Object.freeze({ top: 0, right: 0, bottom: 0, left: 0 });

// ---------------------------------------------------------------- the frame's surfaces

// Room kept above the system taskbar, and the margin of the settings panel (56 + dock 27 + 8).
const TASKBAR_CLEARANCE = 56;
const SETTINGS_MARGIN = 91;
export const HISTORY_SHARE = 0.46;
export const HISTORY_MIN_FREE = 420;
export const CHAT_MIN_WIDTH = 360;
export const CHAT_MIN_HEIGHT = 180;
const CHAT_DEFAULT_WIDTH = 480;
const DOCK_HEIGHT = 27;
// The chat stands on the dock's line, not beside it: the dock never takes its width, and it has
// the window's height to show a conversation in.
const CHAT_BOTTOM = TASKBAR_CLEARANCE + DOCK_HEIGHT + 8;
// Below the zoom cluster (8 + 26 + 8) and right of the tool pad (8 + 68 + 8), which it would cover.
const CHAT_TOP = 42;
const CHAT_LEFT = 84;
const TOPBAR_HEIGHT = 40;

/** The chat's height for a window vh tall: three quarters of it, within the room the frame leaves. */
export function chatHeightFor(vh) {
  const room = Math.max(0, Math.round((finite(vh) ? vh : 0) - TOPBAR_HEIGHT - CHAT_TOP - CHAT_BOTTOM));
  return Math.max(CHAT_MIN_HEIGHT, Math.min(room, Math.max(320, Math.round((finite(vh) ? vh : 0) * 0.75))));
}

export const historyWidth = (vw) => Math.round(vw * HISTORY_SHARE);

// Registration order is the solver's tie-break. `size` is a function of the window's inner size
// where the size follows the window; `open` is the state at start.
const FRAME_SURFACES = Object.freeze(
  [
    { role: 'topbar', edge: 'top', priority: 10, layer: 'bar', size: () => ({ w: 0, h: TOPBAR_HEIGHT }), open: true },
    {
      role: 'inspector',
      edge: 'right',
      priority: 20,
      layer: 'panel',
      claims: false,
      size: () => ({ w: 440, h: 0 }),
      open: false,
    },
    {
      role: 'arrange',
      edge: 'right',
      priority: 21,
      layer: 'panel',
      claims: false,
      size: () => ({ w: 440, h: 0 }),
      open: false,
    },
    {
      role: 'chat',
      edge: 'float',
      priority: 22,
      layer: 'panel',
      size: (vw, vh) => ({ w: CHAT_DEFAULT_WIDTH, h: chatHeightFor(vh) }),
      alignX: 'start',
      alignY: 'end',
      inset: CHAT_LEFT,
      insetY: CHAT_TOP,
      insetBottom: CHAT_BOTTOM,
      open: false,
    },
    {
      role: 'dock',
      edge: 'float',
      priority: 30,
      layer: 'bar',
      size: () => ({ w: 354, h: DOCK_HEIGHT }),
      alignX: 'center',
      alignY: 'end',
      inset: 12,
      insetY: TASKBAR_CLEARANCE,
      insetBottom: TASKBAR_CLEARANCE,
      open: true,
    },
    {
      role: 'radar',
      edge: 'float',
      priority: 100,
      layer: 'radar',
      size: () => ({ w: 208, h: 132 }),
      alignX: 'end',
      alignY: 'end',
      inset: TASKBAR_CLEARANCE,
      insetY: TASKBAR_CLEARANCE,
      insetBottom: TASKBAR_CLEARANCE,
      open: false,
    },
    {
      role: 'notice',
      edge: 'float',
      priority: 100,
      layer: 'notice',
      size: () => ({ w: 690, h: 66 }),
      alignX: 'center',
      alignY: 'start',
      inset: 12,
      insetY: 42,
      insetBottom: 42,
      open: false,
    },
    {
      role: 'utility',
      edge: 'float',
      priority: 100,
      layer: 'utility',
      size: () => ({ w: 400, h: 540 }),
      alignX: 'end',
      alignY: 'start',
      inset: 12,
      insetY: 12,
      insetBottom: 12,
      open: false,
    },
    {
      role: 'grid',
      edge: 'float',
      priority: 100,
      layer: 'utility',
      size: () => ({ w: 340, h: 560 }),
      alignX: 'start',
      alignY: 'start',
      inset: 8,
      insetY: 120,
      insetBottom: 8,
      clearOf: ['dock', 'tray'],
      open: false,
    },
    {
      role: 'drawer',
      edge: 'right',
      priority: 25,
      layer: 'drawer',
      claims: false,
      size: () => ({ w: 440, h: 0 }),
      open: false,
    },
    {
      role: 'zoom',
      edge: 'float',
      priority: 18,
      layer: 'bar',
      beside: true,
      size: () => ({ w: 104, h: 26 }),
      alignX: 'center',
      alignY: 'start',
      inset: 8,
      insetY: 8,
      insetBottom: 8,
      open: true,
    },
    {
      role: 'history',
      edge: 'right',
      priority: 19,
      layer: 'panel',
      size: (vw) => ({ w: historyWidth(vw), h: 0 }),
      minFree: { w: HISTORY_MIN_FREE, h: 0 },
      open: false,
    },
    {
      // The settings panel sends its own size once it is built; until then it declares 1280 x 900.
      role: 'settings',
      edge: 'float',
      priority: 24,
      layer: 'panel',
      size: () => ({ w: 1280, h: 900 }),
      alignX: 'center',
      alignY: 'center',
      inset: SETTINGS_MARGIN,
      insetY: SETTINGS_MARGIN,
      insetBottom: SETTINGS_MARGIN,
      open: false,
    },
    {
      role: 'toolpad',
      edge: 'float',
      priority: 100,
      layer: 'bar',
      size: () => ({ w: 68, h: 104 }),
      alignX: 'start',
      alignY: 'start',
      inset: 8,
      insetY: 8,
      insetBottom: 8,
      open: true,
    },
    // The tray's size and insets follow its anchor; it declares them when it shows.
    {
      role: 'tray',
      edge: 'float',
      priority: 100,
      layer: 'bar',
      size: () => ({ w: 0, h: 0 }),
      alignX: 'center',
      alignY: 'end',
      open: false,
    },
  ].map((row) => Object.freeze(row)),
);

export const FRAME_SURFACE_ROLES = Object.freeze(FRAME_SURFACES.map((s) => s.role));

/** Null when the frame's surface table is sound, else its first fault as a sentence. */
export function frameTableError(table = FRAME_SURFACES) {
  const seen = new Set();
  for (const s of table) {
    if (!s || typeof s.role !== 'string' || !s.role.trim()) return 'chrome-layout: a frame surface has no role.';
    if (seen.has(s.role)) return `chrome-layout: frame surface "${s.role}" is declared twice.`;
    if (!['top', 'bottom', 'left', 'right', 'float'].includes(s.edge))
      return `chrome-layout: frame surface "${s.role}" has no edge.`;
    if (!LAYER_ROLES.includes(s.layer))
      return `chrome-layout: frame surface "${s.role}" names the unknown layer "${s.layer}".`;
    if (!finite(s.priority)) return `chrome-layout: frame surface "${s.role}" has no priority.`;
    const size = typeof s.size === 'function' ? s.size(1360, 880) : null;
    if (!size || !finite(size.w) || !finite(size.h)) return `chrome-layout: frame surface "${s.role}" has no size.`;
    seen.add(s.role);
  }
  return null;
}

const frameFault = frameTableError();
if (frameFault) throw new Error(frameFault);

/** The frame's declarations for a window of vw x vh, in registration order. */
export function frameSurfaces(vw, vh) {
  return FRAME_SURFACES.map(({ size, ...rest }) => ({ ...rest, size: size(vw, vh) }));
}

/** Registers every frame surface, elements bound later; answers the roles. */
export function registerFrameSurfaces(layout, win = globalThis.window) {
  const vw = finite(win?.innerWidth) ? win.innerWidth : 0;
  const vh = finite(win?.innerHeight) ? win.innerHeight : 0;
  return frameSurfaces(vw, vh).map((s) => layout.register(s));
}

/** The chat's width: 480 within the free width, or the user's dragged width within the free width. */
export function chatWidthFor({ free, wanted } = {}) {
  const room = Math.max(0, Math.round((free?.w ?? 0) - 2 * CHAT_LEFT));
  return Math.min(finite(wanted) ? wanted : CHAT_DEFAULT_WIDTH, room);
}

/**
 * Keeps the frame's window-dependent sizes current inside every solve: the history band's
 * width, and the chat's width and height (the user's `ai-resize`). Answers a stop function.
 */
export function followFrameSizes(layout, store, win = globalThis.window) {
  if (typeof store?.on !== 'function') return () => {};
  let wantedWidth = null;
  let wantedHeight = null;
  const apply = (solution) => {
    const vw = solution?.viewport?.w ?? (finite(win?.innerWidth) ? win.innerWidth : 0);
    const vh = solution?.viewport?.h ?? (finite(win?.innerHeight) ? win.innerHeight : 0);
    layout.setSize('history', { w: historyWidth(vw) });
    const free = solution?.free ?? layout.free();
    const h = wantedHeight ?? chatHeightFor(vh);
    if (free) layout.setSize('chat', { w: chatWidthFor({ free, wanted: wantedWidth }), h });
  };
  const stops = [
    store.on('chrome-layout', () => apply(layout.snapshot())),
    store.on('ai-resize', (size) => {
      if (finite(size?.h)) {
        wantedHeight = Math.max(CHAT_MIN_HEIGHT, Math.round(size.h));
        layout.setSize('chat', { h: wantedHeight });
      }
      if (finite(size?.w)) {
        wantedWidth = Math.max(CHAT_MIN_WIDTH, Math.round(size.w));
        apply(layout.snapshot());
      }
    }),
  ];
  return () => stops.forEach((stop) => stop?.());
}

// ---------------------------------------------------------------- the authority

function sizeRecord(size) {
  const s = size && typeof size === 'object' ? size : {};
  return { w: finite(s.w) ? Math.max(0, s.w) : 0, h: finite(s.h) ? Math.max(0, s.h) : 0 };
}

const px = (v) => `${v}px`;

function connected(element) {
  return Boolean(element) && element.isConnected !== false;
}

function declared(A, role) {
  return typeof role === 'string' && A.declarations.has(role);
}

function viewport(A) {
  return { w: finite(A.win?.innerWidth) ? A.win.innerWidth : 0, h: finite(A.win?.innerHeight) ? A.win.innerHeight : 0 };
}

function publish(A, solution) {
  installLayerVars(A.doc);
  const style = A.doc?.documentElement?.style;
  if (style && typeof style.setProperty === 'function') {
    for (const [role, r] of Object.entries(solution.rects)) {
      style.setProperty(`--chrome-${role}-x`, px(r.x));
      style.setProperty(`--chrome-${role}-y`, px(r.y));
      style.setProperty(`--chrome-${role}-w`, px(r.w));
      style.setProperty(`--chrome-${role}-h`, px(r.h));
    }
    const band = panelBand(solution);
    style.setProperty('--panel-top', px(band.top));
    style.setProperty('--panel-bottom', px(band.bottom));
  }
  for (const [role, element] of A.elements) {
    if (!connected(element) || typeof element.setAttribute !== 'function') continue;
    element.setAttribute('data-chrome-role', role);
    element.setAttribute('data-chrome-layer', solution.layers[role] ?? 'bar');
  }
  A.store?.emit?.('chrome-layout', { free: solution.free, insets: solution.insets, rects: solution.rects });
}

function solveNow(A) {
  if (A.solving) {
    A.dirty = true;
    return A.last;
  }
  A.solving = true;
  try {
    let passes = 0;
    do {
      A.dirty = false;
      passes += 1;
      A.last = solveChrome({ viewport: viewport(A), surfaces: [...A.declarations.values()] });
      publish(A, A.last);
    } while (A.dirty && passes < MAX_SOLVE_PASSES);
  } finally {
    A.solving = false;
    A.dirty = false;
  }
  return A.last;
}

function register(A, given) {
  const s = given && typeof given === 'object' ? given : {};
  const role = typeof s.role === 'string' ? s.role.trim() : '';
  if (!role) throw new Error('chrome-layout: register needs a role');
  if (A.declarations.has(role)) throw new Error(`chrome-layout: "${role}" is already registered`);
  const layer = s.layer === undefined ? 'bar' : s.layer;
  layerOf(layer);
  A.declarations.set(role, {
    role,
    edge: s.edge ?? 'float',
    layer,
    priority: finite(s.priority) ? s.priority : 100,
    claims: s.claims !== false,
    open: s.open !== false,
    size: sizeRecord(s.size),
    inset: finite(s.inset) ? s.inset : 0,
    insetY: s.insetY,
    insetBottom: s.insetBottom,
    minFree: s.minFree,
    alignX: s.alignX,
    alignY: s.alignY,
    beside: s.beside === true,
    clearOf: s.clearOf,
  });
  if (s.element) A.elements.set(role, s.element);
  solveNow(A);
  return role;
}

function unregister(A, role) {
  if (!declared(A, role)) return null;
  A.declarations.delete(role);
  A.elements.delete(role);
  return solveNow(A);
}

function bind(A, role, element) {
  if (!declared(A, role)) throw new Error(`chrome-layout: cannot bind unregistered "${role}"`);
  if (element) A.elements.set(role, element);
  else A.elements.delete(role);
  return solveNow(A);
}

function setOpen(A, role, open) {
  if (!declared(A, role)) return null;
  const d = A.declarations.get(role);
  const next = Boolean(open);
  if (d.open === next) return A.last;
  d.open = next;
  return solveNow(A);
}

function setSize(A, role, size) {
  if (!declared(A, role)) return null;
  const d = A.declarations.get(role);
  const s = size && typeof size === 'object' ? size : {};
  const w = finite(s.w) ? Math.max(0, s.w) : d.size.w;
  const h = finite(s.h) ? Math.max(0, s.h) : d.size.h;
  if (w === d.size.w && h === d.size.h) return A.last;
  d.size = { w, h };
  return solveNow(A);
}

function teardown(A) {
  A.win?.removeEventListener?.('resize', A.onResize);
  A.declarations.clear();
  A.elements.clear();
}

/**
 * The live layout authority over `doc` and `win`, telling `store`'s page bus. The authority is one
 * record (the declared surfaces, their elements, the last solution); the functions above take it.
 */
export function createChromeLayout({ store, doc = globalThis.document, win = globalThis.window } = {}) {
  const A = { store, doc, win, declarations: new Map(), elements: new Map(), last: null, solving: false, dirty: false };
  A.onResize = () => solveNow(A);
  win?.addEventListener?.('resize', A.onResize);

  return Object.freeze({
    register: (given) => register(A, given),
    unregister: (role) => unregister(A, role),
    bind: (role, element) => bind(A, role, element),
    setOpen: (role, open) => setOpen(A, role, open),
    setSize: (role, size) => setSize(A, role, size),
    solveNow: () => solveNow(A),
    has: (role) => declared(A, role),
    isOpen: (role) => (declared(A, role) ? A.declarations.get(role).open : false),
    roles: () => [...A.declarations.keys()],
    rect: (role) => (declared(A, role) && A.last ? (A.last.rects[role] ?? null) : null),
    layer: (role) => layerOf(declared(A, role) ? A.declarations.get(role).layer : 'bar'),
    free: () => A.last?.free ?? null,
    insets: () => A.last?.insets ?? null,
    snapshot: () => A.last,
    reservedInsets: () => ({ ...(A.last?.insets ?? ZERO_INSETS) }),
    avoidRects: () => (A.last ? [...A.last.avoid] : []),
    teardown: () => teardown(A),
    MIN_HIT_TARGET,
  });
}

// ---------------------------------------------------------------- probes of the frame self-check

function controlName(el) {
  const key = el.getAttribute?.('data-chrome-key');
  if (key) return key;
  const cls = typeof el.className === 'string' ? el.className.trim() : '';
  if (cls) return cls;
  return String(el.tagName ?? 'element').toLowerCase();
}

function boxOf(el) {
  if (!connected(el) || typeof el.getBoundingClientRect !== 'function') return null;
  const b = el.getBoundingClientRect();
  return b && b.width > 0 && b.height > 0 ? b : null;
}

function report(checked, failures) {
  return { ok: failures.length === 0, checked, failures };
}

// A control scrolled out of its own scrolling panel is reached by scrolling, not at its centre.
function scrolledAway(el, box) {
  const x = box.left + box.width / 2;
  const y = box.top + box.height / 2;
  for (let p = el.parentElement; p; p = p.parentElement) {
    if (p.scrollHeight <= p.clientHeight && p.scrollWidth <= p.clientWidth) continue;
    const style = p.ownerDocument?.defaultView?.getComputedStyle?.(p);
    if (!style || !/(auto|scroll)/.test(`${style.overflowY} ${style.overflowX}`)) continue;
    const r = p.getBoundingClientRect();
    if (y < r.top || y > r.bottom || x < r.left || x > r.right) return true;
  }
  return false;
}

/** Every control is what the document finds at its own centre (or lies inside it, or holds it). */
export function hitTestProbe(controls, doc = globalThis.document) {
  const failures = [];
  let checked = 0;
  for (const el of controls ?? []) {
    const box = boxOf(el);
    if (!box || scrolledAway(el, box)) continue;
    checked += 1;
    const x = Math.round(box.left + box.width / 2);
    const y = Math.round(box.top + box.height / 2);
    const found = doc?.elementFromPoint?.(x, y) ?? null;
    if (found && (found === el || el.contains?.(found) || found.contains?.(el))) continue;
    failures.push({
      control: controlName(el),
      point: { x, y },
      found: found ? controlName(found) : 'nothing',
      message: `${controlName(el)} at ${x},${y} is covered by ${found ? controlName(found) : 'nothing'}`,
    });
  }
  return report(checked, failures);
}

/** Every pressable control is at least the minimum hit height (half a pixel short still passes). */
export function hitSizeProbe(controls) {
  const failures = [];
  let checked = 0;
  for (const el of controls ?? []) {
    const box = boxOf(el);
    if (!box || el.hasAttribute?.('data-chrome-static')) continue;
    checked += 1;
    if (box.height + 0.5 >= MIN_HIT_TARGET) continue;
    const height = Math.round(box.height * 100) / 100;
    failures.push({
      control: controlName(el),
      height,
      min: MIN_HIT_TARGET,
      message: `${controlName(el)} is ${height}px tall, under ${MIN_HIT_TARGET}px`,
    });
  }
  return report(checked, failures);
}

/** One failure for each pair of banded surfaces whose rectangles intersect. */
export function overlapProbe(layout) {
  const solution = layout?.snapshot?.();
  const overlaps = solution?.overlaps ?? [];
  return report(
    Object.keys(solution?.rects ?? {}).length,
    overlaps.map(([a, b]) => `${a} overlaps ${b}`),
  );
}
