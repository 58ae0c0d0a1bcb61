// The node browser and the frame's self-check on boards of 1k and 20k cards, the real page in
// Chromium through the page test host (one page per board):
//   - opening the node browser (the drawer's pane painted and laid out);
//   - one search keystroke (the listing redrawn and laid out);
//   - exitGate() at 1360 x 880 with the board open.
// The baseline of each is the same on the 1k-card board: the two boards take turns round by
// round, the order reversed every other round, and each round gives one 20k / 1k ratio. At most
// 400 rows are drawn, so the aim for the node browser is a ratio near 1.
// Run (after ./scripts/build.sh test): node bench/node-browser.bench.mjs [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { column, interleavePages, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 9);
const SIZES = [1000, 20000];

// In the page: fills the board to `count` cards (a root with branches of 50).
async function fill(count) {
  const { makeNode } = await import('/src/model/model.js');
  const store = globalThis.vantrel.store;
  store.mutate('fill', (d) => {
    const root = d.roots[0];
    let parent = root;
    for (let i = 1; i < count; i += 1) {
      if (i % 50 === 1) parent = makeNode(d, { parentId: root, text: `Branch ${i}` }).id;
      else makeNode(d, { parentId: parent, text: `Card ${i}` });
    }
  });
  return Object.keys(store.doc.nodes).length;
}

// In the page: one round, its times in ms.
function once(round) {
  const store = globalThis.vantrel.store;
  const settle = () => document.body.getBoundingClientRect().height;
  store.emit('drawer-close', {});
  settle();
  const t0 = performance.now();
  store.emit('drawer-open', { pane: 'nodes' });
  settle();
  const open = performance.now() - t0;
  const field = document.querySelector('.outline-search');
  field.value = round % 2 ? 'card' : 'car'; // both match over 400 cards on either board
  const t1 = performance.now();
  field.dispatchEvent(new Event('input'));
  settle();
  const key = performance.now() - t1;
  const rows = document.querySelectorAll('#drawerPaneNodes .outline-row').length;
  field.value = '';
  field.dispatchEvent(new Event('input'));
  const t2 = performance.now();
  const report = globalThis.vantrel.chrome.exitGate();
  const gate = performance.now() - t2;
  if (!report.ok) throw new Error(`the self-check failed: ${report.failed.join(', ')}`);
  return { open, key, gate, rows };
}

const browser = await openBrowser();
const hosts = [];
const pages = {};
const cards = {};
let runs;
try {
  for (const count of SIZES) {
    const host = await startHost();
    hosts.push(host);
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1360, height: 880 });
    await openBoard(page, host.url);
    cards[count] = await page.evaluate(fill, count);
    pages[count] = page;
  }
  runs = await interleavePages(rounds, pages, once);
} finally {
  await browser.close();
  for (const host of hosts) await host.stop();
}

const [small, large] = SIZES;
const row = (name, key) => ({ name, measured: column(runs[large], key), baseline: column(runs[small], key) });
printTable(
  `node browser and self-check, ${cards[large]} cards against ${cards[small]} (${runs[large][0].rows} and ${runs[small][0].rows} rows drawn)`,
  [row('open the node browser', 'open'), row('one search keystroke', 'key'), row('exitGate() at 1360 x 880', 'gate')],
  { measuredName: `${large / 1000}k`, baselineName: `${small / 1000}k` },
);
