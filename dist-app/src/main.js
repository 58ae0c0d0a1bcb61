// Page entry: problem reporting and the heartbeat first, so failures and liveness reach the
// shell log from the first moment; then every module that exists, in boot order: the board
// (the one asked for at this start, else the most recent, else a new one), its theme and
// brightness, its store and its autosave, the renderer, the frame around it, and the quit
// flush.
import { attachCrashReport, report } from './crash-report.js';
import { startHeartbeat } from './heartbeat.js';

// Leaving the board saves it first; a save that fails keeps the board open and says why.
async function leaveBoard(projects) {
  const flushed = await projects.flushForQuit();
  const lost = flushed.find((f) => f && (f.unsaved === true || f.ok === false));
  if (lost) return { ok: false, message: lost.sentence || lost.message || 'This board could not be saved, so it stays open.' };
  location.reload();
  return { ok: true };
}

// The board this start opens: {doc, meta {id, name}}.
function openBoard(projects) {
  const asked = projects.takeRequestedOpen();
  if (asked) {
    const doc = projects.openProject(asked);
    if (doc) return { doc, meta: { id: asked, name: projects.projectName(asked) } };
  }
  for (const row of projects.listProjects().slice(0, 1)) {
    const doc = projects.openProject(row.id);
    if (doc) return { doc, meta: row };
  }
  return projects.createProject('');
}

// The line that keeps the window open at quit stays until a later save.
function showQuitHeld(store, projects) {
  let held = null;
  projects.onQuitHeld(({ text }) => {
    held?.remove();
    const host = document.getElementById('noticeHost');
    if (!host) return;
    held = document.createElement('div');
    held.className = 'notice notice-bad';
    held.setAttribute('data-notice', '');
    held.setAttribute('role', 'alert');
    held.textContent = text;
    host.append(held);
  });
  store.on('saved', () => {
    held?.remove();
    held = null;
  });
}

export async function boot() {
  attachCrashReport();
  let stopBeats = startHeartbeat();
  const host = document.getElementById('app');
  if (host) host.replaceChildren();
  const projects = await import('./projects.js');
  const { createStore } = await import('./store.js');
  const { applyTheme, applyBrightness } = await import('./theme-apply.js');
  const opened = openBoard(projects);
  applyTheme(opened.doc.settings?.theme, opened.doc);
  applyBrightness(opened.doc.settings?.appBrightness, opened.doc);
  // Attachments still carried inside the board as "data:" rows move into the media store
  // before the board is edited; only rows that read back and hash equal are replaced.
  const attach = await import('./media-attach.js');
  if (attach.inlineAttachStats(opened.doc).rows > 0) {
    await attach.promoteAtOpen(opened.doc, (doc) => projects.saveProject(doc, opened.meta.name));
  }
  const store = createStore(opened.doc, {});
  // Saved from its first commit, before anything awaits: a commit made while the rest of the
  // page loads (a key, a leave) must not wait for a later one to be saved. The autosave saves
  // under the board's own name, so a rename in the top bar stays.
  projects.attachAutosave(store);
  attach.mountAttachPromotion({ store });
  // Inside the shell every export goes through the system save dialog, not a download (after
  // the autosave, which nothing may await before).
  const { installNativeExportWriter } = await import('./export/native-writer.js');
  installNativeExportWriter();
  // The frame around the board: its layout authority, bars, notices and settings.
  const { buildChrome } = await import('./chrome.js');
  let shortcuts = null;
  const { buildAttachmentsSection } = await import('./settings/attachments-section.js');
  const { createRenderer } = await import('./render.js');
  const renderer = createRenderer(store, host);
  const { mountTray } = await import('./tray.js');
  const { mountGridPanel } = await import('./grid-panel.js');
  const { mountRadar } = await import('./radar.js');
  const chrome = buildChrome({
    store,
    renderer,
    mountTray: (args) => mountTray({ ...args, boardFocus: () => renderer.viewport }),
    mountGridPanel,
    mountRadar,
    shortcuts: () => shortcuts,
    settingsBlocks: { attachments: ({ store: boardStore }) => buildAttachmentsSection({ store: boardStore }) },
    projectMeta: opened.meta,
    // The leave's flush hides the page, which ends the beats; a leave that stays starts them again.
    onBackToPicker: async () => {
      const left = await leaveBoard(projects);
      if (!left.ok) {
        stopBeats();
        stopBeats = startHeartbeat();
      }
      return left;
    },
  });
  // The board in the hand: pointer, selection, rename and the keys. The key service it makes
  // also runs whatever the frame has offered.
  const { attachInput } = await import('./input.js');
  const input = attachInput({ store, renderer, hostEl: renderer.viewport });
  shortcuts = input.shortcuts;
  const { attachShapes } = await import('./interaction/shapes.js');
  const { notice } = await import('./chrome.js');
  attachShapes({
    store, world: renderer.viewport.querySelector('.board-world'), viewport: renderer.viewport,
    worldFromScreen: (p) => renderer.worldFromScreen(p), cameraScale: () => renderer.camera.scale, notify: (t) => notice(t),
  });
  const { mountMenus, menuSeams } = await import('./menus.js');
  mountMenus({ store, renderer, hostEl: renderer.viewport });
  // The inspector: the selected card's or shape's fields, on the frame's right edge.
  const { mountInspector } = await import('./inspector.js');
  const inspector = mountInspector({
    store,
    measure: (id) => renderer.measure(id),
    cameraScale: () => renderer.camera.scale,
    cardEl: (id) => renderer.nodeElement(id),
    tintPreview: (p) => renderer.applyTintPreview(p),
  });
  chrome.layout.bind('inspector', inspector.el);
  // "Attach a file" keeps the chosen file's bytes in the media store; the inspector lists it.
  const { seams: traySeams } = await import('./tray-commands.js');
  Object.assign(traySeams, attach.attachFileSeams(() => import('./media.js').then((m) => m.pickMediaFile(''))));
  // The arrange panel, the colour tools behind the tray's and the menus' seams, and the
  // inspector's fields for the highlight layer.
  const { mountArrange, arrangeAction } = await import('./arrange-panel.js');
  const arrangePanel = mountArrange({ store, onArrange: arrangeAction({ store, renderer, chrome }) });
  chrome.layout.bind('arrange', arrangePanel.element);
  const { pickColour } = await import('./colour-flyout.js');
  Object.assign(traySeams, { familyOf: (await import('./highlight.js')).familyOf, openColourFlyout: pickColour });
  Object.assign(menuSeams, { autoColourSubtree: (await import('./auto-colour.js')).autoColourSubtree, openColourFlyout: pickColour });
  renderer.highlight?.useFields(inspector.fieldElement);
  // The drawer comes after the frame, whose top bar holds its launchers.
  const { mountDrawer } = await import('./drawer.js');
  const drawer = mountDrawer({ store, layout: chrome.layout });
  chrome.layout.bind('drawer', drawer.el);
  // The history (kept across sessions) and the export panel, opened from the frame's bars.
  const { mountHistory } = await import('./history-panel.js');
  const history = mountHistory({ store, renderer });
  const { mountExport } = await import('./export.js');
  // The bundle row's modules (the media store among them) load when a bundle is asked for,
  // not while the board opens.
  const bundle = { run: (asked) => import('./export/bundle-row.js').then((m) => m.makeBundleRow().run(asked)) };
  const exporter = mountExport({ store, renderer, bundle });
  // The board on screen: kept clear of the frame, drawn at once and fitted.
  renderer.useLayout(chrome.layout);
  // Media cards: the renderer asks the media subsystem for each drawn card's interior and keeps
  // sounding clips drawn; files dropped or pasted onto the board become media cards.
  const { register } = await import('./registry.js');
  const media = await import('./media.js');
  register('media', media);
  register('media-video', await import('./media-video.js'));
  media.mountMedia({ store });
  const { attachMediaDrops } = await import('./input-media.js');
  attachMediaDrops({
    store,
    renderer,
    hostEl: host,
    selection: input.selection ?? { get activeId() { return [...store.selection].at(-1) ?? null; } },
    isEditing: () => Boolean(document.activeElement?.isContentEditable && document.activeElement.closest('.node')),
  });
  renderer.drawNow();
  renderer.fit();
  // The quit flush hides the page, which ends the beats; a quit held open starts them again.
  projects.onQuitHeld(() => {
    stopBeats();
    stopBeats = startHeartbeat();
  });
  showQuitHeld(store, projects);
  globalThis.vantrel = { store, renderer, chrome, drawer, input, inspector, arrangePanel, history, exporter };
}

function messageOf(error) {
  try {
    if (error && typeof error === 'object' && error.message) return String(error.message);
    return String(error);
  } catch {
    return 'a failure that cannot be described';
  }
}

// A failed boot is reported to the shell log and shown, never a blank window.
function bootFailed(error) {
  console.error('Vantrel failed to start:', error);
  let detail;
  try {
    detail = (error && (error.stack || error.message)) || String(error);
  } catch {
    detail = 'a boot failure that cannot be described';
  }
  report('boot', detail);
  const host = document.getElementById('app');
  if (host && !host.firstElementChild) {
    const p = document.createElement('p');
    p.className = 'boot-failed';
    p.setAttribute('role', 'alert');
    p.textContent = `Vantrel could not start: ${messageOf(error)}`;
    host.append(p);
  }
}

boot().catch(bootFailed);
