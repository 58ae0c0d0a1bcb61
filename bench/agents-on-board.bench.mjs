// Invited AIs at work on a big board: N MCP clients of the SDK, each with its own invite and its
// own branch, make M mixed edits each (add a card, rename it, move it, fold a card, delete the
// card) as fast as their answers come back, all at once, through the real Desktop-AI server, the
// door and the page, on seeded boards of 1k and 20k cards, while a user pans the board. Figures
// per board: call to answer p50 / p95 / longest, the page's frame interval p95 meanwhile, and the
// page's main-thread busy time per edit. Baseline in the same run: the same edits made by the
// page's own commands (a selection and the key's command, or one store change where no key does
// it), paced one a frame, with the same pan; the ratio of busy per edit is what an agent's edit
// costs the page over a user's. The run also checks that every edit reached the journal once, in
// order, and the board file on disk.
// In Chromium through the page test host, and in the real window (WebKitGTK under Xvfb) with
// real input for the pan. The Desktop-AI server takes port 8791: run it in a network namespace of
// its own, e.g. unshare -n sh -c 'ip link set lo up && node bench/agents-on-board.bench.mjs'.
// With `--against DIR` (the dist-app folder of another checkout, e.g. main's), that page makes
// the same rounds too, alternating with this one, against the same native side, and the table
// sets this page's figures against that page's.
// Run (after ./scripts/build.sh test):
//   node bench/agents-on-board.bench.mjs [clients] [edits] [rounds] [chromium|window|both] [sizes] [--against DIR]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost, waitFor } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { healthOf, httpMcpClient } from '../tests/e2e/lib/door.js';
import {
  X11_PROBE,
  appWindow,
  desktopEnv,
  freshBase,
  homeOf,
  launch,
  pageReports,
  sleep,
  startXvfb,
  stop,
  waitForReport,
  x,
  originOf,
} from '../tests/e2e/desktop/harness.js';
import { testPageDir } from '../tests/e2e/lib/test_pages.js';
import { spawn } from 'node:child_process';
import { writeBigBoard } from './lib/big-board.mjs';
import { printTable } from './lib/rounds.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const argv = process.argv.slice();
const againstAt = argv.indexOf('--against');
const AGAINST = againstAt >= 0 ? path.resolve(argv.splice(againstAt, 2)[1]) : null;
const THIS_PAGE = path.join(here, '../dist-app');
process.argv = argv;
const CLIENTS = Number(process.argv[2] || 8);
const EDITS = Number(process.argv[3] || 50);
const ROUNDS = Number(process.argv[4] || 1);
const WHERE = process.argv[5] || 'both';
const SIZES = (process.argv[6] ?? '1000,20000').split(',').map(Number);
const LIB = fs.readFileSync(path.join(here, 'lib/agents-on-board.js'), 'utf8');
const STEPS = ['add', 'rename', 'move', 'fold', 'delete'];

const pct = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length ? s[Math.min(s.length - 1, Math.floor(p * s.length))] : NaN;
};
const answer = (r) => JSON.parse(r.content[0].text);

// One client's calls: the mixed edits of its place, each timed from call to answer.
async function agentEdits(client, handle, place, m, index) {
  const times = [];
  const failures = [];
  let made = null;
  for (let k = 0; k < m; k++) {
    const step = STEPS[k % STEPS.length];
    const [name, args] = {
      add: ['add_node', { parentId: place.parent, text: `agent ${index} card ${k}` }],
      rename: ['edit_node', { id: made, text: `agent ${index} renamed ${k}` }],
      move: ['move_node', { id: made, newParentId: place.target }],
      fold: ['set_collapsed', { id: place.fold, collapsed: Math.floor(k / STEPS.length) % 2 === 0 }],
      delete: ['delete_subtree', { id: made }],
    }[step];
    const t = performance.now();
    const r = await client.callTool({ name, arguments: { handle, ...args } }, undefined, { timeout: 300000 });
    times.push(performance.now() - t);
    const body = answer(r);
    if (r.isError || body.ok === false) failures.push(`${name}: ${JSON.stringify(body).slice(0, 300)}`);
    if (step === 'add') made = body.id;
  }
  return { times, failures };
}

// N clients, each claiming an invite as a person hands one over: `invite()` answers a fresh key.
async function claimAll(n, invite) {
  const clients = [];
  for (let i = 0; i < n; i++) {
    const key = await invite();
    const client = await httpMcpClient();
    const claim = answer(
      await client.callTool({ name: 'vantrel_claim', arguments: { invite: key } }, undefined, { timeout: 300000 }),
    );
    if (!claim.handle) throw new Error(`claim ${i} failed: ${JSON.stringify(claim)}`);
    clients.push({ client, handle: claim.handle });
  }
  return clients;
}

async function runAgents(clients, places, m) {
  const t0 = performance.now();
  const runs = await Promise.all(clients.map((c, i) => agentEdits(c.client, c.handle, places[i], m, i)));
  const times = runs.flatMap((r) => r.times);
  const failures = runs.flatMap((r) => r.failures);
  return { times, failures, ms: performance.now() - t0 };
}

// Every edit the agents made, in the journal once and in the order of the board's revisions.
const EDIT_TOOLS = new Set(['add_node', 'edit_node', 'move_node', 'set_collapsed', 'delete_subtree']);
function checkJournal(rows, n, m) {
  const problems = [];
  const ok = rows.filter((r) => r.outcome === 'ok' && EDIT_TOOLS.has(r.action));
  if (ok.length !== n * m) problems.push(`${ok.length} journal rows for ${n * m} edits`);
  for (let i = 1; i < rows.length; i++)
    if (rows[i].rev < rows[i - 1].rev) problems.push(`journal row ${i} is out of order`);
  return problems;
}

// ---------------------------------------------------------------- Chromium

async function chromiumRound(size, app = THIS_PAGE) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bench-agents-'));
  const host = await startHost({ pageDir: app, args: ['--max-body-bytes', String(64 << 20)] });
  const browser = await openBrowser();
  try {
    writeBigBoard(host.home, size);
    const page = await browser.newPage();
    await browser.context.grantPermissions(['clipboard-read', 'clipboard-write'], {
      origin: host.url.replace(/\/$/, ''),
    });
    await openBoard(page, host.url, { ms: 180000 });
    await page.evaluate(LIB);
    await waitFor(() => healthOf(), 60000, 'the Desktop-AI server');
    const places = await page.evaluate((n) => globalThis.agentsBench.targets(n), CLIENTS * 2);
    const invite = () =>
      page.evaluate(async () => {
        globalThis.vantrel.store.emit('ai-invite-copy', { policy: { scope: 'board' } });
        for (let i = 0; i < 200; i++) {
          const text = await navigator.clipboard.readText();
          const key = /van-claim-[0-9a-f]{48}/.exec(text)?.[0];
          if (key && key !== globalThis.__lastKey) return (globalThis.__lastKey = key);
          await new Promise((r) => setTimeout(r, 20));
        }
        throw new Error('no invite reached the clipboard');
      });
    const clients = await claimAll(CLIENTS, invite);
    await new Promise((r) => setTimeout(r, 2000));
    const [bx, by] = await page.evaluate(() => globalThis.agentsBench.barePoint());
    // a user pans: out and back, over and over, until told to stop
    let panning = true;
    const pan = (async () => {
      while (panning) {
        await page.mouse.move(bx, by);
        await page.mouse.down();
        for (let s = 1; s <= 30 && panning; s++) await page.mouse.move(bx + 8 * s, by + 4 * s);
        for (let s = 29; s >= 0 && panning; s--) await page.mouse.move(bx + 8 * s, by + 4 * s);
        await page.mouse.up();
      }
    })().catch(() => {}); // the page closed: the round's own failure says why
    const result = {};
    // the pan alone, then the agents, then the page's own commands on the other places
    await page.evaluate(() => {
      globalThis.__stop = globalThis.agentsBench.watch();
    });
    await new Promise((r) => setTimeout(r, 3000));
    result.pan = await page.evaluate(() => globalThis.__stop());
    await page.evaluate(() => {
      globalThis.__stop = globalThis.agentsBench.watch();
    });
    const cdp = process.env.BENCH_PROFILE ? await page.context().newCDPSession(page) : null;
    if (cdp) {
      await cdp.send('Profiler.enable');
      await cdp.send('Profiler.setSamplingInterval', { interval: 200 });
      await cdp.send('Profiler.start');
    }
    const agents = await runAgents(clients, places, EDITS);
    result.agents = { ...(await page.evaluate(() => globalThis.__stop())), ...agents };
    if (cdp) {
      const { profile } = await cdp.send('Profiler.stop');
      fs.writeFileSync(`${process.env.BENCH_PROFILE}-${size}.cpuprofile`, JSON.stringify(profile));
    }
    result.journal = checkJournal(await page.evaluate(() => globalThis.agentsBench.journalRows()), CLIENTS, EDITS);
    // with --against the pages are set against each other, not against the page's commands
    result.page = AGAINST
      ? null
      : await page.evaluate(
          ([list, m]) => globalThis.agentsBench.commandEdits(list, m),
          [places.slice(CLIENTS), EDITS],
        );
    panning = false;
    await pan;
    for (const c of clients) await c.client.close().catch(() => {});
    return result;
  } finally {
    await browser.close();
    await host.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------- the real window

// The window's page: the big-board-window test page (it passes the picker and draws the seeded
// board) with this bench's page laid beside it.
function windowPage(app) {
  const dir = testPageDir('big-board-window', { app });
  fs.copyFileSync(path.join(here, 'lib/agents-on-board.js'), path.join(dir, 'agents-lib.js'));
  fs.copyFileSync(path.join(here, 'pages/agents-on-board/agents-window.js'), path.join(dir, 'agents-window.js'));
  fs.writeFileSync(path.join(dir, 'agents-config.json'), JSON.stringify({ clients: CLIENTS, edits: EDITS }));
  const index = path.join(dir, 'index.html');
  fs.writeFileSync(
    index,
    fs
      .readFileSync(index, 'utf8')
      .replace(
        '</body>',
        '<script src="agents-lib.js"></script>\n<script type="module" src="agents-window.js"></script>\n</body>',
      ),
  );
  return dir;
}

// A user pans with real input: drags out and back from a bare point, over and over.
function panWith(display, [x0, y0], until) {
  return (async () => {
    while (!until()) {
      await new Promise((resolve) => {
        const p = spawn(X11_PROBE, ['drag', String(x0), String(y0), '240', '120', '1500'], {
          env: { ...process.env, DISPLAY: display },
          stdio: 'ignore',
        });
        p.on('exit', resolve);
        p.on('error', resolve);
      });
    }
  })();
}

// perf record of the app's web process (a child of the app) until stop().
function samplePerf(appPid, out) {
  const children = (pid) =>
    fs.readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  const web = children(appPid).find((pid) =>
    fs.readFileSync(`/proc/${pid}/comm`, 'utf8').startsWith('WebKitWebProces'),
  );
  const proc = spawn('perf', ['record', '-k', '1', '-F', '499', '-g', '-p', String(web), '-o', out], {
    stdio: 'ignore',
  });
  return {
    stop: () =>
      new Promise((resolve) => {
        proc.on('exit', resolve);
        proc.kill('SIGINT');
      }),
  };
}

async function windowRound(display, size, app = THIS_PAGE) {
  const dir = windowPage(app);
  const base = freshBase();
  writeBigBoard(homeOf(base), size);
  const run = launch(desktopEnv(display, base, { VANTREL_TEST_PAGE_DIR: dir }));
  const clients = [];
  try {
    await waitForReport(base, 'agents-ready', 240000);
    const win = await waitFor(() => appWindow(display), 10000, 'the main window');
    const [ox, oy] = originOf(x(display, 'xwininfo', ['-id', win.id]));
    const probe = (...args) => x(display, X11_PROBE, args.map(String));
    probe('focus', win.id);
    const ready = pageReports(base).find((r) => r.name === 'agents-ready');
    const places = pageReports(base)
      .filter((r) => r.name === 'agent-place')
      .sort((a, b) => a.i - b.i);
    await waitFor(() => healthOf(), 60000, 'the Desktop-AI server');
    let i = 0;
    clients.push(...(await claimAll(CLIENTS, async () => places[i++].invite)));
    await sleep(2000);
    let panning = true;
    const bare = [ox + ready.bare[0], oy + ready.bare[1]];
    const pan = panWith(display, bare, () => !panning);
    const reportAfter = async (name, key) => {
      const before = pageReports(base).filter((r) => r.name === name).length;
      probe('key', key);
      return waitFor(() => pageReports(base).filter((r) => r.name === name)[before], 600000, name);
    };
    const result = {};
    await reportAfter('pan-recording', 'F11');
    await sleep(3000);
    result.pan = await reportAfter('pan-watch', 'F11');
    await reportAfter('agents-recording', 'F9');
    // with BENCH_PERF set to a file, the web process is sampled while the agents work (run with
    // JSC_useJITDump=1 for the script's own functions, then `perf inject --jit`)
    const perf = process.env.BENCH_PERF ? samplePerf(run.proc.pid, `${process.env.BENCH_PERF}-${size}.data`) : null;
    const agents = await runAgents(clients, places, EDITS);
    if (perf) await perf.stop();
    result.agents = { ...(await reportAfter('agents-watch', 'F9')), ...agents };
    Object.assign(
      result.agents,
      pageReports(base)
        .filter((r) => r.name === 'agents-worst')
        .at(-1),
    );
    const check = await waitForReport(base, 'agents-journal-check', 30000);
    result.journal = [];
    if (check.ok !== CLIENTS * EDITS) result.journal.push(`${check.ok} journal rows for ${CLIENTS * EDITS} edits`);
    if (!check.ordered) result.journal.push('the journal is out of order');
    result.page = AGAINST ? null : await reportAfter('page-edits', 'F10');
    if (result.page)
      Object.assign(
        result.page,
        pageReports(base)
          .filter((r) => r.name === 'page-worst')
          .at(-1),
      );
    panning = false;
    await pan;
    return result;
  } finally {
    for (const c of clients) await c.client.close().catch(() => {});
    stop(run);
    await run.exit;
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

// ---------------------------------------------------------------- figures

// A span's busy time less what the pan alone keeps the thread busy for as long.
const net = (span, pan) => Math.max(0, span.busy - (pan.busy / pan.ms) * span.ms);

function rowsOf(where, size, rounds) {
  const name = `${where}, ${size / 1000}k cards`;
  const col = (get) => rounds.map(get);
  const edits = CLIENTS * EDITS;
  return [
    { name: `${name}: call p50 (ms)`, measured: col((r) => pct(r.agents.times, 0.5)), baseline: col(() => 1) },
    { name: `${name}: call p95 (ms)`, measured: col((r) => pct(r.agents.times, 0.95)), baseline: col(() => 1) },
    { name: `${name}: call longest (ms)`, measured: col((r) => Math.max(...r.agents.times)), baseline: col(() => 1) },
    { name: `${name}: frame p95 (ms)`, measured: col((r) => r.agents.p95), baseline: col((r) => r.page?.p95 ?? NaN) },
    { name: `${name}: frame p95, the pan alone (ms)`, measured: col((r) => r.pan.p95), baseline: col(() => 1) },
    {
      name: `${name}: main thread busy per edit, net of the pan (ms)`,
      measured: col((r) => net(r.agents, r.pan) / edits),
      baseline: col((r) => (r.page ? net(r.page, r.pan) / r.page.edits : NaN)),
    },
  ];
}

const results = [];
// Where the page's time went, per round: the changes (with what heard them at once), the drawing.
function where(label, r) {
  for (const [k, f] of [
    ['agents', r.agents],
    ['page', r.page],
  ])
    if (f)
      console.log(
        `${label} ${k}: ${f.commits} changes ${f.commitMs} ms (their own work ${f.changeMs} ms), drawing ${f.drawMs} ms, busy ${f.busy} ms over ${f.ms} ms; longest frames [ms, drawing, changes, their ms] ${JSON.stringify(f.worst)} ${JSON.stringify(f.byLabel)}`,
      );
}
// Each round of this page, and with --against of that page right after it.
async function roundsOf(label, size, once) {
  const mine = [];
  const theirs = [];
  for (let i = 0; i < ROUNDS; i++) {
    for (const [list, app, name] of [
      [mine, THIS_PAGE, 'this page'],
      ...(AGAINST ? [[theirs, AGAINST, 'against']] : []),
    ]) {
      const r = await once(app);
      const tag = `${label} ${size}${AGAINST ? ` (${name})` : ''}`;
      if (r.agents.failures.length) console.log(`${tag}: ${r.agents.failures.slice(0, 5).join('\n')}`);
      if (r.journal.length) console.log(`${tag}: ${r.journal.join('; ')}`);
      where(tag, r);
      list.push(r);
    }
  }
  if (!AGAINST) return rowsOf(label, size, mine);
  // this page's agents against the other page's agents, round by round
  const ours = rowsOf(label, size, mine);
  const other = rowsOf(label, size, theirs);
  return ours.map((row, i) => ({ name: row.name, measured: row.measured, baseline: other[i].measured }));
}
if (WHERE === 'chromium' || WHERE === 'both') {
  for (const size of SIZES) results.push(...(await roundsOf('Chromium', size, (app) => chromiumRound(size, app))));
}
if (WHERE === 'window' || WHERE === 'both') {
  const xvfb = await startXvfb();
  try {
    for (const size of SIZES)
      results.push(...(await roundsOf('window', size, (app) => windowRound(xvfb.display, size, app))));
  } finally {
    xvfb.stop();
  }
}
printTable(
  AGAINST
    ? `${CLIENTS} invited AIs x ${EDITS} mixed edits while a user pans: this page / the page at ${AGAINST} (the frame p95 and busy rows: the agents' run of each)`
    : `${CLIENTS} invited AIs x ${EDITS} mixed edits while a user pans / the same edits by the page's own commands`,
  results,
  AGAINST
    ? { unit: '', measuredName: 'this page', baselineName: 'against' }
    : { unit: '', measuredName: 'agents', baselineName: "page's commands" },
);
