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

/** Mounts the drawer once per page; see the module comment. */
export function mountDrawer({
  store,
  renderer = null,
  layout,
  panes = PANES,
  builders = BUILDERS,
  doc = globalThis.document,
} = {}) {
  if (mounted) return mounted;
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

  const el = make(doc, 'aside', 'drawer', {
    id: DRAWER_IDS.drawer,
    'aria-label': 'Workspace',
    'data-chrome-layer': 'drawer',
    'aria-hidden': 'true',
  });
  const head = make(doc, 'div', 'drawer-head', { id: DRAWER_IDS.head });
  const markEl = make(doc, 'span', 'drawer-mark', { 'aria-hidden': 'true' });
  const title = make(doc, 'h2', 'drawer-title', { id: DRAWER_IDS.title });
  const close = make(doc, 'button', 'btn btn-quiet drawer-close', {
    id: DRAWER_IDS.close,
    type: 'button',
    title: 'Close the workspace drawer',
    'aria-label': 'Close the workspace drawer',
    'data-chrome-key': 'drawer-close',
  });
  const glyph = make(doc, 'span', 'drawer-close-glyph', { 'aria-hidden': 'true' });
  glyph.textContent = '×';
  close.append(glyph);
  const body = make(doc, 'div', 'drawer-body', { id: DRAWER_IDS.body });
  head.append(markEl, title);
  el.append(head, body);
  doc.body.append(el);

  const built = new Map();
  for (const p of drawerList) {
    const host = make(doc, 'section', 'pane', { id: p.hostId, role: 'tabpanel', tabindex: '-1' });
    if (p.seatId) host.setAttribute('aria-labelledby', p.seatId);
    host.hidden = true;
    body.append(host);
    const content = builders[p.key]({ store, renderer, host, pane: p }) ?? {};
    if (content.head) {
      content.head.setAttribute('data-pane-head', p.key);
      content.head.hidden = true;
      head.append(content.head);
    }
    built.set(p.key, { pane: p, host, content });
  }
  head.append(close);

  let state = initialDrawerState(panes);
  let returnFocus = null;
  let lastPointer = 'mouse';

  function apply(next) {
    if (next.error) {
      store.emit('notice', { text: refusalText(next.error, panes), kind: 'bad' });
      state = next;
      return state;
    }
    const opening = next.open && !state.open;
    if (opening) returnFocus = doc.activeElement;
    state = next;
    el.setAttribute('aria-hidden', String(!state.open));
    if (state.open) doc.body.setAttribute('data-drawer', 'open');
    else doc.body.removeAttribute('data-drawer');
    for (const [key, b] of built) {
      const shown = state.open && key === state.active;
      b.host.hidden = !shown;
      if (b.content.head) b.content.head.hidden = !shown;
    }
    title.textContent = paneByKey(state.active, panes)?.title ?? '';
    if (opening) built.get(state.active)?.content.paint?.();
    if (state.focus === 'pane') built.get(state.active)?.host.focus();
    if (state.focus === 'restore' && returnFocus?.isConnected) returnFocus.focus();
    store.emit('drawer', { open: state.open, pane: state.active });
    return state;
  }

  // A launcher's key leaves the drawer alone and toggles its own panel.
  function launcherEvent(key) {
    const p = paneByKey(key, panes);
    if (p?.kind !== 'launcher') return false;
    store.emit(p.event, {});
    return true;
  }

  function open(key) {
    const k = key === undefined ? state.active : key;
    if (launcherEvent(k)) return state;
    return apply(openPane(state, k, panes));
  }
  function toggle(key) {
    const k = key === undefined ? state.active : key;
    if (launcherEvent(k)) return state;
    return apply(activateTab(state, k, panes));
  }
  function closeNow() {
    if (!state.open) return state;
    return apply(closeDrawer(state));
  }

  close.addEventListener('click', () => closeNow());
  const onKey = (event) => {
    if (event.key !== 'Escape' || !state.open || event.defaultPrevented) return;
    if (dialogIsOpen() || doc.querySelector('.board-picker:not([hidden])')) return;
    event.preventDefault();
    event.stopPropagation();
    closeNow();
  };
  doc.addEventListener('keydown', onKey);

  // Double-click dismissal, only where there is a board to double-click.
  const viewport = doc.querySelector('.board-viewport');
  const onPointer = (event) => {
    lastPointer = event.pointerType || 'mouse';
  };
  const onDouble = (event) => {
    const verdict = shouldDismiss({
      open: state.open,
      event: {
        type: event.type,
        detail: event.detail,
        button: event.button,
        pointerType: lastPointer,
        target: event.target,
      },
      gestureActive: renderer?.gestureActive?.() === true,
      modalOpen: dialogIsOpen() || Boolean(doc.querySelector('.board-picker:not([hidden])')),
      viewport,
    });
    if (verdict.ok) closeNow();
  };
  if (viewport) {
    viewport.addEventListener('pointerdown', onPointer, true);
    viewport.addEventListener('dblclick', onDouble);
  }

  const stops = [
    store.on('drawer-open', (p) => open(keyOf(p))),
    store.on('drawer-close', () => closeNow()),
    store.on('drawer-toggle', (p) => toggle(keyOf(p))),
    store.on('change', () => {
      if (state.open) built.get(state.active)?.content.paint?.();
    }),
    store.on('selection', () => {
      if (state.open) built.get(state.active)?.content.markSelection?.();
    }),
  ];

  const audit = auditDrawer({ doc, panes });
  for (const w of audit.warnings) logLine('warn', [`The workspace drawer: ${w}`]);
  if (!audit.ok) {
    teardownNow();
    throw new Error(`The workspace drawer failed its startup audit: ${audit.errors.join('; ')}`);
  }

  function teardownNow() {
    stops.forEach((stop) => stop?.());
    doc.removeEventListener('keydown', onKey);
    if (viewport) {
      viewport.removeEventListener('pointerdown', onPointer, true);
      viewport.removeEventListener('dblclick', onDouble);
    }
    for (const b of built.values()) b.content.teardown?.();
    el.remove();
    doc.body.removeAttribute('data-drawer');
    mounted = null;
  }

  mounted = {
    el,
    audit,
    open,
    close: closeNow,
    toggle,
    isOpen: () => state.open,
    activePane: () => state.active,
    hostFor: (key) => built.get(key)?.host ?? null,
    state: () => state,
    teardown: teardownNow,
  };
  return mounted;
}
