// Saved Memories in the real window (WebKitGTK under Xvfb) with real input: a click on a card
// opens the inspector, a note typed into Add Memory and added with a click is one undo step
// "memory: add" by the person, and Ctrl+Z on the board takes it back. A picture of the section.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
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

describe('Saved Memories in the window', () => {
  const xvfb = xvfbForCases();

  test(
    'type a note into Add Memory, click Add: one step by the person; Ctrl+Z takes it back',
    { timeout: 120000 },
    async () => {
      const base = freshBase();
      const dir = testPageDir('memory-window');
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
      const reports = (name) => pageReports(base).filter((r) => r.name === name);
      try {
        const ready = await waitFor(() => reports('ready')[0], 30000, 'the test page');
        const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
        const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
        const origin = originOf(info);
        const click = (p) =>
          x(xvfb.display, X11_PROBE, ['click', String(origin[0] + p.x), String(origin[1] + p.y), '1']);
        const keys = (...names) => names.forEach((k) => x(xvfb.display, X11_PROBE, ['key', k]));
        x(xvfb.display, X11_PROBE, ['focus', win.id]);
        await sleep(500);

        click(ready.card);
        const shown = await waitFor(() => reports('inspector')[0], 10000, 'the inspector');
        click(shown.input);
        await sleep(200);
        keys('s', 'h', 'a', 'd', 'e', 'space', 'l', 'o', 'v', 'e', 'r');
        click(shown.add);
        const added = await waitFor(
          () => reports('change').find((r) => r.labels.includes('memory: add')),
          10000,
          'the note',
        );
        const seen = reports('change').length;
        assert.deepEqual(added.notes, [[ready.ids.A, 'shade lover', 'human']]);
        assert.equal(
          (await waitFor(() => reports('notice').at(-1), 5000, 'the notice')).text,
          'Note added. It travels with the project file.',
        );
        await sleep(300);
        fs.mkdirSync(ARTIFACTS, { recursive: true });
        x(xvfb.display, 'import', ['-window', win.id, path.join(ARTIFACTS, 'desktop-saved-memories.png')]);

        click(ready.empty);
        await sleep(200);
        keys('Control_L+z');
        const undone = await waitFor(
          () =>
            reports('change')
              .slice(seen)
              .find((r) => r.notes.length === 0),
          10000,
          'the undo',
        );
        assert.deepEqual(undone.notes, []);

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
