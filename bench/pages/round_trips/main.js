// Times sequential round trips through the bridge and reports the figures as one record.
// WebKit coarsens performance.now() to whole milliseconds, so the mean (total time over the
// rounds) is reported beside the percentiles.
const bridge = window.__VANTREL_BRIDGE__;
const ROUNDS = 1000;

async function time(name) {
  for (let i = 0; i < 50; i++) await bridge.invoke(name).catch(() => {});  // warm up
  const samples = new Float64Array(ROUNDS);
  const start = performance.now();
  for (let i = 0; i < ROUNDS; i++) {
    const t0 = performance.now();
    await bridge.invoke(name).catch(() => {});
    samples[i] = performance.now() - t0;
  }
  const mean = (performance.now() - start) / ROUNDS;
  samples.sort();
  const at = (q) => samples[Math.min(ROUNDS - 1, Math.floor(q * ROUNDS))];
  return { p50: at(0.5), p99: at(0.99), max: samples[ROUNDS - 1], mean };
}

const figures = { shell_log_path: await time('shell_log_path'), not_found: await time('no_such_command') };
await bridge.invoke('log_page_problem', { kind: 'bench', detail: JSON.stringify(figures) });
await bridge.invoke('quit_application');
