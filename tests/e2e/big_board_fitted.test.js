// Big boards in Chromium, through the page host, with the input a user gives (the browser's own
// mouse and keys):
//   - boards of 1k, 20k and 50k cards fitted with the key 0 show their shape. Read by the pixels
//     of a screenshot: the marks of the cards stand out from the background, span the rectangle
//     the board was fitted to and stay within it (and a mark's least size); each dot is a mark of
//     at least MARK_PX device pixels; the top bar's node count is read whole;
//   - ordinary use at 1k and 20k (a drag of 10 s, quick flicks, the wheel in to reading zoom and
//     out again, pans there) leaves no fault recorded: the motion gate's watchdog is for stalls.
// Screenshots go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from './lib/browser.js';
import { ROOT, startHost } from './lib/page_host.js';
import { openBoard } from './lib/picker.js';
import { fittedMarks } from './lib/fitted-marks.js';
import { writeBigBoard } from '../../bench/lib/big-board.mjs';
import { MARK_PX, markOf } from '../../dist-app/src/render/render-tiles.js';

const ARTIFACTS = path.join(ROOT, 'test-artifacts');

// What the page says of the fitted view: the board's rectangle and the viewport on the page, the
// tiles' level, the node count's text and whether its box holds it, the faults recorded.
function fittedView() {
  const { renderer: r } = globalThis.vantrel;
  const v = r.viewport.getBoundingClientRect();
  const { x, y, scale } = r.camera;
  const b = r.contentBounds();
  const count = document.querySelector('[data-chrome-key="node-count"]');
  return {
    scale,
    dpr: devicePixelRatio,
    level: r.stats().tiles.level,
    view: { x0: v.left, y0: v.top, x1: v.right, y1: v.bottom },
    board: {
      x0: v.left + x + b.minX * scale,
      y0: v.top + y + b.minY * scale,
      x1: v.left + x + b.maxX * scale,
      y1: v.top + y + b.maxY * scale,
    },
    count: { text: count.textContent, whole: count.scrollWidth <= count.clientWidth, hidden: !count.offsetParent },
  };
}

// One browser for the file, and each board seeded and opened once: the boards both groups use
// stay open from the first group's look at them to the second group's use of them.
let browser;
const opened = new Map(); // cards → { host, page }
before(async () => {
  browser = await openBrowser();
  fs.mkdirSync(ARTIFACTS, { recursive: true });
});
after(async () => {
  for (const cards of [...opened.keys()]) await closeBoard(cards);
  await browser?.close();
});

async function closeBoard(cards) {
  const board = opened.get(cards);
  opened.delete(cards);
  await board?.page.close().catch(() => {});
  await board?.host.stop();
}

// A board of `cards` opened in a page of its own (or the one already open), for `act(page)`;
// the board is closed after it unless `keep` holds it for a later test.
async function onBoard(cards, act, { keep = false } = {}) {
  let board = opened.get(cards);
  if (!board) {
    const host = await startHost({ args: ['--max-body-bytes', String(64 << 20)] });
    board = { host, page: await browser.newPage() };
    opened.set(cards, board);
    try {
      writeBigBoard(host.home, cards);
      await board.page.setViewportSize({ width: 1280, height: 800 });
      await openBoard(board.page, host.url, { ms: 180000 });
    } catch (error) {
      await closeBoard(cards);
      throw error;
    }
  } else {
    // A page left open behind others is brought back in front: Chromium holds back the frames
    // of a page in the background, and the waits on frames would wait for ever.
    await board.page.bringToFront();
  }
  try {
    return await act(board.page);
  } finally {
    if (!keep) await closeBoard(cards);
  }
}

// In the page: the board at rest and drawn (in `tier`, when given).
const atRest = (tier) => {
  const s = globalThis.vantrel.renderer.stats();
  return s.tiles.ready && s.motion === 'idle' && !s.building && !s.pending && (!tier || s.tier === tier);
};
const faults = (page) => page.evaluate(async () => (await import('/src/app/registry.js')).faultList());

// The boards the second group uses too.
const USED = [1000, 20000];

describe('big boards fitted in Chromium show their shape', () => {
  for (const cards of [1000, 20000, 50000]) {
    test(`${cards} cards`, { timeout: 240000 }, async () => {
      await onBoard(
        cards,
        async (page) => {
          // a view nearer in first, so the key really fits the board
          await page.evaluate(() => globalThis.vantrel.renderer.setCamera({ scale: 1 }));
          await page.keyboard.press('0');
          await page.waitForFunction(atRest, 'dot', { timeout: 60000 });
          await page.waitForTimeout(300);
          const seen = await page.evaluate(fittedView);
          const shot = await page.screenshot({ path: path.join(ARTIFACTS, `big-board-${cards}-fitted-chromium.png`) });
          const label = JSON.stringify(seen);
          // the board fits the view's width: a wide, shallow tree
          assert.ok(seen.scale < 0.02, label);
          // each dot is a mark of at least MARK_PX device pixels on the screen
          const mark = markOf(seen.level);
          assert.ok(Math.min(mark.w, mark.h) * seen.scale * seen.dpr >= MARK_PX - 1e-9, label);
          // a mark reaches past its card by half its size at most (up to twice MARK_PX on screen)
          const marks = fittedMarks(shot, { board: seen.board, view: seen.view, slack: MARK_PX + 2 });
          const said = `${label} ${JSON.stringify(marks)}`;
          assert.ok(marks.inside > 2000, `not blank: ${said}`);
          assert.equal(marks.outside, 0, `nothing past the fitted rectangle: ${said}`);
          assert.ok(marks.spanX > 0.9 && marks.spanY > 0.6, `the marks span the board: ${said}`);
          assert.deepEqual(seen.count, { text: `${cards} nodes`, whole: true, hidden: false });
          assert.deepEqual(await faults(page), []);
        },
        { keep: USED.includes(cards) },
      );
    });
  }
});

describe('ordinary use of big boards in Chromium records no fault', () => {
  for (const cards of USED) {
    test(`${cards} cards: long drags, flicks, the wheel and pans`, { timeout: 240000 }, async () => {
      await onBoard(cards, async (page) => {
        await page.keyboard.press('0');
        await page.waitForFunction(atRest, '', { timeout: 60000 });
        const mid = await page.evaluate(() => {
          const r = globalThis.vantrel.renderer.viewport.getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        });
        // above the fitted board: bare board, where a drag pans
        const bare = { x: mid.x, y: mid.y - 200 };
        const drag = async (from, dx, dy, ms) => {
          await page.mouse.move(from.x, from.y);
          await page.mouse.down();
          const steps = Math.max(1, Math.round(ms / 16));
          for (let i = 1; i <= steps; i++) {
            const k = Math.sin((Math.PI * i) / steps);
            await page.mouse.move(from.x + dx * k, from.y + dy * k);
            await page.waitForTimeout(16);
          }
          await page.mouse.up();
        };
        // a drag of 10 s without a pause, longer than the watchdog's 8 s
        await drag(bare, 300, 120, 10000);
        // flicks, one after the other
        for (let i = 0; i < 12; i++) await drag(bare, i % 2 ? -90 : 90, 20, 80);
        // the wheel in to reading zoom, pans there, and out again
        await page.mouse.move(mid.x, mid.y);
        for (let i = 0; i < 40; i++) {
          await page.mouse.wheel(0, -100);
          await page.waitForTimeout(40);
        }
        for (let i = 0; i < 4; i++) await drag(mid, 200, i % 2 ? -80 : 80, 2500);
        await page.mouse.move(mid.x, mid.y);
        for (let i = 0; i < 40; i++) {
          await page.mouse.wheel(0, 100);
          await page.waitForTimeout(40);
        }
        await page.waitForFunction(atRest, '', { timeout: 60000 });
        assert.deepEqual(await faults(page), []);
      });
    });
  }
});
