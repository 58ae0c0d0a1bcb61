// Layout timings on seeded boards of 1k, 5k and 20k cards (one deep tree,
// many roots strewn at random, many roots with folded branches beside them):
// layoutBoard in every mode and organizeBranch on one branch among the rest, with the
// 20k / 1k ratio per mode (20 means linear). As a baseline from the same run,
// the time to read every card of each board once: small boards stay in the
// processor's caches, large ones do not, so even that plain loop grows faster
// than the card count. Then the grid relaxation against visiting every pair,
// on the same boxes.
//
//   node bench/layout.bench.js [--quick]

import { generateBoard, makeRng } from '../tests/page/fixtures/board-gen.js';
import { layoutBoard, organizeBranch, computeLayout, relationGapFor, LAYOUT_MODES } from '../dist-app/src/layout.js';
import { proximityRelax } from '../dist-app/src/layout-relax.js';
import { createMetrics, visibleSubtreeIds } from '../dist-app/src/layout-metrics.js';
import { naiveRelax } from '../tests/page/layout-oracle.js';

const quick = process.argv.includes('--quick');
const SIZES = quick ? [1000, 5000] : [1000, 5000, 20000];
const RUNS = { 1000: 5, 5000: 3, 20000: 2 };

const SHAPES = {
  'one tree': (size) => generateBoard({ seed: 7, size, fanout: 5, depth: 9, roots: 1, textual: false }),
  'many roots': (size) => generateBoard({ seed: 7, size, fanout: 4, depth: 4, roots: Math.round(size / 60), textual: false }),
  'folded roots': foldedBoard,
};

// Many roots as a person leaves them: each tree a rough list in its own
// square of a grid, and three parents in ten folded, their hidden cards
// still beside them. Every hidden card is a wall for the other branches.
function foldedBoard(size) {
  const doc = generateBoard({ seed: 7, size, fanout: 4, depth: 4, roots: Math.round(size / 60), textual: false });
  const rng = makeRng(3);
  const across = Math.ceil(Math.sqrt(doc.roots.length));
  doc.roots.forEach((root, k) => {
    const [x0, y0] = [(k % across) * 2400, Math.floor(k / across) * 4800];
    visibleSubtreeIds(doc, root).forEach((id, row) => {
      const node = doc.nodes[id];
      let depth = 0;
      for (let p = node.parentId; p; p = doc.nodes[p].parentId) depth++;
      node.x = x0 + depth * 220;
      node.y = y0 + row * 64;
    });
  });
  for (const node of Object.values(doc.nodes)) if (node.kids.length && node.parentId && rng.chance(0.3)) node.collapsed = true;
  return doc;
}

function best(runs, fn) {
  let least = Infinity;
  let last;
  for (let i = 0; i < runs; i++) {
    const t = performance.now();
    last = fn();
    least = Math.min(least, performance.now() - t);
  }
  return { ms: least, last };
}

const pad = (v, n) => String(v).padStart(n);
const ms = (v) => (v < 10 ? v.toFixed(2) : v < 100 ? v.toFixed(1) : v.toFixed(0));

function table(title, rows) {
  console.log(`\n${title}`);
  console.log(`${'mode'.padEnd(9)}${SIZES.map((s) => pad(`${s / 1000}k ms`, 11)).join('')}${pad('passes', 16)}${pad('ratio', 9)}`);
  for (const [mode, cells] of rows) {
    const times = SIZES.map((s) => cells[s].ms);
    const passes = SIZES.map((s) => cells[s].passes).join('/');
    const ratio = times[times.length - 1] / times[0];
    console.log(`${mode.padEnd(9)}${times.map((t) => pad(ms(t), 11)).join('')}${pad(passes, 16)}${pad(ratio.toFixed(1), 9)}`);
  }
  console.log(`(ratio: ${SIZES[SIZES.length - 1] / 1000}k over 1k time; linear growth is ${SIZES[SIZES.length - 1] / 1000})`);
}

function readEveryCard(doc) {
  let sum = 0;
  for (const id of Object.keys(doc.nodes)) {
    const node = doc.nodes[id];
    sum += node.x + node.kids.length;
  }
  return sum;
}

function passesOf(run) {
  let most = 0;
  return { options: { onRelax: (key, r) => { most = Math.max(most, r.passes); } }, most: () => most, run };
}

for (const [shape, make] of Object.entries(SHAPES)) {
  const boards = Object.fromEntries(SIZES.map((s) => [s, make(s)]));
  const board = [];
  const branch = [];
  for (const mode of LAYOUT_MODES) {
    const boardCells = {};
    const branchCells = {};
    for (const size of SIZES) {
      const doc = boards[size];
      const p1 = passesOf();
      boardCells[size] = { ...best(RUNS[size], () => layoutBoard(doc, mode, p1.options)), passes: p1.most() };
      // the middle root's branch, every other card a wall
      const root = doc.roots[Math.floor(doc.roots.length / 2)];
      const p2 = passesOf();
      branchCells[size] = { ...best(RUNS[size], () => organizeBranch(doc, root, mode, p2.options)), passes: p2.most() };
    }
    board.push([mode, boardCells]);
    branch.push([mode, branchCells]);
  }
  const counts = SIZES.map((s) => `${s} cards / ${boards[s].roots.length} roots`).join(', ');
  const reads = SIZES.map((s) => best(20, () => readEveryCard(boards[s])).ms);
  console.log(`\nbaseline, ${shape}: reading every card once: ${reads.map((t, i) => `${SIZES[i] / 1000}k ${t.toFixed(3)} ms`).join(', ')}; ratio ${(reads[reads.length - 1] / reads[0]).toFixed(1)}`);
  table(`layoutBoard, ${shape} (${counts})`, board);
  table(`organizeBranch of one root, ${shape}`, branch);
}

// Relaxation alone: the grid search against every pair, 20 passes, same boxes.
console.log('\nproximityRelax, 20 passes, outline placement: grid vs every pair');
for (const size of quick ? [1000, 2000] : [1000, 2000, 4000]) {
  const doc = SHAPES['one tree'](size);
  const metrics = createMetrics();
  const sizeOf = (id) => metrics.size(id, doc.nodes[id]);
  const root = doc.roots[0];
  const placed = computeLayout(doc, root, 'outline', { size: sizeOf });
  const fresh = () => [...placed].map(([id, p]) => ({ id, x: p.x, y: p.y, ...sizeOf(id), movable: id !== root }));
  const gapFor = relationGapFor(doc, 18);
  const grid = best(1, () => proximityRelax(fresh(), { gap: 18, gapFor, maxGap: gapFor.maxGap, maxPasses: 20 }));
  const pairs = best(1, () => naiveRelax(fresh(), { gap: 18, gapFor, maxPasses: 20 }));
  console.log(`${pad(size, 6)} cards: grid ${pad(ms(grid.ms), 7)} ms, every pair ${pad(ms(pairs.ms), 8)} ms (${(pairs.ms / grid.ms).toFixed(0)}x)`);
}
