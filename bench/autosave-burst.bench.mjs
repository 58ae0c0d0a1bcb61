// Continuous editing: commits 200 ms apart for 10 s through the real page in Chromium (page
// test host, real native store commands), the board file watched from outside. Prints:
//   - time from the last commit of the burst to the file on disk holding it;
//   - how long commits waited during the burst for a save that holds them (median, worst),
//     and how many saves landed before the burst ended;
//   - baseline from the same run: one commit after a quiet spell, commit -> file on disk.
// Run (after ./scripts/build.sh test): node bench/autosave-burst.bench.mjs [seconds]
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost, waitFor, sleep } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';

const seconds = Number(process.argv[2] || 10);
const STEP_MS = 200;
const ms = (v) => `${Math.round(v)} ms`;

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

  // Baseline: one commit after a quiet spell.
  await sleep(1000);
  const quietAt = await page.evaluate(() => {
    globalThis.vantrel.store.mutate('edit card', (d) => {
      d.nodes.n1.text = 'burst 0';
    });
    return Date.now();
  });
  await waitFor(() => diskIndex(file) === 0, 5000, 'the quiet commit');
  const quiet = Date.now() - quietAt;
  await sleep(1000);

  const count = Math.round((seconds * 1000) / STEP_MS);
  await page.evaluate(
    ([count, step]) => {
      globalThis.burstTimes = [];
      let i = 0;
      const tick = () => {
        i += 1;
        globalThis.vantrel.store.mutate('edit card', (d) => {
          d.nodes.n1.text = `burst ${i}`;
        });
        globalThis.burstTimes[i] = Date.now();
        if (i < count) setTimeout(tick, step);
      };
      setTimeout(tick, step);
    },
    [count, STEP_MS],
  );
  const firstSeen = new Map(); // disk index -> when first seen
  const until = Date.now() + seconds * 1000 + 10000;
  while (Date.now() < until) {
    const at = diskIndex(file);
    if (at > 0 && !firstSeen.has(at)) firstSeen.set(at, Date.now());
    if (at === count) break;
    await sleep(5);
  }
  const times = await page.evaluate(() => globalThis.burstTimes);
  const last = times[count];
  const lastToDisk = firstSeen.has(count) ? firstSeen.get(count) - last : NaN;
  const savedDuring = [...firstSeen].filter(([, t]) => t <= last).length;
  const waits = [];
  for (let i = 1; i <= count; i++) {
    const covered = [...firstSeen].filter(([k]) => k >= i).map(([, t]) => t);
    if (covered.length > 0) waits.push(Math.min(...covered) - times[i]);
  }
  waits.sort((a, b) => a - b);
  console.log(`continuous burst: ${count} commits ${STEP_MS} ms apart over ${seconds} s`);
  console.log(`  last commit -> file on disk: ${ms(lastToDisk)}`);
  console.log(`  saves landed during the burst: ${savedDuring}`);
  console.log(`  commit -> a save holding it: median ${ms(waits[Math.floor(waits.length / 2)])}, worst ${ms(waits.at(-1))}`);
  console.log(`  baseline, one commit after a quiet spell -> file on disk: ${ms(quiet)}`);
} finally {
  await host.stop();
  await browser.close();
}
