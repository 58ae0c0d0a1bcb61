// Measurements taken side by side. Every case runs once per round and the order is reversed
// every other round (A B, B A, ...), so a machine that slows down for a while (other work, heat,
// the collector) slows the measured case and its baseline alike. Each round gives one ratio of a
// case to its baseline; the lowest, middle and highest of them are what a bench prints.
//
// A plain module with no imports: node benches import it; pages in Chromium get it through
// `installInPage` (as `globalThis.benchRounds`); pages in the real window import a copy of it
// laid beside them (`rounds.js`). The native benches have the same in bench/bench.h.

// The cases of round `round` in the order they run in it.
export function orderOf(round, names) {
  return round % 2 === 0 ? [...names] : [...names].reverse();
}

// Runs `cases` (name -> function of the round number, below 0 in warm-up rounds) in `rounds`
// rounds, after `warmup` rounds whose figures are not kept. A case's function may be async; when it gives a number, that is its figure
// (so it can leave out what it prepares before its clock starts), else the time its call took,
// in ms, is. Returns name -> the figures of the rounds, in round order.
export async function interleave(rounds, cases, { warmup = 1 } = {}) {
  return interleaveFigures(rounds, cases, { warmup, timed: true });
}

// The same rounds for cases that measure several things at once: each gives an object of
// figures, kept as it is. (With `timed`, as `interleave` does.)
export async function interleaveFigures(rounds, cases, { warmup = 1, timed = false } = {}) {
  const names = Object.keys(cases);
  const runs = Object.fromEntries(names.map((name) => [name, []]));
  for (let round = -warmup; round < rounds; round++) {
    for (const name of orderOf(round + warmup, names)) {
      const start = performance.now();
      let figure = cases[name](round);
      if (figure && typeof figure.then === 'function') figure = await figure;
      const took = performance.now() - start;
      if (timed && typeof figure !== 'number') figure = took;
      if (round >= 0) runs[name].push(figure);
    }
  }
  return runs;
}

// One figure out of the rounds of a case that gave objects.
export function column(figures, key) {
  return figures.map((f) => f[key]);
}

// The lowest, middle and highest value (the middle of an even count is the mean of its two).
export function spread(values) {
  const s = [...values].sort((a, b) => a - b);
  const half = s.length >> 1;
  const median = s.length % 2 ? s[half] : (s[half - 1] + s[half]) / 2;
  return { min: s[0], median, max: s[s.length - 1] };
}

export function median(values) {
  return spread(values).median;
}

// Round by round: measured[i] / baseline[i].
export function ratios(measured, baseline) {
  return measured.map((value, i) => value / baseline[i]);
}

// "min / median / max" with as many decimals as the size of the values asks for.
export function triple(values, decimals) {
  const { min, median: mid, max } = spread(values);
  const d = decimals ?? (Math.abs(mid) >= 100 ? 0 : Math.abs(mid) >= 10 ? 1 : 2);
  return `${min.toFixed(d)} / ${mid.toFixed(d)} / ${max.toFixed(d)}`;
}

// A table, one row per case: min / median / max of the measured figure, of its baseline and of
// the ratio of the two round by round. A row is { name, measured, baseline } (arrays of the same
// rounds); `unit` names the figures' unit, the names head the two columns.
export function compareTable(title, rows, { unit = 'ms', measuredName = 'measured', baselineName = 'baseline' } = {}) {
  const cells = rows.map((row) => [
    row.name,
    triple(row.measured),
    triple(row.baseline),
    triple(ratios(row.measured, row.baseline), 2),
  ]);
  const head = ['', `${measuredName} ${unit}`, `${baselineName} ${unit}`, 'ratio'];
  const sub = ['', 'min / median / max', 'min / median / max', 'min / median / max'];
  const widths = head.map((h, c) => Math.max(h.length, sub[c].length, ...cells.map((r) => r[c].length)));
  const line = (r) => r.map((cell, c) => (c === 0 ? cell.padEnd(widths[c]) : cell.padStart(widths[c]))).join('   ');
  const n = rows.length ? rows[0].measured.length : 0;
  return [`${title} (${n} rounds, order alternating)`, line(head), line(sub), ...cells.map(line)].join('\n');
}

export function printTable(title, rows, options) {
  console.log(compareTable(title, rows, options));
}

// Rounds across Chromium pages (name -> page), one page per case: each round evaluates
// `inPage(round)` in every page in turn, the page brought to the front first.
export function interleavePages(rounds, pages, inPage, options) {
  const cases = {};
  for (const [name, page] of Object.entries(pages)) {
    cases[name] = async (round) => {
      await page.bringToFront();
      return page.evaluate(inPage, round);
    };
  }
  return interleaveFigures(rounds, cases, options);
}

// Puts the functions above into a Chromium page as `globalThis.benchRounds`, now and after every
// navigation of it (through the browser's own channel, which the page's content rules do not
// govern).
const PAGE_FUNCTIONS = [orderOf, interleave, interleaveFigures, column, spread, median, ratios, triple, compareTable];
export async function installInPage(page) {
  const names = PAGE_FUNCTIONS.map((f) => f.name).join(', ');
  const content = `globalThis.benchRounds = (() => {\n${PAGE_FUNCTIONS.map(String).join('\n')}\nreturn { ${names} };\n})();`;
  await page.addInitScript({ content });
  await page.evaluate(content);
}
