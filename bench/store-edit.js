// One one-card edit through the store (`mutate`), its undo and its redo, on
// boards of 1k and 20k cards, and the 20k / 1k ratio (close to 1 means an edit
// costs what the change costs, not what the board costs). For comparison, a
// whole-board difference of the same edit, as a snapshot-style store would
// compute it, measured in the same run. Prints figures; asserts nothing.
//
//   node bench/store-edit.js

import { setField, useEnvironment } from "../dist-app/src/model.js";
import { normalizeBoard } from "../dist-app/src/cleaners.js";
import { createStore, diffDoc, cloneValue } from "../dist-app/src/store.js";
import { generateBoard } from "../tests/page/fixtures/board-gen.js";

let clock = 0;
useEnvironment({ now: () => (clock += 1) });

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

const EDITS = 3000;

function setup(size) {
  const doc = normalizeBoard(generateBoard({ seed: 7, size, fanout: 5, depth: 8, roots: 3 })).doc;
  return { doc, store: createStore(doc), ids: Object.keys(doc.nodes), edit: [], undo: [], redo: [], whole: [] };
}

function editOnce(board, i) {
  const id = board.ids[(i * 7919) % board.ids.length];
  let t = performance.now();
  board.store.mutate("rename node", (d) => setField(d, id, "text", `edit ${i}`));
  board.edit.push(performance.now() - t);
  t = performance.now();
  board.store.undo();
  board.undo.push(performance.now() - t);
  t = performance.now();
  board.store.redo();
  board.redo.push(performance.now() - t);
}

// The whole-board difference a snapshot store would take for the same edit.
function wholeDiff(board, rounds) {
  const before = cloneValue(board.doc);
  const after = cloneValue(board.doc);
  for (let i = 0; i < rounds; i++) {
    after.nodes[board.ids[i % board.ids.length]].text = `whole ${i}`;
    const t = performance.now();
    diffDoc(before, after);
    board.whole.push(performance.now() - t);
  }
}

// Both boards are edited in turn, so a busy machine slows both alike.
function measure() {
  const small = setup(1000);
  const large = setup(20000);
  for (let i = 0; i < 500; i++) {
    editOnce(small, i);
    editOnce(large, i);
  }
  for (const board of [small, large]) for (const key of ["edit", "undo", "redo"]) board[key].length = 0;
  for (let i = 0; i < EDITS; i++) {
    editOnce(small, i);
    editOnce(large, i);
  }
  wholeDiff(small, 30);
  wholeDiff(large, 30);
  const us = (board) => ({
    edit: median(board.edit) * 1000,
    undo: median(board.undo) * 1000,
    redo: median(board.redo) * 1000,
    whole: median(board.whole) * 1000,
  });
  return [us(small), us(large)];
}

const [small, large] = measure();
const row = (name, s, l) =>
  console.log(`${name.padEnd(28)} | ${s.toFixed(1).padStart(9)} µs | ${l.toFixed(1).padStart(9)} µs | ${(l / s).toFixed(2).padStart(6)}`);
console.log(`median of ${EDITS} one-card edits   |  1k cards    | 20k cards    | 20k/1k`);
row("mutate (one card)", small.edit, large.edit);
row("undo", small.undo, large.undo);
row("redo", small.redo, large.redo);
row("whole-board diff (reference)", small.whole, large.whole);
