// 1,000 native dictation events in one second, in Chromium over the real voice controller and
// bridge (tests/e2e/pages/voice, the native side played by this script): how many "voice-state"
// snapshots the page publishes against the animation frames of that second (at most one per
// frame is the aim), and the page's main-thread time (Chromium's TaskDuration) while it takes
// them. Baseline in the same rounds: the same 1,000 events arriving with no dictation session,
// so the bridge delivers them and nothing routes them.
// Run: node bench/voice-events.bench.mjs [rounds]
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startFakeNative } from '../tests/e2e/lib/fake_native.js';
import { waitFor } from '../tests/e2e/lib/common.js';
import { interleaveFigures, column, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 5);
const PAGES = path.join(path.dirname(fileURLToPath(import.meta.url)), '../tests/e2e/pages');
const EVENTS = 1000;
const SESSION = 501;

const world = { running: false };
const ANSWERS = {
  dictation_start: () => ((world.running = true), { value: { ok: true } }),
  dictation_status: () => ({ value: { session: SESSION, running: world.running } }),
  dictation_stop: () => ((world.running = false), { value: { ok: true } }),
};

const browser = await openBrowser();
const native = await startFakeNative({ testPages: PAGES, answer: (call) => ANSWERS[call.name]?.(call) });
try {
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1200, height: 800 });
  await page.goto(new URL('__test/voice/index.html', native.url).href);
  await page.waitForFunction(() => window.ready === true);
  await waitFor(() => native.streams() > 0, 5000, 'the event stream');
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const taskSeconds = async () =>
    (await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === 'TaskDuration').value;
  await page.evaluate(() => {
    const w = window;
    w.bench = { partials: 0, states: 0, frames: 0, counting: false };
    w.__VANTREL_BRIDGE__.listen('dictation_partial', () => w.bench.partials++);
    w.t.store.on('voice-state', () => w.bench.counting && w.bench.states++);
    const tick = () => {
      if (w.bench.counting) w.bench.frames++;
      requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });

  async function second(dictating) {
    if (dictating) {
      await page.evaluate(() => {
        document.querySelector('.ai-input').value = '';
        window.t.store.emit('dictation-toggle', {});
      });
      await waitFor(() => page.evaluate(() => window.t.voice.listening), 5000, 'dictation');
      native.emit('dictation_state', { running: true, microphoneOpen: true, error: null });
    }
    await page.evaluate(() => Object.assign(window.bench, { partials: 0, states: 0, frames: 0, counting: true }));
    const before = await taskSeconds();
    const started = Date.now();
    for (let i = 0; i < EVENTS; i++) {
      native.emit('dictation_partial', { session: SESSION, utterance: i >> 4, text: `word ${i} of the second` });
      const due = started + ((i + 1) * 1000) / EVENTS;
      if (Date.now() < due) await new Promise((r) => setTimeout(r, due - Date.now()));
    }
    await waitFor(() => page.evaluate((n) => window.bench.partials >= n, EVENTS), 10000, 'every event');
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const figures = await page.evaluate(() => ({ ...window.bench }));
    const mainMs = ((await taskSeconds()) - before) * 1000;
    await page.evaluate(() => (window.bench.counting = false));
    if (dictating) {
      await page.evaluate(() => window.t.store.emit('dictation-toggle', {}));
      native.emit('dictation_state', { running: false, microphoneOpen: false, error: null });
      await waitFor(async () => !(await page.evaluate(() => window.t.voice.listening)), 5000, 'the stop');
    }
    return { mainMs, states: figures.states, frames: figures.frames, perFrame: figures.states / figures.frames };
  }

  const runs = await interleaveFigures(rounds, { dictating: () => second(true), idle: () => second(false) });
  printTable(
    `page main-thread time for ${EVENTS} native dictation partials in one second`,
    [
      {
        name: 'routed into the composer',
        measured: column(runs.dictating, 'mainMs'),
        baseline: column(runs.idle, 'mainMs'),
      },
    ],
    { baselineName: 'no session (delivered, not routed)' },
  );
  printTable(
    '"voice-state" snapshots against animation frames in that second',
    [
      {
        name: 'snapshots / frames',
        measured: column(runs.dictating, 'states'),
        baseline: column(runs.dictating, 'frames'),
      },
    ],
    { unit: '', measuredName: 'voice-state', baselineName: 'frames' },
  );
  const worst = Math.max(...column(runs.dictating, 'perFrame'));
  console.log(`most snapshots per frame in any round: ${worst.toFixed(2)}`);
} finally {
  await native.close();
  await browser.close();
}
