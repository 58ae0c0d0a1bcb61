// What a store costs in memory on a board of 20k cards, against the board itself measured in
// the same round: the garbage-collected heap of the parsed board and of the board with a store
// made over it. The order alternates round by round: the board measured, then its store made;
// or both made, measured, then the store dropped and the board measured alone. Then the growth
// after 500 one-leaf deletes, with the length of the history file those steps would write.
// Needs the collector exposed. Prints figures; asserts nothing.
//
//   node --expose-gc bench/store-heap.js [cards] [rounds]

import { removeSubtree, useEnvironment } from '../dist-app/src/model/model.js';
import { normalizeBoard } from '../dist-app/src/model/cleaners.js';
import { createStore } from '../dist-app/src/store/store.js';
import { generateBoard, makeRng } from '../tests/page/fixtures/board-gen.js';
import { printTable } from './lib/rounds.mjs';

if (typeof globalThis.gc !== 'function') {
  console.error('Run with node --expose-gc.');
  process.exit(2);
}

let clock = 0;
useEnvironment({ now: () => (clock += 1) });

const SIZE = Number(process.argv[2]) || 20000;
const ROUNDS = Number(process.argv[3]) || 5;
const DELETES = 500;

// Values the running turn still holds are only freed once it ends.
async function heap() {
  await new Promise((resolve) => setTimeout(resolve, 50));
  for (let i = 0; i < 4; i++) globalThis.gc();
  return process.memoryUsage().heapUsed;
}

const mb = (bytes) => `${(bytes / 1048576).toFixed(1)} MB`;

const text = JSON.stringify(normalizeBoard(generateBoard({ seed: 7, size: SIZE, fanout: 5, depth: 8, roots: 3 })).doc);

// One round: the heap of the parsed board and of the board with its store, over an empty base.
async function round(r) {
  const empty = await heap();
  let doc = JSON.parse(text);
  let store = null;
  const got = {};
  if (r % 2 === 0) {
    got.parsed = (await heap()) - empty;
    store = createStore(doc);
    got.withStore = (await heap()) - empty;
  } else {
    store = createStore(doc);
    got.withStore = (await heap()) - empty;
    store = null;
    got.parsed = (await heap()) - empty;
  }
  store = doc = null;
  return got;
}
const parsed = [];
const withStore = [];
for (let r = 0; r < ROUNDS; r++) {
  const got = await round(r);
  parsed.push(got.parsed / 1048576);
  withStore.push(got.withStore / 1048576);
}
console.log(`board of ${SIZE} cards, ${text.length} characters of JSON`);
printTable(
  'heap of the board with its store, against the parsed board alone',
  [{ name: 'board and its store', measured: withStore, baseline: parsed }],
  { unit: 'MB', baselineName: 'parsed board' },
);

const doc = JSON.parse(text);
const store = createStore(doc);
const rng = makeRng(3);
let leaves = Object.keys(doc.nodes).filter((id) => doc.nodes[id].kids.length === 0);
const beforeDeletes = await heap();
for (let i = 0; i < DELETES; i++) {
  const at = rng.int(leaves.length);
  const id = leaves[at];
  leaves[at] = leaves[leaves.length - 1];
  leaves.pop();
  store.mutate('delete node', (d) => removeSubtree(d, id));
}
leaves = null;
const afterDeletes = await heap();
const historyText = JSON.stringify(store.log.durable());

console.log(`heap growth over ${DELETES} deletes      ${mb(afterDeletes - beforeDeletes).padStart(10)}`);
console.log(
  `history text of those deletes     ${mb(historyText.length).padStart(10)}   (${store.log.stats().entries} steps)`,
);
