// Board drawing figures, Chromium headless through the page test host (the board test page:
// the renderer over a generated board laid out on a grid):
//   - a scripted pan (pointer events on the empty board) then wheel zooms, for 10 s each at a
//     reading zoom (scale 1) and with the whole board fitted: the intervals between animation
//     frames, p50 / p95 / p99;
//   - one-card edits: from `mutate` to the end of the next drawn frame;
//   - baselines from the same run: the idle frame interval, and the 1k board against the 20k.
// Run (after ./scripts/build.sh test): node bench/board-pan.bench.mjs [seconds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';
import fs from 'node:fs';

const seconds = Number(process.argv[2] || 10);
const dir = testPageDir('board');
const host = await startHost({ pageDir: dir });
const browser = await openBrowser();
const results = {};
try {
  for (const cards of [1000, 20000]) {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1280, height: 800 });
    await page.goto(new URL(`./?cards=${cards}`, host.url).href);
    await page.waitForFunction(() => window.boardTest?.bench, null, { timeout: 120000 });
    results[cards] = await page.evaluate((ms) => window.boardTest.bench(['reading', 'whole'], ms), seconds * 1000);
    await page.close();
  }
} finally {
  await browser.close();
  await host.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

const f = (p) => `p50 ${p.p50} ms  p95 ${p.p95} ms  p99 ${p.p99} ms  (${p.frames} frames)`;
console.log(`idle frame interval (baseline): ${f(results[1000].idle)}`);
for (const cards of [1000, 20000]) {
  for (const run of results[cards].runs) {
    console.log(`${cards} cards, ${run.zoom} (${run.mounted} mounted)`);
    console.log(`  pan + wheel zoom: ${f(run.pan)}`);
    console.log(`    of which pan: ${f(run.pan.pan)}`);
    console.log(`    of which wheel zoom: ${f(run.pan.zoom)}`);
    console.log(`  one-card edit to next frame: ${f(run.edit)}`);
  }
}
for (let i = 0; i < results[1000].runs.length; i++) {
  const a = results[1000].runs[i];
  const b = results[20000].runs[i];
  const r = (x, y) => (y > 0 ? (x / y).toFixed(2) : '-');
  console.log(`20k/1k ${a.zoom}: pan p95 ${r(b.pan.p95, a.pan.p95)}, edit p50 ${r(b.edit.p50, a.edit.p50)}`);
}
