// Window-shell figures under Xvfb (test build):
//   - exec to the page's first command, beside exec to the end of `--build-stamp` (the cost of
//     starting the process and its libraries at all) measured in the same run;
//   - 1,000 sequential round trips of `shell_log_path` from the page, p50 and p99, beside an
//     unknown command, which the shell refuses without the dispatcher's work.
// Run: node bench/desktop_shell.bench.mjs [runs]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { EXE, desktopEnv, ended, freshBase, homeOf, launch, startXvfb } from '../tests/e2e/desktop/harness.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const runs = Number(process.argv[2] || 7);
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const ms = (v) => `${v.toFixed(1)} ms`;

function benchRecords(base) {
  try {
    return fs
      .readFileSync(path.join(homeOf(base), 'shell.log'), 'utf8')
      .split('\n')
      .filter((l) => l.includes(' step=page-bench '))
      .map((l) => l.slice(l.indexOf(' detail=') + 8));
  } catch {
    return [];
  }
}

async function firstCommand(display) {
  const base = freshBase();
  const run = launch(desktopEnv(display, base, { VANTREL_TEST_PAGE_DIR: path.join(here, 'pages/first_command') }));
  let seen = null;
  while (!seen) {
    if (benchRecords(base).includes('first-command')) seen = performance.now();
    else if (run.ended) throw new Error(`the app ended early:\n${run.stderr}`);
    else await new Promise((r) => setTimeout(r, 2));
  }
  await ended(run, 10000);
  return seen - run.startedAt;
}

function buildStamp() {
  const t0 = performance.now();
  spawnSync(EXE, ['--build-stamp'], { stdio: 'ignore' });
  return performance.now() - t0;
}

const xvfb = await startXvfb();
try {
  const first = [], stamp = [];
  for (let i = 0; i < runs; i++) {
    stamp.push(buildStamp());
    first.push(await firstCommand(xvfb.display));
  }
  console.log(`exec -> first page command: median ${ms(median(first))}, min ${ms(Math.min(...first))} (${runs} runs)`);
  console.log(`baseline exec -> end of --build-stamp: median ${ms(median(stamp))}`);

  const base = freshBase();
  const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: path.join(here, 'pages/round_trips') }));
  await ended(run, 120000);
  const figures = JSON.parse(benchRecords(base).at(-1));
  for (const [name, f] of Object.entries(figures)) {
    console.log(`1,000 round trips of ${name}: p50 ${ms(f.p50)}, p99 ${ms(f.p99)}, max ${ms(f.max)}, mean ${(f.mean * 1000).toFixed(0)} µs`);
  }
} finally {
  xvfb.stop();
}
