// Opening a board: hydrate, repair and gate, and the round-trip check, on seeded boards of 1k,
// 5k and 20k cards, each against JSON.parse of the same text (the least an open does), all of
// them taking turns round by round, the order reversed every other round. Prints figures;
// asserts nothing.
//
//   node bench/board-repair.js [rounds]

import { hydrateDoc, docShapeError } from '../dist-app/src/model/model.js';
import { normalizeBoard, normalizeAndCheck } from '../dist-app/src/model/cleaners.js';
import { generateBoard, damageBoard } from '../tests/page/fixtures/board-gen.js';
import { interleave, printTable } from './lib/rounds.mjs';

const SIZES = [1000, 5000, 20000];
const ROUNDS = Number(process.argv[2]) || 7;

// as the app opens a board it has just read: the repair takes the parse over
function open(text) {
  const doc = JSON.parse(text);
  hydrateDoc(doc);
  const { doc: repaired } = normalizeBoard(doc, { adopt: true });
  if (docShapeError(repaired)) throw new Error('gate refused a generated board');
}

const cases = {};
for (const size of SIZES) {
  const board = generateBoard({
    seed: size,
    size,
    fanout: 5,
    depth: 8,
    roots: 3,
    memories: size / 20,
    shapes: 20,
    companions: size / 50,
  });
  const text = JSON.stringify(board);
  const damaged = JSON.stringify(damageBoard(board, size));
  Object.assign(cases, {
    [`parse ${size}`]: () => void JSON.parse(text),
    [`open ${size}`]: () => open(text),
    [`check ${size}`]: () => void normalizeAndCheck(JSON.parse(text)),
    [`parse damaged ${size}`]: () => void JSON.parse(damaged),
    [`open damaged ${size}`]: () => {
      const doc = JSON.parse(damaged);
      hydrateDoc(doc);
      normalizeBoard(doc, { adopt: true });
    },
  });
}
const runs = await interleave(ROUNDS, cases);

const rows = [];
for (const size of SIZES) {
  rows.push(
    {
      name: `${size} cards: open (hydrate + repair + gate)`,
      measured: runs[`open ${size}`],
      baseline: runs[`parse ${size}`],
    },
    { name: `${size} cards: round-trip check`, measured: runs[`check ${size}`], baseline: runs[`parse ${size}`] },
    {
      name: `${size} cards: damaged board open`,
      measured: runs[`open damaged ${size}`],
      baseline: runs[`parse damaged ${size}`],
    },
  );
}
printTable('opening a board, against JSON.parse of the same text', rows, { baselineName: 'JSON.parse' });

// Per-card cost on the largest board over the smallest, round by round (1.00 is linear).
const [small, large] = [SIZES[0], SIZES.at(-1)];
const perCard = (name) => runs[`${name} ${large}`].map((t, i) => t / large / (runs[`${name} ${small}`][i] / small));
console.log('');
printTable(
  `per-card cost ${large / 1000}k / ${small / 1000}k, where 1.00 is linear`,
  [{ name: 'open', measured: perCard('open'), baseline: perCard('parse') }],
  { unit: 'x', baselineName: 'JSON.parse' },
);
