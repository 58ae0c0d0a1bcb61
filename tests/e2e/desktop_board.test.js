// The board in the real window (WebKitGTK under Xvfb): the fixture board drawn, then zoomed
// into its shell and dot tiers on the key "n", and a board of 1000 cards fitted, its shells on
// the tiles; each kept as a picture in test-artifacts/.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  X11_PROBE,
  appWindow,
  desktopEnv,
  freshBase,
  launch,
  pageReports,
  screenshot,
  sleep,
  stop,
  waitFor,
  waitForReport,
  x,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

describe('the board in the window', () => {
  const xvfb = xvfbForCases();

  // The board test page in the window over `config`: its home and the running app.
  function openBoardPage(config) {
    const base = freshBase();
    const dir = testPageDir('board');
    fs.writeFileSync(path.join(dir, 'board-config.json'), JSON.stringify(config));
    return { base, run: launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir })) };
  }

  test('the fixture board in its three tiers', { timeout: 90000 }, async () => {
    // the small fixture is drawn by zoom alone, as a board of more than 120 cards would be
    const { base, run } = openBoardPage({ tiers: true });
    try {
      const ready = await waitForReport(base, 'ready', 30000);
      assert.deepEqual(ready.faults, []);
      assert.equal(ready.stats.tier, 'full');
      assert.equal(ready.stats.mounted, 12);
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      await sleep(500);
      screenshot(xvfb.display, 'board-fixture-window.png');
      const stages = () => pageReports(base).filter((r) => r.name === 'stage');
      for (const [n, tier, name] of [
        [1, 'shell', 'board-fixture-shell-window.png'],
        [2, 'dot', 'board-fixture-dot-window.png'],
      ]) {
        x(xvfb.display, X11_PROBE, ['key', 'n']);
        const report = await waitFor(() => stages()[n - 1], 10000, `stage ${n}`);
        assert.equal(report.stage, n);
        await sleep(500);
        screenshot(xvfb.display, name);
        assert.equal(report.stats.tier, tier, JSON.stringify(report));
      }
    } finally {
      stop(run);
    }
  });

  test(
    'a board of 1000 cards: fitted and nearer, its shells painted on tiles, no card an element',
    { timeout: 90000 },
    async () => {
      const { base, run } = openBoardPage({ cards: 1000 });
      try {
        // it opens fitted
        const ready = await waitForReport(base, 'ready', 30000);
        assert.deepEqual(ready.faults, []);
        // (the cards its first frame built stay elements until the tiles cover the screen)
        assert.equal(ready.stats.tier, 'shell', JSON.stringify(ready.stats));
        const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
        x(xvfb.display, X11_PROBE, ['focus', win.id]);
        await sleep(1500);
        screenshot(xvfb.display, 'board-1000-shells-window.png');
        // the key brings the view nearer, still in the shell tier
        x(xvfb.display, X11_PROBE, ['key', 'n']);
        const report = await waitFor(() => pageReports(base).find((r) => r.name === 'stage'), 10000, 'the nearer view');
        const { tier, mounted } = report.stats;
        assert.deepEqual([tier, mounted], ['shell', 0], JSON.stringify(report.stats));
        await sleep(1500);
        screenshot(xvfb.display, 'board-1000-shells-near-window.png');
      } finally {
        stop(run);
      }
    },
  );
});
