// Window-shell figures under Xvfb (test build), each against a bare WebKitGTK window that
// loads one page (bench/bare_window.cpp) measured in the same run, the two taking turns at
// going first:
//   - exec to the page's first command, beside exec to the bare page's first script;
//   - peak memory (VmHWM) of the native process and of its web process 8 s after starting on
//     a 20k-card board, beside the bare window's 8 s after its start;
//   - 1,000 sequential round trips of `shell_log_path` from the page, p50 and p99, beside an
//     unknown command, which the shell refuses without the dispatcher's work.
// Ratios are per run, printed as min / median / max.
// Run (after ./scripts/build.sh test): node bench/desktop_shell.bench.mjs [runs]
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { ROOT, desktopEnv, ended, freshBase, homeOf, launch, startXvfb, stop } from '../tests/e2e/desktop/harness.js';
import { generateBoard } from '../tests/page/fixtures/board-gen.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const BARE = path.join(ROOT, 'build-test/bench/bare_window');
const runs = Number(process.argv[2] || 5);
const sorted = (xs) => [...xs].sort((a, b) => a - b);
const median = (xs) => sorted(xs)[Math.floor(xs.length / 2)];
const ms = (v) => `${v.toFixed(1)} ms`;
const mib = (kb) => `${(kb / 1024).toFixed(0)} MiB`;
const spread = (xs) => {
  const s = sorted(xs);
  return `${s[0].toFixed(2)} / ${median(s).toFixed(2)} / ${s.at(-1).toFixed(2)}`;
};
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
  const below = (p) => fs.readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number).filter((c) => parentOf(c) === p);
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
  const proc = spawn(BARE, ['--hold-ms', String(holdMs)], { env: desktopEnv(display, freshBase()), stdio: ['ignore', 'pipe', 'pipe'] });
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

const xvfb = await startXvfb();
try {
  const first = [];
  const bareStarts = [];
  for (let i = 0; i < runs; i++) {
    if (i % 2 === 0) {
      first.push(await appFirst(xvfb.display));
      bareStarts.push(await bareFirst(xvfb.display));
    } else {
      bareStarts.push(await bareFirst(xvfb.display));
      first.push(await appFirst(xvfb.display));
    }
  }
  console.log(`exec -> first page command: median ${ms(median(first))}; bare window exec -> first script: median ${ms(median(bareStarts))}`);
  console.log(`  ratio per run (min / median / max): ${spread(first.map((t, i) => t / bareStarts[i]))} (${runs} runs)`);

  const board = generateBoard({ seed: 11, size: 20000, fanout: 6, depth: 7, roots: 4 });
  const text = `${JSON.stringify(board, null, 2)}\n`;
  const app = [];
  const plain = [];
  const memoryRuns = Math.max(2, Math.min(runs, 3));
  for (let i = 0; i < memoryRuns; i++) {
    if (i % 2 === 0) {
      app.push(await appMemory(xvfb.display, text, board.identity.id));
      plain.push(await bareMemory(xvfb.display));
    } else {
      plain.push(await bareMemory(xvfb.display));
      app.push(await appMemory(xvfb.display, text, board.identity.id));
    }
  }
  console.log(`peak memory 8 s after start, 20k-card board (${(text.length / 1048576).toFixed(1)} MiB of text), ${memoryRuns} runs each:`);
  console.log(`  native: app ${mib(median(app.map((p) => p.native)))}, bare window ${mib(median(plain.map((p) => p.native)))}; ratio ${spread(app.map((p, i) => p.native / plain[i].native))}`);
  console.log(`  web:    app ${mib(median(app.map((p) => p.web)))}, bare window ${mib(median(plain.map((p) => p.web)))}; ratio ${spread(app.map((p, i) => p.web / plain[i].web))}`);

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
