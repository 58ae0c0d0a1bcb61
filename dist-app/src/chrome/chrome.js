// The frame around the board: the top bar, the dock and zoom cluster, zen, the right edge, the
// frame's keyboard commands and what it hears on the page bus. Notices and confirmations, which
// any module may use before the frame exists, live in chrome-notices.js.
//
// The frame is one record (its parts and what it remembers between events); zen
// (chrome-zen.js), saving and leaving (chrome-saving.js) and what it hears (chrome-bus.js) are
// free functions that take it. This module builds it and hands out its face.

import { dialog, closeAnyDialog } from '../menu/menu-dialog.js';
import { createChromeLayout, registerFrameSurfaces, followFrameSizes } from './chrome-layout.js';
import { useLayoutAuthority, releaseAllOwners } from '../menu/menu-foundation.js';
import { installTooltips } from '../menu/menu-tooltip.js';
import { auditIconNames } from './chrome-icons.js';
import { isTextEntry } from '../shortcut/shortcuts.js';
import { mountTopBar } from './chrome-topbar.js';
import { viewToggleOn } from './chrome-topbar-model.js';
import { dockIconNames } from './chrome-dock-model.js';
import { buildDock } from './chrome-dock.js';
import { createAutoHide } from './chrome-autohide.js';
import { runExitGate } from './chrome-exit-gate.js';
import { applyTheme, applyBrightness, cycleTheme } from '../theme/theme-apply.js';
import { door } from '../storage/index.js';
import { mountSettings as mountSettingsPanel } from '../settings/settings-panel.js';
import { notice, confirm, bindNoticeHost, noticeHost } from './chrome-notices.js';
import { mountZenReveal, setZen, zenEscape } from './chrome-zen.js';
import { askBackToPicker, exportBoard } from './chrome-saving.js';
import { listen, offerCommands, refresh, toggleRadar, watchUtility } from './chrome-bus.js';

export { applyTheme, applyBrightness, cycleTheme };

// ====================================================================== the frame

// Right-click on anything pressable presses it; text entry keeps its own menu.
function contextPress(event) {
  if (event.defaultPrevented) return;
  const target = event.target;
  if (isTextEntry(target) && !isChoiceInput(target)) return;
  event.preventDefault();
  const pressable = target?.closest?.(
    'button:not(:disabled), [role="button"]:not([aria-disabled="true"]):not([disabled])',
  );
  pressable?.click();
}

function mountFrameTopBar(f, projectMeta) {
  const { store, layout } = f;
  const topbar = mountTopBar({
    store,
    layout,
    renderer: f.renderer,
    doc: f.doc,
    projectName: projectMeta?.name,
    actions: {
      toggleView: (viewToggle) =>
        store.mutate(`view:${viewToggle.id}`, (d) => {
          d.settings[viewToggle.setting] = !viewToggleOn(d.settings, viewToggle);
        }),
      exportBoard: () => exportBoard(f),
      backToPicker: () => askBackToPicker(f),
      setZen: (z) => setZen(f, z),
      openGridPanel: () => {
        f.gridPanel?.open?.();
        layout.setOpen('grid', true);
      },
    },
  });
  layout.bind('topbar', topbar.element);
  layout.bind('toolpad', topbar.pad);
  return topbar;
}

// The panels built elsewhere, each only when given, then the dock, auto-hide and the radar.
function mountPanels(f, mounts) {
  const { store, renderer, layout, doc, win } = f;
  if (typeof mounts.mountGridPanel === 'function') {
    f.gridPanel = mounts.mountGridPanel({ store, renderer, layout });
    if (f.gridPanel?.el) layout.bind('grid', f.gridPanel.el);
  }
  const { mountSettings, shortcuts, settingsBlocks, stateKeeper } = mounts;
  f.settings =
    typeof mountSettings === 'function'
      ? mountSettings({ store, layout, shortcuts, blocks: settingsBlocks, stateKeeper, doc, win })
      : null;
  f.tray = typeof mounts.mountTray === 'function' ? mounts.mountTray({ store, renderer, layout }) : null;
  const autohideRef = { current: null };
  const on = f.on;
  const radarToggle = () => toggleRadar(f);
  f.dock = buildDock({
    doc,
    win,
    store,
    renderer,
    layout,
    on,
    toggleRadar: radarToggle,
    autohide: () => autohideRef.current,
  });
  f.autohide = createAutoHide({ store, layout, doc, state: stateKeeper });
  if (typeof mounts.mountRadar === 'function') {
    f.radar = mounts.mountRadar({ store, renderer, layout, size: { w: 208, h: 132 } });
    if (f.radar?.el) layout.bind('radar', f.radar.el);
    f.radar?.restore?.();
  }
  autohideRef.current = f.autohide;
}

function teardownFrame(f) {
  const { doc } = f;
  closeAnyDialog('teardown');
  releaseAllOwners();
  f.tooltips.destroy();
  f.dock.detach();
  f.withdraws.forEach((w) => w?.());
  doc.removeEventListener('keydown', f.onEscape);
  doc.removeEventListener('contextmenu', f.onContextMenu);
  f.stops.forEach((stop) => stop?.());
  f.autohide.teardown();
  f.tray?.teardown?.();
  f.topbar.teardown();
  f.radar?.teardown?.();
  f.settings?.teardown?.();
  f.gridPanel?.teardown?.();
  f.dock.teardown();
  f.reveal.remove();
  doc.body.classList.remove('zen');
  bindNoticeHost(null);
  f.layout.teardown();
  useLayoutAuthority(null);
}

// What the frame hands out.
function frameFace(f, onLayout) {
  const { state, doc, layout, dock } = f;
  const frame = {
    refresh: (change) => refresh(f, change),
    notice,
    confirm,
    dialog,
    layout,
    topbar: f.topbar,
    tray: f.tray,
    radar: f.radar,
    settings: f.settings,
    get dirty() {
      return state.dirty;
    },
    setActiveLayout(mode) {
      state.activeLayout = typeof mode === 'string' ? mode : null;
    },
    activeLayout: () => state.activeLayout,
    onLayout,
    setZen: (want) => setZen(f, want),
    zen: () => state.zen,
    dockPacked: () => dock.packed(),
    dockOverflowRows: () => dock.overflowRows(),
    attachActivity: (ai) => dock.attach(ai),
    autohide: f.autohide,
    chromeControls() {
      return [...doc.querySelectorAll('[data-chrome-key]')].filter(
        (el) => el.isConnected && !el.hidden && !el.closest('[hidden]') && el.getClientRects().length > 0,
      );
    },
    exitGate: (options = {}) => runExitGate({ layout, chrome: frame, doc, ...options }),
    teardown: () => teardownFrame(f),
  };
  return frame;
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
  const state = {
    dirty: false,
    saveFailure: null,
    activeLayout: null,
    chatUp: false,
    chatBeforeSettings: false,
    settingsVisible: false,
    holder: null,
    zen: false,
    zenReopen: [],
    nodeCount: null,
    countedDoc: null,
  };
  const f = {
    store,
    renderer,
    doc,
    win,
    state,
    stops,
    onBackToPicker,
    on: (event, fn) => stops.push(store.on(event, fn)),
  };

  // The layout authority first: everything after it is placed by it.
  f.layout = createChromeLayout({ store, doc, win });
  f.tooltips = installTooltips(doc);
  useLayoutAuthority(f.layout);
  registerFrameSurfaces(f.layout, win);
  stops.push(followFrameSizes(f.layout, store, win));
  noticeHost(doc);
  bindNoticeHost(f.layout);

  f.topbar = mountFrameTopBar(f, projectMeta);
  f.onContextMenu = (event) => contextPress(event);
  doc.addEventListener('contextmenu', f.onContextMenu);
  mountPanels(f, { mountGridPanel, mountSettings, shortcuts, settingsBlocks, stateKeeper, mountTray, mountRadar });
  f.reveal = mountZenReveal(f);
  f.onEscape = zenEscape(f);
  doc.addEventListener('keydown', f.onEscape);
  f.withdraws = offerCommands(f);
  watchUtility(f);
  listen(f);

  const frame = frameFace(f, onLayout);
  refresh(f);
  f.topbar.setSaved(false, 'Saved');
  f.layout.solveNow();
  f.topbar.repack();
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
