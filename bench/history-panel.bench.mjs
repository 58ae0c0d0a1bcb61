// Painting the History panel with 5,000 steps on the chain, in Chromium through the page test
// host: one full repaint (checkpoints, the step list, limits, feet), median of the rounds.
// Baseline from the same run: replacing a list's children with 5,000 plain rows of text.
// Run (after ./scripts/build.sh test): node bench/history-panel.bench.mjs [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { installInPage, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 7);

async function measure(rounds) {
  const M = await import('/src/model/model.js');
  const { createStore } = await import('/src/store/store.js');
  const { mountHistory } = await import('/src/history/history-panel.js');
  const { openDoor } = await import('/src/storage/index.js');
  const { createMemorySubstrate } = await import('/src/storage/local-substrate.js');
  const doc = M.makeDoc('bench');
  const root = doc.roots[0];
  const store = createStore(doc);
  store.log.setLimits({ undoDepth: 5000, logCap: 20000 });
  for (let i = 0; i < 5000; i++) {
    store.mutate(`edit ${i}`, (d) => {
      d.nodes[root].text = `v${i}`;
    });
  }
  const panel = mountHistory({ store, storage: openDoor({ substrate: createMemorySubstrate() }) });
  panel.open();
  const host = document.createElement('div');
  document.body.append(host);
  const runs = await globalThis.benchRounds.interleave(rounds, {
    paint: () => {
      panel.refresh();
      document.body.offsetHeight; // include the layout the repaint causes
    },
    plain: () => {
      const rows = [];
      for (let i = 0; i < 5000; i++) {
        const row = document.createElement('div');
        row.textContent = `edit ${i}`;
        rows.push(row);
      }
      host.replaceChildren(...rows);
      document.body.offsetHeight;
    },
  });
  const steps = panel.element.querySelectorAll('.hist-entry').length;
  panel.destroy();
  store.log.setLimits({ undoDepth: 100, logCap: 2000 });
  return { ...runs, steps };
}

const browser = await openBrowser();
const host = await startHost({});
try {
  const page = await browser.newPage();
  await openBoard(page, host.url);
  await installInPage(page);
  const f = await page.evaluate(measure, rounds);
  printTable(
    `History panel with 5,000 steps (${f.steps} step rows), against 5,000 plain rows`,
    [{ name: 'one full repaint, with its layout', measured: f.paint, baseline: f.plain }],
    { baselineName: 'plain rows' },
  );
} finally {
  await browser.close();
  await host.stop();
}
