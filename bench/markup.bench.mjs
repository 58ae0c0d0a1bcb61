// Card text markup: parseInline over 20,000-character bodies built to make a naive scanner
// rescan the rest of the text at every marker, and a body of real markup, each against a plain
// body of the same length (the baseline) parsed in the same round.
// Run: node bench/markup.bench.mjs [rounds]
import { parseInline, serializeInline } from '../dist-app/src/inspector/markdown.js';
import { interleave, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 20);
const LENGTH = 20000;
const fill = (unit) => unit.repeat(Math.ceil(LENGTH / unit.length)).slice(0, LENGTH);
const BASELINE = fill('plan the launch with care ');
const bodies = {
  'real markup': fill('**bold** and *em* with `code`, [a link](https://x.y) and {#abc|colour} '),
  'unclosed "*" everywhere': fill('*a '),
  'unclosed "**"': fill('**a '),
  'unclosed "[" links': fill('[a '),
  'unclosed colours': fill('{#abc|a '),
  'backticks and tildes': fill('`~~='),
};

for (const text of [BASELINE, ...Object.values(bodies)]) {
  if (serializeInline(parseInline(text)) !== text) throw new Error('parse then serialise lost the text');
}

// One round: the hostile body and the plain one, in turn.
const timed = (text) => () => void parseInline(text);
const rows = [];
for (const [name, text] of Object.entries(bodies)) {
  const runs = await interleave(rounds, { measured: timed(text), baseline: timed(BASELINE) });
  rows.push({ name, measured: runs.measured, baseline: runs.baseline });
}
printTable(`parseInline of ${LENGTH}-character bodies against plain words of the same length`, rows, {
  baselineName: 'plain',
});
