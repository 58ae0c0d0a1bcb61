// The inspector in the real window (WebKitGTK under Xvfb): a click on a card opens it, keys typed
// into Display and Content wait in the draft, Save makes them one undo step, and the panel on the
// card is kept as a picture.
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

describe('the inspector in the window', () => {
  const xvfb = xvfbForCases();

  test(
    'click a card, type into Display and Content, Save: one step "edit node"; a picture of the panel',
    { timeout: 120000 },
    async () => {
      const base = freshBase();
      const dir = testPageDir('inspector-window');
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
      const reports = (name) => pageReports(base).filter((r) => r.name === name);
      try {
        const ready = await waitFor(() => reports('ready')[0], 30000, 'the test page');
        assert.equal(ready.open, false, 'the panel starts hidden');
        const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
        const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
        const origin = originOf(info);
        const click = (p) =>
          x(xvfb.display, X11_PROBE, ['click', String(origin[0] + p.x), String(origin[1] + p.y), '1']);
        const keys = (...names) => names.forEach((k) => x(xvfb.display, X11_PROBE, ['key', k]));
        x(xvfb.display, X11_PROBE, ['focus', win.id]);
        await sleep(500);

        click(ready.card);
        const shown = await waitFor(() => reports('inspector').find((r) => r.visible), 10000, 'the inspector');
        assert.equal(shown.title, 'Concept');
        assert.ok(shown.panel.x >= 1360 - 441 && shown.panel.width >= 439, JSON.stringify(shown.panel));

        click(shown.display);
        await sleep(200);
        keys('End', 'space', 'n', 'o', 'w');
        click(shown.content);
        await sleep(200);
        keys('Control_L+End', 'Return', 'm', 'i', 'n', 't');
        const dirty = await waitFor(
          () => reports('dirty').find((r) => r.text === 'Unsaved · Display, Content'),
          10000,
          'the unsaved row',
        );
        assert.equal(reports('change').length, 0, 'nothing committed while typing');
        await sleep(300);
        fs.mkdirSync(ARTIFACTS, { recursive: true });
        x(xvfb.display, 'import', ['-window', win.id, path.join(ARTIFACTS, 'desktop-inspector-card.png')]);

        click(dirty.save);
        const saved = await waitFor(() => reports('change').at(-1), 10000, 'the save');
        assert.deepEqual(saved.labels, ['edit node']);
        assert.equal(saved.text, 'Plant the **beds now**', 'typed at the end of the bold words, the words stay bold');
        assert.match(saved.body, /mint$/);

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
