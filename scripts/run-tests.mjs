// Runs the test tiers side by side, as many jobs at once as this machine's cores allow: the
// native tier (ctest), the page units, and every browser and desktop test file on its own. Each
// job runs through scripts/isolated.sh, in namespaces, a /tmp and a home of its own, so no two
// jobs, no second run and no running app can collide on a port, a display or a file.
//
//   node scripts/run-tests.mjs                      every tier
//   node scripts/run-tests.mjs e2e                  the browser and desktop files only
//   node scripts/run-tests.mjs tests/e2e/a.test.js  those files only
//
// Each job's output goes to test-artifacts/logs/; a failed job's log is printed at the end, and
// test-artifacts/logs/times.json holds each job's wall and processor seconds.
// VANTREL_TEST_JOBS sets how many jobs run at once (by default half the cores this process may use,
// and two on a machine of two or three).
// VANTREL_TEST_FILE_MINUTES sets how long one job may take before it is ended (30).
// `--record` writes this run's times of its jobs to the table the next runs start the longest
// jobs first by (tests/e2e/durations.json).
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const ISOLATED = path.join(ROOT, 'scripts/isolated.sh');
const LOGS = path.join(ROOT, 'test-artifacts/logs');
const DURATIONS = path.join(ROOT, 'tests/e2e/durations.json');
const E2E = 'tests/e2e';

const cores = os.availableParallelism();
// Half the cores by default, and two jobs at least where there are two cores: a browser or window
// job bursts past one core (the browser, the host, the app), but spends much of its time waiting
// on the page or the window, and one job at a time leaves a small machine's second core idle.
const slots = Math.max(1, Number(process.env.VANTREL_TEST_JOBS) || Math.max(Math.min(2, cores), Math.floor(cores / 2)));
const fileLimitMs = (Number(process.env.VANTREL_TEST_FILE_MINUTES) || 30) * 60000;

const args = process.argv.slice(2);
const record = args.includes('--record');
const picked = args.filter((a) => !a.startsWith('--'));

function e2eFiles() {
  return fs
    .readdirSync(path.join(ROOT, E2E))
    .filter((n) => n.endsWith('.test.js'))
    .sort()
    .map((n) => `${E2E}/${n}`);
}

function readDurations() {
  try {
    return JSON.parse(fs.readFileSync(DURATIONS, 'utf8'));
  } catch {
    return {};
  }
}

// The native tier's and the page tier's own parallelism stand in for that many jobs.
const tierWidth = Math.max(1, Math.min(slots, 4));
const nativeJob = {
  name: 'native tests',
  log: 'native.log',
  weight: tierWidth,
  argv: ['ctest', '--test-dir', 'build-test', '--output-on-failure', `-j${tierWidth}`],
};
const pageJob = {
  name: 'page tests',
  log: 'page.log',
  weight: tierWidth,
  argv: ['node', '--test', `--test-concurrency=${tierWidth}`, 'tests/page/'],
};
const fileJob = (file) => ({
  name: file,
  file,
  log: `${path.basename(file, '.test.js')}.log`,
  weight: 1,
  argv: ['node', '--test', file],
});

let jobs;
if (picked.length === 0) jobs = [nativeJob, pageJob, ...e2eFiles().map(fileJob)];
else if (picked.length === 1 && picked[0] === 'e2e') jobs = e2eFiles().map(fileJob);
else jobs = picked.map((f) => fileJob(path.relative(ROOT, path.resolve(f))));
for (const job of jobs) {
  if (job.file && !fs.existsSync(path.join(ROOT, job.file))) {
    console.error(`run-tests: no such test file: ${job.file}`);
    process.exit(2);
  }
}

// The longest jobs start first, so none of them is left to run alone at the end: the slowest
// browser files before the native and page tiers, which take a minute or two. A job the table
// does not know yet (a file added since it was written) counts as long.
const known = readDurations();
const expected = (job) => known[job.file ?? job.name] ?? Infinity;
jobs.sort((a, b) => expected(b) - expected(a));

fs.mkdirSync(LOGS, { recursive: true });
// Caches the media framework and the graphics library make once and every job may reuse.
const cache = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-test-cache-'));

const started = Date.now();
const running = new Set();
const results = [];
let free = slots;
let stopping = false;

const seconds = (ms) => `${(ms / 1000).toFixed(0)} s`;

function run(job) {
  return new Promise((resolve) => {
    const logFile = path.join(LOGS, job.log);
    const out = fs.openSync(logFile, 'w');
    const timesFile = `${logFile}.cpu`;
    // The shell around the job reads the processor time the whole job used once it has ended.
    const wrapper = '"$@"; s=$?; times > "$VANTREL_TIMES"; exit $s';
    const proc = spawn('sh', ['-c', wrapper, 'sh', ISOLATED, ...job.argv], {
      cwd: ROOT,
      env: { ...process.env, VANTREL_E2E_CACHE: cache, VANTREL_TIMES: timesFile },
      stdio: ['ignore', out, out],
      detached: true,
    });
    const t0 = Date.now();
    const entry = { job, proc };
    running.add(entry);
    const timer = setTimeout(() => {
      entry.timedOut = true;
      kill(entry);
    }, fileLimitMs);
    proc.on('exit', (code, signal) => {
      clearTimeout(timer);
      running.delete(entry);
      fs.closeSync(out);
      const wall = Date.now() - t0;
      let cpu = null;
      try {
        // `times`: the shell's own line, then its children's "1m2.5s 0m3.0s".
        const line = fs.readFileSync(timesFile, 'utf8').trim().split('\n').pop();
        cpu = line
          .split(/\s+/)
          .map((t) => /^(\d+)m([\d.]+)s$/.exec(t))
          .reduce((sum, m) => sum + (m ? Number(m[1]) * 60 + Number(m[2]) : 0), 0);
        fs.rmSync(timesFile, { force: true });
      } catch {}
      const ok = code === 0 && !entry.timedOut;
      const why = entry.timedOut ? ` (ended after ${fileLimitMs / 60000} min)` : signal ? ` (${signal})` : '';
      const cpuText = cpu === null ? '' : `, ${cpu.toFixed(0)} s of processor time`;
      console.log(`${ok ? 'ok    ' : 'FAILED'} ${job.name}: ${seconds(wall)}${cpuText}${why}`);
      results.push({ job, ok, wall, cpu, logFile });
      resolve();
    });
  });
}

function kill(entry) {
  try {
    process.kill(-entry.proc.pid, 'SIGKILL');
  } catch {}
}

for (const sig of ['SIGINT', 'SIGTERM']) {
  process.on(sig, () => {
    stopping = true;
    for (const entry of running) kill(entry);
    process.exit(130);
  });
}

console.log(`${jobs.length} test jobs, ${slots} at once (${cores} cores); logs in test-artifacts/logs/`);
const queue = [...jobs];
await new Promise((done) => {
  const next = () => {
    if (stopping) return;
    if (queue.length === 0 && running.size === 0) return done();
    // The next job in order starts once there is room for it; a job wider than the machine
    // starts when nothing else runs.
    while (queue.length > 0 && (queue[0].weight <= free || running.size === 0)) {
      const job = queue.shift();
      const w = Math.min(job.weight, slots);
      free -= w;
      run(job).then(() => {
        free += w;
        next();
      });
    }
  };
  next();
});
fs.rmSync(cache, { recursive: true, force: true });

const failed = results.filter((r) => !r.ok);
for (const r of failed) {
  console.log(`\n==== ${r.job.name} failed; its log (${path.relative(ROOT, r.logFile)}):\n`);
  process.stdout.write(fs.readFileSync(r.logFile, 'utf8'));
}
const cpuTotal = results.reduce((s, r) => s + (r.cpu ?? 0), 0);
// Each job's wall and processor seconds, the costliest first: on a machine other work loads, the
// processor time is the figure to compare between runs.
const times = Object.fromEntries(
  [...results]
    .sort((a, b) => (b.cpu ?? 0) - (a.cpu ?? 0))
    .map((r) => [
      r.job.file ?? r.job.name,
      { wall: Math.round(r.wall / 1000), cpu: r.cpu === null ? null : Math.round(r.cpu) },
    ]),
);
fs.writeFileSync(path.join(LOGS, 'times.json'), `${JSON.stringify(times, null, 2)}\n`);
console.log(
  `\n${results.length - failed.length} of ${results.length} test jobs passed in ${seconds(Date.now() - started)}` +
    ` (${cpuTotal.toFixed(0)} s of processor time)`,
);
if (record) {
  const table = { ...known };
  for (const r of results) table[r.job.file ?? r.job.name] = Math.round(r.wall / 1000);
  const sorted = Object.fromEntries(Object.entries(table).sort(([a], [b]) => a.localeCompare(b)));
  fs.writeFileSync(DURATIONS, `${JSON.stringify(sorted, null, 2)}\n`);
  console.log(`the files' times are in ${path.relative(ROOT, DURATIONS)}`);
}
process.exit(failed.length === 0 ? 0 : 1);
