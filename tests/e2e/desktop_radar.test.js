// The radar in the real window (WebKitGTK under Xvfb), driven through XTest: a click on a
// card's symbol flies the camera to it and lights it; a card dragged from the board onto the
// radar moves there in one step. The window with the radar is kept in test-artifacts/.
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

describe('the radar, in the window', () => {
  const xvfb = xvfbForCases();

  test('a click on a symbol flies and lights; a drop onto the radar moves the card', { timeout: 90000 }, async () => {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: testPageDir('radar-window') }));
    try {
      const ready = await waitForReport(base, 'ready', 30000);
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
      const [ox, oy] = originOf(info);
      const at = (p) => [String(ox + Math.round(p.x)), String(oy + Math.round(p.y))];
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      await sleep(400);
      screenshot(xvfb.display, 'radar-window.png');

      // Fly to B: its centre comes to the middle of the board view, and B is lit.
      x(xvfb.display, X11_PROBE, ['click', ...at(ready.radarB), '1']);
      const flown = await waitFor(
        () =>
          pageReports(base)
            .filter((r) => r.name === 'camera')
            .at(-1),
        10000,
        'the camera to move',
      );
      assert.deepEqual(flown.lit, [ready.ids.B]);
      const v = { width: ready.view.w, height: ready.view.h };
      assert.equal(flown.camera.scale, 1);
      assert.ok(
        Math.abs(flown.camera.x - (v.width / 2 - (300 + ready.sizeB.w / 2))) <= 1,
        JSON.stringify(flown.camera),
      );
      assert.ok(
        Math.abs(flown.camera.y - (v.height / 2 - (200 + ready.sizeB.h / 2))) <= 1,
        JSON.stringify(flown.camera),
      );
      assert.deepEqual(flown.labels, [], 'flying changes nothing on the board');
      await sleep(300);

      // Drag F (where the flight left it) from the board onto the radar and let go.
      const from = flown.F.screen;
      assert.ok(from, 'F is on screen after the flight');
      x(xvfb.display, X11_PROBE, ['press', ...at(from), '1']);
      const to = ready.dropAt;
      for (let i = 1; i <= 12; i++) {
        x(xvfb.display, X11_PROBE, [
          'move',
          ...at({ x: from.x + ((to.x - from.x) * i) / 12, y: from.y + ((to.y - from.y) * i) / 12 }),
        ]);
        await sleep(40);
      }
      await sleep(200);
      screenshot(xvfb.display, 'radar-window-drop.png');
      x(xvfb.display, X11_PROBE, ['release', '1']);
      const moved = await waitFor(
        () =>
          pageReports(base)
            .filter((r) => r.name === 'change')
            .at(-1),
        10000,
        'the drop',
      );
      assert.deepEqual(moved.labels, ['move node']);
      // At zoom 1 the radar's window is centred on the cards, so the drop point is where it was.
      const F = moved.F;
      assert.ok(
        Math.abs(F.x + F.w / 2 - ready.dropWorld.x) <= 1.5 && Math.abs(F.y + F.h / 2 - ready.dropWorld.y) <= 1.5,
        JSON.stringify({ F, want: ready.dropWorld }),
      );
    } finally {
      stop(run);
    }
  });
});
