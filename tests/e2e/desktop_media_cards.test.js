// Media cards in the real window under Xvfb, on the app's own boot and native store: a picture
// chosen through its card's chooser (a real click, a scripted open dialog) shows, a clip plays
// and seeks with the transport, the PDF card's "Next page" shows page 2, drawn by the page's reader,
// marks drawn on the picture survive a reload of the page, and the clip's still, made from the
// loopback stream, shows on its plate after the reload.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  X11_PROBE,
  x,
  appWindow,
  windowsTitled,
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
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { pngOf } from './lib/media_files.js';
import { numberedPdf } from '../page/lib/pdf_fixtures.js';

let xvfb;
let dir;
before(async () => {
  xvfb = await startXvfb();
  dir = testPageDir('media-desktop', { shared: 'cards-window' });
  fs.mkdirSync(path.join(dir, 'assets'));
  execFileSync('gst-launch-1.0', [
    '-q',
    'videotestsrc',
    'num-buffers=120',
    '!',
    'video/x-raw,width=320,height=240,framerate=30/1',
    '!',
    'vp8enc',
    'deadline=1',
    '!',
    'webmmux',
    '!',
    'filesink',
    `location=${path.join(dir, 'assets', 'clip.webm')}`,
  ]);
  fs.writeFileSync(path.join(dir, 'assets', 'pages.pdf'), numberedPdf(3));
});
after(() => {
  xvfb.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

test('in the real window: chooser, clip, PDF page 2, marks after a reload', async () => {
  const base = freshBase();
  const picture = path.join(base, 'chosen.png');
  fs.writeFileSync(
    picture,
    pngOf(120, 80, (px, py) => [px * 2, 200, py * 3]),
  );
  const dialogs = path.join(base, 'dialogs.json');
  fs.writeFileSync(dialogs, JSON.stringify([picture]));
  const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir, VANTREL_TEST_DIALOGS: dialogs }));
  try {
    const first = await waitFor(
      () => pageReports(base).find((r) => r.name === 'choose' || r.name === 'failed'),
      60000,
      'the cards',
    );
    assert.equal(first.name, 'choose', JSON.stringify(first));
    const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
    await sleep(300);
    const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
    const [left, top] = originOf(info);
    screenshot(xvfb.display, 'desktop-media-before-choose.png');
    x(xvfb.display, X11_PROBE, ['click', String(left + first.x), String(top + first.y), '1']);
    const shown = await waitFor(
      () => pageReports(base).find((r) => r.name === 'picture' || r.name === 'failed'),
      30000,
      'the chosen picture',
    );
    assert.equal(shown.name, 'picture', JSON.stringify(shown));
    assert.deepEqual([shown.width, shown.height], [120, 80]);
    assert.match(shown.ref, /^sha256:[0-9a-f]{64}$/);
    const clip = await waitFor(
      () => pageReports(base).find((r) => r.name === 'clip' || r.name === 'failed'),
      40000,
      'the clip',
    );
    assert.equal(clip.name, 'clip', JSON.stringify(clip));
    assert.deepEqual([clip.played, clip.duration], [true, 4]);
    // The rail's middle asks for 2 s; the engine may land on a nearby frame.
    assert.ok(Math.abs(clip.seekedTo - 2) <= 0.2, `sought to ${clip.seekedTo}`);
    // The page's own PDF reader draws the page: the paper differs between page 1 and page 2.
    const one = await waitFor(
      () => pageReports(base).find((r) => r.name === 'pdf-one' || r.name === 'failed'),
      30000,
      'page 1',
    );
    assert.equal(one.name, 'pdf-one', JSON.stringify(one));
    const page1 = screenshot(xvfb.display, 'desktop-pdf-page-1.png');
    const pdf = await waitFor(
      () => pageReports(base).find((r) => r.name === 'pdf' || r.name === 'failed'),
      30000,
      'the PDF',
    );
    assert.equal(pdf.name, 'pdf', JSON.stringify(pdf));
    assert.equal(pdf.chip, '2 / 3');
    assert.equal(pdf.page, '2');
    assert.equal(pdf.label, 'Page 2 of this PDF');
    const page2 = screenshot(xvfb.display, 'desktop-media-cards.png');
    const crop = `${pdf.w}x${pdf.h}+${left + pdf.x}+${top + pdf.y}`;
    const cut = (file, name) => {
      const out = path.join(base, name);
      execFileSync('convert', [file, '-crop', crop, '+repage', out]);
      return out;
    };
    const a = cut(page1, 'page1.png');
    const b = cut(page2, 'page2.png');
    fs.copyFileSync(b, path.join(path.dirname(page2), 'desktop-pdf-page-2-paper.png'));
    const differing = (() => {
      try {
        return execFileSync('compare', ['-metric', 'AE', a, b, 'null:'], {
          encoding: 'utf8',
          stdio: ['ignore', 'pipe', 'pipe'],
        });
      } catch (error) {
        return String(error.stderr);
      }
    })();
    assert.ok(Number.parseFloat(differing) > 1500, `page 2 looks like page 1 (${differing})`);
    const still = await waitForReport(base, 'still', 30000);
    assert.match(String(still.poster), /^sha256:[0-9a-f]{64}$/, `the clip got no still from ${still.stream}`);
    assert.equal(still.posterSteps, 0, `making the still is no undo step (undo would take back ${still.undoes})`);
    assert.match(still.stream, /^http:\/\/127\.0\.0\.1:\d+\/…$/, 'the clip streams from the loopback port');
    const marked = await waitForReport(base, 'marked', 20000);
    assert.deepEqual(marked, { name: 'marked', ok: true, count: 2 });
    const again = await waitFor(
      () => pageReports(base).find((r) => r.name === 'done' || (r.name === 'failed' && r !== first)),
      40000,
      'the reload',
    );
    assert.equal(again.name, 'done', JSON.stringify(pageReports(base)));
    const shownStill = pageReports(base).find((r) => r.name === 'still-shown');
    assert.equal(shownStill.poster, still.poster, 'the still was saved with the board');
    assert.deepEqual([shownStill.width, shownStill.height], [320, 240], 'the plate shows the still after the reload');
    const reloaded = pageReports(base).find((r) => r.name === 'reloaded');
    assert.deepEqual(reloaded, { name: 'reloaded', marks: 2, drawn: 2 });
    await sleep(500);
    screenshot(xvfb.display, 'desktop-media-cards-reloaded.png');
    // The stored picture opens outside in a window of its own.
    const button = await waitForReport(base, 'open-button', 10000);
    x(xvfb.display, X11_PROBE, ['click', String(left + button.x), String(top + button.y), '1']);
    assert.deepEqual(await waitForReport(base, 'opened', 10000), { name: 'opened', opened: true });
    await waitFor(
      () => windowsTitled(xvfb.display, 'Vantrel — opened file').length > 0,
      10000,
      'the opened file window',
    );
    await sleep(800);
    screenshot(xvfb.display, 'desktop-media-opened-file.png');
  } finally {
    stop(run);
  }
});
