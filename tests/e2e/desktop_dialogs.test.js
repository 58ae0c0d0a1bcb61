// The GTK desktop of the window shell: the fatal start-up box of the real app, the file
// dialogs and the file manager over D-Bus (driven through the test tool desktop_probe).
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  DESKTOP_PROBE,
  FAKE_FILE_MANAGER,
  X11_PROBE,
  desktopEnv,
  ended,
  freshBase,
  homeOf,
  launch,
  screenshot,
  sleep,
  stop,
  waitFor,
  windowTitled,
  windowsTitled,
  x,
} from './desktop/harness.js';

// Runs desktop_probe; the handle collects its output and tells when it ended.
function probe(env, args) {
  const proc = spawn(DESKTOP_PROBE, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const run = { proc, out: '', err: '' };
  proc.stdout.on('data', (d) => (run.out += d));
  proc.stderr.on('data', (d) => (run.err += d));
  run.exit = new Promise((resolve) => proc.on('exit', (code) => resolve(code)));
  return run;
}

describe('GTK desktop', () => {
  const xvfb = xvfbForCases();

  test('the fatal start-up box is a modal error dialog captioned "Vantrel"; dismissing it ends the app with 1', async () => {
    const base = freshBase();
    fs.mkdirSync(homeOf(base), { recursive: true });
    const lockPath = path.join(homeOf(base), 'runtime.lock');
    const holder = spawn('flock', ['--exclusive', lockPath, 'sleep', '60'], { stdio: 'ignore' });
    const run = launch(desktopEnv(xvfb.display, base)); // no scripted dialogs: the real box
    try {
      await waitFor(() => fs.existsSync(lockPath), 5000, 'flock to take the lock');
      const props = (id) => x(xvfb.display, 'xprop', ['-id', id, '_NET_WM_WINDOW_TYPE', '_NET_WM_STATE']);
      const box = await waitFor(
        () => windowsTitled(xvfb.display, 'Vantrel').find((id) => props(id).includes('_NET_WM_WINDOW_TYPE_DIALOG')),
        20000,
        'the error box',
      );
      assert.match(props(box), /_NET_WM_STATE_MODAL/);
      assert.match(props(box), /_NET_WM_STATE_ABOVE/);
      await sleep(500);
      screenshot(xvfb.display, 'desktop-fatal-box.png');
      assert.equal(run.ended, null, 'the app waits for the box');
      x(xvfb.display, X11_PROBE, ['close', box]);
      const result = await ended(run, 5000);
      assert.equal(result.code, 1);
      assert.match(run.stderr, /Vantrel could not start\.\n\nruntime-lock: Another Vantrel is already running/);
    } finally {
      stop(run);
      holder.kill('SIGKILL');
    }
  });

  test('save and folder dialogs answer the chosen path; a closed dialog answers nothing', async () => {
    const dir = freshBase();
    fs.mkdirSync(path.join(dir, 'boards'));
    const env = desktopEnv(xvfb.display, dir);
    const answer = async (args, title, key) => {
      const run = probe(env, args);
      const win = await waitFor(() => windowTitled(xvfb.display, title), 10000, `the dialog "${title}"`);
      await sleep(300);
      x(xvfb.display, X11_PROBE, ['focus', win]);
      x(xvfb.display, X11_PROBE, ['key', key]);
      assert.equal(await run.exit, 0, run.err);
      return run.out.trim();
    };
    assert.equal(
      await answer(['save', dir, 'plan.vantrel.json'], 'Save a copy', 'Return'),
      `chosen: ${path.join(dir, 'plan.vantrel.json')}`,
    );
    assert.equal(
      await answer(
        ['folder', 'Where should projects be saved?', path.join(dir, 'boards'), ''],
        'Where should projects be saved?',
        'Return',
      ),
      `chosen: ${path.join(dir, 'boards')}`,
    );
    assert.equal(
      await answer(['open', 'Open a board', dir, '', 'Vantrel boards', '*.json'], 'Open a board', 'Escape'),
      'closed',
    );
  });

  test('a name typed without an extension in the save dialog is saved with the usable one; replacing asks about that name', async () => {
    const dir = freshBase();
    const env = desktopEnv(xvfb.display, dir);
    const typeName = (text) => {
      x(xvfb.display, X11_PROBE, ['key', 'Control_L+a']);
      for (const ch of text) x(xvfb.display, X11_PROBE, ['key', ch === '.' ? 'period' : ch]);
    };
    const save = async (typed, steps) => {
      const run = probe(env, ['save', dir, 'Desk plan.svg']);
      const win = await waitFor(() => windowTitled(xvfb.display, 'Save a copy'), 10000, 'the save dialog');
      await sleep(300);
      x(xvfb.display, X11_PROBE, ['focus', win]);
      typeName(typed);
      await sleep(100);
      screenshot(xvfb.display, `save-dialog-typed-${typed}.png`);
      x(xvfb.display, X11_PROBE, ['key', 'Return']);
      await steps?.(win);
      assert.equal(await run.exit, 0, run.err);
      return run.out.trim();
    };
    assert.equal(await save('report'), `chosen: ${path.join(dir, 'report.svg')}`);
    assert.equal(
      await save('notes.txt'),
      `chosen: ${path.join(dir, 'notes.txt')}`,
      'a name with its own extension keeps it',
    );

    // "report" now means report.svg, which exists: the question is asked about it. Escape keeps
    // the dialog open; asked again, Return replaces.
    fs.writeFileSync(path.join(dir, 'report.svg'), 'older');
    // The question is the window on top of the dialog.
    const question = async (chooser) =>
      waitFor(
        () => {
          const top = x(xvfb.display, X11_PROBE, ['mapped']).trim().split('\n')[0];
          return top && top !== chooser ? top : null;
        },
        10000,
        'the question',
      );
    assert.equal(
      await save('report', async (chooser) => {
        const ask = await question(chooser);
        await sleep(300);
        screenshot(xvfb.display, 'save-dialog-replace-question.png');
        x(xvfb.display, X11_PROBE, ['focus', ask]);
        x(xvfb.display, X11_PROBE, ['key', 'Escape']);
        await waitFor(() => !x(xvfb.display, X11_PROBE, ['mapped']).includes(ask), 5000, 'the question to close');
        assert.equal(windowTitled(xvfb.display, 'Save a copy'), chooser, 'the dialog stays open');
        x(xvfb.display, X11_PROBE, ['focus', chooser]);
        x(xvfb.display, X11_PROBE, ['key', 'Return']);
        const again = await question(chooser);
        await sleep(300);
        x(xvfb.display, X11_PROBE, ['focus', again]);
        x(xvfb.display, X11_PROBE, ['key', 'Return']);
      }),
      `chosen: ${path.join(dir, 'report.svg')}`,
    );
  });

  describe('file manager over D-Bus', () => {
    let bus, address;
    before(async () => {
      bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      address = await new Promise((resolve) => bus.stdout.once('data', (d) => resolve(String(d).trim())));
    });
    after(() => bus.kill());

    async function fileManager(args = []) {
      const fm = spawn(FAKE_FILE_MANAGER, args, {
        env: { ...process.env, DBUS_SESSION_BUS_ADDRESS: address },
        stdio: ['ignore', 'pipe', 'ignore'],
      });
      fm.log = '';
      fm.stdout.on('data', (d) => (fm.log += d));
      await waitFor(() => fm.log.includes('ready\n'), 20000, 'the fake file manager');
      return fm;
    }

    test('a file is shown selected; a refused ShowItems falls back to its folder; a file is never opened', async () => {
      const dir = freshBase();
      const file = path.join(dir, 'my plan.vantrel.json');
      fs.writeFileSync(file, '{}');
      const env = desktopEnv(xvfb.display, dir, { DBUS_SESSION_BUS_ADDRESS: address });
      const fileUri = `file://${dir}/my%20plan.vantrel.json`;
      const folderUri = `file://${dir}`;
      const call = async (args) => {
        const run = probe(env, args);
        assert.equal(await run.exit, 0, run.err);
        return run.out.trim();
      };

      let fm = await fileManager();
      try {
        assert.equal(await call(['show-item', file]), 'true');
        assert.equal(await call(['open-folder', dir]), 'true');
        assert.equal(await call(['open-folder', file]), 'false');
        await sleep(200);
        assert.equal(fm.log, `ready\nShowItems ${fileUri}\nShowFolders ${folderUri}\n`);
      } finally {
        fm.kill();
      }

      fm = await fileManager(['--refuse-items']);
      try {
        assert.equal(await call(['show-item', file]), 'true');
        await sleep(200);
        assert.equal(fm.log, `ready\nShowItems refused\nShowFolders ${folderUri}\n`);
      } finally {
        fm.kill();
      }
    });
  });
});
