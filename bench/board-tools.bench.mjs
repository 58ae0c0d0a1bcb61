// The board tool executor on 1k- and 20k-card boards with 8 other agents' claims live: waves of
// a one-card edit_node and of a 40-op apply (p50 / p95 of the waves in a round, and the 20k / 1k
// ratio, aim ≤ 1.5), the reading tools on both boards, the lock decision with 200 claims on a
// chain 4,096 deep (against one claim on a short chain), packMemory over 10,000 notes (against
// 100), and the journal and lock store's heap after 10,000 waves (against after 1,000: flat
// means they do not grow). Prints figures; asserts nothing.
//
//   node --expose-gc bench/board-tools.bench.mjs [rounds]

import { useEnvironment } from '../dist-app/src/model/model.js';
import { normalizeBoard } from '../dist-app/src/model/cleaners.js';
import { createStore } from '../dist-app/src/store/store.js';
import { createBoardTools } from '../dist-app/src/ai/tools.js';
import { createLockStore } from '../dist-app/src/ai/locks.js';
import { createJournal } from '../dist-app/src/ai/journal.js';
import { decide } from '../dist-app/src/ai/branch-decision.js';
import { packMemory } from '../dist-app/src/ai/memory.js';
import { generateBoard } from '../tests/page/fixtures/board-gen.js';
import { column, interleaveFigures, printTable, spread } from './lib/rounds.mjs';

let clock = 0;
useEnvironment({ now: () => clock });
const ROUNDS = Number(process.argv[2]) || 5;
const WAVES = 60;

const pct = (values, p) => {
  const s = [...values].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.floor(p * s.length))];
};

function setup(size) {
  const doc = normalizeBoard(generateBoard({ seed: 11, size, fanout: 5, depth: 8, roots: 3 })).doc;
  const store = createStore(doc);
  const locks = createLockStore({ now: () => clock, timers: null });
  const journal = createJournal({ now: () => clock });
  const ids = Object.keys(doc.nodes).filter((id) => doc.nodes[id].parentId);
  const parentOf = (id) => doc.nodes[id]?.parentId ?? null;
  // Eight other agents each hold a branch, renewed as they keep writing.
  const others = Array.from({ length: 8 }, (_, i) => ids[(i * 97) % ids.length]);
  const renew = () => others.forEach((id, i) => locks.acquire(parentOf, id, `worker:other:${i}`, {}));
  renew();
  const tools = createBoardTools(store, {
    locks,
    journal,
    owner: 'worker:bench:1',
    authorKind: 'ai',
    now: () => clock,
    wallNow: () => clock,
  });
  const held = new Set(locks.list().map((c) => c.nodeId));
  const free = ids.filter((id) => !held.has(id) && !held.has(parentOf(id)));
  return { doc, store, tools, free, renew, done: 0 };
}

async function waves(board, makeCalls) {
  const times = [];
  for (let n = 0; n < WAVES; n++) {
    // A second between waves, so this agent's own claims lapse as they would.
    clock += 1000;
    if (n % 30 === 0) board.renew();
    const calls = makeCalls(board, board.done++);
    const t = performance.now();
    await board.tools.executeWaveAsync(calls);
    times.push(performance.now() - t);
  }
  return { p50: pct(times, 0.5), p95: pct(times, 0.95) };
}

const oneEdit = (b, i) => [
  { id: 'e', name: 'edit_node', input: { id: b.free[(i * 7919) % b.free.length], text: `edit ${i}` } },
];
const fortyOps = (b, i) => [
  {
    id: 'a',
    name: 'apply',
    input: {
      ops: Array.from({ length: 40 }, (_, k) => ({
        name: 'edit_node',
        input: { id: b.free[((i * 40 + k) * 31) % b.free.length], status: k % 2 ? 'doing' : 'todo' },
      })),
    },
  },
];

async function reads(board) {
  const at = async (name, input) => {
    const t = performance.now();
    await board.tools.executeWaveAsync([{ id: 'r', name, input }]);
    return performance.now() - t;
  };
  const root = board.doc.roots[0];
  return {
    board: await at('read_board', {}),
    search: await at('search_nodes', { query: 'node 1' }),
    subtree: await at('read_subtree', { id: root }),
  };
}

const small = setup(1000);
const large = setup(20000);
const runs = await interleaveFigures(ROUNDS, {
  small: async () => ({
    edit: await waves(small, oneEdit),
    apply: await waves(small, fortyOps),
    read: await reads(small),
  }),
  large: async () => ({
    edit: await waves(large, oneEdit),
    apply: await waves(large, fortyOps),
    read: await reads(large),
  }),
});
const pick = (side, path) => runs[side].map((f) => path.split('.').reduce((o, k) => o[k], f));
const row = (name, path) => ({ name, measured: pick('large', path), baseline: pick('small', path) });
printTable(
  `board tool waves, ${WAVES} a round, 8 claims live, 20k-card board against 1k`,
  [
    row('edit_node wave p50', 'edit.p50'),
    row('edit_node wave p95', 'edit.p95'),
    row('40-op apply wave p50', 'apply.p50'),
    row('40-op apply wave p95', 'apply.p95'),
    row('read_board', 'read.board'),
    row('search_nodes', 'read.search'),
    row('read_subtree (first root)', 'read.subtree'),
  ],
  { unit: 'ms', measuredName: '20k cards', baselineName: '1k cards' },
);

// The lock decision: 200 claims of other agents on a chain 4,096 deep against one claim near a
// short chain.
const deepParent = (id) => (id === 'n0' ? null : `n${Number(id.slice(1)) - 1}`);
const deepClaims = Array.from({ length: 200 }, (_, i) => ({
  root: `n${3900 - i * 19}`,
  owner: `o${i}`,
  scope: 'subtree',
}));
const shallowClaims = [{ root: 'n1', owner: 'o', scope: 'subtree' }];
const decideRuns = await interleaveFigures(ROUNDS, {
  deep: () => {
    const t = performance.now();
    for (let i = 0; i < 200; i++)
      decide({
        parentOf: deepParent,
        claims: deepClaims,
        request: { owner: 'me', mode: 'named', target: `n${5000 + i}`, writes: ['parentId'], structuralVerb: 'delete' },
      });
    return { us: ((performance.now() - t) * 1000) / 200 };
  },
  shallow: () => {
    const t = performance.now();
    for (let i = 0; i < 200; i++)
      decide({
        parentOf: deepParent,
        claims: shallowClaims,
        request: { owner: 'me', mode: 'named', target: 'n3', writes: ['parentId'], structuralVerb: 'delete' },
      });
    return { us: ((performance.now() - t) * 1000) / 200 };
  },
});
printTable(
  'lock decision per call',
  [
    {
      name: '200 claims, chain 4,096 deep',
      measured: column(decideRuns.deep, 'us'),
      baseline: column(decideRuns.shallow, 'us'),
    },
  ],
  { unit: 'µs', measuredName: 'deep', baselineName: 'one claim, 4 deep' },
);

// packMemory over 10,000 notes against 100.
function memoryBoard(n) {
  const records = {};
  for (let i = 0; i < n; i++)
    records[`nm:board:${i}`] = {
      id: `nm:board:${i}`,
      nodeId: '*',
      scope: 'board',
      body: `note ${i} about the launch plan`,
      tags: i % 50 ? [] : ['pinned'],
    };
  return { nodes: {}, nodeMemory: { schemaVersion: 1, records, order: [] } };
}
const bigMem = memoryBoard(10000);
const smallMem = memoryBoard(100);
const packRuns = await interleaveFigures(ROUNDS, {
  big: () => ({
    ms: (() => {
      const t = performance.now();
      packMemory(bigMem, { query: 'launch plan', now: 0 });
      return performance.now() - t;
    })(),
  }),
  small: () => ({
    ms: (() => {
      const t = performance.now();
      packMemory(smallMem, { query: 'launch plan', now: 0 });
      return performance.now() - t;
    })(),
  }),
});
printTable(
  'packMemory',
  [{ name: '10,000 notes', measured: column(packRuns.big, 'ms'), baseline: column(packRuns.small, 'ms') }],
  { measuredName: '10k notes', baselineName: '100 notes' },
);

// Heap of the journal and lock store after 10,000 waves, against after 1,000.
async function heapAfter(wavesCount) {
  globalThis.gc?.();
  const board = setup(1000);
  globalThis.gc?.();
  const before = process.memoryUsage().heapUsed;
  for (let i = 0; i < wavesCount; i++) await board.tools.executeWaveAsync(oneEdit(board, i));
  board.store.resetHistory();
  globalThis.gc?.();
  return (process.memoryUsage().heapUsed - before) / 1024;
}
const heapRuns = await interleaveFigures(
  Math.min(ROUNDS, 3),
  { many: async () => ({ kb: await heapAfter(10000) }), few: async () => ({ kb: await heapAfter(1000) }) },
  { warmup: 0 },
);
printTable(
  'heap kept by journal, locks and queue after the waves (history emptied)',
  [{ name: '10,000 waves', measured: column(heapRuns.many, 'kb'), baseline: column(heapRuns.few, 'kb') }],
  { unit: 'KiB', measuredName: '10k waves', baselineName: '1k waves' },
);
void spread;
