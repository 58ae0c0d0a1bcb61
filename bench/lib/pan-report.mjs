// The printed figures of the board pan benches (Chromium and the real window): per board size
// and zoom, the median over the rounds of p50, p95 and p99 with the p95's spread and the
// longest frame, then each board against the empty board of the same rounds (the floor: what
// a moving frame costs when the board costs nothing) and the largest against 1k.

const median = (xs) => {
  const s = xs.filter((x) => typeof x === 'number').sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : null;
};
const spread = (xs) => (xs.length > 1 ? ` [p95 min ${Math.min(...xs)}, max ${Math.max(...xs)}]` : '');
const most = (xs) => Math.max(...xs.filter((x) => typeof x === 'number'));
// one figure line over the rounds: p50, p95, p99 medians, the p95's spread, the longest frame
const line = (list) => {
  const got = list.filter(Boolean);
  if (!got.length) return '-';
  return `p50 ${median(got.map((p) => p.p50))} ms  p95 ${median(got.map((p) => p.p95))} ms  p99 ${median(got.map((p) => p.p99))} ms${spread(got.map((p) => p.p95))}  longest ${most(got.map((p) => p.max))} ms  (${median(got.map((p) => p.frames))} frames)`;
};
const ratio = (x, y) => (x > 0 && y > 0 ? (x / y).toFixed(2) : '-');
export const ZOOMS = ['reading', 'whole', 'fit-drag'];
const NAMES = {
  reading: 'reading zoom',
  whole: 'whole board in view',
  'fit-drag': 'fitted from reading zoom as a drag starts',
};

/** Prints the figures: `results` is board size -> the rounds' {idle, runs: [{zoom, mounted, pan, edit}]}. */
export function printPanReport(results, sizes, heading, zooms = ZOOMS) {
  const runOf = (cards, zoom) => results[cards].map((r) => r.runs.find((x) => x.zoom === zoom)).filter(Boolean);
  const floor = Math.min(...sizes);
  console.log(heading);
  console.log(`idle frame interval: ${line(sizes.flatMap((n) => results[n].map((r) => r.idle)))}`);
  for (const zoom of zooms) {
    for (const cards of sizes) {
      const runs = runOf(cards, zoom);
      if (!runs.length) continue;
      console.log(
        `${cards} cards, ${NAMES[zoom]} (${median(runs.map((r) => r.mounted))} mounted)${cards === floor ? ' (baseline: the floor)' : ''}`,
      );
      console.log(`  pan + wheel zoom: ${line(runs.map((r) => r.pan))}`);
      console.log(`    of which pan: ${line(runs.map((r) => r.pan.pan))}`);
      console.log(`    of which wheel zoom: ${line(runs.map((r) => r.pan.zoom))}`);
      console.log(`    renderer script per drawn frame: ${line(runs.map((r) => r.pan.draw))}`);
      if (runs.some((r) => r.edit)) console.log(`  one-card edit to next frame: ${line(runs.map((r) => r.edit))}`);
    }
  }
  const big = Math.max(...sizes);
  for (const zoom of zooms) {
    const p95 = (cards) => median(runOf(cards, zoom).map((r) => r.pan.p95));
    const longest = (cards) => most(runOf(cards, zoom).map((r) => r.pan.max));
    const parts = sizes
      .filter((n) => n !== floor)
      .map((n) => `${n}/floor p95 ${ratio(p95(n), p95(floor))}, longest ${longest(n)} ms`);
    const edit = (cards) => median(runOf(cards, zoom).map((r) => r.edit?.p50));
    // the edit against a 1k board, when the run had one
    const editRatio = sizes.includes(1000) ? `; edit p50 ${big}/1000 ${ratio(edit(big), edit(1000))}` : '';
    console.log(`${NAMES[zoom]}: ${parts.join('; ')}${editRatio}`);
  }
}

/**
 * Prints the real page's sessions: `sessions` is board size -> the rounds' {in, pan, out, wheel,
 * faults} (bench/lib/chromium-session.mjs and the window's). Each figure is the median of the
 * rounds [its highest]; the wheel's p95 is set against the pan's at the reading zoom of the same
 * session (`floors`, when given: against those floors of the same round instead, by name).
 */
export function printWheelReport(sessions, sizes, rounds, { engine = 'Chromium', floors = null } = {}) {
  const med = (xs) => median(xs);
  const hi = (xs) => Math.max(...xs.filter((x) => typeof x === 'number'));
  const both = (xs) => `${med(xs)} [${hi(xs)}]`;
  console.log(
    `\n${engine}, the app with its own input, rounds: ${rounds}: Fit, 40 wheel notches in (40 ms apart), a pan at the reading zoom, 40 notches out; frame intervals (ms), median of the rounds [highest]`,
  );
  const against = floors ? Object.keys(floors) : ['the pan'];
  console.log(
    `cards | wheel in p50 / p95 / longest | pan p50 / p95 / longest | wheel out p50 / p95 / longest | wheel p95 (in and out) | wheel p95 against ${against.join(', ')} | pan p95 against ${against.join(', ')} | the screen complete after the last notch in / out (ms) | faults`,
  );
  for (const cards of sizes) {
    const list = sessions[cards] ?? [];
    if (!list.length) continue;
    const step = (k) =>
      `${med(list.map((r) => r[k].p50))} / ${both(list.map((r) => r[k].p95))} / ${both(list.map((r) => r[k].longest))}`;
    const per = (get, floor) => med(list.map((r, i) => get(r) / floor(i)).filter(Number.isFinite)).toFixed(2);
    const ratios = (get) =>
      (floors ? Object.values(floors) : [(i) => list[i].pan.p95]).map((f) => `${per(get, f)}×`).join(', ');
    const done = (k) => {
      const ms = list.map((r) => r[k].complete);
      return ms.some((v) => v === null) ? `never within 3 s in ${ms.filter((v) => v === null).length}` : both(ms);
    };
    const faults = list.flatMap((r) => r.faults.map(([scope, n]) => `${scope} ×${n}`));
    console.log(
      `${cards} | ${step('in')} | ${step('pan')} | ${step('out')} | ${both(list.map((r) => r.wheel.p95))} | ${ratios((r) => r.wheel.p95)} | ${ratios((r) => r.pan.p95)} | ${done('in')} / ${done('out')} | ${faults.length ? faults.join(', ') : 'none'}`,
    );
  }
}
