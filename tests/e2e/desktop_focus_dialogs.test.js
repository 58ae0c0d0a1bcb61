// The keyboard and the file dialogs in the real window (WebKitGTK under Xvfb), driven through
// XTest as a user drives them. Tab and Shift+Tab from the board go round the top bar, the dock
// and back to the board, each stop ringed; with a card picked Tab adds its child. The real GTK
// dialogs open first in the user's documents folder (never the folder the app was started
// from), else in the home folder, and after that in the last folder used: the import panel's
// file field where the last save went, and the save dialog there after a restart. Names are
// typed into the dialogs' own fields. Screenshots go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  ROOT,
  X11_PROBE,
  appWindow,
  desktopEnv,
  freshBase,
  homeOf,
  launch,
  originOf,
  pageReports,
  screenshot,
  sleep,
  startXvfb,
  stop,
  waitFor,
  windowTitled,
  x,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

const KEYS = { '.': 'period', '/': 'slash', '-': 'minus', _: 'Shift_L+underscore', ' ': 'space' };

describe('the keyboard and the file dialogs in the window', () => {
  let xvfb;
  before(async () => {
    xvfb = await startXvfb();
  });
  after(() => xvfb.stop());

  // The app on the test page, started from the source tree with a home of its own whose
  // documents folder is `documents` (made only when asked).
  // `base` starts the app again on the home and state an earlier start left.
  async function start({ documents = true, base = freshBase() } = {}) {
    const home = path.join(base, 'user');
    const config = path.join(home, '.config');
    fs.mkdirSync(config, { recursive: true });
    fs.writeFileSync(path.join(config, 'user-dirs.dirs'), 'XDG_DOCUMENTS_DIR="$HOME/Papers"\n');
    const papers = path.join(home, 'Papers');
    if (documents) fs.mkdirSync(papers, { recursive: true });
    const env = desktopEnv(xvfb.display, base, {
      VANTREL_TEST_PAGE_DIR: testPageDir('focus-window'),
      HOME: home,
      XDG_CONFIG_HOME: config,
    });
    const reports = (name) => pageReports(base).filter((r) => r.name === name);
    const earlier = reports('ready').length; // an earlier start's, in the same log
    const run = launch(env);
    assert.equal(process.cwd(), ROOT, 'the app starts from the source tree');
    const ready = await waitFor(() => reports('ready')[earlier], 60000, 'the test page');
    const win = await waitFor(() => appWindow(xvfb.display), 20000, 'the main window');
    const [ox, oy] = originOf(x(xvfb.display, 'xwininfo', ['-id', win.id]));
    x(xvfb.display, X11_PROBE, ['focus', win.id]);
    await sleep(400);
    const at = (p) => [String(Math.round(ox + p.x)), String(Math.round(oy + p.y))];
    const w = {
      base,
      home,
      papers,
      run,
      ready,
      reports,
      after: (name, count, want = () => true, ms = 15000) =>
        waitFor(() => reports(name).slice(count).find(want), ms, `the report "${name}"`),
      click: (p) => x(xvfb.display, X11_PROBE, ['click', ...at(p), '1']),
      key: (...names) => names.forEach((k) => x(xvfb.display, X11_PROBE, ['key', k])),
      // Each character as its key, with Shift where the keyboard needs it.
      type: (text) => {
        for (const ch of text)
          x(xvfb.display, X11_PROBE, ['key', KEYS[ch] ?? (/[A-Z]/.test(ch) ? `Shift_L+${ch}` : ch)]);
      },
      focusWindow: () => x(xvfb.display, X11_PROBE, ['focus', win.id]),
    };
    return w;
  }

  // Opens the File menu and runs its row `label`.
  async function fileRow(w, label) {
    const seen = w.reports('shown').length;
    w.click(w.ready.file);
    const menu = await w.after('shown', seen, (r) => r.rows.some(([t]) => t.startsWith(label)));
    const [, rx, ry] = menu.rows.find(([t]) => t.startsWith(label));
    w.click({ x: rx, y: ry });
  }

  // The real GTK dialog titled `title`: a picture of it, then `name` typed and Return.
  async function answer(w, title, name, picture) {
    const dialog = await waitFor(() => windowTitled(xvfb.display, title), 15000, `the dialog "${title}"`);
    await sleep(800);
    screenshot(xvfb.display, picture);
    x(xvfb.display, X11_PROBE, ['focus', dialog]);
    // The name field of a save dialog is there to type over; an open dialog takes a typed name
    // in its location field (Ctrl+L), where typing alone would search.
    w.key(title === 'Save a copy' ? 'Control_L+a' : 'Control_L+l');
    w.type(name);
    await sleep(500);
    screenshot(xvfb.display, picture.replace('.png', '-typed.png'));
    w.key('Return');
    // GTK's location field in an open dialog may keep Return for itself: then the dialog's
    // Open button, at its lower right corner, is pressed as a user would.
    await sleep(700);
    if (windowTitled(xvfb.display, title)) {
      const info = x(xvfb.display, 'xwininfo', ['-id', dialog]);
      const [dx, dy] = originOf(info);
      const width = Number(/Width: (\d+)/.exec(info)[1]);
      const height = Number(/Height: (\d+)/.exec(info)[1]);
      x(xvfb.display, X11_PROBE, ['click', String(dx + width - 50), String(dy + height - 24), '1']);
    }
    await waitFor(() => !windowTitled(xvfb.display, title), 10000, `the dialog "${title}" to close`);
    w.focusWindow();
  }

  test(
    'Tab and Shift+Tab from the board reach the top bar and the dock, ringed, and come round; with a card picked Tab adds a child',
    {
      timeout: 180000,
    },
    async () => {
      const w = await start();
      try {
        // Nothing picked: the focus goes round the window and adds nothing.
        w.click(w.ready.empty);
        await sleep(1000); // the click's own focus report first
        const stops = [];
        for (let i = 0; i < 40; i++) {
          const seen = w.reports('focus').length;
          w.key('Tab');
          const stop = await w.after('focus', seen);
          stops.push(stop);
          if (stop.part === 'topbar' && !stops.slice(0, -1).some((s) => s.part === 'topbar')) {
            screenshot(xvfb.display, 'window-tab-topbar.png');
          }
          if (stop.part === 'dock' && !stops.slice(0, -1).some((s) => s.part === 'dock')) {
            screenshot(xvfb.display, 'window-tab-dock.png');
          }
          if (stop.part === 'board') break;
        }
        const parts = new Set(stops.map((s) => s.part));
        for (const part of ['topbar', 'dock', 'board'])
          assert.ok(parts.has(part), `Tab reaches the ${part}: ${[...parts]}`);
        assert.deepEqual(
          stops.filter((s) => !s.seen || !s.ringed),
          [],
          'every stop is on the screen and ringed',
        );
        assert.equal(stops.at(-1).cards, w.ready.cards, 'Tab added no card');

        // Shift+Tab from the board goes the same round backwards, each stop ringed.
        const back = [];
        for (let i = 0; i < 40; i++) {
          const seen = w.reports('focus').length;
          w.key('Shift_L+Tab');
          const stop = await w.after('focus', seen);
          back.push(stop);
          if (i === 0) screenshot(xvfb.display, 'window-shift-tab-last.png');
          if (stop.part === 'board') break;
        }
        const where = (s) => `${s.part}: ${s.label}`;
        assert.deepEqual(back.map(where), [...stops.slice(0, -1).reverse(), stops.at(-1)].map(where));
        assert.deepEqual(
          back.filter((s) => !s.seen || !s.ringed),
          [],
          'every stop going back is on the screen and ringed',
        );
        assert.equal(back.at(-1).cards, w.ready.cards, 'Shift+Tab added no card');

        // A card picked: Tab adds its child.
        w.click(w.ready.root);
        await sleep(400);
        const changes = w.reports('cards').length;
        w.key('Tab');
        const added = await w.after('cards', changes, (r) => r.count === w.ready.cards + 1);
        assert.equal(added.picked.length, 1);
        await sleep(400);
        screenshot(xvfb.display, 'window-tab-child.png');
      } finally {
        stop(w.run);
      }
    },
  );

  test(
    'the first save dialog opens in the documents folder, never the working folder; later dialogs open in the last folder used, after a restart too',
    {
      timeout: 240000,
    },
    async () => {
      let w = await start();
      const boards = path.join(w.papers, 'boards');
      fs.mkdirSync(boards);
      try {
        // The first save: the documents folder, where a name typed into its folder lands there.
        await fileRow(w, 'Export board');
        await answer(w, 'Save a copy', 'boards/first', 'window-dialog-save-documents.png');
        const first = await waitFor(
          () => fs.readdirSync(boards).find((f) => f.startsWith('first')),
          10000,
          'the export in Papers/boards',
        );
        assert.deepEqual(
          fs.readdirSync(ROOT).filter((f) => f.startsWith('first')),
          [],
          'nothing in the working folder',
        );

        // The import panel's file field opens where the save went: the bare name typed into its
        // location field is the file in that folder, and none other.
        await fileRow(w, 'Import board');
        const panel = await w.after('shown', 0, (r) => r.choose);
        const chosen = w.reports('chosen').length;
        w.click(panel.choose);
        await answer(w, 'Choose a file', first, 'window-dialog-open-last-folder.png');
        const picked = await w.after('chosen', chosen);
        assert.equal(picked.path, path.join(boards, first), 'the file field opened in the last folder used');
      } finally {
        stop(w.run);
      }

      // Started again, the first dialog opens in the last folder the state kept.
      const state = path.join(homeOf(w.base), 'vantrel-state.json');
      await waitFor(() => fs.readFileSync(state, 'utf8').includes(boards), 10000, 'the last folder in the state');
      await w.run.exit;
      w = await start({ base: w.base });
      try {
        await fileRow(w, 'Export board');
        await answer(w, 'Save a copy', 'second', 'window-dialog-save-after-restart.png');
        await waitFor(
          () => fs.readdirSync(boards).find((f) => f.startsWith('second')),
          10000,
          'the export in the last folder',
        );
        assert.deepEqual(
          fs.readdirSync(w.papers).filter((f) => f.startsWith('second')),
          [],
          'nothing in the documents folder',
        );
      } finally {
        stop(w.run);
      }
    },
  );

  test('without a documents folder the first dialog opens in the home folder', { timeout: 120000 }, async () => {
    const w = await start({ documents: false });
    try {
      await fileRow(w, 'Export board');
      await answer(w, 'Save a copy', 'third', 'window-dialog-save-home.png');
      await waitFor(() => fs.readdirSync(w.home).find((f) => f.startsWith('third')), 10000, 'the export at home');
    } finally {
      stop(w.run);
    }
  });
});
