// The window's navigation rule in the real window under Xvfb: nothing the page's content does
// makes the app send a request elsewhere. A loopback listener stands for any other address;
// a frame, a link in a frame's own document, a form post, a window nobody clicked for,
// `location.href`, and a PDF whose page is one link, clicked for real in the window its card
// opens outside, must reach it with no byte at all.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  X11_PROBE,
  x,
  appWindow,
  windowsTitled,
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
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { linkedPdf } from '../page/lib/pdf_fixtures.js';

let xvfb, listener, base;
const heard = [];
before(async () => {
  xvfb = await startXvfb();
  listener = http.createServer((req, res) => {
    heard.push(`${req.method} ${req.url}`);
    res.end('ok');
  });
  // A connection counts, whatever it sends.
  listener.on('connection', () => heard.push('connection'));
  await new Promise((resolve) => listener.listen(0, '127.0.0.1', resolve));
  base = `http://127.0.0.1:${listener.address().port}`;
});
after(() => {
  xvfb.stop();
  listener.close();
});

test('in the real window: no frame, link, form, window or address sends anything elsewhere', async () => {
  const dir = testPageDir('nav-window', { shared: 'cards-window' });
  fs.writeFileSync(path.join(dir, 'listener.txt'), base);
  fs.writeFileSync(path.join(dir, 'hostile.pdf'), linkedPdf(`${base}/pdf-link?board=secret`));
  const home = freshBase();
  const run = launch(desktopEnv(xvfb.display, home, { VANTREL_TEST_PAGE_DIR: dir }));
  try {
    const stayed = await waitFor(
      () => pageReports(home).find((r) => r.name === 'stayed' || r.name === 'failed'),
      60000,
      'the scripted steps',
    );
    assert.equal(stayed.name, 'stayed', JSON.stringify(stayed));
    assert.match(stayed.href, /^vantrel:\/\/app\//, 'the page stayed where it was');
    const pdf = await waitFor(
      () => pageReports(home).find((r) => r.name === 'pdf' || r.name === 'failed'),
      60000,
      'the PDF card',
    );
    assert.equal(pdf.name, 'pdf', JSON.stringify(pdf));
    const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
    const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
    const [left, top] = originOf(info);
    screenshot(xvfb.display, 'navigation-pdf-card.png');

    // "Open outside" for real, then a real click on the PDF's page, which is all link.
    x(xvfb.display, X11_PROBE, ['click', String(left + pdf.x), String(top + pdf.y), '1']);
    const opened = await waitFor(
      () => windowsTitled(xvfb.display, 'Vantrel — opened file')[0],
      10000,
      'the opened PDF window',
    );
    await sleep(2500);
    const pdfInfo = x(xvfb.display, 'xwininfo', ['-id', opened]);
    const at = (key) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(pdfInfo)[1]);
    const cx = at('Absolute upper-left X') + Math.round(at('Width') / 2);
    const cy = at('Absolute upper-left Y') + Math.round(at('Height') / 2);
    x(xvfb.display, X11_PROBE, ['click', String(cx), String(cy), '1']);
    await sleep(2500);
    screenshot(xvfb.display, 'navigation-pdf-link-clicked.png');

    // The page still answers after all of it, and nothing reached the listener.
    const last =
      pageReports(home)
        .filter((r) => r.name === 'alive')
        .at(-1)?.beat ?? 0;
    await waitFor(
      () => pageReports(home).some((r) => r.name === 'alive' && r.beat > last + 1),
      10000,
      'the page to keep answering',
    );
    assert.equal(run.ended, null, 'the app is running');
    assert.deepEqual(heard, [], `the listener heard: ${heard.join(', ')}`);
    assert.equal(windowsTitled(xvfb.display, 'Vantrel — opened file').length, 1, 'the link opened no window');
  } finally {
    stop(run);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
