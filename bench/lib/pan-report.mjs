// The printed figures of the board pan benches (Chromium and the real window): per board size
// and zoom, the median over the rounds of p50, p95 and p99 with the p95's spread, then the 20k
// board against the 1k board and against the floor.

const median = (xs) => {
  const s = xs.filter((x) => typeof x === 'number').sort((a, b) => a - b);
  return s.length ? s[Math.floor((s.length - 1) / 2)] : null;
};
const spread = (xs) => (xs.length > 1 ? ` [p95 min ${Math.min(...xs)}, max ${Math.max(...xs)}]` : '');
// one figure line over the rounds: p50, p95, p99 medians and the p95's spread
const line = (list) => `p50 ${median(list.map((p) => p.p50))} ms  p95 ${median(list.map((p) => p.p95))} ms  p99 ${median(list.map((p) => p.p99))} ms${spread(list.map((p) => p.p95))}  (${median(list.map((p) => p.frames))} frames)`;
const ratio = (x, y) => (x > 0 && y > 0 ? (x / y).toFixed(2) : '-');
const ZOOMS = ['reading', 'whole'];

/** Prints the figures: `results` is board size -> the rounds' {idle, runs: [{zoom, mounted, pan, edit}]}. */
export function printPanReport(results, sizes, heading) {
  const runOf = (cards, zoom) => results[cards].map((r) => r.runs.find((x) => x.zoom === zoom));
  console.log(heading);
  console.log(`idle frame interval (baseline): ${line(sizes.flatMap((n) => results[n].map((r) => r.idle)))}`);
  for (const zoom of ZOOMS) {
    for (const cards of sizes) {
      const runs = runOf(cards, zoom);
      const floor = cards === 20 ? ' (baseline: the floor)' : '';
      console.log(`${cards} cards, ${zoom} (${median(runs.map((r) => r.mounted))} mounted)${floor}`);
      console.log(`  pan + wheel zoom: ${line(runs.map((r) => r.pan))}`);
      console.log(`    of which pan: ${line(runs.map((r) => r.pan.pan))}`);
      console.log(`    of which wheel zoom: ${line(runs.map((r) => r.pan.zoom))}`);
      console.log(`    renderer script per drawn frame: ${line(runs.map((r) => r.pan.draw))}`);
      console.log(`  one-card edit to next frame: ${line(runs.map((r) => r.edit))}`);
    }
  }
  for (const zoom of ZOOMS) {
    const p95 = (cards) => median(runOf(cards, zoom).map((r) => r.pan.p95));
    const edit = (cards) => median(runOf(cards, zoom).map((r) => r.edit.p50));
    console.log(`${zoom}: pan p95 20k/1k ${ratio(p95(20000), p95(1000))}, 20k/floor ${ratio(p95(20000), p95(20))}; edit p50 20k/1k ${ratio(edit(20000), edit(1000))}`);
  }
}
