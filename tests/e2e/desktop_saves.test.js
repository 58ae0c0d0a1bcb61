// Saves in the real window: the real page (a copy of dist-app with a driver script beside it)
// edits a card and reloads at once, twice in a row, over WebKit's own bridge.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  ROOT,
  desktopEnv,
  freshBase,
  homeOf,
  launch,
  pageDir,
  pageReports,
  stop,
  waitForReport,
} from './desktop/harness.js';

describe('saves in the window', () => {
  const xvfb = xvfbForCases();

  // A copy of the real page with the driver `script` of pages/reload (and what the drivers
  // share) added: its folder.
  function pageWith(base, script) {
    const page = path.join(base, 'page');
    fs.cpSync(path.join(ROOT, 'dist-app'), page, { recursive: true });
    for (const file of [script, 'driver.js'])
      fs.copyFileSync(path.join(pageDir('reload'), file), path.join(page, file));
    fs.copyFileSync(path.join(ROOT, 'tests/e2e/lib/page_picker.js'), path.join(page, 'e2e-picker.js'));
    const index = path.join(page, 'index.html');
    fs.writeFileSync(
      index,
      fs.readFileSync(index, 'utf8').replace('</body>', `<script type="module" src="${script}"></script>\n</body>`),
    );
    return page;
  }

  test('an edit followed at once by a reload, twice in a row, is kept; the next save lands at once and no lock is left', async () => {
    const base = freshBase();
    const page = pageWith(base, 'reload.js');
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page }));
    try {
      await waitForReport(base, 'done', 40000).catch((error) => {
        throw new Error(`${error.message}: ${JSON.stringify(pageReports(base))}\n${run.stderr}`);
      });
      const reports = pageReports(base);
      assert.deepEqual(
        reports.filter((r) => r.name === 'failed'),
        [],
      );
      for (const round of [1, 2]) {
        const seen = reports.find((r) => r.name === 'reloaded' && r.round === round);
        assert.deepEqual([seen.text, seen.locks], [`before reload ${round}`, []], `round ${round}`);
        const saved = reports.find((r) => r.name === 'saved' && r.round === round);
        assert.ok(saved.ms !== null && saved.ms < 1000, `round ${round}: the next save took ${saved.ms} ms`);
      }
      const boards = fs.readdirSync(homeOf(base)).filter((n) => /^[0-9a-f]{32}\.vantrel\.json$/.test(n));
      assert.equal(boards.length, 1);
      assert.equal(
        JSON.parse(fs.readFileSync(path.join(homeOf(base), boards[0]), 'utf8')).nodes.n1.text,
        'after reload 2',
      );
    } finally {
      stop(run);
    }
  });

  test('on boards of 34 KB, 200 KB and 5 MB, an edit right after a large change whose history write waits, then a reload: every edit is kept and saving goes on', async () => {
    const base = freshBase();
    const page = pageWith(base, 'reload-large.js');
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page }));
    try {
      await waitForReport(base, 'done', 240000).catch((error) => {
        throw new Error(`${error.message}: ${JSON.stringify(pageReports(base)).slice(0, 4000)}\n${run.stderr}`);
      });
      const reports = pageReports(base);
      assert.deepEqual(
        reports.filter((r) => r.name === 'failed'),
        [],
      );
      const reloaded = reports.filter((r) => r.name === 'reloaded');
      assert.equal(reloaded.length, 6);
      for (const r of reloaded) assert.deepEqual([r.page, r.disk], [r.want, r.want], `round ${r.round}`);
      for (const r of reports.filter((x) => x.name === 'saved')) {
        assert.ok(r.ms !== null, `round ${r.round}: the next save landed`);
        assert.deepEqual(r.failed, [], `round ${r.round}: no save refused`);
      }
    } finally {
      stop(run);
    }
  });
});
