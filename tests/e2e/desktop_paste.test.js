// Ten megabytes of text on the clipboard, pasted with Ctrl+V in the real window under Xvfb
// (the X clipboard, XTest keys): into a card's title being renamed, then into the inspector's
// Content. Each goes in cut to what the field holds, with a notice saying so, and the page
// goes on answering.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  X11_PROBE,
  appWindow,
  desktopEnv,
  freshBase,
  launch,
  pageReports,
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
import { renameStarts } from './desktop/rename.js';

let xvfb;
let page;
before(async () => {
  xvfb = await startXvfb();
  page = testPageDir('paste-window');
});
after(() => {
  xvfb.stop();
  fs.rmSync(page, { recursive: true, force: true });
});

test(
  '10 MB pasted into a card title and into Content in the window go in cut, with a notice',
  { timeout: 120000 },
  async () => {
    const base = freshBase();
    const text = path.join(base, 'ten.txt');
    fs.writeFileSync(text, 'a line of pasted text\n'.repeat(476_700)); // 10,487,400 characters
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page }));
    // The clipboard's owner, serving the text for as long as the test runs.
    const clip = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i', text], {
      env: { ...process.env, DISPLAY: xvfb.display },
      stdio: 'ignore',
    });
    try {
      const ready = await waitForReport(base, 'ready', 40000);
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
      const [ox, oy] = originOf(info);
      const at = (p) => [String(ox + p.x), String(oy + p.y)];
      const cards = () => pageReports(base).filter((r) => r.name === 'card');
      const noticeSaid = (t) => pageReports(base).some((r) => r.name === 'notice' && r.text === t);
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      await sleep(300);
      await renameStarts(xvfb.display, base, at(ready.card));
      x(xvfb.display, X11_PROBE, ['key', 'Control_L+v']);
      // The clipboard's ten megabytes cross the X server first; the notice comes with the paste.
      const titleCut =
        "Only the first 4,000 of the 10,487,400 pasted characters went in: a card's title holds at most 4,000 characters.";
      await waitFor(() => noticeSaid(titleCut), 30000, 'the paste into the title');
      x(xvfb.display, X11_PROBE, ['key', 'Return']);
      const renamed = await waitFor(() => cards().find((c) => c.text > 100), 10000, 'the renamed card');
      assert.equal(renamed.text, 4000);
      // The inspector, opened from the top bar; Ctrl+Enter keeps what was pasted.
      x(xvfb.display, X11_PROBE, ['click', ...at(ready.inspector), '1']);
      const inspector = await waitForReport(base, 'inspector', 10000);
      x(xvfb.display, X11_PROBE, ['click', ...at(inspector.content), '1']);
      await sleep(200);
      x(xvfb.display, X11_PROBE, ['key', 'Control_L+v']);
      await waitFor(
        () =>
          noticeSaid(
            'Only the first 20,000 of the 10,487,400 pasted characters went in: Content holds at most 20,000 characters.',
          ),
        30000,
        'the paste into Content',
      );
      x(xvfb.display, X11_PROBE, ['key', 'Control_L+Return']);
      const filled = await waitFor(() => cards().find((c) => c.body > 0), 10000, 'the pasted Content');
      assert.equal(filled.body, 20000);
      await sleep(300);
      screenshot(xvfb.display, 'paste-cut-window.png');
      assert.deepEqual(
        pageReports(base).filter((r) => r.name === 'failed'),
        [],
      );
    } finally {
      clip.kill();
      stop(run);
    }
  },
);
