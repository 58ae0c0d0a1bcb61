// Every export of a 1k-card and a 20k-card board (seeded boards), in Chromium through the page
// test host: time to build each export and hand it to the writer, and the JS heap it takes.
//   - the writer is a stand-in that only takes the size, so the figures are the page's work;
//   - heap, over a collected heap before the export: "peak" is the highest reading of the used
//     JS heap from a 5 ms sampler (which only gets to run while an export waits, as the PNG
//     does) and one reading right after the export, before any collection; "kept" is the
//     reading after a collection with the result still referenced (V8 keeps large strings
//     outside the counted heap, so text exports show next to nothing there);
//   - baseline from the same rounds: JSON.stringify of the same board (one pass over every card).
// Each round runs every export and the baseline on both boards, the order of the boards and of
// the exports reversed every other round; min / median / max of each time and of the ratios
// (export / JSON.stringify, and 20k / 1k, which would be 20 if linear).
// Run (after ./scripts/build.sh test): node bench/exports.bench.mjs [rounds]
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CHROMIUM, CHROMIUM_FLAGS } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { generateBoard } from '../tests/page/fixtures/board-gen.js';
import { installInPage, interleaveFigures, median, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 3);
const SIZES = [1000, 20000];
const ROWS = ['markdown', 'mermaid', 'opml', 'csv', 'svg', 'png', 'html', 'docx'];

// In the page: one round of every export and the baseline on the board of `size` cards, in the
// round's order; per export its time, heap peak and kept heap, and the size of what it made.
async function exportRound({ size, rows, round }) {
  const board = globalThis.benchBoards[size];
  const core = await import('/src/export/core.js');
  const text = await import('/src/export/text.js');
  const raster = await import('/src/export/raster.js');
  const html = await import('/src/export/html.js');
  const docx = await import('/src/export/docx.js');
  const makers = {
    markdown: () => text.toMarkdown(board),
    mermaid: () => text.toMermaid(board),
    opml: () => text.toOPML(board),
    csv: () => text.toCSV(board),
    svg: () => raster.toSVG(board),
    png: () => raster.toPNGBlob(board),
    html: () => html.toHTML(board),
    docx: () => docx.toDocxBytes(board),
  };
  core.setExportWriter((blob) => ({ via: 'download', bytes: blob.size }));
  const heap = () => performance.memory.usedJSHeapSize;
  const out = {};
  for (const id of globalThis.benchRounds.orderOf(round, ['baseline', ...rows])) {
    globalThis.gc();
    const base = heap();
    let peak = base;
    const sampler = setInterval(() => (peak = Math.max(peak, heap())), 5);
    const t0 = performance.now();
    let made;
    if (id === 'baseline') made = JSON.stringify(board);
    else {
      made = await makers[id]();
      const payload = typeof made === 'string' ? { text: made } : { bytes: made };
      await core.writeExport({ name: `bench.${id}`, mime: 'application/octet-stream', ...payload });
    }
    const ms = performance.now() - t0;
    clearInterval(sampler);
    peak = Math.max(peak, heap());
    globalThis.gc();
    out[id] = {
      ms,
      peak: peak - base,
      kept: heap() - base,
      size: typeof made === 'string' ? made.length : (made.size ?? made.length),
    };
    made = null;
  }
  core.setExportWriter(null);
  return out;
}

const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: CHROMIUM,
  headless: true,
  chromiumSandbox: false,
  args: [...CHROMIUM_FLAGS, '--js-flags=--expose-gc --max-old-space-size=4096', '--enable-precise-memory-info'],
});
const host = await startHost({});
const mib = (b) => `${(b / 1048576).toFixed(1)} MiB`;
try {
  const page = await context.newPage();
  await openBoard(page, host.url);
  await installInPage(page);
  for (const size of SIZES) {
    const board = generateBoard({ seed: 5, size, fanout: 6, depth: 7, roots: 4 });
    await page.evaluate(({ size, board }) => ((globalThis.benchBoards ??= {})[size] = board), { size, board });
  }
  const runs = await interleaveFigures(
    rounds,
    Object.fromEntries(SIZES.map((size) => [size, (round) => page.evaluate(exportRound, { size, rows: ROWS, round })])),
  );
  const of = (size, id, key) => runs[size].map((r) => r[id][key]);
  for (const size of SIZES) {
    printTable(
      `every export of ${size} cards, against JSON.stringify of the same board`,
      ROWS.map((id) => ({
        name: id,
        measured: of(size, id, 'ms'),
        baseline: of(size, 'baseline', 'ms'),
      })),
      { baselineName: 'JSON.stringify' },
    );
    console.log('  heap over a collected base (peak: highest of the rounds; kept: median), size of the output:');
    for (const id of ['baseline', ...ROWS]) {
      const label = id === 'baseline' ? 'JSON.stringify' : id;
      console.log(
        `  ${label.padEnd(16)} peak ${mib(Math.max(...of(size, id, 'peak'))).padStart(10)}   kept ${mib(median(of(size, id, 'kept'))).padStart(10)}   out ${mib(of(size, id, 'size')[0])}`,
      );
    }
    console.log('');
  }
  const [small, large] = SIZES;
  printTable(
    `${large / 1000}k / ${small / 1000}k time, round by round (20 would be linear)`,
    ['baseline', ...ROWS].map((id) => ({
      name: id === 'baseline' ? 'JSON.stringify' : id,
      measured: of(large, id, 'ms'),
      baseline: of(small, id, 'ms'),
    })),
    { measuredName: `${large / 1000}k`, baselineName: `${small / 1000}k` },
  );
  const peakOf = (size, id) => Math.max(1, ...of(size, id, 'peak'));
  console.log(
    `peak heap ${large / 1000}k / ${small / 1000}k (highest of the rounds): ${['baseline', ...ROWS].map((id) => `${id} ${(peakOf(large, id) / peakOf(small, id)).toFixed(1)}`).join(', ')}`,
  );
} finally {
  await context.close();
  await host.stop();
  fs.rmSync(profile, { recursive: true, force: true });
}
