// A hostile PDF in the real window under Xvfb: a file whose opening runs JavaScript
// (app.alert(1)) and whose first page is one link to a loopback listener, dropped on a card.
// Its pages show, drawn by the page's own reader; no dialog stops the page (its heartbeats go
// on); a real click on the link, on "Next page" and on "Open outside" send nothing anywhere,
// and the window the PDF is opened in is drawn by the same reader.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import {
  X11_PROBE,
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
  x,
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { hostilePdf } from '../page/lib/pdf_fixtures.js';

let xvfb;
let page;
let listener;
const heard = [];
before(async () => {
  xvfb = await startXvfb();
  page = testPageDir('pdf-drop');
  listener = http.createServer((req, res) => {
    heard.push(`${req.method} ${req.url}`);
    res.end('seen');
  });
  await new Promise((r) => listener.listen(0, '127.0.0.1', r));
});
after(() => {
  xvfb.stop();
  listener.close();
  fs.rmSync(page, { recursive: true, force: true });
});

const beats = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean).length : 0);

test(
  'a PDF with an opening script dropped on a card in the window: pages shown, no dialog, beats go on, its link sends nothing',
  { timeout: 120000 },
  async () => {
    const base = freshBase();
    fs.writeFileSync(
      path.join(page, 'hostile.pdf'),
      hostilePdf(`http://127.0.0.1:${listener.address().port}/from-the-pdf`),
    );
    const trace = path.join(base, 'beats.txt');
    const run = launch(
      desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page, VANTREL_TEST_PAGE_WATCH_TRACE: trace }),
    );
    try {
      await waitForReport(base, 'dropped', 40000);
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      const info = x(xvfb.display, 'xwininfo', ['-id', win.id]);
      const [ox, oy] = originOf(info);
      const at = (p) => [String(ox + p.x), String(oy + p.y)];
      const one = await waitFor(
        () => pageReports(base).find((r) => r.name === 'pdf' && r.page === '1'),
        30000,
        'page 1 of the dropped PDF',
      );
      assert.equal(one.parent, true, 'the PDF card is a child of the card it was dropped on');
      assert.ok(one.dark > 1000, `page 1 shows its band and words (${one.dark} dark pixels)`);
      // A dialog raised by the document would stop the page: its beats go on instead.
      const before = beats(trace);
      await sleep(300);
      screenshot(xvfb.display, 'pdf-hostile-window.png');
      x(xvfb.display, X11_PROBE, ['click', ...at(one.at), '1']);
      await waitFor(() => beats(trace) >= before + 3, 15000, 'three more heartbeats');
      x(xvfb.display, X11_PROBE, ['click', ...at(one.next), '1']);
      const two = await waitFor(
        () => pageReports(base).find((r) => r.name === 'pdf' && r.page === '2'),
        15000,
        'page 2',
      );
      assert.notEqual(two.sum, one.sum, 'page 2 differs from page 1');
      await sleep(300);
      screenshot(xvfb.display, 'pdf-hostile-window-page-2.png');
      // Opened outside its card it gets a window of its own, drawn by the same reader: the page
      // goes on beating and nothing is sent.
      const beating = beats(trace);
      x(xvfb.display, X11_PROBE, ['click', ...at(two.outside), '1']);
      await waitFor(
        () => windowsTitled(xvfb.display, 'Vantrel — opened file').length > 0,
        10000,
        "the opened PDF's window",
      );
      await waitFor(() => beats(trace) >= beating + 3, 15000, 'three more heartbeats');
      screenshot(xvfb.display, 'pdf-hostile-opened-window.png');
      assert.deepEqual(heard, [], "nothing reached the link's address");
      assert.deepEqual(
        pageReports(base).filter((r) => r.name === 'failed'),
        [],
      );
    } finally {
      stop(run);
    }
  },
);
