// The editor as a user meets it in Chromium through the page host, on the real page and the
// real native commands: media rows in the card and board menus (a picture from the file chooser
// shows and exports; a link row refuses http), a picture pasted with Ctrl+V, a card's size kept
// through a reload and undo, cards that never land on each other (a 200-card board in every
// layout and its SVG, Tab and Enter, several files dropped on one card, an outline import), the
// quick intro at the smallest window, and the picker's look-alike rows.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor, sleep } from './lib/page_host.js';
import { hideIntro, throughPicker } from './lib/picker.js';
import { pngOf } from './lib/media_files.js';
import { makeDoc, makeNode } from '../../dist-app/src/model/model.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';
import { settled } from './lib/browser.js';

// In the page: whether a card's title is open for typing (`open`), or closed (`!open`).
const renaming = (open) =>
  (document.querySelector('[data-editing]') !== null && document.activeElement?.isContentEditable === true) === open;

// The board drawn and still: nothing the renderer builds, draws or moves, nothing animating.
async function boardAtRest(page) {
  await page.waitForFunction(
    () => {
      const s = globalThis.vantrel.renderer.stats();
      return s.tiles.ready && s.motion === 'idle' && !s.building && !s.pending;
    },
    null,
    { timeout: 15000 },
  );
  await settled(page);
}

const T = { timeout: 120000 };
const WORDS = [
  'plan',
  'Water the tomatoes every single morning',
  'ok',
  'A much longer heading that keeps going until it needs three lines of text',
  'Buy seeds',
  'x',
];

function writeBoard(home, doc) {
  fs.mkdirSync(home, { recursive: true });
  fs.writeFileSync(path.join(home, `${doc.identity.id}.vantrel.json`), `${JSON.stringify(doc, null, 2)}\n`);
  return doc.identity.id;
}

// One root and `count` cards below it, six to a parent, every card at the same place or spread far apart.
function bigBoard(name, count, spread) {
  const doc = makeDoc(name);
  doc.settings.name = name;
  const parents = [doc.roots[0]];
  for (let i = 0; i < count; i++) {
    const n = makeNode(doc, {
      text: `${WORDS[i % WORDS.length]} ${i}`,
      parentId: parents[Math.floor(i / 6) % parents.length],
      x: 0,
      y: 0,
    });
    if (i < 30) parents.push(n.id);
  }
  let k = 0;
  for (const n of Object.values(doc.nodes)) {
    n.x = spread ? (k % 15) * 3000 : 0;
    n.y = spread ? Math.floor(k / 15) * 3000 : 0;
    k += 1;
  }
  return doc;
}

// In the page: pairs of visible cards whose boxes (stored place, size the renderer answers)
// overlap, and mounted full cards whose drawn size is not that size.
const OVERLAPS = () => {
  const { store, renderer } = globalThis.vantrel;
  renderer.drawNow();
  const ids = Object.keys(store.doc.nodes);
  const boxes = ids.map((id) => ({ id, x: store.doc.nodes[id].x, y: store.doc.nodes[id].y, ...renderer.measure(id) }));
  const pairs = [];
  for (let i = 0; i < boxes.length; i++) {
    for (let j = i + 1; j < boxes.length; j++) {
      const a = boxes[i];
      const b = boxes[j];
      if (a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h) pairs.push([a.id, b.id]);
    }
  }
  const unlike = [];
  for (const id of ids) {
    const el = renderer.nodeElement(id);
    if (!el || el.matches('.node-shell, .node-dot')) continue;
    const s = renderer.measure(id);
    if (Math.abs(el.offsetWidth - s.w) > 1 || Math.abs(el.offsetHeight - s.h) > 1)
      unlike.push([id, el.offsetWidth, el.offsetHeight, s.w, s.h]);
  }
  return { pairs: pairs.slice(0, 5), count: pairs.length, unlike: unlike.slice(0, 5) };
};

// Overlapping card rectangles of an exported SVG text.
function svgOverlaps(svg) {
  const rects = [...svg.matchAll(/<rect x="(-?[\d.]+)" y="(-?[\d.]+)" width="([\d.]+)" height="([\d.]+)" rx="4"/g)].map(
    (m) => m.slice(1).map(Number),
  );
  let bad = 0;
  for (let i = 0; i < rects.length; i++) {
    for (let j = i + 1; j < rects.length; j++) {
      const [ax, ay, aw, ah] = rects[i];
      const [bx, by, bw, bh] = rects[j];
      if (ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah) bad += 1;
    }
  }
  return { rects: rects.length, bad };
}

describe('the editor items in Chromium', () => {
  let run, browser;
  let host;
  let saved;
  before(async () => {
    // The one save dialog of the file (the picture's PNG export) answers this path.
    const work = fs.mkdtempSync(path.join(ARTIFACTS, 'editor-items-'));
    saved = path.join(work, 'exported.png');
    fs.writeFileSync(path.join(work, 'dialogs.json'), JSON.stringify([saved]));
    run = await openHostAndBrowser({ env: { VANTREL_TEST_DIALOGS: path.join(work, 'dialogs.json') } });
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
    fs.rmSync(path.dirname(saved), { recursive: true, force: true });
  });

  // Starts the board of that name from the picker.
  async function openNamed(page, name) {
    const row = await waitFor(
      () =>
        page.evaluate((n) => {
          const r = [...document.querySelectorAll('.picker-row')]
            .find((x) => x.querySelector('.row-name')?.textContent === n)
            ?.getBoundingClientRect();
          return r ? { x: r.left + 40, y: r.top + r.height / 2 } : null;
        }, name),
      15000,
      `the picker row "${name}"`,
    );
    await page.mouse.click(row.x, row.y);
    await page.click('.picker-actions button:has-text("Start")');
    await waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.store)), 15000, 'the booted board');
  }

  // A page on a board (a new one named `create`, else the one named `open`): the intro hidden
  // unless asked, errors collected. With the intro hidden the page boots in the file's one kept
  // tab, handed over as a new tab would be; a case that asks for the intro has a tab of its own.
  async function session(fn, { size = { width: 1360, height: 880 }, create = null, open = null, intro = false } = {}) {
    const page = intro ? await browser.newPage() : await browser.keptPage(host.url);
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    try {
      await page.setViewportSize(size);
      if (!intro) await hideIntro(page);
      // The profile is shared by the file's pages: an intro asked for is not hidden by an earlier one.
      else await page.addInitScript(() => localStorage.removeItem('vantrel.intro.hidden'));
      await page.goto(host.url);
      if (open !== null) await openNamed(page, open);
      else await throughPicker(page, { create });
      await fn(page);
      assert.deepEqual(errors, []);
    } finally {
      if (intro) await page.close();
    }
  }

  const rowsOf = (page) =>
    page.evaluate(() =>
      [...document.querySelectorAll('.menu-flyout')].map((f) =>
        [...f.querySelectorAll('.menu-option')].map((o) => o.textContent.trim()),
      ),
    );
  async function pickRow(page, label, level = -1) {
    const box = await waitFor(
      () =>
        page.evaluate(
          ([l, lv]) => {
            const flyouts = [...document.querySelectorAll('.menu-flyout')];
            const f = flyouts.at(lv);
            const row = f && [...f.querySelectorAll('.menu-option')].find((o) => o.textContent.trim().startsWith(l));
            if (!row) return null;
            const r = row.getBoundingClientRect();
            return { x: r.left + 24, y: r.top + r.height / 2 };
          },
          [label, level],
        ),
      5000,
      `the menu row "${label}"`,
    );
    await page.mouse.click(box.x, box.y);
  }
  const cardBox = (page, id) =>
    page.evaluate((i) => {
      const r = globalThis.vantrel.renderer.nodeElement(i).getBoundingClientRect();
      return { x: r.left, y: r.top, w: r.width, h: r.height };
    }, id);
  // A card's box once the camera has stopped moving it: two reads a few frames apart agree.
  async function restingBox(page, id) {
    let last = null;
    return waitFor(
      async () => {
        const b = await cardBox(page, id);
        const same = last && ['x', 'y', 'w', 'h'].every((k) => Math.abs(b[k] - last[k]) < 0.5);
        last = b;
        if (!same) await sleep(120);
        return same ? b : null;
      },
      5000,
      'the card at rest',
    );
  }
  async function rightClickCard(page, id) {
    const b = await cardBox(page, id);
    await page.mouse.click(b.x + 20, b.y + b.h / 2, { button: 'right' });
  }
  const focusOn = (page, id) =>
    page.evaluate((i) => {
      const { store, renderer } = globalThis.vantrel;
      const n = store.doc.nodes[i];
      renderer.setCamera({ x: 500 - n.x, y: 300 - n.y, scale: 1 });
      renderer.drawNow();
    }, id);

  test(
    'media rows: "Add child of Type" and "Add media here" list the chooser; a chosen picture shows and exports; http links are refused',
    T,
    () =>
      session(
        async (page) => {
          const root = await page.evaluate(() => globalThis.vantrel.store.doc.roots[0]);
          await focusOn(page, root);
          await rightClickCard(page, root);
          await pickRow(page, 'Add child of Type', 0);
          await waitFor(async () => (await rowsOf(page)).length === 2, 5000, 'the submenu');
          assert.deepEqual((await rowsOf(page))[1], ['Concept', 'Comment', 'Image', 'Video', 'PDF…', 'Voice note']);
          await pickRow(page, 'Image', 1);
          await waitFor(async () => (await rowsOf(page)).length === 3, 5000, 'the image rows');
          assert.deepEqual((await rowsOf(page))[2], ['Add local image…', 'Add image via URL…']);
          const picture = path.join(host.base, 'chosen.png');
          fs.writeFileSync(
            picture,
            pngOf(120, 80, (px, py) => [px * 2, 160, py * 3]),
          );
          const [chooser] = await Promise.all([page.waitForEvent('filechooser'), pickRow(page, 'Add local image…', 2)]);
          await chooser.setFiles(picture);
          const shown = await waitFor(
            () =>
              page.evaluate(() => {
                const { store, renderer } = globalThis.vantrel;
                const id = Object.keys(store.doc.nodes).find((k) => store.doc.nodes[k].type === 'image');
                const img = id && renderer.nodeElement(id)?.querySelector('.media-picture img');
                return img && img.naturalWidth > 0
                  ? {
                      id,
                      w: img.naturalWidth,
                      h: img.naturalHeight,
                      parent: store.doc.nodes[id].parentId,
                      sel: [...store.selection],
                    }
                  : null;
              }),
            15000,
            'the chosen picture on its card',
          );
          assert.deepEqual([shown.w, shown.h, shown.parent, shown.sel], [120, 80, root, [shown.id]]);
          await boardAtRest(page);
          await page.screenshot({ path: path.join(ARTIFACTS, 'editor-menu-picture-chromium.png') });

          // It exports: the markup editor's PNG is the picture at its own size.
          const launcher = await page.evaluate((i) => {
            const r = globalThis.vantrel.renderer.nodeElement(i).querySelector('.mk-launcher').getBoundingClientRect();
            return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
          }, shown.id);
          await page.mouse.move(launcher.x, launcher.y);
          await page.mouse.click(launcher.x, launcher.y);
          const exportButton = await waitFor(
            () =>
              page.evaluate(() => {
                const b = [...document.querySelectorAll('button')].find(
                  (x) =>
                    x.title === 'Export picture as PNG' || x.getAttribute('aria-label') === 'Export picture as PNG',
                );
                const r = b?.getBoundingClientRect();
                return r && r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
              }),
            5000,
            'the export button',
          );
          await page.mouse.click(exportButton.x, exportButton.y);
          await waitFor(() => fs.existsSync(saved) && fs.statSync(saved).size > 24, 10000, 'the exported PNG');
          const head = fs.readFileSync(saved);
          assert.deepEqual(
            [head.readUInt32BE(16), head.readUInt32BE(20)],
            [120, 80],
            'the exported PNG is the picture',
          );
          await page.keyboard.press('Escape');

          // The board's own menu: "Add media here" with the same rows; a link row refuses http.
          const empty = await page.evaluate(() => {
            const vp = globalThis.vantrel.renderer.viewport;
            for (let y = 120; y < 700; y += 7)
              for (let x = 100; x < 800; x += 7)
                if (
                  [vp, vp.querySelector('.board-world'), vp.querySelector('.board-plate')].includes(
                    document.elementFromPoint(x, y),
                  )
                )
                  return { x, y };
            return null;
          });
          await page.mouse.click(empty.x, empty.y, { button: 'right' });
          await pickRow(page, 'Add media here', 0);
          await waitFor(async () => (await rowsOf(page)).length === 2, 5000, 'the media rows');
          assert.deepEqual((await rowsOf(page))[1], ['Image', 'Video', 'PDF…', 'Voice note']);
          await pickRow(page, 'Image', 1);
          await pickRow(page, 'Add image via URL…', 2);
          await waitFor(
            () => page.evaluate(() => document.querySelector('.modal-back input')),
            5000,
            'the link dialog',
          );
          assert.equal(
            await page.evaluate(() => document.querySelector('.modal-back .modal-title')?.textContent),
            'Add image via URL',
          );
          await page.fill('.modal-back input', 'http://example.com/a.png');
          await page.click('.modal-back button:has-text("Add")');
          await waitFor(
            () =>
              page.evaluate(() =>
                document
                  .querySelector('.modal-back')
                  ?.textContent.includes('Vantrel only loads remote media over https://'),
              ),
            5000,
            'the refusal',
          );
          await page.fill('.modal-back input', 'https://example.com/garden/bed.png');
          await page.click('.modal-back button:has-text("Add")');
          const linked = await waitFor(
            () =>
              page.evaluate(() => {
                const { store } = globalThis.vantrel;
                const n = Object.values(store.doc.nodes).find((c) => c.type === 'image' && c.payload?.src);
                return n ? { text: n.text, src: n.payload.src, root: store.doc.roots.includes(n.id) } : null;
              }),
            5000,
            'the linked card',
          );
          assert.deepEqual(linked, { text: 'bed.png', src: 'https://example.com/garden/bed.png', root: true });
          const labels = await page.evaluate(() =>
            globalThis.vantrel.store.log.chain().map((s) => globalThis.vantrel.store.log.entryOf(s).label),
          );
          assert.deepEqual(labels, ['add image', 'add image']);
        },
        { create: 'Media rows' },
      ),
  );

  test(
    'Ctrl+V of a picture with a card selected adds it under the card; a voice note row adds an empty voice card',
    T,
    () =>
      session(
        async (page) => {
          await page
            .context()
            .grantPermissions(['clipboard-read', 'clipboard-write'], { origin: new URL(host.url).origin });
          const root = await page.evaluate(() => globalThis.vantrel.store.doc.roots[0]);
          await focusOn(page, root);
          const b = await cardBox(page, root);
          await page.mouse.click(b.x + 20, b.y + b.h / 2);
          await page.evaluate(
            async (bytes) => {
              const blob = new Blob([new Uint8Array(bytes)], { type: 'image/png' });
              await navigator.clipboard.write([new ClipboardItem({ 'image/png': blob })]);
            },
            [...pngOf(30, 20, () => [200, 40, 40])],
          );
          await page.keyboard.press('Control+V');
          const pasted = await waitFor(
            () =>
              page.evaluate(() => {
                const n = Object.values(globalThis.vantrel.store.doc.nodes).find((c) => c.type === 'image');
                return n
                  ? { parent: n.parentId, ref: /^sha256:/.test(n.payload?.assetRef ?? ''), name: /\.png$/.test(n.text) }
                  : null;
              }),
            10000,
            'the pasted picture',
          );
          assert.deepEqual(pasted, { parent: root, ref: true, name: true });
          // The paste ends by selecting its card; the person clicks the root after that.
          await waitFor(
            () =>
              page.evaluate(() => {
                const { store } = globalThis.vantrel;
                const n = Object.values(store.doc.nodes).find((c) => c.type === 'image');
                return [...store.selection].join() === n.id;
              }),
            10000,
            'the pasted picture selected',
          );
          // The board makes room for the new child, so the root is pressed where it stands now.
          await settled(page);
          const now = await restingBox(page, root);
          await page.mouse.click(now.x + 20, now.y + now.h / 2);
          await waitFor(
            () => page.evaluate((i) => [...globalThis.vantrel.store.selection].join() === i, root),
            5000,
            'the root selected',
          );
          await sleep(400); // past the double-click time, so the next press is a press of its own
          await rightClickCard(page, root);
          await pickRow(page, 'Add child of Type', 0);
          await pickRow(page, 'Voice note', 1);
          const voice = await waitFor(
            () =>
              page.evaluate(() => {
                const { store } = globalThis.vantrel;
                const n = Object.values(store.doc.nodes).find((c) => c.type === 'voice');
                return n ? { parent: n.parentId, text: n.text, selected: store.selection.has(n.id) } : null;
              }),
            5000,
            'the voice card',
          );
          assert.deepEqual(voice, { parent: root, text: '', selected: true });
        },
        { create: 'Paste' },
      ),
  );

  test('"Add a link" from the card menu attaches what was typed, a web address as a link and a path as a path', T, () =>
    session(
      async (page) => {
        const root = await page.evaluate(() => globalThis.vantrel.store.doc.roots[0]);
        await focusOn(page, root);
        for (const typed of ['https://example.com/plan', '/home/ana/notes']) {
          await rightClickCard(page, root);
          await pickRow(page, 'Add a link', 0);
          await page.waitForSelector('.modal-back input');
          await page.fill('.modal-back input', typed);
          await page.click('.modal-back button:has-text("Add")');
          await page.waitForSelector('.modal-back', { state: 'detached' });
        }
        const attached = await waitFor(
          () =>
            page.evaluate((i) => {
              const list = globalThis.vantrel.store.doc.nodes[i].attach ?? [];
              return list.length === 2 ? list.map(({ name, href, kind }) => ({ name, href, kind })) : null;
            }, root),
          5000,
          'two attachments',
        );
        assert.deepEqual(attached, [
          { name: 'https://example.com/plan', href: 'https://example.com/plan', kind: 'link' },
          { name: '/home/ana/notes', href: '', kind: 'path' },
        ]);
      },
      { create: 'Links' },
    ),
  );

  test('a corner dragged 90 px draws the card 90 px wider, through a reload and back through undo', T, () =>
    session(
      async (page) => {
        const root = await page.evaluate(() => globalThis.vantrel.store.doc.roots[0]);
        await focusOn(page, root);
        const before = await cardBox(page, root);
        // Whether the board has changes not yet on disk: null until the first change.
        await page.evaluate(() => {
          const { store } = globalThis.vantrel;
          globalThis.unsaved = null;
          store.on('change', () => (globalThis.unsaved = true));
          store.on('saved', () => (globalThis.unsaved = false));
        });
        await page.mouse.click(before.x + 20, before.y + before.h / 2);
        const grip = await waitFor(
          () =>
            page.evaluate(() => {
              const g = document.querySelector(
                '.node-resize-frame:not([hidden]) .node-resize-handle[data-handle="se"]',
              );
              const r = g?.getBoundingClientRect();
              return r && r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
            }),
          5000,
          'the grips',
        );
        await page.mouse.move(grip.x, grip.y);
        await page.mouse.down();
        for (let i = 1; i <= 9; i++) await page.mouse.move(grip.x + 10 * i, grip.y, { steps: 2 });
        await page.mouse.up();
        await waitFor(
          async () => Math.abs((await cardBox(page, root)).w - (before.w + 90)) <= 1,
          5000,
          'the wider card',
        );
        const grown = await cardBox(page, root);
        await page.screenshot({ path: path.join(ARTIFACTS, 'editor-resized-chromium.png') });
        await waitFor(
          () =>
            page.evaluate(
              () => document.querySelector('[data-chrome-key="save-dot"], .topbar')?.textContent !== undefined,
            ),
          1000,
          'the frame',
        );
        // the autosave runs 400 ms after the change
        await waitFor(() => page.evaluate(() => globalThis.unsaved === false), 20000, 'the wider card saved');
        await page.reload();
        await throughPicker(page);
        await focusOn(page, root);
        const reloaded = await cardBox(page, root);
        assert.ok(
          Math.abs(reloaded.w - grown.w) <= 1 && Math.abs(reloaded.h - grown.h) <= 1,
          `after the reload ${JSON.stringify([reloaded, grown])}`,
        );
        // Undo after a reload has no step; resize again and take it back with Ctrl+Z.
        await page.evaluate(
          (i) =>
            globalThis.vantrel.store.mutate('scale node', (d) => {
              d.nodes[i].boxW = 400;
              d.nodes[i].boxScale = 2;
            }),
          root,
        );
        await waitFor(async () => Math.abs((await cardBox(page, root)).w - 400) <= 1, 5000, 'the 400 px card');
        await page.mouse.click(5, 860);
        await page.keyboard.press('Control+Z');
        await waitFor(async () => Math.abs((await cardBox(page, root)).w - grown.w) <= 1, 5000, 'the size undone');
        // The line between two big cards is drawn as heavy as their drawn size says (480 × 480
        // each: weight 1.7).
        await page.evaluate((i) => {
          const { store } = globalThis.vantrel;
          store.mutate('sizes', (d) => {
            d.nodes[i].boxW = 480;
            d.nodes[i].boxH = 480;
          });
        }, root);
        await focusOn(page, root);
        const big = await cardBox(page, root);
        await page.mouse.click(big.x + 30, big.y + 60);
        await waitFor(
          () => page.evaluate((i) => [...globalThis.vantrel.store.selection].join() === i, root),
          5000,
          'the big card selected',
        );
        await page.keyboard.press('Tab');
        await waitFor(
          () => page.evaluate((i) => globalThis.vantrel.store.doc.nodes[i].kids.length === 1, root),
          5000,
          'the child',
        );
        await page.keyboard.press('Escape');
        await page.evaluate((i) => {
          const { store } = globalThis.vantrel;
          const kid = store.doc.nodes[i].kids[0];
          store.mutate('sizes', (d) => {
            d.nodes[kid].boxW = 480;
            d.nodes[kid].boxH = 480;
          });
          globalThis.vantrel.renderer.fit();
        }, root);
        await waitFor(
          () =>
            page.evaluate(() =>
              [...document.querySelectorAll('.edge-layer path.edge')].some((p) =>
                (p.getAttribute('style') ?? '').includes('--edge-weight:1.7'),
              ),
            ),
          5000,
          'the heavy line',
        );
      },
      { create: 'Sizes' },
    ),
  );

  test(
    'a 200-card board: laid out at boot and in every mode from the card menu, no two cards overlap, nor in the exported SVG',
    { timeout: 300000 },
    async () => {
      for (const spread of [false, true]) {
        writeBoard(host.home, bigBoard(spread ? 'Spread' : 'Piled', 200, spread));
        await session(
          async (page) => {
            if (!spread) {
              const boot = await page.evaluate(OVERLAPS);
              assert.equal(boot.count, 0, `the first layout at boot: ${JSON.stringify(boot)}`);
            }
            const root = await page.evaluate(() => globalThis.vantrel.store.doc.roots[0]);
            for (const mode of ['Wide', 'Tree', 'Down', 'Right', 'Outline', 'Octopus', 'Circle']) {
              await focusOn(page, root);
              await rightClickCard(page, root);
              await pickRow(page, 'Arrange', 0);
              await pickRow(page, mode, 1);
              await waitFor(
                () =>
                  page.evaluate(
                    (m) =>
                      globalThis.vantrel.store.log.entryOf(globalThis.vantrel.store.log.head())?.label ===
                      `arrange:${m}`,
                    mode.toLowerCase(),
                  ),
                5000,
                `the ${mode} layout`,
              );
              const seen = await page.evaluate(OVERLAPS);
              assert.equal(seen.count, 0, `${mode}: ${JSON.stringify(seen)}`);
              assert.deepEqual(seen.unlike, [], `${mode}: cards drawn at the size the layout used`);
              const svg = await page.evaluate(async () => {
                const { store, renderer } = globalThis.vantrel;
                const { toSVG } = await import('/src/export/raster.js');
                return toSVG(store.doc, { measure: (id) => renderer.measure(id) });
              });
              assert.deepEqual(svgOverlaps(svg), { rects: 201, bad: 0 }, `${mode}: the SVG`);
            }
            await page.evaluate(() => globalThis.vantrel.renderer.fit());
            await boardAtRest(page);
            await page.screenshot({
              path: path.join(ARTIFACTS, `editor-200-cards-${spread ? 'spread' : 'piled'}-chromium.png`),
            });
          },
          { open: spread ? 'Spread' : 'Piled' },
        );
      }
    },
  );

  test(
    'new cards land clear of their neighbours: Tab and Enter, three files dropped on one card, an outline import',
    T,
    () =>
      session(
        async (page) => {
          const root = await page.evaluate(() => globalThis.vantrel.store.doc.roots[0]);
          await focusOn(page, root);
          const b = await cardBox(page, root);
          await page.mouse.click(b.x + 20, b.y + b.h / 2);
          for (const key of ['Tab', 'Tab', 'Enter', 'Tab', 'Enter', 'Enter']) {
            // Each key makes a card and opens its title for typing; Enter closes it again.
            await page.keyboard.press(key);
            await page.waitForFunction(renaming, true, { timeout: 10000 });
            await page.keyboard.type(`A card title long enough to wrap onto a second line ${key}`);
            await page.keyboard.press('Enter');
            await page.waitForFunction(renaming, false, { timeout: 10000 });
          }
          let seen = await page.evaluate(OVERLAPS);
          assert.equal(seen.count, 0, `Tab and Enter: ${JSON.stringify(seen)}`);
          // Three pictures dropped on the root card.
          await focusOn(page, root);
          const at = await cardBox(page, root);
          await page.evaluate(
            async ({ x, y, bytes }) => {
              const dt = new DataTransfer();
              for (let i = 0; i < 3; i++)
                dt.items.add(new File([new Uint8Array(bytes)], `drop-${i}.png`, { type: 'image/png' }));
              const target = document.elementFromPoint(x, y);
              target.dispatchEvent(
                new DragEvent('dragover', {
                  bubbles: true,
                  cancelable: true,
                  dataTransfer: dt,
                  clientX: x,
                  clientY: y,
                }),
              );
              target.dispatchEvent(
                new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: dt, clientX: x, clientY: y }),
              );
            },
            { x: at.x + 20, y: at.y + at.h / 2, bytes: [...pngOf(200, 150, () => [30, 120, 60])] },
          );
          await waitFor(
            () =>
              page.evaluate(
                () => Object.values(globalThis.vantrel.store.doc.nodes).filter((n) => n.type === 'image').length === 3,
              ),
            15000,
            'three picture cards',
          );
          // Their pictures arrive; the sizes follow what is drawn.
          await page.evaluate(() => globalThis.vantrel.renderer.fit());
          await page.waitForFunction(() => [...document.images].every((i) => i.complete), null, { timeout: 15000 });
          await boardAtRest(page);
          for (const id of await page.evaluate(() =>
            Object.keys(globalThis.vantrel.store.doc.nodes).filter(
              (k) => globalThis.vantrel.store.doc.nodes[k].type === 'image',
            ),
          )) {
            await focusOn(page, id);
            await waitFor(
              () =>
                page.evaluate(
                  (i) =>
                    globalThis.vantrel.renderer.nodeElement(i)?.querySelector('.media-picture img')?.naturalWidth > 0,
                  id,
                ),
              10000,
              'a dropped picture',
            );
          }
          await boardAtRest(page);
          seen = await page.evaluate(OVERLAPS);
          assert.equal(seen.count, 0, `the dropped files: ${JSON.stringify(seen)}`);
          // An outline imported under the root, through the import box.
          await page.evaluate((i) => globalThis.vantrel.store.setSelection([i]), root);
          await page.evaluate(() => globalThis.vantrel.store.emit('import-open', {}));
          await waitFor(
            () => page.evaluate(() => Boolean(document.querySelector('.export-panel textarea'))),
            5000,
            'the import box',
          );
          await page.fill(
            '.export-panel textarea',
            [
              '# Beds',
              '- A much longer line of words that will need several lines on its card to be read',
              '  - tomatoes',
              '- herbs and a long tail of words to wrap over the card again and again',
              '# Paths',
            ].join('\n'),
          );
          await page.click('.export-panel button:has-text("Import")');
          await waitFor(
            () =>
              page.evaluate(
                () =>
                  globalThis.vantrel.store.log.entryOf(globalThis.vantrel.store.log.head())?.label === 'import 5 cards',
              ),
            5000,
            'the import',
          );
          await page.keyboard.press('Escape');
          await page.evaluate(() => globalThis.vantrel.renderer.fit());
          await boardAtRest(page);
          seen = await page.evaluate(OVERLAPS);
          assert.equal(seen.count, 0, `the import: ${JSON.stringify(seen)}`);
          await page.screenshot({ path: path.join(ARTIFACTS, 'editor-new-cards-chromium.png') });
        },
        { create: 'New cards' },
      ),
  );

  test(
    'the quick intro at 960 × 640: each step frames its place, its words are never under its menus, and no step is left to undo',
    T,
    () =>
      session(
        async (page) => {
          const at = () => page.evaluate(() => globalThis.vantrel.quickIntro.at()?.id ?? null);
          await waitFor(async () => (await at()) === 'welcome', 5000, 'the intro');
          const before = await page.evaluate(() => JSON.stringify(globalThis.vantrel.store.doc.settings));
          const seen = [];
          for (let i = 0; i < 20; i++) {
            // The card is placed at the latest 1600 ms after a demonstration opened a surface, and
            // its surfaces then settle.
            await sleep(2700);
            const step = await page.evaluate(() => {
              const s = globalThis.vantrel.quickIntro.at();
              const card = document.querySelector('.spot-card');
              const c = card.getBoundingClientRect();
              // Every point of the card's inside belongs to the card: nothing covers its words.
              const probes = [
                [0.1, 0.2],
                [0.5, 0.2],
                [0.9, 0.2],
                [0.1, 0.8],
                [0.5, 0.5],
                [0.9, 0.8],
              ];
              const covered = probes.filter(
                ([fx, fy]) => !card.contains(document.elementFromPoint(c.left + c.width * fx, c.top + c.height * fy)),
              ).length;
              const ring = document.querySelector('.spot-ring');
              const hole = ring.style.display === 'none' ? null : ring.getBoundingClientRect();
              const sels = s.at ? [s.at].flat() : [];
              const vw = innerWidth;
              const vh = innerHeight;
              const targets = sels
                .flatMap((q) => [...document.querySelectorAll(q)])
                .filter((e) => e.getClientRects().length && getComputedStyle(e).visibility !== 'hidden')
                .map((e) => e.getBoundingClientRect())
                .filter((r) => r.width > 0 && r.right > 0 && r.bottom > 0 && r.left < vw && r.top < vh);
              const framed =
                !hole ||
                targets.every(
                  (r) =>
                    r.left >= hole.left - 1 &&
                    r.top >= hole.top - 1 &&
                    r.right <= hole.right + 1 &&
                    r.bottom <= hole.bottom + 1,
                );
              return {
                id: s.id,
                covered,
                holeShown: Boolean(hole),
                targets: targets.length,
                framed,
                vanishes: Boolean(s.vanishes),
              };
            });
            seen.push(step);
            if (i < 19) {
              await page.mouse.click(6, 420);
              await waitFor(async () => (await at()) !== step.id, 5000, `the step after "${step.id}"`);
            }
          }
          await page.screenshot({ path: path.join(ARTIFACTS, 'intro-960-last-step.png') });
          for (const s of seen) {
            assert.equal(s.covered, 0, `the words of "${s.id}" are covered`);
            assert.ok(s.framed, `"${s.id}" frames what it names`);
            if (s.targets > 0 && !s.vanishes) assert.ok(s.holeShown, `"${s.id}" shows its place`);
          }
          assert.ok(seen.find((s) => s.id === 'inspector').holeShown, 'the inspector step shows the inspector');
          await page.click('.spot-done');
          await waitFor(
            async () => !(await page.evaluate(() => globalThis.vantrel.quickIntro.running())),
            5000,
            'the end of the tour',
          );
          const rev = await page.evaluate(() => globalThis.vantrel.store.doc.rev);
          await page.mouse.click(5, 600);
          await page.keyboard.press('Control+Z');
          await sleep(200);
          const after = await page.evaluate(() => ({
            canUndo: globalThis.vantrel.store.canUndo(),
            rev: globalThis.vantrel.store.doc.rev,
            settings: JSON.stringify(globalThis.vantrel.store.doc.settings),
          }));
          assert.deepEqual([after.canUndo, after.rev], [false, rev], 'Ctrl+Z after the tour takes back nothing');
          const strip = (t) => JSON.parse(t, (k, v) => (k === 'nextId' || k === 'nextInsId' ? undefined : v));
          assert.deepEqual(strip(after.settings), strip(before), 'the board settings are as before the tour');
        },
        { size: { width: 960, height: 640 }, create: 'Tour', intro: true },
      ),
  );

  test('the picker tells look-alike rows apart: two damaged files, two boards of one name', T, async () => {
    const home = host.home;
    for (const name of fs.readdirSync(home)) if (name.endsWith('.vantrel.json')) fs.rmSync(path.join(home, name));
    const a = makeDoc('Plans');
    a.settings.name = 'Plans';
    const b = makeDoc('Plans');
    b.settings.name = 'Plans';
    writeBoard(home, a);
    writeBoard(home, b);
    fs.writeFileSync(path.join(home, `${'a'.repeat(32)}.vantrel.json`), '{ broken');
    fs.writeFileSync(path.join(home, `${'b'.repeat(32)}.vantrel.json`), '[1, 2');
    const page = await browser.newPage();
    try {
      await page.setViewportSize({ width: 1360, height: 880 });
      await page.goto(host.url);
      await waitFor(
        () => page.evaluate(() => document.querySelectorAll('.picker-row').length === 4),
        15000,
        'four rows',
      );
      const rows = await page.evaluate(() => [...document.querySelectorAll('.picker-row')].map((r) => r.textContent));
      assert.equal(new Set(rows).size, 4, `every row reads differently: ${JSON.stringify(rows)}`);
      for (const id of [a.identity.id, b.identity.id, 'a'.repeat(32), 'b'.repeat(32)]) {
        assert.equal(rows.filter((r) => r.includes(`file ${id}.vantrel.json`)).length, 1, id);
      }
      await page.screenshot({ path: path.join(ARTIFACTS, 'picker-look-alike-rows-chromium.png') });
    } finally {
      await page.close();
    }
  });
});
