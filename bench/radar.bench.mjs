// Radar redraw on 1k and 20k-card boards, Chromium headless through the page test host (the
// real page with a generated board: roots with branches, laid out on a grid). A redraw after a
// board change works the cards out again and paints every visible card's labelled symbol; a
// frame after a selection (or a pan, a band, a carried card) paints over the kept symbols.
// Baselines from the same run: the renderer's own full frame of the same board at the same
// moment (`drawNow`), and the 1k board against the 20k. Runs alternate; min / median / max.
// Run (after ./scripts/build.sh test): node bench/radar.bench.mjs [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';

const rounds = Number(process.argv[2] || 15);
const host = await startHost();
const browser = await openBrowser();
const results = {};
try {
  for (const cards of [1000, 20000]) {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1360, height: 880 });
    await openBoard(page, host.url);
    await page.waitForFunction(() => globalThis.vantrel?.chrome?.radar, null, { timeout: 60000 });
    results[cards] = await page.evaluate(async ({ cards, rounds }) => {
      const { store, renderer, chrome } = globalThis.vantrel;
      const m = await import('/src/model.js');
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
              next.push(m.makeNode(d, { text: `card ${made}`, parentId: p, x: (made % 200) * 220, y: Math.floor(made / 200) * 70 }).id);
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
      // A full redraw follows a board change (the radar's cards are worked out again); a frame
      // over the kept base follows a pan or a selection.
      const runs = { radar: [], frame: [], board: [] };
      let flip = 0;
      const last = Object.keys(store.doc.nodes).at(-1);
      // The change itself (a one-card move) is made before the clock starts.
      const prepare = {
        radar: () => store.mutate('bench move', (d) => {
          d.nodes[last].x += 1;
        }),
      };
      const once = {
        radar: () => chrome.radar.drawNow(),
        frame: () => {
          store.setSelection(Object.keys(store.doc.nodes).slice(flip, flip + 50));
          flip = 50 - flip;
          chrome.radar.drawNow();
        },
        board: () => renderer.drawNow(),
      };
      const order = ['radar', 'frame', 'board'];
      for (let r = 0; r < rounds; r++) {
        for (const name of r % 2 ? [...order].reverse() : order) {
          prepare[name]?.();
          const t = performance.now();
          once[name]();
          runs[name].push(performance.now() - t);
        }
        await new Promise((res) => requestAnimationFrame(res));
      }
      chrome.radar.setOpen(false, { persist: false });
      return { runs, visible: Object.keys(store.doc.nodes).length };
    }, { cards, rounds });
    await page.close();
  }
} finally {
  await browser.close();
  await host.stop();
}

const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const stats = (xs) => `min ${sorted(xs)[0].toFixed(2)}  median ${median(xs).toFixed(2)}  max ${sorted(xs).at(-1).toFixed(2)} ms`;
for (const cards of [1000, 20000]) {
  const { runs, visible } = results[cards];
  console.log(`${cards} cards (${visible} on the board), ${rounds} rounds:`);
  console.log(`  radar redraw after a board change: ${stats(runs.radar)}`);
  console.log(`  radar frame after a selection:     ${stats(runs.frame)}`);
  console.log(`  baseline: the board's full frame:  ${stats(runs.board)}`);
}
console.log(`20k/1k radar redraw (medians): ${(median(results[20000].runs.radar) / median(results[1000].runs.radar)).toFixed(1)}x`);
