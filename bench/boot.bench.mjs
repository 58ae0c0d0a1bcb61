// The start of the page, the real page in Chromium through the page test host:
//   - boot to first draw: from the press of Start in the picker (once the modules the page loads
//     behind it are in) to the first card drawn on the board, for boards of 1k and 20k cards,
//     against a board of 1 card in the same rounds (the boot's own cost);
//   - the picker of 200 boards: from the page's start to the list painted with its 200 rows,
//     against a picker of 1 board in the same rounds.
// Every case runs once a round, the order reversed every other round; each figure is min /
// median / max over the rounds, and so is the ratio to the baseline, round by round.
// Run (after ./scripts/build.sh test): node bench/boot.bench.mjs [rounds]
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from '../tests/e2e/lib/browser.js';
import { startHost, waitFor } from '../tests/e2e/lib/page_host.js';
import { hideIntro } from '../tests/e2e/lib/picker.js';
import { makeDoc, makeNode } from '../dist-app/src/model/model.js';
import { interleave, printTable } from './lib/rounds.mjs';

const rounds = Number(process.argv[2] || 7);
// A board of `count` cards in branches of 50, laid out on a grid (so no first layout runs).
function board(name, count) {
  const doc = makeDoc(name);
  doc.settings.name = name;
  const root = doc.roots[0];
  let parent = root;
  for (let i = 1; i < count; i += 1) {
    const x = (i % 200) * 220;
    const y = Math.floor(i / 200) * 90 + 120;
    if (i % 50 === 1) parent = makeNode(doc, { parentId: root, text: `Branch ${i}`, x, y }).id;
    else makeNode(doc, { parentId: parent, text: `Card ${i}`, x, y });
  }
  return doc;
}
const write = (home, doc) => {
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(path.join(home, `${doc.identity.id}.vantrel.json`), `${JSON.stringify(doc, null, 2)}\n`);
};

// Marks, in the page, when the picker's list has `rows` rows and when the first card is drawn.
function markers() {
  window.__marks = {};
  new MutationObserver(() => {
    const m = window.__marks;
    const list = document.querySelector('.picker-list');
    if (m.rows === undefined && list && list.querySelectorAll('.picker-row').length >= (window.__rowsWanted ?? 1))
      m.rows = performance.now();
    if (m.firstCard === undefined && document.querySelector('.board-world .node')) m.firstCard = performance.now();
  }).observe(document, { childList: true, subtree: true });
}

const browser = await openBrowser();
try {
  // ---------------------------------------------------------------- boot to first draw
  const host = await startHost();
  const boards = { 1: board('One card', 1), 1000: board('1k cards', 1000), 20000: board('20k cards', 20000) };
  for (const doc of Object.values(boards)) write(host.home, doc);
  const page = await browser.newPage();
  await page.setViewportSize({ width: 1360, height: 880 });
  await hideIntro(page);
  await page.addInitScript(markers);
  const bootTo = (size) => async () => {
    await page.goto(host.url);
    await waitFor(
      () => page.evaluate(() => document.querySelectorAll('.picker-row').length === 3),
      20000,
      'the picker',
    );
    // Start is pressed once the page has loaded what it loads behind the picker, as a person
    // choosing a board gives it time to.
    await page.waitForLoadState('networkidle');
    const id = boards[size].identity.id;
    await page.evaluate((boardId) => {
      document.querySelector(`.picker-row[data-board-id="${boardId}"]`).click();
      window.__marks.start = performance.now();
      [...document.querySelectorAll('.picker-actions button')].find((b) => b.textContent === 'Start').click();
    }, id);
    const marks = await waitFor(
      () => page.evaluate(() => window.__marks.firstCard !== undefined && window.__marks),
      60000,
      'the first card',
    );
    return marks.firstCard - marks.start;
  };
  const boot = await interleave(rounds, Object.fromEntries(Object.keys(boards).map((size) => [size, bootTo(size)])));
  await page.close();
  await host.stop();
  printTable(
    'boot to first draw, from the press of Start, against a board of 1 card',
    [
      { name: '1k cards', measured: boot[1000], baseline: boot[1] },
      { name: '20k cards', measured: boot[20000], baseline: boot[1] },
    ],
    { baselineName: '1 card' },
  );

  // ---------------------------------------------------------------- the picker of 200 boards
  const many = await startHost();
  for (let i = 0; i < 200; i += 1) write(many.home, board(`Board ${i + 1}`, 20));
  const one = await startHost();
  write(one.home, board('The only board', 20));
  const p2 = await browser.newPage();
  await p2.setViewportSize({ width: 1360, height: 880 });
  await p2.addInitScript(markers);
  const listing = (n, h) => async () => {
    await p2.addInitScript((wanted) => {
      window.__rowsWanted = wanted;
    }, n);
    await p2.goto(h.url);
    const marks = await waitFor(
      () => p2.evaluate(() => window.__marks.rows !== undefined && window.__marks),
      30000,
      'the list',
    );
    return marks.rows;
  };
  const listed = await interleave(rounds, { 200: listing(200, many), 1: listing(1, one) });
  await p2.close();
  await many.stop();
  await one.stop();
  printTable(
    "the picker from the page's start to its list painted, against a picker of 1 board",
    [{ name: '200 boards', measured: listed[200], baseline: listed[1] }],
    { baselineName: '1 board' },
  );
} finally {
  await browser.close();
}
