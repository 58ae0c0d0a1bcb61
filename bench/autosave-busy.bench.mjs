// How long the page's main thread is busy for one rename and for the autosave that follows it,
// on generated boards of 1k and 20k cards (bench/lib/big-board.mjs), in Chromium through the
// page test host and in the real window (WebKitGTK under Xvfb). The page times itself
// (bench/lib/autosave-busy.js): the gaps a steady message stream sees, summed over the commit's
// span, over the save's span, and over an idle span as long as the save's in the same round
// (the baseline: what the machine and the page's own frames cost with nothing asked). The 20k
// board's figures are also set against the 1k board's. With `--against DIR` (the dist-app
// folder of another checkout, e.g. main's), that page runs too, against the same native side,
// one board at a time after this one's, so a change to the save path is measured before and
// after in the same run.
// Run (after ./scripts/build.sh test): node bench/autosave-busy.bench.mjs [rounds] [sizes] [--against DIR]
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { desktopEnv, freshBase, homeOf, launch, startXvfb, stop, waitForReport } from '../tests/e2e/desktop/harness.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';
import { writeBigBoard } from './lib/big-board.mjs';
import { autosaveBusy } from './lib/autosave-busy.js';
import { spread } from './lib/rounds.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const againstAt = argv.indexOf('--against');
const against = againstAt >= 0 ? path.resolve(argv.splice(againstAt, 2)[1]) : null;
const rounds = Math.max(2, Number(argv[0] || 5));
const SIZES = (argv[1] ?? '1000,20000').split(',').map(Number);
// [label, dist-app folder]
const PAGES = [['this page', path.join(here, '../dist-app')], ...(against ? [['--against', against]] : [])];
const f = (v) => (Math.round(v * 10) / 10).toString();
const line = (xs) => {
  const s = spread(xs);
  return `${f(s.min)} / ${f(s.median)} / ${f(s.max)}`;
};

function print(where, results) {
  console.log(`\n${where}, ${rounds} rounds: main-thread busy (ms, min / median / max)`);
  console.log(
    'cards | commit | save | idle span (baseline) | save − idle (median) | longest gap in the save | save span (wait to "saved") | rename to its paint',
  );
  for (const n of SIZES) {
    const r = results[n];
    const net = spread(r.save.map((v, i) => v - r.idle[i])).median;
    console.log(
      `${n} | ${line(r.commit)} | ${line(r.save)} | ${line(r.idle)} | ${f(net)} | ${line(r.longest)} | ${line(r.waits)} | ${line(r.paint ?? [])}`,
    );
  }
  if (SIZES.length > 1) {
    const [a, b] = [SIZES[0], SIZES.at(-1)];
    const ratio = (k) => f(spread(results[b][k]).median / Math.max(1, spread(results[a][k]).median));
    console.log(
      `${b} / ${a} (medians): commit ${ratio('commit')}×, save ${ratio('save')}×, save span ${ratio('waits')}×, rename to its paint ${ratio('paint')}×`,
    );
  }
}

// Chromium: the real page through the page host.
const browser = await openBrowser();
const chromium = PAGES.map(() => ({}));
try {
  for (const n of SIZES) {
    for (const [k, [label, app]] of PAGES.entries()) {
      const host = await startHost({ pageDir: app, args: ['--max-body-bytes', String(64 << 20)] });
      const page = await browser.newPage();
      try {
        writeBigBoard(host.home, n);
        await openBoard(page, host.url, { ms: 120000 });
        chromium[k][n] = await page.evaluate(autosaveBusy, rounds);
      } finally {
        await page.close();
        await host.stop();
      }
      console.error(`chromium: ${label}, ${n} cards done`);
    }
  }
} finally {
  await browser.close();
}
for (const [k, [label]] of PAGES.entries()) print(`Chromium, ${label}`, chromium[k]);

// The real window: the big-board test page times itself after its first draw.
const window = PAGES.map(() => ({}));
const xvfb = await startXvfb();
const dirs = PAGES.map(([, app]) => {
  const dir = testPageDir('big-board-window', { app });
  fs.copyFileSync(path.join(here, 'lib/autosave-busy.js'), path.join(dir, 'autosave-busy.js'));
  fs.writeFileSync(path.join(dir, 'big-board-config.json'), JSON.stringify({ autosaves: rounds }));
  return dir;
});
try {
  for (const n of SIZES) {
    for (const [k, [label]] of PAGES.entries()) {
      const base = freshBase();
      writeBigBoard(homeOf(base), n);
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dirs[k] }));
      try {
        window[k][n] = await waitForReport(base, 'autosave-busy', 240000 + rounds * 20000);
      } finally {
        stop(run);
        await run.exit;
      }
      console.error(`window: ${label}, ${n} cards done`);
    }
  }
} finally {
  xvfb.stop();
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
}
for (const [k, [label]] of PAGES.entries()) print(`WebKitGTK window, ${label}`, window[k]);
