// The real client of each of the app's loopback ports (the door's token holder, the media
// engine's address, the page's own calls through the call port), in the real app under Xvfb:
// p50 and p99 of its calls while a neighbour without the port's token floods the port (300 idle
// sockets, 32 slow bodies, and a churn of requests without a token, from another origin, with
// slow heads, with 700 MiB declared and chunked without end; tests/e2e/lib/port_flood.js),
// against the same calls with no flood, in the same rounds, the two taking turns, the order
// reversed every other round. Also the app's peak memory before and after all the floods.
// Run (after ./scripts/build.sh test), in a network namespace of its own:
//   unshare -n sh -c 'ip link set lo up && node bench/local-ports-desktop.bench.mjs [rounds] [calls]'
import { startXvfb } from '../tests/e2e/desktop/harness.js';
import { flood, percentile } from '../tests/e2e/lib/port_flood.js';
import { portSession } from '../tests/e2e/lib/port_session.js';
import { column, interleaveFigures, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 5);
const calls = Number(process.argv[3] || 40);
// The flood is at full strength before the real client starts.
const SETTLE_MS = 1500;
const sleep = (t) => new Promise((r) => setTimeout(r, t));

const xvfb = await startXvfb();
const session = await portSession(xvfb.display);
try {
  const peakBefore = session.peak();
  const failures = [];
  for (const [name, port] of Object.entries(session.ports)) {
    const figures = (r) => {
      failures.push(...r.failures.map((f) => `${name}: ${f}`));
      return { p50: percentile(r.times, 0.5), p99: percentile(r.times, 0.99), max: Math.max(...r.times) };
    };
    const runs = await interleaveFigures(rounds, {
      quiet: async () => figures(await port.time(calls)),
      flooded: async () => {
        const f = flood(port.port, port.flood);
        await sleep(SETTLE_MS);
        try {
          return figures(await port.time(calls));
        } finally {
          await f.stop();
        }
      },
    });
    printTable(
      `${name} port: the real client's ${calls} calls, flooded against quiet`,
      ['p50', 'p99', 'max'].map((key) => ({
        name: key,
        measured: column(runs.flooded, key),
        baseline: column(runs.quiet, key),
      })),
      { measuredName: 'flooded', baselineName: 'quiet' },
    );
    console.log('');
  }
  console.log(
    `the app's peak memory: ${Math.round(peakBefore)} MiB before the floods, ${Math.round(session.peak())} MiB after`,
  );
  console.log(failures.length === 0 ? 'every call was answered' : `calls not answered:\n${failures.join('\n')}`);
} finally {
  await session.close();
  xvfb.stop();
}
