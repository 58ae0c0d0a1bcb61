// The assistant's panel in Chromium through the page test host, over the real chat and seat
// controller with the native side played by the page (tests/e2e/pages/ai-panel):
//   - one repaint per status poll with 60 turns on the board's chat, one of them running (its
//     clock moving), the seat reporting progress: p95 of 40 polls per round; baseline from the
//     same rounds: 60 plain rows replaced and laid out, p95 of 40;
//   - the frame interval p95 over one second while progress arrives every 50 ms (what a
//     streaming program makes the page do); baseline: the same second with nothing arriving.
// Run: node bench/ai-panel.bench.mjs [rounds]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startFakeNative } from '../tests/e2e/lib/fake_native.js';
import { installInPage, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 5);
const PAGES = path.join(path.dirname(fileURLToPath(import.meta.url)), '../tests/e2e/pages');

async function measure(rounds) {
  const t = window.t;
  const bag = { seatId: 'claude' };
  t.store.emit('ai-seat-connect', bag);
  await bag.result;
  t.store.emit('ai-open', {});
  for (let i = 0; i < 59; i++) {
    const done = t.ai.chat.send(`question ${i} `.padEnd(400, 'q'));
    t.answer(`answer ${i} `.padEnd(1200, 'a'));
    await done;
  }
  t.status = { busy: true, progress: { kind: 'tool', tool: 'add_node', steps: 1 } };
  t.ai.chat.send('the running one');
  const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
  const host = document.createElement('div');
  document.body.append(host);
  let step = 1;
  const runs = await globalThis.benchRounds.interleave(rounds, {
    poll: async () => {
      const times = [];
      for (let i = 0; i < 40; i++) {
        t.status.progress = { kind: 'tool', tool: 'add_node', steps: step++ };
        const start = performance.now();
        await t.ai.seat.refresh();
        document.body.offsetHeight;
        times.push(performance.now() - start);
      }
      return p95(times);
    },
    plain: () => {
      const times = [];
      for (let i = 0; i < 40; i++) {
        const start = performance.now();
        const rows = [];
        for (let r = 0; r < 60; r++) {
          const row = document.createElement('div');
          row.textContent = `row ${r} ${i}`;
          rows.push(row);
        }
        host.replaceChildren(...rows);
        document.body.offsetHeight;
        times.push(performance.now() - start);
      }
      return p95(times);
    },
  });
  const frames = async (busy) => {
    const gaps = [];
    let last = performance.now();
    let timer = null;
    if (busy)
      timer = setInterval(() => {
        t.status.progress = { kind: 'thinking', thinkingTokens: step++ * 100 };
        t.ai.seat.refresh();
      }, 50);
    await new Promise((resolve) => {
      const end = last + 1000;
      const tick = (now) => {
        gaps.push(now - last);
        last = now;
        if (now < end) requestAnimationFrame(tick);
        else resolve();
      };
      requestAnimationFrame(tick);
    });
    if (timer) clearInterval(timer);
    return p95(gaps);
  };
  const frameRuns = await globalThis.benchRounds.interleave(rounds, {
    streaming: () => frames(true),
    quiet: () => frames(false),
  });
  return { ...runs, ...frameRuns, rows: document.querySelectorAll('.ai-log .ai-row').length };
}

const browser = await openBrowser();
const native = await startFakeNative({ testPages: PAGES });
try {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await installInPage(page);
  await page.goto(new URL('__test/ai-panel/index.html', native.url).href);
  await page.waitForFunction(() => window.ready === true);
  const f = await page.evaluate(measure, rounds);
  printTable(
    `AI panel repaint per status poll, ${f.rows} rows shown, a turn running (p95 of 40 per round)`,
    [{ name: 'status poll and repaint', measured: f.poll, baseline: f.plain }],
    { baselineName: '60 plain rows' },
  );
  printTable(
    'frame interval p95 over one second',
    [{ name: 'progress every 50 ms', measured: f.streaming, baseline: f.quiet }],
    { baselineName: 'nothing arriving' },
  );
} finally {
  await native.close();
  await browser.close();
}
