// Card drag and rubber band figures, Chromium headless through the page test host (the board
// test page: the renderer over a generated grid board, with the board's input attached):
//   - dragging one card, and a card carrying a 500-card branch (Shift), for about 2 s with real
//     pointer events: the intervals between animation frames during the drag (p50 / p95) and
//     the time from the release to the landed change;
//   - a rubber band over about half of the board (about 10,000 cards of the 20k board fitted,
//     the band across its upper half): frame intervals while it is drawn and the time from the
//     release to the selection;
//   - `selectAll`;
//   - baselines from the same run: the idle frame interval, the same gestures on a board of 20
//     cards (the floor: what the harness and a moving frame cost when the board costs
//     nothing), and the 1k board against the 20k.
// The boards run in alternating order over the rounds; figures are the median of the rounds,
// with the p95's min and max.
// Run (after ./scripts/build.sh test): node bench/board-drag.bench.mjs [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';
import fs from 'node:fs';

const STEPS = 120;
const rounds = Math.max(1, Number(process.argv[2] || 2));
const SIZES = [20, 1000, 20000];
const dir = testPageDir('board');
const host = await startHost({ pageDir: dir });
const browser = await openBrowser();
const results = Object.fromEntries(SIZES.map((n) => [n, []]));

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const at = (q) => (s.length ? Math.round(s[Math.min(s.length - 1, Math.floor(q * s.length))] * 10) / 10 : 0);
  return { p50: at(0.5), p95: at(0.95), frames: s.length };
};

async function prepare(page, cards) {
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.goto(new URL(`./?cards=${cards}`, host.url).href);
  await page.waitForFunction(() => window.boardTest?.store, null, { timeout: 120000 });
  await page.evaluate(async () => {
    const { store, renderer, detachResize } = window.boardTest;
    detachResize?.();
    // Heard before the input's own listeners: the release's start; the document hears its end.
    addEventListener('pointerup', () => (window.upAt = performance.now()), true);
    document.addEventListener('pointerup', () => (window.upDone = performance.now()), true);
    const { attachInput } = await import('./src/interaction/input.js');
    const m = await import('./src/model/model.js');
    window.input = attachInput({ store, renderer, hostEl: renderer.viewport });
    await window.input.ready;
    const ids = Object.keys(store.doc.nodes);
    window.lead = ids[0];
    // The lead card carries a branch of exactly 500 (the first 500 of its own branch, so
    // they sit together, positions kept), for the Shift drag: the rest of its branch is cut
    // loose. The generated trees are one long chain of families, so its branch is most of
    // the board otherwise.
    store.mutate('bench branch', (d) => {
      const branch = new Set(m.subtreeIds(d, ids[0]).slice(0, 500));
      for (const id of branch) for (const kid of [...d.nodes[id].kids]) if (!branch.has(kid)) m.makeRoot(d, kid);
    });
    window.branchSize = m.subtreeIds(store.doc, ids[0]).length;
    const n = store.doc.nodes[ids[0]];
    const r = renderer.viewport.getBoundingClientRect();
    renderer.setCamera({ scale: 1, x: r.width / 2 - n.x, y: r.height / 2 - n.y });
    renderer.drawNow();
    // frame intervals, and beside them the renderer's own script time of each drawn frame
    window.frames = (on) => {
      if (!on) {
        window.sampling = false;
        return window.gaps;
      }
      window.gaps = [];
      window.drawn = [];
      window.sampling = true;
      let last = performance.now();
      let draws = renderer.stats().draws;
      const tick = (t) => {
        if (!window.sampling) return;
        window.gaps.push(t - last);
        last = t;
        const s = renderer.stats();
        if (s.draws !== draws) window.drawn.push(s.drawMs);
        draws = s.draws;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
      return null;
    };
    window.commitTime = (event) =>
      new Promise((resolve) => {
        let up = 0;
        addEventListener('pointerup', () => (up = performance.now()), { capture: true, once: true });
        const off = store.on(event, () => {
          // A rubber band also commits while the pointer rests; only the release's counts.
          if (!up) return;
          off();
          resolve(performance.now() - up);
        });
      });
  });
}

async function drag(page, shift) {
  const at = await page.evaluate(() => {
    const r = window.boardTest.renderer.nodeElement(window.lead).getBoundingClientRect();
    return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
  });
  if (shift) await page.keyboard.down('Shift');
  await page.mouse.move(at.x, at.y);
  await page.mouse.down();
  await page.evaluate(() => window.frames(true));
  const commit = page.evaluate(() => window.commitTime('change'));
  for (let i = 1; i <= STEPS; i++) await page.mouse.move(at.x + i * 2, at.y + i, { steps: 1 });
  const gaps = await page.evaluate(() => window.frames(false));
  await page.mouse.up();
  if (shift) await page.keyboard.up('Shift');
  const carried = shift ? await page.evaluate(() => window.branchSize) : 1;
  const drawn = await page.evaluate(() => window.drawn);
  return {
    frames: stats(gaps.slice(2)),
    draw: stats(drawn.length ? drawn : [0]),
    commit: Math.round((await commit) * 10) / 10,
    carried,
  };
}

try {
  for (let round = 0; round < rounds; round++) {
    for (const cards of round % 2 ? [...SIZES].reverse() : SIZES) {
      const page = await browser.newPage();
      const step = (what) => console.error(`round ${round + 1}, ${cards}: ${what}`);
      await prepare(page, cards);
      step('prepared');
      const out = {};
      await page.evaluate(() => window.frames(true));
      await page.waitForTimeout(1000);
      out.idle = stats((await page.evaluate(() => window.frames(false))).slice(2));
      out.one = await drag(page, false);
      step('one card dragged');
      out.branch = await drag(page, true);
      step('branch dragged');
      await page.evaluate(() => {
        window.boardTest.renderer.fit();
        window.boardTest.renderer.drawNow();
      });
      await page.waitForTimeout(500);
      await page.keyboard.down('Shift');
      await page.mouse.move(40, 40);
      await page.mouse.down();
      await page.evaluate(() => window.frames(true));
      for (let i = 1; i <= 60; i++) await page.mouse.move(40 + i * 20, 40 + i * 6);
      const gaps = await page.evaluate(() => window.frames(false));
      const drawn = await page.evaluate(() => window.drawn);
      await page.mouse.up();
      await page.keyboard.up('Shift');
      // The band commits inside its release handler.
      const c = await page.evaluate(() => window.upDone - window.upAt);
      const picked = await page.evaluate(() => window.boardTest.store.selection.size);
      out.marquee = {
        frames: stats(gaps.slice(2)),
        draw: stats(drawn.length ? drawn : [0]),
        commit: Math.round(c * 10) / 10,
        picked,
      };
      out.selectAll = await page.evaluate(() => {
        window.input.selection.clear();
        const t = performance.now();
        window.input.selection.selectAll();
        return { ms: Math.round((performance.now() - t) * 10) / 10, picked: window.boardTest.store.selection.size };
      });
      results[cards].push(out);
      await page.close();
    }
  }
} finally {
  await browser.close();
  await host.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

const median = (xs) => {
  const s = xs.filter((x) => typeof x === 'number').sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : null;
};
const spread = (xs) => (xs.length > 1 ? ` [p95 min ${Math.min(...xs)}, max ${Math.max(...xs)}]` : '');
const f = (list) =>
  `p50 ${median(list.map((p) => p.p50))} ms  p95 ${median(list.map((p) => p.p95))} ms${spread(list.map((p) => p.p95))}  (${median(list.map((p) => p.frames))} frames)`;
const ms = (xs) => `${median(xs)} ms${xs.length > 1 ? ` [min ${Math.min(...xs)}, max ${Math.max(...xs)}]` : ''}`;
console.log(`rounds: ${rounds}`);
for (const cards of SIZES) {
  const r = results[cards];
  console.log(`${cards} cards${cards === 20 ? ' (baseline: the floor)' : ''}`);
  console.log(`  idle frame interval (baseline): ${f(r.map((x) => x.idle))}`);
  console.log(`  drag one card: ${f(r.map((x) => x.one.frames))}; release to commit ${ms(r.map((x) => x.one.commit))}`);
  console.log(`    renderer script per drawn frame: ${f(r.map((x) => x.one.draw))}`);
  console.log(
    `  drag a ${median(r.map((x) => x.branch.carried))}-card branch: ${f(r.map((x) => x.branch.frames))}; release to commit ${ms(r.map((x) => x.branch.commit))}`,
  );
  console.log(`    renderer script per drawn frame: ${f(r.map((x) => x.branch.draw))}`);
  console.log(
    `  rubber band over ${median(r.map((x) => x.marquee.picked))} cards (fitted): ${f(r.map((x) => x.marquee.frames))}; release to selection ${ms(r.map((x) => x.marquee.commit))}`,
  );
  console.log(`    renderer script per drawn frame: ${f(r.map((x) => x.marquee.draw))}`);
  console.log(`  selectAll: ${ms(r.map((x) => x.selectAll.ms))} (${median(r.map((x) => x.selectAll.picked))} picked)`);
}
const ratio = (a, b) => (a > 0 && b > 0 ? (b / a).toFixed(2) : '-');
const p95 = (cards, k) => median(results[cards].map((x) => x[k].frames.p95));
const commit = (cards, k) => median(results[cards].map((x) => x[k].commit));
for (const k of ['one', 'branch', 'marquee']) {
  console.log(
    `${k}: p95 20k/1k ${ratio(p95(1000, k), p95(20000, k))}, 20k/floor ${ratio(p95(20, k), p95(20000, k))}; commit 20k/1k ${ratio(commit(1000, k), commit(20000, k))}`,
  );
}
