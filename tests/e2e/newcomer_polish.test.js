// What a newcomer reads and sees on the small screens of the editor, in Chromium through the
// page host on the real page: every menu row shown in full, colour rows with their colours, the
// radar naming cards by their titles, the History panel's rows in line, the board name reported
// only when it changed, the picker's title in the interface face, the Contrast theme's grid and
// comment lines, the tutorial's marks inside their pictures, and the Assistant and Attachments
// settings pages laid out like the rest.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { makeDoc, makeNode, linkCompanion } from '../../dist-app/src/model/model.js';
import { waitFor, sleep } from './lib/page_host.js';
import { hideIntro, throughPicker } from './lib/picker.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';
import { key, pickTheme, THEMES } from './lib/surfaces.js';

const T = { timeout: 180000 };
const shot = (page, name) => page.screenshot({ path: path.join(ARTIFACTS, `newcomer-${name}.png`) });

// A board of a root, three titled children (one a comment) and a companion link between two of them.
function gardenBoard(home) {
  const doc = makeDoc('Garden');
  doc.settings.name = 'Garden';
  const root = doc.roots[0];
  Object.assign(doc.nodes[root], { text: 'Garden plan', x: 0, y: 0 });
  const ids = { root };
  const kid = (name, text, type, x, y) => (ids[name] = makeNode(doc, { text, type, parentId: root, x, y }).id);
  kid('a', 'Buy seeds', 'concept', 320, -140);
  kid('b', 'Water the tomatoes', 'concept', 320, 0);
  kid('c', 'Remember the frost dates', 'comment', 320, 140);
  linkCompanion(doc, ids.a, ids.b);
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(path.join(home, `${doc.identity.id}.vantrel.json`), `${JSON.stringify(doc, null, 2)}\n`);
  return ids;
}

describe('a newcomer’s words and screens', () => {
  let run, browser, host;
  let ids;
  before(async () => {
    run = await openHostAndBrowser();
    ({ browser, host } = run);
    ids = gardenBoard(host.home);
  });
  after(async () => run?.close());

  // Each case boots the page in the file's one kept tab, handed over as a new tab would be.
  async function session(fn, { size = { width: 1360, height: 880 }, create = null } = {}) {
    const page = await browser.keptPage(host.url);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewportSize(size);
    await hideIntro(page);
    await page.goto(host.url);
    if (create !== false) await throughPicker(page, create ? { create } : {});
    await fn(page);
    assert.deepEqual(errors, []);
  }

  const cardCentre = (page, id) =>
    page.evaluate((i) => {
      const r = globalThis.vantrel.renderer.nodeElement(i).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, id);
  const clickCard = async (page, id, options) => {
    const c = await cardCentre(page, id);
    await page.mouse.click(c.x, c.y, options);
  };
  // The rows of the deepest open menu: label, whether it carries a swatch and the swatch's paint.
  const menuRows = (page) =>
    page.evaluate(() => {
      const flyout = [...document.querySelectorAll('.menu-flyout:not([hidden])')].at(-1);
      return [...(flyout?.querySelectorAll('.menu-option') ?? [])].map((row) => {
        const chip = row.querySelector('.menu-swatch');
        return {
          label: row.querySelector('.menu-option-label').textContent,
          paint: chip ? getComputedStyle(chip).backgroundColor : null,
        };
      });
    });
  // What `var(--token)` paints in the page now.
  const tokenPaint = (page, token) =>
    page.evaluate((t) => {
      const probe = document.body.appendChild(document.createElement('span'));
      probe.style.background = `var(--${t})`;
      const paint = getComputedStyle(probe).backgroundColor;
      probe.remove();
      return paint;
    }, token);
  const COLOUR_ROWS = [
    ['Brass', 'accent'],
    ['Red', 'state-danger'],
    ['Green', 'state-ok'],
    ['Amber', 'state-dirty'],
    ['Grey', 'text-muted'],
  ];
  async function hoverRow(page, label) {
    const at = await waitFor(
      () =>
        page.evaluate((l) => {
          const row = [...document.querySelectorAll('.menu-flyout:not([hidden]) .menu-option')].find((o) =>
            o.textContent.trim().startsWith(l),
          );
          const r = row?.getBoundingClientRect();
          return r ? { x: r.left + 30, y: r.top + r.height / 2 } : null;
        }, label),
      5000,
      `the menu row "${label}"`,
    );
    await page.mouse.move(at.x, at.y);
  }

  test('colour rows show the colour they name, in every theme, from the tray and the card menu', T, async () => {
    await session(async (page) => {
      for (const theme of THEMES) {
        await pickTheme(page, theme);
        await clickCard(page, ids.a);
        await page.click(key('tray-colors'));
        await waitFor(async () => (await menuRows(page)).length > 0, 5000, 'the colour rows');
        const rows = await menuRows(page);
        for (const [label, token] of COLOUR_ROWS) {
          const row = rows.find((r) => r.label === label);
          assert.equal(row?.paint, await tokenPaint(page, token), `${theme}: the ${label} row's swatch`);
        }
        assert.equal(rows.find((r) => r.label === 'No colour')?.paint, null);
        await shot(page, `colour-rows-${theme}`);
        await page.keyboard.press('Escape');
      }
      await pickTheme(page, 'signal');
      // The card's own menu: its Colour and line-colour submenus carry the same swatches.
      await clickCard(page, ids.root);
      await clickCard(page, ids.root, { button: 'right' });
      for (const submenu of ['Colour', 'Colour the lines to its children']) {
        await hoverRow(page, submenu);
        const rows = await waitFor(
          async () => {
            const r = await menuRows(page);
            return r.some((x) => x.label === 'Brass') ? r : null;
          },
          5000,
          `the ${submenu} submenu`,
        );
        assert.deepEqual(
          rows.filter((r) => r.paint).map((r) => r.label),
          COLOUR_ROWS.map(([l]) => l),
        );
      }
      await shot(page, 'colour-rows-card-menu');
      await page.keyboard.press('Escape');
      await page.keyboard.press('Escape');
    });
  });

  test('a menu row the room cuts short names itself in full in its tooltip', T, async () => {
    await session(
      async (page) => {
        // The companion submenu of a card, opened where it has less room than its rows want.
        const titles = await page.evaluate(async () => {
          const { openFlyout } = await import('./src/menu/menu-foundation.js');
          const menu = openFlyout({
            at: { x: 40, y: 200 },
            minWidth: 60,
            maxWidth: 120,
            items: [
              { id: 'pick', label: 'Pick' },
              { id: 'remove', label: 'Remove companions', disabled: true, reason: 'Nothing here has a companion.' },
              { id: 'one', label: 'Remove 1 companion link' },
            ],
          });
          await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
          const rows = [...document.querySelectorAll('.menu-flyout:not([hidden]) .menu-option')];
          const out = rows.map((row) => row.getAttribute('title'));
          menu.destroy();
          return out;
        });
        assert.deepEqual(titles, [
          null,
          'Remove companions — Nothing here has a companion.',
          'Remove 1 companion link',
        ]);
      },
      { size: { width: 960, height: 640 } },
    );
  });

  test('the radar names each card by its title, in full on hover', T, async () => {
    await session(async (page) => {
      await page.mouse.move(480, 860);
      await page.click(key('radar'));
      await page.waitForFunction(() => globalThis.vantrel.chrome.radar.isOpen());
      const labels = await page.evaluate(() => globalThis.vantrel.chrome.radar.labels());
      const by = Object.fromEntries(labels.map((l) => [l.id, l.label]));
      assert.deepEqual(
        [by[ids.root], by[ids.a], by[ids.b], by[ids.c]],
        ['Garden plan', 'Buy seeds', 'Water the tom…', 'Remember the…'],
      );
      // Hovering the cut one names it whole.
      const at = await page.evaluate((id) => {
        const r = globalThis.vantrel.chrome.radar;
        const m = r.mapping();
        const n = globalThis.vantrel.store.doc.nodes[id];
        const s = globalThis.vantrel.renderer.measure(id);
        const box = r.canvas.getBoundingClientRect();
        return { x: box.left + m.origin.x + (n.x + s.w / 2) * m.k, y: box.top + m.origin.y + (n.y + s.h / 2) * m.k };
      }, ids.b);
      await page.mouse.move(at.x, at.y);
      await page.waitForFunction(() => globalThis.vantrel.chrome.radar.canvas.title === 'Water the tomatoes');
      await shot(page, 'radar-titles');
      await page.click(key('radar'));
    });
  });

  test('the History panel keeps Reveal and the travel buttons in one column each', T, async () => {
    await session(async (page) => {
      await page.evaluate((i) => {
        const { store } = globalThis.vantrel;
        store.mutate('edit text', (d) => {
          d.nodes[i.a].text = 'Buy more seeds';
        });
        store.mutate('edit text', (d) => {
          d.nodes[i.b].text = 'Water the beans';
        });
        store.mutate('status', (d) => {
          d.nodes[i.root].status = 'doing';
        });
      }, ids);
      await page.keyboard.press('Control+z');
      await page.click(key('panel-history'));
      await page.waitForSelector('.hist-panel:not([hidden]) .hist-reveal');
      const columns = await page.evaluate(() => {
        const lefts = (sel) =>
          [...document.querySelectorAll(sel)].map((b) => Math.round(b.getBoundingClientRect().left));
        const heights = [...document.querySelectorAll('.hist-reveal, .hist-travel-button')].map((b) =>
          Math.round(b.getBoundingClientRect().height),
        );
        return { reveal: lefts('.hist-reveal'), travel: lefts('.hist-travel-button'), heights };
      });
      assert.ok(columns.reveal.length >= 3 && columns.travel.length >= 3, JSON.stringify(columns));
      assert.equal(new Set(columns.reveal).size, 1, `Reveal buttons at ${columns.reveal}`);
      assert.equal(new Set(columns.travel).size, 1, `travel buttons at ${columns.travel}`);
      // One line each: no button wraps its words.
      assert.ok(Math.max(...columns.heights) < 34, `button heights ${columns.heights}`);
      await shot(page, 'history-columns');
      await page.click(key('panel-history'));
    });
  });

  test('leaving the board name unchanged says nothing; a real rename says Renamed', T, async () => {
    await session(async (page) => {
      const notices = () =>
        page.evaluate(() => [...document.querySelectorAll('[data-notice]')].map((n) => n.textContent));
      await page.click(key('project-name'));
      await page.keyboard.press('Tab');
      await page.click(key('project-name'));
      await page.keyboard.press('Escape');
      await page.click(key('project-name'));
      await page.keyboard.press('End');
      await page.keyboard.type('  ');
      await page.keyboard.press('Enter');
      await sleep(600);
      assert.deepEqual(
        (await notices()).filter((t) => t.includes('Renamed')),
        [],
      );
      assert.equal(await page.inputValue(key('project-name')), 'Garden');
      await page.click(key('project-name'));
      await page.keyboard.press('End');
      await page.keyboard.type(' beds');
      await page.keyboard.press('Tab');
      await waitFor(async () => (await notices()).some((t) => t.includes('Renamed')), 5000, 'the Renamed notice');
      assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.settings.name), 'Garden beds');
      await shot(page, 'renamed');
      // Put back for the other tests of this file.
      await page.fill(key('project-name'), 'Garden');
      await page.keyboard.press('Enter');
      await sleep(300);
    });
  });

  test('the picker’s title is set in the interface face', T, async () => {
    await session(
      async (page) => {
        await page.waitForSelector('.picker-title');
        const faces = await page.evaluate(() => ({
          title: getComputedStyle(document.querySelector('.picker-title')).fontFamily,
          ui: getComputedStyle(document.body).getPropertyValue('--font-ui').trim(),
        }));
        const names = (list) => list.split(',').map((f) => f.trim().replace(/^"|"$/g, ''));
        assert.deepEqual(names(faces.title), names(faces.ui));
        assert.doesNotMatch(faces.title, /mono/i);
        await shot(page, 'picker-title');
      },
      { create: false },
    );
  });

  // Relative luminance and contrast ratio of two "rgb(r, g, b)" colours.
  const lum = (rgb) => {
    const [r, g, b] = rgb
      .match(/[\d.]+/g)
      .slice(0, 3)
      .map((v) => {
        const c = Number(v) / 255;
        return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
      });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => {
    const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
    return (x + 0.05) / (y + 0.05);
  };

  test('the Contrast theme draws the grid and comment lines at full strength', T, async () => {
    await session(async (page) => {
      await page.click(key('view-grid'));
      await page.waitForFunction(() => globalThis.vantrel.store.doc.settings.showGrid === true);
      const seen = {};
      for (const theme of THEMES) {
        await pickTheme(page, theme);
        await sleep(200);
        seen[theme] = await page.evaluate(() => {
          const canvas = getComputedStyle(document.body).getPropertyValue('--canvas-bg').trim();
          const probe = document.body.appendChild(document.createElement('span'));
          probe.style.color = 'var(--grid-ink)';
          const grid = getComputedStyle(probe).color;
          probe.style.color = canvas;
          const ground = getComputedStyle(probe).color;
          probe.remove();
          const comment = document.querySelector('.edge-comment');
          const style = getComputedStyle(comment);
          return { grid, ground, comment: style.stroke, opacity: Number(style.opacity) };
        });
        await shot(page, `lines-${theme}`);
      }
      const c = seen.contrast;
      assert.ok(ratio(c.grid, c.ground) >= 7, `grid ${c.grid} on ${c.ground}`);
      assert.equal(c.opacity, 1);
      assert.ok(ratio(c.comment, c.ground) >= 4.5, `comment line ${c.comment} on ${c.ground}`);
      // The other themes keep their quieter comment lines.
      assert.equal(seen.signal.opacity, 0.7);
      await pickTheme(page, 'signal');
      await page.click(key('view-grid'));
    });
  });

  test('the tutorial’s marks sit inside what the page shows of their pictures', T, async () => {
    await session(async (page) => {
      await page.click(key('menu-settings'));
      await page.click(key('settings-section:tutorial'));
      await page.waitForSelector('.tut-badge');
      // Every picture loaded or plated: each badge lies inside the box its figure may draw in.
      const clipped = await page.evaluate(() => {
        const out = [];
        for (const badge of document.querySelectorAll('.tut-badge')) {
          const fig = badge.closest('.tut-figure').getBoundingClientRect();
          const b = badge.getBoundingClientRect();
          if (
            b.left < fig.left - 0.5 ||
            b.top < fig.top - 0.5 ||
            b.right > fig.right + 0.5 ||
            b.bottom > fig.bottom + 0.5
          )
            out.push(badge.textContent);
        }
        return { out, count: document.querySelectorAll('.tut-badge').length };
      });
      assert.ok(clipped.count > 20, `${clipped.count} badges`);
      assert.deepEqual(clipped.out, []);
      // The picture itself stays in line with the text above it.
      const lines = await page.evaluate(() => ({
        para: Math.round(document.querySelector('.tut-para').getBoundingClientRect().left),
        shot: Math.round(document.querySelector('.tut-frame').getBoundingClientRect().left),
      }));
      assert.equal(lines.shot, lines.para);
      await shot(page, 'tutorial-pin');
      await page.click(key('settings-close'));
    });
  });

  test('the Assistant and Attachments pages are laid out as the other settings pages', T, async () => {
    await session(async (page) => {
      await page.click(key('menu-settings'));
      await page.click(key('settings-section:assistant'));
      await page.waitForSelector('.seat-row');
      // Each hint sits under its own control, and rows stand apart from each other.
      const rows = await page.evaluate(() =>
        [...document.querySelectorAll('.seat-row')]
          .filter((r) => r.offsetParent)
          .map((r) => {
            const control = r.querySelector('.seat-select').getBoundingClientRect();
            const hint = r.querySelector('.seat-hint');
            const h = hint?.textContent ? hint.getBoundingClientRect() : null;
            return { top: r.getBoundingClientRect().top, bottom: r.getBoundingClientRect().bottom, control, h };
          }),
      );
      for (let i = 0; i < rows.length; i++) {
        const r = rows[i];
        if (r.h) {
          assert.ok(r.h.top - r.control.bottom <= 8, 'a hint sits right under its control');
          assert.ok(Math.abs(r.h.left - r.control.left) <= 1, 'a hint lines up with its control');
        }
        if (i > 0) assert.ok(r.top - rows[i - 1].bottom >= 12, 'rows stand apart');
      }
      await shot(page, 'settings-assistant');
      await page.click(key('settings-section:attachments'));
      await page.waitForSelector('.attach-search');
      const bar = await page.evaluate(() => {
        const s = document.querySelector('.attach-search').getBoundingClientRect();
        const b = document.querySelector('.attach-export').getBoundingClientRect();
        const heading = getComputedStyle(document.querySelector('.settings-attachments h3'));
        const other = getComputedStyle(document.querySelector('.settings-heading'));
        return {
          gap: b.left - s.right,
          heights: [s.height, b.height],
          tops: [s.top, b.top],
          heading: heading.fontSize,
          other: other.fontSize,
        };
      });
      assert.ok(bar.gap >= 8, `search and its button ${bar.gap}px apart`);
      assert.equal(Math.round(bar.heights[0]), Math.round(bar.heights[1]));
      assert.equal(Math.round(bar.tops[0]), Math.round(bar.tops[1]));
      assert.equal(bar.heading, bar.other);
      await shot(page, 'settings-attachments');
      await page.click(key('settings-close'));
    });
  });
});
