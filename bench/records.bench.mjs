// Record append figures: milliseconds per line, from the append to the file on disk, at lines
// 10, 1,000 and 1,999 of a record of 4 KB lines, for the in-app chat's record and the invited
// AI's record, in the real page in Chromium through the page test host and the real native store
// commands (each write a crash-safe replacement, files rolled at 2000 lines or 1 MiB).
// Baseline in the same rounds, the order alternating: one plain truncate-and-write
// (`store_write`) of the whole record as it would stand un-rolled at that line, which is what
// each line cost before records were replaced whole and rolled by size.
// Run (after ./scripts/build.sh test): node bench/records.bench.mjs [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { printTable, interleave } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 5);
const AT = [10, 1000, 1999];

// Runs in the page: one record filled to line `at - 1` (its writes coalesced), then line `at`
// timed to the flushed file; and the baseline's one whole-text write at that line.
async function caseAt({ kind, at, round }) {
  const { door } = await import('/src/storage/index.js');
  const substrate = door().substrate;
  const line = 'x'.repeat(4000);
  const id = `${'b'.repeat(24)}${String(round + 100).padStart(8, '0')}`;
  if (kind === 'baseline') {
    const body = `${JSON.stringify({ kind: 'session' })}\n${`${JSON.stringify({ kind: 'turn', reply: line })}\n`.repeat(at)}`;
    await substrate.flush();
    const t0 = performance.now();
    substrate.write(`${id}.vantrel.json.chatlog-baseline-${at}`, body);
    await substrate.flush();
    return performance.now() - t0;
  }
  let log;
  let add;
  if (kind === 'chat') {
    const { createChatLog } = await import('/src/ai/chat-log.js');
    log = createChatLog();
    let n = 0;
    add = () =>
      log.sync([
        {
          id: `turn-${n}`,
          at: Date.now(),
          seat: 'helper',
          state: 'answered',
          prompt: 'ask',
          reply: line,
          ms: 1,
          n: n++,
        },
      ]);
  } else {
    const { createPortalLog } = await import('/src/ai/portal-log.js');
    log = createPortalLog();
    let n = 1;
    add = () => log.sync([{ id: n++, role: 'human', text: line, at: Date.now() }], '');
  }
  log.setScope(id, 'Bench');
  for (let i = 1; i < at; i++) add();
  await log.settled();
  await substrate.flush();
  const t0 = performance.now();
  add();
  await log.settled();
  await substrate.flush();
  const took = performance.now() - t0;
  await log.purge(id);
  return took;
}

const host = await startHost();
const browser = await openBrowser();
try {
  const page = await browser.newPage();
  await openBoard(page, host.url);
  const rows = [];
  for (const at of AT) {
    for (const kind of ['chat', 'portal']) {
      const runs = await interleave(rounds, {
        measured: (round) => page.evaluate(caseAt, { kind, at, round: round + 10 }),
        baseline: (round) => page.evaluate(caseAt, { kind: 'baseline', at, round: round + 10 }),
      });
      rows.push({ name: `${kind} record, line ${at}`, measured: runs.measured, baseline: runs.baseline });
    }
  }
  printTable(
    'Record append, ms per line (4 KB lines): replaced whole and rolled / plain whole-text write un-rolled',
    rows,
    { unit: 'ms' },
  );
} finally {
  await browser.close();
  await host.stop();
}
