// The board drawing figures of board-pan.bench.mjs in the real window (WebKitGTK under Xvfb):
// the board test page, with an empty board (the floor: a moving frame when the board costs
// nothing) and generated boards of 20, 1k, 20k and 50k cards, runs the scripted pan, wheel zoom
// (at reading zoom, the whole board in view, and fitted from reading zoom as the pan starts)
// and one-card edits itself and reports through the shell log. The boards run in alternating
// order over the rounds; figures are the median of the rounds, with the p95's min and max and
// the longest frame. Also the resident memory of the app's processes when the board is ready
// and after the session, against each other and against the smallest board's.
//
// Then the app itself over seeded boards (bench/lib/big-board.mjs: 1 card, the floor, then 1k,
// 20k and 50k) with real input (XTest), as a user does it: Fit (the key 0), a drag of 2 s on the
// board, 40 wheel notches toward the reading zoom at the middle of the view, a pan of 2 s there,
// 40 notches back out. The page's own frame record (tests/e2e/pages/big-board-window) gives each
// step's longest frame, p50 and p95, and those of the whole session, against the one-card board
// in the same rounds, and the time from the wheel's last notch to the screen complete. Each round
// also measures the window's floors (bench/pages/engine-floor), what this engine and X server
// take whatever the board: for a pan, an empty page moving one opaque box the view's size and
// nothing else; for a zoom, a page scaling a screen of card-like boxes with a line of text each on
// every frame. The reading-zoom pan and the wheels are set against those floors, measured again
// just before each session.
// With BENCH_BASE_APP set to a folder of page files (another checkout's dist-app), every app
// session runs once with those and once with this checkout's, in alternating order, and both
// are printed, with this page's figures against the other's (BENCH_APP, when set, is the folder
// of this page's files instead of this checkout's dist-app).
// Run (after ./scripts/build.sh test):
//   node bench/board-pan-desktop.bench.mjs [seconds] [rounds] [sizes] [app sizes]
// ("-" as the sizes leaves that part out)
import fs from 'node:fs';
import path from 'node:path';
import {
  desktopEnv,
  freshBase,
  launch,
  pageReports,
  startXvfb,
  stop,
  waitForReport,
} from '../tests/e2e/desktop/harness.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';
import { printPanReport, ZOOMS } from './lib/pan-report.mjs';
import {
  engineFloor,
  fitDragWheel,
  printAgainst,
  printAgainstFloor,
  printFloor,
  printSessionReport,
} from './lib/app-session.mjs';
import { treeRss } from './lib/proc-memory.mjs';
import { spread } from './lib/rounds.mjs';

const seconds = Number(process.argv[2] || 10);
const rounds = Math.max(1, Number(process.argv[3] || 2));
const sizesArg = (i, all) => (process.argv[i] === '-' ? [] : (process.argv[i] ?? all).split(',').map(Number));
const SIZES = sizesArg(4, '0,20,1000,20000,50000');
const APP_SIZES = sizesArg(5, '1,1000,20000,50000');
const xvfb = await startXvfb();
const results = Object.fromEntries(SIZES.map((n) => [n, []]));
const appResults = {};
const BASE_APP = process.env.BENCH_BASE_APP || null;
const baseResults = {};
const floor = [];
const THIS_APP = process.env.BENCH_APP || undefined;
try {
  for (let round = 0; round < rounds; round++) {
    for (const cards of round % 2 ? [...SIZES].reverse() : SIZES) {
      const base = freshBase();
      const dir = testPageDir('board');
      fs.writeFileSync(
        path.join(dir, 'board-config.json'),
        JSON.stringify({ cards, empty: cards === 0, bench: true, benchMs: seconds * 1000, zooms: ZOOMS }),
      );
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
      try {
        await waitForReport(base, 'ready', 60000 + cards * 20);
        const openMb = treeRss(run.proc.pid) / 1024;
        await waitForReport(base, 'bench-done', 60000 + 4 * seconds * 1000 + cards * 20);
        const afterMb = treeRss(run.proc.pid) / 1024;
        const reports = pageReports(base);
        const p = (f) => (f ? { p50: f[0], p95: f[1], p99: f[2], frames: f[3], max: f[4] } : null);
        results[cards].push({
          idle: p(reports.find((r) => r.name === 'bench-idle').idle),
          mem: { open: openMb, after: afterMb },
          runs: reports
            .filter((r) => r.name === 'bench-run')
            .map((r) => ({
              zoom: r.zoom,
              mounted: r.mounted,
              pan: { ...p(r.all), pan: p(r.pan), zoom: p(r.wheel), draw: p(r.draw) },
              edit: p(r.edit),
            })),
        });
      } finally {
        stop(run);
        fs.rmSync(dir, { recursive: true, force: true });
      }
      console.error(`round ${round + 1}: ${cards} cards done`);
    }
  }
  for (let round = 0; round < rounds; round++) {
    if (APP_SIZES.length) floor.push(await engineFloor(xvfb.display, { xPid: xvfb.pid }));
    for (const cards of round % 2 ? [...APP_SIZES].reverse() : APP_SIZES) {
      const pages = BASE_APP ? [null, BASE_APP] : [null];
      // the floors again just before each session: on a shared machine the load of a minute
      // before is not this one's
      const near = await engineFloor(xvfb.display, { xPid: xvfb.pid });
      for (const app of (round + cards) % 2 ? pages.reverse() : pages) {
        const into = app ? baseResults : appResults;
        const session = await fitDragWheel(xvfb.display, cards, { app: app ?? THIS_APP, xPid: xvfb.pid });
        (into[cards] ??= []).push({ ...session, floor: near });
      }
      console.error(`round ${round + 1}: the app over ${cards} cards done`);
    }
  }
} finally {
  xvfb.stop();
}

printFloor(floor);
if (APP_SIZES.length && BASE_APP) {
  console.log(`\nthe baseline page (${BASE_APP}):`);
  printSessionReport(baseResults, APP_SIZES, rounds);
  console.log("\nthis checkout's page:");
}
if (APP_SIZES.length) printSessionReport(appResults, APP_SIZES, rounds);
if (APP_SIZES.length) printAgainstFloor(appResults, APP_SIZES, floor);
if (APP_SIZES.length && BASE_APP) printAgainst(appResults, baseResults, APP_SIZES);
if (!SIZES.length) process.exit(0);
printPanReport(results, SIZES, `WebKitGTK, rounds: ${rounds}, ${seconds} s per pan and zoom`);

const f = (v) => (Math.round(v * 10) / 10).toString();
const smallest = SIZES.filter((n) => n > 0).sort((a, b) => a - b)[0];
console.log(
  `\nresident memory of the app's processes (MB, median of the rounds): when the board is ready | after the session | after / ready | ready against ${smallest} cards`,
);
for (const cards of SIZES) {
  const mem = results[cards].map((r) => r.mem);
  const open = spread(mem.map((m) => m.open));
  const after = spread(mem.map((m) => m.after));
  const grown = spread(mem.map((m) => m.after / m.open));
  const against = smallest === undefined ? null : spread(mem.map((m, i) => m.open / results[smallest][i].mem.open));
  console.log(
    `${cards} | ${f(open.median)} | ${f(after.median)} | ${f(grown.median)}× | ${against ? `${f(against.median)}×` : '-'}`,
  );
}
