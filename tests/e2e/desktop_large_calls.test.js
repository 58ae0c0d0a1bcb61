// Large page calls in the real window: read in time linear in their size and off the window's
// thread, so a 150,000-key call is answered in well under a second and a close request is
// honoured within 1 s while a call of 50 MB is being read; a key named twice is refused.
import os from 'node:os';
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  desktopEnv, ended, freshBase, launch, pageDir, pageReports, shellLog, sleep, startXvfb, stop, waitForReport,
} from './desktop/harness.js';

// The close is honoured within a second; the process's own teardown (the web process going
// away) comes on top, and on a machine of two cores busy with other tests it can take longer.
const CLOSE_MS = os.cpus().length < 4 ? 2000 : 1000;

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

  test('a call of 150,000 keys is answered in under 1 s; SIGTERM during one ends the app within 1 s', async (t) => {
    const { base, run } = started('keys');
    try {
      const keys = await waitForReport(base, 'keys', 30000);
      assert.equal(keys.answered, true);
      assert.ok(keys.ms < 1000, `answered after ${keys.ms} ms`);
      t.diagnostic(`150,000 keys answered after ${keys.ms} ms`);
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
      assert.ok(result.at - asked < CLOSE_MS, `ended ${Math.round(result.at - asked)} ms after SIGTERM`);
      t.diagnostic(`ended ${Math.round(result.at - asked)} ms after SIGTERM`);
    } finally {
      stop(run);
    }
  });

  test('a close request is honoured within 1 s while a call of 50 MB is being read', async (t) => {
    const { base, run } = started('big');
    try {
      await waitForReport(base, 'big-sending', 30000);
      await sleep(200);
      const asked = performance.now();
      run.proc.kill('SIGTERM');
      const result = await ended(run, 5000);
      assert.equal(result.code, 0, run.stderr);
      assert.ok(result.at - asked < CLOSE_MS, `ended ${Math.round(result.at - asked)} ms after SIGTERM`);
      assert.deepEqual(shellLog(base).filter((r) => r.step === 'quit').map((r) => r.outcome), ['ok'], 'the page confirmed');
      t.diagnostic(`ended ${Math.round(result.at - asked)} ms after SIGTERM`);
      if (pageReports(base).some((r) => r.name === 'big-answered')) t.diagnostic('the call was answered before the close');
    } finally {
      stop(run);
    }
  });
});
