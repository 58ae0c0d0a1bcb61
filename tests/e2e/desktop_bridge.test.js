// The page side of the window shell, seen from inside a real page: the bridge, the app scheme
// (exact bytes, types, content policy), confinement to the app, page storage, the context menu.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { readShellLog } from './lib/common.js';
import {
  xvfbForCases,
  X11_PROBE,
  appWindow,
  desktopEnv,
  ended,
  freshBase,
  homeOf,
  launch,
  pageDir,
  pageReports,
  sleep,
  stop,
  waitFor,
  waitForReport,
  x,
} from './desktop/harness.js';

// File name -> the type the app scheme must answer with.
const TYPES = {
  'a.js': 'text/javascript',
  'b.mjs': 'text/javascript',
  'c.css': 'text/css',
  'd.json': 'application/json',
  'e.svg': 'image/svg+xml',
  'f.png': 'image/png',
  'g.wasm': 'application/wasm',
  'h.mp3': 'audio/mpeg',
  'i.wav': 'audio/wav',
  'j.woff2': 'font/woff2',
  'k.html': 'text/html',
  'l.bin': 'application/octet-stream',
};

describe('page in the window', () => {
  const xvfb = xvfbForCases();

  test('bridge, app scheme and confinement', async () => {
    const base = freshBase();
    // The bridge page with assets of random bytes (every byte value occurs) under every type.
    const page = path.join(base, 'page');
    fs.cpSync(pageDir('bridge'), page, { recursive: true });
    fs.mkdirSync(path.join(page, 'assets'));
    const digests = {};
    for (const name of Object.keys(TYPES)) {
      const bytes = Buffer.concat([Buffer.from(Array.from({ length: 256 }, (_, i) => i)), crypto.randomBytes(70000)]);
      fs.writeFileSync(path.join(page, 'assets', name), bytes);
      digests[name] = crypto.createHash('sha256').update(bytes).digest('hex');
    }
    fs.writeFileSync(path.join(page, 'assets', 'manifest.json'), JSON.stringify(Object.keys(TYPES)));

    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page }));
    try {
      await waitForReport(base, 'done', 30000);
      const reports = pageReports(base);
      const one = (name) => reports.find((r) => r.name === name);

      assert.deepEqual(one('shape'), {
        name: 'shape',
        keys: ['invoke', 'listen'],
        frozen: true,
        writable: false,
        configurable: false,
        inlineScriptRan: true,
        injectedScriptRan: false,
        secure: true,
        subtle: true,
        origin: 'vantrel://app',
        href: 'vantrel://app/index.html',
      });

      const call = (name) => {
        const { call: _, name: __, ...rest } = reports.find((r) => r.name === 'call' && r.call === name);
        return rest;
      };
      assert.deepEqual(call('wrongCase'), { ok: false, error: 'Command Shell_log_path not found' });
      assert.deepEqual(call('trailingBlank'), { ok: false, error: 'Command shell_log_path  not found' });
      assert.deepEqual(call('missingKey'), {
        ok: false,
        error: 'command log_page_problem missing required key detail',
      });
      assert.deepEqual(call('notAnObject'), {
        ok: false,
        error: 'command shell_log_path takes its arguments as one JSON object',
      });
      assert.deepEqual(call('value'), { ok: true, value: path.join(homeOf(base), 'shell.log') });
      assert.deepEqual(call('nullArgs'), call('value'));

      assert.deepEqual(one('tasks'), { name: 'tasks', answered: 20, allRefusedWithSentences: true });

      assert.deepEqual(one('events'), {
        name: 'events',
        seen: [
          ['first', 'e2e-event', { n: 1 }],
          ['third', 1],
          ['third', 2],
        ],
      });

      for (const [file, type] of Object.entries(TYPES)) {
        const r = reports.find((q) => q.name === 'file' && q.file === file);
        assert.deepEqual(r, { name: 'file', file, status: 200, type, sha: digests[file] }, file);
      }
      const headers = {
        ...one('headers'),
        csp: reports
          .filter((r) => r.name === 'csp')
          .map((r) => r.text)
          .join(''),
      };
      assert.equal(headers.type, 'text/html');
      assert.match(headers.csp, /^default-src 'self'; /);
      const inline = 'window.inlineScriptRan = true;';
      const digest = crypto.createHash('sha256').update(inline).digest('base64');
      assert.ok(headers.csp.includes(`; script-src 'self' 'sha256-${digest}';`), headers.csp);
      assert.ok(headers.csp.endsWith("; form-action 'none'"), headers.csp);
      // the call port that long texts travel through is admitted, on loopback alone
      assert.match(headers.csp, /; connect-src http:\/\/127\.0\.0\.1:\d+ 'self' /);
      assert.equal(one('missing').status, 404);

      assert.equal(one('window-open').opened, false);
      assert.equal(one('navigation').href, 'vantrel://app/index.html');
    } finally {
      stop(run);
    }
  });

  test('page storage survives a restart and a change of projects folder, kept in the per-user home', async () => {
    const base = freshBase();
    const page = path.join(base, 'page');
    fs.cpSync(pageDir('storage'), page, { recursive: true });
    const env = desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page });
    const runOnce = async (home) => {
      const run = launch(env);
      const result = await ended(run, 20000);
      assert.equal(result.code, 0, run.stderr);
      return readShellLog(home)
        .filter((r) => r.step === 'page-e2e')
        .map((r) => JSON.parse(r.detail));
    };
    for (const expected of [null, '1', '2']) {
      const reports = (await runOnce(homeOf(base))).filter((r) => r.name === 'storage');
      assert.equal(reports.at(-1).before, expected);
    }
    // The page picks a projects folder; the next start works there, and the page's own
    // storage is still the one it had.
    const projects = path.join(base, 'projects');
    fs.mkdirSync(projects);
    fs.writeFileSync(path.join(page, 'set-root.txt'), projects);
    const chose = await runOnce(homeOf(base));
    assert.equal(chose.find((r) => r.name === 'root').folder, homeOf(projects));
    fs.rmSync(path.join(page, 'set-root.txt'));
    const moved = (await runOnce(homeOf(projects))).filter((r) => r.name === 'storage');
    assert.equal(moved.at(-1).before, '4', 'the local-storage key survived the change of projects folder');
    assert.ok(fs.readdirSync(path.join(homeOf(base), 'webview')).length > 0);
    assert.equal(
      fs.existsSync(path.join(homeOf(projects), 'webview')),
      false,
      'no page storage in the projects folder',
    );
  });

  test('a right click reaches the page but opens no native menu', async () => {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: pageDir('menu') }));
    try {
      await waitForReport(base, 'ready', 20000);
      const win = appWindow(xvfb.display);
      assert.ok(win);
      await sleep(300);
      const mappedBefore = x(xvfb.display, X11_PROBE, ['mapped']);
      x(xvfb.display, X11_PROBE, ['click', '400', '300', '3']);
      await waitForReport(base, 'contextmenu', 5000);
      await sleep(700);
      assert.equal(x(xvfb.display, X11_PROBE, ['mapped']), mappedBefore, 'no menu window appeared');
    } finally {
      stop(run);
    }
  });
});
