// The real page in Chromium through the page test host, against the real native commands.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { openBrowser } from './lib/browser.js';
import { appStamp, startHost, waitFor } from './lib/page_host.js';

const invoke = (page, name, args) =>
  page.evaluate(
    async ([n, a]) => {
      try {
        return { value: await window.__VANTREL_BRIDGE__.invoke(n, a) };
      } catch (e) {
        return { refusal: e };
      }
    },
    [name, args],
  );

describe('page test host', () => {
  let browser;
  before(async () => {
    browser = await openBrowser();
  });
  after(() => browser.close());

  async function booted() {
    const host = await startHost();
    const page = await browser.newPage();
    await page.goto(host.url);
    await waitFor(async () => (await host.state()).watch.beats, 10000, 'the first beat');
    return { host, page };
  }

  test('build_stamp answers the stamp `vantrel --build-stamp` prints', async () => {
    const { host, page } = await booted();
    try {
      const line = appStamp();
      const got = await invoke(page, 'build_stamp');
      assert.equal(got.value, line);
      const stamp = JSON.parse(got.value);
      assert.match(stamp.executableSha256, /^[0-9a-f]{64}$/);
      assert.equal(stamp.executableError, null);
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test("the page finds the window's bridge: one frozen global, its envelope and its refusals", async () => {
    const { host, page } = await booted();
    try {
      const shape = await page.evaluate(() => ({
        keys: Object.keys(window.__VANTREL_BRIDGE__),
        frozen: Object.isFrozen(window.__VANTREL_BRIDGE__),
        webkit: 'webkit' in window,
        scripts: [...document.scripts].map((s) => s.getAttribute('src')),
      }));
      assert.deepEqual(shape, { keys: ['invoke', 'listen'], frozen: true, webkit: false, scripts: ['src/main.js'] });
      assert.deepEqual(await invoke(page, 'nope'), { refusal: 'Command nope not found' });
      assert.deepEqual(await invoke(page, 'Build_stamp'), { refusal: 'Command Build_stamp not found' });
      assert.deepEqual(await invoke(page, 'log_page_problem', { kind: 'x' }), {
        refusal: 'command log_page_problem missing required key detail',
      });
      assert.deepEqual(await invoke(page, 'build_stamp', [1]), {
        refusal: 'command build_stamp takes its arguments as one JSON object',
      });
      // A task command answers from a worker thread: its owner's own refusal.
      const task = await invoke(page, 'clip_transcribe', { assetRef: 'sha256:x' });
      assert.match(task.refusal, /^That is not a stored media reference\./);
      const home = await invoke(page, 'shell_log_path');
      assert.equal(home.value, `${host.home}/shell.log`);
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test("events reach the page's listeners; a close request runs the quit handshake to exit 0", async () => {
    const { host, page } = await booted();
    try {
      await waitFor(async () => (await host.state()).streams > 0, 5000, 'the event stream');
      await page.evaluate(() => {
        window.seen = [];
        window.stopSeeing = window.__VANTREL_BRIDGE__.listen('e2e', (e) => window.seen.push(e));
        window.__VANTREL_BRIDGE__.listen('quit_requested', (e) => {
          window.seen.push(e);
          window.__VANTREL_BRIDGE__.invoke('quit_application');
        });
      });
      assert.deepEqual(await host.emit('e2e', { a: [1, 'é', null], __proto__x: true }), { sent: true });
      await waitFor(() => page.evaluate(() => window.seen.length === 1), 5000, 'the event');
      await page.evaluate(() => window.stopSeeing());
      await host.emit('e2e', 2);
      await host.close();
      const ended = await Promise.race([host.exit, new Promise((r) => setTimeout(() => r('still running'), 5000))]);
      assert.deepEqual(ended, { code: 0, signal: null });
      const seen = await page.evaluate(() => window.seen);
      assert.deepEqual(seen, [
        { event: 'e2e', payload: { a: [1, 'é', null], __proto__x: true } },
        { event: 'quit_requested', payload: null },
      ]);
      const quit = host.log().filter((r) => r.step === 'quit');
      assert.deepEqual(
        quit.map((r) => [r.outcome, r.detail]),
        [['ok', 'teardown finished; exit follows']],
      );
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test('uncaught errors and rejections reach the shell log, at most 400 characters of detail', async () => {
    const { host, page } = await booted();
    try {
      await page.evaluate(() => {
        setTimeout(() => {
          throw new RangeError('r'.repeat(1000));
        });
        Promise.reject(new Error('no disk\nsecond line'));
      });
      const records = await waitFor(
        () => {
          const r = host.log().filter((x) => x.step === 'page-error' || x.step === 'page-rejection');
          return r.length === 2 && r;
        },
        10000,
        'the two page records',
      );
      const error = records.find((r) => r.step === 'page-error');
      assert.equal(error.outcome, 'degraded');
      assert.ok(error.detail.startsWith('RangeError: rrrr'), error.detail.slice(0, 60));
      assert.equal(error.detail.length, 400);
      const rejection = records.find((r) => r.step === 'page-rejection');
      assert.match(rejection.detail, /^Error: no disk \| second line \| at /);
      assert.ok(rejection.detail.length <= 400);
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test('half a surrogate pair in a report arrives as U+FFFD instead of losing the report', async () => {
    const { host, page } = await booted();
    try {
      const got = await invoke(page, 'log_page_problem', { kind: 'cut\uDC00', detail: 'a\uD83D|\uDE00b|\uD83D\uDE00' });
      assert.deepEqual(got, { value: null });
      const [record] = host.log().filter((r) => r.step.startsWith('page-cut'));
      assert.equal(record.step, 'page-cut\uFFFD');
      assert.equal(record.detail, 'a\uFFFD|\uFFFDb|\u{1F600}');
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test('beats reach the liveness record; leaving the page sends the "leaving" beat', async () => {
    const { host, page } = await booted();
    try {
      const first = (await host.state()).watch;
      assert.equal(first.running, true);
      assert.equal(first.state, 'visible');
      await waitFor(async () => (await host.state()).watch.lastSeq >= 3, 8000, 'three beats');
      await page.goto('about:blank');
      const left = await waitFor(
        async () => {
          const w = (await host.state()).watch;
          return w.state === 'leaving' && w;
        },
        5000,
        'the leaving beat',
      );
      assert.ok(left.lastSeq >= 4);
      assert.equal(host.log().filter((r) => r.step.startsWith('page-')).length, 0, 'beats are never logged');
    } finally {
      await page.close();
      await host.stop();
    }
  });
});

// A test file that dies without stopping its host must not leave the host holding the door's
// port for the files after it: the host ends with the process that started it.
test('the host ends with the process that started it', async () => {
  const lib = new URL('./lib/page_host.js', import.meta.url).href;
  const script = `const { startHost } = await import(${JSON.stringify(lib)});
const host = await startHost();
console.log(host.proc.pid, host.base);
process.exit(1);`;
  const ran = spawnSync(process.execPath, ['--input-type=module', '-e', script], { encoding: 'utf8', timeout: 30000 });
  const [pid, base] = ran.stdout.trim().split(' ');
  assert.ok(Number(pid) > 0, `the host started: ${ran.stdout} ${ran.stderr}`);
  const gone = () => {
    try {
      // a host that ended and was not yet reaped by init shows as a zombie
      return /^\S+ \(.*\) Z/.test(fs.readFileSync(`/proc/${pid}/stat`, 'utf8'));
    } catch {
      return true;
    }
  };
  await waitFor(gone, 10000, 'the host to end');
  fs.rmSync(base, { recursive: true, force: true });
});
