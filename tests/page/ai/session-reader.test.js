import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createSessionReader, answerSessionAsk } from '../../../dist-app/src/ai/session-reader.js';
import { sessionReport } from '../../../dist-app/src/ai/session-view.js';

const report = {
  ok: true,
  connected: true,
  provider: 'cursor',
  pid: 42,
  exe: '/usr/bin/cursor-agent',
  commandLine: 'cursor-agent --print',
  turnOpen: true,
  turnOpenMs: 12000,
  lines: Array.from({ length: 60 }, (_, i) => ({
    atMs: 1000 + i,
    stream: 'stdout',
    text: `{"type":"thinking","subtype":"delta","text":"word ${i} "}`,
    method: 'thinking/delta',
    handled: true,
    human: `word ${i} `,
  })),
};

// A worker on this thread: the ask is copied as a worker's message is and answered a turn later
// by `answer` (the real worker's answer unless a case plays a broken one).
function threadWorker(answer = (data, w) => w.onmessage?.({ data: answerSessionAsk(data) })) {
  const worker = {
    posted: [],
    onmessage: null,
    onerror: null,
    terminated: false,
    postMessage(data) {
      const copy = structuredClone(data);
      worker.posted.push(copy);
      setImmediate(() => answer(copy, worker));
    },
    terminate() {
      worker.terminated = true;
    },
  };
  return worker;
}

describe('the session reader', () => {
  test('the worker works the view out and the page gets what the main thread would have', async () => {
    let made = 0;
    let worker;
    const reader = createSessionReader({ makeWorker: () => ((made += 1), (worker = threadWorker())) });
    const view = await reader.read(report);
    assert.deepEqual(view, sessionReport(report));
    assert.match(view.pre, /thinking\/delta x60/);
    assert.equal(worker.posted.length, 1);
    assert.deepEqual(worker.posted[0].report, report);
    // one worker serves every later read
    await reader.read({ ...report, turnOpen: false });
    assert.equal(made, 1);
    reader.dispose();
    assert.equal(worker.terminated, true);
  });

  const broken = [
    [
      'no worker can be made',
      () => () => {
        throw new Error('no workers');
      },
    ],
    [
      'the worker fails on the report',
      () => () => threadWorker((data, w) => w.onmessage({ data: { seq: data.seq, ok: false, message: 'boom' } })),
    ],
    ['the worker dies', () => () => threadWorker((data, w) => w.onerror({ message: 'died' }))],
    ['the worker never answers', () => () => threadWorker(() => {})],
  ];
  for (const [name, maker] of broken) {
    test(`${name}: the view is worked out here, the same, and the worker is not asked again`, async () => {
      let made = 0;
      const make = maker();
      const timers = { after: (fn) => setImmediate(fn), cancel: (h) => clearImmediate(h) };
      const reader = createSessionReader({
        makeWorker: () => {
          made += 1;
          return make();
        },
        timers,
      });
      assert.deepEqual(await reader.read(report), sessionReport(report));
      assert.deepEqual(await reader.read(null), sessionReport(null));
      assert.equal(made, 1);
    });
  }

  test('an answer that comes after its time-out changes nothing', async () => {
    let worker;
    let late = null;
    const reader = createSessionReader({
      makeWorker: () => (worker = threadWorker((data) => (late = data))),
      timers: { after: (fn) => setImmediate(fn), cancel: (h) => clearImmediate(h) },
    });
    const view = await reader.read(report);
    assert.deepEqual(view, sessionReport(report));
    assert.equal(worker.terminated, true);
    await new Promise((r) => setImmediate(r));
    worker.onmessage?.({ data: { seq: late.seq, ok: true, view: { title: 'stale' } } });
    assert.equal((await reader.read(report)).title, view.title);
  });

  test('a report the worker cannot be handed is read here', async () => {
    const reader = createSessionReader({ makeWorker: () => threadWorker() });
    const odd = { ...report, callback: () => {} };
    assert.deepEqual(await reader.read(odd), sessionReport(odd));
  });
});
