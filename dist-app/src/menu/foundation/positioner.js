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
  const win = doc.defaultView;
  const centred = config.placement === 'center';
  const inStyle = config.writeRect === 'style';
  let open = false;
  let dead = false;
  let last = null;
  // A centred surface with `keepTop` stays where it first opened while its content shrinks or
  // grows (a list being filtered must not jump under the pointer); a resize centres it again.
  let pinnedTop = null;

  const onResize = () => {
    pinnedTop = null;
    position();
  };
  const onScroll = (event) => {
    if (scrollRepositions(surface, event.target)) position();
  };
  const onPress = (event) => {
    const target = event.target;
    if (!open || surface.contains(target) || config.isInside?.(target)) return;
    if (typeof config.onDismiss === 'function') config.onDismiss(event);
    else close('outside');
  };

  function clearLimits() {
    if (inStyle) {
      for (const p of ['left', 'top', 'width', 'maxWidth', 'maxHeight']) surface.style[p] = '';
    } else {
      for (const v of SURFACE_VARS) surface.style.removeProperty(v);
    }
  }

  function write(layout) {
    if (inStyle) {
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

  function solve(natural) {
    const viewport = { width: win.innerWidth, height: win.innerHeight };
    const common = {
      size: natural,
      viewport,
      reservedInsets: reservedInsets(),
      safeMargin: config.safeMargin,
      minWidth: config.minWidth,
      maxWidth: config.maxWidth,
      maxHeight: config.maxHeight,
    };
    if (centred) {
      const work = workArea(common);
      const h = Math.min(natural.height, config.maxHeight ?? Infinity, work.height);
      let top = work.top + (work.height - h) / 2;
      if (config.keepTop) {
        // It may rise to make room as it grows, never sink back as it shrinks.
        pinnedTop = pinnedTop === null ? top : Math.min(pinnedTop, top);
        top = Math.max(work.top, Math.min(pinnedTop, work.bottom - h));
      }
      const mid = { left: work.left + work.width / 2, top, width: 0, height: 0 };
      return solveFloating({ ...common, anchor: mid, placement: 'bottom-center', gap: 0, avoid: [] });
    }
    const anchorRect = typeof config.anchorRect === 'function' ? config.anchorRect() : anchor.getBoundingClientRect();
    return solveFloating({
      ...common,
      anchor: anchorRect,
      placement: config.placement,
      gap: config.gap,
      avoid: openFrameRects(),
    });
  }

  function position() {
    if (!open) return null;
    if (!anchor.isConnected || !surface.isConnected) {
      close('detached');
      config.onDetach?.();
      return null;
    }
    const scrollTop = surface.scrollTop;
    // Measured unconstrained and invisible, so the natural size is the content's own.
    surface.setAttribute('data-measuring', 'true');
    clearLimits();
    const box = surface.getBoundingClientRect();
    const layout = solve({ width: box.width, height: Math.max(box.height, surface.scrollHeight) });
    write(layout);
    surface.removeAttribute('data-measuring');
    surface.hidden = false;
    surface.scrollTop = scrollTop;
    titleCutRows(surface);
    last = layout;
    config.onLayout?.(layout);
    return layout;
  }

  function listen(on) {
    const method = on ? 'addEventListener' : 'removeEventListener';
    win[method]('resize', onResize);
    doc[method]('scroll', onScroll, true);
    if (config.dismissible) doc[method]('pointerdown', onPress, true);
  }

  function openIt() {
    if (open || dead) return;
    open = true;
    surface.hidden = false;
    listen(true);
    position();
  }

  function close(reason = 'close') {
    if (!open) return;
    open = false;
    listen(false);
    surface.hidden = true;
    config.onClose?.(reason);
  }

  function destroy() {
    close('destroy');
    dead = true;
  }

  return Object.freeze({ open: openIt, close, destroy, reposition: position, isOpen: () => open, layout: () => last });
}

// ---------------------------------------------------------------- surfaces and rows
