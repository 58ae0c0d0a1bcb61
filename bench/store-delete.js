// One-leaf delete through the store (`mutate`) and its undo, on boards of 1k and 20k cards: the
// time of each and the bytes of the step as the history file would hold it, and the 20k / 1k
// ratio (close to 1 means a delete costs what the delete costs, not what the board costs). The
// boards take turns round by round, the order reversed every other round; each round gives one
// median per board and one ratio. Prints figures; asserts nothing.
//
//   node bench/store-delete.js [rounds]

import { removeSubtree, useEnvironment } from '../dist-app/src/model/model.js';
import { normalizeBoard } from '../dist-app/src/model/cleaners.js';
import { createStore } from '../dist-app/src/store/store.js';
import { generateBoard, makeRng } from '../tests/page/fixtures/board-gen.js';
import { column, interleaveFigures, median, printTable } from './lib/rounds.mjs';

let clock = 0;
useEnvironment({ now: () => (clock += 1) });

const ROUNDS = Number(process.argv[2]) || 7;
const PER_ROUND = 400;

function setup(size) {
  const doc = normalizeBoard(generateBoard({ seed: 7, size, fanout: 5, depth: 8, roots: 3 })).doc;
  const store = createStore(doc);
  const leaves = Object.keys(doc.nodes).filter((id) => doc.nodes[id].kids.length === 0);
  return { store, leaves, rng: makeRng(size) };
}

// One round on one board: PER_ROUND leaves deleted, each delete taken back so the board keeps
// its size; the medians of the round (µs, bytes).
function round(board) {
  const del = [];
  const undo = [];
  const bytes = [];
  for (let i = 0; i < PER_ROUND; i++) {
    const id = board.rng.pick(board.leaves);
    let t = performance.now();
    board.store.mutate('delete node', (d) => removeSubtree(d, id));
    del.push((performance.now() - t) * 1000);
    bytes.push(JSON.stringify(board.store.log.entryOf(board.store.log.head())).length);
    t = performance.now();
    board.store.undo();
    undo.push((performance.now() - t) * 1000);
  }
  return { del: median(del), undo: median(undo), bytes: median(bytes) };
}

const small = setup(1000);
const large = setup(20000);
const runs = await interleaveFigures(ROUNDS, { small: () => round(small), large: () => round(large) });
const row = (name, key) => ({ name, measured: column(runs.large, key), baseline: column(runs.small, key) });
const names = { measuredName: '20k cards', baselineName: '1k cards' };
printTable(
  `one-leaf delete, medians of ${PER_ROUND} per round, 20k-card board against 1k`,
  [row('delete (mutate)', 'del'), row('undo of the delete', 'undo')],
  { unit: 'µs', ...names },
);
printTable('bytes of the step', [row('delete step', 'bytes')], { unit: 'B', ...names });
