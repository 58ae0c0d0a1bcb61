// Where a floating surface goes: placed by its anchor (or centred) clear of the frame's reserved
// edges and open panels, and kept placed while it is open through resizes and scrolls.
import { solveFloating, workArea } from '../menu-geometry.js';
import { titleCutRows, isElement, px } from './rows.js';

// The frame's layout authority: its reserved edges and open surfaces are kept clear.
let authority = null;

export function useLayoutAuthority(layout) {
  authority = layout && typeof layout === 'object' ? layout : null;
}

const NO_INSETS = Object.freeze({ top: 0, right: 0, bottom: 0, left: 0 });
const reservedInsets = () => authority?.reservedInsets?.() ?? NO_INSETS;
const openFrameRects = () => authority?.avoidRects?.() ?? [];

// ---------------------------------------------------------------- positioner

const SURFACE_VARS = ['--surface-x', '--surface-y', '--surface-w', '--surface-max-w', '--surface-max-h'];

/** True unless the scroll happened inside the surface itself. */
export function scrollRepositions(surface, target) {
  return !(isElement(target) && surface?.contains?.(target));
}

/**
 * Places `surface` by `anchor` and keeps it placed while it is open; see the settings in the
 * module's documentation of floating surfaces.
 */
export function createPositioner(config = {}) {
  const { anchor, surface } = config;
  if (!isElement(anchor) || !isElement(surface)) {
    throw new Error('menu-foundation: a positioner needs an anchor and a surface element');
  }
  const doc = surface.ownerDocument;
  // The positioner's state record; the free functions below take it.
  const p = {
    config,
    anchor,
    surface,
    doc,
    win: doc.defaultView,
    centred: config.placement === 'center',
    inStyle: config.writeRect === 'style',
    open: false,
    dead: false,
    last: null,
    // A centred surface with `keepTop` stays where it first opened while its content shrinks or
    // grows (a list being filtered must not jump under the pointer); a resize centres it again.
    pinnedTop: null,
  };
  p.onResize = () => {
    p.pinnedTop = null;
    position(p);
  };
  p.onScroll = (event) => {
    if (scrollRepositions(surface, event.target)) position(p);
  };
  p.onPress = (event) => {
    const target = event.target;
    if (!p.open || surface.contains(target) || config.isInside?.(target)) return;
    if (typeof config.onDismiss === 'function') config.onDismiss(event);
    else close(p, 'outside');
  };

  return Object.freeze({
    open: () => openIt(p),
    close: (reason) => close(p, reason),
    destroy() {
      close(p, 'destroy');
      p.dead = true;
    },
    reposition: () => position(p),
    isOpen: () => p.open,
    layout: () => p.last,
  });
}

function clearLimits(p) {
  const { surface } = p;
  if (p.inStyle) {
    for (const prop of ['left', 'top', 'width', 'maxWidth', 'maxHeight']) surface.style[prop] = '';
  } else {
    for (const v of SURFACE_VARS) surface.style.removeProperty(v);
  }
}

function write(p, layout) {
  const { surface } = p;
  if (p.inStyle) {
    Object.assign(surface.style, {
      position: 'fixed',
      left: px(layout.x),
      top: px(layout.y),
      maxWidth: px(layout.maxWidth),
      maxHeight: px(layout.maxHeight),
    });
  } else {
    const values = [layout.x, layout.y, layout.width, layout.maxWidth, layout.maxHeight];
    SURFACE_VARS.forEach((v, i) => surface.style.setProperty(v, px(values[i])));
  }
  surface.setAttribute('data-side', layout.side);
  surface.setAttribute('data-scroll', layout.scrollY ? 'y' : 'n');
}

function solve(p, natural) {
  const { config } = p;
  const viewport = { width: p.win.innerWidth, height: p.win.innerHeight };
  const common = {
    size: natural,
    viewport,
    reservedInsets: reservedInsets(),
    safeMargin: config.safeMargin,
    minWidth: config.minWidth,
    maxWidth: config.maxWidth,
    maxHeight: config.maxHeight,
  };
  if (p.centred) return solveCentred(p, natural, common);
  const anchorRect = typeof config.anchorRect === 'function' ? config.anchorRect() : p.anchor.getBoundingClientRect();
  return solveFloating({
    ...common,
    anchor: anchorRect,
    placement: config.placement,
    gap: config.gap,
    avoid: openFrameRects(),
  });
}

function solveCentred(p, natural, common) {
  const { config } = p;
  const work = workArea(common);
  const h = Math.min(natural.height, config.maxHeight ?? Infinity, work.height);
  let top = work.top + (work.height - h) / 2;
  if (config.keepTop) {
    // It may rise to make room as it grows, never sink back as it shrinks.
    p.pinnedTop = p.pinnedTop === null ? top : Math.min(p.pinnedTop, top);
    top = Math.max(work.top, Math.min(p.pinnedTop, work.bottom - h));
  }
  const mid = { left: work.left + work.width / 2, top, width: 0, height: 0 };
  return solveFloating({ ...common, anchor: mid, placement: 'bottom-center', gap: 0, avoid: [] });
}

function position(p) {
  if (!p.open) return null;
  const { surface } = p;
  if (!p.anchor.isConnected || !surface.isConnected) {
    close(p, 'detached');
    p.config.onDetach?.();
    return null;
  }
  const scrollTop = surface.scrollTop;
  // Measured unconstrained and invisible, so the natural size is the content's own.
  surface.setAttribute('data-measuring', 'true');
  clearLimits(p);
  const box = surface.getBoundingClientRect();
  const layout = solve(p, { width: box.width, height: Math.max(box.height, surface.scrollHeight) });
  write(p, layout);
  surface.removeAttribute('data-measuring');
  surface.hidden = false;
  surface.scrollTop = scrollTop;
  titleCutRows(surface);
  p.last = layout;
  p.config.onLayout?.(layout);
  return layout;
}

function listen(p, on) {
  const method = on ? 'addEventListener' : 'removeEventListener';
  p.win[method]('resize', p.onResize);
  p.doc[method]('scroll', p.onScroll, true);
  if (p.config.dismissible) p.doc[method]('pointerdown', p.onPress, true);
}

function openIt(p) {
  if (p.open || p.dead) return;
  p.open = true;
  p.surface.hidden = false;
  listen(p, true);
  position(p);
}

function close(p, reason = 'close') {
  if (!p.open) return;
  p.open = false;
  listen(p, false);
  p.surface.hidden = true;
  p.config.onClose?.(reason);
}

// ---------------------------------------------------------------- surfaces and rows
