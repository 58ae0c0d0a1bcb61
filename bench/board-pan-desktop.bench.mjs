// The board drawing figures of board-pan.bench.mjs in the real window (WebKitGTK under Xvfb):
// the board test page, with a generated board of 1k and then 20k cards, runs the scripted
// pan, wheel zoom and one-card edits itself and reports through the shell log.
// Run (after ./scripts/build.sh test): node bench/board-pan-desktop.bench.mjs [seconds]
import fs from 'node:fs';
import path from 'node:path';
import { desktopEnv, freshBase, launch, pageReports, startXvfb, stop, waitForReport } from '../tests/e2e/desktop/harness.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';

const seconds = Number(process.argv[2] || 10);
const xvfb = await startXvfb();
const results = {};
try {
  for (const cards of [1000, 20000]) {
    const base = freshBase();
    const dir = testPageDir('board');
    fs.writeFileSync(path.join(dir, 'board-config.json'), JSON.stringify({ cards, bench: true, benchMs: seconds * 1000, zooms: ['reading', 'whole'] }));
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
    try {
      await waitForReport(base, 'bench-done', 60000 + 4 * seconds * 1000 + cards * 20);
      const reports = pageReports(base);
      const p = ([p50, p95, p99, frames]) => ({ p50, p95, p99, frames });
      results[cards] = {
        idle: p(reports.find((r) => r.name === 'bench-idle').idle),
        runs: reports.filter((r) => r.name === 'bench-run').map((r) => ({
          zoom: r.zoom, mounted: r.mounted, pan: { ...p(r.all), pan: p(r.pan), zoom: p(r.wheel) }, edit: p(r.edit),
        })),
      };
    } finally {
      stop(run);
      fs.rmSync(dir, { recursive: true, force: true });
    }
  }
} finally {
  xvfb.stop();
}

const f = (p) => `p50 ${p.p50} ms  p95 ${p.p95} ms  p99 ${p.p99} ms  (${p.frames} frames)`;
console.log(`WebKitGTK, idle frame interval (baseline): ${f(results[1000].idle)}`);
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
