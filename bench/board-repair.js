// Opening a board: hydrate, repair and gate, and the round-trip check, on
// seeded boards of 1k, 5k and 20k cards. Prints figures; asserts nothing.
//
//   node bench/board-repair.js

import { hydrateDoc, docShapeError } from "../dist-app/src/model.js";
import { normalizeBoard, normalizeAndCheck } from "../dist-app/src/cleaners.js";
import { generateBoard, damageBoard } from "../tests/page/fixtures/board-gen.js";

function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[sorted.length >> 1];
}

function time(fn) {
  const start = performance.now();
  fn();
  return performance.now() - start;
}

const SIZES = [1000, 5000, 20000];
const RUNS = 7;

console.log("board size | open path (hydrate + repair + gate) | per card | round-trip check | damaged board open");
const perCard = [];
for (const size of SIZES) {
  const board = generateBoard({ seed: size, size, fanout: 5, depth: 8, roots: 3, memories: size / 20, shapes: 20, companions: size / 50 });
  const text = JSON.stringify(board);
  const damagedText = JSON.stringify(damageBoard(board, size));
  const open = [];
  const check = [];
  const damaged = [];
  for (let run = 0; run < RUNS; run++) {
    open.push(
      time(() => {
        const doc = JSON.parse(text);
        hydrateDoc(doc);
        const { doc: repaired } = normalizeBoard(doc);
        if (docShapeError(repaired)) throw new Error("gate refused a generated board");
      }),
    );
    check.push(time(() => normalizeAndCheck(JSON.parse(text))));
    damaged.push(
      time(() => {
        const doc = JSON.parse(damagedText);
        hydrateDoc(doc);
        normalizeBoard(doc);
      }),
    );
  }
  const o = median(open);
  perCard.push(o / size);
  console.log(
    `${String(size).padStart(10)} | ${o.toFixed(1).padStart(10)} ms | ${((o / size) * 1000).toFixed(1).padStart(6)} µs | ` +
      `${median(check).toFixed(1).padStart(10)} ms | ${median(damaged).toFixed(1).padStart(10)} ms`,
  );
}
console.log(`per-card cost 20k / 1k: ${(perCard[2] / perCard[0]).toFixed(2)} (1.00 is linear)`);
