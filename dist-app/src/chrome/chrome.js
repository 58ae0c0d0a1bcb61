// The frame around the board: the top bar, the dock and zoom cluster, zen, the right edge, the
// frame's keyboard commands and what it hears on the page bus. Notices and confirmations, which
// any module may use before the frame exists, live in chrome-notices.js.

import { dialog, closeAnyDialog, dialogIsOpen } from '../menu/menu-dialog.js';
import { createChromeLayout, registerFrameSurfaces, followFrameSizes } from './chrome-layout.js';
import { useLayoutAuthority, openFlyout, releaseAllOwners } from '../menu/menu-foundation.js';
import { installTooltips } from '../menu/menu-tooltip.js';
import { icon, auditIconNames } from './chrome-icons.js';
import { offerOwnHandler, isTextEntry } from '../shortcut/shortcuts.js';
import { mountTopBar, UNTITLED } from './chrome-topbar.js';
import { viewToggleOn } from './chrome-topbar-model.js';
import {
  DOCK_GROUPS, dockRoom, packDock, moreMenuRows, unreadText, activityFace, dockIconNames, DOCK_PAD, agentLabel, verbOf,
} from './chrome-dock-model.js';
import { createAutoHide } from './chrome-autohide.js';
import { runExitGate } from './chrome-exit-gate.js';
import { applyTheme, applyBrightness, cycleTheme } from '../theme-apply.js';
import { formatKeys } from '../shortcut/shortcut-combo.js';
import { door } from '../storage/index.js';
import { saveProjectSettled, exportDoc } from '../projects.js';
import { saveFailureNotice, oneProductName } from '../save-words.js';
import { mountSettings as mountSettingsPanel } from '../settings/settings-panel.js';
import { messageOf } from '../registry.js';
import { notice, confirm, snapshotCountdown, bindNoticeHost, noticeHost, textOf } from './chrome-notices.js';

export { applyTheme, applyBrightness, cycleTheme };

function make(doc, tag, className, attrs = {}) {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

// ====================================================================== the frame

const RIGHT_EDGE_CLOSERS = Object.freeze({
  inspector: ['inspector-toggle', {}],
  arrange: ['arrange-toggle', {}],
  drawer: ['drawer-close', {}],
  history: ['history-close', {}],
});

// What zen mode closes, by surface role, with the element that says whether it is showing.
const ZEN_SURFACES = Object.freeze([
  ['inspector', '.inspector-panel, #inspector'],
  ['arrange', '.arrange-panel, #arrangePanel'],
  ['chat', '.ai-panel, #aiPanel'],
  ['utility', '.export-panel, .search-panel'],
  ['grid', '.grid-panel, #gridPanel'],
  ['history', '.history-panel, #historyPanel'],
  ['settings', '#settingsPanel'],
  ['drawer', '#workspaceDrawer'],
  ['radar', '.radar, #radar'],
  ['tray', '.tray:not(.tray-resize)'],
]);

const ZOOM_STEP = 1.2;
const ACTIVITY_ROWS = 12;
const REVEAL_WALK_CAP = 4096;

function showing(el) {
  return Boolean(el) && !el.hidden && el.getAttribute('aria-hidden') !== 'true';
}


// Unfolds every folded ancestor of `ids` in one change; answers how many were unfolded.
export function unfoldAncestors(store, ids, label) {
  const nodes = store.doc?.nodes ?? {};
  const folded = new Set();
  for (const id of ids) {
    let cur = nodes[id]?.parentId ?? null;
    for (let steps = 0; cur && steps < REVEAL_WALK_CAP; steps += 1) {
      if (nodes[cur]?.collapsed === true) folded.add(cur);
      cur = nodes[cur]?.parentId ?? null;
    }
  }
  if (folded.size === 0) return 0;
  store.mutate(label, (d) => {
    for (const id of folded) d.nodes[id].collapsed = false;
  });
  return folded.size;
}

export function unfoldedNotice(n, what) {
  return `Unfolded ${n} ${n === 1 ? 'branch' : 'branches'} to show ${what}. ${formatKeys('Ctrl/Cmd+Z')} puts them back.`;
}

/**
 * Builds the frame around the board. Besides the store it takes what is built elsewhere, each
 * used only when given:
 * - `renderer`: `zoomBy(factor)`, `fit()`, `tier()` (its level of detail, "dot" farthest out),
 *   `centerOn(x, y)`, `nodeSize(id)`, `gestureActive()`;
 * - `mountGridPanel`, `mountTray`, `mountRadar`: ({store, renderer, layout}) -> a panel with
 *   `el` (bound to its surface) and `teardown()`; the grid panel has `open()`, the tray
 *   `audit()` (its own self-check), the radar `toggle()` and `restore()`;
 * - `mountSettings`: the settings panel by default; `settingsBlocks` are its blocks owned
 *   elsewhere.
 * `stateKeeper` keeps the auto-hide preference and the media settings.
 */
export function buildChrome({
  store,
  renderer = null,
  projectMeta = {},
  onLayout = null,
  onBackToPicker = null,
  shortcuts = () => null,
  mountGridPanel = null,
  mountTray = null,
  mountRadar = null,
  mountSettings = mountSettingsPanel,
  settingsBlocks = {},
  stateKeeper = door().state,
  doc = globalThis.document,
  win = globalThis.window,
} = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('buildChrome needs the store');
  const missing = auditIconNames(dockIconNames()).missing;
  if (missing.length) throw new Error(`chrome dock: unresolved icon names: ${missing.join(', ')}`);
  const stops = [];
  const on = (event, fn) => stops.push(store.on(event, fn));
  const state = { dirty: false, saveFailure: null, activeLayout: null, chatUp: false, chatBeforeSettings: false, holder: null, zen: false, zenReopen: [] };

  // The layout authority first: everything after it is placed by it.
  const layout = createChromeLayout({ store, doc, win });
  const tooltips = installTooltips(doc);
  useLayoutAuthority(layout);
  registerFrameSurfaces(layout, win);
  stops.push(followFrameSizes(layout, store, win));
  noticeHost(doc);
  bindNoticeHost(layout);

  // ---------------------------------------------------------------- top bar and tool pad
  let gridPanel = null;
  const topbar = mountTopBar({
    store,
    layout,
    renderer,
    doc,
    projectName: projectMeta?.name,
    actions: {
      toggleView: (viewToggle) =>
        store.mutate(`view:${viewToggle.id}`, (d) => {
          d.settings[viewToggle.setting] = !viewToggleOn(d.settings, viewToggle);
        }),
      exportBoard: () => exportBoard(),
      backToPicker: () => askBackToPicker(),
      setZen: (z) => setZen(z),
      openGridPanel: () => {
        gridPanel?.open?.();
        layout.setOpen('grid', true);
      },
    },
  });
  layout.bind('topbar', topbar.element);
  layout.bind('toolpad', topbar.pad);

  // ---------------------------------------------------------------- page-wide context menu
  const onContextMenu = (event) => {
    if (event.defaultPrevented) return;
    const target = event.target;
    if (isTextEntry(target) && !isChoiceInput(target)) return;
    event.preventDefault();
    const pressable = target?.closest?.('button:not(:disabled), [role="button"]:not([aria-disabled="true"]):not([disabled])');
    pressable?.click();
  };
  doc.addEventListener('contextmenu', onContextMenu);

  // ---------------------------------------------------------------- panels built elsewhere
  if (typeof mountGridPanel === 'function') {
    gridPanel = mountGridPanel({ store, renderer, layout });
    if (gridPanel?.el) layout.bind('grid', gridPanel.el);
  }
  const settings = typeof mountSettings === 'function' ? mountSettings({ store, layout, shortcuts, blocks: settingsBlocks, stateKeeper, doc, win }) : null;
  const tray = typeof mountTray === 'function' ? mountTray({ store, renderer, layout }) : null;

  // ---------------------------------------------------------------- zoom cluster and dock
  const dock = buildDock();
  const autohide = createAutoHide({ store, layout, doc, state: stateKeeper });
  let radar = null;
  if (typeof mountRadar === 'function') {
    radar = mountRadar({ store, renderer, layout, size: { w: 208, h: 132 } });
    if (radar?.el) layout.bind('radar', radar.el);
    radar?.restore?.();
  }

  // ---------------------------------------------------------------- zen
  const reveal = make(doc, 'button', 'btn btn-quiet zen-reveal', {
    type: 'button', 'data-chrome-key': 'reveal', 'data-chrome-layer': 'banner', title: 'Show the interface', 'aria-label': 'Show the interface',
  });
  reveal.hidden = true;
  reveal.append(icon('eye', { doc }));
  reveal.addEventListener('click', () => setZen(false));
  doc.body.append(reveal);

  function placeReveal() {
    const eye = topbar.pad.querySelector('[data-chrome-key="zen"]');
    const box = eye?.getBoundingClientRect();
    let x;
    let y;
    if (box && box.width > 0) {
      x = box.left + box.width / 2;
      y = box.top + box.height / 2;
    } else {
      const bar = topbar.element.getBoundingClientRect();
      x = bar.right - 26;
      y = bar.top + bar.height / 2;
    }
    reveal.style.setProperty('--zen-eye-x', `${Math.round(x)}px`);
    reveal.style.setProperty('--zen-eye-y', `${Math.round(y)}px`);
  }

  function setZen(want) {
    const next = Boolean(want);
    if (next === state.zen) return state.zen;
    if (next) {
      placeReveal();
      closeAnyDialog('zen');
      releaseAllOwners();
      state.zen = true;
      doc.body.classList.add('zen');
      reveal.hidden = false;
      for (const role of ['topbar', 'dock', 'zoom']) layout.setOpen(role, false);
      state.zenReopen = [];
      for (const [role, selector] of ZEN_SURFACES) {
        if (!layout.has(role) || !layout.isOpen(role)) continue;
        state.zenReopen.push([role, selector]);
        layout.setOpen(role, false);
      }
    } else {
      state.zen = false;
      doc.body.classList.remove('zen');
      reveal.hidden = true;
      for (const role of ['topbar', 'dock', 'zoom']) layout.setOpen(role, true);
      for (const [role, selector] of state.zenReopen) if (showing(doc.querySelector(selector))) layout.setOpen(role, true);
      state.zenReopen = [];
    }
    return state.zen;
  }

  const onEscape = (event) => {
    if (event.key !== 'Escape' || event.defaultPrevented || !state.zen) return;
    if (dialogIsOpen() || doc.querySelector('.board-picker:not([hidden])')) return;
    const active = doc.activeElement;
    if (active && (isTextEntry(active) || active.isContentEditable)) return;
    event.preventDefault();
    setZen(false);
  };
  doc.addEventListener('keydown', onEscape);

  // ---------------------------------------------------------------- keyboard commands
  const send = (event, payload) => () => store.emit(event, payload);
  const COMMANDS = {
    'view.settings': send('settings-toggle', {}),
    'view.node_browser': send('drawer-toggle', { pane: 'nodes' }),
    'view.arrange': send('arrange-toggle', {}),
    'view.history': send('history-toggle', {}),
    'view.assistant': send('ai-toggle', {}),
    'view.radar': () => toggleRadar(),
    'view.zen': () => setZen(!state.zen),
    'history.checkpoint': send('history-mark', {}),
    'board.boards': () => leaveForPicker(),
    'board.export': () => exportBoard(),
    'board.export_as': send('export-open', {}),
    'board.import': send('import-open', {}),
  };
  const withdraws = [];
  for (const [id, run] of Object.entries(COMMANDS)) {
    const withdraw = offerOwnHandler('chrome', id, run);
    if (withdraw) withdraws.push(withdraw);
  }

  function toggleRadar() {
    if (radar?.toggle) radar.toggle();
    else store.emit('radar-toggle', {});
  }

  // ---------------------------------------------------------------- name, mark, saving
  async function saveUnder(name, successText) {
    const result = await saveProjectSettled(store.doc, name);
    if (!result.ok) {
      notice(saveFailureNotice(result.message, result.outcome), 'bad');
      return false;
    }
    store.emit('saved', { at: new Date().toISOString() });
    notice(successText, 'ok');
    return true;
  }

  // The name goes into the board as a change of its own before it is saved: written only into
  // the file, it would be put back by the undo of any later change to the board's settings.
  topbar.onName((text) => {
    const name = String(text ?? '').trim() || UNTITLED;
    topbar.nameField.value = name;
    if (store.doc?.settings?.name !== name) {
      store.mutate('rename the board', (d) => {
        d.settings.name = name;
      });
    }
    return saveUnder(name, 'Renamed');
  });
  topbar.onIdentity(() => askBackToPicker());

  async function leaveForPicker() {
    if (typeof onBackToPicker !== 'function') return;
    let outcome;
    try {
      outcome = await onBackToPicker();
    } catch (error) {
      outcome = { ok: false, message: messageOf(error, 'Something went wrong.') };
    }
    // A leave that could not save stays on the board and says why.
    if (outcome && outcome.ok === false) notice(outcome.message || 'This board could not be saved, so it stays open.', 'bad');
  }

  async function askBackToPicker() {
    const yes = await confirm({
      title: 'Back to projects?',
      body: 'This board is saved. You will return to the project picker.',
      okLabel: 'Go back',
    });
    if (yes) await leaveForPicker();
  }

  async function exportBoard() {
    const name = topbar.nameField.value.trim() || UNTITLED;
    try {
      const receipt = await exportDoc(store.doc, name);
      if (!receipt || receipt.cancelled === true || receipt.via === 'cancelled' || receipt.via === 'print' || receipt.via === 'printer') return;
      notice(receipt.path ? `Board exported to ${receipt.path}` : 'Board exported', 'ok');
    } catch (error) {
      notice(error?.message || 'That export could not be written.', 'bad');
    }
  }

  // ---------------------------------------------------------------- right edge and settings
  function claimRightEdge(role, open) {
    layout.setOpen(role, open);
    if (open) {
      const previous = state.holder;
      state.holder = role;
      if (previous && previous !== role) {
        const [event, payload] = RIGHT_EDGE_CLOSERS[previous];
        store.emit(event, payload);
      }
      store.emit('settings-close', {});
    } else if (state.holder === role) {
      state.holder = null;
    }
  }

  let settingsVisible = false;
  function settingsShown(visible) {
    layout.setOpen('settings', visible);
    if (visible && !settingsVisible) {
      if (state.holder) {
        const [event, payload] = RIGHT_EDGE_CLOSERS[state.holder];
        state.holder = null;
        store.emit(event, payload);
      }
      if (state.chatUp) {
        state.chatBeforeSettings = true;
        store.emit('ai-close', {});
      }
    } else if (!visible && settingsVisible && state.chatBeforeSettings) {
      state.chatBeforeSettings = false;
      store.emit('ai-open', {});
    }
    settingsVisible = visible;
  }

  // Open while any export or search panel shows: checked on every change, and whenever one of
  // them is shown or hidden, so the frame never lags behind a panel opened from a key.
  function utilityCheck() {
    const panels = [...doc.querySelectorAll('.export-panel, .search-panel')];
    layout.setOpen('utility', panels.some((panel) => !panel.hidden));
  }
  if (typeof win?.MutationObserver === 'function' && doc?.body) {
    const watch = new win.MutationObserver(() => utilityCheck());
    watch.observe(doc.body, { subtree: true, attributes: true, attributeFilter: ['hidden'] });
    stops.push(() => watch.disconnect());
  }

  // ---------------------------------------------------------------- the page bus
  on('notice', (p) => (typeof p === 'string' ? notice(p) : notice(p?.text, p?.kind, p?.action)));
  on('snapshot-countdown', (p) => snapshotCountdown(p?.seconds));
  on('confirm-request', async (p) => {
    const answer = await confirm(p ?? {});
    if (typeof p?.resolve === 'function') p.resolve(answer);
  });
  on('save-now', () => saveUnder(topbar.nameField.value.trim() || UNTITLED, 'Saved'));
  // The saved dot: a failed save keeps its sentence on the dot through later edits, until a
  // write lands ("Saved") — an edit made while the disk refuses is not merely unsaved.
  on('change', (p) => {
    // A re-based change (the first layout of a board as it opens) is no edit of the user's.
    if (!p?.rebased) {
      state.dirty = true;
      topbar.setSaved(true, state.saveFailure ?? 'Unsaved changes');
    }
    refresh();
    utilityCheck();
  });
  on('saved', () => {
    state.dirty = false;
    state.saveFailure = null;
    topbar.setSaved(false, 'Saved');
  });
  on('save-failed', (p) => {
    const message = oneProductName(textOf(p?.message)) || 'This board could not be saved.';
    state.saveFailure = message;
    topbar.setSaved(true, message);
    notice(saveFailureNotice(message, p?.outcome), 'bad');
  });
  const saveTheme = (what) => saveProjectSettled(store.doc, topbar.nameField.value.trim() || UNTITLED).then((r) => {
    if (!r.ok) notice(r.message ? saveFailureNotice(r.message, r.outcome) : `The ${what} could not be saved.`, 'bad');
  });
  on('theme-pick', (p) => {
    applyTheme(p?.theme, store.doc);
    saveTheme('theme');
  });
  on('brightness-pick', (p) => {
    applyBrightness(p?.level, store.doc);
    saveTheme('brightness');
  });
  on('brightness-preview', (p) => applyBrightness(p?.level, null));
  on('inspector', (p) => claimRightEdge('inspector', p?.visible === true));
  on('arrange', (p) => claimRightEdge('arrange', p?.visible === true));
  on('drawer', (p) => claimRightEdge('drawer', p?.open === true));
  on('history-panel', (p) => {
    if (p?.visible === true) store.emit('settings-close', {});
    claimRightEdge('history', p?.visible === true);
  });
  on('settings-panel', (p) => settingsShown(p?.visible === true));
  on('ai-panel', (p) => {
    state.chatUp = p?.visible === true;
    layout.setOpen('chat', state.chatUp);
  });
  on('chrome-layout', (p) => dock.repack(p?.free));

  function refresh() {
    const nodes = store.doc?.nodes ?? {};
    topbar.setNodeCount(Object.keys(nodes).length);
    dock.paint();
  }

  // ---------------------------------------------------------------- the dock
  function buildDock() {
    const el = make(doc, 'div', 'dock', { id: 'dock', role: 'toolbar', 'aria-label': 'Dock' });
    const groups = new Map();
    const control = (key, chromeKey, label, iconName) => {
      const b = make(doc, 'button', 'btn btn-quiet dock-btn', { type: 'button', 'data-group': key, 'data-chrome-key': chromeKey, title: label, 'aria-label': label });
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
    const rule = make(doc, 'span', 'dock-rule', { 'data-group': 'rule', role: 'separator', 'aria-orientation': 'vertical' });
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
    const zoomOut = make(doc, 'button', 'btn btn-quiet zoom-btn', { type: 'button', 'data-chrome-key': 'zoom-out', title: 'Zoom out', 'aria-label': 'Zoom out' });
    zoomOut.append(icon('zoom-out', { doc }));
    const pct = make(doc, 'span', 'zoom-pct', {
      'data-chrome-key': 'zoom-pct', 'data-chrome-static': '',
      title: 'How far in you are — 0 shows the whole board, 100 is closest',
    });
    pct.textContent = '0';
    const zoomIn = make(doc, 'button', 'btn btn-quiet zoom-btn', { type: 'button', 'data-chrome-key': 'zoom-in', title: 'Zoom in', 'aria-label': 'Zoom in' });
    zoomIn.append(icon('zoom-in', { doc }));
    zoom.append(zoomOut, pct, zoomIn);
    doc.body.append(zoom, el);
    layout.bind('dock', el);
    layout.bind('zoom', zoom);

    const zoomBy = (f) => renderer?.zoomBy?.(f);
    const fitBoard = () => renderer?.fit?.();
    const doUndo = () => {
      if (!store.undo()) notice('Nothing left to undo');
    };
    const doRedo = () => {
      if (!store.redo()) notice('Nothing left to redo');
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
      if (lost) (packed.visible.includes('more') ? more : DOCK_GROUPS.map((g) => groups.get(g.key)).find((n) => !n.hidden && n.tagName === 'BUTTON'))?.focus();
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
      autohideRef.current?.holdMenu(true);
      const onClose = config.onClose;
      return openFlyout({
        ...config,
        ownerKey: 'dock-menu',
        onClose: () => {
          autohideRef.current?.holdMenu(false);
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
        items: [{ id: 'auto-hide', label: 'Auto hide', selected: autohideRef.current?.enabled() === true }],
        placement: 'top-start',
        onPick: () => autohideRef.current?.setEnabled(!autohideRef.current.enabled()),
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
      const face = activityFace({ busy: ai?.busy?.() === true, entry: ai?.lastEntry?.() ?? null, connected: ai?.connected?.() === true });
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
        : [{ id: 'none', label: ai?.connected?.() ? 'No AI activity yet' : 'AI Offline — connect one in Settings', disabled: true }];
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
  const autohideRef = { current: autohide };

  const frame = {
    refresh,
    notice,
    confirm,
    dialog,
    layout,
    topbar,
    tray,
    radar,
    settings,
    get dirty() {
      return state.dirty;
    },
    setActiveLayout(mode) {
      state.activeLayout = typeof mode === 'string' ? mode : null;
    },
    activeLayout: () => state.activeLayout,
    onLayout,
    setZen,
    zen: () => state.zen,
    dockPacked: () => dock.packed(),
    dockOverflowRows: () => dock.overflowRows(),
    attachActivity: (ai) => dock.attach(ai),
    autohide,
    chromeControls() {
      return [...doc.querySelectorAll('[data-chrome-key]')].filter(
        (el) => el.isConnected && !el.hidden && !el.closest('[hidden]') && el.getClientRects().length > 0,
      );
    },
    exitGate: (options = {}) => runExitGate({ layout, chrome: frame, doc, ...options }),
    teardown() {
      closeAnyDialog('teardown');
      releaseAllOwners();
      tooltips.destroy();
      dock.detach();
      withdraws.forEach((w) => w?.());
      doc.removeEventListener('keydown', onEscape);
      doc.removeEventListener('contextmenu', onContextMenu);
      stops.forEach((stop) => stop?.());
      autohide.teardown();
      tray?.teardown?.();
      topbar.teardown();
      radar?.teardown?.();
      settings?.teardown?.();
      gridPanel?.teardown?.();
      dock.teardown();
      reveal.remove();
      doc.body.classList.remove('zen');
      bindNoticeHost(null);
      layout.teardown();
      useLayoutAuthority(null);
    },
  };

  refresh();
  topbar.setSaved(false, 'Saved');
  layout.solveNow();
  topbar.repack();
  return frame;
}

// Check boxes, radio buttons, colour and range inputs are not text entry: their right-click
// acts like anywhere else.
function isChoiceInput(target) {
  const el = target?.nodeType === 1 ? target : target?.parentElement;
  return el?.tagName === 'INPUT' && ['checkbox', 'radio', 'color', 'range', 'button', 'submit', 'reset'].includes(el.type);
}
