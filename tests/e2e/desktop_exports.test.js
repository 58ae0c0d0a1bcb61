// The exports in the real window (WebKitGTK under Xvfb): the export panel mounted over the
// app's own modules runs every row but print and the bundle; the picture is rasterised by
// WebKit itself and the Word package read back; the history panel opens; print opens the
// system dialog. The page reports to the shell log.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import {
  X11_PROBE,
  x,
  appWindow,
  windowTitled,
  desktopEnv,
  freshBase,
  launch,
  screenshot,
  sleep,
  startXvfb,
  stop,
  waitFor,
  waitForReport,
  pageReports,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { DOCX_PARTS } from '../../dist-app/src/export/docx.js';

let xvfb;
let dir;
before(async () => {
  xvfb = await startXvfb();
  dir = testPageDir('export-desktop');
});
after(() => {
  xvfb.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('in the real window: every export row is written, the PNG at its bounds, the panel shown', async () => {
  const base = freshBase();
  const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
  try {
    const done = await waitFor(
      () => pageReports(base).find((r) => r.name === 'done' || r.name === 'failed'),
      60000,
      'the page report',
    );
    assert.equal(done.name, 'done', JSON.stringify(done));
    const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
    const files = pageReports(base).filter((r) => r.name === 'file');
    assert.equal(done.count, 8);
    assert.deepEqual(
      files.map((f) => [f.file, f.mime]),
      [
        ['Desk plan.md', 'text/markdown'],
        ['Desk plan.mmd', 'text/plain'],
        ['Desk plan.opml', 'text/x-opml'],
        ['Desk plan.csv', 'text/csv'],
        ['Desk plan.svg', 'image/svg+xml'],
        ['Desk plan.png', 'image/png'],
        ['Desk plan.html', 'text/html'],
        ['Desk plan.docx', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document'],
      ],
    );
    const png = files.find((f) => f.mime === 'image/png');
    assert.deepEqual(png.png, done.bounds, 'WebKit rasterised the picture at its bounds');
    assert.deepEqual(files.at(-1).parts, DOCX_PARTS);
    assert.deepEqual(done.kinds, Array(9).fill('ok'), 'the checkpoint, then the eight exports');
    assert.equal(done.rev, 2, 'no export changed the board');
    assert.equal(done.steps, 2);
    await sleep(300);
    screenshot(xvfb.display, 'export-panel-desktop.png');

    x(xvfb.display, X11_PROBE, ['focus', win.id]);
    x(xvfb.display, X11_PROBE, ['key', 'h']);
    const shown = await waitForReport(base, 'history', 10000);
    assert.deepEqual(shown, { name: 'history', open: true, rows: 3, marks: 1 });
    await sleep(300);
    screenshot(xvfb.display, 'history-panel-desktop.png');

    // Print reaches WebKit's print call from the sandboxed frame: the system dialog opens. It is
    // not driven; Escape dismisses it.
    x(xvfb.display, X11_PROBE, ['key', 'p']);
    await waitForReport(base, 'printing', 10000);
    const dialog = await waitFor(() => windowTitled(xvfb.display, 'Print'), 15000, 'the print dialog');
    await sleep(500);
    screenshot(xvfb.display, 'print-dialog-desktop.png');
    x(xvfb.display, X11_PROBE, ['focus', dialog]);
    x(xvfb.display, X11_PROBE, ['key', 'Escape']);
    await waitFor(() => !windowTitled(xvfb.display, 'Print'), 10000, 'the dialog dismissed');
    // WebKit holds the page while its dialog is up, so the answer comes once it is gone.
    const printed = await waitForReport(base, 'printed', 10000);
    assert.deepEqual(printed.result, { via: 'print' });
  } finally {
    stop(run);
  }
});
