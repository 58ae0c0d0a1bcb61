// The assistant's panel in the real window (WebKitGTK under Xvfb), over the AI panel test page
// (tests/e2e/pages/ai-panel: the real chat and seat controller, the seat's native side played by
// the page) with bench/pages/ai-panel/bench.js run in it:
//   - one repaint per status poll with 60 turns on the board's chat, one running (its clock
//     moving) and the seat's record holding 400 lines of 4 KB: p95 of 40 polls per round;
//     baseline: 60 plain rows replaced and laid out, p95 of 40;
//   - the frame interval p95 over two seconds while progress arrives every 50 ms; baseline: the
//     same seconds with nothing arriving;
//   - the session view (`sessionReport` + `sessionView`) of 400 lines of 4 KB and of a Cursor
//     turn of 10,000 events reduced to its wire: through the worker, the time to the view and
//     the longest frame gap meanwhile; baseline: the same on the page's main thread.
// Run (after ./scripts/build.sh test): node bench/ai-panel-desktop.bench.mjs [rounds]
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { desktopEnv, ended, freshBase, homeOf, launch, startXvfb } from '../tests/e2e/desktop/harness.js';
import { printTable } from './lib/rounds.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const rounds = Number(process.argv[2] || 5);

function pageDir() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-ai-panel-bench-'));
  fs.cpSync(path.join(here, '../dist-app'), dir, { recursive: true });
  const test = path.join(here, '../tests/e2e/pages/ai-panel');
  fs.copyFileSync(path.join(test, 'main.js'), path.join(dir, 'main.js'));
  fs.copyFileSync(path.join(here, 'pages/ai-panel/bench.js'), path.join(dir, 'bench.js'));
  fs.copyFileSync(path.join(here, 'lib/rounds.mjs'), path.join(dir, 'rounds.js'));
  fs.copyFileSync(path.join(here, 'lib/session-reports.mjs'), path.join(dir, 'session-reports.js'));
  const html = fs
    .readFileSync(path.join(test, 'index.html'), 'utf8')
    .replace('<body ', `<body data-rounds="${rounds}" `)
    .replace('</body>', '<script type="module" src="bench.js"></script>\n</body>');
  fs.writeFileSync(path.join(dir, 'index.html'), html);
  return dir;
}

const dir = pageDir();
const xvfb = await startXvfb();
let figures;
try {
  const base = freshBase();
  const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir }));
  await ended(run, 300000);
  figures = Object.fromEntries(
    fs
      .readFileSync(path.join(homeOf(base), 'shell.log'), 'utf8')
      .split('\n')
      .filter((l) => l.includes(' step=page-bench '))
      .map((l) => JSON.parse(l.slice(l.indexOf(' detail=') + 8)))
      .map((f) => [f.name, f]),
  );
  if (figures.failed) throw new Error(`the bench page failed: ${figures.failed.message}`);
  if (!figures.cursor) throw new Error(`the window left no figures:\n${run.stderr}`);
} finally {
  xvfb.stop();
  fs.rmSync(dir, { recursive: true, force: true });
}

printTable(
  `WebKitGTK: AI panel repaint per status poll, ${figures.poll.rows} rows shown, a turn running (p95 of 40 per round)`,
  [{ name: 'status poll and repaint', measured: figures.poll.measured, baseline: figures.poll.baseline }],
  { baselineName: '60 plain rows' },
);
printTable(
  'WebKitGTK: frame interval p95 over two seconds',
  [{ name: 'progress every 50 ms', measured: figures.frames.measured, baseline: figures.frames.baseline }],
  { baselineName: 'nothing arriving' },
);
for (const [name, title] of [
  ['resident', 'a seat record of 400 lines of 4 KB'],
  ['cursor', 'a Cursor turn of 10,000 events, its wire of 400'],
]) {
  const f = figures[name];
  printTable(
    `WebKitGTK: session view of ${title}`,
    [
      { name: 'time to the view', measured: f.workerTook, baseline: f.mainTook },
      { name: 'longest frame gap meanwhile', measured: f.workerGap, baseline: f.mainGap },
    ],
    { measuredName: 'worker', baselineName: 'main thread' },
  );
}
