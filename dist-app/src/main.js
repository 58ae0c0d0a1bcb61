// Page entry: problem reporting and the heartbeat first, so failures and liveness reach the
// shell log from the first moment; then every module that exists, in boot order: the board
// (the one asked for at this start, else the most recent, else a new one), its theme and
// brightness, its store, the frame's layout authority, and the autosave with the quit flush.
import { attachCrashReport, report } from './crash-report.js';
import { startHeartbeat } from './heartbeat.js';

const NOTICE_MS = 4000;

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

// Until the frame exists, notices are plain lines in the host: each for a few seconds, and
// the one that keeps the window open at quit until a later save.
function showNotices(store, host, projects) {
  if (!host) return;
  const line = (text, kind) => {
    const p = document.createElement('p');
    p.className = kind ? `notice notice-${kind}` : 'notice';
    p.setAttribute('data-notice', '');
    p.setAttribute('role', kind === 'bad' ? 'alert' : 'status');
    p.textContent = text;
    host.append(p);
    return p;
  };
  let held = null;
  const brief = (text, kind) => {
    if (typeof text !== 'string' || text === '' || text === held?.textContent) return;
    const p = line(text, kind);
    setTimeout(() => p.remove(), NOTICE_MS);
  };
  store.on('notice', (n) => brief(n?.text, n?.kind));
  store.on('save-failed', (f) => brief(f?.message, 'bad'));
  projects.onQuitHeld(({ text }) => {
    held?.remove();
    held = line(text, 'bad');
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
  attach.mountAttachPromotion({ store });
  // The frame's layout authority: its surfaces, stacking layers and the edges menus keep clear.
  const { createChromeLayout, registerFrameSurfaces, followFrameSizes } = await import('./chrome-layout.js');
  const { useLayoutAuthority } = await import('./menu-foundation.js');
  const layout = createChromeLayout({ store, doc: document, win: window });
  registerFrameSurfaces(layout, window);
  followFrameSizes(layout, store, window);
  useLayoutAuthority(layout);
  projects.attachAutosave(store, { name: opened.meta.name });
  // The quit flush hides the page, which ends the beats; a quit held open starts them again.
  projects.onQuitHeld(() => {
    stopBeats();
    stopBeats = startHeartbeat();
  });
  showNotices(store, host, projects);
  globalThis.vantrel = { store, chrome: { layout } };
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
  console.error('RororedAdi failed to start:', error);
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
