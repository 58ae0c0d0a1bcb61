// Window-shell figures under Xvfb (test build), each against a baseline measured in the same
// rounds, the two taking turns, the order reversed every other round:
//   - exec to the page's first command, against exec to the first script of a bare WebKitGTK
//     window that loads one page (bench/bare_window.cpp);
//   - peak memory (VmHWM) of the native process and of its web process 8 s after starting on
//     a 20k-card board, against the bare window's 8 s after its start;
//   - 1,000 sequential round trips of `shell_log_path` from the page (p50, p99), in rounds of
//     100 against an unknown command, which the shell refuses without the dispatcher's work.
// Each figure is min / median / max over the rounds, and so is its ratio to the baseline.
// Run (after ./scripts/build.sh test): node bench/desktop_shell.bench.mjs [runs]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ROOT, desktopEnv, ended, freshBase, homeOf, launch, startXvfb, stop } from '../tests/e2e/desktop/harness.js';
import { generateBoard } from '../tests/page/fixtures/board-gen.js';
import { column, interleave, interleaveFigures, printTable } from './lib/rounds.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const BARE = path.join(ROOT, 'build-test/bench/bare_window');
const runs = Number(process.argv[2] || 5);
const ms = (v) => `${v.toFixed(1)} ms`;
const sleep = (t) => new Promise((r) => setTimeout(r, t));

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

// Peak resident memory in KiB of a process and of the web processes below it.
function peaks(pid) {
  const hwm = (p) => {
    try {
      return Number(/VmHWM:\s+(\d+)/.exec(fs.readFileSync(`/proc/${p}/status`, 'utf8'))[1]);
    } catch {
      return 0;
    }
  };
  const parentOf = (p) => {
    try {
      const stat = fs.readFileSync(`/proc/${p}/stat`, 'utf8');
      return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
    } catch {
      return 0;
    }
  };
  const below = (p) =>
    fs
      .readdirSync('/proc')
      .filter((d) => /^\d+$/.test(d))
      .map(Number)
      .filter((c) => parentOf(c) === p);
  let web = 0;
  const queue = below(pid);
  while (queue.length) {
    const c = queue.shift();
    try {
      if (fs.readFileSync(`/proc/${c}/comm`, 'utf8').startsWith('WebKitWebProces')) web += hwm(c);
    } catch {
      // gone already
    }
    queue.push(...below(c));
  }
  return { native: hwm(pid), web };
}

function bare(display, holdMs) {
  const startedAt = performance.now();
  const proc = spawn(BARE, ['--hold-ms', String(holdMs)], {
    env: desktopEnv(display, freshBase()),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const run = { proc, startedAt, stdout: '', firstAt: null };
  proc.stdout.on('data', (d) => {
    run.stdout += d;
    if (run.firstAt === null && run.stdout.includes('first-script')) run.firstAt = performance.now();
  });
  run.exit = new Promise((resolve) => proc.on('exit', resolve));
  return run;
}

async function bareFirst(display) {
  const run = bare(display, 0);
  await run.exit;
  if (run.firstAt === null) throw new Error('the bare window ran no script');
  return run.firstAt - run.startedAt;
}

async function appFirst(display) {
  const base = freshBase();
  const run = launch(desktopEnv(display, base, { VANTREL_TEST_PAGE_DIR: path.join(here, 'pages/first_command') }));
  let seen = null;
  while (!seen) {
    if (benchRecords(base).includes('first-command')) seen = performance.now();
    else if (run.ended) throw new Error(`the app ended early:\n${run.stderr}`);
    else await sleep(2);
  }
  await ended(run, 10000);
  return seen - run.startedAt;
}

async function bareMemory(display) {
  const run = bare(display, 60000);
  await sleep(8000);
  const p = peaks(run.proc.pid);
  run.proc.kill('SIGKILL');
  await run.exit;
  return p;
}

async function appMemory(display, boardText, id) {
  const base = freshBase();
  fs.mkdirSync(homeOf(base), { recursive: true });
  fs.writeFileSync(path.join(homeOf(base), `${id}.vantrel.json`), boardText);
  const run = launch(desktopEnv(display, base));
  await sleep(8000);
  const p = peaks(run.proc.pid);
  stop(run);
  await run.exit;
  return p;
}

// The round-trip page with the rounds module beside it.
function roundTripPage() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-round-trips-'));
  fs.cpSync(path.join(here, 'pages/round_trips'), dir, { recursive: true });
  fs.copyFileSync(path.join(here, 'lib/rounds.mjs'), path.join(dir, 'rounds.js'));
  return dir;
}

const xvfb = await startXvfb();
try {
  const first = await interleave(
    runs,
    { app: () => appFirst(xvfb.display), bare: () => bareFirst(xvfb.display) },
    { warmup: 0 },
  );
  printTable(
    'exec -> first page command, against a bare WebKitGTK window: exec -> first script',
    [{ name: 'first page command', measured: first.app, baseline: first.bare }],
    { baselineName: 'bare window' },
  );
  console.log('');

  const board = generateBoard({ seed: 11, size: 20000, fanout: 6, depth: 7, roots: 4 });
  const text = `${JSON.stringify(board, null, 2)}\n`;
  const memoryRuns = Math.max(2, Math.min(runs, 3));
  const memory = await interleaveFigures(
    memoryRuns,
    { app: () => appMemory(xvfb.display, text, board.identity.id), bare: () => bareMemory(xvfb.display) },
    { warmup: 0 },
  );
  const mib = (list, key) => column(list, key).map((kb) => kb / 1024);
  printTable(
    `peak memory 8 s after start, 20k-card board (${(text.length / 1048576).toFixed(1)} MiB of text), against a bare WebKitGTK window`,
    [
      { name: 'native process', measured: mib(memory.app, 'native'), baseline: mib(memory.bare, 'native') },
      { name: 'web process', measured: mib(memory.app, 'web'), baseline: mib(memory.bare, 'web') },
    ],
    { unit: 'MiB', baselineName: 'bare window' },
  );
  console.log('');

  const dir = roundTripPage();
  try {
    const base = freshBase();
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
    await ended(run, 120000);
    const figures = JSON.parse(benchRecords(base).at(-1));
    const trips = figures.shell_log_path;
    printTable(
      `${trips.calls} round trips of shell_log_path, mean of each round of 100, against an unknown command`,
      [{ name: 'shell_log_path', measured: trips.means, baseline: figures.not_found.means }],
      { baselineName: 'unknown command' },
    );
    for (const [name, f] of Object.entries(figures)) {
      console.log(`  ${name}: p50 ${ms(f.p50)}, p99 ${ms(f.p99)}, max ${ms(f.max)} over ${f.calls} calls`);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
} finally {
  xvfb.stop();
}
