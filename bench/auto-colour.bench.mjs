// Auto colour of a 5,000-card branch, in node (the modules need no page): the plan alone and
// the whole `autoColourSubtree` (plan and its one change). Baseline from the same run: one
// change that sets the same two fields of the same 5,000 cards to one fixed colour, so the
// difference is what choosing the colours costs. The three take turns round by round, the order
// reversed every other round; min / median / max of each and of the ratio to the baseline.
// Run: node bench/auto-colour.bench.mjs [rounds]
import * as M from '../dist-app/src/model/model.js';
import { createStore } from '../dist-app/src/store/store.js';
import { autoColourPlan, autoColourSubtree } from '../dist-app/src/theme/auto-colour.js';
import { interleave, printTable } from './lib/rounds.mjs';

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

const { d, root } = branchBoard();
const store = createStore(d, { console: { error: () => {} } });
const ids = Object.keys(d.nodes).filter((id) => id !== root);
const runs = await interleave(rounds, {
  plan: () => void autoColourPlan(store.doc, root, SURFACES),
  subtree: () => {
    if (autoColourSubtree(store, root, SURFACES) !== 5000) throw new Error('not 5,000 cards coloured');
  },
  baseline: () =>
    void store.mutate('fixed colour', (doc) => {
      for (const id of ids) {
        M.setField(doc, id, 'color', '#336699');
        M.setField(doc, id, 'edgeColor', '#336699');
      }
    }),
});
printTable(
  'Auto colour of a 5,000-card branch (12 branches), against one change of the same fields to one colour',
  [
    { name: 'autoColourSubtree (plan + one change)', measured: runs.subtree, baseline: runs.baseline },
    { name: 'of which the plan', measured: runs.plan, baseline: runs.baseline },
  ],
  { baselineName: 'one colour' },
);
