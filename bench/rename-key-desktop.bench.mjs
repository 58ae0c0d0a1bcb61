// Key to paint in the real window (WebKitGTK under Xvfb), as a person names cards on a big
// board: the app opens a seeded board (bench/lib/big-board.mjs) through the big-board-window
// page, which picks a card in the middle and shows it at reading scale; then real keys (XTest)
// add 20 children to it and name them: Tab (a new child, its title in edit), the letter k,
// Enter (the name kept), half a second apart, so each key meets the autosave its last change
// started. Each Tab and Enter is timed from the moment the bench sent it to the end of the
// second frame after the change it made (the page reports the wall clock). The baseline: the
// 1k board's figures in the same rounds, and the cost of sending a key that changes nothing.
// The page also says where the time went: when the two frames after the key came, each after
// the renderer's work in it, and that work's length.
// With BENCH_BASE_APP set to a folder of page files (another checkout's dist-app), each session
// runs once with those and once with this checkout's (or BENCH_APP's), in alternating order, and
// both are printed, with this page's p50 against the other's.
// Run (after ./scripts/build.sh test): node bench/rename-key-desktop.bench.mjs [rounds] [sizes]
import { pageReports, sleep, startXvfb, waitFor, waitForReport } from '../tests/e2e/desktop/harness.js';
import { median, onBigBoard } from './lib/app-session.mjs';

const rounds = Math.max(1, Number(process.argv[2] || 2));
const SIZES = (process.argv[3] ?? '1000,20000').split(',').map(Number);
const NAMES = 20;
const PACE_MS = 500;

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];

const BASE_APP = process.env.BENCH_BASE_APP || null;
const THIS_APP = process.env.BENCH_APP || undefined;

const session = (display, cards, app) =>
  onBigBoard(display, cards, { app, config: { keyPaint: true } }, async ({ base, probe }) => {
    await waitForReport(base, 'key-paint-ready', 60000);
    // sending a key that changes nothing: what the bench's own way of pressing costs
    const sends = [];
    for (let i = 0; i < 5; i++) {
      const t0 = Date.now();
      probe('key', 'Shift_L');
      sends.push(Date.now() - t0);
    }
    const painted = () => pageReports(base).filter((r) => r.name === 'key-paint');
    const out = { Tab: [], Return: [] };
    const split = { Tab: [], Return: [] };
    for (let i = 0; i < NAMES; i++) {
      for (const key of ['Tab', 'k', 'Return']) {
        const before = painted().length;
        const sent = Date.now();
        probe('key', key);
        if (key !== 'k') {
          const r = await waitFor(() => painted()[before], 20000, `the paint after ${key}`);
          out[key].push(r.painted - sent);
          split[key].push(r);
        }
        await sleep(key === 'k' ? 100 : PACE_MS);
      }
    }
    if (painted().length !== 2 * NAMES) throw new Error(`${painted().length} paints for ${2 * NAMES} keys`);
    return { ...out, split, send: median(sends) };
  });

const xvfb = await startXvfb();
const results = Object.fromEntries(SIZES.map((n) => [n, []]));
const baseResults = Object.fromEntries(SIZES.map((n) => [n, []]));
try {
  for (let round = 0; round < rounds; round++) {
    for (const cards of round % 2 ? [...SIZES].reverse() : SIZES) {
      const pages = BASE_APP ? [THIS_APP, BASE_APP] : [THIS_APP];
      for (const app of (round + cards) % 2 ? pages.reverse() : pages) {
        (app === BASE_APP ? baseResults : results)[cards].push(await session(xvfb.display, cards, app));
      }
      console.error(`round ${round + 1}: ${cards} cards done`);
    }
  }
} finally {
  xvfb.stop();
}

const KEYS = { Tab: 'Tab (a new child)', Return: 'Enter (the name kept)' };
function print(title, results) {
  console.log(
    `\nWebKitGTK window${title}, key to paint (ms: sent to the second frame after the change), ${NAMES} names a round, rounds: ${rounds}`,
  );
  console.log(
    'cards | key | p50 | p95 | longest | p50 against the smallest board | sending a key | p50 less the sending',
  );
  const smallest = SIZES[0];
  for (const cards of SIZES) {
    for (const key of Object.keys(KEYS)) {
      const all = results[cards].flatMap((r) => r[key]);
      const base = results[smallest].flatMap((r) => r[key]);
      const send = median(results[cards].map((r) => r.send));
      console.log(
        `${cards} | ${KEYS[key]} | ${median(all)} | ${pct(all, 0.95)} | ${Math.max(...all)} | ${(median(all) / median(base)).toFixed(2)}× | ${send} | ${median(all) - send}`,
      );
    }
  }
}
// Where a key's time went, from the page's side: medians over the rounds.
const PARTS = {
  f1: 'first frame',
  r1: 'renderer in it',
  f2: 'second frame',
  r2: 'renderer in it',
};
function printSplit(title, results) {
  console.log(
    `\n${title}where the time went (ms from the key's event, medians): cards | key | ${Object.values(PARTS).join(' | ')}`,
  );
  for (const cards of SIZES) {
    for (const key of Object.keys(KEYS)) {
      const all = results[cards].flatMap((r) => r.split[key]);
      console.log(
        `${cards} | ${KEYS[key]} | ${Object.keys(PARTS)
          .map((k) => median(all.map((v) => v[k] ?? 0)))
          .join(' | ')}`,
      );
    }
  }
}
if (BASE_APP) print(`, the baseline page (${BASE_APP})`, baseResults);
print(BASE_APP ? ", this checkout's page" : '', results);
if (BASE_APP) printSplit('the baseline page: ', baseResults);
printSplit(BASE_APP ? "this checkout's page: " : '', results);
if (BASE_APP) {
  console.log('\nthis page against the baseline page: cards | key | p50 | p95');
  for (const cards of SIZES) {
    for (const key of Object.keys(KEYS)) {
      const a = results[cards].flatMap((r) => r[key]);
      const b = baseResults[cards].flatMap((r) => r[key]);
      console.log(
        `${cards} | ${KEYS[key]} | ${(median(a) / median(b)).toFixed(2)}× | ${(pct(a, 0.95) / pct(b, 0.95)).toFixed(2)}×`,
      );
    }
  }
}
