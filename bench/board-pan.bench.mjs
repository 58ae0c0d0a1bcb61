// Board drawing figures, Chromium headless through the page test host (the board test page:
// the renderer over a generated board laid out on a grid):
//   - a scripted pan (pointer events on the empty board) then wheel zooms, for 10 s each at a
//     reading zoom (scale 1) and with the whole board fitted: the intervals between animation
//     frames, p50 / p95 / p99, and the renderer's own script time per drawn frame;
//   - one-card edits: from `mutate` to the end of the next drawn frame;
//   - baselines from the same run: the idle frame interval, the same pan and zoom over a board
//     of 20 cards (what a moving frame costs when the board costs nothing: the floor), and the
//     1k board against the 20k.
// The boards run in alternating order over the rounds; figures are the median of the rounds,
// with the p95's min and max.
// Run (after ./scripts/build.sh test): node bench/board-pan.bench.mjs [seconds] [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';
import fs from 'node:fs';

const seconds = Number(process.argv[2] || 10);
const rounds = Math.max(1, Number(process.argv[3] || 2));
const SIZES = [20, 1000, 20000];
const dir = testPageDir('board');
const host = await startHost({ pageDir: dir });
const browser = await openBrowser();
const results = Object.fromEntries(SIZES.map((n) => [n, []]));
try {
  for (let round = 0; round < rounds; round++) {
    for (const cards of round % 2 ? [...SIZES].reverse() : SIZES) {
      const page = await browser.newPage();
      await page.setViewportSize({ width: 1280, height: 800 });
      await page.goto(new URL(`./?cards=${cards}`, host.url).href);
      await page.waitForFunction(() => window.boardTest?.bench, null, { timeout: 120000 });
      results[cards].push(await page.evaluate((ms) => window.boardTest.bench(['reading', 'whole'], ms), seconds * 1000));
      await page.close();
      console.error(`round ${round + 1}: ${cards} cards done`);
    }
  }
} finally {
  await browser.close();
  await host.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

const median = (xs) => {
  const s = xs.filter((x) => typeof x === 'number').sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : null;
};
const spread = (xs) => (xs.length > 1 ? ` [p95 min ${Math.min(...xs)}, max ${Math.max(...xs)}]` : '');
// one figure line over the rounds: p50, p95, p99 medians and the p95's spread
const line = (list) => `p50 ${median(list.map((p) => p.p50))} ms  p95 ${median(list.map((p) => p.p95))} ms  p99 ${median(list.map((p) => p.p99))} ms${spread(list.map((p) => p.p95))}  (${median(list.map((p) => p.frames))} frames)`;
const runOf = (cards, zoom) => results[cards].map((r) => r.runs.find((x) => x.zoom === zoom));

console.log(`rounds: ${rounds}, ${seconds} s per pan and zoom`);
console.log(`idle frame interval (baseline): ${line(SIZES.flatMap((n) => results[n].map((r) => r.idle)))}`);
for (const zoom of ['reading', 'whole']) {
  for (const cards of SIZES) {
    const runs = runOf(cards, zoom);
    const floor = cards === 20 ? ' (baseline: the floor)' : '';
    console.log(`${cards} cards, ${zoom} (${median(runs.map((r) => r.mounted))} mounted)${floor}`);
    console.log(`  pan + wheel zoom: ${line(runs.map((r) => r.pan))}`);
    console.log(`    of which pan: ${line(runs.map((r) => r.pan.pan))}`);
    console.log(`    of which wheel zoom: ${line(runs.map((r) => r.pan.zoom))}`);
    console.log(`    renderer script per drawn frame: ${line(runs.map((r) => r.pan.draw))}`);
    console.log(`  one-card edit to next frame: ${line(runs.map((r) => r.edit))}`);
  }
}
const ratio = (x, y) => (x > 0 && y > 0 ? (x / y).toFixed(2) : '-');
for (const zoom of ['reading', 'whole']) {
  const p95 = (cards) => median(runOf(cards, zoom).map((r) => r.pan.p95));
  const edit = (cards) => median(runOf(cards, zoom).map((r) => r.edit.p50));
  console.log(`${zoom}: pan p95 20k/1k ${ratio(p95(20000), p95(1000))}, 20k/floor ${ratio(p95(20000), p95(20))}; edit p50 20k/1k ${ratio(edit(20000), edit(1000))}`);
}
