// Every export of a 1k-card and a 20k-card board (seeded boards), in Chromium through the page
// test host: time to build each export and hand it to the writer, and the JS heap it takes.
//   - the writer is a stand-in that only takes the size, so the figures are the page's work;
//   - heap, over a collected heap before the export: "peak" is the highest reading of the used
//     JS heap from a 5 ms sampler (which only gets to run while an export waits, as the PNG
//     does) and one reading right after the export, before any collection; "kept" is the
//     reading after a collection with the result still referenced (V8 keeps large strings
//     outside the counted heap, so text exports show next to nothing there);
//   - baseline from the same run: JSON.stringify of the same board (one pass over every card).
// Run (after ./scripts/build.sh test): node bench/exports.bench.mjs [rounds]
import { chromium } from 'playwright-core';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { CHROMIUM, CHROMIUM_FLAGS } from '../tests/e2e/lib/browser.js';
import { startHost, waitFor } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { generateBoard } from '../tests/page/fixtures/board-gen.js';

const rounds = Number(process.argv[2] || 3);
const SIZES = [1000, 20000];
const ROWS = ['markdown', 'mermaid', 'opml', 'csv', 'svg', 'png', 'html', 'docx'];

async function measure({ board, rows, rounds }) {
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
  let written = 0;
  core.setExportWriter((blob) => ((written = blob.size), { via: 'download', bytes: blob.size }));
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const heap = () => performance.memory.usedJSHeapSize;
  const out = {};
  for (const id of ['baseline', ...rows]) {
    const times = [];
    const peaks = [];
    const kept = [];
    for (let r = 0; r < rounds; r++) {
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
      times.push(performance.now() - t0);
      clearInterval(sampler);
      peak = Math.max(peak, heap());
      globalThis.gc();
      kept.push(heap() - base);
      peaks.push(peak - base);
      out[`${id}.size`] = typeof made === 'string' ? made.length : (made.size ?? made.length);
      made = null;
    }
    out[id] = { ms: median(times), peak: Math.max(...peaks), kept: median(kept), size: out[`${id}.size`] };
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
  const results = {};
  for (const size of SIZES) {
    const board = generateBoard({ seed: 5, size, fanout: 6, depth: 7, roots: 4 });
    results[size] = await page.evaluate(measure, { board, rows: ROWS, rounds });
    console.log(`${size} cards, ${rounds} rounds (median time; heap over a collected base: peak sampled, kept with the result):`);
    for (const id of ['baseline', ...ROWS]) {
      const f = results[size][id];
      const label = id === 'baseline' ? 'baseline JSON.stringify' : id;
      console.log(`  ${label.padEnd(24)} ${f.ms.toFixed(1).padStart(8)} ms   peak ${mib(f.peak).padStart(10)}   kept ${mib(f.kept).padStart(10)}   out ${mib(f.size)}`);
    }
  }
  console.log('20k / 1k ratios (time; peak heap); 20 would be linear:');
  for (const id of ['baseline', ...ROWS]) {
    const a = results[SIZES[0]][id];
    const b = results[SIZES[1]][id];
    console.log(`  ${id.padEnd(24)} ${(b.ms / a.ms).toFixed(1).padStart(6)}   ${(b.peak / Math.max(1, a.peak)).toFixed(1).padStart(6)}`);
  }
} finally {
  await context.close();
  await host.stop();
  fs.rmSync(profile, { recursive: true, force: true });
}
