// Reads the seat's session report into its view off the page's main thread. Parsing a report's
// lines and folding their runs takes a large share of a second on a transcript of a few hundred
// long lines; a worker does it and the main thread only paints what comes back.
//
// A worker that cannot start, fails or does not answer in time is dropped, and the view is then
// worked out here, as before: slower to paint, never missing.
import { sessionReport } from './session-view.js';

export const SESSION_READ_MS = 10000;

/** What the worker answers for one ask: {seq, ok, view} or {seq, ok: false, message}. */
export function answerSessionAsk(data) {
  const seq = data?.seq;
  try {
    return { seq, ok: true, view: sessionReport(data?.report) };
  } catch (error) {
    return { seq, ok: false, message: String(error?.message ?? error) };
  }
}

function defaultWorker() {
  if (typeof Worker !== 'function') throw new Error('this page has no workers');
  return new Worker(new URL('./session-worker.js', import.meta.url), { type: 'module' });
}

export function createSessionReader({
  makeWorker = defaultWorker,
  waitMs = SESSION_READ_MS,
  timers = { after: (fn, ms) => setTimeout(fn, ms), cancel: (h) => clearTimeout(h) },
} = {}) {
  let worker = null;
  let broken = false;
  let seq = 0;
  const waiting = new Map(); // seq -> {settle, timer}

  function drop() {
    broken = true;
    try {
      worker?.terminate();
    } catch {
      // gone already
    }
    worker = null;
    for (const w of [...waiting.values()]) w.settle(null);
    waiting.clear();
  }

  function start() {
    if (worker || broken) return worker;
    try {
      worker = makeWorker();
    } catch {
      drop();
      return null;
    }
    worker.onmessage = ({ data }) => {
      const w = waiting.get(data?.seq);
      if (!w) return;
      if (data.ok) w.settle(data.view);
      else drop();
    };
    worker.onerror = () => drop();
    return worker;
  }

  function ask(report) {
    if (!start()) return Promise.resolve(null);
    const n = (seq += 1);
    return new Promise((resolve) => {
      const timer = timers.after(() => drop(), waitMs);
      waiting.set(n, {
        timer,
        settle: (view) => {
          timers.cancel(timer);
          waiting.delete(n);
          resolve(view);
        },
      });
      try {
        worker.postMessage({ seq: n, report });
      } catch {
        // a report the structured copy cannot take: read it here
        waiting.get(n)?.settle(null);
      }
    });
  }

  return {
    /** The view of `report` (what `sessionReport` gives), worked out off the main thread when it can be. */
    async read(report) {
      return (await ask(report)) ?? sessionReport(report);
    },
    dispose: drop,
  };
}
