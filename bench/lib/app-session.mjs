// A user's session with a big board in the real window, for the window benches: the app opens
// a seeded board through the big-board-window page, then real input (XTest) presses Fit (the key
// 0), drags the board for 2 s, turns the wheel 40 notches toward the reading zoom, pans there
// (a drag of 2 s on bare board) and turns the wheel 40 notches back out. The page records its
// frames around each step (the key Scroll Lock), from the step's start to 1 s after its input
// (3 s after a wheel's) and reports them; the figures of the session are those of every step
// together.
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  desktopEnv,
  focusedWindow,
  freshBase,
  homeOf,
  launch,
  pageReports,
  sleep,
  stop,
  waitFor,
  waitForReport,
  x,
} from '../../tests/e2e/desktop/harness.js';
import { testPageDir } from '../../tests/e2e/lib/test_pages.js';
import { writeBigBoard } from './big-board.mjs';
import { treeCpuMs } from './proc-memory.mjs';

export const STEPS = ['fit', 'drag', 'wheel', 'pan', 'out'];

/**
 * One session over a board of `cards`: each step's frame figures and the whole session's.
 * `app`: the folder of the page files to run (this checkout's when left out). Each step also
 * has the processor time the app's processes and the X server (`xPid`) took in it.
 */
export async function fitDragWheel(display, cards, { app, xPid } = {}) {
  return onBigBoard(display, cards, { app }, async ({ base, run, drawn, origin: [ox, oy], probe }) => {
    const vp = drawn.viewport;
    const mid = [Math.round(ox + vp.left + vp.width / 2), Math.round(oy + vp.top + vp.height / 2)];
    const steps = {};
    const recorded = async (step, act) => {
      const before = pageReports(base).filter((r) => r.name === 'frames').length;
      probe('key', 'Scroll_Lock');
      await waitFor(() => pageReports(base).some((r) => r.name === 'recording' && r.at), 10000, 'recording');
      const cpu0 = [treeCpuMs(run.proc.pid), xPid ? treeCpuMs(xPid) : 0];
      act();
      // the wheel's record runs on while the cards it brought in are built at rest: a long
      // frame there (a restyle of every card, 0.2 to 0.5 s) fell after a 1 s record
      await sleep(step === 'wheel' || step === 'out' ? 3000 : 1000);
      probe('key', 'Scroll_Lock');
      steps[step] = await waitFor(
        () => pageReports(base).filter((r) => r.name === 'frames')[before],
        30000,
        `the frames of ${step}`,
      );
      const cpu1 = [treeCpuMs(run.proc.pid), xPid ? treeCpuMs(xPid) : 0];
      steps[step].cpu = { app: cpu1[0] - cpu0[0], x: cpu1[1] - cpu0[1] };
    };
    await recorded('fit', () => probe('key', '0'));
    await recorded('drag', () => probe('drag', mid[0], mid[1], 260, 140, 2000));
    await recorded('wheel', () => probe('wheel', mid[0], mid[1], 40, 40));
    // a point of bare board near the middle at the reading zoom, where a drag pans
    const asked = pageReports(base).filter((r) => r.name === 'card-near-middle').length;
    probe('key', 'Pause');
    const near = await waitFor(
      () => pageReports(base).filter((r) => r.name === 'card-near-middle')[asked],
      10000,
      'a point of bare board',
    );
    const [bx, by] = near.empty ? [ox + near.empty[0], oy + near.empty[1]] : mid;
    await recorded('pan', () => probe('drag', bx, by, 220, 90, 2000));
    await recorded('out', () => probe('wheel', mid[0], mid[1], -40, 40));
    const cpu = { app: 0, x: 0 };
    for (const st of STEPS) for (const k of ['app', 'x']) cpu[k] += steps[st].cpu[k];
    // the faults the session left (the motion gate's watchdog among them)
    const views = pageReports(base).filter((r) => r.name === 'view').length;
    probe('key', 'F9');
    const view = await waitFor(() => pageReports(base).filter((r) => r.name === 'view')[views], 10000, 'the faults');
    return { steps, session: { ...steps.out.session, cpu }, faults: view.faults };
  });
}

/**
 * Opens a seeded board of `cards` in the app through the big-board-window page (`config`, when
 * given, laid beside it as big-board-config.json), focuses the window and lets the open's own work
 * (tiles filling in, sizes read) settle: {base, run, drawn (the first-draw report), origin (the
 * window's on the screen), probe (real input), close()}; `close()` ends the app.
 */
export async function openBigBoard(display, cards, { app, config } = {}) {
  const dir = testPageDir('big-board-window', app ? { app } : {});
  if (config) fs.writeFileSync(path.join(dir, 'big-board-config.json'), JSON.stringify(config));
  const base = freshBase();
  writeBigBoard(homeOf(base), cards);
  const run = launch(desktopEnv(display, base, { VANTREL_TEST_PAGE_DIR: dir }));
  const close = async () => {
    stop(run);
    await run.exit;
    fs.rmSync(dir, { recursive: true, force: true });
  };
  try {
    const drawn = await waitForReport(base, 'first-draw', 180000);
    const { origin, probe } = await focusedWindow(display);
    await sleep(3000);
    return { base, run, drawn, origin, probe, close };
  } catch (error) {
    await close();
    throw error;
  }
}

/** `openBigBoard`, then `act` with what it answers; the app ends after. */
export async function onBigBoard(display, cards, options, act) {
  const session = await openBigBoard(display, cards, options);
  try {
    return await act(session);
  } finally {
    await session.close();
  }
}

/**
 * The window's floors, in the same X server, each a page doing one thing for 3 s: for a pan,
 * one opaque box as large as the view and a margin moved 2 px a frame by its transform; for a
 * zoom, a screen of card-like boxes with a line of text each scaled by their transform on every
 * frame. {pan, zoom}: each one's frame figures and the processor time of the app's processes
 * and of X in it.
 */
export async function engineFloor(display, { xPid } = {}) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-engine-floor-'));
  fs.cpSync(path.join(import.meta.dirname, '../pages/engine-floor'), dir, { recursive: true });
  const base = freshBase();
  const run = launch(desktopEnv(display, base, { VANTREL_TEST_PAGE_DIR: dir }));
  const reported = (step) => pageReports(base).find((r) => r.name === 'engine-floor' && r.step === step);
  const cpu = () => [treeCpuMs(run.proc.pid), xPid ? treeCpuMs(xPid) : 0];
  const since = (was, now) => ({ app: now[0] - was[0], x: now[1] - was[1] });
  try {
    await waitFor(() => reported('start'), 60000, 'the floor page');
    const cpu0 = cpu();
    const pan = await waitFor(() => reported('panned'), 30000, 'the floor frames of a pan');
    const cpu1 = cpu();
    const zoom = await waitFor(() => reported('done'), 30000, 'the floor frames of a zoom');
    const cpu2 = cpu();
    return { pan: { ...pan, cpu: since(cpu0, cpu1) }, zoom: { ...zoom, cpu: since(cpu1, cpu2) } };
  } finally {
    stop(run);
    await run.exit;
    fs.rmSync(dir, { recursive: true, force: true });
  }
}

const FLOOR_WORDS = {
  pan: () => "a pan (one opaque box the view's size and a margin, moved 2 px a frame by its transform)",
  zoom: (r) => `a zoom (${r.cards} card-like boxes with a line of text, scaled by their transform every frame)`,
};

/** Prints the floors' rounds: the median of each figure [its highest]. */
export function printFloor(rounds) {
  if (!rounds.length) return;
  console.log('');
  for (const [kind, words] of Object.entries(FLOOR_WORDS)) {
    const f = (get) => `${median(rounds.map((r) => get(r[kind])))} [${Math.max(...rounds.map((r) => get(r[kind])))}]`;
    console.log(
      `the window's floor for ${words(rounds[0][kind])}, median [highest] of ${rounds.length} rounds: p50 ${f((r) => r.p50)} ms, p95 ${f((r) => r.p95)} ms, longest ${f((r) => r.longest)} ms, processor time a frame of the app and X ${f((r) => Math.round((r.cpu.app + r.cpu.x) / Math.max(1, r.frames)))} ms`,
    );
  }
}

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.floor((s.length - 1) / 2)];
};
const ratio = (a, b) => (a > 0 && b > 0 ? `${(a / b).toFixed(2)}×` : '-');

// When the screen showed all it shows at rest after the wheel's last notch, over the rounds.
function settled(steps) {
  const ms = steps.map((v) => v.settle).filter((v) => typeof v === 'number');
  if (!ms.length) return '';
  const shown = (v) => (v < 0 ? 'never' : v);
  return `${shown(median(ms.map((v) => (v < 0 ? Infinity : v))))} [${shown(ms.some((v) => v < 0) ? -1 : Math.max(...ms))}]`;
}

// Each round's frames over two frame intervals, with how many of them were drawn in each tier.
const overs = (steps) =>
  steps
    .map((v) => {
      const by = Object.entries(v.over ?? {});
      const n = by.reduce((a, [, k]) => a + k, 0);
      return n ? `${n} (${by.map(([t, k]) => `${t} ${k}`).join(', ')})` : '0';
    })
    .join('; ');

/** Prints the sessions: `results` is board size -> the rounds' {steps, session}. */
export function printSessionReport(results, sizes, rounds) {
  const floor = sizes[0];
  console.log(
    `\nWebKitGTK, the app with real input, rounds: ${rounds}: Fit (key 0), drag 2 s, 40 wheel notches in (wheel), a pan of 2 s at the reading zoom (pan), 40 notches out (out); frame intervals (ms), median of the rounds [longest of any round]`,
  );
  console.log(
    'cards | step | p50 | p95 | longest | frames | processor ms of the app, of X (both, a frame) | p95 against the floor | the screen complete after the last notch (ms, median [longest]; "never": not within 3 s) | frames over two intervals (33.4 ms) in each round (by the tier the renderer drew them in; -: it drew nothing) | longest frames of the first round (ms, of which the renderer; its tier, cards mounted, +mounts/rebuilds/promotions/demotions -unmounts, then ms of the plan, cards built, ms reading sizes, ms of the lines)',
  );
  for (const cards of sizes) {
    const list = results[cards] ?? [];
    for (const step of [...STEPS, 'session']) {
      const f = list.map((r) => (step === 'session' ? r.session : r.steps[step]));
      const p95 = median(f.map((v) => v.p95));
      const floorP95 = median((results[floor] ?? []).map((r) => (step === 'session' ? r.session : r.steps[step]).p95));
      console.log(
        `${cards} | ${step} | ${median(f.map((v) => v.p50))} | ${p95} | ${median(f.map((v) => v.longest))} [${Math.max(...f.map((v) => v.longest))}] | ${median(f.map((v) => v.frames))} | ${median(f.map((v) => v.cpu.app))}, ${median(f.map((v) => v.cpu.x))} (${median(f.map((v) => Math.round((v.cpu.app + v.cpu.x) / Math.max(1, v.frames))))} a frame) | ${cards === floor ? 'floor' : ratio(p95, floorP95)} | ${step === 'wheel' || step === 'out' ? settled(f) : ''} | ${step === 'session' ? '' : overs(f)} | ${step === 'session' ? '' : (list[0]?.steps[step].worst ?? []).map(([g, d, st]) => `${g} (${d}${st ? `; ${st}` : ''})`).join(' ')}`,
      );
    }
  }
}

/** This page's session figures against the baseline page's of the same rounds (median of the per-round ratios). */
export function printAgainst(results, base, sizes) {
  console.log(
    '\nthis page against the baseline page, median of the rounds: cards | step | p50 | p95 | longest | processor time of the app | of X | of both a frame',
  );
  for (const cards of sizes) {
    for (const step of [...STEPS, 'session']) {
      const pick = (r) => (step === 'session' ? r.session : r.steps[step]);
      const per = (get) =>
        median((results[cards] ?? []).map((r, i) => get(pick(r)) / get(pick(base[cards][i]))).filter(Number.isFinite));
      const f = (get) => (per(get) === undefined ? '-' : `${per(get).toFixed(2)}×`);
      console.log(
        `${cards} | ${step} | ${f((v) => v.p50)} | ${f((v) => v.p95)} | ${f((v) => v.longest)} | ${f((v) => v.cpu.app)} | ${f((v) => v.cpu.x)} | ${f((v) => (v.cpu.app + v.cpu.x) / Math.max(1, v.frames))}`,
      );
    }
  }
}

/**
 * The criteria's ratios of each session against the window's own floors measured just before it
 * (its `floor`; else those of the same round, `floor`, the rounds of `engineFloor`): the pan at the reading zoom and the wheel (in and
 * out) against the pan floor (an empty page moving a view-sized box), and the wheel against the
 * zoom floor too; the median of the rounds [the highest].
 */
export function printAgainstFloor(results, sizes, floor) {
  if (!floor.length) return;
  console.log(
    "\nagainst the window's floors of the same round, median of the rounds [highest]: cards | reading-zoom pan p95 / pan floor p95 | wheel in p95 / pan floor p95 | wheel out p95 / pan floor p95 | wheel in p95 / zoom floor p95 | wheel out p95 / zoom floor p95",
  );
  for (const cards of sizes) {
    const list = results[cards] ?? [];
    const per = (step, kind) => {
      const xs = list
        .map((r, i) => r.steps[step].p95 / (r.floor ?? floor[i % floor.length])[kind].p95)
        .filter(Number.isFinite);
      return xs.length ? `${median(xs).toFixed(2)}× [${Math.max(...xs).toFixed(2)}×]` : '-';
    };
    const faults = list.flatMap((r) => (r.faults ?? []).map(([scope, n]) => `${scope} ×${n}`));
    console.log(
      `${cards} | ${per('pan', 'pan')} | ${per('wheel', 'pan')} | ${per('out', 'pan')} | ${per('wheel', 'zoom')} | ${per('out', 'zoom')} | faults: ${faults.length ? faults.join(', ') : 'none'}`,
    );
  }
}
