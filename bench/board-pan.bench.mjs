// Board drawing figures, Chromium headless through the page test host (the board test page:
// the renderer over a generated board laid out on a grid):
//   - a scripted pan (pointer events on the empty board) then wheel zooms, for 10 s each at a
//     reading zoom (scale 1), with the whole board fitted, and fitted from reading zoom as the
//     pan starts: the intervals between animation frames, p50 / p95 / p99 and the longest, and
//     the renderer's own script time per drawn frame;
//   - one-card edits: from `mutate` to the end of the next drawn frame;
//   - baselines from the same run: the idle frame interval, the same pan and zoom over an
//     empty board (what a moving frame costs when the board costs nothing: the floor), and the
//     1k board against the largest.
// Boards of 0, 20, 1k, 20k and 50k cards unless the third argument lists others.
// The boards run in alternating order over the rounds; figures are the median of the rounds,
// with the p95's min and max.
// Then the real page over seeded boards (bench/lib/chromium-session.mjs: 1 card, then 1k, 20k
// and 50k unless the fourth argument lists others) with Chromium's own input: Fit, 40 wheel
// notches to the reading zoom, a pan there, 40 notches back. Each session's wheel p95 (the
// notches in and out together) against the pan's p95 at the reading zoom in the same session,
// the time from the last notch to the screen complete, and the faults recorded (the motion
// gate's watchdog among them).
// Run (after ./scripts/build.sh test):
//   node bench/board-pan.bench.mjs [seconds] [rounds] [sizes] [app sizes]  ("-" leaves a part out)
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';
import { printPanReport, printWheelReport, ZOOMS } from './lib/pan-report.mjs';
import { wheelSession } from './lib/chromium-session.mjs';
import fs from 'node:fs';

const seconds = Number(process.argv[2] || 10);
const rounds = Math.max(1, Number(process.argv[3] || 2));
const sizesArg = (i, all) => (process.argv[i] === '-' ? [] : (process.argv[i] ?? all).split(',').map(Number));
const SIZES = sizesArg(4, '0,20,1000,20000,50000');
const APP_SIZES = sizesArg(5, '1,1000,20000,50000');
const dir = testPageDir('board');
const host = await startHost({ pageDir: dir });
const browser = await openBrowser();
const results = Object.fromEntries(SIZES.map((n) => [n, []]));
const sessions = Object.fromEntries(APP_SIZES.map((n) => [n, []]));
try {
  for (let round = 0; round < rounds; round++) {
    for (const cards of round % 2 ? [...SIZES].reverse() : SIZES) {
      const page = await browser.newPage();
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(new URL(`./?cards=${cards}${cards ? '' : '&empty'}`, host.url).href);
      await page.waitForFunction(() => window.boardTest?.bench, null, { timeout: 120000 });
      results[cards].push(
        await page.evaluate(([ms, zooms]) => window.boardTest.bench(zooms, ms), [seconds * 1000, ZOOMS]),
      );
      await page.close();
      console.error(`round ${round + 1}: ${cards} cards done`);
    }
    for (const cards of round % 2 ? [...APP_SIZES].reverse() : APP_SIZES) {
      sessions[cards].push(await wheelSession(browser, cards));
      console.error(`round ${round + 1}: the app over ${cards} cards done`);
    }
  }
} finally {
  await browser.close();
  await host.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

if (SIZES.length) printPanReport(results, SIZES, `rounds: ${rounds}, ${seconds} s per pan and zoom`);
if (APP_SIZES.length) printWheelReport(sessions, APP_SIZES, rounds);
