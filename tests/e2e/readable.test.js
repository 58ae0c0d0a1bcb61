// Every screen readable and usable, on the real page in Chromium through the page test host:
// the accessibility engine over every surface of the frame in the three themes at 960 x 640 and
// 1600 x 1000; what it cannot judge (slider tracks, check boxes) measured on the pixels; the
// keyboard alone through the top bar and a confirm dialog; tooltips that never hide their own
// control, its menu or its neighbours; colour previews that follow a theme switch at once; menus
// as wide as their labels; the palette and the search panel as a user meets them; the clip and
// voice-note transports. One host, one browser; pictures go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { settled } from './lib/browser.js';
import { openBoard } from './lib/picker.js';
import { waitFor } from './lib/page_host.js';
import {
  SURFACES,
  SIZES,
  THEMES,
  THEME_LABELS,
  axeViolations,
  closeSurfaces,
  coveredPanels,
  key,
  pickFirstCard,
  pickTheme,
} from './lib/surfaces.js';
import { decodePng, contrast, commonColour, strongestAgainst } from './lib/pixels.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

const [NARROW, LARGE] = SIZES;

// Sets the app brightness the way a user does: Settings, Visuals, the slider moved by its keys.
async function pickBrightness(page, percent) {
  const slider = '.settings-panel input[aria-label="App brightness"]';
  await page.click(key('menu-settings'));
  await page.click(key('settings-section:visuals'));
  await page.focus(slider);
  await page.keyboard.press('Home');
  for (let at = 25; at < percent; at += 5) await page.keyboard.press('ArrowRight');
  assert.equal(await page.inputValue(slider), String(percent));
  await page.waitForFunction((v) => globalThis.vantrel.store.doc.settings.appBrightness === v, percent / 100);
  await page.click(key('settings-close'));
}

const boxOf = (page, selector) =>
  page.evaluate((s) => {
    const el = document.querySelector(s);
    if (!el) return null;
    const b = el.getBoundingClientRect();
    return { x: b.x, y: b.y, w: b.width, h: b.height, right: b.right, bottom: b.bottom };
  }, selector);
const meets = (a, b) => a && b && a.x < b.right && b.x < a.right && a.y < b.bottom && b.y < a.bottom;

describe('every screen readable and usable', () => {
  let run, browser, host;
  before(async () => {
    run = await openHostAndBrowser();
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
  });

  // Each case boots the page in the file's one kept tab, handed over as a new tab would be.
  async function onBoard(size, fn) {
    const page = await browser.keptPage(host.url);
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    await page.setViewportSize(size);
    await openBoard(page, host.url);
    await waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.chrome)), 15000, 'the frame');
    await settled(page);
    await fn(page);
    assert.deepEqual(page.errors, []);
  }

  test(
    'no contrast, focus-order, label or name fault on any surface, in any theme, at either size; no bar over a panel',
    { timeout: 600000 },
    async () => {
      const faults = [];
      for (const size of SIZES) {
        await onBoard(size, async (page) => {
          for (const theme of THEMES) {
            await pickTheme(page, theme);
            for (const surface of SURFACES) {
              if (surface.card) await pickFirstCard(page);
              await surface.open(page);
              await settled(page);
              const at = `${size.width}x${size.height} ${theme} ${surface.name}`;
              for (const v of await axeViolations(page, surface.area))
                faults.push(`${at}: ${v.rule} ${v.target} — ${v.message}`);
              for (const pair of await coveredPanels(page)) faults.push(`${at}: ${pair} overlap`);
              // Pictures of every surface at the narrow size, where things crowd; the window tier
              // keeps both sizes. A picture costs as much as the engine's whole check.
              if (size === NARROW || surface.name === 'frame')
                await page.screenshot({
                  path: path.join(ARTIFACTS, `readable-${theme}-${size.width}x${size.height}-${surface.name}.png`),
                });
              await closeSurfaces(page, surface);
            }
          }
        });
      }
      assert.deepEqual(faults, []);
    },
  );

  test(
    'readable across the brightness range: the engine finds no contrast fault at either end or at 45 % and 150 %, in any theme',
    { timeout: 600000 },
    async () => {
      // The surfaces where every kind of ground and ink meets: bar, cards, panels, menus, dialogs,
      // notices and the settings themselves.
      const names = [
        'frame',
        'file-menu',
        'back-confirm',
        'inspector',
        'node-browser',
        'arrange',
        'grid',
        'card-menu',
        'search-results',
        'save-notice',
        'settings-visuals',
      ];
      const faults = [];
      await onBoard(NARROW, async (page) => {
        for (const theme of THEMES) {
          await pickTheme(page, theme);
          for (const level of [25, 45, 150, 175]) {
            await pickBrightness(page, level);
            for (const surface of SURFACES.filter((x) => names.includes(x.name))) {
              if (surface.card) await pickFirstCard(page);
              await surface.open(page);
              await settled(page);
              const at = `${theme} ${level}% ${surface.name}`;
              for (const v of await axeViolations(page, surface.area))
                if (v.rule === 'color-contrast') faults.push(`${at}: ${v.target} — ${v.message}`);
              if (surface.name === 'frame' || surface.name === 'settings-visuals' || surface.name === 'file-menu') {
                await page.screenshot({
                  path: path.join(ARTIFACTS, `readable-brightness-${theme}-${level}-${surface.name}.png`),
                });
              }
              await closeSurfaces(page, surface);
            }
          }
          await pickBrightness(page, 100);
          assert.equal(
            await page.evaluate(() => document.body.style.cssText),
            '',
            `${theme}: nothing painted at 100 %`,
          );
        }
      });
      assert.deepEqual(faults, []);
    },
  );

  test(
    'slider tracks and check box edges keep 3:1 against their panel, measured on the pixels',
    { timeout: 120000 },
    async () => {
      await onBoard(NARROW, async (page) => {
        for (const theme of THEMES) {
          await pickTheme(page, theme);
          const parts = [];
          // Each part is judged on a picture taken while its panel is open.
          const judge = async (what, where) => parts.push([what, where, decodePng(await page.screenshot())]);
          // The grid panel: the "Gap across" track, away from its thumb.
          await SURFACES.find((s) => s.name === 'grid').open(page);
          await settled(page);
          await judge(
            'grid slider track',
            await page.evaluate(() => {
              const s = document.querySelector('.grid-panel input[type=range]');
              const b = s.getBoundingClientRect();
              const f = (Number(s.value) - Number(s.min)) / (Number(s.max) - Number(s.min));
              const from = f > 0.5 ? 0.1 : 0.6;
              return {
                part: { x: b.x + b.width * from, y: b.y, w: b.width * 0.3, h: b.height },
                ground: { x: b.x + b.width * from, y: b.y - 4, w: b.width * 0.3, h: 2 },
              };
            }),
          );
          await closeSurfaces(page);
          // The arrange panel: an unticked check box's edge.
          await page.click(key('panel-arrange'));
          await page.waitForSelector('.arrange-panel:not([hidden])');
          await settled(page);
          await judge(
            'arrange check box',
            await page.evaluate(() => {
              const boxes = [...document.querySelectorAll('.arrange-panel input[type=checkbox]')];
              const box = boxes.find((c) => !c.disabled && !c.checked) ?? boxes.find((c) => !c.checked);
              const b = box.getBoundingClientRect();
              return {
                part: { x: b.x, y: b.y + b.height / 2 - 2, w: 2, h: 4 },
                ground: { x: b.x - 6, y: b.y + b.height / 2 - 2, w: 3, h: 4 },
                disabled: box.disabled,
              };
            }),
          );
          for (const [what, { part, ground, disabled }, img] of parts) {
            const ratio = strongestAgainst(img, part, commonColour(img, ground));
            // A disabled control is exempt; an enabled one needs 3:1.
            if (!disabled)
              assert.ok(ratio >= 3, `${theme}: the ${what} stands ${ratio.toFixed(2)}:1 against its panel`);
          }
          await page.screenshot({ path: path.join(ARTIFACTS, `readable-${theme}-arrange-pixels.png`) });
          await closeSurfaces(page);
        }
      });
    },
  );

  test(
    'keyboard alone: Tab reaches every top-bar control; a confirm dialog takes the focus, rings it and keeps Tab inside',
    { timeout: 60000 },
    async () => {
      await onBoard(NARROW, async (page) => {
        await page.evaluate(() => document.activeElement?.blur());
        const reached = new Set();
        for (let i = 0; i < 60; i += 1) {
          await page.keyboard.press('Tab');
          const k = await page.evaluate(
            () => document.activeElement?.closest?.('[data-chrome-key]')?.getAttribute('data-chrome-key') ?? null,
          );
          if (k) reached.add(k);
        }
        const bars = await page.evaluate(() =>
          [
            ...document.querySelectorAll(
              '.topbar [data-chrome-key], .toolpad [data-chrome-key], #dock [data-chrome-key], #zoomCluster [data-chrome-key]',
            ),
          ]
            .filter((el) => el.matches('button, input') && !el.disabled && el.offsetParent !== null)
            .map((el) => el.getAttribute('data-chrome-key')),
        );
        assert.ok(bars.length >= 18, bars.join(' '));
        assert.deepEqual(
          bars.filter((k) => !reached.has(k)),
          [],
          'every control of the top bar, tool pad, zoom cluster and dock is reached by Tab',
        );

        // Back to projects from the keyboard: the dialog takes the focus on its confirming button.
        await page.focus(key('identity'));
        await page.keyboard.press('Enter');
        await page.waitForSelector('.modal');
        const focused = () =>
          page.evaluate(() => {
            const el = document.activeElement;
            const s = getComputedStyle(el);
            return {
              text: el.textContent.trim(),
              inModal: Boolean(el.closest('.modal')),
              outline: [s.outlineStyle, parseFloat(s.outlineWidth)],
              colour: s.outlineColor,
              accent: getComputedStyle(document.body).getPropertyValue('--accent').trim(),
            };
          });
        const first = await focused();
        assert.equal(first.text, 'Go back');
        assert.equal(first.inModal, true);
        assert.deepEqual([first.outline[0], first.outline[1] >= 2], ['solid', true], 'the focused button is ringed');
        await page.screenshot({ path: path.join(ARTIFACTS, 'readable-confirm-focus.png') });
        const seen = [];
        for (let i = 0; i < 4; i += 1) {
          await page.keyboard.press('Tab');
          const f = await focused();
          assert.equal(f.inModal, true, 'Tab never leaves the dialog');
          assert.equal(f.outline[0], 'solid');
          seen.push(f.text);
        }
        assert.deepEqual(seen, ['Cancel', 'Go back', 'Cancel', 'Go back']);
        await page.keyboard.press('Shift+Tab');
        assert.equal((await focused()).text, 'Cancel');
        await page.keyboard.press('Escape');
        await page.waitForSelector('.modal', { state: 'detached' });
        assert.equal(
          await page.evaluate(() => document.activeElement?.getAttribute('data-chrome-key')),
          'identity',
          'the focus comes back to the product mark',
        );

        // Delete from the tray with a branch picked, by the keyboard: the danger dialog takes the
        // focus on its Delete button, rings it, keeps Tab inside, and Escape deletes nothing.
        const count = () => page.evaluate(() => Object.keys(globalThis.vantrel.store.doc.nodes).length);
        await page.evaluate(async () => {
          const { store } = globalThis.vantrel;
          const m = await import('/src/model/model.js');
          store.mutate('add child', (d) => {
            m.makeNode(d, { text: 'A child', parentId: d.roots[0], x: 0, y: 160 });
          });
          globalThis.vantrel.renderer.fit();
        });
        await settled(page);
        await pickFirstCard(page);
        const before = await count();
        await page.focus(key('tray-delete'));
        await page.keyboard.press('Enter');
        await page.waitForSelector('.modal-danger');
        const danger = await focused();
        assert.deepEqual([danger.text, danger.inModal, danger.outline[0]], ['Delete', true, 'solid']);
        assert.ok(danger.outline[1] >= 2, 'the Delete button is ringed');
        await page.screenshot({ path: path.join(ARTIFACTS, 'readable-delete-focus.png') });
        const order = [];
        for (let i = 0; i < 3; i += 1) {
          await page.keyboard.press('Tab');
          const f = await focused();
          assert.equal(f.inModal, true, 'Tab never leaves the Delete dialog');
          order.push(f.text);
        }
        assert.deepEqual(order, ['Cancel', 'Delete', 'Cancel']);
        await page.keyboard.press('Escape');
        await page.waitForSelector('.modal', { state: 'detached' });
        assert.equal(await count(), before, 'Escape deletes nothing');
        assert.equal(
          await page.evaluate(() => document.activeElement?.getAttribute('data-chrome-key')),
          'tray-delete',
          'the focus comes back to the tray',
        );
      });
    },
  );

  test(
    'a tooltip keeps clear of its control, its menu and its neighbours, and goes when the control is used',
    { timeout: 60000 },
    async () => {
      await onBoard(NARROW, async (page) => {
        const tipFor = async (selector) => {
          await page.mouse.move(0, 300);
          const b = await boxOf(page, selector);
          await page.mouse.move(b.x + b.w / 2, b.y + b.h / 2);
          await page.waitForSelector('.menu-tip:not([hidden])');
          return boxOf(page, '.menu-tip');
        };
        const neighbours = (selector) =>
          page.evaluate((s) => {
            const el = document.querySelector(s);
            const group = el.parentElement.closest('[role="toolbar"], [data-chrome-role]');
            return [...group.querySelectorAll('button')]
              .filter((b) => b !== el && b.offsetParent)
              .map((b) => {
                const r = b.getBoundingClientRect();
                return {
                  key: b.getAttribute('data-chrome-key'),
                  x: r.x,
                  y: r.y,
                  w: r.width,
                  h: r.height,
                  right: r.right,
                  bottom: r.bottom,
                };
              });
          }, selector);
        for (const k of ['menu-file', 'identity', 'menu-settings', 'undo', 'redo', 'search', 'zoom-in']) {
          const tip = await tipFor(key(k));
          assert.equal(meets(tip, await boxOf(page, key(k))), false, `${k}: the tip covers its own control`);
          for (const n of await neighbours(key(k))) assert.equal(meets(tip, n), false, `${k}: the tip covers ${n.key}`);
          assert.equal(await page.getAttribute(key(k), 'title'), null, 'the engine has no title to draw meanwhile');
        }
        // Using the control: the tip goes, the title is back, and the open menu stays uncovered.
        await tipFor(key('menu-file'));
        await page.mouse.down();
        await page.mouse.up();
        await page.waitForSelector('.menu-flyout');
        assert.equal(await page.isVisible('.menu-tip'), false);
        assert.equal(await page.getAttribute(key('menu-file'), 'title'), 'File');
        await page.mouse.move((await boxOf(page, key('menu-file'))).x + 3, 12);
        await page.waitForTimeout(700);
        assert.equal(await page.isVisible('.menu-tip'), false, 'no tip over the menu its control opened');
        await page.keyboard.press('Escape');
        // A panel's close button: the tip stays off the panel's head.
        await page.click(key('menu-settings'));
        const closeTip = await tipFor(key('settings-close'));
        const head = await boxOf(page, '.settings-head');
        assert.equal(meets(closeTip, head), false, 'the tip of the close button covers the settings head');
        await page.screenshot({ path: path.join(ARTIFACTS, 'readable-tooltip-settings-close.png') });
        await page.click(key('settings-close'));
        // A panel or a dialog that opens by itself while the pointer rests on a control: the tip goes.
        // The File button stays where it is and under the pointer as either opens.
        const opens = [
          ['a panel', (store) => store.emit('history-toggle', {}), '.hist-panel:not([hidden])'],
          ['a dialog', (store) => store.emit('confirm-request', { title: 'Sure?', resolve() {} }), '.modal'],
        ];
        for (const [what, open, shown] of opens) {
          await tipFor(key('menu-file'));
          await page.evaluate(`(${open})(globalThis.vantrel.store)`);
          await page.waitForSelector(shown);
          assert.equal(await page.isVisible('.menu-tip'), false, `the tip stays over ${what} that opened`);
          await closeSurfaces(page);
        }
      });
    },
  );

  test(
    'colour swatches follow a theme switch at once; the grid swatch shows the colour lines are drawn in',
    { timeout: 60000 },
    async () => {
      await onBoard(NARROW, async (page) => {
        const swatches = () =>
          page.evaluate(() => {
            const css = getComputedStyle(document.body);
            const hex = (rgb) =>
              '#' +
              rgb
                .match(/\d+/g)
                .slice(0, 3)
                .map((n) => Number(n).toString(16).padStart(2, '0'))
                .join('');
            return {
              ui: document.querySelector('[aria-label="UI"]').value,
              ink: document.querySelector('[aria-label="Text and glyphs"]').value,
              uiSwatch: hex(document.querySelector('[aria-label="UI"]').previousElementSibling.style.background),
              base: css.getPropertyValue('--surface-base').trim(),
              text: css.getPropertyValue('--text-primary').trim(),
            };
          });
        await page.click(key('menu-settings'));
        await page.click(key('settings-section:visuals'));
        for (const theme of ['bright', 'contrast', 'signal']) {
          await page.click('.settings-panel .menu-trigger[aria-label^="Theme:"]');
          await page.click(`.menu-listbox .menu-option:has-text("${THEME_LABELS[theme]}")`);
          await page.waitForFunction((t) => document.body.classList.contains(`theme-${t}`), theme);
          const s = await swatches();
          assert.deepEqual(
            [s.ui, s.uiSwatch, s.ink],
            [s.base, s.base, s.text],
            `${theme}: the UI and text rows show the live theme`,
          );
        }
        await page.click(key('settings-close'));
        await SURFACES.find((x) => x.name === 'grid').open(page);
        for (const theme of ['bright', 'contrast']) {
          await page.evaluate((t) => globalThis.vantrel.store.emit('theme-pick', { theme: t }), theme);
          await page.waitForFunction(
            () =>
              document.querySelector('.grid-colour-picker').value ===
              getComputedStyle(document.body).getPropertyValue('--grid-ink').trim(),
          );
        }
      });
    },
  );

  test('menus widen to their labels; the size row and chips read whole', { timeout: 60000 }, async () => {
    await onBoard(NARROW, async (page) => {
      // Two cards: the first picked, the menu of the second offers moving it there.
      await page.evaluate(async () => {
        const { store } = globalThis.vantrel;
        const m = await import('/src/model/model.js');
        store.mutate('add node', (d) => {
          m.makeNode(d, { text: 'A card with a long enough name to matter', x: 0, y: 160 });
        });
        globalThis.vantrel.renderer.fit();
      });
      await settled(page);
      await pickFirstCard(page);
      const other = await page.evaluate(() => {
        const { store, renderer } = globalThis.vantrel;
        const id = store.doc.roots[1];
        const b = renderer.nodeElement(id).getBoundingClientRect();
        return { x: b.x + b.width / 2, y: b.y + b.height - 6 };
      });
      await page.mouse.click(other.x, other.y, { button: 'right' });
      await page.waitForSelector('.board-menu');
      await page.screenshot({ path: path.join(ARTIFACTS, 'readable-reparent-menu-960.png') });
      const cut = await page.evaluate(() =>
        [...document.querySelectorAll('.board-menu .menu-option-label')]
          .filter((l) => l.scrollWidth > l.clientWidth + 1)
          .map((l) => l.textContent),
      );
      assert.deepEqual(cut, [], 'no menu label is cut at 960 pixels');
      assert.match(await page.textContent('.board-menu'), /Reparent with descendants/);
      await page.keyboard.press('Escape');
      await SURFACES.find((x) => x.name === 'inspector').open(page);
      assert.equal(await page.textContent('.insp-size-x'), '×');
      const clipped = await page.evaluate(() =>
        [...document.querySelectorAll('.inspector .insp-chip, .inspector .insp-size-box')]
          .filter((c) => c.offsetParent && c.scrollWidth > c.clientWidth + 1)
          .map((c) => c.value ?? c.textContent),
      );
      assert.deepEqual(clipped, []);
    });
  });

  test(
    'the palette finds "..." as "…" and keeps its place as results shrink; search says nothing before a query',
    { timeout: 60000 },
    async () => {
      await onBoard(LARGE, async (page) => {
        await page.keyboard.press('Control+k');
        await page.waitForSelector('.menu-palette');
        const top = (await boxOf(page, '.menu-palette')).y;
        await page.keyboard.type('export...');
        const rows = await page.evaluate(() =>
          [...document.querySelectorAll('.menu-palette .menu-option-label')].map((r) => r.textContent),
        );
        assert.ok(
          rows.some((r) => r.startsWith('Export…')),
          rows.join(' | '),
        );
        assert.equal((await boxOf(page, '.menu-palette')).y, top, 'the box keeps its top as the list shrinks');
        await page.keyboard.press('Escape');
        await page.click(key('search'));
        await page.waitForSelector('.util-panel input');
        assert.equal(
          (await page.textContent('.search-foot')).includes('match'),
          false,
          'no word on matches before a query',
        );
        // A word of the first card's name: the count now speaks.
        const word = await page.evaluate(() => {
          const { store } = globalThis.vantrel;
          return String(store.doc.nodes[store.doc.roots[0]].text).split(/\s+/)[0].toLowerCase();
        });
        await page.keyboard.type(word);
        await waitFor(async () => /\d+ match/.test(await page.textContent('.search-foot')), 5000, 'the count');
      });
    },
  );

  test(
    'clip and voice-note transports: glyphs drawn from the icon set at AA, the time on one line',
    { timeout: 60000 },
    async () => {
      await onBoard(NARROW, async (page) => {
        await page.evaluate(async () => {
          const { store, renderer } = globalThis.vantrel;
          const m = await import('/src/model/model.js');
          store.mutate('setup', (d) => {
            for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
            m.makeNode(d, { text: 'Voice', type: 'voice', x: 0, y: 0 });
            const c = m.makeNode(d, { text: 'Clip', type: 'video', x: 400, y: 0 });
            c.payload = {
              ...(c.payload ?? {}),
              src: 'https://example.invalid/clip.mp4',
              name: 'clip.mp4',
              durationMs: 3723000,
            };
          });
          renderer.setCamera({ x: 100, y: 150, scale: 1 });
          renderer.drawNow();
        });
        await page.waitForSelector('.media-transport >> nth=1');
        for (const theme of THEMES) {
          await page.evaluate((t) => globalThis.vantrel.store.emit('theme-pick', { theme: t }), theme);
          await settled(page);
          const report = await page.evaluate(() =>
            [...document.querySelectorAll('.media-transport')].map((t) => {
              const mute = t.querySelector('.media-mute svg');
              const time = t.querySelector('.media-time');
              const lines = Math.round(
                time.getBoundingClientRect().height / parseFloat(getComputedStyle(time).lineHeight || '14'),
              );
              const seat = t.querySelector('.media-seat');
              const r = seat.getBoundingClientRect();
              return {
                mute: mute?.getAttribute('data-icon'),
                muteDrawn: mute ? mute.getBoundingClientRect().width > 0 : false,
                timeLines: lines,
                timeRects: time.getClientRects().length,
                seat: { x: r.x, y: r.y, w: r.width, h: r.height },
                seatDisabled: seat.disabled,
              };
            }),
          );
          const img = decodePng(
            await page.screenshot({ path: path.join(ARTIFACTS, `readable-transports-${theme}.png`) }),
          );
          for (const t of report) {
            assert.equal(t.mute, 'volume');
            assert.equal(t.muteDrawn, true, 'the volume icon draws');
            assert.equal(t.timeRects, 1, 'the time keeps one line');
            if (t.seatDisabled) continue;
            const ground = commonColour(img, t.seat);
            const ratio = strongestAgainst(
              img,
              { x: t.seat.x + 4, y: t.seat.y + 4, w: t.seat.w - 8, h: t.seat.h - 8 },
              ground,
            );
            assert.ok(ratio >= 4.5, `${theme}: the play glyph stands ${ratio.toFixed(2)}:1 on its button`);
          }
        }
      });
    },
  );
});
