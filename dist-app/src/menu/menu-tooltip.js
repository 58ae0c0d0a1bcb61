// Tooltips of the page, placed by the menu toolkit instead of the engine. The engine draws a
// control's `title` under the pointer, where it covers the menu the control just opened and the
// buttons beside it; ours is placed like any floating surface: beside its control, clear of the
// open menus, the control's neighbours and its panel's head, and gone once the control is used.
//
// The control keeps its `title` (its text for scripts and for the window's accessibility) except
// while the pointer rests on it: then the text moves to `data-tip` so the engine has nothing to
// draw, and it goes back when the pointer leaves or presses.

import { solveFloating } from './menu-geometry.js';

export const TIP_DELAY_MS = 450;
export const TIP_GAP = 6;
const TIP_MARGIN = 4;
const TIP_MAX_WIDTH = 320;
// Surfaces a tooltip must never lie over, besides the control's own neighbours: the selection
// tray stands just above the dock, so a dock button's tip goes below the dock rather than on it.
const OPEN_SURFACES =
  '.menu-flyout, .menu-listbox, .menu-palette, .modal, .tray-flyout, .tray-slot[data-open="true"] .tray';
// Where a control's neighbours are: the nearest group of controls around it.
const GROUPS =
  '[role="toolbar"], [data-chrome-role], .insp-head, .drawer-head, .settings-head, .grid-head, .arrange-head, .hist-head, .util-head, .media-row';
const HEADS = '.insp-head, .drawer-head, .settings-head, .grid-head, .arrange-head, .hist-head, .util-head';

const rectOf = (el) => {
  const b = el.getBoundingClientRect();
  return { left: b.left, top: b.top, width: b.width, height: b.height };
};
const shown = (r) => r.width > 0 && r.height > 0;

// A control in a panel's head is treated as the whole height of the head, so its tip goes
// below or above the head and never over the title or the close button beside it.
function anchorOf(control) {
  const r = rectOf(control);
  const head = control.closest(HEADS);
  if (!head) return r;
  const h = rectOf(head);
  return { left: r.left, top: h.top, width: r.width, height: h.height };
}

/** The rectangles a tooltip of `control` keeps clear of: open menus, its neighbours, its panel's head. */
export function tipObstacles(control, doc = control.ownerDocument) {
  const out = [];
  for (const el of doc.querySelectorAll(OPEN_SURFACES)) out.push(rectOf(el));
  const group = control.parentElement?.closest(GROUPS);
  if (group) {
    for (const el of group.querySelectorAll('button, [role="button"], input, [role="slider"]')) {
      if (el !== control && !el.contains(control)) out.push(rectOf(el));
    }
  }
  const panel = control.closest('aside, [role="dialog"], .util-panel, .drawer, .arrange-panel, .grid-panel');
  const head = panel?.querySelector(HEADS);
  if (head && !head.contains(control)) out.push(rectOf(head));
  return out.filter(shown);
}

/**
 * Where the tip of a control at `anchor` goes: below it in the upper half of the window, above
 * it in the lower half, moved along to clear `avoid`.
 */
export function placeTip({ anchor, size, viewport, avoid }) {
  const below = anchor.top + anchor.height / 2 < viewport.height / 2;
  return solveFloating({
    anchor,
    size,
    placement: below ? 'bottom-center' : 'top-center',
    gap: TIP_GAP,
    viewport: { left: 0, top: 0, width: viewport.width, height: viewport.height },
    safeMargin: TIP_MARGIN,
    maxWidth: TIP_MAX_WIDTH,
    avoid,
  });
}

// A dialog that opens by itself (a confirmation, the picker) is never drawn under a tip.
const DIALOGS = '.modal-back, [data-picker], [role="dialog"]';

/** Installs the tooltips on `doc`; answers {hide(), destroy()}. */
export function installTooltips(doc = globalThis.document) {
  const win = doc?.defaultView;
  if (!doc?.body || !win) return { hide() {}, destroy() {} };
  // The tips' state record; the free functions below take it.
  const t = {
    doc,
    win,
    control: null, // the control the pointer rests on, its title stashed
    used: false, // pressed since the pointer came: no tip until it leaves
    timer: 0,
    tip: null,
    watch: null,
  };
  // A title written while the pointer rests on the control replaces the stashed one.
  t.watch = new win.MutationObserver(() => {
    if (!t.control || !t.control.hasAttribute('title') || t.used) return;
    stash(t.control);
    if (t.tip && !t.tip.hidden) show(t);
  });
  const dialogs = new win.MutationObserver((records) => {
    if (records.some((r) => [...r.addedNodes].some((n) => n.nodeType === 1 && n.matches(DIALOGS)))) hideTip(t);
  });
  dialogs.observe(doc.body, { childList: true });

  const onKey = () => hideTip(t);
  const listeners = [
    ['pointerover', (e) => onOver(t, e), true],
    ['pointerout', (e) => onOut(t, e), true],
    ['pointerdown', () => onUse(t), true],
    ['pointermove', () => onMove(t), true],
    ['keydown', onKey, true],
  ];
  for (const [type, fn, capture] of listeners) doc.addEventListener(type, fn, capture);
  doc.addEventListener('wheel', onKey, { capture: true, passive: true });
  const onBlur = () => leave(t);
  win.addEventListener('blur', onBlur);
  return {
    hide: () => hideTip(t),
    destroy() {
      leave(t);
      dialogs.disconnect();
      for (const [type, fn, capture] of listeners) doc.removeEventListener(type, fn, capture);
      doc.removeEventListener('wheel', onKey, true);
      win.removeEventListener('blur', onBlur);
      t.tip?.remove();
    },
  };
}

// A control named by its title alone keeps that name meanwhile, as its label.
function stash(el) {
  const text = el.getAttribute('title');
  if (text === null) return;
  el.setAttribute('data-tip', text);
  el.removeAttribute('title');
  if (el.hasAttribute('data-tip-named')) el.setAttribute('aria-label', text);
  else if (!el.hasAttribute('aria-label') && !el.textContent.trim()) {
    el.setAttribute('aria-label', text);
    el.setAttribute('data-tip-named', '');
  }
}

function unstash(el) {
  const text = el.getAttribute('data-tip');
  el.removeAttribute('data-tip');
  if (el.hasAttribute('data-tip-named')) {
    el.removeAttribute('aria-label');
    el.removeAttribute('data-tip-named');
  }
  if (text !== null && !el.hasAttribute('title')) el.setAttribute('title', text);
}

function hideTip(t) {
  t.win.clearTimeout(t.timer);
  t.timer = 0;
  if (t.tip) t.tip.hidden = true;
}

function tipElement(t) {
  if (!t.tip) {
    t.tip = t.doc.createElement('div');
    t.tip.className = 'menu-tip';
    t.tip.setAttribute('role', 'tooltip');
    t.tip.setAttribute('data-chrome-layer', 'notice');
    t.tip.hidden = true;
    t.doc.body.append(t.tip);
  }
  return t.tip;
}

function show(t) {
  const { control, win } = t;
  if (!control || !control.isConnected || t.used) return;
  const text = control.getAttribute('data-tip') ?? '';
  if (!text.trim()) return hideTip(t);
  const tip = tipElement(t);
  tip.textContent = text;
  tip.style.visibility = 'hidden';
  tip.hidden = false;
  const size = { width: tip.offsetWidth, height: tip.offsetHeight };
  const at = placeTip({
    anchor: anchorOf(control),
    size,
    viewport: { width: win.innerWidth, height: win.innerHeight },
    avoid: tipObstacles(control, t.doc),
  });
  tip.style.left = `${Math.round(at.x)}px`;
  tip.style.top = `${Math.round(at.y)}px`;
  tip.style.maxWidth = `${Math.round(at.maxWidth)}px`;
  tip.style.visibility = '';
}

function leave(t) {
  hideTip(t);
  if (!t.control) return;
  t.watch.disconnect();
  unstash(t.control);
  t.control = null;
  t.used = false;
}

function onOver(t, e) {
  const el = e.target?.closest?.('[title], [data-tip]');
  if (el === t.control) return;
  leave(t);
  if (!el || !el.hasAttribute('title')) return;
  t.control = el;
  stash(el);
  t.watch.observe(el, { attributes: true, attributeFilter: ['title'] });
  t.timer = t.win.setTimeout(() => show(t), TIP_DELAY_MS);
}

function onOut(t, e) {
  if (t.control && !t.control.contains(e.relatedTarget)) leave(t);
}

// Using the control puts its title back at once and keeps the tip away until the pointer has
// left it; a move inside it takes the title off again, so the engine still draws nothing.
function onUse(t) {
  if (!t.control) return;
  hideTip(t);
  t.used = true;
  unstash(t.control);
}

function onMove(t) {
  if (t.control && t.used && t.control.hasAttribute('title')) stash(t.control);
}
