// Opening a board in the real window (WebKitGTK under Xvfb): from the app's exec to the first
// frame that shows the opened board, for generated boards of 1k, 20k and 50k cards (bench/lib/
// big-board.mjs), against a board of one card in the same rounds. The page passes the picker as
// soon as its list shows (tests/e2e/pages/big-board-window). Also the resident memory of the
// app and its web processes at that frame, against the one-card board's.
// Run (after ./scripts/build.sh test): node bench/board-open-desktop.bench.mjs [rounds] [sizes]
import fs from 'node:fs';
import {
  desktopEnv,
  freshBase,
  homeOf,
  launch,
  pageReports,
  startXvfb,
  stop,
  waitForReport,
} from '../tests/e2e/desktop/harness.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';
import { writeBigBoard } from './lib/big-board.mjs';
import { spread } from './lib/rounds.mjs';
import { treeRss } from './lib/proc-memory.mjs';

const rounds = Math.max(1, Number(process.argv[2] || 3));
const SIZES = (process.argv[3] ?? '1,1000,20000,50000').split(',').map(Number);

const xvfb = await startXvfb();
const results = Object.fromEntries(SIZES.map((n) => [n, []]));
const dir = testPageDir('big-board-window');
try {
  for (let round = 0; round < rounds; round++) {
    for (const cards of round % 2 ? [...SIZES].reverse() : SIZES) {
      const base = freshBase();
      writeBigBoard(homeOf(base), cards);
      const execAt = Date.now();
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
      try {
        const drawn = await waitForReport(base, 'first-draw', 400000);
        const rssKb = treeRss(run.proc.pid);
        const booted = pageReports(base).find((r) => r.name === 'first-draw');
        const opened = await waitForReport(base, 'open-steps', 20000);
        // each step's moment since the exec
        const steps = Object.fromEntries(Object.entries(opened.steps).map(([k, v]) => [k, booted.origin + v - execAt]));
        const [frame] = opened.fetched;
        if (frame) steps['frame fetched'] = booted.origin + frame[1] - execAt;
        if (frame) steps['frame fetch took'] = frame[1] - frame[0];
        results[cards].push({ ms: drawn.at - execAt, boot: booted.booted - execAt, mb: rssKb / 1024, steps });
      } finally {
        stop(run);
        await run.exit;
      }
      console.error(`round ${round + 1}: ${cards} cards opened in ${results[cards].at(-1).ms} ms`);
    }
  }
} finally {
  xvfb.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

const f = (v) => (Math.round(v * 10) / 10).toString();
const [floor] = SIZES;
console.log(
  `\nWebKitGTK, rounds: ${rounds}: exec to the first frame of the opened board (ms), resident memory of the app's processes then (MB)`,
);
console.log(
  'cards | exec to first draw min / median / max | to the booted store (median) | against the smallest board (median ratio) | memory median (MB) | against the smallest board',
);
console.log('\nthe open step by step: the moment each step ended since the exec, median (ms)');
for (const cards of SIZES) {
  const names = Object.keys(results[cards][0].steps);
  const cells = names.map((k) => `${k} ${f(spread(results[cards].map((r) => r.steps[k] ?? NaN)).median)}`);
  console.log(`${cards} | ${cells.join(' | ')}`);
}
console.log('');
for (const cards of SIZES) {
  const ms = spread(results[cards].map((r) => r.ms));
  const boot = spread(results[cards].map((r) => r.boot));
  const mb = spread(results[cards].map((r) => r.mb));
  const ratio = spread(results[cards].map((r, i) => r.ms / results[floor][i].ms));
  const mbRatio = spread(results[cards].map((r, i) => r.mb / results[floor][i].mb));
  console.log(
    `${cards} | ${f(ms.min)} / ${f(ms.median)} / ${f(ms.max)} | ${f(boot.median)} | ${f(ratio.median)}× | ${f(mb.median)} | ${f(mbRatio.median)}×`,
  );
}
