// Continuous editing: commits 200 ms apart for 10 s through the real page in Chromium (page
// test host, real native store commands), the board file watched from outside. Per round:
//   - time from the last commit of the burst to the file on disk holding it;
//   - how long commits waited during the burst for a save that holds them (median, worst),
//     and how many saves landed before the burst ended;
//   - the baseline: one commit after a quiet spell, commit -> file on disk.
// The burst and the quiet commit take turns, the order reversed every other round; each figure
// is min / median / max over the rounds, and so is its ratio to the quiet commit.
// Run (after ./scripts/build.sh test): node bench/autosave-burst.bench.mjs [seconds] [rounds]
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost, waitFor, sleep } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { column, interleaveFigures, printTable, triple } from './lib/rounds.mjs';

const seconds = Number(process.argv[2] || 10);
const rounds = Number(process.argv[3] || 3);
const STEP_MS = 200;

function diskIndex(file) {
  try {
    const m = /^burst (\d+)$/.exec(JSON.parse(fs.readFileSync(file, 'utf8')).nodes.n1.text);
    return m ? Number(m[1]) : -1;
  } catch {
    return -1; // mid-replacement or not yet there
  }
}

const browser = await openBrowser();
const host = await startHost();
try {
  const page = await browser.newPage();
  await openBoard(page, host.url);
  const id = await page.evaluate(() => globalThis.vantrel.store.doc.identity.id);
  const file = path.join(host.home, `${id}.vantrel.json`);
  await waitFor(() => fs.existsSync(file), 5000, 'the board file');
  let next = 0; // the number of the last commit made; every commit's text is new

  // The baseline: one commit after a quiet spell.
  const quiet = async () => {
    await sleep(1000);
    const n = ++next;
    const at = await page.evaluate((n) => {
      globalThis.vantrel.store.mutate('edit card', (d) => {
        d.nodes.n1.text = `burst ${n}`;
      });
      return Date.now();
    }, n);
    await waitFor(() => diskIndex(file) === n, 5000, 'the quiet commit');
    return { toDisk: Date.now() - at };
  };

  const burst = async () => {
    await sleep(1000);
    const count = Math.round((seconds * 1000) / STEP_MS);
    const first = next + 1;
    const last = next + count;
    next = last;
    await page.evaluate(
      ([first, last, step]) => {
        globalThis.burstTimes = {};
        let i = first;
        const tick = () => {
          globalThis.vantrel.store.mutate('edit card', (d) => {
            d.nodes.n1.text = `burst ${i}`;
          });
          globalThis.burstTimes[i] = Date.now();
          i += 1;
          if (i <= last) setTimeout(tick, step);
        };
        setTimeout(tick, step);
      },
      [first, last, STEP_MS],
    );
    const firstSeen = new Map(); // disk index -> when first seen
    const until = Date.now() + seconds * 1000 + 10000;
    while (Date.now() < until) {
      const at = diskIndex(file);
      if (at >= first && !firstSeen.has(at)) firstSeen.set(at, Date.now());
      if (at === last) break;
      await sleep(5);
    }
    const times = await page.evaluate(() => globalThis.burstTimes);
    const ended = times[last];
    const waits = [];
    for (let i = first; i <= last; i++) {
      const covered = [...firstSeen].filter(([k]) => k >= i).map(([, t]) => t);
      if (covered.length > 0) waits.push(Math.min(...covered) - times[i]);
    }
    waits.sort((a, b) => a - b);
    return {
      toDisk: firstSeen.has(last) ? firstSeen.get(last) - ended : NaN,
      saves: [...firstSeen].filter(([, t]) => t <= ended).length,
      medianWait: waits[Math.floor(waits.length / 2)],
      worstWait: waits.at(-1),
    };
  };

  const runs = await interleaveFigures(rounds, { quiet, burst }, { warmup: 0 });
  const baseline = column(runs.quiet, 'toDisk');
  const row = (name, key) => ({ name, measured: column(runs.burst, key), baseline });
  printTable(
    `continuous burst: ${Math.round((seconds * 1000) / STEP_MS)} commits ${STEP_MS} ms apart over ${seconds} s, against one commit after a quiet spell -> file on disk`,
    [
      row('last commit -> file on disk', 'toDisk'),
      row('commit -> a save holding it, median', 'medianWait'),
      row('commit -> a save holding it, worst', 'worstWait'),
    ],
    { baselineName: 'quiet commit' },
  );
  console.log(`saves landed during the burst (min / median / max): ${triple(column(runs.burst, 'saves'), 0)}`);
} finally {
  await host.stop();
  await browser.close();
}
