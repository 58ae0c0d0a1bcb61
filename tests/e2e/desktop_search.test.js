// Search in the real window (WebKitGTK under Xvfb), driven through XTest: the dock's search
// button opens the panel, typed keys rank the cards, Return flies to the best one, Ctrl+F opens
// it again and Escape closes it; the panel with its results is kept as a picture.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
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
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

describe('search in the window', () => {
  const xvfb = xvfbForCases();

  test('the dock button, typed keys, Return, Ctrl+F and Escape', { timeout: 90000 }, async () => {
    const base = freshBase();
    const dir = testPageDir('search-window');
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
    const lastSearch = () =>
      pageReports(base)
        .filter((r) => r.name === 'search')
        .at(-1);
    try {
      const ready = await waitForReport(base, 'ready', 60000);
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
      const [ox, oy] = originOf(info);
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      await sleep(400);
      const { button } = ready;
      x(xvfb.display, X11_PROBE, ['move', String(ox + button.x), String(oy + button.y)]);
      await sleep(300);
      x(xvfb.display, X11_PROBE, ['click', String(ox + button.x), String(oy + button.y), '1']);
      await waitFor(
        () => lastSearch()?.open && lastSearch().focused === 'search-field',
        10000,
        'the open panel with the field focused',
      );
      for (const k of ['p', 'l', 'a', 'n']) x(xvfb.display, X11_PROBE, ['key', k]);
      const shown = await waitFor(
        () => (lastSearch()?.value === 'plan' ? lastSearch() : null),
        10000,
        'the typed query',
      );
      assert.deepEqual(shown.rows, ['airplane', 'plan b', 'Plan']);
      assert.equal(shown.count, '3 matches');
      await sleep(300);
      screenshot(xvfb.display, 'search-panel-window.png');

      x(xvfb.display, X11_PROBE, ['key', 'Return']);
      const picked = await waitFor(
        () =>
          pageReports(base)
            .filter((r) => r.name === 'selection')
            .at(-1),
        10000,
        'the pick',
      );
      assert.deepEqual(picked.ids, [ready.ids.P]);
      await waitFor(() => lastSearch()?.open === false, 10000, 'the panel to close');

      x(xvfb.display, X11_PROBE, ['key', 'Control_L+f']);
      await waitFor(() => lastSearch()?.open === true, 10000, 'the panel by Ctrl+F');
      x(xvfb.display, X11_PROBE, ['key', 'Escape']);
      await waitFor(() => lastSearch()?.open === false, 10000, 'Escape to close it');
    } finally {
      stop(run);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
