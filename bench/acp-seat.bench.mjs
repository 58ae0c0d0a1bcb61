// One poll of the ACP seat in Chromium, with a 65,536-character answer and 64 configuration
// options in the status: the status read, the snapshot copied, the listeners told and the ACP
// block's facts repainted (p50 and p99 of 50 polls per round). Baseline from the same rounds:
// the same status text parsed and its answer written into one element.
// Run: node bench/acp-seat.bench.mjs [rounds]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startFakeNative } from '../tests/e2e/lib/fake_native.js';
import { column, installInPage, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 9);
const PAGES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pages');

const browser = await openBrowser();
const native = await startFakeNative({ testPages: PAGES });
try {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await installInPage(page);
  await page.goto(new URL('__test/acp-seat/index.html', native.url).href);
  await page.waitForFunction(() => window.ready === true);
  const f = await page.evaluate((r) => window.run({ rounds: r }), rounds);
  const title = `ACP seat: one poll, ${f.answer}-character answer, ${f.options} options, ${f.facts} fact lines (50 polls per round)`;
  printTable(
    title,
    [
      { name: 'poll p50', measured: column(f.runs.poll, 'p50'), baseline: column(f.runs.plain, 'p50') },
      { name: 'poll p99', measured: column(f.runs.poll, 'p99'), baseline: column(f.runs.plain, 'p99') },
    ],
    { baselineName: 'parse + one element' },
  );
} finally {
  await native.close();
  await browser.close();
}
