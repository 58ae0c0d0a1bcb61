// The quit handshake as the window shell drives it: SIGTERM, SIGINT and the window's close
// button are close requests of "main"; the page confirms, or the watchdog ends the process.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  xvfbForCases,
  X11_PROBE,
  appWindow,
  desktopEnv,
  ended,
  freshBase,
  launch,
  pageDir,
  pageReports,
  shellLog,
  stop,
  waitFor,
  waitForReport,
  x,
} from './desktop/harness.js';

const TEARDOWN = 'teardown finished; exit follows';
const WATCHDOG = 'the page did not confirm its save within 3000 ms; the exit is no longer waiting for it';

const quitRecords = (base) => shellLog(base).filter((r) => r.step === 'quit');

describe('quit handshake in the window', () => {
  const xvfb = xvfbForCases();

  async function started(page) {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: pageDir(page) }));
    await waitForReport(base, 'ready', 20000);
    return { base, run };
  }

  test('SIGTERM with a page that confirms: exit 0 within 1 s, one teardown record', async () => {
    const { base, run } = await started('confirm');
    try {
      const asked = performance.now();
      run.proc.kill('SIGTERM');
      const result = await ended(run, 5000);
      assert.equal(result.code, 0);
      assert.ok(result.at - asked < 1000, `ended after ${Math.round(result.at - asked)} ms`);
      assert.deepEqual(
        quitRecords(base).map((r) => [r.outcome, r.detail]),
        [['ok', TEARDOWN]],
      );
      assert.deepEqual(
        pageReports(base).filter((r) => r.name === 'quit-requested'),
        [{ name: 'quit-requested', payload: null }],
      );
    } finally {
      stop(run);
    }
  });

  test('the close button of "main" is a close request too', async () => {
    const { base, run } = await started('confirm');
    try {
      const win = appWindow(xvfb.display);
      x(xvfb.display, X11_PROBE, ['close', win.id]);
      const result = await ended(run, 5000);
      assert.equal(result.code, 0);
      assert.deepEqual(
        quitRecords(base).map((r) => r.detail),
        [TEARDOWN],
      );
    } finally {
      stop(run);
    }
  });

  test('a page that never confirms: the watchdog ends the process with 0 after 3 s', async () => {
    const { base, run } = await started('never');
    try {
      const asked = performance.now();
      run.proc.kill('SIGTERM');
      const result = await ended(run, 8000);
      const took = result.at - asked;
      assert.equal(result.code, 0);
      assert.ok(took >= 3000 && took <= 3600, `ended after ${Math.round(took)} ms`);
      assert.deepEqual(
        quitRecords(base).map((r) => [r.outcome, r.detail]),
        [
          ['degraded', WATCHDOG],
          ['ok', TEARDOWN],
        ],
      );
    } finally {
      stop(run);
    }
  });

  test('a page may keep the window open after its close button, never after SIGTERM', async () => {
    const { base, run } = await started('hold');
    try {
      x(xvfb.display, X11_PROBE, ['close', appWindow(xvfb.display).id]);
      await waitForReport(base, 'held', 3000);
      await new Promise((resolve) => setTimeout(resolve, 3500)); // past the watchdog of that close
      assert.equal(run.ended, null, 'the held window was closed');
      const asked = performance.now();
      run.proc.kill('SIGTERM');
      const result = await ended(run, 5000);
      assert.equal(result.code, 0);
      assert.ok(result.at - asked < 1000, `ended after ${Math.round(result.at - asked)} ms`);
      assert.deepEqual(
        pageReports(base).filter((r) => r.name.startsWith('hold')),
        [{ name: 'hold-refused', code: 'quit-not-holdable' }],
      );
      assert.deepEqual(
        quitRecords(base).map((r) => r.outcome),
        ['degraded', 'ok'],
      );
    } finally {
      stop(run);
    }
  });

  test('repeated close requests (close button, SIGINT, SIGTERM) send one quit_requested', async () => {
    const { base, run } = await started('never');
    try {
      x(xvfb.display, X11_PROBE, ['close', appWindow(xvfb.display).id]);
      await waitForReport(base, 'quit-requested', 3000);
      run.proc.kill('SIGINT');
      run.proc.kill('SIGTERM');
      x(xvfb.display, X11_PROBE, ['close', appWindow(xvfb.display).id]);
      const result = await ended(run, 8000);
      assert.equal(result.code, 0);
      assert.deepEqual(
        pageReports(base).filter((r) => r.name === 'quit-requested'),
        [{ name: 'quit-requested', n: 1 }],
      );
      assert.deepEqual(
        quitRecords(base).map((r) => r.outcome),
        ['degraded', 'ok'],
      );
    } finally {
      stop(run);
    }
  });
});
