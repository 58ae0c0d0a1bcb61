// The keyboard from the board on the real page in Chromium through the page test host, with real
// keys: Tab and Shift+Tab go round the top bar, the tool pad, the dock and the open panels and back
// to the board, each stop ringed where it can be seen; with a card picked, Tab adds its child; a
// panel that holds the input keeps the round to itself. Screenshots go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openBoard } from './lib/picker.js';
import { setupSmallBoard, cardCentre } from './lib/small_board.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

const T = { timeout: 90000 };
const SIZE = { width: 1600, height: 1000 };

// The focused element as a user sees it: which part of the window holds it, whether it is on the
// screen, and whether a ring of at least 2 px is drawn around it.
const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    if (!el || el === document.body || el === document.documentElement) return { part: 'nothing' };
    const r = el.getBoundingClientRect();
    const style = getComputedStyle(el);
    const ringed =
      (style.outlineStyle !== 'none' && parseFloat(style.outlineWidth) >= 2) ||
      (style.boxShadow !== 'none' && style.boxShadow !== '');
    const part = el.classList.contains('board-viewport')
      ? 'board'
      : (el.closest('[data-chrome-role]')?.getAttribute('data-chrome-role') ?? 'elsewhere');
    const onScreen = r.width > 0 && r.height > 0 && r.right > 0 && r.bottom > 0;
    const within = r.left < innerWidth && r.top < innerHeight;
    return {
      part,
      name: el.getAttribute('aria-label') || el.textContent.trim().slice(0, 30) || el.tagName,
      seen: onScreen && within && el.checkVisibility({ visibilityProperty: true, opacityProperty: true }),
      ringed,
    };
  });

const counts = (page) =>
  page.evaluate(() => {
    const { store } = globalThis.vantrel;
    return { cards: Object.keys(store.doc.nodes).length, picked: [...store.selection] };
  });

describe('the keyboard from the board', () => {
  let run, browser, host;
  before(async () => {
    run = await openHostAndBrowser();
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
  });

  async function onPage(fn) {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await page.setViewportSize(SIZE);
      await openBoard(page, host.url);
      await page.evaluate(() => globalThis.vantrel.interaction.ready);
      const ids = await setupSmallBoard(page);
      await fn(page, ids);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  }

  // Presses `key` until the focus is back where it started; answers every stop on the way.
  async function round(page, key, limit = 120) {
    const start = await focused(page);
    const stops = [];
    for (let i = 0; i < limit; i++) {
      await page.keyboard.press(key);
      let at = await focused(page);
      // A bar that was faded out shows itself when the focus comes in, over 200 ms.
      if (!at.seen) {
        await page.waitForTimeout(400);
        at = await focused(page);
      }
      stops.push(at);
      if (at.part === start.part && at.name === start.name) return stops;
    }
    assert.fail(`${key} did not come back to ${start.name} in ${limit} presses: ${JSON.stringify(stops.slice(-5))}`);
  }

  test('Tab and Shift+Tab go round the top bar, the dock and the open panels and back to the board', T, () =>
    onPage(async (page) => {
      // A panel open on each side: the node browser and the inspector.
      await page.click('#topbarSeatNodes');
      await page.click('#topbarSeatInspector');
      await page.waitForTimeout(400);
      // Nothing picked; the focus on the board, as a click on its empty space leaves it.
      await page.mouse.click(1100, 700);
      assert.deepEqual((await counts(page)).picked, []);
      const before = (await counts(page)).cards;

      const forth = await round(page, 'Tab');
      const parts = new Set(forth.map((s) => s.part));
      for (const part of ['topbar', 'dock', 'board'])
        assert.ok(parts.has(part), `Tab reaches the ${part}: ${[...parts]}`);
      assert.ok(
        [...parts].some((p) => !['topbar', 'dock', 'board', 'toolpad', 'zoom'].includes(p)),
        `Tab reaches a panel: ${[...parts]}`,
      );
      const unseen = forth.filter((s) => !s.seen || !s.ringed || s.part === 'nothing');
      assert.deepEqual(unseen, [], 'every stop is on the screen and ringed');
      assert.equal(forth.at(-1).part, 'board', 'the round ends back on the board');
      assert.equal((await counts(page)).cards, before, 'Tab added no card');

      const back = await round(page, 'Shift+Tab');
      assert.deepEqual(
        back.map((s) => s.name),
        [...forth.slice(0, -1).reverse(), forth.at(-1)].map((s) => s.name),
        'Shift+Tab goes the same round backwards',
      );

      // Pictures of a ring in the top bar, the dock and a panel.
      await page.mouse.click(1100, 700);
      const shot = {};
      for (const s of forth) {
        await page.keyboard.press('Tab');
        if (shot[s.part] || s.part === 'board') continue;
        shot[s.part] = true;
        await page.screenshot({ path: path.join(ARTIFACTS, `keyboard-ring-${s.part}.png`) });
      }
    }),
  );

  test('with a card picked, Tab adds its child and starts its name; Shift+Tab leaves the board', T, () =>
    onPage(async (page, ids) => {
      const at = await cardCentre(page, ids.B);
      await page.mouse.click(at.x, at.y);
      const before = await counts(page);
      assert.deepEqual(before.picked, [ids.B]);
      await page.keyboard.press('Tab');
      const after = await counts(page);
      assert.equal(after.cards, before.cards + 1);
      const child = after.picked[0];
      assert.equal(await page.evaluate((id) => globalThis.vantrel.store.doc.nodes[id].parentId, child), ids.B);
      assert.ok(await page.evaluate(() => document.querySelector('.node[data-editing="1"]') !== null), 'naming');
      await page.keyboard.type('Leaf');
      await page.keyboard.press('Enter');
      await page.screenshot({ path: path.join(ARTIFACTS, 'keyboard-tab-child.png') });

      // Still picked: Shift+Tab moves the focus off the board and adds nothing.
      await page.mouse.click(at.x, at.y);
      const now = (await counts(page)).cards;
      await page.keyboard.press('Shift+Tab');
      const stop = await focused(page);
      assert.notEqual(stop.part, 'board');
      assert.ok(stop.seen && stop.ringed, JSON.stringify(stop));
      assert.equal((await counts(page)).cards, now);
    }),
  );

  test('while the settings panel is up, Tab goes round its controls alone', T, () =>
    onPage(async (page) => {
      await page.click('[aria-label="Settings"]');
      await page.waitForSelector('[data-chrome-role="settings"]');
      await page.waitForTimeout(300);
      const stops = [];
      for (let i = 0; i < 60; i++) {
        await page.keyboard.press('Tab');
        stops.push(await focused(page));
      }
      const outside = stops.filter((s) => s.part !== 'settings');
      assert.deepEqual(outside, [], 'no stop outside the settings panel');
      await page.screenshot({ path: path.join(ARTIFACTS, 'keyboard-ring-settings.png') });
    }),
  );
});
