// The page boot mounts the history and export panels: the top bar's History launcher and the
// File menu's "Export as…" open them on the real page in Chromium through the page test host.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openBoard } from './lib/picker.js';
import { waitFor } from './lib/page_host.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

describe('panels the boot mounts', () => {
  let run, browser, host;
  before(async () => {
    run = await openHostAndBrowser();
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
  });

  test('History opens from its launcher and Export from the File menu', { timeout: 40000 }, async () => {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await page.setViewportSize({ width: 1360, height: 880 });
      await openBoard(page, host.url);
      await waitFor(
        () => page.evaluate(() => Boolean(globalThis.vantrel?.history && globalThis.vantrel?.chrome)),
        15000,
        'the panels',
      );
      const visible = (sel) =>
        page.evaluate((s) => {
          const e = document.querySelector(s);
          return Boolean(e && !e.hidden && e.getClientRects().length);
        }, sel);

      assert.equal(await visible('[data-util-panel="history"]'), false);
      await page.click('[data-chrome-key="panel-history"]');
      await waitFor(() => visible('[data-util-panel="history"]'), 3000, 'the history panel');
      await page.screenshot({ path: path.join(ARTIFACTS, 'boot-history-panel.png') });
      await page.click('[data-chrome-key="panel-history"]');
      await waitFor(async () => !(await visible('[data-util-panel="history"]')), 3000, 'the history panel to close');

      assert.equal(await visible('.export-panel'), false);
      await page.click('[data-chrome-key="menu-file"]');
      await page.click('.menu-flyout [data-option-id="export-as"]');
      await waitFor(() => visible('.export-panel'), 3000, 'the export panel');
      await page.screenshot({ path: path.join(ARTIFACTS, 'boot-export-panel.png') });
      await page.keyboard.press('Escape');
      await waitFor(async () => !(await visible('.export-panel')), 3000, 'the export panel to close');
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  });
});
