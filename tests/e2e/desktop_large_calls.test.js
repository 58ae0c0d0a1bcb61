// Large page calls in the real window: read in time linear in their size and off the window's
// thread, so a 150,000-key call is answered in time linear in its keys and a close request is
// honoured within 1 s while a call of 50 MB is being read; a key named twice is refused; a call
// over its command's ceiling is refused before it is read, one of 700 MiB before it is sent.
import os from 'node:os';
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  desktopEnv,
  ended,
  freshBase,
  launch,
  pageDir,
  pageReports,
  shellLog,
  sleep,
  stop,
  waitFor,
  waitForReport,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

// Times asked for are measured against the same app doing the least in the same run, so a
// loaded machine slows both. A close while the page loops on 150,000-key calls may take at most
// 1 s more than a close of the idle app (2 s on two cores). A close while a call of 50 MB is read
// may take at most that much more than a close while the same 50 MB is sent but refused unread:
// before any call reaches the native side, the page encodes it and WebKit carries it across,
// which takes seconds on a busy machine and is not the native side's to shorten. The quickest
// 150,000-key call may take at most 30 times the quickest of a tenth (a reader that is
// quadratic in the key count takes about 100 times). The plain figures are printed.
const CLOSE_EXTRA_MS = os.cpus().length < 4 ? 2000 : 1000;
const KEYS_RATIO_MAX = 30;
// Pairs of 50 MB closes at most, while the quickest of each still differ by more than allowed:
// a busy moment only adds to a close, and a native reader on the window's thread adds its read
// to every one.
const BIG_PAIRS_MAX = 3;

describe('large calls in the window', () => {
  const xvfb = xvfbForCases();

  function started(mode, env = {}) {
    const base = freshBase();
    const page = path.join(base, 'page');
    fs.cpSync(pageDir('large'), page, { recursive: true });
    fs.writeFileSync(path.join(page, 'mode.txt'), mode);
    return { base, run: launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page, ...env })) };
  }

  // How long SIGTERM takes to end the app when it does nothing else.
  let idleCloseMs = null;
  async function idleClose() {
    if (idleCloseMs !== null) return idleCloseMs;
    const { base, run } = started('idle');
    try {
      await waitForReport(base, 'idle', 30000);
      await sleep(150);
      const asked = performance.now();
      run.proc.kill('SIGTERM');
      const result = await ended(run, 5000);
      assert.equal(result.code, 0, run.stderr);
      idleCloseMs = result.at - asked;
      return idleCloseMs;
    } finally {
      stop(run);
    }
  }

  test('a call of 150,000 keys is answered in time linear in its keys; SIGTERM during one ends the app within 1 s', async (t) => {
    const closeMs = (await idleClose()) + CLOSE_EXTRA_MS;
    const { base, run } = started('keys');
    try {
      const keys = await waitForReport(base, 'keys', 60000);
      assert.equal(keys.answered, true);
      const whole = Math.min(...keys.wholes);
      const tenth = Math.min(...keys.tenths);
      const figures = `150,000 keys answered after ${keys.wholes.join(' and ')} ms; 15,000 keys after ${keys.tenths.join(' and ')} ms`;
      t.diagnostic(figures);
      assert.ok(whole < 1000 || whole < KEYS_RATIO_MAX * Math.max(1, tenth), figures);
      const repeated = await waitForReport(base, 'repeated', 5000);
      assert.deepEqual(repeated.answer, {
        ok: false,
        error: 'The page sent a command call that names the key "detail" twice in one object, so it was not run.',
      });
      assert.equal(
        shellLog(base).filter((r) => r.detail === 'ran' || r.detail === 'ran twice').length,
        0,
        'nothing ran',
      );
      await waitForReport(base, 'looping', 5000);
      await sleep(150);
      const asked = performance.now();
      run.proc.kill('SIGTERM');
      const result = await ended(run, 5000);
      assert.equal(result.code, 0);
      t.diagnostic(
        `ended ${Math.round(result.at - asked)} ms after SIGTERM (idle app: ${Math.round(closeMs - CLOSE_EXTRA_MS)} ms)`,
      );
      assert.ok(result.at - asked < closeMs, `ended ${Math.round(result.at - asked)} ms after SIGTERM`);
    } finally {
      stop(run);
    }
  });

  // The app's peak resident memory so far, in MiB.
  const peakMiB = (pid) => Number(/VmHWM:\s+(\d+) kB/.exec(fs.readFileSync(`/proc/${pid}/status`, 'utf8'))[1]) / 1024;

  const TOO_LARGE = {
    code: 'media_asset_too_large',
    sentence:
      'That video is 513 MB and the limit for video is 512 MB. Above that the whole file has to sit in memory to be shown, and the board stops responding.',
  };

  test("a call of 700 MiB is refused at once with its command's sentence, and the app never holds it", async (t) => {
    const { base, run } = started('huge');
    try {
      await waitForReport(base, 'huge-ready', 30000);
      const before = peakMiB(run.proc.pid);
      const huge = await waitForReport(base, 'huge', 120000);
      const grew = peakMiB(run.proc.pid) - before;
      t.diagnostic(`refused in ${huge.ms} ms; the app's peak grew by ${Math.round(grew)} MiB`);
      assert.deepEqual(huge.refusal, TOO_LARGE);
      // Refused before it is encoded or sent: nothing of it reaches the app's process (the page's
      // own text stays in the page's). Carried across and parsed, it held the app at 2.4 GB.
      assert.ok(grew < 100, `the app's peak grew by ${Math.round(grew)} MiB`);
      assert.equal(run.ended, null, 'the app is running');
    } finally {
      stop(run);
    }
  });

  // A stored file of this many bytes: large, under the video limit.
  const STORED_BYTES = 300 * 1024 * 1024;

  test('a file of 300 MiB stored from the page holds the app at most twice its size and never holds the page', async (t) => {
    const page = testPageDir('large-store');
    fs.writeFileSync(path.join(page, 'size.txt'), String(STORED_BYTES));
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page }));
    try {
      const ready = await waitForReport(base, 'store-ready', 60000);
      const before = peakMiB(run.proc.pid);
      const stored = await waitFor(
        () => pageReports(base).find((r) => r.name === 'stored' || r.name === 'failed'),
        300000,
        'the stored file',
      );
      assert.equal(stored.name, 'stored', stored.message);
      const grew = peakMiB(run.proc.pid) - before;
      const payload = STORED_BYTES / 1048576;
      t.diagnostic(
        `stored ${payload} MiB in ${stored.ms} ms; the app's peak grew by ${Math.round(grew)} MiB ` +
          `(${(grew / payload).toFixed(2)} times the file); the page's longest hold ${stored.hold} ms ` +
          `against ${ready.idleHold} ms idle`,
      );
      assert.equal(stored.receipt.ok, true, JSON.stringify(stored.receipt));
      assert.match(stored.receipt.ref, /^sha256:[0-9a-f]{64}$/);
      assert.equal(stored.receipt.byteLength, STORED_BYTES);
      assert.equal(stored.receipt.kind, 'video');
      // Read as Base64 (a third more), decoded in its own buffer: never the 3 times of a copy each way.
      assert.ok(grew <= 2 * payload, `the app's peak grew by ${Math.round(grew)} MiB for ${payload} MiB`);
      // Whatever else a busy machine holds the page for, encoding and sending held it no more
      // than 200 ms longer: 300 MiB encoded or sent on the page's thread holds it for seconds,
      // while a loaded machine alone was seen to add 60 ms to a hold.
      assert.ok(
        stored.hold <= ready.idleHold + 200,
        `the page was held ${stored.hold} ms (idle: ${ready.idleHold} ms)`,
      );
    } finally {
      stop(run);
    }
  });

  test("a call over its command's ceiling, posted past the bridge, is refused before it is read", async () => {
    const { base, run } = started('over', { VANTREL_TEST_LARGE_ARGUMENT_CHARS: '1000000' });
    try {
      const answer = async (name) => (await waitForReport(base, name, 30000)).answer;
      assert.deepEqual(await answer('over-media'), { ok: false, error: TOO_LARGE });
      const general = { ok: false, error: 'The page sent a command call larger than the native side accepts.' };
      assert.deepEqual(await answer('over-write'), general);
      assert.deepEqual(
        await answer('over-unnamed'),
        general,
        'a call that does not start with its name meets the largest ceiling',
      );
      assert.deepEqual(await answer('under'), { ok: true, value: null });
      const home = path.join(base, 'com.orlemokestu.vantrel');
      assert.equal(fs.existsSync(path.join(home, 'over.txt')), false, 'nothing over its ceiling ran');
      assert.equal(fs.statSync(path.join(home, 'under.txt')).size, 900000);
    } finally {
      stop(run);
    }
  });

  // How long SIGTERM takes to end the app while the page sends 50 MB in `mode`, and whether the
  // page's confirmation ended it (rather than the quit watchdog).
  async function bigClose(mode) {
    const { base, run } = started(mode);
    try {
      await waitForReport(base, `${mode}-sending`, 30000);
      await sleep(200);
      const asked = performance.now();
      run.proc.kill('SIGTERM');
      const result = await ended(run, 15000);
      assert.equal(result.code, 0, run.stderr);
      const quit = shellLog(base)
        .filter((r) => r.step === 'quit')
        .map((r) => r.outcome);
      return {
        ms: Math.round(result.at - asked),
        confirmed: quit.join() === 'ok',
        answered: pageReports(base).some((r) => r.name === `${mode}-answered`),
      };
    } finally {
      stop(run);
    }
  }

  test('a close request is honoured within 1 s while a call of 50 MB is being read', async (t) => {
    // Uninterrupted: the baseline's 50 MB is refused, and a call of the quit handshake sent right
    // behind the 50 MB call is answered before it, so the window's thread takes the handshake
    // while the 50 MB is still being read. (A call read on the window's thread would be answered
    // first; a handshake queued behind the read would be answered after it.)
    const { base, run } = started('order');
    try {
      const junk = await waitForReport(base, 'junk-order', 60000);
      assert.deepEqual([junk.call, junk.probe], ['refused', 'quit-not-requested']);
      const big = await waitForReport(base, 'big-order', 60000);
      assert.deepEqual(big, {
        name: 'big-order',
        call: 'answered',
        probe: 'quit-not-requested',
        order: ['probe', 'call'],
      });
    } finally {
      stop(run);
    }
    // Interrupted, in alternating pairs. The page confirms the close only once WebKit has carried
    // its 50 MB across, which on a busy machine can take longer than the quit watchdog's 3 s in
    // either mode; so who ended each run is printed, and the times are compared.
    const closes = { big: [], junk: [] };
    const over = () => Math.min(...closes.big) - Math.min(...closes.junk);
    for (let pair = 0; pair < BIG_PAIRS_MAX && (pair === 0 || over() >= CLOSE_EXTRA_MS); pair++) {
      for (const mode of pair % 2 ? ['big', 'junk'] : ['junk', 'big']) {
        const close = await bigClose(mode);
        closes[mode].push(close.ms);
        t.diagnostic(
          `${mode}: ended by ${close.confirmed ? "the page's confirmation" : 'the quit watchdog'}${close.answered ? ', the call answered before the close' : ''}`,
        );
      }
    }
    const figures = `ended ${closes.big.join(', ')} ms after SIGTERM while 50 MB was read; ${closes.junk.join(', ')} ms while 50 MB was sent and refused unread`;
    t.diagnostic(figures);
    assert.ok(over() < CLOSE_EXTRA_MS, figures);
  });
});
