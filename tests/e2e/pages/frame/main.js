// Test page for the frame services: the shortcut service attached to the real window, the
// dialogs and the icon set. Every command run and every dialog result is kept on
// `window.frameTest` for Chromium tests and reported through the bridge ("e2e" page problems)
// for the desktop test, which can only press keys and read the shell log.
import { createShortcuts, offerHandler } from './src/shortcut/shortcuts.js';
import { commandsInGroupOrder } from './src/shortcut/command-registry.js';
import { comboFromHeldKeys, keyName } from './src/shortcut/shortcut-combo.js';
import { dialog, closeAnyDialog, dialogIsOpen, openDialogKind } from './src/menu/menu-dialog.js';
import { icon, ICON_NAMES, memoryBadge, judgmentBadge } from './src/chrome/chrome-icons.js';
import { openFlyout, releaseOwner } from './src/menu/menu-foundation.js';
import { report } from './e2e-kit.js';

const ran = [];
const busEvents = [];
const results = [];
const log = document.getElementById('log');
const bus = {
  emit(event, payload) {
    busEvents.push([event, payload]);
    report('bus', { event, payload });
  },
};

// Commands later parts of the app answer are offered here by stand-ins that only record the
// run; "search.open" is left unanswered to show a command nobody offers.
const UNANSWERED = new Set(['search.open', 'view.pan_modifier']);
const hooks = {};
for (const cmd of commandsInGroupOrder()) {
  if (UNANSWERED.has(cmd.id)) continue;
  offerHandler(cmd.id, () => {
    ran.push(cmd.id);
    log.textContent = `ran ${cmd.id}`;
    report('ran', { id: cmd.id });
    hooks[cmd.id]?.();
  });
}

const state = { guard: true };
const shortcuts = createShortcuts({ bus });
shortcuts.assertBoot();
const detach = shortcuts.attach({ guard: () => state.guard });

// The settings panel stand-in: Ctrl/Cmd+, opens it; while it shows, no board shortcut fires.
const settings = document.getElementById('settings');
hooks['view.settings'] = () => {
  settings.hidden = !settings.hidden;
};
settings.addEventListener('click', () => {
  settings.hidden = true;
  report('settings-closed');
});

// A recorder like the Shortcuts page's: the longest chord held, stored at the first release.
function record(id) {
  return new Promise((resolve) => {
    const held = new Map();
    const pressed = new Set();
    let peak = '';
    const onDown = (event) => {
      event.preventDefault();
      event.stopPropagation();
      pressed.add(event.code || event.key);
      if (event.repeat) return;
      if (event.key === 'Escape') return finish(null);
      const name = keyName(event);
      if (name) held.set(event.code || name, name);
      const chord = comboFromHeldKeys(event, held.values());
      if (chord && chord.split('+').length >= peak.split('+').length) peak = chord;
      return undefined;
    };
    const onUp = (event) => {
      // The release of the key that started the recording is not part of it.
      if (!pressed.has(event.code || event.key)) return;
      event.preventDefault();
      event.stopPropagation();
      finish(peak || null);
    };
    function finish(keys) {
      document.removeEventListener('keydown', onDown, true);
      document.removeEventListener('keyup', onUp, true);
      if (keys) shortcuts.setKeys(id, keys);
      report('recorded', { id, keys, stored: localStorage.getItem('vantrel.shortcuts.v1') });
      resolve(keys);
    }
    document.addEventListener('keydown', onDown, true);
    document.addEventListener('keyup', onUp, true);
    report('recording', { id });
  });
}

// The icon set, every name plus one it does not hold and the two badges.
const icons = document.getElementById('icons');
for (const name of [...ICON_NAMES, 'no-such-name']) {
  const fig = document.createElement('figure');
  const cap = document.createElement('figcaption');
  cap.textContent = name;
  fig.append(icon(name, { badge: name === 'folder' ? 'add' : undefined }), cap);
  icons.append(fig);
}
for (const badge of [memoryBadge(), judgmentBadge()]) {
  const fig = document.createElement('figure');
  fig.append(badge);
  icons.append(fig);
}

async function opened(kind, asked) {
  const open = kind === 'progress' ? dialog.progress(asked) : null;
  const promise = open ? open.promise : dialog[kind](asked);
  await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
  report('dialog-open', { kind, focus: document.activeElement?.outerHTML.slice(0, 80) });
  const error = document.querySelector('.dlg-error');
  const watch = error && new MutationObserver(() => report('dialog-error', { kind, text: error.textContent }));
  watch?.observe(error, { childList: true, characterData: true, subtree: true });
  const result = await promise;
  watch?.disconnect();
  results.push({ kind, result });
  report('dialog-result', { kind, result });
  return result;
}

// What the desktop test steps through with real keys: each kind in turn.
const DESKTOP_DIALOGS = [
  ['message', { title: 'Board saved', body: 'Every card was written to disk.' }],
  [
    'confirm',
    {
      title: 'Back to projects?',
      body: 'This board is saved. You will return to the project picker.',
      okLabel: 'Go back',
    },
  ],
  ['destructive', { title: 'Delete 2 nodes?', body: 'This removes the selected branch and every node under it.' }],
  ['text', { title: 'Rename the board', placeholder: 'Board name' }],
  [
    'path',
    {
      title: 'Add a link or path',
      body: 'Paste a web address, or the full path to a file or folder on this machine.',
      placeholder: 'https://… or /home/…',
    },
  ],
  [
    'choice',
    {
      title: 'Pick a layout',
      choices: [
        { value: 'down', label: 'Down' },
        { value: 'right', label: 'Right' },
        { value: 'circle', label: 'Circle' },
      ],
    },
  ],
  [
    'form',
    {
      title: 'Card details',
      fields: [
        { name: 'title', label: 'Title' },
        { name: 'notes', label: 'Notes', multiline: true },
        {
          name: 'colour',
          label: 'Colour',
          type: 'color',
          value: '#3366cc',
          validate: (v) =>
            /^#[0-9a-f]{6}$/i.test(v) ? { ok: true, value: v.toLowerCase() } : { ok: false, reason: 'Use #rrggbb.' },
        },
      ],
    },
  ],
  ['progress', { title: 'Writing the export', okLabel: 'Writing 3 files…' }],
];

async function desktopDialogs() {
  for (const [kind, asked] of DESKTOP_DIALOGS) {
    if (kind === 'progress') setTimeout(() => closeAnyDialog(), 2500);
    await opened(kind, asked);
  }
  report('dialogs-done');
}

// F7 starts recording a binding for the radar; F6 steps through the dialogs.
shortcuts.setKeys('view.arrange', 'F7');
shortcuts.setKeys('board.import', 'F6');
hooks['view.arrange'] = () => record('view.radar');
hooks['board.import'] = () => desktopDialogs();

window.frameTest = {
  ran,
  busEvents,
  results,
  shortcuts,
  detach,
  state,
  record,
  dialog,
  opened,
  openDialogKind,
  closeAnyDialog,
  dialogIsOpen,
  releaseOwner,
  openFlyout,
  reset() {
    ran.length = 0;
    busEvents.length = 0;
    results.length = 0;
  },
};
report('ready', { width: innerWidth, height: innerHeight });
