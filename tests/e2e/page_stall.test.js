// The page-liveness watch with real time, through the page test host: a frozen page stalls
// once and answers again once; a whole process that stood still is not a silent page.
// Both runs take about half a minute, so they run side by side, each in its own browser.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { openBrowser } from './lib/browser.js';
import { sleep, startHost, waitFor } from './lib/page_host.js';

const stalls = (host) => host.log().filter((r) => r.step === 'page-stall');

async function booted() {
  const browser = await openBrowser();
  const host = await startHost();
  const page = await browser.newPage();
  await page.goto(host.url);
  await waitFor(async () => (await host.state()).watch.lastSeq >= 2, 10000, 'two beats');
  return { browser, host, page };
}

async function frozenPageStallsOnce() {
  const { browser, host, page } = await booted();
  try {
    const cdp = await browser.context.newCDPSession(page);
    await cdp.send('Debugger.enable');
    await cdp.send('Debugger.pause'); // takes hold at the page's next timer: no beat after it
    await sleep(3000);
    const { watch } = await host.state();
    const lastBeatAt = Date.now() - watch.sinceLastBeatMs;

    const [stall] = await waitFor(() => stalls(host).length > 0 && stalls(host), 20000, 'the stall record');
    const seenAfter = Date.now() - lastBeatAt;
    assert.equal(stall.outcome, 'degraded');
    const m =
      /^the page stopped answering: (\d+\.\d)s without a beat after beat (\d+) \(visible\)\. Written once, not once per check$/.exec(
        stall.detail,
      );
    assert.ok(m, stall.detail);
    const gap = Number(m[1]);
    assert.ok(gap >= 12 && gap <= 14, `stalled after ${gap} s`);
    assert.equal(Number(m[2]), watch.lastSeq);
    assert.ok(seenAfter >= 12000 && seenAfter <= 15000, `seen ${seenAfter} ms after the last beat`);

    await sleep(6000); // three more checks of the watch
    assert.equal(stalls(host).length, 1, 'one record per stall, not one per check');

    await cdp.send('Debugger.resume');
    const both = await waitFor(() => stalls(host).length >= 2 && stalls(host), 10000, 'the answered-again record');
    await sleep(2500);
    assert.equal(stalls(host).length, 2);
    assert.equal(both[1].outcome, 'ok');
    assert.match(both[1].detail, /^the page answered again after \d+\.\ds of silence \(beat \d+, visible\)$/);
  } finally {
    await host.stop();
    await browser.close();
  }
}

async function stoppedProcessIsForgiven() {
  const { browser, host, page } = await booted();
  try {
    host.proc.kill('SIGSTOP');
    await sleep(20000);
    host.proc.kill('SIGCONT');
    const before = (await host.state()).watch.lastSeq;
    await sleep(6000);
    const { watch } = await host.state();
    assert.deepEqual(stalls(host), []);
    assert.equal(watch.stalled, false);
    assert.ok(watch.lastSeq > before, 'the page goes on beating');
    assert.equal(await page.evaluate(() => document.visibilityState), 'visible');
  } finally {
    await host.stop();
    await browser.close();
  }
}

test('a frozen page: one stall record 12-14 s after its last beat, one record when it answers; a stopped process: none', async () => {
  const results = await Promise.allSettled([frozenPageStallsOnce(), stoppedProcessIsForgiven()]);
  const failures = results.filter((r) => r.status === 'rejected').map((r) => r.reason);
  if (failures.length)
    throw failures.length === 1 ? failures[0] : new AggregateError(failures, failures.map(String).join('\n'));
});
