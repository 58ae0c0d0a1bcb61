// What a newcomer meets in the real window (WebKitGTK under Xvfb) at 960 x 640, reached with the
// real pointer and keys (XTest) and a real drag from a file manager's window: a right click on a
// second card opens that card's menu; the Due field takes a date typed as year-month-day and
// still opens its calendar from its button; the grid panel leaves
// the dock free; a dock tooltip leaves the tray free; a PDF dropped on a card lands beside its
// siblings, over no other card; the intro's fourth step keeps its words off the menu it opened.
// Each is kept as a picture in test-artifacts/.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  X11_PROBE,
  FAKE_DRAG_SOURCE,
  ARTIFACTS,
  appWindow,
  desktopEnv,
  freshBase,
  launch,
  pageReports,
  sleep,
  startXvfb,
  stop,
  waitFor,
  x,
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { numberedPdf } from '../page/lib/pdf_fixtures.js';

// [x, y, w, h] boxes: the area two of them share.
const shared = (a, b) => {
  if (!a || !b) return 0;
  const w = Math.min(a[0] + a[2], b[0] + b[2]) - Math.max(a[0], b[0]);
  const h = Math.min(a[1] + a[3], b[1] + b[3]) - Math.max(a[1], b[1]);
  return w > 0 && h > 0 ? w * h : 0;
};

let xvfb;
let dir;
before(async () => {
  xvfb = await startXvfb();
  dir = testPageDir('newcomer-window');
});
after(() => {
  xvfb.stop();
  fs.rmSync(dir, { recursive: true, force: true });
});

test(
  'a newcomer at 960 x 640: menus, the Due field, panels, tooltips, a dropped PDF, the intro',
  { timeout: 300000 },
  async () => {
    const base = freshBase();
    const pdfs = ['Notes.pdf', 'Plan.pdf'].map((name) => path.join(base, name));
    for (const file of pdfs) fs.writeFileSync(file, numberedPdf(2));
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
    const helpers = [];
    let win = null;
    let origin = [0, 0];
    let last = 0;
    // The page's reports come in numbered pieces; the latest whole one.
    const latest = () => {
      const pieces = pageReports(base).filter((r) => r.name === 'where');
      const top = pieces.at(-1)?.s;
      if (top === undefined) return null;
      for (let s = top; s > top - 3 && s > 0; s -= 1) {
        const mine = pieces.filter((p) => p.s === s);
        if (mine.length && mine.length === mine[0].n)
          return JSON.parse(
            mine
              .sort((a, b) => a.i - b.i)
              .map((p) => p.t)
              .join(''),
          );
      }
      return null;
    };
    // The first report made after the last act that satisfies `ok`.
    const next = (ok, what, ms = 10000) =>
      waitFor(
        () => {
          const r = latest();
          return r && r.seq > last && ok(r) ? r : null;
        },
        ms,
        what,
      ).then((r) => {
        last = r.seq;
        return r;
      });
    const probe = (...args) => x(xvfb.display, X11_PROBE, args.map(String));
    const centre = ([bx, by, bw, bh]) => [origin[0] + bx + Math.round(bw / 2), origin[1] + by + Math.round(bh / 2)];
    const clickAt = (b, button = 1) => probe('click', ...centre(b), button);
    const picture = (name) => x(xvfb.display, 'import', ['-window', win.id, path.join(ARTIFACTS, name)]);
    const key = async (k) => {
      probe('key', k);
      await sleep(120);
    };
    const settle = async () => {
      await sleep(700);
      const r = latest();
      last = r.seq - 1;
      return r;
    };
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    try {
      win = await waitFor(() => appWindow(xvfb.display), 30000, 'the main window');
      probe('focus', win.id);
      probe('resize', win.id, 960, 640);
      let at = await next((r) => r.w === 960 && r.h === 640 && r.roots.length === 3, 'the window at 960 x 640', 30000);
      origin = originOf(x(xvfb.display, 'xwininfo', ['-id', win.id]));
      const [first, second] = at.roots;

      // A click picks the first card; a right click on the second opens the second's own menu.
      clickAt(at.cards[first].b);
      at = await settle();
      clickAt(at.cards[second].b, 3);
      at = await next((r) => Object.keys(r.rows).length > 3, "the second card's menu");
      picture('newcomer-right-click-second-card.png');
      const labels = Object.keys(at.rows);
      assert.ok(labels.includes('Duplicate'), `the card's own menu: ${labels.join(' | ')}`);
      assert.ok(
        labels.at(-1).startsWith('Reparent and orphan — 1 card under'),
        `moving the first card under it stays at the foot: ${labels.join(' | ')}`,
      );
      await key('Escape');
      at = await settle();

      // The Due field takes a date typed with the keys.
      clickAt(at.cards[first].b);
      at = await settle();
      if (!at.named.due) {
        clickAt(at.keys['panel-inspector']);
        at = await next((r) => r.named.due, 'the inspector with its Due field');
      }
      clickAt(at.named.due);
      await sleep(400);
      for (const k of ['2', '0', '3', '1', 'minus', '0', '3', 'minus', '0', '5']) await key(k);
      at = await settle();
      picture('newcomer-due-typed.png');
      assert.equal(at.dueField, '2031-03-05', `the field holds what was typed (${JSON.stringify(at.dueField)})`);
      // Leaving the card keeps what was typed on it.
      clickAt(at.cards[second].b);
      at = await next((r) => r.due === '2031-03-05', 'the typed date on the card', 8000);
      clickAt(at.cards[first].b);
      at = await next((r) => r.dueField === '2031-03-05', 'the first card again');
      // The calendar is still there, behind the button beside the label.
      clickAt(at.named['due-calendar']);
      await sleep(800);
      picture('newcomer-due-calendar.png');
      await key('Escape');
      await key('Escape');
      at = await settle();
      if (at.named.due) clickAt(at.keys['panel-inspector']);
      at = await settle();

      // The grid panel, opened from the grid button's menu, leaves the dock free.
      clickAt(at.keys['view-grid'], 3);
      at = await next((r) => r.rows['Edit Grid Settings'], 'the grid button menu');
      clickAt(at.rows['Edit Grid Settings']);
      at = await next((r) => r.named['grid-panel'], 'the grid panel');
      at = await settle();
      picture('newcomer-grid-panel.png');
      assert.equal(
        shared(at.named['grid-panel'], at.named.dock),
        0,
        `grid ${at.named['grid-panel']} dock ${at.named.dock}`,
      );
      await key('Escape');
      await key('Escape');
      at = await settle();

      // With a card picked the tray shows; a dock button's tooltip leaves it free.
      clickAt(at.cards[first].b);
      at = await next((r) => r.named.tray, 'the tray');
      const [sx, sy] = centre(at.keys.search);
      probe('move', sx - 3, sy);
      await sleep(100);
      probe('move', sx, sy);
      at = await next((r) => r.named.tip && r.named.tray, 'the search button tooltip', 8000);
      picture('newcomer-dock-tooltip.png');
      assert.equal(shared(at.named.tip, at.named.tray), 0, `tip ${at.named.tip} tray ${at.named.tray}`);
      probe('move', origin[0] + 480, origin[1] + 300);
      await key('Escape');
      at = await settle();

      // Two PDFs dragged from a file manager's window and dropped on the first card become its
      // children, beside it, over no other card, also once their first pages are drawn.
      const source = spawn(FAKE_DRAG_SOURCE, ['1200', '760', ...pdfs], {
        env: { ...process.env, DISPLAY: xvfb.display },
        stdio: ['pipe', 'pipe', 'inherit'],
      });
      helpers.push(source);
      let said = '';
      source.stdout.on('data', (d) => {
        said += d;
      });
      await waitFor(() => said.includes('ready'), 10000, "the file manager's window");
      await sleep(300);
      const [tx, ty] = centre(at.cards[first].b);
      probe('press', 1280, 820, 1);
      for (let i = 1; i <= 20; i += 1) {
        probe('move', Math.round(1280 + ((tx - 1280) * i) / 20), Math.round(820 + ((ty - 820) * i) / 20));
        await sleep(30);
      }
      await sleep(600);
      probe('move', tx + 1, ty);
      await sleep(600);
      probe('release', 1);
      await waitFor(() => said.includes('sent'), 10000, 'the dropped list taken');
      at = await next(
        (r) => Object.values(r.cards).filter((c) => c.type === 'pdf').length === 2,
        'the PDF cards',
        20000,
      );
      await sleep(3000);
      at = await settle();
      // The inspector that opened for the new card is closed, so the picture shows them all.
      if (at.named.due) {
        clickAt(at.keys['panel-inspector']);
        at = await next((r) => !r.named.due, 'the inspector closed');
        at = await settle();
      }
      picture('newcomer-pdf-dropped.png');
      const dropped = Object.entries(at.cards).filter(([, c]) => c.type === 'pdf');
      for (const [pdfId, pdfCard] of dropped) {
        assert.equal(pdfCard.parent, first, 'each PDF hangs from the card it was dropped on');
        for (const [id, c] of Object.entries(at.cards))
          if (id !== pdfId) assert.equal(shared(c.b, pdfCard.b), 0, `the PDF ${pdfId} ${pdfCard.b} over ${id} ${c.b}`);
      }

      // The intro, run again from the File menu: its fourth step opens a card's menu, and its
      // words sit beside that menu, never over it.
      clickAt(at.keys['menu-file']);
      at = await next((r) => r.rows['Run intro again'], 'the File menu');
      clickAt(at.rows['Run intro again']);
      at = await next((r) => r.named['spot-card'], 'the intro');
      for (let i = 0; i < 3; i += 1) {
        probe('click', origin[0] + 940, origin[1] + 620, 1);
        await sleep(1200);
      }
      at = await next((r) => r.step.startsWith('Right-click anything') && r.named.menu, 'the intro at its fourth step');
      // The card is placed once the menu and the camera have stopped moving.
      await sleep(2200);
      at = await next(
        (r) => r.named['spot-card'] && r.named.menu && shared(r.named['spot-card'], r.named.menu) === 0,
        'the words placed clear of the menu',
        6000,
      ).catch(() => latest());
      picture('newcomer-intro-step-4.png');
      assert.equal(
        shared(at.named['spot-card'], at.named.menu),
        0,
        `words ${at.named['spot-card']} menu ${at.named.menu}`,
      );
    } catch (error) {
      if (win) picture('newcomer-failed.png');
      const l = latest();
      throw new Error(
        `${error.message}\nthe page's last report: ${JSON.stringify(l)?.slice(0, 3000)}\n${run.stderr.slice(-2000)}`,
      );
    } finally {
      for (const h of helpers) h.kill();
      stop(run);
    }
  },
);
