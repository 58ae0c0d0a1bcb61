// The search panel and lenses on the real page in Chromium through the page test host, on
// boards of 1k and 20k cards: the first search (index built, ranked, painted), one keystroke,
// a `status:` filter query, and applying a lens (query, search, paint, dimming), each with the
// page's layout it causes; the 20k/1k ratios.
//
// Same-run baselines: replacing a list's children with 60 rows of plain text and laying it
// out (the least a repaint costs), and a plain scan of every card's text for the word. Rounds
// alternate the measured work and its baseline; min / median / max.
//
// Run (after ./scripts/build.sh test): node bench/search-panel.bench.mjs [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost, waitFor } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { generateBoard } from '../tests/page/fixtures/board-gen.js';

const rounds = Number(process.argv[2] || 7);

async function measure({ text, rounds }) {
  const { store, renderer, search } = globalThis.vantrel;
  const board = JSON.parse(text);
  store.mutate('bench board', (d) => {
    d.nodes = board.nodes;
    d.roots = board.roots;
  });
  renderer.drawNow();
  renderer.fit();
  const identity = store.doc.identity.id;
  localStorage.setItem(
    'vantrel.lenses.v1',
    JSON.stringify({ [identity]: [{ name: 'Blocked', query: 'status:blocked' }] }),
  );
  const field = search.element.querySelector('.search-field');
  const type = (value) => {
    field.value = value;
    field.dispatchEvent(new Event('input'));
  };
  const timed = (fn) => {
    const t = performance.now();
    fn();
    document.body.offsetHeight; // the layout the repaint causes
    return performance.now() - t;
  };
  const out = { first: [], key: [], status: [], lens: [], rows: [], scan: [] };
  const host = document.createElement('div');
  document.body.append(host);
  for (let r = 0; r < rounds; r++) {
    // A change while the panel is closed throws the index away: the next search builds it.
    search.close();
    store.mutate('bench nudge', (d) => {
      d.settings.benchNudge = r;
    });
    field.value = '';
    search.open();
    search.setDim(false);
    const runs = [
      () => out.first.push(timed(() => type('pl'))),
      () => out.key.push(timed(() => type('pla'))),
      () => out.status.push(timed(() => type('status:doing'))),
      () => out.lens.push(timed(() => search.lenses.ops.apply('Blocked'))),
      () =>
        out.rows.push(
          timed(() => {
            const rows = [];
            for (let i = 0; i < 60; i++) {
              const row = document.createElement('div');
              row.textContent = `row ${i}`;
              rows.push(row);
            }
            host.replaceChildren(...rows);
          }),
        ),
      () =>
        out.scan.push(
          timed(() => {
            let n = 0;
            for (const id of Object.keys(store.doc.nodes))
              if (String(store.doc.nodes[id].text).toLowerCase().includes('pla')) n += 1;
            return n;
          }),
        ),
    ];
    // The first search must come first; the others alternate their order.
    const rest = runs.slice(1);
    if (r % 2) rest.reverse();
    runs[0]();
    for (const run of rest) run();
  }
  search.setDim(false);
  search.close();
  host.remove();
  return { ...out, matches: search.results().length, cards: Object.keys(store.doc.nodes).length };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s.at(-1) };
};
const ms = (v) => `${v.toFixed(2)} ms`;

const browser = await openBrowser();
const host = await startHost({});
const medians = {};
try {
  for (const size of [1000, 20000]) {
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1360, height: 880 });
    await openBoard(page, host.url, { ms: 60000 });
    await waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.search)), 60000, 'the booted page');
    const text = JSON.stringify(generateBoard({ seed: 41, size, fanout: 6, depth: 9, roots: 3 }));
    const f = await page.evaluate(measure, { text, rounds });
    console.log(`\n${f.cards} cards`);
    medians[size] = {};
    for (const [key, label] of [
      ['first', 'first search (index + rank + paint)'],
      ['key', 'one keystroke ("pla")'],
      ['status', 'status:doing'],
      ['lens', 'lens apply (status:blocked, dimming)'],
      ['rows', 'baseline: 60 plain rows'],
      ['scan', 'baseline: plain scan'],
    ]) {
      const s = stats(f[key]);
      medians[size][key] = s.median;
      console.log(
        `  ${label.padEnd(38)} min ${ms(s.min).padStart(10)}  median ${ms(s.median).padStart(10)}  max ${ms(s.max).padStart(10)}`,
      );
    }
    await page.close();
  }
  console.log('\n20k / 1k ratios (aim <= 30x)');
  for (const k of ['first', 'key', 'status', 'lens', 'rows', 'scan'])
    console.log(`  ${k.padEnd(8)} ${(medians[20000][k] / medians[1000][k]).toFixed(1)}x`);
} finally {
  await browser.close();
  await host.stop();
}
