// Radar redraw on 1k and 20k-card boards, Chromium headless through the page test host (the
// real page with a generated board: roots with branches, laid out on a grid). A redraw after a
// board change works the cards out again and paints every visible card's labelled symbol; a
// frame after a selection (or a pan, a band, a carried card) paints over the kept symbols.
// Baselines from the same rounds: the renderer's own full frame of the same board at the same
// moment (`drawNow`), and the 1k board against the 20k. Each round runs the three on each board
// (one page per board), the order of the boards and of the three reversed every other round;
// min / median / max of each figure and of the ratio round by round.
// Run (after ./scripts/build.sh test): node bench/radar.bench.mjs [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { column, installInPage, interleavePages, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 15);
const SIZES = [1000, 20000];

// In the page: the bench board of `cards` cards, fitted, with the radar open.
async function prepare(cards) {
  const { store, renderer, chrome } = globalThis.vantrel;
  const m = await import('/src/model/model.js');
  store.mutate('bench board', (d) => {
    for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
    let made = 0;
    let parents = [];
    for (let r = 0; r < 8; r++) parents.push(m.makeNode(d, { text: `root ${r}`, x: 0, y: r * 60 }).id);
    made = 8;
    while (made < cards) {
      const next = [];
      for (const p of parents) {
        for (let k = 0; k < 5 && made < cards; k++, made++) {
          next.push(
            m.makeNode(d, { text: `card ${made}`, parentId: p, x: (made % 200) * 220, y: Math.floor(made / 200) * 70 })
              .id,
          );
        }
      }
      parents = next;
    }
  });
  store.setSelection(Object.keys(store.doc.nodes).slice(0, 50));
  renderer.fit();
  renderer.drawNow();
  chrome.radar.setOpen(true, { persist: false });
  chrome.radar.drawNow();
  globalThis.benchFlip = 0;
  return Object.keys(store.doc.nodes).length;
}

// In the page: one round of the three, in the round's order; their times in ms.
async function oneRound(round) {
  const { store, renderer, chrome } = globalThis.vantrel;
  const last = Object.keys(store.doc.nodes).at(-1);
  const once = {
    // A full redraw follows a board change (the radar's cards are worked out again); the change
    // itself (a one-card move) is made before the clock starts.
    radar: () => {
      store.mutate('bench move', (d) => {
        d.nodes[last].x += 1;
      });
      const t = performance.now();
      chrome.radar.drawNow();
      return performance.now() - t;
    },
    // A frame over the kept base follows a pan or a selection.
    frame: () => {
      store.setSelection(Object.keys(store.doc.nodes).slice(globalThis.benchFlip, globalThis.benchFlip + 50));
      globalThis.benchFlip = 50 - globalThis.benchFlip;
      const t = performance.now();
      chrome.radar.drawNow();
      return performance.now() - t;
    },
    board: () => {
      const t = performance.now();
      renderer.drawNow();
      return performance.now() - t;
    },
  };
  const got = {};
  for (const name of globalThis.benchRounds.orderOf(round, Object.keys(once))) got[name] = once[name]();
  await new Promise((res) => requestAnimationFrame(res));
  return got;
}

const host = await startHost();
const browser = await openBrowser();
const pages = {};
const visible = {};
let runs;
try {
  for (const cards of SIZES) {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1360, height: 880 });
    await openBoard(page, host.url);
    await page.waitForFunction(() => globalThis.vantrel?.chrome?.radar, null, { timeout: 60000 });
    await installInPage(page);
    visible[cards] = await page.evaluate(prepare, cards);
    pages[cards] = page;
  }
  runs = await interleavePages(rounds, pages, oneRound);
} finally {
  await browser.close();
  await host.stop();
}

const rows = [];
for (const cards of SIZES) {
  const r = runs[cards];
  rows.push(
    {
      name: `${cards} cards (${visible[cards]} on the board): redraw after a board change`,
      measured: column(r, 'radar'),
      baseline: column(r, 'board'),
    },
    { name: `${cards} cards: frame after a selection`, measured: column(r, 'frame'), baseline: column(r, 'board') },
  );
}
printTable("radar, against the board's full frame of the same board", rows, { baselineName: 'board frame' });
console.log('');
const [small, large] = SIZES;
printTable(
  `radar, ${large / 1000}k cards against ${small / 1000}k`,
  [
    {
      name: 'redraw after a board change',
      measured: column(runs[large], 'radar'),
      baseline: column(runs[small], 'radar'),
    },
    { name: 'frame after a selection', measured: column(runs[large], 'frame'), baseline: column(runs[small], 'frame') },
    {
      name: "baseline: the board's full frame",
      measured: column(runs[large], 'board'),
      baseline: column(runs[small], 'board'),
    },
  ],
  { measuredName: `${large / 1000}k`, baselineName: `${small / 1000}k` },
);
