// The pane "Where projects are saved": the store folder, opening it, copying its path, choosing
// another folder for the next start or going back to the usual one, and the diagnostics log.

import { make, textEl, button } from './settings-dom.js';
import { messageOf } from '../app/registry.js';
import { nativeBridge } from '../app/native-bridge.js';

const COPIED_MS = 1400;

const HINT_BROWSER =
  'This build is running in a browser, so projects live in this browser profile rather than in a folder. The desktop build keeps them as files.';
const HINT_DESKTOP =
  'Every project is a file in this folder. You can move it somewhere else — it takes effect when you next start, and boards already here STAY here: the app looks in the new place and nothing at this one is renamed or deleted. Pictures, clips and documents follow the folder, copied across in the background with the originals left in place.';
const pendingText = (next) =>
  `Projects will move to ${next} when you next start Vantrel. Boards already here STAY here — the app simply looks in the new place, and you can drag any of them across with Open the folder. Pictures, clips and documents are copied to the new folder in the background so a board you move never comes up with empty cards. Nothing at this folder is renamed or deleted, including those originals.`;
const changedText = (next) =>
  `Projects will move to ${next} when you next start. Boards already here stay here; pictures, clips and documents are copied across so a board you move does not come up empty. Nothing here is renamed or deleted.`;
const backText = (next) =>
  `Projects will go back to ${next} when you next start. Pictures, clips and documents come back with them; nothing is renamed or deleted.`;

/** The pane `{el, reveal, home}`; `bridge` is the native bridge (the page's own by default). */
export function buildStorageSection({
  doc = globalThis.document,
  bridge = nativeBridge(),
  clipboard = globalThis.navigator?.clipboard,
} = {}) {
  // The pane's state record; the free functions below take it.
  const s = {
    bridge,
    clipboard,
    call: (name, args = {}) => Promise.resolve().then(() => bridge.invoke(name, args)),
    home: '',
    logPath: '',
    ...buildPane(doc, bridge),
  };
  wireButtons(s);
  return {
    el: s.el,
    reveal: () => reveal(s),
    get home() {
      return s.home;
    },
  };
}

function buildPane(doc, bridge) {
  const el = make(doc, 'section', 'settings-group settings-storage');
  const path = textEl(doc, 'p', 'settings-path', bridge ? 'Reading…' : '');
  const buttons = {
    open: button(doc, 'Open the folder', 'settings-open-home'),
    copy: button(doc, 'Copy the path', 'settings-copy-home'),
    change: button(doc, 'Change the folder', 'settings-change-home'),
    reset: button(doc, 'Back to the usual folder', 'settings-reset-home'),
    log: button(doc, 'Show the diagnostics log', 'settings-show-log'),
  };
  for (const b of Object.values(buttons)) b.hidden = true;
  const row = make(doc, 'div', 'settings-buttons');
  row.append(...Object.values(buttons));
  const hintLine = textEl(doc, 'p', 'settings-hint', '');
  const warning = textEl(doc, 'p', 'settings-warning', '');
  warning.hidden = true;
  const failure = textEl(doc, 'p', 'settings-failure', '');
  failure.hidden = true;
  el.append(textEl(doc, 'h3', 'settings-heading', 'Where projects are saved'), path, row, hintLine, warning, failure);
  return { el, path, buttons, hintLine, warning, failure };
}

function say(s, text) {
  s.failure.textContent = text;
  s.failure.hidden = text === '';
}

function warn(s, text) {
  s.warning.textContent = text;
  s.warning.hidden = false;
}

// After a change of folder its own text stays up: the fresh report compares against the folder
// resolved afresh and would otherwise hide the news of the next start.
async function readReport(s, { keep = false } = {}) {
  try {
    const report = await s.call('store_root_report');
    s.buttons.reset.hidden = report?.custom !== true;
    if (report?.fallback) warn(s, report.fallback);
    else if (report?.restart_pending === true) warn(s, pendingText(report.next));
    else if (!keep) s.warning.hidden = true;
  } catch {
    if (!keep) s.warning.hidden = true;
  }
}

async function reveal(s) {
  const { buttons, path } = s;
  say(s, '');
  if (!s.bridge) {
    path.textContent = '';
    buttons.open.hidden = true;
    buttons.log.hidden = true;
    s.hintLine.textContent = HINT_BROWSER;
    return;
  }
  try {
    s.home = String((await s.call('store_home')) ?? '');
    path.textContent = s.home;
    const has = s.home !== '';
    buttons.copy.hidden = !has;
    buttons.open.hidden = !has;
    buttons.change.hidden = !has;
    s.hintLine.textContent = HINT_DESKTOP;
  } catch (error) {
    for (const b of Object.values(buttons)) b.hidden = true;
    path.textContent = '';
    say(s, `The save location could not be read: ${messageOf(error)}`);
    return;
  }
  try {
    s.logPath = String((await s.call('shell_log_path')) ?? '');
  } catch {
    s.logPath = '';
  }
  buttons.log.hidden = s.logPath === '';
  await readReport(s);
}

// Runs `work` with `b` disabled; a refusal is shown with `prefix`.
async function busy(s, b, prefix, work) {
  b.disabled = true;
  try {
    await work();
  } catch (error) {
    say(s, `${prefix}: ${messageOf(error)}`);
  } finally {
    b.disabled = false;
  }
}

async function copyHome(s) {
  const { copy } = s.buttons;
  try {
    await s.clipboard.writeText(s.home);
    copy.textContent = 'Copied';
    setTimeout(() => {
      copy.textContent = 'Copy the path';
    }, COPIED_MS);
  } catch {
    copy.textContent = 'Copy the path';
  }
}

async function changeHome(s) {
  const picked = await s.call('pick_store_root');
  if (picked === null || picked === undefined) return;
  const next = await s.call('set_store_root', { base: String(picked) });
  s.hintLine.textContent = '';
  warn(s, changedText(next));
  await readReport(s, { keep: true });
}

async function resetHome(s) {
  const next = await s.call('clear_store_root');
  warn(s, backText(next));
  await readReport(s, { keep: true });
}

function wireButtons(s) {
  const { buttons, call } = s;
  buttons.copy.addEventListener('click', () => copyHome(s));
  buttons.open.addEventListener('click', () =>
    busy(s, buttons.open, 'The folder could not be opened', () => call('open_store_home')),
  );
  buttons.change.addEventListener('click', () =>
    busy(s, buttons.change, 'That folder was not used', () => changeHome(s)),
  );
  buttons.reset.addEventListener('click', () =>
    busy(s, buttons.reset, 'That could not be changed back', () => resetHome(s)),
  );
  buttons.log.addEventListener('click', () =>
    busy(s, buttons.log, 'The diagnostics log could not be shown', () => call('reveal_in_folder', { path: s.logPath })),
  );
}
