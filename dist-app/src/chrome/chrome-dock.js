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

// `autohide()` answers the frame's automatic hiding, made after the dock.
export function buildDock({ doc, win, store, renderer, layout, on, toggleRadar, autohide }) {
  const el = make(doc, 'div', 'dock', { id: 'dock', role: 'toolbar', 'aria-label': 'Dock' });
  const groups = new Map();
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
  const search = control('search', 'search', 'Search the board', 'search');
  const chat = control('ai-chat', 'chat', 'Talk to the assistant', 'assistant');
  const badge = make(doc, 'span', 'dock-badge', { 'aria-hidden': 'true' });
  badge.hidden = true;
  chat.append(badge);
  chat.setAttribute('aria-pressed', 'false');
  const activity = control('ai-activity', 'ai-activity', 'AI activity', null);
  activity.classList.add('dock-activity');
  const light = make(doc, 'span', 'activity-light', { 'aria-hidden': 'true' });
  const lines = make(doc, 'span', 'activity-lines');
  const agentLine = make(doc, 'span', 'activity-agent');
  const verbLine = make(doc, 'span', 'activity-verb');
  lines.append(agentLine, verbLine);
  activity.append(light, lines);
  const undo = control('undo', 'undo', 'Undo', 'undo');
  const redo = control('redo', 'redo', 'Redo', 'redo');
  const fit = control('fit', 'fit', 'Fit to content', 'fit');
  const rule = make(doc, 'span', 'dock-rule', {
    'data-group': 'rule',
    role: 'separator',
    'aria-orientation': 'vertical',
  });
  groups.set('rule', rule);
  const more = control('more', 'dock-more', 'More', 'more');
  more.setAttribute('aria-haspopup', 'menu');
  const radarButton = control('radar', 'radar', 'Toggle the radar', 'radar');
  radarButton.setAttribute('aria-pressed', 'false');
  for (const g of DOCK_GROUPS) {
    if (!groups.has(g.key)) throw new Error(`chrome dock: no element renders declared group "${g.key}"`);
    el.append(groups.get(g.key));
  }

  const zoom = make(doc, 'div', 'zoom-cluster', { id: 'zoomCluster', role: 'group', 'aria-label': 'Zoom' });
  const zoomOut = make(doc, 'button', 'btn btn-quiet zoom-btn', {
    type: 'button',
    'data-chrome-key': 'zoom-out',
    title: 'Zoom out',
    'aria-label': 'Zoom out',
  });
  zoomOut.append(icon('zoom-out', { doc }));
  const pct = make(doc, 'span', 'zoom-pct', {
    'data-chrome-key': 'zoom-pct',
    'data-chrome-static': '',
    title: 'How far in you are — 0 shows the whole board, 100 is closest',
  });
  pct.textContent = '0';
  const zoomIn = make(doc, 'button', 'btn btn-quiet zoom-btn', {
    type: 'button',
    'data-chrome-key': 'zoom-in',
    title: 'Zoom in',
    'aria-label': 'Zoom in',
  });
  zoomIn.append(icon('zoom-in', { doc }));
  zoom.append(zoomOut, pct, zoomIn);
  doc.body.append(zoom, el);
  layout.bind('dock', el);
  layout.bind('zoom', zoom);

  const zoomBy = (f) => renderer?.zoomBy?.(f);
  const fitBoard = () => renderer?.fit?.();
  const doUndo = () => {
    // An undo refused for a reason of its own has said why.
    if (!store.undo() && !store.canUndo()) notice('Nothing left to undo');
  };
  const doRedo = () => {
    if (!store.redo() && !store.canRedo()) notice('Nothing left to redo');
  };
  zoomOut.addEventListener('click', () => zoomBy(1 / ZOOM_STEP));
  zoomIn.addEventListener('click', () => zoomBy(ZOOM_STEP));
  fit.addEventListener('click', fitBoard);
  undo.addEventListener('click', doUndo);
  redo.addEventListener('click', doRedo);
  search.addEventListener('click', () => store.emit('search-open', {}));
  chat.addEventListener('click', () => store.emit('ai-toggle', {}));
  radarButton.addEventListener('click', () => toggleRadar());

  let packed = null;
  function repack(free) {
    const width = free?.w ?? layout.free()?.w ?? win?.innerWidth ?? 0;
    packed = packDock(dockRoom(width));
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
        ? more
        : DOCK_GROUPS.map((g) => groups.get(g.key)).find((n) => !n.hidden && n.tagName === 'BUTTON')
      )?.focus();
    return packed;
  }

  function paint() {
    undo.disabled = !store.canUndo();
    redo.disabled = !store.canRedo();
  }

  // More menu.
  const MORE_PICKS = { fit: fitBoard, undo: doUndo, redo: doRedo, 'ai-activity': () => openActivity(more) };
  // While a menu of the dock is open, automatic hiding keeps the dock shown.
  const dockMenu = (config) => {
    autohide()?.holdMenu(true);
    const onClose = config.onClose;
    return openFlyout({
      ...config,
      ownerKey: 'dock-menu',
      onClose: () => {
        autohide()?.holdMenu(false);
        onClose?.();
      },
    });
  };
  more.addEventListener('click', () => {
    dockMenu({
      anchor: more,
      items: moreMenuRows(packed?.overflow ?? [], { canUndo: store.canUndo(), canRedo: store.canRedo() }),
      placement: 'top-end',
      onPick: (id) => MORE_PICKS[id]?.(),
    });
  });

  // Dock context menu: the auto-hide switch.
  el.addEventListener('contextmenu', (event) => {
    event.preventDefault();
    event.stopPropagation();
    const top = layout.rect('dock')?.y ?? el.getBoundingClientRect().top;
    dockMenu({
      at: { x: event.clientX, y: top },
      items: [{ id: 'auto-hide', label: 'Auto hide', selected: autohide()?.enabled() === true }],
      placement: 'top-start',
      onPick: () => autohide()?.setEnabled(!autohide().enabled()),
    });
  });

  // Camera, unread count, chat and radar.
  on('camera', (p) => {
    if (typeof p?.pos === 'number' && Number.isFinite(p.pos)) pct.textContent = String(Math.round(p.pos));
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
    radarButton.setAttribute('aria-pressed', String(p?.open === true));
    layout.setOpen('radar', p?.open === true);
  });

  // AI activity.
  let ai = null;
  let stopAi = null;
  function paintActivity() {
    const face = activityFace({
      busy: ai?.busy?.() === true,
      entry: ai?.lastEntry?.() ?? null,
      connected: ai?.connected?.() === true,
    });
    activity.setAttribute('data-state', face.working ? 'working' : 'idle');
    agentLine.textContent = face.agent;
    verbLine.textContent = face.verb;
    verbLine.hidden = face.verb === '';
    activity.title = face.title;
    activity.setAttribute('aria-label', `AI activity — ${face.title}`);
    return face;
  }
  function openActivity(anchor) {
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
    dockMenu({
      anchor,
      items,
      placement: 'top-start',
      onPick: (id) => pickEntry(entries[Number(id.slice(6))]),
      onClose: () => activity.focus(),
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
  function pickEntry(entry) {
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
  activity.addEventListener('click', () => openActivity(activity));
  paintActivity();

  return {
    el,
    zoom,
    repack,
    paint,
    packed: () => packed,
    overflowRows: () => moreMenuRows(packed?.overflow ?? [], { canUndo: store.canUndo(), canRedo: store.canRedo() }),
    attach(next) {
      stopAi?.();
      ai = next && typeof next === 'object' ? next : null;
      const stop = ai?.subscribe?.(paintActivity);
      stopAi = typeof stop === 'function' ? stop : null;
      return paintActivity();
    },
    detach() {
      stopAi?.();
      stopAi = null;
      ai = null;
      paintActivity();
    },
    teardown() {
      el.remove();
      zoom.remove();
    },
  };
}
