// The real app in a real window under Xvfb: it starts, the page's first heartbeat reaches the
// native side, the window is kept as a picture, and SIGTERM ends it through the quit handshake.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  ARTIFACTS,
  appWindow,
  desktopEnv,
  ended,
  freshBase,
  launch,
  shellLog,
  sleep,
  stop,
  waitFor,
  x,
} from './desktop/harness.js';

const xvfb = xvfbForCases();

const traceLines = (file) => (fs.existsSync(file) ? fs.readFileSync(file, 'utf8').split('\n').filter(Boolean) : []);

test('start, first heartbeat, screenshot, SIGTERM to exit 0', async () => {
  const base = freshBase();
  const trace = path.join(base, 'beats.txt');
  const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_WATCH_TRACE: trace }));
  try {
    // Beats never reach the shell log; the test build traces each beat the watch takes.
    const first = await waitFor(() => traceLines(trace)[0], 30000, "the page's first beat");
    assert.equal(first, 'seq=1 state=visible watch=running');
    const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
    await waitFor(() => traceLines(trace).length >= 2, 5000, 'the second beat');

    await sleep(500); // let the page paint
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const shot = path.join(ARTIFACTS, 'desktop-smoke.png');
    x(xvfb.display, 'import', ['-window', win.id, shot]);
    const png = fs.readFileSync(shot);
    assert.deepEqual([...png.subarray(0, 8)], [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const [w, h] = x(xvfb.display, 'identify', ['-format', '%w %h', shot]).split(' ').map(Number);
    assert.deepEqual([w, h], [win.width, win.height]);

    run.proc.kill('SIGTERM');
    const result = await ended(run, 10000);
    assert.equal(result.code, 0, run.stderr);

    const lines = traceLines(trace);
    // The quit flush hides the page, so its last beat may say it is leaving.
    const visible = lines.at(-1).includes('state=leaving') ? lines.slice(0, -1) : lines;
    assert.deepEqual(
      visible.map((l) => l.replace(/^seq=\d+ /, '')).filter((l) => l !== 'state=visible watch=running'),
      [],
      'every beat of a visible page',
    );
    assert.deepEqual(
      lines.map((l) => Number(/^seq=(\d+)/.exec(l)[1])),
      lines.map((_, i) => i + 1),
    );
    const records = shellLog(base);
    assert.deepEqual(
      records.filter((r) => r.step.startsWith('page-')),
      [],
      'the page booted without a problem',
    );
    assert.deepEqual(
      records
        .filter((r) => r.step === 'quit')
        .map((r) => r.outcome)
        .at(-1),
      'ok',
    );
  } finally {
    stop(run);
  }
});
