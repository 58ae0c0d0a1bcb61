// `vantrel --build-stamp` against `sha256sum` of the same executable, the two taking turns round
// by round: the stamp hashes the whole executable, so sha256sum of that file is the natural
// baseline (the target is a ratio under 2). Each figure is one process, start to end.
//
//   node bench/stamp.bench.mjs [path/to/vantrel (build/vantrel, else build-test/vantrel)] [rounds]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { interleave, printTable } from './lib/rounds.mjs';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const exe = path.resolve(
  process.argv[2] ||
    ['build', 'build-test'].map((d) => path.join(ROOT, d, 'vantrel')).find((p) => fs.existsSync(p)) ||
    'build/vantrel',
);
const rounds = Number(process.argv[3] || 31);
if (!fs.existsSync(exe)) throw new Error(`no executable at ${exe} (build it first: ./scripts/build.sh)`);

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-stamp-'));
const run = (command, args, env) => () => {
  const t0 = performance.now();
  const done = spawnSync(command, args, { env, stdio: ['ignore', 'ignore', 'inherit'] });
  const took = performance.now() - t0;
  if (done.status !== 0) throw new Error(`${command} ended with ${done.status}`);
  return took;
};
try {
  const runs = await interleave(
    rounds,
    {
      stamp: run(exe, ['--build-stamp'], { ...process.env, LOCALAPPDATA: scratch }),
      sha256sum: run('sha256sum', [exe], process.env),
    },
    { warmup: 2 },
  );
  const mib = fs.statSync(exe).size / 1048576;
  printTable(
    `vantrel --build-stamp of a ${mib.toFixed(1)} MiB executable (target: ratio under 2)`,
    [{ name: '--build-stamp', measured: runs.stamp, baseline: runs.sha256sum }],
    { baselineName: 'sha256sum' },
  );
} finally {
  fs.rmSync(scratch, { recursive: true, force: true });
}
