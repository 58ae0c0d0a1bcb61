// The dock at the foot of the board and the zoom cluster beside it: search, the assistant and its
// unread count, the AI activity light and its list, undo, redo, fit, the radar, and a More menu
// holding whatever the width leaves out. The frame builds it and packs it as the free width
// changes.

import { openFlyout } from '../menu/menu-foundation.js';
import { icon } from './chrome-icons.js';
import {
  DOCK_GROUPS,
  dockRoom,
  packDock,
  moreMenuRows,
  unreadText,
  activityFace,
  DOCK_PAD,
  agentLabel,
  verbOf,
} from './chrome-dock-model.js';
import { make } from '../settings/settings-dom.js';
import { notice } from './chrome-notices.js';
import { unfoldAncestors, unfoldedNotice } from './chrome-unfold.js';

const ZOOM_STEP = 1.2;
const ACTIVITY_ROWS = 12;

// The dock's buttons, in the order its groups are declared.
function buildButtons(d) {
  const { doc, groups } = d;
  d.el = make(doc, 'div', 'dock', { id: 'dock', role: 'toolbar', 'aria-label': 'Dock' });
  const control = (key, chromeKey, label, iconName) => {
    const b = make(doc, 'button', 'btn btn-quiet dock-btn', {
      type: 'button',
      'data-group': key,
      'data-chrome-key': chromeKey,
      title: label,
      'aria-label': label,
    });
    if (iconName) b.append(icon(iconName, { doc }));
    groups.set(key, b);
    return b;
  };
  d.search = control('search', 'search', 'Search the board', 'search');
  d.chat = control('ai-chat', 'chat', 'Talk to the assistant', 'assistant');
  d.badge = make(doc, 'span', 'dock-badge', { 'aria-hidden': 'true' });
  d.badge.hidden = true;
  d.chat.append(d.badge);
  d.chat.setAttribute('aria-pressed', 'false');
  d.activity = control('ai-activity', 'ai-activity', 'AI activity', null);
  d.activity.classList.add('dock-activity');
  const light = make(doc, 'span', 'activity-light', { 'aria-hidden': 'true' });
  const lines = make(doc, 'span', 'activity-lines');
  d.agentLine = make(doc, 'span', 'activity-agent');
  d.verbLine = make(doc, 'span', 'activity-verb');
  lines.append(d.agentLine, d.verbLine);
  d.activity.append(light, lines);
  d.undo = control('undo', 'undo', 'Undo', 'undo');
  d.redo = control('redo', 'redo', 'Redo', 'redo');
  d.fit = control('fit', 'fit', 'Fit to content', 'fit');
  const rule = make(doc, 'span', 'dock-rule', {
    'data-group': 'rule',
    role: 'separator',
    'aria-orientation': 'vertical',
  });
  groups.set('rule', rule);
  d.more = control('more', 'dock-more', 'More', 'more');
  d.more.setAttribute('aria-haspopup', 'menu');
  d.radarButton = control('radar', 'radar', 'Toggle the radar', 'radar');
  d.radarButton.setAttribute('aria-pressed', 'false');
  for (const g of DOCK_GROUPS) {
    if (!groups.has(g.key)) throw new Error(`chrome dock: no element renders declared group "${g.key}"`);
    d.el.append(groups.get(g.key));
  }
}

function buildZoom(d) {
  const { doc } = d;
  d.zoom = make(doc, 'div', 'zoom-cluster', { id: 'zoomCluster', role: 'group', 'aria-label': 'Zoom' });
  d.zoomOut = make(doc, 'button', 'btn btn-quiet zoom-btn', {
    type: 'button',
    'data-chrome-key': 'zoom-out',
    title: 'Zoom out',
    'aria-label': 'Zoom out',
  });
  d.zoomOut.append(icon('zoom-out', { doc }));
  d.pct = make(doc, 'span', 'zoom-pct', {
    'data-chrome-key': 'zoom-pct',
    'data-chrome-static': '',
    title: 'How far in you are — 0 shows the whole board, 100 is closest',
  });
  d.pct.textContent = '0';
  d.zoomIn = make(doc, 'button', 'btn btn-quiet zoom-btn', {
    type: 'button',
    'data-chrome-key': 'zoom-in',
    title: 'Zoom in',
    'aria-label': 'Zoom in',
  });
  d.zoomIn.append(icon('zoom-in', { doc }));
  d.zoom.append(d.zoomOut, d.pct, d.zoomIn);
}

const fitBoard = (d) => d.renderer?.fit?.();

function doUndo(d) {
  // An undo refused for a reason of its own has said why.
  if (!d.store.undo() && !d.store.canUndo()) notice('Nothing left to undo');
}

function doRedo(d) {
  if (!d.store.redo() && !d.store.canRedo()) notice('Nothing left to redo');
}

function wireButtons(d) {
  const { store } = d;
  const zoomBy = (f) => d.renderer?.zoomBy?.(f);
  d.zoomOut.addEventListener('click', () => zoomBy(1 / ZOOM_STEP));
  d.zoomIn.addEventListener('click', () => zoomBy(ZOOM_STEP));
  d.fit.addEventListener('click', () => fitBoard(d));
  d.undo.addEventListener('click', () => doUndo(d));
  d.redo.addEventListener('click', () => doRedo(d));
  d.search.addEventListener('click', () => store.emit('search-open', {}));
  d.chat.addEventListener('click', () => store.emit('ai-toggle', {}));
  d.radarButton.addEventListener('click', () => d.toggleRadar());
  d.activity.addEventListener('click', () => openActivity(d, d.activity));
}

function repack(d, free) {
  const { doc, groups, layout, el } = d;
  const width = free?.w ?? layout.free()?.w ?? d.win?.innerWidth ?? 0;
  const packed = packDock(dockRoom(width));
  d.packed = packed;
  const focused = doc.activeElement;
  let lost = false;
  for (const g of DOCK_GROUPS) {
    const node = groups.get(g.key);
    const shown = packed.visible.includes(g.key);
    node.hidden = !shown;
    if (shown) node.style.width = `${packed.widthOf(g.key)}px`;
    if (!shown && node.contains(focused)) lost = true;
  }
  el.setAttribute('data-compact', String(packed.compact));
  el.setAttribute('data-overflowing', String(packed.overflowing));
  layout.setSize('dock', { w: packed.used + 2 * DOCK_PAD });
  if (lost)
    (packed.visible.includes('more')
      ? d.more
      : DOCK_GROUPS.map((g) => groups.get(g.key)).find((n) => !n.hidden && n.tagName === 'BUTTON')
    )?.focus();
  return packed;
}

// While a menu of the dock is open, automatic hiding keeps the dock shown.
function dockMenu(d, config) {
  d.autohide()?.holdMenu(true);
  const onClose = config.onClose;
  return openFlyout({
    ...config,
    ownerKey: 'dock-menu',
    onClose: () => {
      d.autohide()?.holdMenu(false);
      onClose?.();
    },
  });
}

// The More menu, and the dock's context menu with the auto-hide switch.
function wireMenus(d) {
  const { store, more, el, layout, autohide } = d;
  const MORE_PICKS = {
    fit: () => fitBoard(d),
    undo: () => doUndo(d),
    redo: () => doRedo(d),
    'ai-activity': () => openActivity(d, more),
  };
  more.addEventListener('click', () => {
    dockMenu(d, {
      anchor: more,
      items: moreMenuRows(d.packed?.overflow ?? [], { canUndo: store.canUndo(), canRedo: store.canRedo() }),
      placement: 'top-end',
      onPick: (id) => MORE_PICKS[id]?.(),
    });
  });
  el.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    event.stopPropagation();
    const top = layout.rect('dock')?.y ?? el.getBoundingClientRect().top;
    dockMenu(d, {
      at: { x: event.clientX, y: top },
      items: [{ id: 'auto-hide', label: 'Auto hide', selected: autohide()?.enabled() === true }],
      placement: 'top-start',
      onPick: () => autohide()?.setEnabled(!autohide().enabled()),
    });
  });
}

// Camera, unread count, chat and radar.
function listenDock(d) {
  const { on, chat, badge, layout } = d;
  on('camera', (p) => {
    if (typeof p?.pos === 'number' && Number.isFinite(p.pos)) d.pct.textContent = String(Math.round(p.pos));
  });
  on('ai-unread', (p) => {
    const text = unreadText(p?.count);
    badge.textContent = text;
    badge.hidden = text === '';
    if (text) chat.setAttribute('data-unread', text);
    else chat.removeAttribute('data-unread');
  });
  on('ai-panel', (p) => chat.setAttribute('aria-pressed', String(p?.visible === true)));
  on('radar', (p) => {
    d.radarButton.setAttribute('aria-pressed', String(p?.open === true));
    layout.setOpen('radar', p?.open === true);
  });
}

// ---------------------------------------------------------------- AI activity

function paintActivity(d) {
  const { ai, activity } = d;
  const face = activityFace({
    busy: ai?.busy?.() === true,
    entry: ai?.lastEntry?.() ?? null,
    connected: ai?.connected?.() === true,
  });
  activity.setAttribute('data-state', face.working ? 'working' : 'idle');
  d.agentLine.textContent = face.agent;
  d.verbLine.textContent = face.verb;
  d.verbLine.hidden = face.verb === '';
  activity.title = face.title;
  activity.setAttribute('aria-label', `AI activity — ${face.title}`);
  return face;
}

function openActivity(d, anchor) {
  const { ai } = d;
  const entries = (ai?.entries?.(ACTIVITY_ROWS) ?? []).slice(0, ACTIVITY_ROWS);
  const items = entries.length
    ? entries.map((e, i) => activityRow(e, i))
    : [
        {
          id: 'none',
          label: ai?.connected?.() ? 'No AI activity yet' : 'AI Offline — connect one in Settings',
          disabled: true,
        },
      ];
  dockMenu(d, {
    anchor,
    items,
    placement: 'top-start',
    onPick: (id) => pickEntry(d.store, entries[Number(id.slice(6))]),
    onClose: () => d.activity.focus(),
  });
}

function activityRow(e, i) {
  const count = e.count > 1 ? ` ×${e.count}` : '';
  const outcome = e.outcome && e.outcome !== 'ok' ? ` · ${e.outcome}` : '';
  const at = new Date(e.at);
  const touched = Array.isArray(e.ids) && e.ids.length > 0;
  return {
    id: `entry-${i}`,
    label: `${agentLabel(e.actor)} ${verbOf(e.action)}${count}${outcome}`,
    icon: !e.outcome || e.outcome === 'ok' ? 'assistant' : 'alert',
    hint: Number.isFinite(at.getTime()) ? at.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' }) : '',
    disabled: !touched,
    reason: touched ? undefined : 'This one did not touch a card, so there is nowhere to go.',
  };
}

function pickEntry(store, entry) {
  if (!entry) return;
  const ids = Array.isArray(entry.ids) ? entry.ids : [];
  const d = store.doc;
  const kept = ids.filter((id) => Object.hasOwn(d?.nodes ?? {}, id) || Object.hasOwn(d?.shapes ?? {}, id));
  if (kept.length === 0) {
    notice(ids.length ? 'What this touched is not on this board any more.' : 'That entry did not touch a card.');
    return;
  }
  const n = unfoldAncestors(store, kept, 'reveal what the AI touched');
  if (n > 0) notice(unfoldedNotice(n, 'this'));
  store.emit('focus-ids', { ids: kept, from: 'activity' });
  store.emit('highlight', { ids: kept });
}

// `autohide()` answers the frame's automatic hiding, made after the dock. The dock is one record
// (its parts, the last packing, the AI it shows); the functions above take it.
export function buildDock({ doc, win, store, renderer, layout, on, toggleRadar, autohide }) {
  const d = { doc, win, store, renderer, layout, on, toggleRadar, autohide, groups: new Map() };
  Object.assign(d, { packed: null, ai: null, stopAi: null });
  buildButtons(d);
  buildZoom(d);
  doc.body.append(d.zoom, d.el);
  layout.bind('dock', d.el);
  layout.bind('zoom', d.zoom);
  wireButtons(d);
  wireMenus(d);
  listenDock(d);
  paintActivity(d);

  return {
    el: d.el,
    zoom: d.zoom,
    repack: (free) => repack(d, free),
    paint() {
      d.undo.disabled = !store.canUndo();
      d.redo.disabled = !store.canRedo();
    },
    packed: () => d.packed,
    overflowRows: () => moreMenuRows(d.packed?.overflow ?? [], { canUndo: store.canUndo(), canRedo: store.canRedo() }),
    attach(next) {
      d.stopAi?.();
      d.ai = next && typeof next === 'object' ? next : null;
      const stop = d.ai?.subscribe?.(() => paintActivity(d));
      d.stopAi = typeof stop === 'function' ? stop : null;
      return paintActivity(d);
    },
    detach() {
      d.stopAi?.();
      d.stopAi = null;
      d.ai = null;
      paintActivity(d);
    },
    teardown() {
      d.el.remove();
      d.zoom.remove();
    },
  };
}
