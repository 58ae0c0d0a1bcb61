// Search's own work, without the page: on boards of 1k and 20k cards the first index, one
// keystroke ("pla" after "pl") and a `status:` filter query, with the 20k/1k ratios; and the
// index of a 5,000-deep chain (time and heap).
//
// Same-run baselines: a plain scan that lower-cases every card's text and looks for the word
// (what any search must at least do), and, for the chain, the index of a bushy 5,000-card board
// and every card keeping its own copy of its ancestors' texts (what records held before their
// paths were shared). Rounds alternate the measured work and its baseline; min / median / max.
//
//   node --expose-gc bench/search.bench.mjs [rounds]

import { createIndex, searchIndex, ancestorPath, normalizeText } from '../dist-app/src/search/search.js';
import { generateBoard } from '../tests/page/fixtures/board-gen.js';

const ROUNDS = Number(process.argv[2]) || 9;
const hasGc = typeof globalThis.gc === 'function';

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return { min: s[0], median: s[Math.floor(s.length / 2)], max: s.at(-1) };
};
const ms = (v) => `${v.toFixed(2)} ms`;
const line = (label, xs) => {
  const s = stats(xs);
  console.log(
    `  ${label.padEnd(34)} min ${ms(s.min).padStart(10)}  median ${ms(s.median).padStart(10)}  max ${ms(s.max).padStart(10)}`,
  );
  return s.median;
};
function time(fn) {
  const t = performance.now();
  fn();
  return performance.now() - t;
}

function plainScan(doc, word) {
  let n = 0;
  for (const id of Object.keys(doc.nodes))
    if (
      String(doc.nodes[id].text ?? '')
        .toLowerCase()
        .includes(word)
    )
      n += 1;
  return n;
}

function boardOf(size) {
  return generateBoard({ seed: 41, size, fanout: 6, depth: 9, roots: 3 });
}

const medians = {};
for (const size of [1000, 20000]) {
  const doc = boardOf(size);
  console.log(`\n${size} cards`);
  const first = [];
  const key = [];
  const status = [];
  const base = [];
  let index = null;
  for (let r = 0; r < ROUNDS; r++) {
    const runs = [
      () => first.push(time(() => (index = createIndex(doc)))),
      () => key.push(time(() => searchIndex(index ?? createIndex(doc), 'pla'))),
      () => status.push(time(() => searchIndex(index ?? createIndex(doc), 'status:blocked'))),
      () => base.push(time(() => plainScan(doc, 'pla'))),
    ];
    if (r % 2) runs.reverse();
    for (const run of runs) run();
  }
  medians[size] = {
    first: line('first index', first),
    key: line('one keystroke ("pla")', key),
    status: line('status:blocked', status),
    base: line('baseline: plain scan', base),
  };
  const hits = searchIndex(index, 'pla').length;
  console.log(`  (${hits} cards match "pla", ${searchIndex(index, 'status:blocked').length} are blocked)`);
}
console.log('\n20k / 1k ratios (aim <= 30x)');
for (const k of ['first', 'key', 'status', 'base']) {
  console.log(`  ${k.padEnd(8)} ${(medians[20000][k] / medians[1000][k]).toFixed(1)}x`);
}

// ---------------------------------------------------------------- a 5,000-deep chain

function chain(length) {
  const nodes = {};
  for (let i = 0; i < length; i++) {
    nodes[`c${i}`] = {
      id: `c${i}`,
      type: 'concept',
      text: `step ${i} of the long road`,
      parentId: i ? `c${i - 1}` : null,
      kids: i + 1 < length ? [`c${i + 1}`] : [],
    };
  }
  return { roots: ['c0'], nodes };
}

async function heap() {
  if (!hasGc) return NaN;
  await new Promise((resolve) => setTimeout(resolve, 30));
  for (let i = 0; i < 4; i++) globalThis.gc();
  return process.memoryUsage().heapUsed;
}
const mb = (bytes) => (Number.isNaN(bytes) ? 'n/a (run with --expose-gc)' : `${(bytes / 1048576).toFixed(1)} MB`);

// Every card keeping its own ancestors' texts, as records did.
function copiedPaths(doc) {
  const out = new Map();
  for (const id of Object.keys(doc.nodes)) {
    const path = ancestorPath(doc.nodes, doc.nodes[id]);
    out.set(id, { path, haystackPath: normalizeText(path.join(' ')) });
  }
  return out;
}

console.log('\n5,000 cards: a chain 5,000 deep, against a bushy board and copied paths');
const deep = chain(5000);
const bushy = generateBoard({ seed: 5, size: 5000, fanout: 6, depth: 9, roots: 3 });
const chainT = [];
const bushyT = [];
for (let r = 0; r < ROUNDS; r++) {
  const runs = [() => chainT.push(time(() => createIndex(deep))), () => bushyT.push(time(() => createIndex(bushy)))];
  if (r % 2) runs.reverse();
  for (const run of runs) run();
}
line('index of the chain', chainT);
line('baseline: index of a bushy board', bushyT);
// Square in depth: one round is enough to see it (about a minute).
line('baseline: copied paths, one round', [time(() => copiedPaths(deep))]);
const inChain = [];
for (let r = 0; r < ROUNDS; r++) {
  const index = createIndex(deep);
  inChain.push(time(() => searchIndex(index, 'in:road')));
}
line('"in:road" on the chain', inChain);

let held = null;
const empty = await heap();
held = createIndex(deep);
const chainHeap = (await heap()) - empty;
held = null;
const empty2 = await heap();
held = createIndex(bushy);
const bushyHeap = (await heap()) - empty2;
held = null;
const empty3 = await heap();
held = copiedPaths(deep);
const copyHeap = (await heap()) - empty3;
held = null;
console.log(`  heap: chain index ${mb(chainHeap)}, bushy index ${mb(bushyHeap)}, copied paths ${mb(copyHeap)}`);
