// How long the page's main thread is busy for one rename and for the autosave that follows it,
// on generated boards of 1k and 20k cards (bench/lib/big-board.mjs), in Chromium through the
// page test host and in the real window (WebKitGTK under Xvfb). The page times itself
// (bench/lib/autosave-busy.js): the gaps a steady message stream sees, summed over the commit's
// span, over the save's span, and over an idle span as long as the save's in the same round
// (the baseline: what the machine and the page's own frames cost with nothing asked). In both
// engines the same spans are also costed by the processor time of the page's thread (the web
// process's main thread; Chromium's renderer's), which a loaded machine's waits do not swell. The 20k board's figures
// are also set against the 1k board's. With `--against DIR` (the dist-app
// folder of another checkout, e.g. main's), that page runs too, against the same native side,
// one board at a time after this one's, so a change to the save path is measured before and
// after in the same run. With `--reformatted` the boards' files are written as another program
// might (JSON without spaces): the first save after the open then writes the whole file (the
// change cannot be made from the copy on disk), and the first round is also printed alone.
// With `--refused` the store folder refuses every write once the board is open (the immutable
// flag, as root; no write permission otherwise): each rename's save span is then 5 s of the try
// it asks for and the retries that fall in it, refused, never "saved".
// Run (after ./scripts/build.sh test):
//   node bench/autosave-busy.bench.mjs [rounds] [sizes] [--against DIR] [--reformatted] [--refused]
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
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
import { autosaveBusy } from './lib/autosave-busy.js';
import { spread } from './lib/rounds.mjs';
import { pageThreadSampler, rendererThreadSampler } from './lib/proc-memory.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice(2);
const againstAt = argv.indexOf('--against');
const against = againstAt >= 0 ? path.resolve(argv.splice(againstAt, 2)[1]) : null;
const reformattedAt = argv.indexOf('--reformatted');
const reformatted = reformattedAt >= 0 && Boolean(argv.splice(reformattedAt, 1));
const refusedAt = argv.indexOf('--refused');
const refused = refusedAt >= 0 && Boolean(argv.splice(refusedAt, 1));
// Root ignores permission bits: the immutable flag refuses its writes too.
function refuseWrites(dir, on) {
  if (process.getuid?.() === 0) execFileSync('chattr', [on ? '+i' : '-i', dir]);
  else fs.chmodSync(dir, on ? 0o555 : 0o700);
}
const what = refused ? 'the store folder refusing every write' : 'the saves landing';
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
  console.log(`\n${where}, ${what}, ${rounds} rounds: main-thread busy (ms, min / median / max)`);
  console.log(
    `cards | commit | save | idle span (baseline) | save − idle (median) | longest gap in the save | save span (${refused ? 'its tries, refused' : 'wait to "saved"'}) | rename to its paint`,
  );
  for (const n of SIZES) {
    const r = results[n];
    const net = spread(r.save.map((v, i) => v - r.idle[i])).median;
    console.log(
      `${n} | ${line(r.commit)} | ${line(r.save)} | ${line(r.idle)} | ${f(net)} | ${line(r.longest)} | ${line(r.waits)} | ${line(r.paint ?? [])}`,
    );
  }
  if (reformatted) {
    console.log(
      'the first round alone (its save writes the whole file): cards | commit | save | longest gap in the save',
    );
    for (const n of SIZES) {
      const r = results[n];
      console.log(`${n} | ${f(r.commit[0])} | ${f(r.save[0])} | ${f(r.longest[0])}`);
    }
  }
  if (SIZES.length > 1) {
    const [a, b] = [SIZES[0], SIZES.at(-1)];
    const ratio = (k) => f(spread(results[b][k]).median / Math.max(1, spread(results[a][k]).median));
    console.log(
      `${b} / ${a} (medians): commit ${ratio('commit')}×, save ${ratio('save')}×, save span ${ratio('waits')}×, rename to its paint ${ratio('paint')}×`,
    );
  }
}

// The page thread's processor time in each span the page timed, and each span's length (null
// where a span fell outside the samples, or the page's spans were not heard).
function threadCpu(thread, spans) {
  const out = { commit: [], save: [], idle: [], lengths: { commit: [], save: [], idle: [] } };
  if (!spans || typeof spans.origin !== 'number') return null;
  for (const kind of ['commit', 'save', 'idle']) {
    const list = spans[kind] ?? [];
    for (let i = 0; i + 1 < list.length; i += 2) {
      out[kind].push(thread.cpuMs(spans.origin + list[i], spans.origin + list[i + 1]));
      out.lengths[kind].push(list[i + 1] - list[i]);
    }
  }
  return out;
}

// On a loaded machine a gap in the page's message stream is as often the machine's as the page's
// work; the processor time the page's thread used in the same spans is the work alone. The idle
// span's rate (the page's frames and the timing stream itself) is taken off each span for its
// length: what is left is the commit's and the save's own work.
function printCpu(where, results) {
  console.log(`\n${where}, ${what}, ${rounds} rounds: the page thread's processor time (ms, min / median / max)`);
  console.log(
    'cards | commit | save | idle span (baseline) | commit, net of the idle rate | save, net of the idle rate',
  );
  for (const n of SIZES) {
    const c = results[n].cpu;
    const ok = c && ['commit', 'save', 'idle'].every((k) => c[k].length && c[k].every((v) => typeof v === 'number'));
    if (!ok) {
      console.log(`${n} | not measured (the page's spans or the thread's samples are missing)`);
      continue;
    }
    const rate = c.idle.map((v, i) => v / Math.max(1, c.lengths.idle[i]));
    const net = (k) => c[k].map((v, i) => v - rate[i] * c.lengths[k][i]);
    console.log(
      `${n} | ${line(c.commit)} | ${line(c.save)} | ${line(c.idle)} | ${line(net('commit'))} | ${line(net('save'))}${reformatted ? ` | the first round: commit ${f(net('commit')[0])}, save ${f(net('save')[0])}` : ''}`,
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
      let locked = false;
      try {
        writeBigBoard(host.home, n, undefined, { compact: reformatted });
        await openBoard(page, host.url, { ms: 120000 });
        if (refused) refuseWrites(host.home, (locked = true));
        const thread = rendererThreadSampler();
        try {
          chromium[k][n] = await page.evaluate(autosaveBusy, { rounds, refused });
          await new Promise((r) => setTimeout(r, 500));
          chromium[k][n].cpu = threadCpu(thread, chromium[k][n].spans);
        } finally {
          thread.stop();
        }
      } finally {
        if (locked) refuseWrites(host.home, false);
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
for (const [k, [label]] of PAGES.entries()) printCpu(`Chromium, ${label}`, chromium[k]);

// The real window: the big-board test page times itself after its first draw.
const window = PAGES.map(() => ({}));
const xvfb = await startXvfb();
const dirs = PAGES.map(([, app]) => {
  const dir = testPageDir('big-board-window', { app });
  fs.copyFileSync(path.join(here, 'lib/autosave-busy.js'), path.join(dir, 'autosave-busy.js'));
  fs.writeFileSync(path.join(dir, 'big-board-config.json'), JSON.stringify({ autosaves: rounds, refused }));
  return dir;
});
try {
  for (const n of SIZES) {
    for (const [k, [label]] of PAGES.entries()) {
      const base = freshBase();
      writeBigBoard(homeOf(base), n, undefined, { compact: reformatted });
      const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dirs[k] }));
      const thread = pageThreadSampler(run.proc.pid);
      let locked = false;
      try {
        if (refused) {
          // the page waits for a refusal before it times anything
          await waitForReport(base, 'first-draw', 240000);
          refuseWrites(homeOf(base), (locked = true));
        }
        window[k][n] = await waitForReport(base, 'autosave-busy', 240000 + rounds * 20000);
        // the samples reach past the last span's end
        await new Promise((r) => setTimeout(r, 500));
        window[k][n].cpu = threadCpu(
          thread,
          pageReports(base).find((r) => r.name === 'autosave-spans'),
        );
      } finally {
        thread.stop();
        stop(run);
        await run.exit;
        if (locked) refuseWrites(homeOf(base), false);
      }
      console.error(`window: ${label}, ${n} cards done`);
    }
  }
} finally {
  xvfb.stop();
  for (const dir of dirs) fs.rmSync(dir, { recursive: true, force: true });
}
for (const [k, [label]] of PAGES.entries()) print(`WebKitGTK window, ${label}`, window[k]);
for (const [k, [label]] of PAGES.entries()) printCpu(`WebKitGTK window, ${label}`, window[k]);
