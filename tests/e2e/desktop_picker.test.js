// The board picker in the real window (WebKitGTK under Xvfb), driven through XTest: every start
// begins at the picker; a board named and created there is opened and drawn by the boot; a
// board file picked through the (scripted) open dialog is imported under its file's name.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  X11_PROBE,
  appWindow,
  desktopEnv,
  freshBase,
  homeOf,
  launch,
  screenshot,
  sleep,
  startXvfb,
  stop,
  waitFor,
  waitForReport,
  x,
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { dialogScript } from './lib/bundle_page.js';
import { makeDoc, makeNode } from '../../dist-app/src/model/model.js';

describe('the board picker in the window', () => {
  let xvfb;
  let page;
  before(async () => {
    xvfb = await startXvfb();
    page = testPageDir('picker-window');
  });
  after(() => {
    xvfb.stop();
    fs.rmSync(page, { recursive: true, force: true });
  });

  // The window's origin on the screen, for clicks at page coordinates.
  async function windowAt() {
    const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
    const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
    const [ox, oy] = originOf(info);
    x(xvfb.display, X11_PROBE, ['focus', win.id]);
    await sleep(300);
    return (p) => [String(ox + p.x), String(oy + p.y)];
  }

  test(
    'the start shows the picker; a board typed and created there is opened and drawn',
    { timeout: 90000 },
    async () => {
      const base = freshBase();
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page }));
      try {
        const picker = await waitForReport(base, 'picker', 30000);
        assert.equal(picker.empty, 'No boards yet. Name one and press Create.');
        assert.deepEqual([picker.startDisabled, picker.deleteDisabled], [true, true]);
        const at = await windowAt();
        screenshot(xvfb.display, 'desktop-picker.png');
        x(xvfb.display, X11_PROBE, ['click', ...at(picker.at.name), '1']);
        for (const key of ['r', 'o', 'a', 'd', 'm', 'a', 'p']) x(xvfb.display, X11_PROBE, ['key', key]);
        x(xvfb.display, X11_PROBE, ['key', 'Return']);
        const booted = await waitForReport(base, 'booted', 20000);
        assert.equal(booted.picker, false, 'the picker is gone');
        assert.equal(booted.board, 'roadmap');
        assert.ok(booted.drawn >= 1, `the boot drew the board: ${booted.drawn}`);
        assert.equal(booted.canUndo, false);
        await sleep(500);
        screenshot(xvfb.display, 'desktop-booted.png');
        const files = fs.readdirSync(homeOf(base)).filter((n) => /^[0-9a-f]{32}\.vantrel\.json$/.test(n));
        assert.equal(files.length, 1);
      } finally {
        stop(run);
      }
    },
  );

  test(
    'Import takes a board file through the open dialog and opens it under its file name',
    { timeout: 90000 },
    async () => {
      const base = freshBase();
      const doc = makeDoc('Named inside');
      makeNode(doc, { text: 'second card', x: 0, y: 0 });
      const file = path.join(base, 'Plan.VANTREL.JSON');
      fs.writeFileSync(file, JSON.stringify(doc));
      const run = launch(
        desktopEnv(xvfb.display, base, {
          VANTREL_TEST_PAGE_DIR: page,
          VANTREL_TEST_DIALOGS: dialogScript(base, 'import', [file]),
        }),
      );
      try {
        const picker = await waitForReport(base, 'picker', 30000);
        const at = await windowAt();
        x(xvfb.display, X11_PROBE, ['click', ...at(picker.at.import), '1']);
        const booted = await waitForReport(base, 'booted', 20000);
        assert.equal(booted.board, 'Plan');
        assert.equal(booted.nodes, 2);
        assert.ok(booted.drawn >= 2, `drawn: ${booted.drawn}`);
        const files = fs.readdirSync(homeOf(base)).filter((n) => /^[0-9a-f]{32}\.vantrel\.json$/.test(n));
        assert.equal(files.length, 1);
        assert.notEqual(files[0].slice(0, 32), doc.identity.id, 'imported under a new identity');
      } finally {
        stop(run);
      }
    },
  );
});
