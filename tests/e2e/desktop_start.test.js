// The desktop app under Xvfb: the window "main", the start-up records and services, and the
// ways a start can fail.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  appWindow,
  desktopEnv,
  ended,
  freshBase,
  homeOf,
  launch,
  pageDir,
  screenshot,
  shellLog,
  sleep,
  stop,
  waitFor,
  windowsTitled,
  x,
} from './desktop/harness.js';
import { readShellLog } from './lib/common.js';
import { webProcessBelow } from '../../bench/lib/proc-memory.mjs';

const FORBIDDEN_DOOR_PORTS = [8887, 8890, 8971, 8972];

describe('desktop start', () => {
  const xvfb = xvfbForCases();

  test('opens "main" at 1360x880 titled Vantrel with its icon and smallest size, and starts every service', async () => {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base));
    try {
      const win = await waitFor(() => appWindow(xvfb.display), 20000, 'the main window');
      assert.equal(win.width, 1360);
      assert.equal(win.height, 880);
      const props = x(xvfb.display, 'xprop', [
        '-id',
        win.id,
        'WM_NAME',
        'WM_WINDOW_ROLE',
        'WM_NORMAL_HINTS',
        '_NET_WM_ICON',
      ]);
      assert.match(props, /^WM_NAME\(\w+\) = "Vantrel"$/m);
      assert.match(props, /^WM_WINDOW_ROLE\(STRING\) = "main"$/m);
      assert.match(props, /program specified minimum size: 960 by 640/);
      assert.match(props, /^_NET_WM_ICON\(CARDINAL\) = \s*Icon \(16 x 16\):/m);

      await waitFor(() => shellLog(base).length >= 5, 15000, 'the start-up records');
      const first = shellLog(base).slice(0, 5);
      assert.deepEqual(
        first.map((r) => [r.step, r.outcome]),
        [
          ['runtime-lock', 'ok'],
          ['build-stamp', 'ok'],
          ['state-load', 'ok'],
          ['state-persist', 'ok'],
          ['speech-temp-sweep', 'ok'],
        ],
      );
      assert.equal(first[0].detail, '', 'the lock step succeeds with an empty message');

      const door = await waitFor(
        () => /vantrel door open on 127\.0\.0\.1:(\d+)\n/.exec(run.stderr),
        10000,
        'the door line',
      );
      const port = Number(door[1]);
      assert.ok(port > 0 && port < 65536 && !FORBIDDEN_DOOR_PORTS.includes(port), `door port ${port}`);
      assert.ok(fs.statSync(path.join(homeOf(base), 'media-v1')).isDirectory());
      await waitFor(() => fs.existsSync(path.join(homeOf(base), 'webview')), 10000, 'page storage in the runtime home');

      await sleep(1500); // let the page paint
      const shot = screenshot(xvfb.display, 'desktop-start.png');
      assert.ok(fs.statSync(shot).size > 0);
      assert.equal(run.ended, null, `the app is still running\n${run.stderr}`);
    } finally {
      stop(run);
    }
  });

  test('without a render node the web engine paints through shared memory, unless the user chose a way', async () => {
    const gpu = fs.existsSync('/dev/dri') && fs.readdirSync('/dev/dri').some((n) => n.startsWith('renderD'));
    // what the window's web process was started with, for each value the user's environment had
    for (const [given, want] of [
      [undefined, gpu ? undefined : '1'],
      ['0', '0'],
    ]) {
      const env = desktopEnv(xvfb.display, freshBase());
      if (given === undefined) delete env.WEBKIT_DISABLE_DMABUF_RENDERER;
      else env.WEBKIT_DISABLE_DMABUF_RENDERER = given;
      const run = launch(env);
      try {
        const web = await waitFor(() => webProcessBelow(run.proc.pid), 20000, 'the web process');
        const vars = fs.readFileSync(`/proc/${web}/environ`, 'utf8').split('\0');
        const value = vars.find((v) => v.startsWith('WEBKIT_DISABLE_DMABUF_RENDERER='))?.split('=')[1];
        assert.equal(value, want, `the user's value: ${given}`);
      } finally {
        stop(run);
        await run.exit;
      }
    }
  });

  test("LOCALAPPDATA naming folders not made yet: the app starts there, and its home is the user's alone", async () => {
    const base = freshBase();
    const local = path.join(base, 'not', 'made', 'yet');
    const trace = path.join(base, 'beats.txt');
    const run = launch(desktopEnv(xvfb.display, local, { VANTREL_TEST_PAGE_WATCH_TRACE: trace }));
    try {
      await waitFor(() => appWindow(xvfb.display), 20000, 'the main window');
      const beats = () =>
        fs.existsSync(trace) ? fs.readFileSync(trace, 'utf8').trim().split('\n').filter(Boolean) : [];
      await waitFor(() => beats().length >= 2, 30000, "the page's beats");
      await sleep(800);
      screenshot(xvfb.display, 'desktop-start-missing-base.png');
      assert.deepEqual(
        shellLog(local).filter((r) => r.step.startsWith('page-')),
        [],
        'the page booted without a problem',
      );
      assert.equal(run.ended, null, `the app is running\n${run.stderr}`);
      const mode = (p) => (fs.lstatSync(p).mode & 0o777).toString(8);
      for (const folder of [path.join(base, 'not'), path.join(base, 'not', 'made'), local])
        assert.equal(mode(folder), '700', folder);
      // Everything under the home, the web engine's own folders and files included, after a
      // session that ended as a person ends it.
      run.proc.kill('SIGTERM');
      assert.equal((await ended(run, 15000)).code, 0, run.stderr);
      const own = [];
      const walk = (dir) => {
        for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
          const p = path.join(dir, entry.name);
          own.push(p);
          if (entry.isDirectory()) walk(p);
        }
      };
      walk(homeOf(local));
      for (const name of ['shell.log', 'runtime.lock', 'vantrel-state.json', 'media-v1', 'webview']) {
        assert.ok(own.includes(path.join(homeOf(local), name)), name);
      }
      const engine = own.filter((p) => p.startsWith(path.join(homeOf(local), 'webview', 'data')));
      assert.ok(
        engine.some((p) => fs.lstatSync(p).isFile()),
        `the engine's own files are there: ${engine.join(', ')}`,
      );
      assert.deepEqual(
        [homeOf(local), ...own]
          .filter((p) => !fs.lstatSync(p).isSymbolicLink())
          .map((p) => [p, mode(p)])
          .filter(([p, m]) => m !== (fs.lstatSync(p).isDirectory() ? '700' : '600')),
        [],
      );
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
      // The home belongs to the lock's holder: a refused start writes nothing into its log.
      assert.deepEqual(shellLog(base), []);
    } finally {
      holder.kill('SIGKILL');
    }
  });

  test('a second launch sharing the projects folder, stopped while its error box shows: exit 1, the first log unchanged', async () => {
    // Two per-user homes (so the single-instance guard does not meet) naming one projects folder.
    const projects = freshBase();
    const [firstBase, secondBase] = [freshBase(), freshBase()];
    for (const b of [firstBase, secondBase]) {
      fs.mkdirSync(homeOf(b), { recursive: true });
      fs.writeFileSync(path.join(homeOf(b), 'vantrel-root.txt'), projects);
    }
    const isDialog = (id) => {
      try {
        return x(xvfb.display, 'xprop', ['-id', id, '_NET_WM_WINDOW_TYPE']).includes('_NET_WM_WINDOW_TYPE_DIALOG');
      } catch {
        return false; // gone meanwhile
      }
    };
    const first = launch(desktopEnv(xvfb.display, firstBase, { VANTREL_TEST_PAGE_DIR: pageDir('never') }));
    let second;
    try {
      const firstLog = path.join(homeOf(projects), 'shell.log');
      await waitFor(() => readShellLog(homeOf(projects)).some((r) => r.step === 'page-e2e'), 20000, 'the first page');
      await sleep(300);
      const before = fs.readFileSync(firstLog, 'utf8');
      for (const signal of ['SIGTERM', 'SIGINT']) {
        second = launch(desktopEnv(xvfb.display, secondBase)); // no scripted dialogs: the real box
        await waitFor(() => windowsTitled(xvfb.display, 'Vantrel').find(isDialog), 20000, 'the error box');
        await sleep(300);
        second.proc.kill(signal);
        const result = await ended(second, 5000);
        assert.equal(result.code, 1, `${signal}: ${second.stderr}`);
        assert.match(second.stderr, /Vantrel could not start\.\n\nruntime-lock: Another Vantrel is already running/);
        assert.equal(fs.readFileSync(firstLog, 'utf8'), before, `${signal}: the first instance's log is unchanged`);
        await waitFor(() => !windowsTitled(xvfb.display, 'Vantrel').some(isDialog), 5000, 'the box to go');
      }
      assert.deepEqual(shellLog(secondBase), [], 'the second home got no log either');
      assert.equal(first.ended, null, 'the first instance runs on');
    } finally {
      if (second) stop(second);
      stop(first);
    }
  });
});
