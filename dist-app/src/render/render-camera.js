// The board's camera: where the world sits in the viewport and at what scale, the viewport's
// rectangle (read once, again only after it or the window changes size), the frame edges the
// view keeps clear of, and the grid that follows the camera. It never reads the cards: the
// content's bounds come from the renderer.
import {
  MIN_SCALE,
  MAX_SCALE,
  zoomAnchored,
  containmentScale,
  safeViewport,
  fitCamera,
  cameraShowsSomething,
  quantizeCamera,
} from './board-geometry.js';
import { zoomFloor, zoomPosition } from './lod.js';
import { guard } from '../app/registry.js';
import { gridCssVars, gridSettings } from '../grid/grid-model.js';
import { finite } from '../common/plain.js';

export const FIT_PADDING = 64;
export const REVEAL_PADDING = 96;
const ZERO_INSETS = Object.freeze({ top: 0, right: 0, bottom: 0, left: 0 });

// `viewport` is the element the world is seen through, `world` the element it moves;
// `bounds()` answers the content's bounds or null; `changed()` is told of every move the
// camera makes (it asks for a frame).
export function createCamera({ viewport, world, win, store, bounds, changed }) {
  let now = { x: 0, y: 0, scale: 1 };
  let authority = null;

  // Reading the viewport's rectangle in every frame would force a layout in the middle of a
  // pan: every module that measures the board viewport takes this one.
  let rectCache = null;
  function rect() {
    if (!rectCache) {
      const r = viewport.getBoundingClientRect();
      rectCache = { left: r.left, top: r.top, width: r.width, height: r.height, right: r.right, bottom: r.bottom };
    }
    return rectCache;
  }
  const forgetRect = () => {
    rectCache = null;
    changed();
  };
  const resizeWatch = typeof win.ResizeObserver === 'function' ? new win.ResizeObserver(forgetRect) : null;
  resizeWatch?.observe(viewport);
  win.addEventListener('resize', forgetRect);

  // The frame's edges the view keeps clear of, in viewport terms.
  function insets() {
    if (!authority) return { ...ZERO_INSETS };
    const reserved = { ...ZERO_INSETS, ...(authority.reservedInsets?.() ?? {}) };
    const ww = win.innerWidth;
    const wh = win.innerHeight;
    for (const r of authority.avoidRects?.() ?? []) {
      const w = r.w ?? r.width;
      const h = r.h ?? r.height;
      if (!(w > 0 && h > 0)) continue;
      const x = r.x ?? r.left;
      const y = r.y ?? r.top;
      const need = [
        ['left', x + w],
        ['top', y + h],
        ['right', ww - x],
        ['bottom', wh - y],
      ];
      let best = need[0];
      for (const n of need) if (n[1] - reserved[n[0]] < best[1] - reserved[best[0]]) best = n;
      reserved[best[0]] = Math.max(reserved[best[0]], best[1]);
    }
    const v = rect();
    return {
      left: Math.max(0, reserved.left - v.left),
      top: Math.max(0, reserved.top - v.top),
      right: Math.max(0, v.right - (ww - reserved.right)),
      bottom: Math.max(0, v.bottom - (wh - reserved.bottom)),
    };
  }

  function fitScale() {
    const b = bounds();
    if (!b) return 0;
    return containmentScale(b, safeViewport(rect(), insets()), FIT_PADDING, MAX_SCALE);
  }

  const floor = () => zoomFloor(fitScale(), MIN_SCALE);

  function zoomRange() {
    const min = floor();
    return { min, max: MAX_SCALE, pos: zoomPosition(now.scale, min, MAX_SCALE) };
  }

  const gridVars = {};
  function applyGrid(preview) {
    const values = preview ?? gridSettings(store.doc);
    const vars = guard('render.grid', () => gridCssVars(values, { scale: now.scale, x: now.x, y: now.y }), {});
    for (const [k, v] of Object.entries(vars)) {
      if (gridVars[k] === v) continue;
      gridVars[k] = v;
      viewport.style.setProperty(k, v);
    }
  }

  function apply() {
    const q = quantizeCamera(now, win.devicePixelRatio);
    world.style.transform = `translate(${q.x}px, ${q.y}px) scale(${q.scale})`;
    applyGrid();
  }

  function announce() {
    store.emit('camera', { ...now, ...zoomRange() });
  }

  function moved() {
    apply();
    announce();
    changed();
  }

  function set(next = {}) {
    const c = { ...now };
    if (finite(next.x)) c.x = next.x;
    if (finite(next.y)) c.y = next.y;
    if (finite(next.scale)) c.scale = Math.min(MAX_SCALE, Math.max(floor(), next.scale));
    now = c;
    moved();
  }

  // A pan moves the world alone: the zoom range it announces is told when the stroke ends.
  function panTo(x, y) {
    now = { ...now, x, y };
    apply();
    changed();
  }

  function zoomBy(factor, point) {
    const r = rect();
    const at = point ?? { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    now = zoomAnchored(now, factor, at, r, { min: floor(), max: MAX_SCALE });
    moved();
  }

  function fit() {
    const b = bounds();
    if (!b) return;
    now = fitCamera(b, rect(), { insets: insets(), padding: FIT_PADDING, maxFit: 1, min: floor(), max: MAX_SCALE });
    moved();
  }

  // Moves the view the least that brings a world rectangle {minX, minY, maxX, maxY} inside the
  // free part of the frame.
  function reveal(u) {
    const r = rect();
    const ins = insets();
    const pad = Math.min(REVEAL_PADDING, r.width / 4, r.height / 4);
    const free = {
      x0: ins.left + pad,
      y0: ins.top + pad,
      x1: Math.max(ins.left + pad + 1, r.width - ins.right - pad),
      y1: Math.max(ins.top + pad + 1, r.height - ins.bottom - pad),
    };
    const s = now.scale;
    const shift = (lo, hi, f0, f1) => {
      let d = 0;
      if (hi + d > f1) d = f1 - hi;
      if (lo + d < f0) d = f0 - lo;
      return d;
    };
    const dx = shift(u.minX * s + now.x, u.maxX * s + now.x, free.x0, free.x1);
    const dy = shift(u.minY * s + now.y, u.maxY * s + now.y, free.y0, free.y1);
    if (dx || dy) {
      now = { ...now, x: now.x + dx, y: now.y + dy };
      moved();
    }
  }

  // The world rectangle of the viewport grown by `margin` screen pixels on every side.
  function worldRect(margin) {
    const r = rect();
    const s = now.scale;
    return {
      x0: (-margin - now.x) / s,
      y0: (-margin - now.y) / s,
      x1: (r.width + margin - now.x) / s,
      y1: (r.height + margin - now.y) / s,
    };
  }

  // Whether a camera would show some of `boxes`.
  const shows = (cam, boxes) => cameraShowsSomething(cam, boxes, rect(), floor());

  return {
    get now() {
      return now;
    },
    rect,
    insets,
    zoomRange,
    applyGrid,
    apply,
    announce,
    set,
    panTo,
    zoomBy,
    fit,
    reveal,
    worldRect,
    shows,
    useLayout(next) {
      authority = next ?? null;
    },
    dispose() {
      resizeWatch?.disconnect();
      win.removeEventListener('resize', forgetRect);
    },
  };
}
