// The desktop app under Xvfb: the window "main", the start-up records and services, and the
// ways a start can fail.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  appWindow, desktopEnv, ended, freshBase, homeOf, launch, screenshot, shellLog, sleep, startXvfb, stop, waitFor, x,
} from './desktop/harness.js';

const FORBIDDEN_DOOR_PORTS = [8887, 8890, 8971, 8972];

describe('desktop start', () => {
  let xvfb;
  before(async () => {
    xvfb = await startXvfb();
  });
  after(() => xvfb.stop());

  test('opens "main" at 1360x880 titled Vantrel with its icon and smallest size, and starts every service', async () => {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base));
    try {
      const win = await waitFor(() => appWindow(xvfb.display), 20000, 'the main window');
      assert.equal(win.width, 1360);
      assert.equal(win.height, 880);
      const props = x(xvfb.display, 'xprop', ['-id', win.id, 'WM_NAME', 'WM_WINDOW_ROLE', 'WM_NORMAL_HINTS', '_NET_WM_ICON']);
      assert.match(props, /^WM_NAME\(\w+\) = "Vantrel"$/m);
      assert.match(props, /^WM_WINDOW_ROLE\(STRING\) = "main"$/m);
      assert.match(props, /program specified minimum size: 960 by 640/);
      assert.match(props, /^_NET_WM_ICON\(CARDINAL\) = \s*Icon \(16 x 16\):/m);

      await waitFor(() => shellLog(base).length >= 5, 15000, 'the start-up records');
      const first = shellLog(base).slice(0, 5);
      assert.deepEqual(
        first.map((r) => [r.step, r.outcome]),
        [['runtime-lock', 'ok'], ['build-stamp', 'ok'], ['state-load', 'ok'], ['state-persist', 'ok'], ['speech-temp-sweep', 'ok']],
      );
      assert.equal(first[0].detail, '', 'the lock step succeeds with an empty message');

      const door = await waitFor(() => /vantrel door open on 127\.0\.0\.1:(\d+)\n/.exec(run.stderr), 10000, 'the door line');
      const port = Number(door[1]);
      assert.ok(port > 0 && port < 65536 && !FORBIDDEN_DOOR_PORTS.includes(port), `door port ${port}`);
      assert.ok(fs.statSync(path.join(homeOf(base), 'media-v1')).isDirectory());
      await waitFor(() => fs.existsSync(path.join(homeOf(base), 'webview')), 10000, 'page storage in the runtime home');

      await sleep(1500);  // let the page paint
      const shot = screenshot(xvfb.display, 'desktop-start.png');
      assert.ok(fs.statSync(shot).size > 0);
      assert.equal(run.ended, null, `the app is still running\n${run.stderr}`);
    } finally {
      stop(run);
    }
  });

  test('without a display it ends with 1 and "VanTrel could not start", writing nothing', async () => {
    const base = freshBase();
    const run = launch(desktopEnv(null, base));
    const result = await ended(run, 15000);
    assert.equal(result.code, 1);
    assert.match(run.stderr, /^VanTrel could not start: .+\n$/m);
    assert.deepEqual(shellLog(base), []);
    assert.equal(fs.existsSync(path.join(homeOf(base), 'runtime.lock')), false, 'the setup hook never ran');
  });

  test('a runtime lock held by another process ends the start with 1 and the fatal text', async () => {
    const base = freshBase();
    const home = homeOf(base);
    fs.mkdirSync(home, { recursive: true });
    const lockPath = path.join(home, 'runtime.lock');
    const holder = spawn('flock', ['--exclusive', lockPath, 'sleep', '60'], { stdio: 'ignore' });
    try {
      await waitFor(() => fs.existsSync(lockPath), 5000, 'flock to take the lock');
      await sleep(200);
      const script = path.join(base, 'dialogs.json');
      fs.writeFileSync(script, '[]');
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_DIALOGS: script }));
      const result = await ended(run, 20000);
      assert.equal(result.code, 1);
      const fatal =
        'Vantrel could not start.\n\n' +
        `runtime-lock: Another Vantrel is already running: it holds the runtime lock at ${lockPath}.\n`;
      assert.ok(run.stderr.includes(fatal), `stderr:\n${run.stderr}`);
      const records = shellLog(base);
      assert.deepEqual(records.map((r) => [r.step, r.outcome]), [['runtime-lock', 'fatal']]);
    } finally {
      holder.kill('SIGKILL');
    }
  });
});
