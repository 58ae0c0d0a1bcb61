// Auto colour of a 5,000-card branch, in node (the modules need no page): the plan alone and
// the whole `autoColourSubtree` (plan and its one change). Baseline from the same run: one
// change that sets the same two fields of the same 5,000 cards to one fixed colour, so the
// difference is what choosing the colours costs. Runs alternate; min / median / max.
// Run: node bench/auto-colour.bench.mjs [rounds]
import * as M from '../dist-app/src/model.js';
import { createStore } from '../dist-app/src/store.js';
import { autoColourPlan, autoColourSubtree } from '../dist-app/src/auto-colour.js';

const rounds = Number(process.argv[2] || 9);
const SURFACES = { ground: '#12121c', occupied: [31, 150, 160, 60, 225] };

// A root with 12 branches, 5,000 cards under it, fanning out 4 wide.
function branchBoard() {
  const d = M.makeDoc('auto colour bench');
  const root = M.makeNode(d, { text: 'root' }).id;
  const queue = [root];
  let made = 0;
  for (let b = 0; b < 12; b++) {
    queue.push(M.makeNode(d, { text: `branch ${b}`, parentId: root }).id);
    made += 1;
  }
  queue.shift();
  while (made < 5000) {
    const parent = queue.shift();
    for (let k = 0; k < 4 && made < 5000; k++) {
      queue.push(M.makeNode(d, { text: `card ${made}`, parentId: parent }).id);
      made += 1;
    }
  }
  return { d, root };
}

const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return `min ${s[0].toFixed(1)}  median ${s[Math.floor(s.length / 2)].toFixed(1)}  max ${s.at(-1).toFixed(1)} ms`;
};
const { d, root } = branchBoard();
const store = createStore(d, { console: { error: () => {} } });
const ids = Object.keys(d.nodes).filter((id) => id !== root);
const runs = { plan: [], subtree: [], baseline: [] };
const once = {
  plan: () => autoColourPlan(store.doc, root, SURFACES),
  subtree: () => {
    if (autoColourSubtree(store, root, SURFACES) !== 5000) throw new Error('not 5,000 cards coloured');
  },
  baseline: () =>
    store.mutate('fixed colour', (doc) => {
      for (const id of ids) {
        M.setField(doc, id, 'color', '#336699');
        M.setField(doc, id, 'edgeColor', '#336699');
      }
    }),
};
const order = ['plan', 'subtree', 'baseline'];
for (let r = 0; r < rounds; r++) {
  for (const name of r % 2 ? [...order].reverse() : order) {
    const t = performance.now();
    once[name]();
    runs[name].push(performance.now() - t);
  }
}
console.log(`Auto colour of a 5,000-card branch (12 branches), ${rounds} rounds:`);
console.log(`  autoColourSubtree (plan + one change): ${stats(runs.subtree)}`);
console.log(`  of which the plan:                     ${stats(runs.plan)}`);
console.log(`  baseline: one change of the same fields to one colour: ${stats(runs.baseline)}`);
