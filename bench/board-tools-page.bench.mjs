// The board tool executor in the real page in Chromium through the page test host, on boards of
// 1k and 20k cards (one page each) with 8 other agents' claims live: waves of a one-card
// edit_node and of a 40-op apply, p50 / p95 of the waves of a round and the 20k / 1k ratio (aim
// ≤ 1.5). Then screenshot_board of a board at the raster cap (18,000 pixels wide): its time and
// the page's peak JS heap, against a small board's capture.
// Run (after ./scripts/build.sh test): node bench/board-tools-page.bench.mjs [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { column, interleavePages, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 5);
const SIZES = [1000, 20000];

// In the page: a board of `count` cards (a root with branches of 50), an executor, 8 claims.
async function setup(count) {
  const { makeNode } = await import('/src/model/model.js');
  const tools = await import('/src/ai/tools.js');
  const { createLockStore } = await import('/src/ai/locks.js');
  const store = globalThis.vantrel.store;
  store.mutate('fill', (d) => {
    const root = d.roots[0];
    let parent = root;
    for (let i = 1; i < count; i += 1) {
      if (i % 50 === 1) parent = makeNode(d, { parentId: root, text: `Branch ${i}` }).id;
      else makeNode(d, { parentId: parent, text: `Card ${i}` });
    }
  });
  store.resetHistory?.();
  const now = () => performance.now();
  const locks = createLockStore({ now, timers: null });
  const doc = store.doc;
  const branches = doc.nodes[doc.roots[0]].kids;
  const parentOf = (id) => store.doc.nodes[id]?.parentId ?? null;
  for (let i = 0; i < 8; i++) locks.acquire(parentOf, branches[i], `worker:other:${i}`, {});
  const free = branches.slice(8).flatMap((b) => doc.nodes[b].kids);
  globalThis.__bench = {
    seat: tools.createBoardTools(store, {
      locks,
      renderer: globalThis.vantrel.renderer,
      owner: 'worker:bench:1',
      authorKind: 'ai',
      now,
    }),
    free,
    done: 0,
  };
  return Object.keys(store.doc.nodes).length;
}

// In the page: one round of waves.
async function once() {
  const b = globalThis.__bench;
  const pct = (v, p) => [...v].sort((x, y) => x - y)[Math.min(v.length - 1, Math.floor(p * v.length))];
  const edit = [];
  const apply = [];
  for (let n = 0; n < 40; n++) {
    const i = b.done++;
    let t = performance.now();
    await b.seat.executeWaveAsync([
      { id: 'e', name: 'edit_node', input: { id: b.free[(i * 7919) % b.free.length], text: `edit ${i}` } },
    ]);
    edit.push(performance.now() - t);
    const ops = Array.from({ length: 40 }, (_, k) => ({
      name: 'edit_node',
      input: { id: b.free[((i * 40 + k) * 31) % b.free.length], status: k % 2 ? 'doing' : 'todo' },
    }));
    t = performance.now();
    await b.seat.executeWaveAsync([{ id: 'a', name: 'apply', input: { ops } }]);
    apply.push(performance.now() - t);
  }
  return { e50: pct(edit, 0.5), e95: pct(edit, 0.95), a50: pct(apply, 0.5), a95: pct(apply, 0.95) };
}

// In the page: one screenshot of the whole board; `wide` spreads the roots to 17,800 pixels.
async function capture(wide) {
  const { store, renderer } = globalThis.vantrel;
  const tools = await import('/src/ai/tools.js');
  const { makeNode } = await import('/src/model/model.js');
  store.mutate('spread', (d) => {
    const far = Object.values(d.nodes).find((n) => n.text === 'far corner');
    if (wide && !far) makeNode(d, { text: 'far corner', x: 17600, y: 9000 });
  });
  const seat = tools.createBoardTools(store, { renderer, owner: 'helper', authorKind: 'human-hands' });
  const heap = () => performance.memory?.usedJSHeapSize ?? 0;
  let peak = heap();
  const watch = setInterval(() => {
    peak = Math.max(peak, heap());
  }, 5);
  const t = performance.now();
  const [row] = await seat.executeWaveAsync([{ id: 's', name: 'screenshot_board', input: {} }]);
  const ms = performance.now() - t;
  clearInterval(watch);
  peak = Math.max(peak, heap());
  if (!row.result.ok) throw new Error(row.result.reason ?? row.result.error);
  store.undo();
  return { ms, peakMb: peak / 1048576 };
}

const browser = await openBrowser();
const hosts = [];
const pages = {};
let runs;
let shots;
try {
  for (const count of SIZES) {
    const host = await startHost();
    hosts.push(host);
    const page = await browser.newPage();
    await page.setViewportSize({ width: 1360, height: 880 });
    await openBoard(page, host.url);
    await page.evaluate(setup, count);
    pages[count] = page;
  }
  runs = await interleavePages(rounds, pages, once);
  const small = pages[SIZES[0]];
  shots = { cap: [], plain: [] };
  for (let r = 0; r < Math.max(2, Math.min(rounds, 3)); r++) {
    shots.plain.push(await small.evaluate(capture, false));
    shots.cap.push(await small.evaluate(capture, true));
  }
} finally {
  await browser.close();
  for (const host of hosts) await host.stop();
}
const [s, l] = SIZES.map(String);
const row = (name, key) => ({ name, measured: column(runs[l], key), baseline: column(runs[s], key) });
printTable(
  'board tool waves in Chromium, 40 a round, 8 claims live, 20k cards against 1k',
  [
    row('edit_node wave p50', 'e50'),
    row('edit_node wave p95', 'e95'),
    row('40-op apply p50', 'a50'),
    row('40-op apply p95', 'a95'),
  ],
  { unit: 'ms', measuredName: '20k cards', baselineName: '1k cards' },
);
printTable(
  'screenshot_board of a 1k-card board, spread to the raster cap against not spread',
  [
    { name: 'time', measured: column(shots.cap, 'ms'), baseline: column(shots.plain, 'ms') },
    { name: 'peak JS heap', measured: column(shots.cap, 'peakMb'), baseline: column(shots.plain, 'peakMb') },
  ],
  { unit: 'ms / MB', measuredName: 'at the cap', baselineName: 'small' },
);
