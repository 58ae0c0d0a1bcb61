// The app's three loopback ports (the door, the media port and the page's call port) in the real
// app, each flooded by a neighbour without its token: 300 idle sockets, 32 slow bodies, and a
// churn of requests without a token, from another origin, with slow heads, with 700 MiB declared
// and chunked without end. The real client of each (the door's token holder, the media engine's
// address, the page itself) is answered within 1 s all the while, and none of the flood's bodies
// is ever read: the app's peak memory does not move by more than a little. The plain figures
// (p50 and p99 with and without the flood) are printed; bench/local-ports-desktop.bench.mjs
// measures them over more calls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { xvfbForCases, sleep } from './desktop/harness.js';
import { flood, percentile } from './lib/port_flood.js';
import { portSession } from './lib/port_session.js';

const CALLS = 20;
// The flood is at full strength before the real client starts.
const SETTLE_MS = 1500;

const xvfb = xvfbForCases();

test('each port answers its real client within 1 s while a flood without its token runs, and reads none of it', async (t) => {
  const session = await portSession(xvfb.display);
  try {
    const peakBefore = session.peak();
    for (const [name, port] of Object.entries(session.ports)) {
      const quiet = await port.time(CALLS);
      const f = flood(port.port, port.flood);
      await sleep(SETTLE_MS);
      const flooded = await port.time(CALLS);
      const sent = await f.stop();
      const figures = (r) =>
        `p50 ${percentile(r.times, 0.5)} ms, p99 ${percentile(r.times, 0.99)} ms, max ${Math.max(...r.times)} ms`;
      t.diagnostic(`${name}: quiet ${figures(quiet)}; flooded ${figures(flooded)}; flood sent ${JSON.stringify(sent)}`);
      assert.deepEqual(quiet.failures, [], `${name}: quiet calls answered`);
      assert.deepEqual(flooded.failures, [], `${name}: every call answered under the flood`);
      assert.equal(flooded.times.length, CALLS);
      assert.ok(
        Math.max(...flooded.times) < 1000,
        `${name}: the slowest call under the flood took ${Math.max(...flooded.times)} ms`,
      );
      assert.ok(sent.huge > 0 && sent.chunked > 0 && sent.slowHeads > 0, `${name}: the flood ran`);
    }
    // Bodies of 700 MiB were poured at every port for seconds: none was read.
    const grew = session.peak() - peakBefore;
    t.diagnostic(`the app's peak memory grew by ${Math.round(grew)} MiB over the floods`);
    assert.ok(grew < 64, `the app's peak grew by ${Math.round(grew)} MiB`);
    assert.equal(session.run.ended, null, 'the app is running');
  } finally {
    await session.close();
  }
});
