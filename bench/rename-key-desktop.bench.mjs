// Key to paint in the real window (WebKitGTK under Xvfb), as a person names cards on a big
// board: the app opens a seeded board (bench/lib/big-board.mjs) through the big-board-window
// page, which picks a card in the middle and shows it at reading scale; then real keys (XTest)
// add 20 children to it and name them: Tab (a new child, its title in edit), the letter k,
// Enter (the name kept), half a second apart, so each key meets the autosave its last change
// started. Each Tab and Enter is timed from the moment the bench sent it to the end of the
// second frame after the change it made (the page reports the wall clock). The baseline: the
// 1k board's figures in the same rounds, and the cost of sending a key that changes nothing.
// Run (after ./scripts/build.sh test): node bench/rename-key-desktop.bench.mjs [rounds] [sizes]
import { pageReports, sleep, startXvfb, waitFor, waitForReport } from '../tests/e2e/desktop/harness.js';
import { median, onBigBoard } from './lib/app-session.mjs';

const rounds = Math.max(1, Number(process.argv[2] || 2));
const SIZES = (process.argv[3] ?? '1000,20000').split(',').map(Number);
const NAMES = 20;
const PACE_MS = 500;

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(p * xs.length))];

const session = (display, cards) =>
  onBigBoard(display, cards, { config: { keyPaint: true } }, async ({ base, probe }) => {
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
    for (let i = 0; i < NAMES; i++) {
      for (const key of ['Tab', 'k', 'Return']) {
        const before = painted().length;
        const sent = Date.now();
        probe('key', key);
        if (key !== 'k') {
          const r = await waitFor(() => painted()[before], 20000, `the paint after ${key}`);
          out[key].push(r.painted - sent);
        }
        await sleep(key === 'k' ? 100 : PACE_MS);
      }
    }
    if (painted().length !== 2 * NAMES) throw new Error(`${painted().length} paints for ${2 * NAMES} keys`);
    return { ...out, send: median(sends) };
  });

const xvfb = await startXvfb();
const results = Object.fromEntries(SIZES.map((n) => [n, []]));
try {
  for (let round = 0; round < rounds; round++) {
    for (const cards of round % 2 ? [...SIZES].reverse() : SIZES) {
      results[cards].push(await session(xvfb.display, cards));
      console.error(`round ${round + 1}: ${cards} cards done`);
    }
  }
} finally {
  xvfb.stop();
}

console.log(
  `\nWebKitGTK window, key to paint (ms: sent to the second frame after the change), ${NAMES} names a round, rounds: ${rounds}`,
);
console.log(
  'cards | key | p50 | p95 | longest | p50 against the smallest board | sending a key | p50 less the sending',
);
const smallest = SIZES[0];
for (const cards of SIZES) {
  for (const key of ['Tab', 'Return']) {
    const all = results[cards].flatMap((r) => r[key]);
    const base = results[smallest].flatMap((r) => r[key]);
    const send = median(results[cards].map((r) => r.send));
    console.log(
      `${cards} | ${key === 'Tab' ? 'Tab (a new child)' : 'Enter (the name kept)'} | ${median(all)} | ${pct(all, 0.95)} | ${Math.max(...all)} | ${(median(all) / median(base)).toFixed(2)}× | ${send} | ${median(all) - send}`,
    );
  }
}
