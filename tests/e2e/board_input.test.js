// The board in the hand on the real page in Chromium through the page test host, with real
// pointer and key events: clicks and drags past the threshold, the double click that renames,
// the magnet's snap, drops that reparent, companion linking, the rubber band and the board's
// keys. Screenshots go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { settled } from './lib/browser.js';
import { openBoard } from './lib/picker.js';
import { waitFor } from './lib/page_host.js';
import { setupSmallBoard, cardCentre } from './lib/small_board.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

const T = { timeout: 40000 };
const SIZE = { width: 1360, height: 880 };

// The board for every test: root R with kids A (child A1) and B; a free card F; camera at 1:1.
async function setup(page) {
  const ids = await setupSmallBoard(page);
  await page.evaluate(() => {
    const { store } = globalThis.vantrel;
    window.__events = [];
    for (const name of ['node-snap', 'companion-arming', 'selection-detail'])
      store.on(name, (p) => window.__events.push([name, p]));
  });
  return ids;
}

const centre = cardCentre;
const state = (page) =>
  page.evaluate(() => {
    const { store } = globalThis.vantrel;
    const nodes = {};
    for (const [id, n] of Object.entries(store.doc.nodes))
      nodes[id] = { x: n.x, y: n.y, parentId: n.parentId, text: n.text, collapsed: n.collapsed === true };
    return {
      nodes,
      selection: [...store.selection],
      labels: store.log.chain().map((seq) => store.log.entryOf(seq).label),
      companions: store.doc.companions,
    };
  });
const notices = (page) =>
  page.evaluate(() => [...document.querySelectorAll('#noticeHost .notice')].map((n) => n.textContent));

describe('the board in the hand', () => {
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
    // A clock the test can hold still, for the double click's 350 ms.
    await page.addInitScript(() => {
      const real = performance.now.bind(performance);
      performance.now = () => (typeof window.__heldNow === 'number' ? window.__heldNow : real());
    });
    try {
      await page.setViewportSize(SIZE);
      await openBoard(page, host.url);
      await page.evaluate(() => globalThis.vantrel.interaction.ready);
      const ids = await setup(page);
      await fn(page, ids);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  }

  test('3 pixels is a click that selects and writes nothing; 4 pixels is one "move node" step', T, () =>
    onPage(async (page, ids) => {
      const at = await centre(page, ids.F);
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.mouse.move(at.x + 2, at.y + 1);
      await page.mouse.up();
      let s = await state(page);
      assert.deepEqual(s.selection, [ids.F]);
      assert.deepEqual(s.labels, []);
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.mouse.move(at.x + 3, at.y + 1);
      await page.mouse.up();
      s = await state(page);
      assert.deepEqual(s.labels, ['move node']);
      assert.deepEqual([s.nodes[ids.F].x, s.nodes[ids.F].y], [3, 401]);
    }),
  );

  test(
    'two plain clicks 349 ms apart start the rename, 350 ms apart do not; a rename to the same text writes nothing',
    T,
    () =>
      onPage(async (page, ids) => {
        const at = await centre(page, ids.B);
        const clickAt = async (ms) => {
          await page.evaluate((ms) => (window.__heldNow = ms), ms);
          await page.mouse.click(at.x, at.y);
        };
        const editing = () =>
          page.evaluate(() => document.querySelector('.node[data-editing="1"]')?.getAttribute('data-id') ?? null);
        await clickAt(10000);
        await clickAt(10350);
        assert.equal(await editing(), null);
        await clickAt(20000);
        await clickAt(20349);
        assert.equal(await editing(), ids.B);
        await page.evaluate(() => delete window.__heldNow);
        await page.keyboard.press('Enter');
        assert.deepEqual((await state(page)).labels, [], 'unchanged: nothing written');
        await page.evaluate(() => (window.__heldNow = 30000));
        await page.mouse.click(at.x, at.y);
        await page.evaluate(() => (window.__heldNow = 30100));
        await page.mouse.click(at.x, at.y);
        await page.evaluate(() => delete window.__heldNow);
        await page.keyboard.press('Control+A');
        await page.keyboard.type('Beta two');
        await page.keyboard.press('Enter');
        const s = await state(page);
        assert.deepEqual([s.labels, s.nodes[ids.B].text], [['rename node'], 'Beta two']);
      }),
  );

  test('a drag that ends 8 pixels from a card at its height snaps its height and publishes "node-snap"', T, () =>
    onPage(async (page, ids) => {
      // F (0, 400) dragged to 188 pixels left of... B at (300, 200): land F at (112 - 8 ... ) so its right edge is 8 short.
      const w = await page.evaluate((id) => globalThis.vantrel.renderer.measure(id).w, ids.F);
      const at = await centre(page, ids.F);
      const tx = 300 - w - 8; // x where F's right edge is 8 pixels from B's left edge
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.mouse.move(at.x + tx / 2, at.y - 100, { steps: 4 });
      await page.mouse.move(at.x + tx, at.y - 203, { steps: 4 });
      await page.mouse.up();
      const s = await state(page);
      assert.deepEqual(s.labels, ['move node']);
      assert.equal(s.nodes[ids.F].y, 200, 'y locked onto B');
      assert.equal(s.nodes[ids.F].x, tx + Math.round(8 * (48 / 49) ** 2));
      const snaps = await page.evaluate(() => window.__events.filter(([n]) => n === 'node-snap').map(([, p]) => p));
      assert.deepEqual(snaps, [{ aId: ids.F, bId: ids.B, relationship: 'unrelated' }]);
    }),
  );

  test(
    'dropping a card on another makes it a child in one "reparent node" step; a pinned card flashes and stays',
    T,
    () =>
      onPage(async (page, ids) => {
        const from = await centre(page, ids.F);
        const to = await centre(page, ids.B);
        await page.mouse.move(from.x, from.y);
        await page.mouse.down();
        await page.mouse.move(to.x, to.y, { steps: 6 });
        // Chromium hands pointer moves to the page with its frames, which come late when busy.
        await waitFor(
          () =>
            page.evaluate((id) => globalThis.vantrel.renderer.nodeElement(id).classList.contains('drop-target'), ids.B),
          5000,
          'B marked as the drop target',
        );
        await page.mouse.up();
        let s = await state(page);
        assert.deepEqual([s.labels, s.nodes[ids.F].parentId], [['reparent node'], ids.B]);
        await page.evaluate(
          (id) =>
            globalThis.vantrel.store.mutate('pin', (d) => {
              d.nodes[id].pinned = true;
            }),
          ids.A1,
        );
        await page.evaluate(() => globalThis.vantrel.renderer.drawNow());
        // The flash lasts 620 ms, and on a busy machine the drag's remaining steps can take
        // longer than that, or the moves reach the page later: the page notes every flash as it
        // starts.
        await page.evaluate((id) => {
          window.__flashes = [];
          const el = globalThis.vantrel.renderer.nodeElement(id);
          new MutationObserver(() => window.__flashes.push(el.getAttribute('data-pin-refused'))).observe(el, {
            attributes: true,
            attributeFilter: ['data-pin-refused'],
          });
        }, ids.A1);
        const p = await centre(page, ids.A1);
        await page.mouse.move(p.x, p.y);
        await page.mouse.down();
        await page.mouse.move(p.x + 40, p.y + 40, { steps: 3 });
        await waitFor(() => page.evaluate(() => window.__flashes.includes('1')), 5000, "the pinned card's flash");
        await page.mouse.up();
        s = await state(page);
        assert.deepEqual([s.nodes[ids.A1].x, s.nodes[ids.A1].y, s.labels.length], [600, 0, 2]);
      }),
  );

  test(
    'Alt-click arms a companion with the banner; the next card completes it; the card itself refuses; a background press cancels',
    T,
    () =>
      onPage(async (page, ids) => {
        const a = await centre(page, ids.F);
        const b = await centre(page, ids.A1);
        await page.keyboard.down('Alt');
        await page.mouse.click(a.x, a.y);
        await page.keyboard.up('Alt');
        await waitFor(
          () =>
            page.evaluate(() =>
              document.querySelector('[data-mode-banner]')?.textContent.includes('Companion: click the node'),
            ),
          5000,
          'the banner',
        );
        await page.mouse.click(a.x, a.y);
        await waitFor(
          async () => (await notices(page)).includes('A node cannot be its own companion.'),
          5000,
          'the refusal',
        );
        await page.keyboard.down('Alt');
        await page.mouse.click(a.x, a.y);
        await page.keyboard.up('Alt');
        await page.mouse.click(b.x, b.y);
        let s = await state(page);
        assert.deepEqual(s.labels, ['add companion']);
        assert.deepEqual(s.selection.sort(), [ids.F, ids.A1].sort());
        await waitFor(
          () => page.evaluate(() => document.querySelector('[data-mode-banner]') === null),
          5000,
          'the banner gone',
        );
        await page.keyboard.down('Alt');
        await page.mouse.click(a.x, a.y);
        await page.keyboard.up('Alt');
        await page.keyboard.press('Escape');
        await waitFor(async () => (await notices(page)).includes('Companion cancelled.'), 5000, 'the cancel notice');
        s = await state(page);
        assert.deepEqual(s.labels, ['add companion']);
      }),
  );

  test(
    'Shift-drag on the empty board picks by rubber band; Delete asks "Delete 2 nodes?" for a card with a child',
    T,
    () =>
      onPage(async (page, ids) => {
        const a = await centre(page, ids.A);
        const a1 = await centre(page, ids.A1);
        await page.keyboard.down('Shift');
        await page.mouse.move(a.x - 120, a.y - 60);
        await page.mouse.down();
        await page.mouse.move(a1.x + 120, a1.y + 30, { steps: 5 });
        await page.mouse.up();
        await page.keyboard.up('Shift');
        let s = await state(page);
        assert.deepEqual(s.selection.sort(), [ids.A, ids.A1].sort());
        await page.mouse.click(a.x, a.y);
        await page.keyboard.press('Delete');
        await waitFor(
          () => page.evaluate(() => document.querySelector('.modal-title')?.textContent ?? null),
          5000,
          'the confirmation',
        );
        assert.equal(await page.evaluate(() => document.querySelector('.modal-title').textContent), 'Delete 2 nodes?');
        await page.click('.modal .btn-danger');
        await waitFor(async () => (await state(page)).labels.length === 1, 5000, 'the delete');
        s = await state(page);
        assert.deepEqual(s.labels, ['delete branch']);
        assert.ok(!s.nodes[ids.A] && !s.nodes[ids.A1]);
        await page.keyboard.press('Control+z');
        assert.ok((await state(page)).nodes[ids.A1]);
      }),
  );

  test('keys: Tab adds a child and renames it, arrows walk the tree, Escape clears', T, () =>
    onPage(async (page, ids) => {
      await page.mouse.click(...Object.values(await centre(page, ids.R)));
      await page.keyboard.press('ArrowDown');
      assert.deepEqual((await state(page)).selection, [ids.A]);
      await page.keyboard.press('ArrowRight');
      assert.deepEqual((await state(page)).selection, [ids.B]);
      await page.keyboard.press('ArrowUp');
      assert.deepEqual((await state(page)).selection, [ids.R]);
      await page.keyboard.press('Tab');
      await waitFor(
        () => page.evaluate(() => Boolean(document.querySelector('.node[data-editing="1"]'))),
        5000,
        'the rename',
      );
      await page.keyboard.type('Gamma');
      await page.keyboard.press('Enter');
      const s = await state(page);
      assert.deepEqual(s.labels, ['add child', 'rename node']);
      const added = Object.keys(s.nodes).find((id) => s.nodes[id].text === 'Gamma');
      assert.equal(s.nodes[added].parentId, ids.R);
      await page.keyboard.press('Escape');
      assert.deepEqual((await state(page)).selection, []);
    }),
  );

  test(
    'right-click: the card menu (kept as a picture); the reparent menu over another card; "Reparent and orphan" leaves the concepts as roots',
    T,
    () =>
      onPage(async (page, ids) => {
        // B gets two concept children and a comment.
        const kids = await page.evaluate(async (ids) => {
          const m = await import('/src/model/model.js');
          const out = [];
          globalThis.vantrel.store.mutate('kids', (d) => {
            out.push(m.makeNode(d, { parentId: ids.B, text: 'c1', x: 600, y: 200 }).id);
            out.push(m.makeNode(d, { parentId: ids.B, text: 'c2', x: 600, y: 300 }).id);
            out.push(m.makeNode(d, { parentId: ids.B, type: 'comment', text: 'note', x: 600, y: 400 }).id);
          });
          globalThis.vantrel.renderer.drawNow();
          return out;
        }, ids);
        const a = await centre(page, ids.A);
        await page.mouse.click(a.x, a.y, { button: 'right' });
        await page.waitForSelector('.menu-flyout');
        const rows = await page.evaluate(() =>
          [...document.querySelectorAll('.menu-flyout .menu-option')].map(
            (r) => r.querySelector('.menu-label')?.textContent ?? r.textContent,
          ),
        );
        assert.ok(
          rows.some((r) => r.startsWith('Collapse 1')),
          rows.join('|'),
        );
        assert.ok(
          rows.includes('Duplicate') && rows.includes('Delete branch (2)') && rows.includes('Arrange'),
          rows.join('|'),
        );
        await page.screenshot({ path: path.join(ARTIFACTS, 'board-card-menu.png') });
        await page.keyboard.press('Escape');
        assert.deepEqual((await state(page)).selection, [ids.A]);
        // A selected, right-click B: move A under B? No: select B, right-click F → reparent B under F.
        const b = await centre(page, ids.B);
        const f = await centre(page, ids.F);
        await page.mouse.click(b.x, b.y);
        await page.mouse.click(f.x, f.y, { button: 'right' });
        await page.waitForSelector('.menu-flyout');
        const labels = await page.evaluate(() =>
          [...document.querySelectorAll('.menu-flyout .menu-option')].map((r) => r.textContent),
        );
        assert.ok(
          labels.some((l) => l.includes('Reparent with descendants — 1 card under N')),
          labels.join('|'),
        );
        await page.locator('.menu-flyout .menu-option', { hasText: 'Reparent and orphan' }).click();
        await waitFor(async () => (await state(page)).labels.includes('reparent and orphan'), 5000, 'the reparent');
        const s = await state(page);
        assert.equal(s.nodes[ids.B].parentId, ids.F);
        assert.deepEqual(
          [s.nodes[kids[0]].parentId, s.nodes[kids[1]].parentId, s.nodes[kids[2]].parentId],
          [null, null, ids.B],
        );
      }),
  );

  test('Duplicate copies a branch in one step, the top copy 32 pixels off, sharing nothing with its source', T, () =>
    onPage(async (page, ids) => {
      const a = await centre(page, ids.A);
      await page.mouse.click(a.x, a.y, { button: 'right' });
      await page.locator('.menu-flyout .menu-option', { hasText: 'Duplicate' }).click();
      const s = await state(page);
      assert.deepEqual(s.labels, ['duplicate']);
      const copies = Object.entries(s.nodes).filter(([id, n]) => !Object.values(ids).includes(id));
      assert.equal(copies.length, 2);
      const top = copies.find(([, n]) => n.text === 'Alpha')[1];
      const kid = copies.find(([, n]) => n.text === 'Alpha one')[1];
      assert.deepEqual([top.x, top.y, top.parentId, kid.x, kid.y], [332, 32, ids.R, 600, 0]);
    }),
  );

  test(
    'the tray: one card shows nine seats and both caps (kept as a picture); a shape shows four; its delete asks about the whole branch',
    T,
    () =>
      onPage(async (page, ids) => {
        const a = await centre(page, ids.A);
        await page.mouse.click(a.x, a.y);
        await page.waitForFunction(() => document.querySelector('.tray-slot')?.getAttribute('data-open') === 'true');
        await settled(page);
        const shown = () =>
          page.evaluate(() => ({
            actions: [...document.querySelectorAll('.tray-actions .tray-action:not(.tray-more)')]
              .filter((b) => !b.hidden)
              .map((b) => b.getAttribute('data-action')),
            caps: [...document.querySelectorAll('.tray-cap')]
              .filter((b) => !b.hidden)
              .map((b) => b.getAttribute('data-action')),
          }));
        assert.deepEqual(await shown(), {
          actions: [
            'child-lines',
            'highlight',
            'pin',
            'focus',
            'colors',
            'companion',
            'attach-file',
            'add-link',
            'delete',
          ],
          caps: ['size-down', 'size-up'],
        });
        await page.screenshot({ path: path.join(ARTIFACTS, 'board-tray.png') });
        // a narrower window folds the last seats first behind "more", whose tooltip counts them
        const seats = [
          'child-lines',
          'highlight',
          'pin',
          'focus',
          'colors',
          'companion',
          'attach-file',
          'add-link',
          'delete',
        ];
        let foldedAt = 0;
        for (const width of [560, 480, 420]) {
          await page.setViewportSize({ width, height: SIZE.height });
          await page.waitForTimeout(150);
          const folded = await page.evaluate(() => {
            const more = document.querySelector('.tray-more');
            const buttons = [...document.querySelectorAll('.tray-actions .tray-action:not(.tray-more)')];
            return {
              more: more.hidden ? null : more.title,
              folded: buttons.filter((b) => b.hidden).map((b) => b.getAttribute('data-action')),
            };
          });
          if (!folded.folded.length) continue;
          assert.deepEqual(folded.folded, seats.slice(seats.length - folded.folded.length), `width ${width}`);
          assert.ok(
            folded.folded.length >= 2 && folded.folded.slice(-2).join() === 'add-link,delete',
            JSON.stringify(folded),
          );
          assert.equal(folded.more, `${folded.folded.length} more actions`);
          foldedAt += 1;
        }
        assert.ok(foldedAt > 0, 'a narrower window folds the tray');
        await page.screenshot({ path: path.join(ARTIFACTS, 'board-tray-folded.png') });
        await page.setViewportSize(SIZE);
        await page.waitForTimeout(150);
        assert.deepEqual(await shown(), {
          actions: seats,
          caps: ['size-down', 'size-up'],
        });
        assert.equal((await page.evaluate(() => globalThis.vantrel.chrome.exitGate())).ok, true);
        await page.click('.tray [data-action="delete"]');
        await waitFor(
          () => page.evaluate(() => document.querySelector('.modal-title')?.textContent ?? null),
          5000,
          'the confirmation',
        );
        const asked = await page.evaluate(() => [
          document.querySelector('.modal-title').textContent,
          document.querySelector('.modal').textContent,
        ]);
        assert.equal(asked[0], 'Delete these branches?');
        assert.ok(asked[1].includes('2 nodes will be removed. Undo will bring them back.'));
        await page.keyboard.press('Escape');
        const shape = await page.evaluate(async () => {
          const m = await import('/src/model/model.js');
          let id;
          globalThis.vantrel.store.mutate('shape', (d) => {
            id = m.makeShape(d, { type: 'rect', x: 700, y: 500, w: 80, h: 60 }).id;
          });
          globalThis.vantrel.store.setShapeSelection([id]);
          return id;
        });
        assert.ok(shape);
        await page.waitForTimeout(50);
        assert.deepEqual(await shown(), {
          actions: ['shape-smaller', 'shape-pin', 'shape-delete', 'shape-bigger'],
          caps: [],
        });
        await page.evaluate(() => {
          globalThis.vantrel.store.setShapeSelection([]);
          globalThis.vantrel.store.setSelection([]);
        });
        await page.waitForFunction(() => document.querySelector('.tray-slot').hidden === true);
      }),
  );

  test(
    'shapes: a 40 × 10 circle drag places a 40 × 40 circle; a move, a Shift turn onto 15° steps and a straightening are one step each',
    T,
    () =>
      onPage(async (page) => {
        const shapes = () =>
          page.evaluate(() =>
            Object.values(globalThis.vantrel.store.doc.shapes ?? {}).map((s) => ({
              id: s.id,
              x: s.x,
              y: s.y,
              w: s.w,
              h: s.h,
              rotation: s.rotation ?? 0,
              shape: s.shape,
            })),
          );
        // A picked shape would open the inspector over the right of the board, where these gestures run.
        const autoInspector = (on) =>
          page.evaluate((v) => import('./src/inspector/auto-open.js').then((m) => m.setAutoInspectorPreference(v)), on);
        await autoInspector(false);
        await page.evaluate(() => globalThis.vantrel.store.emit('shape-insert', { shape: 'circle' }));
        await page.mouse.move(900, 600);
        await page.mouse.down();
        await page.mouse.move(920, 605, { steps: 3 });
        await page.mouse.move(940, 610, { steps: 3 });
        await page.mouse.up();
        let list = await shapes();
        assert.equal(list.length, 1);
        assert.deepEqual([list[0].shape, list[0].x, list[0].y, list[0].w, list[0].h], ['circle', 700, 400, 40, 40]);
        // Click without a drag: nothing placed, the sentence says why.
        await page.evaluate(() => globalThis.vantrel.store.emit('shape-insert', { shape: 'line' }));
        await page.mouse.click(1000, 300);
        await waitFor(
          async () =>
            (await notices(page)).some((t) =>
              t.startsWith('Nothing placed — a Straight line is drawn by dragging at least 12 pixels'),
            ),
          5000,
          'the refusal',
        );
        await page.evaluate(() => globalThis.vantrel.renderer.drawNow());
        // An outline circle is held by its rim.
        await page.mouse.move(901, 620);
        await page.mouse.down();
        await page.mouse.move(941, 640, { steps: 4 });
        await page.mouse.up();
        list = await shapes();
        assert.deepEqual([list[0].x, list[0].y], [740, 420]);
        // The frame and its badge are placed on the next animation frame after the move.
        await page
          .waitForFunction(() => document.querySelector('.shape-rotate')?.hidden === false, null, { timeout: 3000 })
          .catch(() => {});
        const badge = await page.evaluate(() => {
          const r = document.querySelector('.shape-rotate').getBoundingClientRect();
          return {
            x: r.left + r.width / 2,
            y: r.top + r.height / 2,
            hidden: document.querySelector('.shape-rotate').hidden,
          };
        });
        assert.equal(badge.hidden, false);
        await page.keyboard.down('Shift');
        await page.mouse.move(badge.x, badge.y);
        await page.mouse.down();
        await page.mouse.move(badge.x + 30, badge.y + 8, { steps: 4 });
        await page.mouse.up();
        await page.keyboard.up('Shift');
        list = await shapes();
        assert.ok(list[0].rotation % 15 === 0 && list[0].rotation !== 0, String(list[0].rotation));
        await page.waitForTimeout(50);
        const b2 = await page.evaluate(() => {
          const r = document.querySelector('.shape-rotate').getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        });
        await page.mouse.dblclick(b2.x, b2.y);
        list = await shapes();
        assert.equal(list[0].rotation, 0);
        const labels = (await state(page)).labels;
        assert.deepEqual(
          labels.filter((l) => l !== 'rotate shape'),
          ['insert Circle', 'move shape', 'straighten shape'],
        );
        await autoInspector(true);
      }),
  );

  test(
    'Ctrl toggles, Shift adds, a background click clears; the chevron folds a branch in one step; Escape ends a move without writing',
    T,
    () =>
      onPage(async (page, ids) => {
        const [a, b, f] = [await centre(page, ids.A), await centre(page, ids.B), await centre(page, ids.F)];
        await page.mouse.click(a.x, a.y);
        await page.keyboard.down('Shift');
        await page.mouse.click(b.x, b.y);
        await page.keyboard.up('Shift');
        await page.keyboard.down('Control');
        await page.mouse.click(f.x, f.y);
        await page.mouse.click(a.x, a.y);
        await page.keyboard.up('Control');
        assert.deepEqual((await state(page)).selection.sort(), [ids.B, ids.F].sort());
        await page.mouse.click(1200, 700);
        assert.deepEqual((await state(page)).selection, []);
        const chevron = await page.evaluate((id) => {
          const r = globalThis.vantrel.renderer.nodeElement(id).querySelector('.node-chevron').getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }, ids.A);
        await page.mouse.click(chevron.x, chevron.y);
        let s = await state(page);
        assert.deepEqual([s.labels, s.nodes[ids.A].collapsed], [['toggle collapse'], true]);
        await page.mouse.move(f.x, f.y);
        await page.mouse.down();
        await page.mouse.move(f.x + 60, f.y + 30, { steps: 4 });
        await page.keyboard.press('Escape');
        await page.mouse.up();
        s = await state(page);
        assert.deepEqual([s.labels.length, s.nodes[ids.F].x, s.nodes[ids.F].y], [1, 0, 400]);
      }),
  );
});
