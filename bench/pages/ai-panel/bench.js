// The assistant's figures in the real window, over the AI panel test page (the chat and seat
// controller with the native side played by the page; tests/e2e/pages/ai-panel): the repaint
// per status poll, the frame interval while progress streams in, and the session view of big
// transcripts read by the worker against the same read on the main thread. Each figure goes to
// the shell log as its own "bench" line (a line is cut at 500 characters), then the app quits.
import { interleave, interleaveFigures } from './rounds.js';
import { sessionReports } from './session-reports.js';
import { createSessionReader } from '/src/ai/session-reader.js';
import { sessionReport, sessionView } from '/src/ai/session-view.js';

const rounds = Number(document.body.dataset.rounds || 5);
const bridge = window.__VANTREL_BRIDGE__;
const say = (name, figures) =>
  bridge.invoke('log_page_problem', { kind: 'bench', detail: JSON.stringify({ name, ...figures }) });
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length * 0.95)];
const r1 = (xs) => xs.map((v) => Math.round(v * 100) / 100);
const nextFrame = () => new Promise((r) => requestAnimationFrame(r));

const { base, resident, cursor } = sessionReports();

// The longest gap between frames while `work` runs: what the person sees of it.
async function gapWhile(work) {
  let last = performance.now();
  let longest = 0;
  let going = true;
  const tick = (now) => {
    longest = Math.max(longest, now - last);
    last = now;
    if (going) requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  await nextFrame();
  const start = performance.now();
  await work();
  const took = performance.now() - start;
  going = false;
  await nextFrame();
  longest = Math.max(longest, performance.now() - last);
  return { took, longest };
}

async function run() {
  while (!window.ready) await new Promise((r) => setTimeout(r, 20));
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
  t.report = resident;
  t.status = { busy: true, progress: { kind: 'tool', tool: 'add_node', steps: 1 } };
  t.ai.chat.send('the running one');
  await nextFrame();
  const host = document.createElement('div');
  document.body.append(host);
  let step = 1;

  // One repaint per status poll, the turn's clock moving on its own once a second meanwhile.
  const polls = await interleave(rounds, {
    poll: async () => {
      const times = [];
      for (let i = 0; i < 40; i++) {
        t.status.progress = { kind: 'tool', tool: 'add_node', steps: step++ };
        const start = performance.now();
        await t.ai.seat.refresh();
        document.body.offsetHeight;
        times.push(performance.now() - start);
        await nextFrame();
      }
      return p95(times);
    },
    plain: async () => {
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
        await nextFrame();
      }
      return p95(times);
    },
  });
  host.remove();
  await say('poll', {
    rows: document.querySelectorAll('.ai-log .ai-row').length,
    measured: r1(polls.poll),
    baseline: r1(polls.plain),
  });

  // The frame interval over two seconds while progress streams in every 50 ms.
  const frames = async (busy) => {
    const gaps = [];
    let last = performance.now();
    const timer = busy
      ? setInterval(() => {
          t.status.progress = { kind: 'thinking', thinkingTokens: step++ * 100 };
          t.ai.seat.refresh();
        }, 50)
      : null;
    await new Promise((resolve) => {
      const end = last + 2000;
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
  const streamed = await interleave(rounds, { streaming: () => frames(true), quiet: () => frames(false) });
  await say('frames', { measured: r1(streamed.streaming), baseline: r1(streamed.quiet) });

  // The session view of each report: through the worker (what the panel does now) and on the
  // main thread (what it did): the time to the view and the longest frame gap meanwhile.
  const reader = createSessionReader();
  await reader.read(base);
  for (const [name, report] of [
    ['resident', resident],
    ['cursor', cursor],
  ]) {
    const runs = await interleaveFigures(rounds, {
      worker: () =>
        gapWhile(async () => {
          const view = await reader.read(report);
          sessionView(view, 'digest');
          sessionView(view, 'raw');
        }),
      main: () =>
        gapWhile(async () => {
          const view = sessionReport(report);
          sessionView(view, 'digest');
          sessionView(view, 'raw');
        }),
    });
    await say(name, {
      workerTook: r1(runs.worker.map((f) => f.took)),
      workerGap: r1(runs.worker.map((f) => f.longest)),
      mainTook: r1(runs.main.map((f) => f.took)),
      mainGap: r1(runs.main.map((f) => f.longest)),
    });
  }
  reader.dispose();
}

run()
  .catch((error) => say('failed', { message: String(error?.stack ?? error).slice(0, 400) }))
  .finally(() => bridge.invoke('quit_application'));
