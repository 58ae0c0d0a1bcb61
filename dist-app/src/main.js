// Page entry: problem reporting and the heartbeat first, so failures and liveness reach the
// shell log from the first moment; then the board picker; then every part of the editor around
// the chosen board, in a fixed order, so each module finds the ones it needs already in place.
// A failed start is reported and shown, never a blank window.
//
// Modules are loaded with import() after the crash report is attached: a module that fails to
// load is then a reported, shown failure, not a page that never ran.
import { attachCrashReport, report } from './app/crash-report.js';
import { startHeartbeat } from './app/heartbeat.js';
import { recordFault, messageOf } from './app/registry.js';

export const DEFAULT_LAYOUT_MODE = 'down';
const CANNOT_HOLD_REQUEST = 'this window cannot hold the request; the board was not changed';

// ---------------------------------------------------------------- pure pieces

const coord = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// A board is laid out as it opens when it has at most one card, or when every card sits at 0,0.
export function needsFirstLayout(doc) {
  const nodes = doc && typeof doc.nodes === 'object' && doc.nodes !== null ? doc.nodes : {};
  // answered at the second card that sits anywhere: a laid-out board of many is not walked
  let count = 0;
  let placed = false;
  for (const id in nodes) {
    if (!Object.hasOwn(nodes, id)) continue;
    count += 1;
    const n = nodes[id];
    if (coord(n?.x) !== 0 || coord(n?.y) !== 0) placed = true;
    if (placed && count > 1) return false;
  }
  return true;
}

// The cards an arrangement must leave where they are: none when pinned cards move too.
export function pinnedWall(movePinned, doc) {
  if (movePinned === true) return undefined;
  const ids = new Set();
  for (const [id, n] of Object.entries(doc?.nodes ?? {})) if (n?.pinned === true) ids.add(id);
  return ids.size > 0 ? ids : undefined;
}

// Lays out every root of `doc` (or only `options.scope`), measuring with `measure`; writes the
// positions into `doc`, so callers run it inside their own change.
export function arrangeBoard(layout, doc, mode, measure, options = {}) {
  const settings = { measure, spacing: layout.resolveSpacing(doc?.settings?.nodeSpacing), pinned: options.pinned };
  const scoped = typeof options.scope === 'string' && doc?.nodes?.[options.scope];
  const patches = scoped
    ? layout.organizeBranch(doc, options.scope, mode, settings)
    : layout.layoutBoard(doc, mode, settings);
  layout.writePatches(doc, patches);
  return patches;
}

// ---------------------------------------------------------------- leaving the board

// Leaving the board saves it first and waits for the disk; a save that fails keeps the board
// open and says why, so no reload ever runs over lost edits. Only the board's own writes hold
// it: the same rule as the quit's, so a history or state write the disk refused once does not
// keep the user on the board after the disk came back.
async function leaveBoard(projects) {
  const lost = projects.lostWork(await projects.flushForQuit());
  if (lost) return { ok: false, message: lost };
  location.reload();
  return { ok: true };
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

// Everything the editor needs, loaded while the picker is up.
function loadEditor() {
  const names = {
    projects: './storage/projects.js',
    store: './store/store.js',
    theme: './theme/theme-apply.js',
    render: './render/render.js',
    chrome: './chrome/chrome.js',
    notices: './chrome/chrome-notices.js',
    drawer: './panes/drawer.js',
    writer: './export/native-writer.js',
    input: './interaction/input.js',
    shapes: './interaction/shapes.js',
    menus: './menu/menus.js',
    tray: './tray/tray.js',
    trayCommands: './tray/tray-commands.js',
    inspector: './inspector/inspector.js',
    history: './history/history-panel.js',
    exporter: './export/export.js',
    layout: './layout/layout.js',
    attachments: './settings/attachments-section.js',
    tutorial: './settings/tutorial-section.js',
    intro: './tour/quick-intro.js',
    sound: './tour/tour-sound.js',
    model: './model/model.js',
    registry: './app/registry.js',
    media: './media/media.js',
    video: './media/media-video.js',
    drops: './media/input-media.js',
    attach: './media/media-attach.js',
    camera: './storage/camera-store.js',
    auto: './history/auto-snapshot.js',
    snapshots: './history/snapshots.js',
    arrangePanel: './layout/arrange-panel.js',
    gridPanel: './grid/grid-panel.js',
    radar: './radar/radar.js',
    focusRound: './chrome/chrome-focus-ring.js',
    flyout: './menu/colour-flyout.js',
    highlight: './highlight/highlight.js',
    autoColour: './theme/auto-colour.js',
    search: './search/search.js',
    palette: './shortcut/palette.js',
    mediaMenu: './media/media-menu.js',
    inspectorMemory: './inspector/inspector-memory.js',
    memories: './settings/memories-section.js',
    reach: './settings/reach-section.js',
    aiSettings: './ai/settings.js',
    chatLog: './ai/chat-log.js',
    portalLog: './ai/portal-log.js',
    ai: './ai/index.js',
    seatEditor: './ai/seat-editor.js',
    voice: './voice/index.js',
    voiceSection: './settings/voice-section.js',
  };
  const entries = Object.entries(names);
  return Promise.all(entries.map(([, path]) => import(path))).then((mods) =>
    Object.fromEntries(entries.map(([k], i) => [k, mods[i]])),
  );
}

// A record beside the board as the settings export and delete it.
const recordSource = (log) => ({
  collect: (identity) => log.collect(identity),
  purge: async (identity) => {
    const { removed, failed } = await log.purge(identity);
    return { removed, failed, total: removed + failed };
  },
});

// ---------------------------------------------------------------- voice in the settings

// The voice blocks of the settings panel: each choice goes to the voice controller as one
// "voice-action".
function voiceBlocks(section) {
  const builders = {
    speaker: section.buildSpeakerBlock,
    microphone: section.buildMicrophoneBlock,
    dictation: section.buildDictationBlock,
    'reply-speech': section.buildReplySpeechBlock,
    'dictation-languages': section.buildDictationLanguagesSection,
  };
  return Object.fromEntries(
    Object.entries(builders).map(([id, build]) => [
      id,
      ({ store, doc }) => build({ act: (verb, value) => store.emit('voice-action', { verb, value }), doc }),
    ]),
  );
}

// ---------------------------------------------------------------- the boot
//
// The boot is one record (the loaded modules, the opened board and what each step built) and
// the steps below, free functions that take it, in their fixed order.

const mark = (step) => globalThis.performance?.mark?.(`open:${step}`);

// Steps 1-3: the crash report and the beats, an empty host, the storage door, then the board the
// picker answers while the editor's modules load.
async function openBoard() {
  // 1. Failures and liveness reach the shell log from here on.
  attachCrashReport();
  globalThis.performance?.mark?.('open:boot');
  const b = { stopBeats: startHeartbeat(), stopSnapshots: () => {}, shortcuts: null, chrome: null };
  // 2. An empty host.
  b.host = document.getElementById('app');
  if (b.host) b.host.replaceChildren();
  // The storage door first, on its own: it awaits its substrate as it loads, and a module that
  // needs it must not run before that is done (the window's engine can let it when the two are
  // asked for at once).
  await import('./storage/projects.js');
  // From here on a file picked in any file field sets where the next file dialog opens.
  (await import('./storage/save-folder.js')).followChosenFiles();
  // 3. The board: the picker answers the one the user opens, creates or imports. The editor's
  // modules load while it is up.
  const { showPicker } = await import('./storage/picker.js');
  const chosen = showPicker();
  const editor = loadEditor();
  editor.catch(() => {}); // awaited below; a failure is reported from there
  b.opened = await chosen;
  b.m = await editor;
  b.projects = b.m.projects;
  mark('editor');
  return b;
}

// Steps 4-6: attachments out of the board, theme and brightness, the store and the renderer.
async function prepareBoard(b) {
  const { m, opened, projects } = b;
  // 4. Attachment data carried inside the board moves into the media store; the board is saved
  // at once when any moved.
  if (m.attach.inlineAttachStats(opened.doc).rows > 0) {
    try {
      await m.attach.promoteAtOpen(opened.doc, (doc) => projects.saveProject(doc, opened.meta.name));
    } catch (error) {
      recordFault('attachments.promote', error, {
        level: 'warn',
        line: 'Vantrel could not move this board’s attachments into the media store:',
      });
    }
  }
  // 5. Theme and brightness.
  m.theme.applyTheme(opened.doc.settings?.theme, opened.doc);
  m.theme.applyBrightness(opened.doc.settings?.appBrightness, opened.doc);
  // 6. The store, saved from its first commit before anything awaits: a commit made while the
  // rest of the page loads (a key, a leave) must not wait for a later one. The autosave saves
  // under the board's own name, so a rename in the top bar stays.
  const store = m.store.createStore(opened.doc, {});
  b.store = store;
  projects.attachAutosave(store, { name: opened.meta.name });
  mark('store');
  const renderer = m.render.createRenderer(store, b.host);
  b.renderer = renderer;
  mark('renderer');
  b.arrange = (mode, options = {}) => arrangeBoard(m.layout, store.doc, mode, (id) => renderer.measure(id), options);
}

function restartBeats(b) {
  b.stopBeats();
  b.stopBeats = startHeartbeat();
}

function startSnapshots(b) {
  const { m, store } = b;
  const stop = m.auto.startAutoSnapshots({ store, take: (name) => m.snapshots.takeCheckpoint(store, name) });
  const onHide = () => stop();
  globalThis.addEventListener('pagehide', onHide, { once: true });
  b.stopSnapshots = () => {
    globalThis.removeEventListener('pagehide', onHide);
    stop();
  };
}

// A failed leave stays on the board: the beats and the automatic checkpoints the leave's
// page-hide stopped start again.
async function leave(b) {
  const left = await leaveBoard(b.projects);
  if (!left.ok) {
    restartBeats(b);
    b.stopSnapshots();
    startSnapshots(b);
  }
  return left;
}

function chooseLayout(b, mode) {
  b.renderer.measureAhead();
  b.store.mutate(`layout:${mode}`, () => b.arrange(mode));
  b.renderer.fit();
  b.chrome.setActiveLayout(mode);
}

// The settings panel's blocks that other parts own.
function settingsBlocks(m) {
  return {
    attachments: ({ store: boardStore }) => m.attachments.buildAttachmentsSection({ store: boardStore }),
    tutorial: () => m.tutorial.buildTutorialSection(),
    reach: () => m.reach.buildReachSection(),
    memories: ({ store: boardStore }) => m.memories.buildMemoriesSection({ store: boardStore }),
    'invite-deck': ({ store: boardStore }) => m.aiSettings.buildSettings({ store: boardStore }),
    'chat-record': recordSource(m.chatLog.chatLog()),
    'invite-record': recordSource(m.portalLog.portalLog()),
    'seat-editor': ({ store: boardStore }) => m.seatEditor.buildCliConfigEditor({ store: boardStore }),
    ...voiceBlocks(m.voiceSection),
  };
}

// Steps 7-9: the frame, with the layout choice and the way back to the picker; what the picker
// and the last reload left to say; the board clear of the frame.
function mountFrame(b) {
  const { m, store, renderer, projects, opened } = b;
  // 7. The frame.
  b.chrome = m.chrome.buildChrome({
    store,
    renderer,
    mountTray: (args) => m.tray.mountTray({ ...args, boardFocus: () => renderer.viewport }),
    mountGridPanel: m.gridPanel.mountGridPanel,
    mountRadar: m.radar.mountRadar,
    shortcuts: () => b.shortcuts,
    settingsBlocks: settingsBlocks(m),
    projectMeta: opened.meta,
    onLayout: (mode) => chooseLayout(b, mode),
    onBackToPicker: () => leave(b),
  });
  // 8. Media trouble the picker met.
  if (opened.trouble) m.notices.notice(opened.trouble, 'bad');
  // A last change the disk refused as the page reloaded is offered until the user answers.
  (async () => {
    for (const lost of projects.takeRefusedHandovers()) {
      const keep = await m.notices.confirm({
        title: 'Your last change was not saved',
        body: lost.sentence,
        okLabel: 'Save a copy…',
      });
      if (keep) await lost.save().catch((error) => m.notices.notice(error?.message ?? String(error), 'bad'));
    }
  })();
  // 9. The board keeps clear of the frame's surfaces.
  renderer.useLayout(b.chrome.layout);
}

// Steps 10-13: the drawer, exports, pointer and keys, shapes and the context menus.
function mountBoardTools(b) {
  const { m, store, renderer, chrome } = b;
  // 10. The drawer, bound to its surface.
  b.drawer = m.drawer.mountDrawer({ store, layout: chrome.layout });
  chrome.layout.bind('drawer', b.drawer.el);
  // 11. Exports inside the shell go through the system save dialog. The export panel's bundle
  // row loads its modules (the media store among them) when a bundle is asked for.
  m.writer.installNativeExportWriter();
  const bundle = { run: (asked) => import('./export/bundle-row.js').then((e) => e.makeBundleRow().run(asked)) };
  b.exporter = m.exporter.mountExport({ store, renderer, bundle });
  // 12. Pointer and keys on the board; the key service also runs what the frame offers.
  b.input = m.input.attachInput({ store, renderer, hostEl: renderer.viewport });
  b.shortcuts = b.input.shortcuts;
  // Tab's round through the window listens after the board's keys: a Tab the board takes (a
  // child for the picked card) is left alone.
  m.focusRound.attachFocusRound(document);
  m.shapes.attachShapes({
    store,
    world: renderer.viewport.querySelector('.board-world'),
    viewport: renderer.viewport,
    worldFromScreen: (p) => renderer.worldFromScreen(p),
    cameraScale: () => renderer.camera.scale,
    notify: (t) => m.notices.notice(t),
  });
  // 13. Context menus; the tray's and the menus' custom colours open the colour flyout, the
  // tray lights a card's family and the card menu runs Auto colour.
  m.menus.mountMenus({ store, renderer, hostEl: renderer.viewport });
  Object.assign(m.trayCommands.seams, { familyOf: m.highlight.familyOf, openColourFlyout: m.flyout.pickColour });
  Object.assign(m.menus.menuSeams, {
    autoColourSubtree: m.autoColour.autoColourSubtree,
    openColourFlyout: m.flyout.pickColour,
    mediaRows: m.mediaMenu.mediaMenuRows,
  });
}

// Steps 14-15: the inspector and the arrange panel, on the frame's right edge.
function mountEdgePanels(b) {
  const { m, store, renderer, chrome } = b;
  // 14. The inspector. "Attach a file" on the tray keeps the chosen file's bytes in the media
  // store, and the inspector lists it.
  b.inspector = m.inspector.mountInspector({
    store,
    measure: (id) => renderer.measure(id),
    cameraScale: () => renderer.camera.scale,
    cardEl: (id) => renderer.nodeElement(id),
    tintPreview: (p) => renderer.applyTintPreview(p),
    memory: m.inspectorMemory.buildInspectorMemory({ store }),
  });
  chrome.layout.bind('inspector', b.inspector.el);
  Object.assign(
    m.trayCommands.seams,
    m.attach.attachFileSeams(() => import('./media/media.js').then((media) => media.pickMediaFile(''))),
  );
  // 15. The arrange panel: one change per request.
  b.arrangePanel = m.arrangePanel.mountArrange({
    store,
    onArrange: ({ mode, scope, spacing, movePinned }) => {
      renderer.measureAhead();
      store.mutate(`arrange:${mode}`, (d) => {
        if (!d.settings || typeof d.settings !== 'object') d.settings = {};
        d.settings.nodeSpacing = spacing;
        d.settings.layoutMode = mode;
        b.arrange(mode, { scope, pinned: pinnedWall(movePinned, d) });
      });
      if (scope) store.emit('focus-ids', { ids: m.layout.visibleSubtreeIds(store.doc, scope), from: 'arrange' });
      else renderer.fit();
      chrome.setActiveLayout(mode);
    },
  });
  chrome.layout.bind('arrange', b.arrangePanel.element);
}

// The AI panel's board directory: its `open` waits for this board's save and stays when it
// fails.
function boardDirectory(b) {
  const { m, store, projects } = b;
  return {
    list: () =>
      projects
        .listProjects()
        .filter((r) => !r.problem)
        .map((r) => ({ id: r.id, name: r.name, nodes: r.nodeCount })),
    openId: () => store.doc?.identity?.id ?? null,
    open: async (id) => {
      if (!projects.requestOpenOnBoot(id)) return { ok: false, reason: CANNOT_HOLD_REQUEST };
      const left = await leave(b);
      if (left.ok) return { ok: true };
      projects.takeRequestedOpen();
      m.notices.notice(left.message, 'bad');
      return { ok: false, reason: left.message };
    },
  };
}

// Steps 16-21: voice, search and the palette, the history panel, the AI panel, the quick intro
// and the highlight layer's fields.
function mountSidePanels(b) {
  const { m, store, renderer, chrome } = b;
  // 16. Voice.
  b.voice = m.voice.mountVoice({ store, renderer, layout: chrome.layout });
  // 17. Search and the command palette, whose layout action is the frame's.
  b.search = m.search.mountSearch({ store, renderer });
  b.palette = m.palette.mountPalette({
    store,
    renderer,
    exporter: b.exporter,
    onLayout: (mode) => chooseLayout(b, mode),
  });
  // 18. The history panel (kept across sessions).
  b.history = m.history.mountHistory({ store, renderer });
  // 19. The AI panel, with a command runner and the board directory. It mounts the door
  // receiver with the in-app executor, the locks and the journal.
  const runCommand = (id) => Boolean(b.shortcuts?.run?.(id));
  b.ai = m.ai.mountAi({ store, renderer, layout: chrome.layout, runCommand, boards: boardDirectory(b) });
  if (b.ai?.el) chrome.layout.bind('chat', b.ai.el);
  if (b.ai?.activity) chrome.attachActivity(b.ai.activity);
  // 20. The tour sound and the quick intro.
  const sound = m.sound.createTourSound({ root: 'sound/', route: null });
  b.quickIntro = m.intro.createQuickIntro({ store, renderer, model: m.model, sound });
  // 21. The highlight layer takes the inspector's fields.
  renderer.highlight?.useFields?.(b.inspector.fieldElement);
}

// Step 22: media cards, dropped files, and attachment data moved out of the board as it changes.
function mountMediaParts(b) {
  const { m, store, renderer } = b;
  m.registry.register('media', m.media);
  m.registry.register('media-video', m.video);
  m.media.mountMedia({ store });
  m.drops.attachMediaDrops({
    store,
    renderer,
    hostEl: b.host,
    selection: b.input.selection ?? {
      get activeId() {
        return [...store.selection].at(-1) ?? null;
      },
    },
    isEditing: () => Boolean(document.activeElement?.isContentEditable && document.activeElement.closest('.node')),
  });
  m.attach.mountAttachPromotion({ store });
}

// Steps 23-25: the camera and the first view, drawn at once; a board of one card starts with it
// selected.
function openView(b) {
  const { m, store, renderer } = b;
  // 23. (The autosave is attached at step 6.) The camera store and automatic checkpoints.
  const identity = store.doc.identity?.id;
  m.camera.attachCameraStore({ store, identity });
  startSnapshots(b);
  // 24. The saved camera, else a first layout that the history starts from (nothing to undo)
  // and the whole board in view; then drawn at once, where the view is (a frame drawn before
  // the camera is set would build the cards around the origin only to drop them).
  if (!m.camera.restoreCamera({ renderer, identity })) {
    if (needsFirstLayout(store.doc)) {
      renderer.measureAhead();
      store.rebase(`layout:${DEFAULT_LAYOUT_MODE}`, () => b.arrange(DEFAULT_LAYOUT_MODE));
      b.chrome.setActiveLayout(DEFAULT_LAYOUT_MODE);
    }
    renderer.fit();
  }
  mark('framed');
  renderer.drawNow();
  mark('drawn');
  // 25. A board of one card starts with it selected.
  const roots = store.doc.roots ?? [];
  if (
    Object.keys(store.doc.nodes ?? {}).length === 1 &&
    roots[0] &&
    store.doc.nodes[roots[0]] &&
    store.selection.size === 0
  ) {
    store.emit('selection-source', { fromUser: false, reason: 'boot' });
    store.setSelection([roots[0]]);
  }
}

// Steps 26-27: the quick intro, the quit that is held open, and the global object, last.
function finishBoot(b) {
  const { m, store, projects, quickIntro } = b;
  // 26. The quick intro, unless the user hid it; the File menu runs it again.
  if (!m.intro.introHidden()) quickIntro.start();
  store.on('quick-intro-restart', () => {
    m.intro.hideIntro(false);
    quickIntro.stop();
    quickIntro.start();
  });
  // The quit flush hides the page, which ends the beats; a quit held open starts them again.
  projects.onQuitHeld(() => restartBeats(b));
  showQuitHeld(store, projects);
  // 27. The global object, last.
  globalThis.vantrel = {
    store,
    renderer: b.renderer,
    chrome: b.chrome,
    arrange: b.arrange,
    inspector: b.inspector,
    arrangePanel: b.arrangePanel,
    voice: b.voice,
    search: b.search,
    palette: b.palette,
    ai: b.ai,
    drawer: b.drawer,
    interaction: b.input,
    history: b.history,
    quickIntro,
  };
}

export async function boot() {
  const b = await openBoard();
  await prepareBoard(b);
  mountFrame(b);
  mountBoardTools(b);
  mountEdgePanels(b);
  mountSidePanels(b);
  mountMediaParts(b);
  openView(b);
  finishBoot(b);
}

// A failed boot is reported to the shell log and shown, never a blank window.
export function bootFailed(error, doc = globalThis.document, say = null) {
  recordFault('boot', error, { line: 'RororedAdi failed to start:' });
  let detail;
  try {
    detail = (error && (error.stack || error.message)) || String(error);
  } catch {
    detail = 'a boot failure that cannot be described';
  }
  report('boot', detail);
  const text = `Vantrel could not start: ${messageOf(error, 'a failure that cannot be described')}`;
  const speak = say ?? (() => import('./chrome/chrome-notices.js').then((c) => c.notice(text, 'bad')));
  Promise.resolve()
    .then(speak)
    .catch(() => {});
  const host = doc?.getElementById?.('app');
  if (host && !host.firstElementChild) {
    const p = doc.createElement('p');
    p.className = 'boot-failed';
    p.setAttribute('role', 'alert');
    p.textContent = text;
    host.append(p);
  }
}

if (globalThis.document) boot().catch((error) => bootFailed(error));
