// Big boards in the real window (WebKitGTK under Xvfb), with real input (XTest), through the
// big-board-window page over seeded boards (bench/lib/big-board.mjs):
//   - fitted with the key 0, boards of 1k, 20k and 50k cards show their shape, read by the pixels
//     of a screenshot of the window: the marks of the cards stand out from the background, span
//     the rectangle the board was fitted to and stay within it (and a mark's least size), each
//     dot a mark of at least MARK_PX device pixels; the top bar's node count is read whole;
//   - ordinary use at 1k and 20k (a drag of 10 s, quick flicks, the wheel in to reading zoom and
//     out again, pans there) leaves no fault recorded: the motion gate's watchdog is for stalls.
// Screenshots go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { ARTIFACTS, pageReports, sleep, startXvfb, waitFor, x } from './desktop/harness.js';
import { fittedMarks } from './lib/fitted-marks.js';
import { openBigBoard } from '../../bench/lib/app-session.mjs';
import { MARK_PX, markOf } from '../../dist-app/src/render/render-tiles.js';

// The page's report of the view (the key F9), asked for until `ok` holds for it.
async function viewWhen(base, probe, ok, what, ms = 60000) {
  return waitFor(
    async () => {
      const before = pageReports(base).filter((r) => r.name === 'view').length;
      probe('key', 'F9');
      const seen = await waitFor(() => pageReports(base).filter((r) => r.name === 'view')[before], 10000, 'a view');
      if (ok(seen)) return seen;
      await sleep(300);
      return null;
    },
    ms,
    what,
  );
}

const box = ([x0, y0, x1, y1], [ox, oy]) => ({ x0: x0 + ox, y0: y0 + oy, x1: x1 + ox, y1: y1 + oy });

// The boards used as well as looked at: each is seeded and opened once, looked at fitted, then
// used, one app at a time.
const USED = [1000, 20000];

describe('big boards in the window', () => {
  let xvfb;
  const opened = new Map(); // cards → the app's session on that board
  before(async () => {
    xvfb = await startXvfb();
    fs.mkdirSync(ARTIFACTS, { recursive: true });
  });
  after(async () => {
    for (const session of opened.values()) await session.close();
    xvfb.stop();
  });

  // `act` on the app open on a board of `cards` (opened now, unless a case before kept it open);
  // the app ends after unless `keep` holds it for a later case.
  async function onBoard(cards, act, { keep = false } = {}) {
    if (!opened.has(cards)) opened.set(cards, await openBigBoard(xvfb.display, cards));
    const session = opened.get(cards);
    try {
      return await act(session);
    } finally {
      if (!keep) {
        opened.delete(cards);
        await session.close();
      }
    }
  }

  for (const cards of [1000, 20000, 50000]) {
    test(`${cards} cards fitted show their shape`, { timeout: 300000 }, async () => {
      await onBoard(
        cards,
        async ({ base, origin, probe }) => {
          probe('key', '0');
          const seen = await viewWhen(base, probe, (v) => v.rest && v.tier === 'dot', 'the fitted board at rest');
          const file = path.join(ARTIFACTS, `big-board-${cards}-fitted-window.png`);
          x(xvfb.display, 'import', ['-window', 'root', file]);
          const label = JSON.stringify(seen);
          assert.ok(seen.scale < 0.02, label);
          const mark = markOf(seen.level);
          assert.ok(Math.min(mark.w, mark.h) * seen.scale * seen.dpr >= MARK_PX - 1e-9, label);
          const marks = fittedMarks(fs.readFileSync(file), {
            board: box(seen.board, origin),
            view: box(seen.view, origin),
            slack: MARK_PX + 2,
          });
          const said = `${label} ${JSON.stringify(marks)}`;
          assert.ok(marks.inside > 2000, `not blank: ${said}`);
          assert.equal(marks.outside, 0, `nothing past the fitted rectangle: ${said}`);
          assert.ok(marks.spanX > 0.9 && marks.spanY > 0.6, `the marks span the board: ${said}`);
          assert.deepEqual(seen.count, [`${cards} nodes`, true]);
          assert.deepEqual(seen.faults, []);
        },
        { keep: USED.includes(cards) },
      );
    });

    if (!USED.includes(cards)) continue;
    test(`${cards} cards: long drags, flicks, the wheel and pans record no fault`, { timeout: 300000 }, async () => {
      await onBoard(cards, async ({ base, drawn, origin: [ox, oy], probe }) => {
        const vp = drawn.viewport;
        const mid = [Math.round(ox + vp.left + vp.width / 2), Math.round(oy + vp.top + vp.height / 2)];
        probe('key', '0');
        await sleep(1000);
        // a drag of 10 s without a pause, longer than the watchdog's 8 s
        probe('drag', mid[0], mid[1] - 200, 300, 120, 10000);
        // flicks, one after the other
        for (let i = 0; i < 12; i++) probe('drag', mid[0], mid[1] - 200, i % 2 ? -90 : 90, 20, 80);
        // the wheel in to reading zoom, pans there, and out again
        probe('wheel', mid[0], mid[1], 40, 40);
        await sleep(500);
        for (let i = 0; i < 4; i++) probe('drag', mid[0], mid[1], 200, i % 2 ? -80 : 80, 2500);
        probe('wheel', mid[0], mid[1], -40, 40);
        const seen = await viewWhen(base, probe, (v) => v.rest, 'the board at rest');
        assert.deepEqual(seen.faults, [], JSON.stringify(seen));
      });
    });
  }
});
