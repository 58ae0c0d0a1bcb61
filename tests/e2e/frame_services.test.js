// The frame services in Chromium through the page test host: the shortcut service under real
// key and mouse events, the dialogs of every kind, and the icon set. Screenshots go to
// test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { sleep, waitFor } from './lib/page_host.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

// Every test ends in bounded time, even when a page stops answering.
const T = { timeout: 30000 };
const NOT_FULL = 'Use an https:// address, or a complete file path starting with a drive letter or a slash.';

describe('frame services in Chromium', () => {
  let run, browser, host;
  before(async () => {
    run = await openHostAndBrowser({ page: 'frame' });
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
  });

  // The test page, loaded in the file's one kept tab as in a new one; `stored` is written to page
  // storage before it loads.
  async function onPage({ stored, size = { width: 1100, height: 760 } } = {}, fn) {
    const page = await browser.keptPage(host.url);
    await page.setViewportSize(size);
    await page.evaluate((s) => {
      localStorage.clear();
      for (const [k, v] of Object.entries(s ?? {})) localStorage.setItem(k, v);
    }, stored);
    await page.goto(host.url);
    await page.waitForFunction(() => window.frameTest);
    await page.click('#board');
    return fn(page);
  }
  const ran = (page) => page.evaluate(() => [...window.frameTest.ran]);
  const reset = (page) => page.evaluate(() => window.frameTest.reset());
  const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, name) });

  describe('shortcuts', () => {
    test('Ctrl+Z and Meta+Z both undo; Ctrl+Shift+Z and Ctrl+Y redo', T, () =>
      onPage(undefined, async (page) => {
        for (const chord of ['Control+z', 'Meta+z', 'Control+Shift+Z', 'Control+y', 'Meta+y'])
          await page.keyboard.press(chord);
        assert.deepEqual(await ran(page), ['undo', 'undo', 'redo', 'redo', 'redo']);
      }),
    );

    test('a stored "Alt+A" for Select all: Alt+A selects all, and both rows name the other', T, () =>
      onPage({ stored: { 'vantrel.shortcuts.v1': JSON.stringify({ selectAll: 'Alt+A' }) } }, async (page) => {
        await page.keyboard.press('Alt+a');
        assert.deepEqual(await ran(page), ['selectAll']);
        const rows = await page.evaluate(() =>
          Object.fromEntries(window.frameTest.shortcuts.rows(false).map((r) => [r.id, [r.display, r.conflict]])),
        );
        assert.deepEqual(rows.selectAll, ['Alt+A', 'also used by Select siblings']);
        assert.deepEqual(rows.selectSiblings, ['Alt+A', 'also used by Select all']);
      }),
    );

    test('corrupt stored bindings read as the defaults', T, async () => {
      for (const text of ['{"selectAll": ', '["Alt+A"]', '{"undo": {"keys": "U"}}']) {
        await onPage({ stored: { 'vantrel.shortcuts.v1': text } }, async (page) => {
          await page.keyboard.press('Control+z');
          await page.keyboard.press('Control+a');
          assert.deepEqual(await ran(page), ['undo', 'selectAll'], text);
        });
      }
    });

    test('with the settings panel or a dialog open no board shortcut fires', T, () =>
      onPage(undefined, async (page) => {
        await page.keyboard.press('Control+,');
        assert.equal(await page.isVisible('#settings'), true);
        await reset(page);
        for (const chord of ['Control+z', '0', 'Delete', 'Control+,', 'Escape']) await page.keyboard.press(chord);
        assert.deepEqual(await ran(page), []);
        await page.evaluate(() => (document.getElementById('settings').hidden = true));
        await page.click('#board');
        await page.keyboard.press('0');
        assert.deepEqual(await ran(page), ['fit']);

        await reset(page);
        await page.evaluate(() => {
          window.frameTest.dialog.message({ title: 'Hello' });
        });
        await page.waitForSelector('.modal');
        for (const chord of ['Control+z', '0', 'Delete']) await page.keyboard.press(chord);
        assert.deepEqual(await ran(page), []);
      }),
    );

    test('keys typed in a field, or owned by a control or a menu, stay there', T, () =>
      onPage(undefined, async (page) => {
        await page.click('#field');
        await page.keyboard.type('0 and Ctrl');
        await page.keyboard.press('Control+a');
        await page.keyboard.press('Delete');
        assert.deepEqual(await ran(page), [], 'typing in a text field fires nothing');
        await page.focus('#button');
        await page.keyboard.press('Tab');
        await page.focus('#button');
        await page.keyboard.press('Enter');
        await page.focus('#menu-item');
        await page.keyboard.press('Escape');
        await page.keyboard.press('ArrowDown');
        assert.deepEqual(await ran(page), [], 'Tab and Enter of a button, Escape and arrows of a menu');
        await page.focus('#button');
        await page.keyboard.press('0');
        await page.click('#board');
        await page.keyboard.press('0');
        await page.keyboard.press('Escape');
        await page.keyboard.press('Tab');
        assert.deepEqual(await ran(page), ['fit', 'fit', 'selectNone', 'addChild']);
      }),
    );

    test('Escape in an open menu closes the menu and does not clear the selection', T, () =>
      onPage(undefined, async (page) => {
        await page.evaluate(() => {
          window.menuClosings = 0;
          window.frameTest.openFlyout({
            anchor: document.getElementById('board'),
            items: [
              { id: 'one', label: 'One' },
              { id: 'two', label: 'Two' },
            ],
            onClose: () => (window.menuClosings += 1),
          });
        });
        await page.waitForSelector('.menu-flyout');
        await page.keyboard.press('ArrowDown');
        await page.keyboard.press('Escape');
        assert.equal(await page.evaluate(() => window.menuClosings), 1);
        assert.equal(await page.$('.menu-flyout'), null);
        assert.deepEqual(await ran(page), [], 'the menu took Escape and the arrow');
        await page.keyboard.press('Escape');
        assert.deepEqual(await ran(page), ['selectNone']);
      }),
    );

    test('holding Space publishes pan-modifier once; release and leaving the window end it', T, () =>
      onPage(undefined, async (page) => {
        await page.keyboard.down(' ');
        await page.keyboard.down(' ');
        await page.keyboard.down(' ');
        await page.keyboard.up(' ');
        await page.keyboard.down(' ');
        await page.evaluate(() => window.dispatchEvent(new Event('blur')));
        await page.keyboard.up(' ');
        const events = await page.evaluate(() => window.frameTest.busEvents);
        assert.deepEqual(events, [
          ['pan-modifier', { held: true }],
          ['pan-modifier', { held: false }],
          ['pan-modifier', { held: true }],
          ['pan-modifier', { held: false }],
        ]);
      }),
    );

    test('"+" and "_" zoom whether typed with Shift or from the keypad', T, () =>
      onPage(undefined, async (page) => {
        for (const k of ['Equal', 'Shift+Equal', 'NumpadAdd', 'Minus', 'Shift+Minus', 'NumpadSubtract'])
          await page.keyboard.press(k);
        assert.deepEqual(await ran(page), ['zoomIn', 'zoomIn', 'zoomIn', 'zoomOut', 'zoomOut', 'zoomOut']);
      }),
    );

    test('a command nobody offers is not available: its key is left alone', T, () =>
      onPage(undefined, async (page) => {
        const prevented = await page.evaluate(() => {
          const probe = (e) => {
            window.lastPrevented = e.defaultPrevented;
          };
          window.addEventListener('keydown', probe);
          return window.frameTest.shortcuts.run('search.open');
        });
        assert.equal(prevented, false);
        await page.keyboard.press('Control+f');
        assert.equal(await page.evaluate(() => window.lastPrevented), false);
        assert.deepEqual(await ran(page), []);
        const row = await page.evaluate(() =>
          window.frameTest.shortcuts.rows(false).find((r) => r.id === 'search.open'),
        );
        assert.equal(row.bound, false);
      }),
    );

    test('a rebinding recorded with real keys is stored, fires, and survives a reload', T, () =>
      onPage(undefined, async (page) => {
        await page.keyboard.press('F7');
        await waitFor(
          () => page.evaluate(() => document.getElementById('log').textContent === 'ran view.arrange'),
          3000,
          'the recorder',
        );
        await page.keyboard.down('Control');
        await page.keyboard.down('Shift');
        await page.keyboard.down('K');
        await page.keyboard.up('K');
        await page.keyboard.up('Shift');
        await page.keyboard.up('Control');
        const stored = JSON.parse(await page.evaluate(() => localStorage.getItem('vantrel.shortcuts.v1')));
        assert.equal(stored['view.radar'], 'Ctrl+Shift+K');
        await reset(page);
        await page.keyboard.press('Control+Shift+K');
        assert.deepEqual(await ran(page), ['view.radar']);
        await page.reload();
        await page.waitForFunction(() => window.frameTest);
        await page.click('#board');
        await page.keyboard.press('Control+Shift+K');
        assert.deepEqual(await ran(page), ['view.radar']);
        const row = await page.evaluate(() =>
          window.frameTest.shortcuts.rows(false).find((r) => r.id === 'view.radar'),
        );
        assert.deepEqual([row.display, row.isDefault, row.conflict], ['Ctrl+Shift+K', false, '']);
      }),
    );

    test('a mouse binding fires on the board, not on a control', T, () =>
      onPage(undefined, async (page) => {
        await page.evaluate(() => window.frameTest.shortcuts.setKeys('view.radar', 'Ctrl+Middle-click'));
        await page.keyboard.down('Control');
        for (const target of ['#button', '#field', '#board']) await page.click(target, { button: 'middle' });
        await page.keyboard.up('Control');
        await page.click('#board', { button: 'middle' });
        assert.deepEqual(await ran(page), ['view.radar']);
      }),
    );

    test('the mouse back button never navigates the page', T, () =>
      onPage(undefined, async (page) => {
        const first = page.url();
        await page.goto(`${first}?second`);
        await page.waitForFunction(() => window.frameTest);
        const cdp = await page.context().newCDPSession(page);
        const at = { x: 100, y: 60 };
        await page.evaluate(() => {
          window.seen = [];
          for (const type of ['mousedown', 'mouseup', 'auxclick']) {
            window.addEventListener(type, (e) => window.seen.push([type, e.button, e.defaultPrevented]));
          }
        });
        await cdp.send('Input.dispatchMouseEvent', { type: 'mouseMoved', ...at });
        await cdp.send('Input.dispatchMouseEvent', {
          type: 'mousePressed',
          ...at,
          button: 'back',
          buttons: 8,
          clickCount: 1,
        });
        await cdp.send('Input.dispatchMouseEvent', {
          type: 'mouseReleased',
          ...at,
          button: 'back',
          buttons: 0,
          clickCount: 1,
        });
        await sleep(500);
        assert.equal(page.url(), `${first}?second`);
        const seen = await page.evaluate(() => window.seen);
        assert.ok(
          seen.some(([type, button, prevented]) => type === 'mousedown' && button === 3 && prevented),
          JSON.stringify(seen),
        );
      }),
    );
  });

  describe('dialogs', () => {
    const openKind = (page, kind, asked) =>
      page.evaluate(
        ([k, s]) => {
          window.pending = window.frameTest.opened(k, s);
        },
        [kind, asked],
      );
    const result = (page) => page.evaluate(async () => ({ result: await window.pending }));
    const focusInside = (page) =>
      page.evaluate(() => Boolean(document.querySelector('.modal')?.contains(document.activeElement)));

    test('each kind shows, confirms with Enter, and hands back its value', T, () =>
      onPage(undefined, async (page) => {
        const cases = [
          [
            'message',
            { title: 'Board saved', body: 'Every card was written to disk.\n\n\n\n\n\nNothing else changed.' },
            null,
            true,
          ],
          [
            'confirm',
            {
              title: 'Back to projects?',
              body: 'This board is saved. You will return to the project picker.',
              okLabel: 'Go back',
            },
            null,
            true,
          ],
          [
            'destructive',
            { title: 'Delete 2 nodes?', body: 'This removes the selected branch and every node under it.' },
            null,
            true,
          ],
          ['text', { title: 'Rename the board', value: 'Plan' }, ' B', 'Plan B'],
          [
            'path',
            {
              title: 'Add a link or path',
              body: 'Paste a web address, or the full path to a file or folder on this machine.',
            },
            'HTTPS://Example.com/x',
            'https://example.com/x',
          ],
          [
            'choice',
            {
              title: 'Pick a layout',
              choices: [{ value: 'down', label: 'Down' }, { value: 'right', label: 'Right' }, 'circle'],
            },
            null,
            'down',
          ],
          ['choice', { title: 'Nothing to pick', choices: [] }, null, null],
          [
            'form',
            {
              title: 'Card details',
              fields: [
                { name: 'title', label: 'Title', value: 'Idea' },
                { label: 'Notes', multiline: true },
              ],
            },
            '!',
            { title: 'Idea!', 1: '' },
          ],
          ['message', { title: 'Crash report', pre: 'line one\r\nline two\tcol\n'.repeat(60) }, null, true],
        ];
        for (const [kind, asked, typed, value] of cases) {
          await openKind(page, kind, asked);
          await page.waitForSelector(`.modal-back[data-dialog-kind="${kind}"]`);
          assert.ok(await focusInside(page), `${kind}: the focus starts inside`);
          if (typed) {
            await page.keyboard.press('End');
            await page.keyboard.type(typed);
          }
          await shot(
            page,
            `dialog-${kind}${asked.pre ? '-reading' : ''}${asked.choices?.length === 0 ? '-empty' : ''}.png`,
          );
          await page.keyboard.press('Enter');
          const got = await result(page);
          assert.deepEqual(got.result, { ok: true, cancelled: false, value }, kind);
          assert.equal(await page.$('.modal-back'), null, `${kind}: the elements are gone`);
        }
        const body = await page.evaluate(async () => {
          window.pending = window.frameTest.opened('message', { body: 'a\n\n\n\n\n\nb' });
          await new Promise((r) => setTimeout(r, 50));
          return document.querySelector('.modal-body').textContent;
        });
        assert.equal(body, 'a\n\nb', 'five blank lines show as one');
        await page.keyboard.press('Escape');
      }),
    );

    test('Escape, the backdrop and the Cancel button each answer with their reason', T, () =>
      onPage(undefined, async (page) => {
        await openKind(page, 'confirm', { title: 'Leave?' });
        await page.waitForSelector('.modal');
        await page.keyboard.press('Escape');
        assert.deepEqual((await result(page)).result, { ok: false, cancelled: true, reason: 'escape', value: null });
        assert.deepEqual(await ran(page), [], 'the Escape did not also clear the selection');

        await openKind(page, 'destructive', { title: 'Delete?' });
        await page.waitForSelector('.modal');
        await page.mouse.click(5, 5);
        assert.equal((await result(page)).result.reason, 'backdrop');

        await openKind(page, 'text', { title: 'Name?' });
        await page.waitForSelector('.modal');
        await page.click('[data-dialog-button="cancel"]');
        assert.equal((await result(page)).result.reason, 'button');

        await openKind(page, 'confirm', { title: 'Must answer', cancelable: false });
        await page.waitForSelector('.modal');
        assert.equal(await page.$('[data-dialog-button="cancel"]'), null);
        await page.keyboard.press('Escape');
        await page.mouse.click(5, 5);
        assert.equal(
          await page.evaluate(() => window.frameTest.dialogIsOpen()),
          true,
          'not cancelable: Escape and the backdrop do nothing',
        );
        await page.keyboard.press('Enter');
        assert.equal((await result(page)).result.ok, true);
      }),
    );

    test('Tab and Shift+Tab cycle inside the dialog; the focus never leaves and comes back after', T, () =>
      onPage(undefined, async (page) => {
        await page.focus('#button');
        await openKind(page, 'form', {
          title: 'Two fields',
          fields: [{ label: 'A' }, { label: 'B', multiline: true }],
        });
        await page.waitForSelector('.modal');
        const order = [];
        for (let i = 0; i < 6; i += 1) {
          order.push(
            await page.evaluate(() => document.activeElement.dataset.dialogButton ?? document.activeElement.tagName),
          );
          await page.keyboard.press('Tab');
        }
        assert.deepEqual(order, ['INPUT', 'TEXTAREA', 'cancel', 'ok', 'INPUT', 'TEXTAREA']);
        await page.keyboard.press('Shift+Tab');
        await page.keyboard.press('Shift+Tab');
        assert.equal(await page.evaluate(() => document.activeElement.tagName), 'INPUT');
        await page.keyboard.press('Shift+Tab');
        assert.equal(
          await page.evaluate(() => document.activeElement.dataset.dialogButton),
          'ok',
          'wraps at the start',
        );
        await page.evaluate(() => document.getElementById('field').focus());
        assert.ok(await focusInside(page), 'focus moved outside is brought back');
        await page.click('.modal-title');
        assert.ok(await focusInside(page), "a click on the dialog's text keeps the focus inside");
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.tagName), 'INPUT', 'Tab goes on from the box');
        await page.keyboard.press('Escape');
        await result(page);
        assert.equal(
          await page.evaluate(() => document.activeElement.id),
          'button',
          'the focus goes back where it was',
        );
      }),
    );

    test('Enter: a line break in a multi-line field; on the focused Cancel button it cancels', T, () =>
      onPage(undefined, async (page) => {
        await openKind(page, 'form', { title: 'Notes', fields: [{ name: 'notes', label: 'Notes', multiline: true }] });
        await page.waitForSelector('.modal');
        await page.keyboard.type('one');
        await page.keyboard.press('Enter');
        await page.keyboard.type('two');
        assert.equal(await page.evaluate(() => window.frameTest.dialogIsOpen()), true);
        await page.click('[data-dialog-button="ok"]');
        assert.deepEqual((await result(page)).result.value, { notes: 'one\ntwo' });

        await openKind(page, 'destructive', { title: 'Delete 40 nodes?' });
        await page.waitForSelector('.modal');
        assert.equal(await page.evaluate(() => document.activeElement.dataset.dialogButton), 'ok');
        await page.keyboard.press('Tab');
        assert.equal(await page.evaluate(() => document.activeElement.dataset.dialogButton), 'cancel');
        await page.keyboard.press('Enter');
        assert.deepEqual((await result(page)).result, { ok: false, cancelled: true, reason: 'button', value: null });
      }),
    );

    test("a path prompt refuses with the rule's sentence and stays open", T, () =>
      onPage(undefined, async (page) => {
        await openKind(page, 'path', { title: 'Add a link or path' });
        await page.waitForSelector('.modal');
        for (const [typed, sentence] of [
          ['', 'Enter a web link or a full file path.'],
          ['//srv/x', NOT_FULL],
          ['notes/plan.txt', NOT_FULL],
        ]) {
          await page.fill('.dlg-input', typed);
          await page.keyboard.press('Enter');
          assert.equal(await page.textContent('.dlg-error'), sentence, typed);
          assert.ok(await page.evaluate(() => document.activeElement.classList.contains('dlg-input')));
        }
        await shot(page, 'dialog-path-refused.png');
        await page.fill('.dlg-input', '\\\\server\\share\\plan.pdf');
        await page.keyboard.press('Enter');
        assert.deepEqual((await result(page)).result.value, '\\\\server\\share\\plan.pdf');

        await page.evaluate(() => {
          window.pending = window.frameTest.dialog.text({
            title: 'Short name',
            validate: (v) => (v.length < 4 ? { ok: true, value: v.toUpperCase() } : { ok: false }),
          });
        });
        await page.waitForSelector('.modal');
        await page.keyboard.type('abcde');
        await page.keyboard.press('Enter');
        assert.equal(await page.textContent('.dlg-error'), 'Check that value.', 'a refusal without a reason');
        await page.fill('.dlg-input', 'ab');
        await page.keyboard.press('Enter');
        assert.deepEqual((await result(page)).result.value, 'AB', 'the checked value is the answer');
      }),
    );

    test('a new dialog supersedes the open one; releasing the owner and closeAnyDialog end it', T, () =>
      onPage(undefined, async (page) => {
        const got = await page.evaluate(async () => {
          const t = window.frameTest;
          const first = t.dialog.text({ title: 'First' });
          const second = t.dialog.confirm({ title: 'Second' });
          const superseded = await first;
          const count = document.querySelectorAll('.modal-back').length;
          t.releaseOwner('dialog');
          const released = await second;
          const progress = t.dialog.progress({ title: 'Working hard' });
          document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true, cancelable: true }));
          const stillOpen = t.dialogIsOpen();
          const closed = t.closeAnyDialog();
          const harness = await progress.promise;
          const done = t.dialog.progress({ title: 'Done soon' });
          done.close(42);
          const none = t.dialog.choice({ title: 'Nothing to pick' });
          await new Promise((r) => setTimeout(r, 20));
          document.querySelector('[data-dialog-button="ok"]').click();
          return {
            superseded,
            count,
            released,
            stillOpen,
            closed,
            harness,
            closedWith: await done.promise,
            none: await none,
            frozen: Object.isFrozen(superseded),
            again: t.closeAnyDialog(),
          };
        });
        assert.deepEqual(got.superseded, { ok: false, cancelled: true, reason: 'superseded', value: null });
        assert.equal(got.count, 1, 'one dialog at a time');
        assert.equal(got.released.reason, 'released');
        assert.equal(got.stillOpen, true, 'Escape does nothing to a progress box');
        assert.equal(got.closed, true);
        assert.equal(got.harness.reason, 'harness');
        assert.deepEqual(got.closedWith, { ok: true, cancelled: false, value: 42 });
        assert.deepEqual(
          got.none,
          { ok: true, cancelled: false, value: null },
          'a choice without choices submits null',
        );
        assert.equal(got.frozen, true);
        assert.equal(got.again, false);
      }),
    );

    test('a colour field keeps its swatch and text box in step', T, () =>
      onPage(undefined, async (page) => {
        await page.evaluate(() => {
          window.pending = window.frameTest.opened('form', {
            title: 'Colour',
            fields: [
              {
                name: 'c',
                label: 'Card colour',
                type: 'color',
                value: '#3366CC',
                pickerLabel: 'Card colour picker',
                validate: (v) => (/^#[0-9a-f]{6}$/i.test(v) ? { ok: true, value: v.toLowerCase() } : { ok: false }),
              },
            ],
          });
        });
        await page.waitForSelector('.modal');
        assert.equal(await page.getAttribute('.dlg-swatch', 'aria-label'), 'Card colour picker');
        assert.equal(await page.inputValue('.dlg-swatch'), '#3366cc');
        assert.equal(await page.getAttribute('.dlg-input', 'placeholder'), '#rrggbb');
        await page.fill('.dlg-input', '#AA0011');
        assert.equal(await page.inputValue('.dlg-swatch'), '#aa0011');
        await page.fill('.dlg-input', 'not a colour');
        assert.equal(await page.inputValue('.dlg-swatch'), '#aa0011');
        await page.evaluate(() => {
          const s = document.querySelector('.dlg-swatch');
          s.value = '#00FF80';
          s.dispatchEvent(new Event('input', { bubbles: true }));
        });
        assert.equal(await page.inputValue('.dlg-input'), '#00ff80');
        await shot(page, 'dialog-form-colour.png');
        await page.keyboard.press('Escape');
      }),
    );

    test('a tall dialog in a small window is centred and scrolls inside the work area', T, () =>
      onPage({ size: { width: 480, height: 360 } }, async (page) => {
        await openKind(page, 'form', {
          title: 'Many fields',
          fields: Array.from({ length: 30 }, (_, i) => ({ label: `Field ${i}` })),
        });
        await page.waitForSelector('.modal');
        const box = await page.evaluate(() => {
          const r = document.querySelector('.modal').getBoundingClientRect();
          return {
            left: r.left,
            top: r.top,
            right: r.right,
            bottom: r.bottom,
            scrolls: document.querySelector('.modal').scrollHeight > r.height,
          };
        });
        assert.ok(box.left >= 8 && box.top >= 8 && box.right <= 472 && box.bottom <= 352, JSON.stringify(box));
        assert.equal(box.scrolls, true);
        assert.equal(
          await page.evaluate(() => document.querySelectorAll('.dlg-field').length),
          24,
          'at most 24 fields',
        );
        await shot(page, 'dialog-form-small-window.png');
        await page.keyboard.press('Escape');
      }),
    );
  });

  test('the icon set: every name drawn, an unknown one as a dot marked unknown', T, () =>
    onPage(undefined, async (page) => {
      const facts = await page.evaluate(() => {
        const all = [...document.querySelectorAll('#icons svg.icon[data-icon]')];
        const boxes = all.map((s) => s.querySelector('path').getBBox());
        return {
          count: all.length,
          unknown: [...document.querySelectorAll('[data-icon-state="unknown"]')].map((s) => [
            s.dataset.icon,
            s.dataset.iconAsked,
          ]),
          empty: boxes.filter((b) => b.width * b.height === 0 && b.width + b.height === 0).length,
          inside: boxes.every((b) => b.x >= 0 && b.y >= 0 && b.x + b.width <= 24 && b.y + b.height <= 24),
          colour: getComputedStyle(all[0]).color === getComputedStyle(all[0].querySelector('path')).stroke,
        };
      });
      assert.equal(facts.count, 81, 'the 80 names and the unknown one');
      assert.deepEqual(facts.unknown, [['dot', 'no-such-name']]);
      assert.equal(facts.empty, 0);
      assert.equal(facts.inside, true, 'every drawing stays on its 24 × 24 box');
      assert.equal(facts.colour, true, 'drawn in the current text colour');
      await (await page.$('#icons')).screenshot({ path: path.join(ARTIFACTS, 'icon-set.png') });
    }),
  );
});
