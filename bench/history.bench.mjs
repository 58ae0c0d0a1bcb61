// History figures on seeded boards, in node (the modules need no page):
//   - restoring a checkpoint 1,000 steps back on a 20k-card board (one whole-board commit);
//     baselines from the same round: one copy of the board (what a restore must at least do),
//     the two taking turns at going first, and one single-card edit (the median of those made
//     to get 1,000 steps away from the checkpoint);
//   - one history save at the 2 MiB cap (the file bounded by size and written through the
//     crash-safe replacement into a memory store folder); baseline: JSON.stringify of the same
//     payload, the two taking turns;
//   - the saves of a session at the cap, one after each new step, on the desktop's substrate
//     (its native calls answered at once): the line each adds to the file, against writing the
//     file whole as every save did before, with the characters each sends to the native side.
// Each figure is min / median / max over the rounds, with the ratio round by round.
// Run: node bench/history.bench.mjs [rounds]
import * as M from '../dist-app/src/model/model.js';
import { createStore } from '../dist-app/src/store/store.js';
import { cloneValue } from '../dist-app/src/store/change.js';
import { createHistory } from '../dist-app/src/history/history.js';
import { openDoor } from '../dist-app/src/storage/index.js';
import { createMemorySubstrate } from '../dist-app/src/storage/local-substrate.js';
import { createNativeSubstrate } from '../dist-app/src/storage/native-substrate.js';
import { createHistoryKeeper, saveHistory } from '../dist-app/src/storage/history-log.js';
import { utf8Length } from '../dist-app/src/storage/board-text.js';
import { generateBoard } from '../tests/page/fixtures/board-gen.js';
import { normalizeBoard } from '../dist-app/src/model/cleaners.js';
import { interleave, median, orderOf, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 5);
const time = (fn) => {
  const t = performance.now();
  fn();
  return performance.now() - t;
};
const quiet = { error: () => {} };

const doc = normalizeBoard(generateBoard({ seed: 3, size: 20000, fanout: 6, depth: 7, roots: 4 })).doc;
const ids = Object.keys(doc.nodes);
const store = createStore(doc, { console: quiet });
store.log.setLimits({ undoDepth: 5000, logCap: 20000 });
const history = createHistory(store);

const restores = [];
const copies = [];
const edits = [];
for (let r = 0; r < rounds; r++) {
  const mark = history.mark(`bench ${r}`);
  const roundEdits = [];
  for (let i = 0; i < 1000; i++) {
    const id = ids[(r * 1000 + i * 7) % ids.length];
    const t = performance.now();
    store.mutate('edit', (d) => {
      d.nodes[id].text = `edit ${r}.${i}`;
    });
    if (i % 100 === 0) roundEdits.push(performance.now() - t);
  }
  edits.push(median(roundEdits));
  for (const step of orderOf(r, ['restore', 'copy'])) {
    if (step === 'copy') copies.push(time(() => cloneValue(store.doc)));
    else {
      let result;
      restores.push(time(() => (result = history.restore(mark.id))));
      if (result.steps !== 1000) throw new Error(`restored ${result.steps} steps, not 1000`);
      store.undo(); // back to the edited board; the restore stays redoable
    }
  }
}
printTable('20k cards, checkpoint 1,000 steps back: restore (one whole-board commit)', [
  { name: 'restore against one copy of the board', measured: restores, baseline: copies },
  { name: 'restore against one single-card edit', measured: restores, baseline: edits },
]);
console.log('');

// A log of about 2 MiB of steps, saved at the default 2 MiB cap.
const small = createStore(M.makeDoc('save bench'), { console: quiet });
small.log.setLimits({ undoDepth: 5000, logCap: 20000 });
const root = small.doc.roots[0];
for (let i = 0; small.log.durable().entries.length < 6000; i++) {
  small.mutate('edit', (d) => {
    d.nodes[root].text = `step ${i} ${'x'.repeat(120)}`;
  });
}
const identity = '0123456789abcdef0123456789abcdef';
const storage = openDoor({ substrate: createMemorySubstrate() });
const payload = { ...small.log.durable(), marks: [] };
let outcome;
const runs = await interleave(rounds, {
  save: () => void (outcome = storage.history.save(identity, payload)),
  stringify: () => void JSON.stringify({ ...payload, identity, schemaVersion: 1 }),
});
printTable(
  `history save at the 2 MiB cap (${payload.entries.length} entries offered, ${outcome.dropped} dropped, ${(outcome.bytes / 1048576).toFixed(2)} MiB written)`,
  [{ name: 'save (bound by size + replacement)', measured: runs.save, baseline: runs.stringify }],
  { baselineName: 'JSON.stringify' },
);

// The saves of a session at the cap: each after one more step, as the page makes them.
let sent = 0;
const call = async (command, args) => {
  if (typeof args.text === 'string') sent += args.text.length;
  return command === 'store_append' ? { ok: true, size: args.size + utf8Length(args.text) } : { ok: true };
};
const desktop = createNativeSubstrate({ call, console: quiet, cells: new Map(), stamps: new Map(), events: null });
const keeper = createHistoryKeeper(desktop);
keeper.save(identity, payload);
await desktop.flush();
const added = [];
const whole = [];
const addedChars = [];
const wholeChars = [];
const wholeStore = createNativeSubstrate({ call, console: quiet, cells: new Map(), stamps: new Map(), events: null });
for (let r = 0; r < Math.max(rounds, 5) * 20; r++) {
  small.mutate('edit', (d) => {
    d.nodes[root].text = `later step ${r} ${'y'.repeat(120)}`;
  });
  const next = { ...small.log.durable(), marks: [] };
  for (const step of orderOf(r, ['added', 'whole'])) {
    sent = 0;
    const t = performance.now();
    if (step === 'added') keeper.save(identity, next);
    else saveHistory(wholeStore, identity, next);
    const ms = performance.now() - t;
    await (step === 'added' ? desktop : wholeStore).flush();
    (step === 'added' ? added : whole).push(ms);
    (step === 'added' ? addedChars : wholeChars).push(sent);
  }
}
console.log('');
printTable(
  `history saves at the 2 MiB cap, one after each new step (${added.length} saves), on the desktop's substrate`,
  [
    { name: 'main thread per save (ms): a line added / the file whole', measured: added, baseline: whole },
    { name: 'characters sent per save: a line added / the file whole', measured: addedChars, baseline: wholeChars },
  ],
  { measuredName: 'a line added', baselineName: 'the file whole' },
);
