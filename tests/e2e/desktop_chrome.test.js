// The frame in the real window (WebKitGTK under Xvfb): the self-check passes at 1360 x 880 and,
// after the window is made 960 x 640, again; the frame, an open File menu and the settings
// panel are kept as pictures.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  xvfbForCases,
  X11_PROBE,
  appWindow,
  desktopEnv,
  ended,
  freshBase,
  launch,
  pageReports,
  sleep,
  stop,
  waitFor,
  x,
  ARTIFACTS,
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import path from 'node:path';

describe('the frame in the window', () => {
  const xvfb = xvfbForCases();

  test(
    'self-check at both sizes; pictures of the frame, the File menu and the settings',
    { timeout: 120000 },
    async () => {
      const base = freshBase();
      const dir = testPageDir('chrome-window');
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
      const gates = () => pageReports(base).filter((r) => r.name === 'gate');
      const picture = (win, name) => {
        fs.mkdirSync(ARTIFACTS, { recursive: true });
        x(xvfb.display, 'import', ['-window', win.id, path.join(ARTIFACTS, name)]);
      };
      try {
        const first = await waitFor(() => gates()[0], 30000, 'the first self-check');
        assert.deepEqual([first.w, first.h, first.ok, first.failed], [1360, 880, true, []]);
        const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
        const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
        const origin = originOf(info);
        const click = (px, py) =>
          x(xvfb.display, X11_PROBE, ['click', String(origin[0] + px), String(origin[1] + py), '1']);
        x(xvfb.display, X11_PROBE, ['focus', win.id]);
        await sleep(500);
        click(680, 830); // near the dock, so it shows
        await sleep(400);
        picture(win, 'desktop-frame-1360x880.png');
        click(123, 19); // File
        await sleep(500);
        picture(win, 'desktop-file-menu.png');
        x(xvfb.display, X11_PROBE, ['key', 'Escape']);

        x(xvfb.display, X11_PROBE, ['resize', win.id, '960', '640']);
        const second = await waitFor(() => gates().find((g) => g.w === 960), 15000, 'the self-check at 960 x 640');
        assert.deepEqual([second.w, second.h, second.ok, second.failed], [960, 640, true, []]);
        click(480, 600);
        await sleep(400);
        picture({ id: win.id }, 'desktop-frame-960x640.png');

        click(159, 19); // Settings
        await waitFor(
          () => pageReports(base).find((r) => r.name === 'settings' && r.open),
          10000,
          'the settings panel',
        );
        await sleep(400);
        picture({ id: win.id }, 'desktop-settings.png');

        run.proc.kill('SIGTERM');
        const result = await ended(run, 10000);
        assert.equal(result.code, 0, run.stderr);
      } finally {
        stop(run);
        fs.rmSync(dir, { recursive: true, force: true });
      }
    },
  );
});
