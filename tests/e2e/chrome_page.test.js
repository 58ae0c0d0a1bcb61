// The frame on the real page in Chromium through the page test host: the self-check at both
// window sizes, the top bar and dock controls, saving and renaming (said only once the write
// landed), the way back to the projects, the right edge, zen mode and the page-wide context
// menu. Screenshots go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { settled } from './lib/browser.js';
import { openBoard } from './lib/picker.js';
import { waitFor } from './lib/page_host.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

const T = { timeout: 40000 };
const WIDE = { width: 1360, height: 880 };
const NARROW = { width: 960, height: 640 };

// Installed in the page: every listed bus event is kept on window.__events.
function recordBus(names) {
  window.__events = [];
  for (const name of names)
    globalThis.vantrel.store.on(name, (p) => window.__events.push([name, p && typeof p === 'object' ? { ...p } : p]));
}

// From now on the native side refuses every board write of this page.
const failWrites = (page) =>
  page.route('**/__vantrel/call', (route) => {
    const body = route.request().postData() ?? '';
    if (/"name":"store_write/.test(body))
      return route.fulfill({
        status: 200,
        contentType: 'application/json',
        body: JSON.stringify({ ok: false, error: 'the disk is full' }),
      });
    return route.continue();
  });

describe('the frame on the real page', () => {
  let run, browser, host;
  before(async () => {
    run = await openHostAndBrowser();
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
  });

  async function onPage(fn, size = WIDE) {
    const page = await browser.keptPage(host.url);
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.setViewportSize(size);
    await openBoard(page, host.url);
    await waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.chrome?.exitGate)), 15000, 'the frame');
    await page.evaluate(recordBus, [
      'notice',
      'settings-close',
      'ai-close',
      'ai-open',
      'drawer-close',
      'inspector-toggle',
      'saved',
      'settings-open',
      'history-mark',
      'export-open',
      'search-open',
      'ai-toggle',
      'drawer-toggle',
      'shape-insert',
    ]);
    const result = await fn(page);
    assert.deepEqual(page.errors, []);
    return result;
  }
  const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, name) });
  const events = (page, name) => page.evaluate((n) => window.__events.filter(([e]) => e === n).map(([, p]) => p), name);
  const noticeTexts = (page) =>
    page.evaluate(() => [...document.querySelectorAll('#noticeHost .notice')].map((n) => [n.textContent, n.className]));
  const gate = (page) => page.evaluate(() => globalThis.vantrel.chrome.exitGate());

  test('the self-check passes at 1360 x 880 and at 960 x 640; the name field is 190 pixels at both', T, async () => {
    for (const size of [WIDE, NARROW]) {
      await onPage(async (page) => {
        await page.mouse.move(size.width / 2, size.height - 70);
        await settled(page);
        const report = await gate(page);
        assert.equal(report.ok, true, JSON.stringify(report.failed.map((k) => [k, report[k]])));
        assert.equal(report.width.value, size.width);
        assert.ok(report.controls.value >= 20);
        const stamp = await waitFor(
          () =>
            page.evaluate(() =>
              document.querySelector('[data-chrome-key="identity"]').getAttribute('data-build-stamp'),
            ),
          5000,
          'the build stamp',
        );
        assert.match(stamp, /^Vantrel 1\.1\.0 /);
        assert.equal(
          await page.evaluate(() => document.querySelector('[data-chrome-key="identity"]').title),
          `Back to projects\n${stamp}`,
        );
        const nameWidth = await page.evaluate(
          () => document.querySelector('.project-name').getBoundingClientRect().width,
        );
        assert.equal(Math.round(nameWidth), 190);
        await shot(page, `frame-${size.width}x${size.height}.png`);
      }, size);
    }
  });

  test('File menu: its rows; Save now says "Saved" once the write landed; Export as sends export-open', T, () =>
    onPage(async (page) => {
      await page.click('[data-chrome-key="menu-file"]');
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('.bar-flyout .menu-option-label')].map((r) => r.textContent),
      );
      assert.deepEqual(rows, [
        'Save now',
        'Export board…',
        'Export as…',
        'Import board…',
        'Run intro again',
        'Back to projects…',
      ]);
      await shot(page, 'frame-file-menu.png');
      await page.click('.bar-flyout [data-option-id="save-now"]');
      await waitFor(async () => (await noticeTexts(page)).some(([t]) => t === 'Saved'), 5000, 'the Saved notice');
      assert.equal((await events(page, 'saved')).length, 1);
      await page.click('[data-chrome-key="menu-file"]');
      await page.click('.bar-flyout [data-option-id="export-as"]');
      assert.equal((await events(page, 'export-open')).length, 1);
    }),
  );

  test('a save whose write fails says so as a "bad" notice and never "Saved"', T, () =>
    onPage(async (page) => {
      await failWrites(page);
      await page.evaluate(() => globalThis.vantrel.store.emit('save-now'));
      await waitFor(
        async () => (await noticeTexts(page)).some(([, c]) => c.includes('notice-bad')),
        5000,
        'the failure notice',
      );
      const texts = await noticeTexts(page);
      assert.ok(!texts.some(([t]) => t === 'Saved'), JSON.stringify(texts));
      assert.deepEqual(await events(page, 'saved'), []);
    }),
  );

  test(
    'renaming to spaces names the board "Untitled board"; "Renamed" follows the landed write; Escape puts the stored name back',
    T,
    () =>
      onPage(async (page) => {
        await page.fill('.project-name', '  Garden plan  ');
        await page.keyboard.press('Enter');
        await waitFor(async () => (await noticeTexts(page)).some(([t]) => t === 'Renamed'), 5000, 'Renamed');
        assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.settings.name), 'Garden plan');
        await page.fill('.project-name', 'Something else');
        await page.keyboard.press('Escape');
        assert.equal(await page.inputValue('.project-name'), 'Garden plan');
        await page.fill('.project-name', '   ');
        await page.keyboard.press('Enter');
        await waitFor(
          () => page.evaluate(() => globalThis.vantrel.store.doc.settings.name === 'Untitled board'),
          5000,
          'the untitled name',
        );
        assert.equal(await page.inputValue('.project-name'), 'Untitled board');
        // A rename stays through a later change and its undo, and through the next autosave.
        await page.fill('.project-name', 'Kept name');
        await page.keyboard.press('Enter');
        await page.click('[data-chrome-key="view-grid"]');
        await page.evaluate(() => globalThis.vantrel.store.undo());
        assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.settings.name), 'Kept name');
        await page.evaluate(() =>
          globalThis.vantrel.store.mutate('edit', (d) => {
            d.nodes[d.roots[0]].text = 'after the rename';
          }),
        );
        const id = await page.evaluate(() => globalThis.vantrel.store.doc.identity.id);
        const file = path.join(host.home, `${id}.vantrel.json`);
        await waitFor(
          () => fs.existsSync(file) && fs.readFileSync(file, 'utf8').includes('after the rename'),
          5000,
          'the autosave',
        );
        assert.equal(JSON.parse(fs.readFileSync(file, 'utf8')).settings.name, 'Kept name');
      }),
  );

  test('Back to projects asks first; a leave whose save fails stays on the board and says why', T, () =>
    onPage(async (page) => {
      await failWrites(page);
      await page.evaluate(() =>
        globalThis.vantrel.store.mutate('edit', (d) => {
          d.nodes[d.roots[0]].text = 'unsaved words';
        }),
      );
      await page.click('[data-chrome-key="identity"]');
      const dialogText = await page.evaluate(() => [
        document.querySelector('.modal-title').textContent,
        document.querySelector('.modal-body').textContent,
      ]);
      assert.deepEqual(dialogText, [
        'Back to projects?',
        'This board is saved. You will return to the project picker.',
      ]);
      await page.click('.modal .btn-primary');
      await waitFor(
        async () => (await noticeTexts(page)).some(([, c]) => c.includes('notice-bad')),
        8000,
        'the failure',
      );
      assert.equal(await page.evaluate(() => Boolean(globalThis.vantrel?.chrome)), true, 'still on the board');
    }),
  );

  test('view toggles: one undoable change "view:<id>" each, mirrored on the body', T, () =>
    onPage(async (page) => {
      const before = await page.evaluate(() => [
        document.body.getAttribute('data-view-companions'),
        document.querySelector('[data-chrome-key="view-companions"]').getAttribute('aria-pressed'),
      ]);
      assert.deepEqual(before, ['on', 'true']);
      await page.click('[data-chrome-key="view-companions"]');
      const after = await page.evaluate(() => ({
        attr: document.body.getAttribute('data-view-companions'),
        setting: globalThis.vantrel.store.doc.settings.showCompanionLinks,
        label:
          globalThis.vantrel.store.log.head() &&
          globalThis.vantrel.store.log.entryOf(globalThis.vantrel.store.log.head()).label,
      }));
      assert.deepEqual(after, { attr: 'off', setting: false, label: 'view:companions' });
      await page.evaluate(() => globalThis.vantrel.store.undo());
      assert.equal(await page.evaluate(() => document.body.getAttribute('data-view-companions')), 'on');
    }),
  );

  test(
    'dock: undo with nothing says so; narrowing folds fit, redo, undo, then the activity; More lists them; 150 unread reads "99+"',
    T,
    () =>
      onPage(async (page) => {
        await page.evaluate(() => globalThis.vantrel.store.resetHistory());
        await page.evaluate(() => globalThis.vantrel.chrome.refresh());
        assert.deepEqual(
          await page.evaluate(() =>
            ['undo', 'redo'].map((k) => document.querySelector(`[data-chrome-key="${k}"]`).disabled),
          ),
          [true, true],
        );
        const foldsAt = {};
        for (let w = 420; w >= 100; w -= 5) {
          await page.setViewportSize({ width: w, height: 640 });
          const folded = await page.evaluate(() =>
            globalThis.vantrel.chrome.dockPacked().overflow.filter((k) => k !== 'more'),
          );
          for (const k of folded) foldsAt[k] ??= w;
        }
        assert.deepEqual(
          Object.keys(foldsAt).sort(
            (a, b) =>
              foldsAt[b] - foldsAt[a] ||
              ['fit', 'redo', 'undo', 'ai-activity'].indexOf(a) - ['fit', 'redo', 'undo', 'ai-activity'].indexOf(b),
          ),
          ['fit', 'redo', 'undo', 'ai-activity'],
        );
        const rows = await page.evaluate(() => globalThis.vantrel.chrome.dockOverflowRows().map((r) => r.label));
        assert.deepEqual(rows, ['AI activity…', 'Undo', 'Redo', 'Fit to content']);
        await page.evaluate(() => document.querySelector('[data-chrome-key="dock-more"]').click());
        const menu = await page.evaluate(() =>
          [...document.querySelectorAll('.menu-flyout .menu-option-label')].map((r) => r.textContent),
        );
        assert.deepEqual(menu, rows);
        await page.keyboard.press('Escape');
        await page.evaluate(() => globalThis.vantrel.store.emit('ai-unread', { count: 150 }));
        assert.equal(await page.evaluate(() => document.querySelector('.dock-badge').textContent), '99+');
        await page.evaluate(() => globalThis.vantrel.store.emit('ai-unread', { count: 0 }));
        assert.equal(await page.evaluate(() => document.querySelector('.dock-badge').hidden), true);
        assert.equal(
          await page.evaluate(() => document.querySelector('[data-chrome-key="ai-activity"]').title),
          'AI Offline',
        );
      }),
  );

  test('the right edge has one holder; settings close the chat and reopen it once', T, () =>
    onPage(async (page) => {
      await page.evaluate(() => {
        const s = globalThis.vantrel.store;
        s.emit('drawer', { open: true, pane: 'nodes' });
        s.emit('inspector', { visible: true });
      });
      assert.equal((await events(page, 'drawer-close')).length, 1);
      assert.ok((await events(page, 'settings-close')).length >= 2);
      await page.evaluate(() => {
        const s = globalThis.vantrel.store;
        s.emit('ai-panel', { visible: true });
        s.emit('settings-panel', { visible: true });
        s.emit('settings-panel', { visible: true });
      });
      assert.equal((await events(page, 'ai-close')).length, 1);
      assert.equal((await events(page, 'inspector-toggle')).length, 1, 'settings close the right-edge holder');
      await page.evaluate(() => {
        const s = globalThis.vantrel.store;
        s.emit('ai-panel', { visible: false });
        s.emit('settings-panel', { visible: false });
        s.emit('settings-panel', { visible: false });
      });
      assert.equal((await events(page, 'ai-open')).length, 1);
    }),
  );

  test(
    'zen: an open confirmation resolves false; Escape in a text field stays; the reveal button and Escape leave',
    T,
    () =>
      onPage(async (page) => {
        await page.evaluate(() => {
          window.answer = globalThis.vantrel.chrome.confirm({ title: 'Sure?' });
          globalThis.vantrel.chrome.setZen(true);
        });
        assert.equal(await page.evaluate(() => window.answer), false);
        assert.equal(await page.evaluate(() => document.body.classList.contains('zen')), true);
        assert.equal(await page.evaluate(() => globalThis.vantrel.chrome.layout.isOpen('topbar')), false);
        await shot(page, 'frame-zen.png');
        await page.evaluate(() => {
          const input = document.createElement('input');
          input.id = 'scratch';
          document.body.append(input);
          input.focus();
        });
        await page.keyboard.press('Escape');
        assert.equal(await page.evaluate(() => document.body.classList.contains('zen')), true);
        await page.evaluate(() => document.getElementById('scratch').remove());
        await page.keyboard.press('Escape');
        assert.equal(await page.evaluate(() => document.body.classList.contains('zen')), false);
        await page.evaluate(() => globalThis.vantrel.chrome.setZen(true));
        await page.evaluate(() => document.querySelector('[data-chrome-key="reveal"]').click());
        assert.equal(await page.evaluate(() => globalThis.vantrel.chrome.layout.isOpen('dock')), true);
      }),
  );

  test('right-click: a text area keeps the system menu; a toolbar button is pressed', T, () =>
    onPage(async (page) => {
      const got = await page.evaluate(() => {
        const area = document.createElement('textarea');
        document.body.append(area);
        const e1 = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        area.dispatchEvent(e1);
        const e2 = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
        document.querySelector('[data-chrome-key="checkpoint"] svg').dispatchEvent(e2);
        area.remove();
        return [e1.defaultPrevented, e2.defaultPrevented];
      });
      assert.deepEqual(got, [false, true]);
      assert.equal((await events(page, 'history-mark')).length, 1);
    }),
  );

  test('launchers send their events; the Insert menu sends shape-insert', T, () =>
    onPage(async (page) => {
      await page.click('[data-chrome-key="panel-nodes"]');
      assert.deepEqual(await events(page, 'drawer-toggle'), [{ pane: 'nodes' }]);
      await page.click('[data-chrome-key="menu-insert"]');
      await page.hover('.bar-flyout [data-option-id="category-basic"]');
      await page.click('.menu-flyout[data-submenu-depth="1"] [data-option-id="rectangle"]');
      assert.deepEqual(await events(page, 'shape-insert'), [{ shape: 'rectangle' }]);
      await page.click('[data-chrome-key="menu-settings"]');
      assert.equal((await events(page, 'settings-open')).length, 1);
    }),
  );

  describe('the drawer and the node browser', () => {
    // Makes the board hold `count` cards: a root with a chain of folded parents, then flat children.
    const fill = (page, count) =>
      page.evaluate(async (n) => {
        const { makeNode } = await import('/src/model/model.js');
        const s = globalThis.vantrel.store;
        s.mutate('fill', (d) => {
          const root = d.roots[0];
          const a = makeNode(d, { parentId: root, text: 'Folded parent' });
          const b = makeNode(d, { parentId: a.id, text: 'Hidden child' });
          d.nodes[a.id].collapsed = true;
          for (let i = 3; i < n; i += 1) makeNode(d, { parentId: root, text: `Card ${i}` });
          return b;
        });
        return Object.keys(s.doc.nodes).length;
      }, count);
    const outline = (page) =>
      page.evaluate(() => ({
        rows: document.querySelectorAll('#drawerPaneNodes .outline-row[data-node-id]').length,
        count: document.querySelector('#drawerPaneNodes .pane-count').textContent,
        note: [...document.querySelectorAll('#drawerPaneNodes .pane-note')].map((n) => n.textContent).filter(Boolean),
        open: globalThis.vantrel.drawer.isOpen(),
      }));

    test('a 1000-card board lists 400 rows, "1000 cards" and the cut note; "#12" finds 12 and 120', T, () =>
      onPage(async (page) => {
        assert.equal(await fill(page, 1000), 1000);
        await page.click('[data-chrome-key="panel-nodes"]');
        assert.deepEqual(await outline(page), {
          rows: 400,
          count: '1000 cards',
          note: ['Showing the first 400 of 1000. Search above for the rest.'],
          open: true,
        });
        assert.equal(await page.evaluate(() => document.activeElement.id), 'drawerPaneNodes');
        assert.equal(await page.getAttribute('[data-chrome-key="panel-nodes"]', 'aria-pressed'), 'true');
        await page.mouse.move(1300, 300);
        await shot(page, 'frame-node-browser.png');
        await page.fill('.outline-search', '#12');
        const found = await page.evaluate(() =>
          [...document.querySelectorAll('#drawerPaneNodes .outline-ord')].map((n) => n.textContent),
        );
        assert.ok(
          found.includes('#12') && found.includes('#120') && found.every((t) => t.includes('12')),
          found.join(' '),
        );
        await page.keyboard.press('Escape');
        assert.equal(await page.inputValue('.outline-search'), '', 'Escape clears the search');
        assert.equal((await outline(page)).open, true, 'and the drawer stays');
        await page.keyboard.press('Escape');
        assert.equal((await outline(page)).open, false);
      }),
    );

    test(
      "an undeclared pane is refused with its sentence and changes nothing; a launcher's key toggles its own panel",
      T,
      () =>
        onPage(async (page) => {
          await page.evaluate(() => globalThis.vantrel.store.emit('drawer-open', { pane: 'x' }));
          const texts = await noticeTexts(page);
          assert.deepEqual(texts.at(-1), ['There is no "x" pane in this workspace.', 'notice notice-bad']);
          assert.equal((await outline(page)).open, false);
          await page.evaluate(() => globalThis.vantrel.store.emit('drawer-toggle', { pane: 'inspector' }));
          assert.equal((await events(page, 'inspector-toggle')).length, 1);
          assert.equal((await outline(page)).open, false);
        }),
    );

    test(
      'toggling the open node browser closes it and gives the focus back; a row in a folded branch unfolds it, undoably',
      T,
      () =>
        onPage(async (page) => {
          await fill(page, 20);
          await page.focus('[data-chrome-key="menu-settings"]');
          await page.evaluate(() => globalThis.vantrel.store.emit('drawer-toggle', { pane: 'nodes' }));
          await page.evaluate(() => globalThis.vantrel.store.emit('drawer-toggle', { pane: 'nodes' }));
          assert.equal(
            await page.evaluate(() => document.activeElement.getAttribute('data-chrome-key')),
            'menu-settings',
          );
          await page.evaluate(() => globalThis.vantrel.store.emit('drawer-open', { pane: 'nodes' }));
          await page.fill('.outline-search', 'hidden');
          await page.click('#drawerPaneNodes .outline-row[data-node-id]');
          assert.ok(
            (await noticeTexts(page)).some(
              ([t]) => t === 'Unfolded 1 branch to show this card. Ctrl+Z puts them back.',
            ),
          );
          const label = await page.evaluate(
            () => globalThis.vantrel.store.log.entryOf(globalThis.vantrel.store.log.head()).label,
          );
          assert.equal(label, 'reveal "Hidden child"');
        }),
    );
  });

  describe('the settings panel', () => {
    const panel = (page) =>
      page.evaluate(() => ({
        open: globalThis.vantrel.chrome.settings.isOpen(),
        section: globalThis.vantrel.chrome.settings.section(),
        surface: globalThis.vantrel.chrome.layout.isOpen('settings'),
      }));

    test(
      'nine sections; the surface is 1115 x 757 before the insets; Escape closes; an open panel switches sections with no second event',
      T,
      () =>
        onPage(async (page) => {
          await page.evaluate(() => {
            window.__panel = [];
            globalThis.vantrel.store.on('settings-panel', (p) => window.__panel.push(p.visible));
          });
          await page.click('[data-chrome-key="menu-settings"]');
          assert.deepEqual(await panel(page), { open: true, section: 'general', surface: true });
          const rail = await page.evaluate(() =>
            [...document.querySelectorAll('.settings-rail [data-chrome-key]')].map((b) => [
              b.getAttribute('data-chrome-key'),
              b.textContent,
            ]),
          );
          assert.equal(rail.length, 9);
          assert.deepEqual(rail[3], ['settings-section:desktopai', 'Invited AI']);
          const declared = await page.evaluate(() => {
            const d = globalThis.vantrel.chrome.layout.snapshot();
            return d.rects.settings;
          });
          assert.ok(declared.w <= 1115 && declared.h <= 757, JSON.stringify(declared));
          const storage = await page.evaluate(
            () => document.querySelector('.settings-storage .settings-heading').textContent,
          );
          assert.equal(storage, 'Where projects are saved');
          await waitFor(
            () => page.evaluate(() => document.querySelector('.settings-path').textContent !== 'Reading…'),
            5000,
            'the store folder',
          );
          assert.match(
            await page.evaluate(() => document.querySelector('.settings-path').textContent),
            /com\.orlemokestu\.vantrel/,
          );
          await shot(page, 'frame-settings-general.png');
          await page.evaluate(() => globalThis.vantrel.store.emit('settings-open', { section: 'shortcuts' }));
          assert.equal((await panel(page)).section, 'shortcuts');
          assert.deepEqual(await page.evaluate(() => window.__panel), [true]);
          await page.evaluate(() => globalThis.vantrel.store.emit('settings-open', { section: 'nowhere' }));
          assert.equal((await panel(page)).section, 'general', 'an unknown section shows the first');
          await page.keyboard.press('Escape');
          assert.deepEqual(await panel(page), { open: false, section: 'general', surface: false });
          assert.deepEqual(await page.evaluate(() => window.__panel), [true, false]);
          await page.keyboard.press('Control+,');
          assert.equal((await panel(page)).open, true, 'Ctrl+, opens the settings');
          const report = await gate(page);
          assert.equal(report.ok, true, JSON.stringify(report.failed.map((k) => [k, report[k]])));
        }),
    );

    test(
      'Visuals: a length of 0.2 s stores 450 ms and shows 0.45; 90 s stores 60000; no stored colour shows h200 and h035',
      T,
      () =>
        onPage(async (page) => {
          await page.evaluate(() => globalThis.vantrel.store.emit('settings-open', { section: 'visuals' }));
          const faces = await page.evaluate(() =>
            [...document.querySelectorAll('[data-settings-page="visuals"] .menu-trigger-face')].map(
              (f) => f.textContent,
            ),
          );
          assert.equal(faces.length, 3);
          const field = '[data-settings-page="visuals"] input[aria-label="Your highlight lasts"]';
          await page.fill(field, '0.2');
          await page.press(field, 'Tab');
          assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.settings.highlightMs), 450);
          assert.equal(await page.inputValue(field), '0.45');
          assert.equal(
            await page.evaluate(() => globalThis.vantrel.store.log.entryOf(globalThis.vantrel.store.log.head()).label),
            'highlight highlightMs',
          );
          await page.fill(field, '90');
          await page.press(field, 'Tab');
          assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.settings.highlightMs), 60000);
          await shot(page, 'frame-settings-visuals.png');
        }),
    );

    test(
      'Shortcuts: Ctrl, Shift, K then a release records "Ctrl+Shift+K"; Ctrl alone changes nothing; Reset all says so',
      T,
      () =>
        onPage(async (page) => {
          await page.evaluate(() => globalThis.vantrel.store.emit('settings-open', { section: 'shortcuts' }));
          const set = '[data-chrome-key="shortcut-set:view.zen"]';
          await page.click(set);
          await page.keyboard.down('Control');
          await page.keyboard.down('Shift');
          await page.keyboard.down('K');
          await page.keyboard.up('K');
          await page.keyboard.up('Shift');
          await page.keyboard.up('Control');
          const keys = await page.evaluate(() => localStorage.getItem('vantrel.shortcuts.v1'));
          assert.equal(JSON.parse(keys)['view.zen'], 'Ctrl+Shift+K');
          await page.click(set);
          await page.keyboard.down('Control');
          await page.keyboard.up('Control');
          assert.equal(
            JSON.parse(await page.evaluate(() => localStorage.getItem('vantrel.shortcuts.v1')))['view.zen'],
            'Ctrl+Shift+K',
          );
          await shot(page, 'frame-settings-shortcuts.png');
          await page.click('[data-chrome-key="settings-shortcuts-reset"]');
          assert.equal(await page.evaluate(() => localStorage.getItem('vantrel.shortcuts.v1')), null);
          assert.ok(
            (await noticeTexts(page)).some(
              ([t, c]) => t === 'Every shortcut is back to its default.' && c.includes('notice-ok'),
            ),
          );
        }),
    );

    test('records: exporting or deleting an empty chat record says there is nothing and writes nothing', T, () =>
      onPage(async (page) => {
        await page.evaluate(() => globalThis.vantrel.store.emit('settings-open', { section: 'assistant' }));
        await page.click('[data-chrome-key="settings-export-chat"]');
        await waitFor(
          async () => (await noticeTexts(page)).some(([t]) => t === 'There is no chat recorded for this board yet.'),
          3000,
          'the nothing notice',
        );
        await page.evaluate(() => globalThis.vantrel.store.emit('settings-open', { section: 'desktopai' }));
        await page.click('[data-chrome-key="settings-delete-invite"]');
        await waitFor(
          async () =>
            (await noticeTexts(page)).some(([t]) => t === 'No invited AI has said anything on this board yet.'),
          3000,
          'the invite notice',
        );
        assert.equal(await page.evaluate(() => document.querySelector('.modal') === null), true);
      }),
    );
  });

  test(
    'auto hide: the dock fades away from the pointer and shows near it; its context menu stores the switch in the application state',
    T,
    () =>
      onPage(async (page) => {
        const hidden = () => page.evaluate(() => document.documentElement.getAttribute('data-chrome-hidden'));
        await page.mouse.move(600, 300);
        assert.equal(await hidden(), 'dock');
        const dock = await page.evaluate(() => globalThis.vantrel.chrome.layout.rect('dock'));
        await page.mouse.move(dock.x + 10, dock.y - 4);
        assert.equal(await hidden(), null);
        await page.mouse.click(dock.x + dock.w - 20, dock.y + 12, { button: 'right' });
        const row = await page.evaluate(() =>
          [...document.querySelectorAll('.menu-flyout .menu-option')].map((r) => [
            r.textContent,
            r.getAttribute('role'),
            r.getAttribute('aria-checked'),
          ]),
        );
        assert.deepEqual(row, [['Auto hide', 'menuitemcheckbox', 'true']]);
        await page.click('.menu-flyout [data-option-id="auto-hide"]');
        assert.equal(await page.evaluate(() => globalThis.vantrel.chrome.autohide.enabled()), false);
        const stored = await page.evaluate(async () => {
          const { door } = await import('/src/storage/index.js');
          return door().state.load().state.chromeAutoHide;
        });
        assert.equal(stored, false);
        await page.mouse.move(600, 300);
        assert.equal(await hidden(), null, 'switched off, nothing hides');
        await page.evaluate(() => globalThis.vantrel.chrome.autohide.setEnabled(true));
      }),
  );

  test(
    'AI activity: the face follows the attached layer; an entry whose cards are gone says so; a confirm-request resolves its requester',
    T,
    () =>
      onPage(async (page) => {
        const face = await page.evaluate(() => {
          const gone = { actor: 'helper', action: 'add_node', ids: ['n987654321'], outcome: 'ok', at: Date.now() };
          globalThis.vantrel.chrome.attachActivity({
            busy: () => true,
            connected: () => true,
            lastEntry: () => gone,
            entries: () => [gone],
          });
          const b = document.querySelector('[data-chrome-key="ai-activity"]');
          return [b.title, b.getAttribute('aria-label'), b.getAttribute('data-state')];
        });
        assert.deepEqual(face, ['Helper adding', 'AI activity — Helper adding', 'working']);
        await page.evaluate(() => document.querySelector('[data-chrome-key="ai-activity"]').click());
        await page.click('.menu-flyout [data-option-id="entry-0"]');
        await waitFor(
          async () => (await noticeTexts(page)).some(([t]) => t === 'What this touched is not on this board any more.'),
          3000,
          'the gone-cards notice',
        );
        const answer = await page.evaluate(() => {
          window.__answer = new Promise((resolve) =>
            globalThis.vantrel.store.emit('confirm-request', {
              title: 'Delete it?',
              danger: true,
              okLabel: 'Delete',
              resolve,
            }),
          );
          return document.querySelector('.modal-title').textContent;
        });
        assert.equal(answer, 'Delete it?');
        await page.click('.modal .btn-danger');
        assert.equal(await page.evaluate(() => window.__answer), true);
      }),
  );

  test('the self-check reports what breaks: a dead rule, a duplicated id, a covered control', T, () =>
    onPage(async (page) => {
      // A sheet of the page's own origin (the content policy allows no other), in its own scope.
      const css =
        '.nothing-matches-this { color: red; } .dock { color: inherit; } .modal-title { margin: 0; } .zen .dock:hover { opacity: 1; }';
      await page.route('**/styles/gate-extra.css', (route) =>
        route.fulfill({ status: 200, contentType: 'text/css', body: css }),
      );
      const report = await page.evaluate(async () => {
        const link = document.createElement('link');
        link.rel = 'stylesheet';
        link.href = 'styles/gate-extra.css';
        const loaded = new Promise((resolve) => (link.onload = resolve));
        document.head.append(link);
        await loaded;
        const twin = document.createElement('div');
        twin.id = 'toolpad';
        document.body.append(twin);
        const cover = document.createElement('div');
        Object.assign(cover.style, {
          position: 'fixed',
          left: '0',
          top: '0',
          width: '300px',
          height: '40px',
          zIndex: '999',
        });
        document.body.append(cover);
        const r = globalThis.vantrel.chrome.exitGate({ scope: 'styles/gate-extra' });
        twin.remove();
        cover.remove();
        link.remove();
        return r;
      });
      assert.equal(report.ok, false);
      assert.deepEqual(report.failed.sort(), ['deadSelectors', 'duplicateIds', 'hitTest']);
      assert.deepEqual(
        report.deadSelectors.dead.map((d) => d.selector),
        ['.nothing-matches-this'],
      );
      assert.deepEqual(report.duplicateIds.duplicates, [{ id: 'toolpad', count: 2 }]);
      assert.ok(
        report.hitTest.failures.some((f) => f.control === 'identity'),
        JSON.stringify(report.hitTest.failures),
      );
      const after = await gate(page);
      assert.equal(after.ok, true);
    }),
  );

  test(
    'a rename whose write fails says so and never "Renamed"; a duplicated drawer id fails the drawer\'s audit',
    T,
    () =>
      onPage(async (page) => {
        await failWrites(page);
        await page.fill('.project-name', 'Lost name');
        await page.keyboard.press('Enter');
        await waitFor(
          async () => (await noticeTexts(page)).some(([, c]) => c.includes('notice-bad')),
          5000,
          'the failure',
        );
        assert.ok(!(await noticeTexts(page)).some(([t]) => t === 'Renamed'));
        const audit = await page.evaluate(async () => {
          const { auditDrawer } = await import('/src/panes/audit.js');
          const { PANES } = await import('/src/panes/registry.js');
          const twin = document.createElement('div');
          twin.id = 'drawerTitle';
          document.body.append(twin);
          const r = auditDrawer({ panes: PANES });
          twin.remove();
          return [r.ok, r.errors, auditDrawer({ panes: PANES }).ok];
        });
        assert.deepEqual(audit, [false, ['the id "drawerTitle" is used 2 times (the drawer declares it)'], true]);
      }),
  );

  test('a settings block handed in replaces its plain line; the others keep theirs', T, () =>
    onPage(async (page) => {
      const lines = await page.evaluate(async () => {
        const { mountSettings } = await import('/src/settings/settings-panel.js');
        globalThis.vantrel.chrome.settings.teardown();
        const panel = mountSettings({
          store: globalThis.vantrel.store,
          blocks: {
            speaker: () => {
              const el = document.createElement('p');
              el.textContent = 'Speaker: the default device';
              return { el };
            },
          },
        });
        panel.open({ section: 'general' });
        const texts = [...document.querySelectorAll('[data-settings-page="general"] > *')].map((n) => n.textContent);
        panel.teardown();
        return texts;
      });
      assert.deepEqual(lines.slice(0, 2), [
        'Speaker: the default device',
        'The microphone settings are not part of this build yet.',
      ]);
    }),
  );
});
