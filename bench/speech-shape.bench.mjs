// Shaping a reply for speech in Chromium, through the page test host: shapeForSpeech of 20,000
// characters of mixed Markdown, and of 20,000 "*", "[" and "`" (runs that make a backtracking
// pattern rescan the rest of the text at every character), each against one plain pass over the
// same text (every character code read once: the cost any linear shaping cannot go below) in the
// same round. The page's clock is coarse, so each figure is the mean of 20 calls in a row.
// Then the cold call: the first shapeForSpeech of the mixed text in each of 5 fresh pages (no
// earlier call has compiled or warmed anything), against the first plain pass in the same page.
// Run (after ./scripts/build.sh test): node bench/speech-shape.bench.mjs [rounds]
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost } from '../tests/e2e/lib/page_host.js';
import { openBoard } from '../tests/e2e/lib/picker.js';
import { installInPage, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 20);

// 20,000 characters of the Markdown a reply holds, made here and passed into the page.
const MIXED = [
  '## Plan for **the launch**',
  'We ship on *Friday*; see [the board](https://example.com/b) and `deploy` n12.',
  '- [x] write the notes ✅',
  '1. check | the | table',
  '| step | owner |',
  '|---|---|',
  '> quoted _advice_ here',
  '```js',
  'const a = 1;',
  '```',
  '',
]
  .join('\n')
  .repeat(200)
  .slice(0, 20000);

async function measure({ rounds, mixed }) {
  const { shapeForSpeech } = await import('/src/voice/speech-shape.js');
  const LENGTH = 20000;
  const fill = (unit) => unit.repeat(Math.ceil(LENGTH / unit.length)).slice(0, LENGTH);
  const texts = {
    'mixed Markdown': mixed,
    '"*" x 20,000': fill('*'),
    '"[" x 20,000': fill('['),
    '"`" x 20,000': fill('`'),
  };
  const REPS = 20;
  const mean = (fn) => () => {
    const start = performance.now();
    for (let i = 0; i < REPS; i++) fn();
    return (performance.now() - start) / REPS;
  };
  const rows = [];
  for (const [name, text] of Object.entries(texts)) {
    let spoken = '';
    const runs = await globalThis.benchRounds.interleave(rounds, {
      shape: mean(() => {
        spoken = shapeForSpeech(text);
      }),
      plain: mean(() => {
        let sum = 0;
        for (let i = 0; i < text.length; i++) sum += text.charCodeAt(i);
        return sum;
      }),
    });
    rows.push({ name: `${name} (${spoken.length} spoken)`, measured: runs.shape, baseline: runs.plain });
  }
  return rows;
}

// The first call in a page: one plain pass, then one shapeForSpeech of the same text.
async function coldCall(text) {
  const { shapeForSpeech } = await import('/src/voice/speech-shape.js');
  let start = performance.now();
  let sum = 0;
  for (let i = 0; i < text.length; i++) sum += text.charCodeAt(i);
  const plain = performance.now() - start + (sum < 0 ? 1 : 0);
  start = performance.now();
  shapeForSpeech(text);
  return { shape: performance.now() - start, plain };
}

const browser = await openBrowser();
const host = await startHost({});
try {
  const page = await browser.newPage();
  await openBoard(page, host.url);
  await installInPage(page);
  const rows = await page.evaluate(measure, { rounds, mixed: MIXED });
  printTable('shapeForSpeech of 20,000 characters against one plain pass over the same text', rows, {
    measuredName: 'shape',
    baselineName: 'plain pass',
  });
  const cold = { shape: [], plain: [] };
  for (let i = 0; i < 5; i++) {
    const fresh = await browser.newPage();
    await openBoard(fresh, host.url);
    const figure = await fresh.evaluate(coldCall, MIXED);
    cold.shape.push(figure.shape);
    cold.plain.push(figure.plain);
    await fresh.close();
  }
  printTable(
    'The first shapeForSpeech of the mixed Markdown in a fresh page against the first plain pass there',
    [{ name: 'mixed Markdown, cold', measured: cold.shape, baseline: cold.plain }],
    { measuredName: 'shape', baselineName: 'plain pass' },
  );
} finally {
  await browser.close();
  await host.stop();
}
