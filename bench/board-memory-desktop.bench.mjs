// The memory of the real window (WebKitGTK under Xvfb) over a session with a big board, as a
// person has one: the app opens a seeded board (bench/lib/big-board.mjs) fitted to the view,
// then real input (XTest) turns the wheel 40 notches toward the reading zoom at the middle of
// the view, pans for 10 s (five drags of 2 s from bare board, one way each), clicks the card
// nearest the middle (zoomed out first if none is whole in the view) and renames it 20 times
// (F2, a letter, Enter, half a second apart, so each rename meets the autosave the last one
// started), then waits 3 s. The resident memory of the app's processes (all of them, and the
// web process alone) is read when the board is ready and after the session; the baseline: the
// smallest board's in the same rounds.
// Run (after ./scripts/build.sh test): node bench/board-memory-desktop.bench.mjs [rounds] [sizes]
import { pageReports, screenshot, sleep, startXvfb, waitFor } from '../tests/e2e/desktop/harness.js';
import { median, onBigBoard } from './lib/app-session.mjs';
import { treeRss, webProcessBelow } from './lib/proc-memory.mjs';

const rounds = Math.max(1, Number(process.argv[2] || 2));
const SIZES = (process.argv[3] ?? '1000,20000').split(',').map(Number);
const RENAMES = 20;
const PACE_MS = 500;
// each 2 s, about a view's height or width, up and to the left, where the big boards' rows of
// cards are
const DRAGS = [
  [0, -500],
  [-600, 0],
  [0, -500],
  [-600, 0],
  [300, -300],
];
const DRAG_MS = 2000;
const STEP_MS = 16;

const mb = (pid) => {
  const web = webProcessBelow(pid);
  return { all: treeRss(pid) / 1024, web: web ? treeRss(web) / 1024 : 0 };
};

const session = (display, cards, first) =>
  onBigBoard(display, cards, {}, async ({ base, run, drawn, origin: [ox, oy], probe }) => {
    const open = mb(run.proc.pid);
    const vp = drawn.viewport;
    const mid = [Math.round(ox + vp.left + vp.width / 2), Math.round(oy + vp.top + vp.height / 2)];
    const shot = (step) => first && screenshot(display, `board-memory-${cards}-${step}.png`);
    const near = async () => {
      const before = pageReports(base).filter((r) => r.name === 'card-near-middle').length;
      probe('key', 'Pause');
      return waitFor(() => pageReports(base).filter((r) => r.name === 'card-near-middle')[before], 10000, 'a card');
    };
    probe('wheel', mid[0], mid[1], 40, 40);
    await sleep(3000);
    shot('wheel');
    for (const [dx, dy] of DRAGS) {
      // one way, from bare board (a drag from a card would move it), so the pan reaches new
      // parts of the board
      const { empty } = await near();
      if (!empty) throw new Error('no bare board near the middle of the view to pan from');
      const [x0, y0] = [ox + empty[0], oy + empty[1]];
      probe('press', x0, y0, 1);
      for (let t = 0; t <= DRAG_MS; t += STEP_MS) {
        probe('move', x0 + Math.round((dx * t) / DRAG_MS), y0 + Math.round((dy * t) / DRAG_MS));
        await sleep(STEP_MS);
      }
      probe('release', 1);
      await sleep(200);
    }
    await sleep(1000);
    shot('pan');
    // on a small board 40 notches pass the reading zoom: zoom out (the key -) until a card is
    // whole in the view
    let card = await near();
    for (let i = 0; i < 8 && !card.id; i++) {
      probe('key', 'minus');
      await sleep(PACE_MS);
      card = await near();
    }
    if (!card.id) {
      const file = screenshot(display, `board-memory-${cards}-no-card.png`);
      throw new Error(`no card near the middle of the view after the pan (${JSON.stringify(card)}; ${file})`);
    }
    probe('click', ox + card.x, oy + card.y, 1);
    await sleep(PACE_MS);
    const picked = await near();
    if (picked.selected !== card.id) {
      const file = screenshot(display, `board-memory-${cards}-click.png`);
      throw new Error(`the click did not select the card: ${JSON.stringify({ clicked: card, ...picked })}; ${file}`);
    }
    for (let i = 0; i < RENAMES; i++) {
      for (const key of ['F2', 'k', 'Return']) {
        probe('key', key);
        await sleep(key === 'Return' ? PACE_MS : 100);
      }
    }
    await sleep(3000);
    const after = mb(run.proc.pid);
    shot('renames');
    const last = await near();
    if (last.selected !== card.id || last.text !== 'k') {
      const file = screenshot(display, `board-memory-${cards}-renames.png`);
      throw new Error(`the renames did not hold: ${JSON.stringify({ clicked: card.id, ...last })}; ${file}`);
    }
    return { open, after };
  });

const xvfb = await startXvfb();
const results = Object.fromEntries(SIZES.map((n) => [n, []]));
try {
  for (let round = 0; round < rounds; round++) {
    for (const cards of round % 2 ? [...SIZES].reverse() : SIZES) {
      results[cards].push(await session(xvfb.display, cards, round === 0));
      console.error(`round ${round + 1}: ${cards} cards done`);
    }
  }
} finally {
  xvfb.stop();
}

const f = (v) => (Math.round(v * 100) / 100).toString();
const smallest = SIZES[0];
console.log(
  `\nWebKitGTK window, resident memory (MB) of the app's processes [of the web process], median of ${rounds} rounds: 40 notches, 10 s of panning, ${RENAMES} renames`,
);
console.log(
  `cards | ready | after the session | after / ready | ready against ${smallest} cards | each round's after / ready`,
);
for (const cards of SIZES) {
  const list = results[cards];
  const m = (get) => median(list.map(get));
  const both = (get) => `${Math.round(m((r) => get(r).all))} [${Math.round(m((r) => get(r).web))}]`;
  const grown = (r) => r.after.all / r.open.all;
  const against = m((r, i) => r.open.all / results[smallest][i].open.all);
  console.log(
    `${cards} | ${both((r) => r.open)} | ${both((r) => r.after)} | ${f(m(grown))}× [${f(m((r) => r.after.web / r.open.web))}×] | ${f(against)}× | ${list.map((r) => f(grown(r))).join(', ')}`,
  );
}
