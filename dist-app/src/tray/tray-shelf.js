// The tray's shelf over its state record: its nodes, its registration with the layout authority,
// its anchor over the dock, its place (centred, or beside the AI panel, folded to the room), and
// its slide open and shut.
import { icon } from '../chrome/chrome-icons.js';
import { anchorTray, foldTray, trayBeside, SLIDE_MS, TRAY_BORDER, TRAY_H } from './tray-model.js';

export function make(page, tag, className, attrs = {}) {
  const el = page.createElement(tag);
  if (className) el.className = className;
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

export function buildShelf(page) {
  const slot = make(page, 'div', 'tray-slot', { 'data-open': 'false' });
  slot.hidden = true;
  const strip = make(page, 'div', 'tray', { role: 'toolbar', 'aria-label': 'Selection actions' });
  strip.style.setProperty('--tray-h', '29px');
  strip.style.setProperty('--tray-join', '2px');
  strip.style.setProperty('--tray-slide', `${SLIDE_MS}ms`);
  const row = make(page, 'div', 'tray-actions');
  const more = make(page, 'button', 'btn btn-quiet tray-action tray-more', {
    type: 'button',
    'data-chrome-key': 'tray-more',
    'aria-haspopup': 'menu',
  });
  more.append(icon('more', { doc: page }));
  more.hidden = true;
  row.append(more);
  strip.append(row);
  slot.append(strip);
  page.body.append(slot);
  return { slot, strip, row, more };
}

function registerNow(t) {
  const { layout } = t;
  if (layout.has('tray')) layout.unregister('tray');
  layout.register({
    role: 'tray',
    edge: 'float',
    layer: 'bar',
    priority: 100,
    claims: false,
    alignX: t.besideInset === null ? 'center' : 'end',
    alignY: 'end',
    inset: t.besideInset ?? t.anchor.inset,
    insetY: t.anchor.inset,
    insetBottom: Math.max(0, t.anchor.inset),
    size: () => ({ w: t.width, h: t.anchor.height }),
    open: t.open,
  });
  layout.bind('tray', t.ui.slot);
}

export function register(t) {
  // The authority publishes while the shelf re-registers; that echo is not a new anchor.
  t.registering = true;
  try {
    registerNow(t);
  } finally {
    t.registering = false;
  }
}

export function reanchor(t) {
  const { anchor } = t;
  const next = anchorTray({ dock: t.layout.rect('dock'), free: t.layout.free() });
  if (next.inset === anchor.inset && next.height === anchor.height && next.innerWidth === anchor.innerWidth)
    return false;
  const moved = next.inset !== anchor.inset || next.height !== anchor.height;
  t.anchor = next;
  if (moved) register(t);
  return true;
}

export const chatRect = (t) => (t.layout.has('chat') && t.layout.isOpen('chat') ? t.layout.rect('chat') : null);
export const rectKey = (r) => (r ? `${r.left},${r.right},${r.bottom}` : '');

// Centred over the dock, unless that covers the AI panel: then right of it, folded to the room.
export function place(t, capsWidth) {
  const { layout } = t;
  const fold = (inner) => {
    t.folded = foldTray({ actions: t.current.actions, freeWidth: Math.max(0, inner - capsWidth) });
    t.width = Math.min(t.folded.width + capsWidth, inner || t.folded.width + capsWidth);
  };
  fold(t.anchor.innerWidth);
  const panel = chatRect(t);
  t.besideOf = rectKey(panel);
  const dock = layout.rect('dock');
  const beside = trayBeside({
    free: layout.free(),
    width: t.width,
    panel,
    top: (dock?.top ?? 0) - TRAY_H - TRAY_BORDER,
  });
  if (beside) fold(beside.innerWidth);
  // Beside the panel it is held from the right edge, which keeps its width whole in the solver.
  const free = layout.free();
  const inset = beside ? Math.max(0, Math.floor(free.x + free.w - beside.left - t.width)) : null;
  if (inset !== t.besideInset) {
    t.besideInset = inset;
    register(t);
  }
}

export function setOpen(t, next) {
  const { slot } = t.ui;
  if (next === t.open) return;
  t.open = next;
  clearTimeout(t.closeTimer);
  t.layout.setOpen('tray', t.open);
  if (t.open) {
    slot.hidden = false;
    void slot.offsetWidth; // so the slide runs
    slot.setAttribute('data-open', 'true');
  } else {
    slot.setAttribute('data-open', 'false');
    t.closeTimer = setTimeout(() => {
      if (!t.open) slot.hidden = true;
    }, SLIDE_MS);
  }
}
