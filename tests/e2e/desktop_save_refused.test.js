// A store folder that refuses every write, in the real window under Xvfb, driven as a person
// would through XTest: a card renamed in place never makes the saved dot read "Saved"; the
// notice is one plain sentence naming the board; closing the window asks instead of quitting; once the
// folder takes writes again, Ctrl+S saves and "Back to projects" reaches the board picker
// without a restart.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  X11_PROBE,
  appWindow,
  desktopEnv,
  freshBase,
  homeOf,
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

// Root ignores permission bits, so it gets the immutable flag the reviewer uses; anyone else
// gets a folder without write permission.
const asRoot = process.getuid?.() === 0;
function refuseWrites(dir, on) {
  if (asRoot) execFileSync('chattr', [on ? '+i' : '-i', dir]);
  else fs.chmodSync(dir, on ? 0o555 : 0o700);
}

let xvfb;
let page;
before(async () => {
  xvfb = await startXvfb();
  page = testPageDir('save-refused');
});
after(() => {
  xvfb.stop();
  fs.rmSync(page, { recursive: true, force: true });
});

test(
  'a folder that refuses writes: never "Saved", closing asks, and after the folder is back Ctrl+S saves and the picker is reached',
  { timeout: 120000 },
  async () => {
    const base = freshBase();
    const home = homeOf(base);
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page }));
    let locked = false;
    try {
      const ready = await waitForReport(base, 'ready', 40000);
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
      const [ox, oy] = originOf(info);
      const at = (p) => [String(ox + p.x), String(oy + p.y)];
      const board = fs.readdirSync(home).find((n) => /^[0-9a-f]{32}\.vantrel\.json$/.test(n));
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      await sleep(400);
      const seen = () => pageReports(base).length;
      const after = (mark, name) =>
        pageReports(base)
          .slice(mark)
          .filter((r) => r.name === name);

      refuseWrites(home, true);
      locked = true;
      const mark = seen();
      // A double click on the card edits its title in place; typing replaces it; Enter commits.
      await renameStarts(xvfb.display, base, at(ready.card));
      for (const key of ['l', 'o', 'c', 'k', 'e', 'd']) x(xvfb.display, X11_PROBE, ['key', key]);
      x(xvfb.display, X11_PROBE, ['key', 'Return']);
      const notice = await waitFor(
        () => after(mark, 'notice').find((n) => n.kind === 'bad'),
        15000,
        'the failure notice',
      );
      // One sentence, naming the board as its person knows it; the file on disk is for the log.
      assert.equal(
        notice.first,
        'Your latest changes to "Refused saves" were not saved because the projects folder refused the write; make the folder writable again, then press Ctrl+S.',
      );
      assert.equal(notice.lines, 1, 'said once, without a second line');
      assert.equal(notice.camel, false, 'the product is spelled one way');
      await sleep(300);
      screenshot(xvfb.display, 'save-refused-notice.png');
      // The autosave tries again while the folder refuses; none of it ever reads "Saved".
      await sleep(4000);
      const labels = after(mark, 'dot').map((d) => d.label);
      assert.ok(labels.length > 0, 'the dot changed');
      assert.ok(!labels.includes('Saved'), labels.join(' | '));
      assert.equal(labels.at(-1), notice.first, 'the saved dot says the same sentence');

      // Closing the window asks; "Cancel" keeps it open.
      const asked = seen();
      x(xvfb.display, X11_PROBE, ['close', win.id]);
      const question = await waitFor(() => after(asked, 'modal')[0], 15000, 'the quit question');
      assert.equal(question.title, 'Quit without your latest changes?');
      assert.match(
        question.body.first,
        /^Your latest changes were not saved because the projects folder refused the write/,
      );
      screenshot(xvfb.display, 'save-refused-quit-question.png');
      const cancel = question.buttons.find((b) => b.text === 'Cancel');
      x(xvfb.display, X11_PROBE, ['click', ...at(cancel), '1']);
      await sleep(4000); // past the quit watchdog: the window must still be there
      assert.equal(run.ended, null, 'the app stayed open');
      assert.ok(appWindow(xvfb.display), 'the window stayed');
      assert.ok(!after(mark, 'dot').some((d) => d.label === 'Saved'));

      // The folder takes writes again: Ctrl+S saves at once.
      refuseWrites(home, false);
      locked = false;
      const back = seen();
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      x(xvfb.display, X11_PROBE, ['click', ...at({ x: ready.card.x + 300, y: ready.card.y + 200 }), '1']);
      await sleep(200);
      x(xvfb.display, X11_PROBE, ['key', 'Control_L+s']);
      await waitFor(() => after(back, 'dot').some((d) => d.label === 'Saved'), 15000, 'the dot reading "Saved"');
      assert.equal(JSON.parse(fs.readFileSync(path.join(home, board), 'utf8')).nodes[ready.id].text, 'locked');

      // "Back to projects" from the product mark reaches the picker without a restart.
      const leaving = seen();
      x(xvfb.display, X11_PROBE, ['click', ...at(ready.mark), '1']);
      const confirm = await waitFor(() => after(leaving, 'modal')[0], 10000, 'the back-to-projects question');
      assert.equal(confirm.title, 'Back to projects?');
      x(xvfb.display, X11_PROBE, ['click', ...at(confirm.buttons.find((b) => b.text === 'Go back')), '1']);
      const picker = await waitFor(() => after(leaving, 'picker')[0], 20000, 'the board picker');
      assert.deepEqual(picker.rows, ['Refused saves']);
      await sleep(300);
      screenshot(xvfb.display, 'save-refused-back-at-picker.png');
      assert.deepEqual(
        pageReports(base).filter((r) => r.name === 'failed'),
        [],
      );
    } finally {
      if (locked) refuseWrites(home, false);
      stop(run);
    }
  },
);
