// Search, lenses and the command palette on the real page in Chromium through the page test
// host, driven with real keys and pointer presses: the dock's search button and Ctrl+F open
// the panel, typing ranks the cards, a pick flies to the card (unfolding what hides it),
// dimming fades the rest, lenses are saved and applied, the index follows 200 commits, a
// malformed board is reported in the panel, and Ctrl+K runs commands by name.
import { describe, test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openBoard } from './lib/picker.js';
import { waitFor } from './lib/page_host.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

// Lays a known board on the page's store (one undo-free start) and answers the card ids.
async function seed(page) {
  return page.evaluate(async () => {
    const M = await import('/src/model/model.js');
    const { store, renderer } = globalThis.vantrel;
    const ids = {};
    store.mutate('seed', (d) => {
      for (const id of [...d.roots]) M.removeSubtree(d, id);
      const add = (key, text, parentId, x, y, extra = {}) => {
        const n = M.makeNode(d, { text, parentId, x, y, ...extra });
        ids[key] = n.id;
        return n.id;
      };
      add('project', 'Project', null, 0, 0);
      add('plan', 'Plan', ids.project, 260, -240);
      add('planB', 'plan b', ids.project, 260, -160);
      add('myPlan', 'my plan', ids.project, 260, -80);
      add('airplane', 'airplane', ids.project, 260, 0, { status: 'blocked' });
      add('cafe', 'Café menu', ids.project, 260, 80, { status: 'blocked' });
      add('outer', 'Outer', ids.project, 260, 160);
      add('inner', 'Inner', ids.outer, 520, 160);
      add('hidden', 'Hidden target', ids.inner, 780, 160);
      add('far', 'Far away', null, 2600, 1800);
      d.nodes[ids.outer].collapsed = true;
      d.nodes[ids.inner].collapsed = true;
    });
    store.resetHistory();
    store.setSelection([]);
    renderer.drawNow();
    renderer.fit();
    return ids;
  });
}

describe('search, lenses and the palette in Chromium', () => {
  let run, browser;
  let host;
  let page;
  let errors;
  before(async () => {
    run = await openHostAndBrowser();
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
  });
  // Each case's page loads in the file's one kept tab, handed over as a new tab would be.
  beforeEach(async () => {
    page = await browser.keptPage(host.url);
    errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewportSize({ width: 1360, height: 880 });
    await openBoard(page, host.url);
    await waitFor(
      () => page.evaluate(() => Boolean(globalThis.vantrel?.search && globalThis.vantrel?.palette)),
      20000,
      'the booted page',
    );
    await page.evaluate(() => localStorage.removeItem('vantrel.lenses.v1'));
  });
  afterEach(() => assert.deepEqual(errors, []));

  const visible = (sel) =>
    page.evaluate((s) => {
      const e = document.querySelector(s);
      return Boolean(e && !e.hidden && e.getClientRects().length);
    }, sel);
  const rows = () =>
    page.evaluate(() =>
      [...document.querySelectorAll('.search-row')].map((r) => r.querySelector('.search-row-text').textContent),
    );
  const foot = () => page.evaluate(() => document.querySelector('.search-count').textContent);
  const active = () => page.evaluate(() => document.activeElement?.className ?? '');
  const notices = () =>
    page.evaluate(() => [...document.querySelectorAll('#noticeHost [data-notice]')].map((n) => n.textContent));
  const lastLabel = () =>
    page.evaluate(() => {
      const { log } = globalThis.vantrel.store;
      return log.entryOf(log.head())?.label ?? null;
    });
  async function openByButton() {
    const button = page.locator('[data-chrome-key="search"]');
    const box = await button.boundingBox();
    await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
    await page.mouse.down();
    await page.mouse.up();
    await waitFor(() => visible('.search-panel'), 3000, 'the search panel');
  }

  test('the dock button and Ctrl+F open it; typing ranks; a pick flies to the card', { timeout: 60000 }, async () => {
    const ids = await seed(page);
    assert.equal(await visible('.search-panel'), false);
    const utilityOpen = () => page.evaluate(() => vantrel.chrome.layout.isOpen('utility'));
    assert.equal(await utilityOpen(), false);
    await openByButton();
    assert.equal(await active(), 'search-field');
    // The frame knows at once that the panel shows, before any board change.
    await waitFor(utilityOpen, 2000, 'the utility surface open');
    assert.equal(await page.getAttribute('.search-field', 'placeholder'), 'Find a node…');
    assert.match(
      await page.textContent('.search-empty'),
      /^Type to find a card\. Filters: status: · type: · source: · has: · is: · in: · depth: · due:$/,
    );

    await page.keyboard.type('plan');
    // Painted from the bottom up: the best result stands next to the field.
    assert.deepEqual(await rows(), ['airplane', 'my plan', 'plan b', 'Plan']);
    assert.equal(await foot(), '4 matches');
    assert.equal(
      await page.evaluate(() => document.querySelector('.search-row.on .search-row-text').textContent),
      'Plan',
    );
    assert.equal(
      await page.evaluate(() => document.querySelector('.search-row .search-row-path').textContent),
      'Project',
    );
    // The panel rises above the dock's search button.
    const [panel, button] = await page.evaluate(() =>
      [document.querySelector('.search-panel'), document.querySelector('[data-chrome-key="search"]')].map((e) =>
        e.getBoundingClientRect().toJSON(),
      ),
    );
    assert.ok(panel.bottom <= button.top - 7, `panel bottom ${panel.bottom} above the button top ${button.top}`);
    await page.screenshot({ path: path.join(ARTIFACTS, 'search-panel-results.png') });

    await page.keyboard.press('ArrowUp');
    assert.equal(
      await page.evaluate(() => document.querySelector('.search-row.on .search-row-text').textContent),
      'plan b',
    );
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(
      await page.evaluate(() => document.querySelectorAll('.search-row.on').length),
      0,
      'below the best there is no row',
    );
    await page.keyboard.press('ArrowUp');
    await page.keyboard.press('Enter');
    assert.equal(await visible('.search-panel'), false);
    await waitFor(async () => !(await utilityOpen()), 2000, 'the utility surface closed');
    const landed = await page.evaluate((id) => {
      const { store, renderer } = globalThis.vantrel;
      const card = renderer.nodeElement(id).getBoundingClientRect();
      const view = renderer.viewport.getBoundingClientRect();
      return {
        selected: [...store.selection],
        dx: card.left + card.width / 2 - (view.left + view.width / 2),
        dy: card.top + card.height / 2 - (view.top + view.height / 2),
      };
    }, ids.plan);
    assert.deepEqual(landed.selected, [ids.plan]);
    assert.ok(Math.abs(landed.dx) <= 2 && Math.abs(landed.dy) <= 2, JSON.stringify(landed));

    // The key opens it again with the last query selected.
    await page.keyboard.press('Control+f');
    await waitFor(() => visible('.search-panel'), 3000, 'the panel by its key');
    assert.equal(
      await page.evaluate(() => {
        const f = document.querySelector('.search-field');
        return f.value.slice(f.selectionStart, f.selectionEnd);
      }),
      'plan',
    );

    // A card inside two folded branches: one change unfolds both and says so.
    await page.keyboard.type('hidden');
    assert.deepEqual(await rows(), ['Hidden target folded']);
    await page.keyboard.press('Enter');
    assert.equal(await lastLabel(), 'reveal "Hidden target"');
    assert.ok(
      (await notices()).includes('Unfolded 2 branches to show this card. Ctrl+Z puts them back.'),
      (await notices()).join(' | '),
    );
    assert.deepEqual(
      await page.evaluate((i) => [i.outer, i.inner].map((id) => globalThis.vantrel.store.doc.nodes[id].collapsed), ids),
      [false, false],
    );
    await page.evaluate(() => globalThis.vantrel.store.undo());
    assert.deepEqual(
      await page.evaluate((i) => [i.outer, i.inner].map((id) => globalThis.vantrel.store.doc.nodes[id].collapsed), ids),
      [true, true],
    );

    // Escape closes and gives the focus back.
    await openByButton();
    await page.keyboard.press('Escape');
    assert.equal(await visible('.search-panel'), false);
  });

  test('chips, dimming, accents, the cap of 60 rows, a row pressed with the pointer', { timeout: 60000 }, async () => {
    const ids = await seed(page);
    await openByButton();
    await page.keyboard.type('cafe');
    assert.deepEqual(await rows(), ['Café menu']);
    await page.fill('.search-field', 'plan');

    // Dimming: every card not among the results fades, results do not; a camera move keeps it.
    await page.click('.search-dim');
    assert.equal(await active(), 'search-field', 'the box does not take the focus');
    const opacities = () =>
      page.evaluate(
        (i) =>
          Object.fromEntries(
            Object.entries(i).map(([k, id]) => [k, globalThis.vantrel.renderer.nodeElement(id)?.style.opacity ?? null]),
          ),
        ids,
      );
    let o = await opacities();
    assert.deepEqual([o.project, o.cafe, o.plan, o.airplane], ['0.18', '0.18', '', '']);
    await page.screenshot({ path: path.join(ARTIFACTS, 'search-panel-dimming.png') });
    await page.evaluate((id) => {
      const { renderer, store } = globalThis.vantrel;
      const n = store.doc.nodes[id];
      renderer.setCamera({ x: 400 - n.x, y: 300 - n.y, scale: 1 });
      renderer.drawNow();
    }, ids.far);
    assert.equal((await opacities()).far, '0.18', 'a card drawn after a camera move is faded');
    await page.keyboard.press('Escape');
    o = await opacities();
    assert.deepEqual(
      [o.project, o.far].map((v) => v ?? ''),
      ['', ''],
      'closing removes the fading',
    );

    // Chips: switching off name and files leaves body, which cannot be switched off.
    await openByButton();
    await page.fill('.search-field', 'plan');
    await page.click('.util-chip[data-field="text"]');
    await page.click('.util-chip[data-field="files"]');
    await page.click('.util-chip[data-field="body"]');
    assert.deepEqual(await page.evaluate(() => globalThis.vantrel.search.chips().map((c) => [c.chip, c.on])), [
      ['name', false],
      ['files', false],
      ['body', true],
    ]);
    assert.match(await page.textContent('.search-empty'), /^Nothing on this board matches\.$/);
    assert.equal(await foot(), 'no matches');
    await page.click('.util-chip[data-field="text"]');

    // 75 matches: 60 rows and the count says so.
    await page.evaluate(async () => {
      const M = await import('/src/model/model.js');
      globalThis.vantrel.store.mutate('many', (d) => {
        for (let i = 0; i < 75; i++) M.makeNode(d, { text: `item ${i}`, x: 3000 + i * 10, y: 0 });
      });
    });
    await page.fill('.search-field', 'item');
    assert.equal(await foot(), '75 matches · showing 60');
    assert.equal((await rows()).length, 60);

    // A row pressed with the pointer goes to its card.
    await page.fill('.search-field', 'my plan');
    const row = await page.locator('.search-row').last().boundingBox();
    await page.mouse.click(row.x + 20, row.y + row.height / 2);
    assert.deepEqual(await page.evaluate(() => [...globalThis.vantrel.store.selection]), [ids.myPlan]);
    assert.equal(await visible('.search-panel'), false);
  });

  test('a lens is saved from the search box, applied and forgotten', { timeout: 60000 }, async () => {
    await seed(page);
    await openByButton();
    assert.match(await page.textContent('.util-lenses'), /lenses\s*none saved yet\s*\+ save/);
    await page.click('.util-chip-save');
    assert.ok((await notices()).includes('There is nothing in the search box to save.'));

    await page.keyboard.type('status:blocked');
    assert.deepEqual(await rows(), ['Café menu', 'airplane']);
    await page.click('.util-chip-save');
    await waitFor(() => visible('.modal-back'), 3000, 'the name box');
    assert.match(await page.textContent('.modal-back'), /Name this lens/);
    await page.keyboard.type('Blocked  work');
    await page.keyboard.press('Enter');
    await waitFor(async () => (await notices()).includes('Lens "Blocked work" saved.'), 3000, 'the saved notice');
    assert.equal(await visible('.search-panel'), true, 'the name box is no press outside the panel');
    const stored = await page.evaluate(() => [
      JSON.parse(localStorage.getItem('vantrel.lenses.v1')),
      globalThis.vantrel.store.doc.identity.id,
    ]);
    assert.deepEqual(stored[0], { [stored[1]]: [{ name: 'Blocked work', query: 'status:blocked' }] });

    // Clear, close, then apply the lens with the panel closed: it opens with the query and dims.
    await page.click('.util-chip-clear');
    assert.equal(await page.inputValue('.search-field'), '');
    await page.keyboard.press('Escape');
    await page.evaluate(() => globalThis.vantrel.search.lenses.ops.apply('blocked work'));
    assert.equal(await visible('.search-panel'), true);
    assert.equal(await page.inputValue('.search-field'), 'status:blocked');
    assert.equal(await page.evaluate(() => globalThis.vantrel.search.isDimming()), true);
    assert.equal(await page.getAttribute('[data-lens="Blocked work"]', 'aria-pressed'), 'true');
    await page.screenshot({ path: path.join(ARTIFACTS, 'search-panel-lens.png') });

    // Applying from the rail and forgetting it.
    await page.fill('.search-field', 'plan');
    await page.click('[data-lens="Blocked work"]');
    assert.equal(await page.inputValue('.search-field'), 'status:blocked');
    await page.click('.util-chip-forget');
    assert.match(await page.textContent('.util-lenses'), /none saved yet/);
    assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel.lenses.v1'))), {});
  });

  test('the index follows 200 seeded commits while the panel is open', { timeout: 60000 }, async () => {
    await seed(page);
    await openByButton();
    await page.keyboard.type('plan');
    const outcome = await page.evaluate(async () => {
      const M = await import('/src/model/model.js');
      const S = await import('/src/search/search.js');
      const { store, search } = globalThis.vantrel;
      let a = 12345;
      const rnd = () => {
        a = (a * 1103515245 + 12345) % 2147483648;
        return a / 2147483648;
      };
      const pick = (list) => list[Math.floor(rnd() * list.length)];
      let commits = 0;
      for (let guard = 0; commits < 200 && guard < 2000; guard++) {
        const ids = Object.keys(store.doc.nodes);
        const id = pick(ids);
        const rev = store.doc.rev;
        const kind = Math.floor(rnd() * 8);
        if (kind === 0)
          store.mutate('add', (d) =>
            M.makeNode(d, { text: pick(['plan x', 'café', 'new']), parentId: rnd() < 0.8 ? id : null }),
          );
        else if (kind === 1)
          store.mutate('rename', (d) => M.setField(d, id, 'text', pick(['Plan', 'airplane', '', 'Über plan'])));
        else if (kind === 2) store.mutate('status', (d) => M.setField(d, id, 'status', pick(['', 'todo', 'blocked'])));
        else if (kind === 3) {
          const to = pick(ids);
          if (M.canReparent(store.doc, id, to)) store.mutate('reparent', (d) => M.reparent(d, id, to));
        } else if (kind === 4 && ids.length > 12) store.mutate('remove', (d) => M.removeSubtree(d, id));
        else if (kind === 5) store.undo();
        else if (kind === 6) store.redo();
        else store.mutate('fold', (d) => M.setField(d, id, 'collapsed', rnd() < 0.5));
        if (store.doc.rev !== rev) commits += 1;
      }
      const view = (index) =>
        JSON.stringify(
          [...index]
            .sort(([x], [y]) => (x < y ? -1 : 1))
            .map(([, r]) => ({
              id: r.id,
              depth: r.depth,
              kidCount: r.kidCount,
              text: r.text,
              status: r.status,
              hay: r.hay,
              path: r.path,
              haystackPath: r.haystackPath,
            })),
        );
      const kept = search.index();
      return {
        commits,
        kept: kept ? view(kept) : null,
        fresh: view(S.createIndex(store.doc)),
        rows: document.querySelectorAll('.search-row').length,
      };
    });
    assert.equal(outcome.commits, 200);
    assert.ok(outcome.kept, 'the panel kept its index');
    assert.equal(outcome.kept, outcome.fresh);
  });

  test('a malformed board is reported in the panel, never thrown', { timeout: 30000 }, async () => {
    const shown = await page.evaluate(async () => {
      const { mountSearch } = await import('/src/search/search.js');
      const listeners = new Map();
      const broken = {
        doc: { roots: [], nodes: { a: { id: 'a', kids: [] }, b: 5 } },
        selection: new Set(),
        on(event, fn) {
          listeners.set(event, fn);
          return () => listeners.delete(event);
        },
        emit(event, payload) {
          listeners.get(event)?.(payload);
        },
        setSelection() {},
      };
      const panel = mountSearch({ store: broken, renderer: null });
      panel.open();
      const field = panel.element.querySelector('.search-field');
      field.value = 'anything';
      field.dispatchEvent(new Event('input'));
      const out = [
        panel.element.querySelector('.search-empty').textContent,
        panel.element.querySelector('.search-count').textContent,
      ];
      panel.destroy();
      return out;
    });
    const sentence = 'This board cannot be searched: Board node "b" is not an object. (nodes.b)';
    assert.deepEqual(shown, [sentence, sentence]);
  });

  test('the palette opens on Ctrl+K, filters, and runs a command', { timeout: 60000 }, async () => {
    const ids = await seed(page);
    await page.mouse.click(5, 400);
    await page.keyboard.press('Control+k');
    await waitFor(() => visible('.menu-palette'), 3000, 'the palette');
    assert.equal(await active(), 'palette-field');
    assert.equal(await page.getAttribute('.palette-field', 'placeholder'), 'Type a command…');
    assert.equal(await page.textContent('.palette-foot'), '↑↓ move · ↵ run · esc close');
    const labels = () =>
      page.evaluate(() => [...document.querySelectorAll('.menu-palette .menu-option-label')].map((e) => e.textContent));
    assert.ok((await labels()).includes('Export: Markdown outline'), 'the export rows are listed');
    assert.ok(
      (await page.evaluate(() => document.querySelectorAll('.menu-palette .menu-sep').length)) > 3,
      'groups are separated',
    );

    await page.keyboard.type('fit');
    assert.deepEqual(await labels(), ['Fit to screen  ·  View']);
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.press('Backspace');
    await page.keyboard.type('zo in');
    assert.deepEqual(await labels(), ['Zoom in  ·  View']);
    await page.screenshot({ path: path.join(ARTIFACTS, 'command-palette.png') });
    const scale = () => page.evaluate(() => globalThis.vantrel.renderer.camera.scale);
    const before = await scale();
    await page.keyboard.press('Enter');
    assert.equal(await visible('.menu-palette'), false);
    const after = await scale();
    assert.ok(Math.abs(after / before - 1.2) < 2e-3, `${before} -> ${after}`);

    // Add child under the selected card, by keys.
    await page.evaluate((id) => globalThis.vantrel.store.setSelection([id]), ids.plan);
    await page.keyboard.press('Control+k');
    await page.keyboard.type('add child');
    await page.keyboard.press('Enter');
    assert.equal(await lastLabel(), 'add child');
    const child = await page.evaluate(() => {
      const { store } = globalThis.vantrel;
      const id = [...store.selection][0];
      return store.doc.nodes[id].parentId;
    });
    assert.equal(child, ids.plan);

    // A row pressed with the pointer runs it; nothing matching says so.
    await page.keyboard.press('Control+k');
    await page.keyboard.type('zzzz');
    assert.equal(await page.textContent('.palette-empty'), 'No command by that name.');
    await page.fill('.palette-field', 'find');
    const row = await page.locator('.menu-palette .menu-option').first().boundingBox();
    await page.mouse.click(row.x + 30, row.y + row.height / 2);
    await waitFor(() => visible('.search-panel'), 3000, 'the search panel from the palette');
    assert.equal(await visible('.menu-palette'), false);
    await page.keyboard.press('Escape');

    // Escape closes the palette and the focus goes back.
    await page.keyboard.press('Control+k');
    await page.keyboard.press('Escape');
    assert.equal(await visible('.menu-palette'), false);
  });
});
