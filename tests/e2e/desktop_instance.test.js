// One desktop process per user and runtime-home base: a second launch hands over to the first,
// which comes to the front, and ends with 0 before its own start-up runs.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import {
  xvfbForCases,
  appWindow,
  desktopEnv,
  ended,
  freshBase,
  launch,
  pageDir,
  shellLog,
  sleep,
  stacking,
  stop,
  waitFor,
  waitForReport,
} from './desktop/harness.js';

describe('single instance', () => {
  const xvfb = xvfbForCases();

  test('a second launch exits 0 within 2 s and the first window is raised', async () => {
    const base = freshBase();
    const env = desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: pageDir('confirm') });
    const first = launch(env);
    let cover;
    try {
      await waitForReport(base, 'ready', 20000);
      const win = appWindow(xvfb.display);
      // Another client's window goes on top of ours.
      const known = new Set(stacking(xvfb.display));
      cover = spawn('xmessage', ['-geometry', '900x700+0+0', 'covering the app'], { env, stdio: 'ignore' });
      const coverId = await waitFor(
        () => stacking(xvfb.display).find((id) => !known.has(id)),
        5000,
        'the covering window',
      );
      const above = (top, below) => {
        const order = stacking(xvfb.display);
        return order.indexOf(top) < order.indexOf(below);
      };
      await waitFor(() => above(coverId, win.id), 5000, 'the covering window to be on top');
      const recordsBefore = shellLog(base).length;

      const second = launch(env, ['--not-a-switch']);
      const result = await ended(second, 5000);
      assert.equal(result.code, 0);
      assert.ok(
        result.at - second.startedAt < 2000,
        `the second launch took ${Math.round(result.at - second.startedAt)} ms`,
      );
      assert.doesNotMatch(
        second.stderr,
        /door open|could not start|startup degraded/,
        'the second launch started nothing',
      );

      await waitFor(() => above(win.id, coverId), 2000, 'the first window to come to the front');
      assert.equal(first.ended, null, 'the first instance keeps running');
      await sleep(300);
      const newRecords = shellLog(base)
        .slice(recordsBefore)
        .filter((r) => !r.step.startsWith('page-'));
      assert.deepEqual(newRecords, [], 'the second launch wrote no shell-log record');
    } finally {
      if (cover) cover.kill();
      stop(first);
    }
  });

  test('another runtime-home base is another instance', async () => {
    const a = launch(desktopEnv(xvfb.display, freshBase(), { VANTREL_TEST_PAGE_DIR: pageDir('confirm') }));
    const baseB = freshBase();
    const b = launch(desktopEnv(xvfb.display, baseB, { VANTREL_TEST_PAGE_DIR: pageDir('confirm') }));
    try {
      await waitForReport(baseB, 'ready', 20000);
      assert.equal(b.ended, null);
      assert.equal(a.ended, null);
    } finally {
      stop(a);
      stop(b);
    }
  });
});
