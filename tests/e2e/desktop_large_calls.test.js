// Large page calls in the real window: read in time linear in their size and off the window's
// thread, so a 150,000-key call is answered in time linear in its keys and a close request is
// honoured within 1 s while a call of 50 MB is being read; a key named twice is refused.
import os from 'node:os';
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  desktopEnv, ended, freshBase, launch, pageDir, pageReports, shellLog, sleep, startXvfb, stop, waitForReport,
} from './desktop/harness.js';

// Times asked for are measured against the same app doing the least in the same run, so a
// loaded machine slows both: a close while a call is read may take at most 1 s more than a
// close of the idle app (2 s on two cores, where the page's own encoding of the call competes
// with the rest), and the 150,000-key call at most 30 times its tenth (a reader that is
// quadratic in the key count takes about 100 times). The plain figures are printed.
const CLOSE_EXTRA_MS = os.cpus().length < 4 ? 2000 : 1000;
const KEYS_RATIO_MAX = 30;

describe('large calls in the window', () => {
  let xvfb;
  before(async () => {
    xvfb = await startXvfb();
  });
  after(() => xvfb.stop());

  function started(mode) {
    const base = freshBase();
    const page = path.join(base, 'page');
    fs.cpSync(pageDir('large'), page, { recursive: true });
    fs.writeFileSync(path.join(page, 'mode.txt'), mode);
    return { base, run: launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page })) };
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
      const keys = await waitForReport(base, 'keys', 30000);
      assert.equal(keys.answered, true);
      t.diagnostic(`150,000 keys answered after ${keys.ms} ms; 15,000 keys after ${keys.tenthMs} ms`);
      assert.ok(keys.ms < 1000 || keys.ms < KEYS_RATIO_MAX * Math.max(1, keys.tenthMs), `150,000 keys answered after ${keys.ms} ms, 15,000 after ${keys.tenthMs} ms`);
      const repeated = await waitForReport(base, 'repeated', 5000);
      assert.deepEqual(repeated.answer, {
        ok: false,
        error: 'The page sent a command call that names the key "detail" twice in one object, so it was not run.',
      });
      assert.equal(shellLog(base).filter((r) => r.detail === 'ran' || r.detail === 'ran twice').length, 0, 'nothing ran');
      await waitForReport(base, 'looping', 5000);
      await sleep(150);
      const asked = performance.now();
      run.proc.kill('SIGTERM');
      const result = await ended(run, 5000);
      assert.equal(result.code, 0);
      t.diagnostic(`ended ${Math.round(result.at - asked)} ms after SIGTERM (idle app: ${Math.round(closeMs - CLOSE_EXTRA_MS)} ms)`);
      assert.ok(result.at - asked < closeMs, `ended ${Math.round(result.at - asked)} ms after SIGTERM`);
    } finally {
      stop(run);
    }
  });

  test('a close request is honoured within 1 s while a call of 50 MB is being read', async (t) => {
    const closeMs = (await idleClose()) + CLOSE_EXTRA_MS;
    const { base, run } = started('big');
    try {
      await waitForReport(base, 'big-sending', 30000);
      await sleep(200);
      const asked = performance.now();
      run.proc.kill('SIGTERM');
      const result = await ended(run, 5000);
      assert.equal(result.code, 0, run.stderr);
      t.diagnostic(`ended ${Math.round(result.at - asked)} ms after SIGTERM (idle app: ${Math.round(closeMs - CLOSE_EXTRA_MS)} ms)`);
      assert.ok(result.at - asked < closeMs, `ended ${Math.round(result.at - asked)} ms after SIGTERM`);
      assert.deepEqual(shellLog(base).filter((r) => r.step === 'quit').map((r) => r.outcome), ['ok'], 'the page confirmed');
      if (pageReports(base).some((r) => r.name === 'big-answered')) t.diagnostic('the call was answered before the close');
    } finally {
      stop(run);
    }
  });
});
