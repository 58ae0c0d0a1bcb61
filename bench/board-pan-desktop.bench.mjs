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
import { printPanReport } from './lib/pan-report.mjs';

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

printPanReport(results, SIZES, `WebKitGTK, rounds: ${rounds}, ${seconds} s per pan and zoom`);
