// The workspace drawer at the right edge: it hosts the drawer panes of the pane registry (the
// node browser in this build) and closes with its button, Escape, or a double-click on the
// empty board. Its state changes go through the pure transitions of panes/state.js.

import { PANES, registryError, drawerPanes, paneByKey } from './registry.js';
import { initialDrawerState, openPane, closeDrawer, activateTab, refusalText } from './state.js';
import { shouldDismiss } from './dismiss.js';
import { auditDrawer, DRAWER_IDS } from './audit.js';
import { buildOutline } from './outline.js';
import { dialogIsOpen } from '../menu/menu-dialog.js';
import { logLine } from '../app/registry.js';

const BUILDERS = Object.freeze({ nodes: buildOutline });

let mounted = null;

function make(doc, tag, className, attrs = {}) {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

const keyOf = (payload) =>
  typeof payload?.pane === 'string' ? payload.pane : typeof payload?.key === 'string' ? payload.key : undefined;

// The builders' faults, before anything is built.
function checkPanes(store, layout, panes, builders) {
  if (!store || typeof store.on !== 'function') throw new Error('mountDrawer needs the store');
  if (!layout || typeof layout.rect !== 'function')
    throw new Error('The workspace drawer cannot start: no chrome layout authority was handed in');
  const fault = registryError(panes);
  if (fault) throw new Error(`The workspace drawer cannot start: ${fault}`);
  const drawerList = drawerPanes(panes);
  for (const p of drawerList) {
    if (typeof builders[p.key] !== 'function')
      throw new Error(`The workspace drawer cannot start: pane "${p.key}" has no content builder`);
  }
  return drawerList;
}

// The drawer's frame: its head (mark, title, close button) and its body.
function buildFrame(w) {
  const { doc } = w;
  w.el = make(doc, 'aside', 'drawer', {
    id: DRAWER_IDS.drawer,
    'aria-label': 'Workspace',
    'data-chrome-layer': 'drawer',
    'aria-hidden': 'true',
  });
  w.head = make(doc, 'div', 'drawer-head', { id: DRAWER_IDS.head });
  const markEl = make(doc, 'span', 'drawer-mark', { 'aria-hidden': 'true' });
  w.title = make(doc, 'h2', 'drawer-title', { id: DRAWER_IDS.title });
  w.close = make(doc, 'button', 'btn btn-quiet drawer-close', {
    id: DRAWER_IDS.close,
    type: 'button',
    title: 'Close the workspace drawer',
    'aria-label': 'Close the workspace drawer',
    'data-chrome-key': 'drawer-close',
  });
  const glyph = make(doc, 'span', 'drawer-close-glyph', { 'aria-hidden': 'true' });
  glyph.textContent = '×';
  w.close.append(glyph);
  w.body = make(doc, 'div', 'drawer-body', { id: DRAWER_IDS.body });
  w.head.append(markEl, w.title);
  w.el.append(w.head, w.body);
  doc.body.append(w.el);
}

// Each pane's host in the body, its content built into it, its head (if any) in the drawer's.
function buildPanes(w, drawerList, builders) {
  const { doc, store, renderer } = w;
  for (const p of drawerList) {
    const host = make(doc, 'section', 'pane', { id: p.hostId, role: 'tabpanel', tabindex: '-1' });
    if (p.seatId) host.setAttribute('aria-labelledby', p.seatId);
    host.hidden = true;
    w.body.append(host);
    const content = builders[p.key]({ store, renderer, host, pane: p }) ?? {};
    if (content.head) {
      content.head.setAttribute('data-pane-head', p.key);
      content.head.hidden = true;
      w.head.append(content.head);
    }
    w.built.set(p.key, { pane: p, host, content });
  }
  w.head.append(w.close);
}

function apply(w, next) {
  const { doc, store, panes } = w;
  if (next.error) {
    store.emit('notice', { text: refusalText(next.error, panes), kind: 'bad' });
    w.state = next;
    return w.state;
  }
  const opening = next.open && !w.state.open;
  if (opening) w.returnFocus = doc.activeElement;
  const state = next;
  w.state = state;
  w.el.setAttribute('aria-hidden', String(!state.open));
  if (state.open) doc.body.setAttribute('data-drawer', 'open');
  else doc.body.removeAttribute('data-drawer');
  for (const [key, b] of w.built) {
    const shown = state.open && key === state.active;
    b.host.hidden = !shown;
    if (b.content.head) b.content.head.hidden = !shown;
  }
  w.title.textContent = paneByKey(state.active, panes)?.title ?? '';
  if (opening) w.built.get(state.active)?.content.paint?.();
  if (state.focus === 'pane') w.built.get(state.active)?.host.focus();
  if (state.focus === 'restore' && w.returnFocus?.isConnected) w.returnFocus.focus();
  store.emit('drawer', { open: state.open, pane: state.active });
  return state;
}

// A launcher's key leaves the drawer alone and toggles its own panel.
function launcherEvent(w, key) {
  const p = paneByKey(key, w.panes);
  if (p?.kind !== 'launcher') return false;
  w.store.emit(p.event, {});
  return true;
}

function open(w, key) {
  const k = key === undefined ? w.state.active : key;
  if (launcherEvent(w, k)) return w.state;
  return apply(w, openPane(w.state, k, w.panes));
}

function toggle(w, key) {
  const k = key === undefined ? w.state.active : key;
  if (launcherEvent(w, k)) return w.state;
  return apply(w, activateTab(w.state, k, w.panes));
}

function closeNow(w) {
  if (!w.state.open) return w.state;
  return apply(w, closeDrawer(w.state));
}

// Escape closes the drawer, and so does a double-click on the empty board (only where there is
// a board to double-click). Answers the function that stops listening.
function listenDismissal(w) {
  const { doc } = w;
  const onKey = (event) => {
    if (event.key !== 'Escape' || !w.state.open || event.defaultPrevented) return;
    if (dialogIsOpen() || doc.querySelector('.board-picker:not([hidden])')) return;
    event.preventDefault();
    event.stopPropagation();
    closeNow(w);
  };
  doc.addEventListener('keydown', onKey);
  const viewport = doc.querySelector('.board-viewport');
  let lastPointer = 'mouse';
  const onPointer = (event) => {
    lastPointer = event.pointerType || 'mouse';
  };
  const onDouble = (event) => {
    const verdict = shouldDismiss({
      open: w.state.open,
      event: {
        type: event.type,
        detail: event.detail,
        button: event.button,
        pointerType: lastPointer,
        target: event.target,
      },
      gestureActive: w.renderer?.gestureActive?.() === true,
      modalOpen: dialogIsOpen() || Boolean(doc.querySelector('.board-picker:not([hidden])')),
      viewport,
    });
    if (verdict.ok) closeNow(w);
  };
  if (viewport) {
    viewport.addEventListener('pointerdown', onPointer, true);
    viewport.addEventListener('dblclick', onDouble);
  }
  return () => {
    doc.removeEventListener('keydown', onKey);
    if (viewport) {
      viewport.removeEventListener('pointerdown', onPointer, true);
      viewport.removeEventListener('dblclick', onDouble);
    }
  };
}

function listenBus(w) {
  const { store } = w;
  return [
    store.on('drawer-open', (p) => open(w, keyOf(p))),
    store.on('drawer-close', () => closeNow(w)),
    store.on('drawer-toggle', (p) => toggle(w, keyOf(p))),
    store.on('change', () => {
      if (w.state.open) w.built.get(w.state.active)?.content.paint?.();
    }),
    store.on('selection', () => {
      if (w.state.open) w.built.get(w.state.active)?.content.markSelection?.();
    }),
  ];
}

function teardownNow(w) {
  w.stops.forEach((stop) => stop?.());
  w.stopDismissal();
  for (const b of w.built.values()) b.content.teardown?.();
  w.el.remove();
  w.doc.body.removeAttribute('data-drawer');
  mounted = null;
}

/**
 * Mounts the drawer once per page; see the module comment. The drawer is one record (its parts,
 * its state, the focus to give back); the functions above take it.
 */
export function mountDrawer({
  store,
  renderer = null,
  layout,
  panes = PANES,
  builders = BUILDERS,
  doc = globalThis.document,
} = {}) {
  if (mounted) return mounted;
  const drawerList = checkPanes(store, layout, panes, builders);
  const w = { store, renderer, panes, doc, built: new Map(), returnFocus: null };
  buildFrame(w);
  buildPanes(w, drawerList, builders);
  w.state = initialDrawerState(panes);
  w.close.addEventListener('click', () => closeNow(w));
  w.stopDismissal = listenDismissal(w);
  w.stops = listenBus(w);

  const audit = auditDrawer({ doc, panes });
  for (const warning of audit.warnings) logLine('warn', [`The workspace drawer: ${warning}`]);
  if (!audit.ok) {
    teardownNow(w);
    throw new Error(`The workspace drawer failed its startup audit: ${audit.errors.join('; ')}`);
  }

  mounted = {
    el: w.el,
    audit,
    open: (key) => open(w, key),
    close: () => closeNow(w),
    toggle: (key) => toggle(w, key),
    isOpen: () => w.state.open,
    activePane: () => w.state.active,
    hostFor: (key) => w.built.get(key)?.host ?? null,
    state: () => w.state,
    teardown: () => teardownNow(w),
  };
  return mounted;
}
