// One one-card edit through the store (`mutate`), its undo and its redo, on boards of 1k and
// 20k cards, and the 20k / 1k ratio (close to 1 means an edit costs what the change costs, not
// what the board costs). For comparison, a whole-board difference of the same edit, as a
// snapshot-style store would compute it. The boards take turns round by round, the order
// reversed every other round; each round gives one median per board and one ratio. Prints
// figures; asserts nothing.
//
//   node bench/store-edit.js [rounds]

import { setField, useEnvironment } from '../dist-app/src/model/model.js';
import { normalizeBoard } from '../dist-app/src/model/cleaners.js';
import { createStore } from '../dist-app/src/store/store.js';
import { diffDoc, cloneValue } from '../dist-app/src/store/change.js';
import { generateBoard } from '../tests/page/fixtures/board-gen.js';
import { column, interleaveFigures, median, printTable } from './lib/rounds.mjs';

let clock = 0;
useEnvironment({ now: () => (clock += 1) });

const ROUNDS = Number(process.argv[2]) || 7;
const PER_ROUND = 400;

function setup(size) {
  const doc = normalizeBoard(generateBoard({ seed: 7, size, fanout: 5, depth: 8, roots: 3 })).doc;
  return {
    doc,
    store: createStore(doc),
    ids: Object.keys(doc.nodes),
    before: cloneValue(doc),
    after: cloneValue(doc),
    done: 0,
  };
}

function timed(fn) {
  const t = performance.now();
  fn();
  return (performance.now() - t) * 1000;
}

// One round on one board: PER_ROUND edits, each undone and redone, and a whole-board difference
// of the same kind of edit; the medians of the round, in µs.
function round(board) {
  const edit = [];
  const undo = [];
  const redo = [];
  const whole = [];
  for (let n = 0; n < PER_ROUND; n++) {
    const i = board.done++;
    const id = board.ids[(i * 7919) % board.ids.length];
    edit.push(timed(() => board.store.mutate('rename node', (d) => setField(d, id, 'text', `edit ${i}`))));
    undo.push(timed(() => board.store.undo()));
    redo.push(timed(() => board.store.redo()));
    if (n % 40 === 0) {
      board.after.nodes[id].text = `whole ${i}`;
      whole.push(timed(() => diffDoc(board.before, board.after)));
    }
  }
  return { edit: median(edit), undo: median(undo), redo: median(redo), whole: median(whole) };
}

const small = setup(1000);
const large = setup(20000);
const runs = await interleaveFigures(ROUNDS, { small: () => round(small), large: () => round(large) });
const row = (name, key) => ({ name, measured: column(runs.large, key), baseline: column(runs.small, key) });
printTable(
  `one-card edits, medians of ${PER_ROUND} per round, 20k-card board against 1k`,
  [
    row('mutate (one card)', 'edit'),
    row('undo', 'undo'),
    row('redo', 'redo'),
    row('whole-board diff (reference)', 'whole'),
  ],
  { unit: 'µs', measuredName: '20k cards', baselineName: '1k cards' },
);
