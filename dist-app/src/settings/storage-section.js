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
  const call = (name, args = {}) => Promise.resolve().then(() => bridge.invoke(name, args));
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

  const state = { home: '', logPath: '' };
  const say = (text) => {
    failure.textContent = text;
    failure.hidden = text === '';
  };

  // After a change of folder its own text stays up: the fresh report compares against the folder
  // resolved afresh and would otherwise hide the news of the next start.
  async function readReport({ keep = false } = {}) {
    try {
      const report = await call('store_root_report');
      buttons.reset.hidden = report?.custom !== true;
      if (report?.fallback) {
        warning.textContent = report.fallback;
        warning.hidden = false;
      } else if (report?.restart_pending === true) {
        warning.textContent = pendingText(report.next);
        warning.hidden = false;
      } else if (!keep) {
        warning.hidden = true;
      }
    } catch {
      if (!keep) warning.hidden = true;
    }
  }

  async function reveal() {
    say('');
    if (!bridge) {
      path.textContent = '';
      buttons.open.hidden = true;
      buttons.log.hidden = true;
      hintLine.textContent = HINT_BROWSER;
      return;
    }
    try {
      state.home = String((await call('store_home')) ?? '');
      path.textContent = state.home;
      const has = state.home !== '';
      buttons.copy.hidden = !has;
      buttons.open.hidden = !has;
      buttons.change.hidden = !has;
      hintLine.textContent = HINT_DESKTOP;
    } catch (error) {
      for (const b of Object.values(buttons)) b.hidden = true;
      path.textContent = '';
      say(`The save location could not be read: ${messageOf(error)}`);
      return;
    }
    try {
      state.logPath = String((await call('shell_log_path')) ?? '');
    } catch {
      state.logPath = '';
    }
    buttons.log.hidden = state.logPath === '';
    await readReport();
  }

  // Runs `work` with `b` disabled; a refusal is shown with `prefix`.
  async function busy(b, prefix, work) {
    b.disabled = true;
    try {
      await work();
    } catch (error) {
      say(`${prefix}: ${messageOf(error)}`);
    } finally {
      b.disabled = false;
    }
  }

  buttons.copy.addEventListener('click', async () => {
    try {
      await clipboard.writeText(state.home);
      buttons.copy.textContent = 'Copied';
      setTimeout(() => {
        buttons.copy.textContent = 'Copy the path';
      }, COPIED_MS);
    } catch {
      buttons.copy.textContent = 'Copy the path';
    }
  });
  buttons.open.addEventListener('click', () =>
    busy(buttons.open, 'The folder could not be opened', () => call('open_store_home')),
  );
  buttons.change.addEventListener('click', () =>
    busy(buttons.change, 'That folder was not used', async () => {
      const picked = await call('pick_store_root');
      if (picked === null || picked === undefined) return;
      const next = await call('set_store_root', { base: String(picked) });
      hintLine.textContent = '';
      warning.textContent = changedText(next);
      warning.hidden = false;
      await readReport({ keep: true });
    }),
  );
  buttons.reset.addEventListener('click', () =>
    busy(buttons.reset, 'That could not be changed back', async () => {
      const next = await call('clear_store_root');
      warning.textContent = backText(next);
      warning.hidden = false;
      await readReport({ keep: true });
    }),
  );
  buttons.log.addEventListener('click', () =>
    busy(buttons.log, 'The diagnostics log could not be shown', () =>
      call('reveal_in_folder', { path: state.logPath }),
    ),
  );

  return {
    el,
    reveal,
    get home() {
      return state.home;
    },
  };
}
