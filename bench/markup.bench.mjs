// Card text markup: parseInline over 20,000-character bodies built to make a naive scanner
// rescan the rest of the text at every marker, against a plain body of the same length
// measured in the same run (the baseline), and a body of real markup.
// Run: node bench/markup.bench.mjs [rounds]
import { parseInline, serializeInline } from '../dist-app/src/inspector/markdown.js';

const rounds = Number(process.argv[2] || 20);
const LENGTH = 20000;
const fill = (unit) => unit.repeat(Math.ceil(LENGTH / unit.length)).slice(0, LENGTH);
const bodies = [
  ['plain words (baseline)', fill('plan the launch with care ')],
  ['real markup', fill('**bold** and *em* with `code`, [a link](https://x.y) and {#abc|colour} ')],
  ['unclosed "*" everywhere', fill('*a ')],
  ['unclosed "**"', fill('**a ')],
  ['unclosed "[" links', fill('[a ')],
  ['unclosed colours', fill('{#abc|a ')],
  ['backticks and tildes', fill('`~~=')],
];

function time(text) {
  const times = [];
  for (let i = 0; i < rounds; i++) {
    const t0 = performance.now();
    const tokens = parseInline(text);
    times.push(performance.now() - t0);
    if (i === 0 && serializeInline(tokens) !== text) throw new Error('parse then serialise lost the text');
  }
  times.sort((a, b) => a - b);
  return times[Math.floor(times.length / 2)];
}

const base = time(bodies[0][1]);
for (const [name, text] of bodies) {
  const t = time(text);
  console.log(`${name.padEnd(26)} ${t.toFixed(2).padStart(7)} ms  (${(t / base).toFixed(2)} x baseline)`);
}
