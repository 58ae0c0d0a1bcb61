// The frame around the board: the top bar, the dock and zoom cluster, zen, the right edge, the
// frame's keyboard commands and what it hears on the page bus. Notices and confirmations, which
// any module may use before the frame exists, live in chrome-notices.js.

import { dialog, closeAnyDialog, dialogIsOpen } from '../menu/menu-dialog.js';
import { createChromeLayout, registerFrameSurfaces, followFrameSizes } from './chrome-layout.js';
import { useLayoutAuthority, releaseAllOwners } from '../menu/menu-foundation.js';
import { installTooltips } from '../menu/menu-tooltip.js';
import { icon, auditIconNames } from './chrome-icons.js';
import { offerOwnHandler, isTextEntry } from '../shortcut/shortcuts.js';
import { mountTopBar, UNTITLED } from './chrome-topbar.js';
import { viewToggleOn } from './chrome-topbar-model.js';
import { dockIconNames } from './chrome-dock-model.js';
import { buildDock } from './chrome-dock.js';
import { make } from '../settings/settings-dom.js';
import { createAutoHide } from './chrome-autohide.js';
import { runExitGate } from './chrome-exit-gate.js';
import { applyTheme, applyBrightness, cycleTheme } from '../theme/theme-apply.js';
import { door } from '../storage/index.js';
import { saveProjectSettled, exportDoc } from '../storage/projects.js';
import { saveFailureNotice, oneProductName } from '../storage/save-words.js';
import { mountSettings as mountSettingsPanel } from '../settings/settings-panel.js';
import { messageOf } from '../app/registry.js';
import { stepDelta, stepOps } from '../store/store.js';
import { notice, confirm, snapshotCountdown, bindNoticeHost, noticeHost, textOf } from './chrome-notices.js';

export { applyTheme, applyBrightness, cycleTheme };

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

function showing(el) {
  return Boolean(el) && !el.hidden && el.getAttribute('aria-hidden') !== 'true';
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
  const state = {
    dirty: false,
    saveFailure: null,
    activeLayout: null,
    chatUp: false,
    chatBeforeSettings: false,
    holder: null,
    zen: false,
    zenReopen: [],
  };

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
    const pressable = target?.closest?.(
      'button:not(:disabled), [role="button"]:not([aria-disabled="true"]):not([disabled])',
    );
    pressable?.click();
  };
  doc.addEventListener('contextmenu', onContextMenu);

  // ---------------------------------------------------------------- panels built elsewhere
  if (typeof mountGridPanel === 'function') {
    gridPanel = mountGridPanel({ store, renderer, layout });
    if (gridPanel?.el) layout.bind('grid', gridPanel.el);
  }
  const settings =
    typeof mountSettings === 'function'
      ? mountSettings({ store, layout, shortcuts, blocks: settingsBlocks, stateKeeper, doc, win })
      : null;
  const tray = typeof mountTray === 'function' ? mountTray({ store, renderer, layout }) : null;

  // ---------------------------------------------------------------- zoom cluster and dock
  const dock = buildDock({ doc, win, store, renderer, layout, on, toggleRadar, autohide: () => autohideRef.current });
  const autohide = createAutoHide({ store, layout, doc, state: stateKeeper });
  let radar = null;
  if (typeof mountRadar === 'function') {
    radar = mountRadar({ store, renderer, layout, size: { w: 208, h: 132 } });
    if (radar?.el) layout.bind('radar', radar.el);
    radar?.restore?.();
  }

  // ---------------------------------------------------------------- zen
  const reveal = make(doc, 'button', 'btn btn-quiet zen-reveal', {
    type: 'button',
    'data-chrome-key': 'reveal',
    'data-chrome-layer': 'banner',
    title: 'Show the interface',
    'aria-label': 'Show the interface',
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
      for (const [role, selector] of state.zenReopen)
        if (showing(doc.querySelector(selector))) layout.setOpen(role, true);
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
      notice(saveFailureNotice(result.message, result.outcome, name), 'bad');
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
    if (outcome && outcome.ok === false)
      notice(outcome.message || 'This board could not be saved, so it stays open.', 'bad');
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
      if (
        !receipt ||
        receipt.cancelled === true ||
        receipt.via === 'cancelled' ||
        receipt.via === 'print' ||
        receipt.via === 'printer'
      )
        return;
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
    layout.setOpen(
      'utility',
      panels.some((panel) => !panel.hidden),
    );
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
    refresh(p);
    utilityCheck();
  });
  on('saved', () => {
    state.dirty = false;
    state.saveFailure = null;
    topbar.setSaved(false, 'Saved');
  });
  on('save-failed', (p) => {
    const message = oneProductName(textOf(p?.message)) || 'This board could not be saved.';
    const told = saveFailureNotice(message, p?.outcome, boardName());
    state.saveFailure = told;
    topbar.setSaved(true, told);
    notice(told, 'bad');
  });
  const boardName = () => topbar.nameField.value.trim() || UNTITLED;
  const saveTheme = (what) =>
    saveProjectSettled(store.doc, boardName()).then((r) => {
      if (!r.ok)
        notice(
          r.message ? saveFailureNotice(r.message, r.outcome, boardName()) : `The ${what} could not be saved.`,
          'bad',
        );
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
  // A panel that opens or closes moves what a tip was placed against: the tip goes with it.
  on('chrome-layout', () => tooltips.hide());

  // The card count follows a step by the cards it added and removed; anything else counts the
  // board again (a list of every id on each edit of a board of tens of thousands).
  let nodeCount = null;
  let countedDoc = null;
  function countNodes(change) {
    const doc = store.doc;
    const delta = change && countedDoc === doc && nodeCount !== null ? stepDelta(store, change) : null;
    if (delta) {
      for (const [, op] of stepOps(delta, change)) nodeCount += (op?.hasAfter ? 1 : 0) - (op?.hasBefore ? 1 : 0);
    } else {
      nodeCount = Object.keys(doc?.nodes ?? {}).length;
      countedDoc = doc;
    }
    return nodeCount;
  }

  function refresh(change) {
    topbar.setNodeCount(countNodes(change));
    dock.paint();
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
  return (
    el?.tagName === 'INPUT' && ['checkbox', 'radio', 'color', 'range', 'button', 'submit', 'reset'].includes(el.type)
  );
}
