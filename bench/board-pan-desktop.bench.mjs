// The board drawing figures of board-pan.bench.mjs in the real window (WebKitGTK under Xvfb):
// the board test page, with a generated board of 20 cards (the floor: a moving frame when the
// board costs nothing), 1k and 20k cards, runs the scripted pan, wheel zoom and one-card edits
// itself and reports through the shell log. The boards run in alternating order over the
// rounds; figures are the median of the rounds, with the p95's min and max.
// Run (after ./scripts/build.sh test): node bench/board-pan-desktop.bench.mjs [seconds] [rounds]
import fs from 'node:fs';
import path from 'node:path';
import { desktopEnv, freshBase, launch, pageReports, startXvfb, stop, waitForReport } from '../tests/e2e/desktop/harness.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';

const seconds = Number(process.argv[2] || 10);
const rounds = Math.max(1, Number(process.argv[3] || 2));
const SIZES = [20, 1000, 20000];
const xvfb = await startXvfb();
const results = Object.fromEntries(SIZES.map((n) => [n, []]));
try {
  for (let round = 0; round < rounds; round++) {
    for (const cards of round % 2 ? [...SIZES].reverse() : SIZES) {
      const base = freshBase();
      const dir = testPageDir('board');
      fs.writeFileSync(path.join(dir, 'board-config.json'), JSON.stringify({ cards, bench: true, benchMs: seconds * 1000, zooms: ['reading', 'whole'] }));
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
      try {
        await waitForReport(base, 'bench-done', 60000 + 4 * seconds * 1000 + cards * 20);
        const reports = pageReports(base);
        const p = ([p50, p95, p99, frames]) => ({ p50, p95, p99, frames });
        results[cards].push({
          idle: p(reports.find((r) => r.name === 'bench-idle').idle),
          runs: reports.filter((r) => r.name === 'bench-run').map((r) => ({
            zoom: r.zoom, mounted: r.mounted, pan: { ...p(r.all), pan: p(r.pan), zoom: p(r.wheel), draw: p(r.draw) }, edit: p(r.edit),
          })),
        });
      } finally {
        stop(run);
        fs.rmSync(dir, { recursive: true, force: true });
      }
      console.error(`round ${round + 1}: ${cards} cards done`);
    }
  }
} finally {
  xvfb.stop();
}

const median = (xs) => {
  const s = xs.filter((x) => typeof x === 'number').sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : null;
};
const spread = (xs) => (xs.length > 1 ? ` [p95 min ${Math.min(...xs)}, max ${Math.max(...xs)}]` : '');
const line = (list) => `p50 ${median(list.map((p) => p.p50))} ms  p95 ${median(list.map((p) => p.p95))} ms  p99 ${median(list.map((p) => p.p99))} ms${spread(list.map((p) => p.p95))}  (${median(list.map((p) => p.frames))} frames)`;
const runOf = (cards, zoom) => results[cards].map((r) => r.runs.find((x) => x.zoom === zoom));

console.log(`WebKitGTK, rounds: ${rounds}, ${seconds} s per pan and zoom`);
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
