// The menu toolkit in Chromium through the page host: flyouts with submenus and their
// corridor, owners, the keyboard, placement clear of the frame, and select boxes that filter.
import { describe, test, before, after, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './lib/page_host.js';
import { menusPageDir } from './lib/menus_page.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

const centre = (r) => [r.x + r.w / 2, r.y + r.h / 2];
const inside = (outer, inner) =>
  inner.x >= outer.x - 0.5 &&
  inner.y >= outer.y - 0.5 &&
  inner.x + inner.w <= outer.x + outer.w + 0.5 &&
  inner.y + inner.h <= outer.y + outer.h + 0.5;
const overlaps = (a, b) => a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;

describe('menus in Chromium through the page host', () => {
  let run, browser;
  let host;
  let page;
  before(async () => {
    run = await openHostAndBrowser({ pageDir: menusPageDir() });
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
  });
  // Each case's page loads in the file's one kept tab, handed over as a new tab would be.
  beforeEach(async () => {
    page = await browser.keptPage(host.url);
    // An exception thrown in an event handler is no console line: count it as one.
    page.on('pageerror', (error) => page.consoleLines.push(`error: ${error.message}`));
    await page.setViewportSize({ width: 1360, height: 880 });
    await page.goto(new URL('?quiet', host.url).href);
    await waitFor(() => page.evaluate(() => Boolean(window.menusTest)), 10000, 'the menu page');
  });
  afterEach(async () => {
    const errors = page.consoleLines.filter((l) => l.startsWith('error'));
    assert.deepEqual(errors, [], 'no console errors');
  });

  const surfaces = () => page.evaluate(() => window.menusTest.surfaces());
  const events = (name) => page.evaluate((n) => window.menusTest.events.filter((e) => !n || e.name === n), name);
  const box = (id) => page.evaluate((i) => window.menusTest.box(i), id);
  const rowBox = (optionId) =>
    page.evaluate((o) => {
      const r = document.querySelector(`.menu-option[data-option-id="${o}"]`).getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    }, optionId);
  const click = async (r) => page.mouse.click(...centre(r));

  test('a menu with a submenu: hover opens it, the corridor keeps it, a click picks and everything closes', async () => {
    await click(await box('file'));
    let [menu] = await surfaces();
    const file = await box('file');
    const topbar = await box('topbar');
    assert.equal(menu.side, 'bottom');
    // The frame's tool pad sits under the top bar's start: the menu slides just past it.
    const toolpad = await page.evaluate(() => window.menusTest.layout.rect('toolpad'));
    assert.ok(file.x < toolpad.right);
    assert.equal(menu.rect.x, toolpad.right + 4, 'just beside the tool pad');
    assert.ok(menu.rect.y >= topbar.y + topbar.h, 'never under the top bar');
    assert.ok(menu.rect.w >= 180 && menu.rect.w <= 380);
    assert.deepEqual(
      menu.rows.map((r) => r.id),
      ['new', 'open', 'recent', 'export', 'rename', 'history', 'delete'],
    );
    assert.equal(menu.rows.find((r) => r.id === 'recent').disabled, true);
    assert.equal(
      await page.evaluate(() => document.querySelector('[data-option-id="recent"]').title),
      'No board was opened before',
    );
    assert.equal(await page.evaluate(() => document.querySelectorAll('.menu-surface .menu-sep').length), 1);

    const exportRow = await rowBox('export');
    await page.mouse.move(exportRow.x + 20, exportRow.y + exportRow.h / 2, { steps: 3 });
    let all = await surfaces();
    assert.equal(all.length, 2, 'the submenu opened on hover');
    const sub = all[1];
    assert.equal(sub.depth, '1');
    assert.ok(sub.rect.x >= exportRow.x + exportRow.w, 'to the right of its row');
    assert.equal(all[0].rows.find((r) => r.id === 'export').expanded, 'true');
    assert.deepEqual(
      sub.rows.map((r) => r.id),
      ['markdown', 'opml', 'csv', 'picture'],
    );
    await page.evaluate(() => document.fonts.ready);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'menus-chromium-flyout.png') });

    // Travel diagonally from the export row down to the submenu's third row: the pointer crosses
    // "rename" and "history", which must not take the submenu away.
    const csv = await rowBox('csv');
    await page.mouse.move(exportRow.x + exportRow.w - 6, exportRow.y + exportRow.h / 2);
    await page.mouse.move(csv.x + 10, csv.y + csv.h / 2, { steps: 12 });
    all = await surfaces();
    assert.equal(all.length, 2, 'the corridor kept the submenu open');
    assert.equal(all[0].rows.find((r) => r.id === 'export').active, true);
    assert.equal(all[1].rows.find((r) => r.id === 'csv').active, true);

    // Straight down the menu, outside the corridor: the row under the pointer wins.
    const history = await rowBox('history');
    await page.mouse.move(history.x + 20, history.y + history.h / 2, { steps: 2 });
    await page.mouse.move(history.x + 24, history.y + history.h / 2, { steps: 2 });
    all = await surfaces();
    assert.equal(all.length, 1, 'leaving the corridor over another row closes the submenu');
    assert.equal(all[0].rows.find((r) => r.id === 'history').active, true);

    await page.mouse.move(exportRow.x + 20, exportRow.y + exportRow.h / 2, { steps: 2 });
    await page.mouse.move(exportRow.x + exportRow.w - 4, exportRow.y + exportRow.h / 2, { steps: 2 });
    await click(await rowBox('csv'));
    assert.deepEqual(await surfaces(), []);
    const picks = await events('pick');
    assert.deepEqual(picks, [{ name: 'pick', id: 'csv', from: 'file' }]);
    assert.equal((await events('closed')).length, 1);
    assert.equal(
      await page.evaluate(
        () => window.menusTest.hasOwner('topbar-menu') || window.menusTest.hasOwner('topbar-menu::sub1'),
      ),
      false,
    );
  });

  test("keys drive the deepest level and never reach the page's shortcuts", async () => {
    await click(await box('file'));
    const active = async (level = 0) => (await surfaces())[level]?.rows.find((r) => r.active)?.id;
    assert.equal(await active(), 'new');
    // What a screen reader is told: a menu of menu items, a row with a submenu says so, and the
    // button that opened it is expanded while it shows.
    const roles = () =>
      page.evaluate(() => {
        const menu = document.querySelector('.menu-flyout:not([hidden])');
        const opener = document.querySelector('[aria-controls]');
        return {
          menu: menu?.getAttribute('role'),
          rows: [...new Set([...(menu?.querySelectorAll('.menu-option') ?? [])].map((r) => r.getAttribute('role')))],
          sub: menu?.querySelector('[data-submenu]')?.getAttribute('aria-haspopup'),
          selected: menu?.querySelectorAll('[aria-selected]').length,
          opener: opener ? [opener.getAttribute('aria-haspopup'), opener.getAttribute('aria-expanded')] : null,
        };
      });
    assert.deepEqual(await roles(), {
      menu: 'menu',
      rows: ['menuitem'],
      sub: 'menu',
      selected: 0,
      opener: ['menu', 'true'],
    });
    await page.keyboard.press('ArrowUp');
    assert.equal(await active(), 'delete', 'wraps to the last row');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await active(), 'export', 'the disabled row is skipped');
    await page.keyboard.press('ArrowRight');
    assert.equal((await surfaces()).length, 2);
    assert.equal(await active(1), 'markdown', 'a submenu opened by key starts on its first row');
    await page.keyboard.press('End');
    await page.keyboard.press('Enter');
    assert.equal((await surfaces()).length, 3, 'Enter on a row with a submenu opens it');
    assert.equal(await active(2), 'png');
    await page.keyboard.press('ArrowLeft');
    assert.equal((await surfaces()).length, 2);
    await page.keyboard.press('Escape');
    assert.equal((await surfaces()).length, 1, 'Escape closes the deepest level first');
    await page.keyboard.press('h');
    assert.equal(await active(), 'history', 'typeahead');
    await page.keyboard.press('Escape');
    assert.deepEqual(await surfaces(), []);
    assert.equal(
      await page.evaluate(() => document.querySelectorAll('[aria-expanded="true"], [aria-controls]').length),
      0,
      'closed, the opener says so',
    );
    assert.deepEqual(await events('pick'), [], 'closed without a pick');
    assert.deepEqual(await events('page-key'), [], 'no key reached the page');
    await page.keyboard.press('x');
    assert.deepEqual(
      (await events('page-key')).map((e) => e.key),
      ['x'],
      'with the menu gone keys reach the page again',
    );

    await click(await box('file'));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual(
      (await events('pick')).map((e) => e.id),
      ['open'],
    );
    assert.deepEqual(await surfaces(), []);
  });

  test('one menu per owner key; a context menu opens right of the point beside it; a press outside dismisses', async () => {
    await click(await box('file'));
    await click(await box('more'));
    let all = await surfaces();
    assert.equal(all.length, 1, 'the dock menu replaced the file menu under the same key');
    assert.ok(all[0].rows.some((r) => r.id === 'radar'));
    const dock = await box('dock');
    const more = await box('more');
    assert.equal(all[0].side, 'top', 'the dock menu opens above the dock');
    assert.ok(all[0].rect.y + all[0].rect.h <= dock.y);
    assert.ok(Math.abs(all[0].rect.x + all[0].rect.w - (more.x + more.w)) < 0.6, "aligned at the button's end");

    await page.mouse.click(400, 500, { button: 'right' });
    all = await surfaces();
    assert.equal(all.length, 1, 'the right press outside dismissed the dock menu, then the context menu opened');
    assert.equal(all[0].side, 'right');
    assert.ok(Math.abs(all[0].rect.x - 405) < 0.6 && Math.abs(all[0].rect.y - 500) < 0.6, JSON.stringify(all[0].rect));
    // A select box's own key leaves the context menu alone.
    await page.evaluate(() => window.menusTest.inside.open());
    assert.equal((await surfaces()).length, 2);
    await page.mouse.click(700, 300);
    assert.deepEqual(await surfaces(), [], 'a press outside closes both');
    assert.equal(
      await page.evaluate(() => document.querySelectorAll('.menu-point-anchor').length),
      0,
      'the point anchor went with its menu',
    );
  });

  test('a menu that would cover the open inspector slides beside it; one opened inside it may overlap it', async () => {
    await click(await box('view'));
    await click(await rowBox('inspector'));
    const inspector = await box('inspector');
    assert.equal(inspector.x, 1360 - 440);
    const viewMenu = await page.evaluate(() => {
      const b = document.getElementById('view');
      b.style.marginLeft = '760px';
      return true;
    });
    assert.ok(viewMenu);
    const view = await box('view');
    await click(view);
    const [menu] = await surfaces();
    assert.equal(overlaps(menu.rect, inspector), false, JSON.stringify({ menu: menu.rect, inspector }));
    assert.ok(Math.abs(menu.rect.x + menu.rect.w - (inspector.x - 4)) < 0.6, 'just beside it');
    assert.equal(menu.rows.find((r) => r.id === 'inspector').selected, true, 'the marked row shows its check');
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.menusTest.inside.open());
    const [list] = await surfaces();
    const trigger = await page.evaluate(() => {
      const r = window.menusTest.inside.elements.trigger.getBoundingClientRect();
      return { x: r.left, y: r.top };
    });
    assert.equal(list.rect.x, trigger.x, 'opened from inside the panel, it stays at its trigger');
    assert.ok(overlaps(list.rect, inspector));
  });

  test('a select of 30 rows filters; no match shows one disabled row; a keyboard choice returns the focus', async () => {
    const trigger = await page.evaluate(() => {
      const r = window.menusTest.picker.elements.trigger.getBoundingClientRect();
      return {
        x: r.left,
        y: r.top,
        w: r.width,
        h: r.height,
        face: r.width && window.menusTest.picker.elements.trigger.textContent,
      };
    });
    assert.match(trigger.face, /^Down/);
    await click(trigger);
    const focus = () => page.evaluate(() => document.activeElement.className);
    assert.equal(await focus(), 'menu-search', 'the filter field takes the focus');
    assert.equal(await page.evaluate(() => document.activeElement.placeholder), 'Type to filter');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('aria-label')), 'Filter Layout');
    let [list] = await surfaces();
    assert.equal(list.rows.length, 30);
    assert.equal(list.rows.find((r) => r.selected).id, 'l1');

    await page.keyboard.type('  zz ');
    [list] = await surfaces();
    assert.deepEqual(
      list.rows.map((r) => [r.label, r.disabled]),
      [['No match for \u201czz\u201d', true]],
    );
    await page.keyboard.press('Enter');
    assert.equal((await surfaces()).length, 1, 'Enter on the no-match row does nothing');
    assert.deepEqual(await events('change'), []);

    await page.keyboard.press('Control+A');
    await page.keyboard.type('ber');
    [list] = await surfaces();
    assert.deepEqual(
      list.rows.map((r) => r.label),
      ['Blueberry grid', 'Berry cluster'],
    );
    assert.equal(
      await page.evaluate(() => document.activeElement.getAttribute('aria-activedescendant')),
      await page.evaluate(() => document.querySelector('.menu-option[data-active="true"]').id),
    );
    await page.evaluate(() => document.fonts.ready);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'menus-chromium-select-filter.png') });
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    assert.deepEqual(await surfaces(), []);
    assert.deepEqual(await events('change'), [{ name: 'change', select: 'picker', id: 'l16' }]);
    assert.equal(await page.evaluate(() => document.activeElement === window.menusTest.picker.elements.trigger), true);
    assert.equal(
      await page.evaluate(() => window.menusTest.picker.elements.trigger.textContent.startsWith('Berry cluster')),
      true,
    );
    // Its name says what it is and holds the words it shows, so a user who speaks them reaches it.
    assert.equal(
      await page.evaluate(() => window.menusTest.picker.elements.trigger.getAttribute('aria-label')),
      'Layout: Berry cluster',
    );

    // Open again: the filter starts empty and every row is back, the choice marked.
    await page.keyboard.press('ArrowDown');
    [list] = await surfaces();
    assert.equal(list.rows.length, 30);
    assert.equal(list.rows.find((r) => r.active).id, 'l16');
    await page.keyboard.press('Escape');
    assert.deepEqual(await surfaces(), []);
    assert.equal(await page.evaluate(() => document.activeElement === window.menusTest.picker.elements.trigger), true);
    await page.mouse.click(5, 500);
    assert.deepEqual(await events('page-key'), [], 'no key reached the page');
  });

  test('a short select answers typeahead on its trigger; a click picks; a press outside closes', async () => {
    await page.evaluate(() => window.menusTest.small.elements.trigger.focus());
    assert.match(await page.evaluate(() => window.menusTest.small.elements.trigger.textContent), /^Pick a fruit/);
    await page.keyboard.press('b');
    let [list] = await surfaces();
    assert.equal(list.rows.find((r) => r.active).id, 'banana', 'a character opens the list and finds the row');
    assert.equal(
      await page.evaluate(() => document.querySelectorAll('.menu-search').length),
      0,
      'no filter under 12 rows',
    );
    await page.keyboard.press('b');
    await page.keyboard.press('b');
    [list] = await surfaces();
    assert.equal(list.rows.find((r) => r.active).id, 'bread');
    await page.keyboard.press('Space');
    assert.deepEqual(await surfaces(), []);
    assert.deepEqual(
      (await events('change')).map((e) => e.id),
      ['bread'],
    );

    await page.keyboard.press('Enter');
    assert.equal(
      (await surfaces()).length,
      1,
      'Enter on the trigger opens the list and the click it makes does not close it',
    );
    await click(await rowBox('cherry'));
    assert.deepEqual(await surfaces(), []);
    assert.deepEqual(
      (await events('change')).map((e) => e.id),
      ['bread', 'cherry'],
    );

    await click(
      await page.evaluate(() => {
        const r = window.menusTest.small.elements.trigger.getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
      }),
    );
    assert.equal((await surfaces()).length, 1);
    await page.mouse.click(1000, 600);
    assert.deepEqual(await surfaces(), []);
    assert.equal((await events('change')).length, 2);
  });

  test('a multiple choice keeps rows the filter hides', async () => {
    await page.evaluate(() => window.menusTest.multi.open());
    await page.keyboard.type('rad');
    let [list] = await surfaces();
    assert.deepEqual(
      list.rows.map((r) => r.id),
      ['l8'],
    );
    await page.keyboard.press('Enter');
    const [change] = await events('change');
    assert.deepEqual(change.ids, ['l1', 'l2', 'l8'], 'the hidden chosen rows stay chosen');
    [list] = await surfaces();
    assert.equal(list.rows[0].selected, true, 'a multiple choice stays open');
    await page.keyboard.press('Escape');
    assert.deepEqual(await page.evaluate(() => window.menusTest.multi.snapshot().values), ['l1', 'l2', 'l8']);
    assert.match(
      await page.evaluate(() => window.menusTest.multi.elements.trigger.textContent),
      /^Down, Right, Radial/,
    );
  });

  test('rows draw their marks from the icon set: the check when chosen, else a known icon of the row', async () => {
    const marks = () =>
      page.evaluate(() =>
        [...document.querySelectorAll('.menu-surface .menu-option')].map((row) => [
          row.dataset.optionId,
          row.querySelector('.menu-check svg')?.dataset.icon ?? '',
          row.querySelector('.menu-hint svg')?.dataset.icon ?? '',
        ]),
      );
    await click(await box('file'));
    const file = Object.fromEntries((await marks()).map(([id, mark, hint]) => [id, [mark, hint]]));
    assert.deepEqual(file.new, ['add', ''], "the row's own icon");
    assert.deepEqual(file.open, ['', ''], 'no icon, no mark');
    assert.deepEqual(file.export, ['', 'chevron'], 'a submenu shows a chevron');
    await page.keyboard.press('Escape');

    await page.evaluate(() => window.menusTest.multi.open());
    const chosen = (await marks()).filter(([, mark]) => mark === 'check').map(([id]) => id);
    assert.deepEqual(chosen, ['l1', 'l2']);
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('Enter');
    const after = (await marks()).filter(([, mark]) => mark === 'check').map(([id]) => id);
    assert.deepEqual(after, ['l1', 'l2', 'l3'], 'a new choice is marked at once');
    await page.screenshot({ path: path.join(ARTIFACTS, 'menus-chromium-select-multiple.png') });
    assert.equal(
      await page.evaluate(() => window.menusTest.multi.elements.trigger.querySelector('.menu-caret svg')?.dataset.icon),
      'chevron-down',
    );
    await page.keyboard.press('Escape');
  });

  test('a submenu whose row leaves closes alone; a menu whose anchor leaves closes itself', async () => {
    await click(await box('file'));
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    assert.equal((await surfaces()).length, 2);
    await page.evaluate(() => {
      document.querySelector('.menu-option[data-option-id="export"]').remove();
      window.dispatchEvent(new Event('resize'));
    });
    assert.equal((await surfaces()).length, 1, 'only the submenu closed');
    assert.equal(await page.evaluate(() => window.menusTest.hasOwner('topbar-menu::sub1')), false);
    await page.evaluate(() => {
      document.getElementById('file').remove();
      window.dispatchEvent(new Event('resize'));
    });
    assert.deepEqual(await surfaces(), []);
    assert.equal((await events('closed')).length, 1, 'the menu told its close once');
    assert.equal(await page.evaluate(() => window.menusTest.hasOwner('topbar-menu')), false);
  });

  test('a select keeps its value while open, keeps the filter over new options, and goes away whole', async () => {
    const snap = () => page.evaluate(() => window.menusTest.picker.snapshot());
    await page.evaluate(() => window.menusTest.picker.open());
    await page.keyboard.type('ro');
    assert.deepEqual((await snap()).shown, ['l14', 'l28'], 'Rows, Crown');
    await page.evaluate(() => window.menusTest.picker.setValue('l3'));
    assert.equal((await snap()).value, 'l1', 'ignored while open');
    await page.evaluate(() =>
      window.menusTest.picker.setOptions([
        { id: 'l1', label: 'Down' },
        { id: 'x', label: 'Rotate' },
        { id: 'y', label: 'Flat' },
        ...Array.from({ length: 10 }, (_, i) => ({ id: `z${i}`, label: `Zone ${i}` })),
      ]),
    );
    assert.deepEqual((await snap()).shown, ['x'], 'the filter still applies');
    assert.equal((await snap()).query, 'ro');
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.menusTest.picker.setValue('y'));
    assert.equal((await snap()).value, 'y');
    assert.match(await page.evaluate(() => window.menusTest.picker.elements.trigger.textContent), /^Flat/);
    assert.deepEqual(await events('change'), [], 'a value set by code is no change of the user');
    await page.evaluate(() => window.menusTest.picker.open());
    await page.evaluate(() => window.menusTest.picker.destroy());
    assert.deepEqual(await surfaces(), []);
    assert.equal(await page.evaluate(() => document.querySelector('#picker .menu-trigger')), null);
  });

  test('every floating surface stays inside the work area at a small window', async () => {
    await page.setViewportSize({ width: 960, height: 640 });
    await waitFor(() => page.evaluate(() => window.menusTest.box('more').y < 640), 5000, 'the frame at the new size');
    await click(await box('more'));
    const [menu] = await surfaces();
    const work = { x: 8, y: 48, w: 960 - 16, h: 640 - 48 - 8 };
    assert.ok(inside(work, menu.rect), JSON.stringify(menu.rect));
    await page.keyboard.press('Escape');
    await page.evaluate(() => window.menusTest.picker.open());
    const [list] = await surfaces();
    assert.ok(inside(work, list.rect), JSON.stringify(list.rect));
    assert.ok(list.rect.h <= 460, 'at most its maximum height');
    assert.deepEqual(
      await page.evaluate(() => {
        const s = document.querySelector('.menu-listbox');
        return [s.getAttribute('data-scroll'), s.scrollHeight > s.clientHeight];
      }),
      ['y', true],
      'thirty rows scroll inside it',
    );
  });

  test('Tab closes a menu and moves on; arrows it has no use for never reach the page', async () => {
    await click(await box('file'));
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowLeft');
    let [menu] = await surfaces();
    assert.equal(menu.rows.find((r) => r.active).id, 'new', 'no row has a submenu to open or close');
    assert.deepEqual(await events('page-key'), [], 'the arrows stayed in the menu');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowRight');
    await page.keyboard.press('ArrowRight');
    const levels = await surfaces();
    assert.equal(levels.length, 2, 'right on a submenu row without a submenu of its own does nothing');
    assert.equal(levels[1].rows.find((r) => r.active).id, 'markdown');
    assert.deepEqual(await events('page-key'), []);

    await page.keyboard.press('Tab');
    assert.deepEqual(await surfaces(), [], 'every level closed');
    assert.deepEqual(await events('pick'), []);
    assert.equal((await events('closed')).length, 1);
    assert.deepEqual(
      (await events('page-key')).map((e) => e.key),
      ['Tab'],
      'Tab is not taken',
    );
    assert.equal(await page.evaluate(() => document.activeElement.id), 'view', 'the focus moved on from the opener');
    await page.keyboard.press('h');
    assert.deepEqual(
      (await events('page-key')).map((e) => e.key),
      ['Tab', 'h'],
      'no menu is left taking keys',
    );
    assert.equal(await page.evaluate(() => window.menusTest.hasOwner('topbar-menu')), false);
  });

  test("pressing a menu's own button again closes it; a press that ends elsewhere leaves it open", async () => {
    const file = await box('file');
    await click(file);
    assert.equal((await surfaces()).length, 1);
    await click(file);
    assert.deepEqual(await surfaces(), [], 'closed, not opened again');
    assert.equal((await events('closed')).length, 1);
    assert.equal((await events('menu-open')).length, 1, "the button's own click handler did not run");
    await click(file);
    assert.equal((await surfaces()).length, 1, 'and the next click opens it');
    assert.equal((await events('menu-open')).length, 2);
    // Pressed on the button and let go on the board: no click, so nothing changes.
    await page.mouse.move(...centre(file));
    await page.mouse.down();
    await page.mouse.move(600, 500, { steps: 3 });
    await page.mouse.up();
    assert.equal((await surfaces()).length, 1);
    await page.mouse.click(600, 500);
    assert.deepEqual(await surfaces(), [], 'a press on the board still dismisses it');
    assert.equal((await events('menu-open')).length, 2);
  });

  test('a broken submenu list stops the menu before anything is built', async () => {
    const outcome = await page.evaluate(async () => {
      const { openFlyout } = await import('./src/menu/menu-foundation.js');
      const deep = [{ id: 'x' }, { id: 'x' }];
      try {
        openFlyout({
          at: { x: 300, y: 300 },
          items: [{ id: 'a' }, { id: 'sub', submenu: [{ id: 'inner', submenu: deep }] }],
        });
        return 'opened';
      } catch (error) {
        return error.message;
      }
    });
    assert.equal(outcome, 'menu-listbox: duplicate option id "x"');
    assert.deepEqual(await surfaces(), []);
    assert.equal(await page.evaluate(() => document.querySelectorAll('.menu-point-anchor').length), 0);
    assert.equal(await page.evaluate(() => window.menusTest.hasOwner('flyout')), false);
    // A list that holds itself is checked once, and opens.
    const rows = await page.evaluate(async () => {
      const { openFlyout } = await import('./src/menu/menu-foundation.js');
      const loop = [{ id: 'again', label: 'Again' }];
      loop[0].submenu = loop;
      openFlyout({ at: { x: 300, y: 300 }, items: loop });
      return document.querySelectorAll('.menu-flyout .menu-option').length;
    });
    assert.equal(rows, 1);
    await page.keyboard.press('Escape');
  });

  test('a long select keeps its filter in view, rows stop below it, and Tab moves on from the trigger', async () => {
    await click(
      await page.evaluate(() => {
        const r = window.menusTest.picker.elements.trigger.getBoundingClientRect();
        return { x: r.left, y: r.top, w: r.width, h: r.height };
      }),
    );
    const geometry = () =>
      page.evaluate(() => {
        const s = document.querySelector('.menu-listbox');
        const f = s.querySelector('.menu-search').getBoundingClientRect();
        const a = s.querySelector('.menu-option[data-active="true"]').getBoundingClientRect();
        const b = s.getBoundingClientRect();
        return {
          field: [f.top, f.bottom],
          active: [a.top, a.bottom],
          surface: [b.top, b.bottom],
          scrolled: s.scrollTop,
        };
      });
    await page.keyboard.press('End');
    let g = await geometry();
    assert.ok(g.scrolled > 0, 'the list scrolled to its last row');
    assert.ok(
      g.field[0] >= g.surface[0] && g.field[1] < g.active[0],
      `the filter is still in view: ${JSON.stringify(g)}`,
    );
    assert.ok(g.active[1] <= g.surface[1] + 0.5);
    for (let i = 0; i < 20; i += 1) await page.keyboard.press('ArrowUp');
    g = await geometry();
    assert.ok(g.scrolled > 0);
    assert.ok(g.active[0] >= g.field[1], `the active row is not under the filter: ${JSON.stringify(g)}`);
    await page.evaluate(() => document.fonts.ready);
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await page.screenshot({ path: path.join(ARTIFACTS, 'menus-chromium-select-scrolled.png') });

    await page.keyboard.press('Tab');
    assert.deepEqual(await surfaces(), []);
    assert.equal(
      await page.evaluate(() => document.activeElement === window.menusTest.multi.elements.trigger),
      true,
      'the next control after the trigger, not the first of the page',
    );
    await page.evaluate(() => window.menusTest.picker.open());
    await page.keyboard.press('Shift+Tab');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'view', 'the control before the trigger');
    assert.deepEqual(await events('change'), []);
  });

  test('a filtered list never begins with a rule', async () => {
    const seps = await page.evaluate(async () => {
      const { mountSelect } = await import('./src/menu/menu-select.js');
      const mount = document.createElement('span');
      document.getElementById('board').append(mount);
      const options = Array.from({ length: 14 }, (_, i) => ({
        id: `o${i}`,
        label: i < 7 ? `North ${i}` : `South ${i}`,
        separatorBefore: i === 7,
      }));
      const select = mountSelect({ mount, options, label: 'Side' });
      select.open();
      const count = () => {
        const s = select.elements.surface;
        const first = s.querySelector('.menu-option, .menu-sep');
        return [s.querySelectorAll('.menu-sep').length, first.className];
      };
      const all = count();
      const field = select.elements.surface.querySelector('.menu-search');
      field.value = 'south';
      field.dispatchEvent(new Event('input'));
      const filtered = count();
      select.destroy();
      return { all, filtered };
    });
    assert.deepEqual(seps.all, [1, 'menu-option']);
    assert.deepEqual(seps.filtered, [0, 'menu-option'], 'South 7 comes first and draws no rule above it');
  });

  test('the sheets stack every element the frame marks at its own layer', async () => {
    const stacks = await page.evaluate(async () => {
      const { LAYER_ROLES, layerOf } = await import('./src/chrome/chrome-layers.js');
      return LAYER_ROLES.map((role) => {
        const el = document.createElement('div');
        el.style.position = 'fixed';
        el.setAttribute('data-chrome-layer', role);
        document.body.append(el);
        const z = getComputedStyle(el).zIndex;
        el.remove();
        return [role, Number(z), layerOf(role)];
      });
    });
    for (const [role, z, want] of stacks) assert.equal(z, want, role);
  });
});
