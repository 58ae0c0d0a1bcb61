// The board's furniture on the real page in Chromium through the page test host, driven with
// real pointer and key events: the radar (open, fly, zoom, band, drop, stored size), the grid
// panel's live preview and its one change, the arrange panel, a highlight that lights and
// goes out, Auto colour, and the colour flyout refusing a bad hex. Screenshots go to
// test-artifacts/.
import { describe, test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { waitFor } from './lib/page_host.js';
import { setupSmallBoard, cardCentre } from './lib/small_board.js';
import { openBoard, throughPicker } from './lib/picker.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

const T = { timeout: 60000 };
const BAD_HEX = 'Enter a hex colour like #4f8cff — three or six digits, with the #.';

const setup = setupSmallBoard;

const labels = (page) =>
  page.evaluate(() => {
    const { store } = globalThis.vantrel;
    return store.log.chain().map((seq) => store.log.entryOf(seq).label);
  });
const centre = cardCentre;
const visible = (page, sel) =>
  page.evaluate((s) => {
    const e = document.querySelector(s);
    return Boolean(e && !e.hidden && e.getClientRects().length && getComputedStyle(e).display !== 'none');
  }, sel);
// Where a card's centre is on the radar's canvas, in page pixels.
const radarSpot = (page, id) =>
  page.evaluate((id) => {
    const { chrome, store, renderer } = globalThis.vantrel;
    const m = chrome.radar.mapping();
    const n = store.doc.nodes[id];
    const s = renderer.measure(id);
    const box = chrome.radar.canvas.getBoundingClientRect();
    return { x: box.left + m.origin.x + (n.x + s.w / 2) * m.k, y: box.top + m.origin.y + (n.y + s.h / 2) * m.k };
  }, id);
async function menuPick(page, text) {
  const row = page.locator('.menu-surface:not([hidden]) .menu-option', { hasText: text }).first();
  await row.waitFor({ state: 'visible', timeout: 5000 });
  await row.click();
}

describe("the board's furniture in Chromium", () => {
  let run, browser, host, page, errors;
  before(async () => {
    run = await openHostAndBrowser();
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
  });
  beforeEach(async () => {
    page = await browser.newPage();
    errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewportSize({ width: 1360, height: 880 });
    await openBoard(page, host.url);
    await waitFor(
      () => page.evaluate(() => Boolean(globalThis.vantrel?.arrangePanel && globalThis.vantrel?.chrome?.radar)),
      20000,
      'the boot',
    );
  });
  afterEach(async () => {
    assert.deepEqual(errors, []);
    await page.evaluate(() => localStorage.removeItem('vantrel.radar.open'));
    await page.close();
  });

  test(
    'the radar opens from the dock, flies the camera to a clicked card and lights it, zooms, bands and closes',
    T,
    async () => {
      const ids = await setup(page);
      assert.equal(await visible(page, '.radar'), false);
      await page.click('[data-chrome-key="radar"]');
      await waitFor(() => visible(page, '.radar'), 3000, 'the radar');
      assert.equal(await page.getAttribute('[data-chrome-key="radar"]', 'aria-pressed'), 'true');
      assert.equal(await page.evaluate(() => localStorage.getItem('vantrel.radar.open')), 'open');
      await page.waitForTimeout(100);
      await page.screenshot({ path: path.join(ARTIFACTS, 'radar-open.png') });

      // A click on A1's symbol: the camera keeps its zoom and centres A1; A1 is lit.
      const spot = await radarSpot(page, ids.A1);
      await page.mouse.click(spot.x, spot.y);
      const cam = await page.evaluate((id) => {
        const { renderer } = globalThis.vantrel;
        const v = renderer.viewport.getBoundingClientRect();
        const r = renderer.nodeElement(id)?.getBoundingClientRect();
        return {
          scale: renderer.camera.scale,
          dx: r.left + r.width / 2 - (v.left + v.width / 2),
          dy: r.top + r.height / 2 - (v.top + v.height / 2),
        };
      }, ids.A1);
      assert.equal(cam.scale, 1);
      assert.ok(Math.abs(cam.dx) <= 1 && Math.abs(cam.dy) <= 1, JSON.stringify(cam));
      assert.deepEqual(await page.evaluate(() => globalThis.vantrel.renderer.highlight.state().lit), [ids.A1]);
      await waitFor(
        () =>
          page.evaluate(
            (id) => globalThis.vantrel.renderer.nodeElement(id)?.getAttribute('data-lit') === 'user',
            ids.A1,
          ),
        3000,
        'A1 lit',
      );

      // A click on empty radar space does nothing; with the toggle off a click only flies.
      const before = await page.evaluate(() => globalThis.vantrel.renderer.camera);
      const box = await page.evaluate(() => globalThis.vantrel.chrome.radar.canvas.getBoundingClientRect().toJSON());
      await page.mouse.click(box.left + 3, box.bottom - 3);
      assert.deepEqual(await page.evaluate(() => globalThis.vantrel.renderer.camera), before);
      await page.click('[data-chrome-key="radar-light"]');
      assert.equal(await page.evaluate(() => localStorage.getItem('vantrel.radar.highlight')), 'off');
      await page.evaluate(() => globalThis.vantrel.renderer.highlight.clear());
      const spotB = await radarSpot(page, ids.B);
      await page.mouse.click(spotB.x, spotB.y);
      assert.deepEqual(await page.evaluate(() => globalThis.vantrel.renderer.highlight.state().lit), []);
      await page.click('[data-chrome-key="radar-light"]');

      // Zoom: the out button is disabled at 1; nine presses in give 7.45, the tenth 8.
      assert.equal(await page.isDisabled('[data-chrome-key="radar-zoom-out"]'), true);
      for (let i = 0; i < 9; i++) await page.click('[data-chrome-key="radar-zoom-in"]');
      assert.equal(await page.evaluate(() => Math.round(globalThis.vantrel.chrome.radar.zoom() * 100) / 100), 7.45);
      await page.click('[data-chrome-key="radar-zoom-in"]');
      assert.equal(await page.evaluate(() => globalThis.vantrel.chrome.radar.zoom()), 8);
      assert.equal(await page.isDisabled('[data-chrome-key="radar-zoom-in"]'), true);
      // Keys on the canvas: "-" zooms out, "0" fits all.
      await page.focus('.radar-canvas');
      await page.keyboard.press('-');
      assert.equal(await page.evaluate(() => globalThis.vantrel.chrome.radar.zoom()), 6.4);
      await page.keyboard.press('0');
      assert.equal(await page.evaluate(() => globalThis.vantrel.chrome.radar.zoom()), 1);

      // Shift-drag on the radar selects the cards in the band.
      const r = await radarSpot(page, ids.R);
      const b = await radarSpot(page, ids.B);
      await page.keyboard.down('Shift');
      await page.mouse.move(r.x - 6, r.y - 6);
      await page.mouse.down();
      await page.mouse.move((r.x + b.x) / 2, (r.y + b.y) / 2, { steps: 3 });
      await page.mouse.move(b.x + 4, b.y + 4, { steps: 3 });
      await page.mouse.up();
      await page.keyboard.up('Shift');
      assert.deepEqual(
        (await page.evaluate(() => [...globalThis.vantrel.store.selection])).sort(),
        [ids.R, ids.A, ids.B].sort(),
      );

      // A plain drag pans the board.
      const camBefore = await page.evaluate(() => globalThis.vantrel.renderer.camera);
      await page.mouse.move(box.left + 40, box.top + 40);
      await page.mouse.down();
      await page.mouse.move(box.left + 60, box.top + 50, { steps: 4 });
      await page.mouse.up();
      const camAfter = await page.evaluate(() => globalThis.vantrel.renderer.camera);
      assert.ok(camAfter.x > camBefore.x && camAfter.y > camBefore.y, JSON.stringify([camBefore, camAfter]));

      // Closing and reopening starts again at zoom 1.
      await page.click('[data-chrome-key="radar-zoom-in"]');
      await page.click('[data-chrome-key="radar"]');
      assert.equal(await visible(page, '.radar'), false);
      assert.equal(await page.evaluate(() => localStorage.getItem('vantrel.radar.open')), 'closed');
      await page.click('[data-chrome-key="radar"]');
      assert.equal(await page.evaluate(() => globalThis.vantrel.chrome.radar.zoom()), 1);
      assert.deepEqual(await labels(page), [], 'the radar changed nothing on the board');
    },
  );

  test('cards dragged onto the radar move there in one step, the dragged one centred under the drop', T, async () => {
    const ids = await setup(page);
    await page.click('[data-chrome-key="radar"]');
    await waitFor(() => visible(page, '.radar'), 3000, 'the radar');
    await page.evaluate((sel) => globalThis.vantrel.store.setSelection(sel), [ids.F, ids.B, ids.A1]);
    const starts = await page.evaluate(() =>
      Object.fromEntries(
        Object.entries(window.__ids).map(([k, id]) => [k, { ...globalThis.vantrel.store.doc.nodes[id] }]),
      ),
    );
    const from = await centre(page, ids.F);
    const box = await page.evaluate(() => globalThis.vantrel.chrome.radar.canvas.getBoundingClientRect().toJSON());
    const drop = { x: Math.round(box.left + box.width * 0.8), y: Math.round(box.top + box.height * 0.3) };
    await page.mouse.move(from.x, from.y);
    await page.mouse.down();
    await page.mouse.move(from.x + 20, from.y + 10, { steps: 3 });
    await page.mouse.move(drop.x, drop.y, { steps: 12 });
    assert.equal(
      await page.evaluate(() => document.querySelector('.radar').classList.contains('radar-drop-hot')),
      true,
    );
    assert.equal(await page.evaluate(() => document.querySelectorAll('.node.radar-carried').length), 3);
    await page.screenshot({ path: path.join(ARTIFACTS, 'radar-drop.png') });
    // Where the drop point is on the board, by the mapping in force at the drop.
    const world = await page.evaluate(({ x, y }) => {
      const { chrome } = globalThis.vantrel;
      const m = chrome.radar.mapping();
      const b = chrome.radar.canvas.getBoundingClientRect();
      return { x: (x - b.left - m.origin.x) / m.k, y: (y - b.top - m.origin.y) / m.k };
    }, drop);
    await page.mouse.up();
    assert.deepEqual(await labels(page), ['move nodes']);
    const after = await page.evaluate(() =>
      Object.fromEntries(
        Object.entries(window.__ids).map(([k, id]) => [k, { ...globalThis.vantrel.store.doc.nodes[id] }]),
      ),
    );
    const size = await page.evaluate((id) => globalThis.vantrel.renderer.measure(id), ids.F);
    assert.ok(
      Math.abs(after.F.x + size.w / 2 - world.x) <= 1 && Math.abs(after.F.y + size.h / 2 - world.y) <= 1,
      JSON.stringify({ after: after.F, world }),
    );
    const dx = after.F.x - starts.F.x;
    const dy = after.F.y - starts.F.y;
    for (const k of ['B', 'A1']) assert.deepEqual([after[k].x - starts[k].x, after[k].y - starts[k].y], [dx, dy], k);
    assert.deepEqual([after.R.x, after.A.x], [starts.R.x, starts.A.x]);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.radar-carried, .radar-drop-hot').length), 0);
  });

  test('a stored radar size of 1000 x 10 reads as 560 x 96; the grip resizes it, up and left grows', T, async () => {
    await page.evaluate(() => {
      localStorage.setItem('vantrel.radar.size', '{"w":1000,"h":10}');
      localStorage.setItem('vantrel.radar.open', 'open');
    });
    await page.reload();
    await throughPicker(page);
    await waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.chrome?.radar)), 20000, 'the boot');
    assert.deepEqual(await page.evaluate(() => globalThis.vantrel.chrome.radar.size()), { w: 560, h: 96 });
    assert.equal(await visible(page, '.radar'), true, 'a stored "open" reopens it');
    const rect = await page.evaluate(() => document.querySelector('.radar').getBoundingClientRect().toJSON());
    assert.deepEqual([Math.round(rect.width), Math.round(rect.height)], [560, 96]);
    const grip = await page.evaluate(() => document.querySelector('.radar-grip').getBoundingClientRect().toJSON());
    await page.mouse.move(grip.left + 5, grip.top + 5);
    await page.mouse.down();
    await page.mouse.move(grip.left + 105, grip.top - 45, { steps: 4 });
    await page.mouse.up();
    assert.deepEqual(await page.evaluate(() => globalThis.vantrel.chrome.radar.size()), { w: 460, h: 146 });
    assert.equal(await page.evaluate(() => localStorage.getItem('vantrel.radar.size')), '{"w":460,"h":146}');
    await page.focus('.radar-grip');
    await page.keyboard.press('ArrowLeft');
    await page.keyboard.press('ArrowDown');
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel.radar.size'))), {
      w: 476,
      h: 130,
    });
    await page.evaluate(() => {
      localStorage.setItem('vantrel.radar.size', 'not json');
      localStorage.removeItem('vantrel.radar.open');
    });
    await page.reload();
    await throughPicker(page);
    await waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.chrome?.radar)), 20000, 'the boot');
    assert.deepEqual(await page.evaluate(() => globalThis.vantrel.chrome.radar.size()), { w: 208, h: 132 });
    assert.equal(await visible(page, '.radar'), false);
  });

  test(
    'the grid panel previews while the slider moves and stores one "grid:settings" change on release',
    T,
    async () => {
      await setup(page);
      await page.click('[data-chrome-key="view-grid"]', { button: 'right' });
      await menuPick(page, 'Edit Grid Settings');
      await waitFor(() => visible(page, '.grid-panel'), 3000, 'the grid panel');
      assert.equal(await page.evaluate(() => document.activeElement?.id), 'grid-gridSpacingX');
      const step = () =>
        page.evaluate(() => globalThis.vantrel.renderer.viewport.style.getPropertyValue('--board-grid-step-x'));
      assert.equal(await step(), '24px');
      const slider = await page.evaluate(() =>
        document.getElementById('grid-gridSpacingX').getBoundingClientRect().toJSON(),
      );
      const y = slider.top + slider.height / 2;
      const xOf = (v) => slider.left + 8 + ((slider.width - 16) * (v - 4)) / (256 - 4);
      await page.mouse.move(xOf(24), y);
      await page.mouse.down();
      await page.mouse.move(xOf(60), y, { steps: 4 });
      await page.mouse.move(xOf(80), y, { steps: 4 });
      const previewed = Number.parseFloat(await step());
      assert.ok(previewed > 60, `previewed ${previewed}`);
      assert.deepEqual(await labels(page), [], 'nothing stored while the slider moves');
      assert.equal(await page.isDisabled('#grid-gridSpacingY'), true, 'the down gap follows while the gaps are linked');
      await page.screenshot({ path: path.join(ARTIFACTS, 'grid-panel.png') });
      await page.mouse.up();
      assert.deepEqual(await labels(page), ['grid:settings']);
      const stored = await page.evaluate(() => globalThis.vantrel.store.doc.settings);
      assert.equal(stored.gridSpacingX, previewed);
      assert.equal(stored.gridSpacingY, previewed);
      assert.equal(await page.textContent('[data-knob="gridSpacingX"] .grid-readout'), `${previewed} units`);

      // The colour box: "#12" changes nothing until it is "#123"; leaving it with "#12" stores the theme's.
      const ink = () =>
        page.evaluate(() => globalThis.vantrel.renderer.viewport.style.getPropertyValue('--board-grid-ink-v'));
      await page.click('.grid-colour-text');
      await page.keyboard.type('#12');
      assert.equal(await ink(), 'var(--grid-ink)');
      await page.keyboard.type('3');
      assert.equal(await ink(), '#112233');
      await page.keyboard.press('Tab');
      assert.deepEqual(await labels(page), ['grid:settings', 'grid:settings']);
      assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.settings.gridColour), '#112233');
      await page.click('.grid-colour-text');
      await page.keyboard.press('Backspace');
      await page.keyboard.press('Tab');
      assert.deepEqual(await labels(page), ['grid:settings', 'grid:settings', 'grid:settings']);
      assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.settings.gridColour), '');
      assert.equal(await ink(), 'var(--grid-ink)');

      // A preview not let go of is dropped when the panel closes.
      await page.mouse.move(xOf(previewed), y);
      await page.mouse.down();
      await page.mouse.move(xOf(200), y, { steps: 3 });
      await page.keyboard.press('Escape');
      await page.mouse.up();
      assert.equal(await visible(page, '.grid-panel'), false);
      assert.equal(await step(), `${previewed}px`);
    },
  );

  test('the arrange panel: scope only for one card, one change "arrange:{mode}", its status', T, async () => {
    const ids = await setup(page);
    await page.click('[data-chrome-key="panel-arrange"]');
    await waitFor(() => visible(page, '.arrange-panel'), 3000, 'the arrange panel');
    assert.equal(await page.getAttribute('.arrange-panel', 'aria-hidden'), 'false');
    assert.equal(await page.textContent('.arrange-readout'), 'Default · 1.00x');
    assert.equal(await page.isDisabled('.arrange-check input >> nth=0'), true);
    await page.evaluate((sel) => globalThis.vantrel.store.setSelection(sel), [ids.A, ids.B]);
    assert.equal(await page.isDisabled('.arrange-check input >> nth=0'), true, 'two cards: no scope');
    await page.evaluate((sel) => globalThis.vantrel.store.setSelection(sel), [ids.A]);
    assert.equal(await page.isDisabled('.arrange-check input >> nth=0'), false);
    assert.equal(await page.isChecked('.arrange-check input >> nth=1'), true, '"Ignore pinned cards" starts ticked');
    await page.click('.arrange-select .menu-trigger');
    await menuPick(page, 'Tree');
    await page.screenshot({ path: path.join(ARTIFACTS, 'arrange-panel.png') });
    await page.click('.arrange-check input >> nth=0');
    await page.click('.arrange-run');
    assert.equal(await page.textContent('.arrange-status'), 'Arranged from the selected card, Tree.');
    assert.deepEqual(await labels(page), ['arrange:tree']);
    const s = await page.evaluate(() => globalThis.vantrel.store.doc.settings);
    assert.deepEqual([s.layoutMode, s.nodeSpacing], ['tree', 1]);
    await page.evaluate(() => globalThis.vantrel.store.setSelection([]));
    assert.equal(await page.isChecked('.arrange-check input >> nth=0'), false);
    await page.click('.arrange-run');
    assert.equal(await page.textContent('.arrange-status'), 'Arranged the board, Tree.');
    assert.deepEqual(await labels(page), ['arrange:tree', 'arrange:tree']);
    await page.click('.arrange-close');
    assert.equal(await visible(page, '.arrange-panel'), false);
  });

  test(
    'a highlight lights a family and goes out; a click on a card puts it out; Auto colour is one change',
    T,
    async () => {
      const ids = await setup(page);
      const a = await centre(page, ids.A);
      await page.mouse.click(a.x, a.y, { button: 'right' });
      await menuPick(page, 'Highlight this and its children');
      const lit = () =>
        page.evaluate(() =>
          [...document.querySelectorAll('.node[data-lit]')].map((e) => e.getAttribute('data-id')).sort(),
        );
      await waitFor(async () => (await lit()).length === 2, 3000, 'the family lit');
      assert.deepEqual(await lit(), [ids.A, ids.A1].sort());
      assert.equal(await page.evaluate(() => document.querySelectorAll('.glow-layer .glow-edge').length), 1);
      await page.screenshot({ path: path.join(ARTIFACTS, 'highlight-family.png') });
      // A short agent light without afterglow goes out by itself, tagged with the agent's name.
      await page.evaluate(
        (id) =>
          globalThis.vantrel.store.emit('highlight', {
            ids: [id],
            source: 'ai',
            assistant: 'codex',
            durationMs: 450,
            afterglow: false,
          }),
        ids.F,
      );
      assert.equal(await page.textContent('.hl-tags .hl-tag'), 'codex Highlighted this');
      await waitFor(async () => !(await lit()).includes(ids.F), 5000, 'the agent light to go out');
      assert.deepEqual(await lit(), [ids.A, ids.A1].sort());
      assert.equal(await page.evaluate(() => document.querySelectorAll('.hl-tag').length), 0);
      // A drag across a card leaves highlights lit; a plain click on a card puts them out.
      const f = await centre(page, ids.F);
      await page.mouse.move(f.x, f.y);
      await page.mouse.down();
      await page.mouse.move(f.x + 30, f.y + 20, { steps: 4 });
      await page.mouse.up();
      assert.deepEqual(await lit(), [ids.A, ids.A1].sort());
      const b = await centre(page, ids.B);
      await page.mouse.click(b.x, b.y);
      assert.deepEqual(await lit(), []);
      // The agent's claim stays outside the undo history and was saved with the board.
      assert.deepEqual(await page.evaluate(() => globalThis.vantrel.store.doc.settings.highlightClaims), {
        h035: { by: 'codex' },
      });
      assert.equal((await labels(page)).includes('highlight colour claim'), false);

      await page.mouse.click(900, 600);
      const r = await centre(page, ids.R);
      await page.mouse.click(r.x, r.y, { button: 'right' });
      await menuPick(page, 'Auto colour');
      const after = await labels(page);
      assert.equal(after.at(-1), 'auto colour');
      const colours = await page.evaluate(() =>
        Object.fromEntries(
          Object.entries(window.__ids).map(([k, id]) => [k, globalThis.vantrel.store.doc.nodes[id].color ?? null]),
        ),
      );
      assert.equal(colours.R, null);
      for (const k of ['A', 'A1', 'B']) assert.match(colours[k], /^#[0-9a-f]{6}$/, k);
      assert.notEqual(colours.A, colours.B);
    },
  );

  test('the colour flyout refuses a bad hex with its sentence and applies a short one', T, async () => {
    await setup(page);
    await page.mouse.click(700, 650, { button: 'right' });
    await menuPick(page, 'Background colour…');
    await waitFor(() => visible(page, '.colour-flyout'), 3000, 'the flyout');
    assert.equal(await page.getAttribute('.colour-flyout', 'role'), 'dialog');
    assert.equal(await page.evaluate(() => document.activeElement?.className), 'colour-flyout-hex');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('#12345');
    await page.keyboard.press('Enter');
    assert.equal(await page.textContent('.colour-flyout-alert'), BAD_HEX);
    assert.equal(await visible(page, '.colour-flyout-alert'), true);
    assert.equal(await visible(page, '.colour-flyout'), true, 'it stays open');
    await page.screenshot({ path: path.join(ARTIFACTS, 'colour-flyout-refused.png') });
    await page.keyboard.type('#abc');
    assert.equal(await visible(page, '.colour-flyout-alert'), false, 'typing hides the sentence');
    await page.click('.colour-flyout-apply');
    assert.equal(await visible(page, '.colour-flyout'), false);
    assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.settings.boardBackground), '#aabbcc');
    assert.deepEqual(await labels(page), ['board background']);
    // Escape cancels and previews the start again.
    await page.mouse.click(700, 650, { button: 'right' });
    await menuPick(page, 'Background colour…');
    await waitFor(() => visible(page, '.colour-flyout'), 3000, 'the flyout');
    await page.keyboard.press('Control+A');
    await page.keyboard.type('#ff0000');
    await page.keyboard.press('Escape');
    assert.equal(await visible(page, '.colour-flyout'), false);
    assert.deepEqual(await labels(page), ['board background']);
  });
});
