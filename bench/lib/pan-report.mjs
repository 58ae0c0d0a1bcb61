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
