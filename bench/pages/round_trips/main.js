// Times sequential round trips through the bridge: a real command (shell_log_path) and an
// unknown one, which the shell refuses without the dispatcher's work, in rounds of 100 calls
// each, the order reversed every other round; reports the figures as one record. WebKit
// coarsens performance.now() to whole milliseconds, so each round's mean (its total time over
// its calls) is reported beside the percentiles. The bench lays its rounds module beside this
// file.
import { interleaveFigures } from './rounds.js';

const bridge = window.__VANTREL_BRIDGE__;
const ROUNDS = 10;
const PER_ROUND = 100;

const calls = (name) => async () => {
  const samples = [];
  const start = performance.now();
  for (let i = 0; i < PER_ROUND; i++) {
    const t0 = performance.now();
    await bridge.invoke(name).catch(() => {});
    samples.push(performance.now() - t0);
  }
  return { mean: (performance.now() - start) / PER_ROUND, samples };
};

const runs = await interleaveFigures(ROUNDS, {
  shell_log_path: calls('shell_log_path'),
  not_found: calls('no_such_command'),
});
const figures = {};
for (const [name, rounds] of Object.entries(runs)) {
  const samples = rounds.flatMap((r) => r.samples).sort((a, b) => a - b);
  const at = (q) => samples[Math.min(samples.length - 1, Math.floor(q * samples.length))];
  figures[name] = {
    calls: samples.length,
    p50: at(0.5),
    p99: at(0.99),
    max: samples.at(-1),
    means: rounds.map((r) => r.mean),
  };
}
await bridge.invoke('log_page_problem', { kind: 'bench', detail: JSON.stringify(figures) });
await bridge.invoke('quit_application');
