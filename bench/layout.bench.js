// Layout timings on seeded boards of 1k, 5k and 20k cards in three shapes (one
// balanced tree of fan-out 5; many roots strewn at random; many roots with
// folded branches beside them): layoutBoard in every mode, and organizeBranch
// on one branch among the rest.
//
// The baseline is a plain walk over the same board (every root's tree, every
// card read once), timed in the same round as the layout, the two taking turns
// at going first. Small boards sit in the processor's caches and large ones do
// not, so even the walk grows faster than the card count; what matters is how
// much faster than the walk the layout grows. For each cell the bench prints
// the 20k/5k layout time ratio divided by the 20k/5k walk ratio of the same
// round, as min / median / max over the rounds: 1 means the layout grows like
// a walk over the board.
//
// Last, the radial placer's questions per card on the one tree at each size.
//
//   node bench/layout.bench.js [--quick] [--rounds N]

import { generateBoard } from '../tests/page/fixtures/board-gen.js';
import { foldedRootsBoard } from '../tests/page/layout-boards.js';
import { layoutBoard, organizeBranch, LAYOUT_MODES } from '../dist-app/src/layout/layout.js';
import { radialPositions } from '../dist-app/src/layout/layout-radial.js';
import { createMetrics } from '../dist-app/src/layout/layout-metrics.js';
import { median, orderOf, triple } from './lib/rounds.mjs';

const quick = process.argv.includes('--quick');
const roundsAt = process.argv.indexOf('--rounds');
const ROUNDS = roundsAt > 0 ? Math.max(1, Number(process.argv[roundsAt + 1]) || 5) : quick ? 3 : 5;
const SIZES = quick ? [1000, 5000] : [1000, 5000, 20000];
const [MID, BIG] = SIZES.slice(-2);

const SHAPES = {
  'one tree': (size) => generateBoard({ seed: 7, size, fanout: 5, depth: 9, roots: 1, textual: false }),
  'many roots': (size) =>
    generateBoard({ seed: 7, size, fanout: 4, depth: 4, roots: Math.round(size / 60), textual: false }),
  'folded roots': (size) => foldedRootsBoard(size),
};

// The baseline: every root's tree walked once, each card's fields read. It
// allocates nothing: a walk that did would pay for the collector's work on
// the garbage the layouts leave, which has nothing to do with the board.
const stack = [];
function walk(doc) {
  let sum = 0;
  let top = 0;
  for (const root of doc.roots) stack[top++] = root;
  while (top > 0) {
    const node = doc.nodes[stack[--top]];
    sum += node.x + node.y + node.kids.length;
    for (const kid of node.kids) stack[top++] = kid;
  }
  return sum;
}

function timed(fn) {
  const t = performance.now();
  fn();
  return performance.now() - t;
}

// A single walk of a small board takes microseconds: the median of five.
const walkTime = (doc) => median(Array.from({ length: 5 }, () => timed(() => walk(doc))));

// One round at one size: the layout and the walk, in the round's order.
function round(doc, work, r) {
  const got = {};
  for (const step of orderOf(r, ['walk', 'layout'])) {
    if (step === 'walk') got.base = walkTime(doc);
    else got.layout = timed(work);
  }
  return got;
}

const pad = (v, n) => String(v).padStart(n);
const ms = (v) => (v < 10 ? v.toFixed(2) : v < 100 ? v.toFixed(1) : v.toFixed(0));

// Every size once per round, the walk first in every other round; the
// normalized ratio of each round compares the two largest sizes.
function cell(boards, workFor) {
  for (const size of SIZES) workFor(boards[size])(); // warm the code paths
  const times = Object.fromEntries(SIZES.map((s) => [s, []]));
  const ratios = [];
  for (let r = 0; r < ROUNDS; r++) {
    const got = {};
    for (const size of SIZES) {
      got[size] = round(boards[size], workFor(boards[size]), r);
      times[size].push(got[size].layout);
    }
    const layoutGrowth = got[BIG].layout / got[MID].layout;
    const walkGrowth = got[BIG].base / got[MID].base;
    ratios.push(layoutGrowth / walkGrowth);
  }
  return { times: SIZES.map((s) => median(times[s])), ratios };
}

function table(title, rows) {
  console.log(`\n${title}`);
  const head = SIZES.map((s) => pad(`${s / 1000}k ms`, 10)).join('');
  console.log(
    `${'mode'.padEnd(9)}${head}${pad(`${BIG / 1000}k/${MID / 1000}k`, 9)}${pad('over walk: min / median / max', 34)}`,
  );
  let worst = 0;
  for (const [mode, c] of rows) {
    worst = Math.max(worst, median(c.ratios));
    const growth = c.times[c.times.length - 1] / c.times[c.times.length - 2];
    console.log(
      `${mode.padEnd(9)}${c.times.map((t) => pad(ms(t), 10)).join('')}${pad(growth.toFixed(1), 9)}${pad(triple(c.ratios, 2), 34)}`,
    );
  }
  return worst;
}

console.log(`layout bench: ${ROUNDS} rounds per cell; times are medians; the ratio column is`);
console.log(
  `(layout ${BIG / 1000}k / ${MID / 1000}k) / (walk ${BIG / 1000}k / ${MID / 1000}k) per round (goal: at most 1.5)`,
);
let worst = 0;
for (const [shape, make] of Object.entries(SHAPES)) {
  const boards = Object.fromEntries(SIZES.map((s) => [s, make(s)]));
  const walks = SIZES.map((s) => walkTime(boards[s]));
  const counts = SIZES.map((s) => `${s / 1000}k: ${boards[s].roots.length} roots`).join(', ');
  console.log(
    `\n== ${shape} (${counts}); walk ${walks.map((t, i) => `${SIZES[i] / 1000}k ${t.toFixed(3)} ms`).join(', ')}`,
  );
  const board = LAYOUT_MODES.map((mode) => [mode, cell(boards, (doc) => () => layoutBoard(doc, mode))]);
  worst = Math.max(worst, table(`layoutBoard, ${shape}`, board));
  const branch = LAYOUT_MODES.map((mode) => [
    mode,
    cell(boards, (doc) => {
      const root = doc.roots[Math.floor(doc.roots.length / 2)];
      return () => organizeBranch(doc, root, mode);
    }),
  ]);
  worst = Math.max(worst, table(`organizeBranch of the middle root, ${shape}`, branch));
}
// The radial placer's questions to its sets of placed cards, per card: a
// count, not a time, so it needs no baseline.
console.log('\nradial placement, one tree: questions per card');
for (const mode of ['octopus', 'circle']) {
  const perCard = SIZES.map((size) => {
    const doc = SHAPES['one tree'](size);
    const metrics = createMetrics();
    const counts = { queries: 0 };
    radialPositions(doc, doc.roots[0], (id) => metrics.size(id, doc.nodes[id]), mode, 1, { counts });
    return `${size / 1000}k ${(counts.queries / size).toFixed(1)}`;
  });
  console.log(`${mode.padEnd(9)}${perCard.join(', ')}`);
}
console.log(`\nlargest median ratio: ${worst.toFixed(2)}`);
