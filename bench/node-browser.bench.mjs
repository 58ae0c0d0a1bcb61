// The node browser and the frame's self-check on boards of 1k and 20k cards, the real page in
// Chromium through the page test host:
//   - opening the node browser (the drawer's pane painted and laid out), median;
//   - one search keystroke (the listing redrawn and laid out), median;
//   - the 20k / 1k ratio of each: at most 400 rows are drawn, so the aim is near 1;
//   - exitGate() at 1360 x 880 with the 20k-card board open, median, against the same call on
//     the 1k-card board of the same run.
// Run (after ./scripts/build.sh test): node bench/node-browser.bench.mjs [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost, waitFor } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';

const rounds = Number(process.argv[2] || 9);
const SIZES = [1000, 20000];
const ms = (v) => `${v.toFixed(2)} ms`;

// Runs in the page: fills the board to `count` cards (a root with branches of 50), then times.
async function measure({ count, rounds }) {
  const { makeNode } = await import('/src/model.js');
  const store = globalThis.vantrel.store;
  store.mutate('fill', (d) => {
    const root = d.roots[0];
    let parent = root;
    for (let i = 1; i < count; i += 1) {
      if (i % 50 === 1) parent = makeNode(d, { parentId: root, text: `Branch ${i}` }).id;
      else makeNode(d, { parentId: parent, text: `Card ${i}` });
    }
  });
  const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
  const settle = () => document.body.getBoundingClientRect().height;
  const open = [];
  const key = [];
  const gate = [];
  const search = () => document.querySelector('.outline-search');
  for (let i = 0; i < rounds; i += 1) {
    store.emit('drawer-close', {});
    settle();
    const t0 = performance.now();
    store.emit('drawer-open', { pane: 'nodes' });
    settle();
    open.push(performance.now() - t0);
    const field = search();
    field.value = i % 2 ? 'card' : 'car'; // both match over 400 cards on either board
    const t1 = performance.now();
    field.dispatchEvent(new Event('input'));
    settle();
    key.push(performance.now() - t1);
    field.value = '';
    field.dispatchEvent(new Event('input'));
    const t2 = performance.now();
    const report = globalThis.vantrel.chrome.exitGate();
    gate.push(performance.now() - t2);
    if (!report.ok) throw new Error(`the self-check failed: ${report.failed.join(', ')}`);
  }
  const rows = document.querySelectorAll('#drawerPaneNodes .outline-row').length;
  return { cards: Object.keys(store.doc.nodes).length, rows, open: median(open), key: median(key), gate: median(gate) };
}

const browser = await openBrowser();
const results = {};
try {
  for (const count of SIZES) {
    const host = await startHost();
    try {
      const page = await browser.newPage();
      await page.setViewportSize({ width: 1360, height: 880 });
      await openBoard(page, host.url);
      results[count] = await page.evaluate(measure, { count, rounds });
      await page.close();
    } finally {
      await host.stop();
    }
  }
} finally {
  await browser.close();
}
for (const count of SIZES) {
  const r = results[count];
  console.log(`${String(r.cards).padStart(6)} cards (${r.rows} rows drawn): open ${ms(r.open)}, one keystroke ${ms(r.key)}, exitGate ${ms(r.gate)}`);
}
const [small, large] = SIZES.map((c) => results[c]);
console.log(`20k / 1k: open ${(large.open / small.open).toFixed(2)}x, keystroke ${(large.key / small.key).toFixed(2)}x, exitGate ${(large.gate / small.gate).toFixed(2)}x`);
