// One-leaf delete through the store (`mutate`) and its undo, on boards of 1k
// and 20k cards: the time of each and the bytes of the step as the history
// file would hold it, and the 20k / 1k ratio (close to 1 means a delete costs
// what the delete costs, not what the board costs). The boards are measured in
// turn, in alternating order, in rounds; each round gives one ratio, and the
// lowest, middle and highest of them are printed. Prints figures; asserts nothing.
//
//   node bench/store-delete.js [rounds]

import { removeSubtree, useEnvironment } from "../dist-app/src/model.js";
import { normalizeBoard } from "../dist-app/src/cleaners.js";
import { createStore } from "../dist-app/src/store.js";
import { generateBoard, makeRng } from "../tests/page/fixtures/board-gen.js";

let clock = 0;
useEnvironment({ now: () => (clock += 1) });

const ROUNDS = Number(process.argv[2]) || 7;
const PER_ROUND = 400;

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

function setup(size) {
  const doc = normalizeBoard(generateBoard({ seed: 7, size, fanout: 5, depth: 8, roots: 3 })).doc;
  const store = createStore(doc);
  const leaves = Object.keys(doc.nodes).filter((id) => doc.nodes[id].kids.length === 0);
  return { size, store, leaves, rng: makeRng(size), del: [], undo: [], bytes: [] };
}

// Deletes a leaf, then takes the delete back, so the board keeps its size.
function deleteOnce(board) {
  const id = board.rng.pick(board.leaves);
  let t = performance.now();
  board.store.mutate("delete node", (d) => removeSubtree(d, id));
  board.del.push(performance.now() - t);
  const entry = board.store.log.entryOf(board.store.log.head());
  board.bytes.push(JSON.stringify(entry).length);
  t = performance.now();
  board.store.undo();
  board.undo.push(performance.now() - t);
}

function round(small, large, flip) {
  for (const board of [small, large]) for (const key of ["del", "undo"]) board[key].length = 0;
  for (let i = 0; i < PER_ROUND; i++) {
    if (flip) {
      deleteOnce(large);
      deleteOnce(small);
    } else {
      deleteOnce(small);
      deleteOnce(large);
    }
  }
  return {
    del: [median(small.del), median(large.del)],
    undo: [median(small.undo), median(large.undo)],
  };
}

const small = setup(1000);
const large = setup(20000);
round(small, large, false); // warm-up
const rounds = [];
for (let r = 0; r < ROUNDS; r++) rounds.push(round(small, large, r % 2 === 1));

const spread = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  return `${sorted[0].toFixed(2)} / ${median(sorted).toFixed(2)} / ${sorted[sorted.length - 1].toFixed(2)}`;
};
const us = (ms) => `${(ms * 1000).toFixed(1).padStart(9)} µs`;
console.log(`one-leaf delete, ${ROUNDS} rounds of ${PER_ROUND}   |   1k cards   |  20k cards   | 20k/1k min / median / max`);
for (const key of ["del", "undo"]) {
  const name = key === "del" ? "delete (mutate)" : "undo of the delete";
  console.log(
    `${name.padEnd(36)} | ${us(median(rounds.map((r) => r[key][0])))} | ${us(median(rounds.map((r) => r[key][1])))} | ${spread(rounds.map((r) => r[key][1] / r[key][0]))}`,
  );
}
const bytes = (board) => median(board.bytes);
console.log(`${"bytes of the step (median)".padEnd(36)} | ${String(bytes(small)).padStart(10)} B | ${String(bytes(large)).padStart(10)} B | ${(bytes(large) / bytes(small)).toFixed(2)}`);
