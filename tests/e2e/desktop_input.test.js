// The board in the hand in the real window (WebKitGTK under Xvfb), driven through XTest: a card
// dragged onto another becomes its child in one step; a drag across the bars selects no text; a
// right-click opens the card menu, kept as a picture in test-artifacts/.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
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

describe('the board in the hand, in the window', () => {
  const xvfb = xvfbForCases();

  test('a drag through XTest reparents; a right-click opens the card menu', { timeout: 90000 }, async () => {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: testPageDir('input-window') }));
    try {
      const ready = await waitForReport(base, 'ready', 30000);
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
      const [ox, oy] = originOf(info);
      const at = (p) => [String(ox + p.x), String(oy + p.y)];
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      await sleep(400);
      const { F, B, A } = ready.centres;
      x(xvfb.display, X11_PROBE, ['press', ...at(F), '1']);
      for (let i = 1; i <= 8; i++) {
        x(xvfb.display, X11_PROBE, ['move', ...at({ x: F.x + ((B.x - F.x) * i) / 8, y: F.y + ((B.y - F.y) * i) / 8 })]);
        await sleep(40);
      }
      x(xvfb.display, X11_PROBE, ['release', '1']);
      const changed = await waitFor(
        () =>
          pageReports(base)
            .filter((r) => r.name === 'change')
            .at(-1),
        10000,
        'the drop',
      );
      assert.deepEqual(changed.labels, ['reparent node']);
      assert.equal(changed.nodes.F.parentId, ready.ids.B);
      x(xvfb.display, X11_PROBE, ['click', ...at(A), '3']);
      const menu = await waitFor(() => pageReports(base).find((r) => r.name === 'menu'), 10000, 'the card menu');
      assert.ok(menu.rows.includes('Duplicate'), menu.rows.join('|'));
      assert.ok(
        menu.rows.some((r) => r.startsWith('Delete branch (2)')),
        menu.rows.join('|'),
      );
      await sleep(300);
      screenshot(xvfb.display, 'board-card-menu-window.png');
      x(xvfb.display, X11_PROBE, ['key', 'Escape']);
      await sleep(200);
      // A card dragged up across the top bar moves and selects none of the words it passes.
      const released = () => pageReports(base).filter((r) => r.name === 'released').length;
      const before = released();
      x(xvfb.display, X11_PROBE, ['press', ...at(B), '1']);
      for (let i = 1; i <= 8; i++) {
        x(xvfb.display, X11_PROBE, ['move', ...at({ x: B.x - 40 * i, y: B.y + ((6 - B.y) * i) / 8 })]);
        await sleep(40);
      }
      x(xvfb.display, X11_PROBE, ['release', '1']);
      await waitFor(() => released() > before, 10000, 'the release');
      assert.equal(
        pageReports(base)
          .filter((r) => r.name === 'released')
          .at(-1).selected,
        '',
      );
      await waitFor(
        () =>
          pageReports(base)
            .filter((r) => r.name === 'change')
            .at(-1)?.labels.length === 2,
        10000,
        'the move',
      );
    } finally {
      stop(run);
    }
  });
});
