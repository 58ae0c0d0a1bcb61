// The board store in the real window (WebKitGTK under Xvfb): the same checks as in Chromium,
// since frozen values and the store's views are the engine's own business.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { xvfbForCases, desktopEnv, freshBase, launch, stop, waitForReport } from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

describe('the store in the window', () => {
  const xvfb = xvfbForCases();

  test("the store's own checks pass in WebKitGTK", { timeout: 60000 }, async () => {
    const base = freshBase();
    const dir = testPageDir('store');
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
    try {
      const { results } = await waitForReport(base, 'store-checks', 30000);
      assert.deepEqual(
        results.filter((r) => !r.ok),
        [],
      );
      assert.equal(results.length, 4);
    } finally {
      stop(run);
      await run.exit;
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
