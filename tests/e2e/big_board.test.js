// A large board in the real page, in Chromium through the page host: it opens fitted with its
// cards painted as dots on tiles, not as elements; the dot under the pointer answers as its
// card (a click selects it, a rubber band picks dots); a rename is saved by the worker, and the
// file on disk is the board's text byte for byte; the app brightness puts no filter on the page
// at 100%. Screenshots go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from './lib/browser.js';
import { ROOT, startHost, waitFor } from './lib/page_host.js';
import { openBoard } from './lib/picker.js';
import { writeBigBoard } from '../../bench/lib/big-board.mjs';
import { CULL_MARGIN } from '../../dist-app/src/render/render.js';
import { SHELL_BUDGET } from '../../dist-app/src/render/lod.js';

const ARTIFACTS = path.join(ROOT, 'test-artifacts');
const T = { timeout: 120000 };
const CARDS = 5000;

// The board file's bytes, or null while a save has set the old copy aside and not yet placed
// the new one under its name.
function boardBytes(file) {
  try {
    return fs.readFileSync(file);
  } catch (e) {
    if (e.code === 'ENOENT') return null;
    throw e;
  }
}

describe('a large board in Chromium', () => {
  let browser, host, page, id;
  before(async () => {
    host = await startHost({ args: ['--max-body-bytes', String(64 << 20)] });
    id = writeBigBoard(host.home, CARDS);
    browser = await openBrowser();
    page = await browser.newPage();
    await page.setViewportSize({ width: 1360, height: 880 });
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    await openBoard(page, host.url, { ms: 60000 });
    await page.waitForFunction(() => globalThis.vantrel?.renderer?.stats().tiles.ready, null, { timeout: 60000 });
    // the scripts below wait for the page's own frames
    await page.evaluate(() => {
      globalThis.nextFrames = (n) =>
        new Promise((resolve) => {
          const step = (k) => (k ? requestAnimationFrame(() => step(k - 1)) : resolve());
          step(n);
        });
      // frames until the board is at rest and built (at most 240), `each` after every one
      globalThis.settle = async (each = () => {}) => {
        const r = globalThis.vantrel.renderer;
        for (let i = 0; i < 240 && (r.stats().building || r.stats().motion !== 'idle' || r.stats().pending); i++) {
          await globalThis.nextFrames(1);
          each();
        }
      };
      // a wheel's notches from the far view to reading zoom
      globalThis.wheelScales = Array.from({ length: 17 }, (_, k) => 0.08 * Math.pow(1 / 0.08, k / 16));
    });
  });
  after(async () => {
    await browser.close();
    await host.stop();
  });

  const stats = () => page.evaluate(() => globalThis.vantrel.renderer.stats());
  // the screen point over the middle of a card's dot
  const dotAt = (cardId) =>
    page.evaluate((cid) => {
      const { renderer: r, store } = globalThis.vantrel;
      const box = r.viewport.getBoundingClientRect();
      const n = store.doc.nodes[cid];
      const c = r.camera;
      return { x: box.left + c.x + (n.x + 11) * c.scale, y: box.top + c.y + (n.y + 4) * c.scale };
    }, cardId);
  const until = (fn, what) => waitFor(() => page.evaluate(fn), 30000, what);

  test(
    'the board opens fitted, its cards dots on tiles: none is an element, every one is drawn; a pan paints nothing again',
    T,
    async () => {
      const opened = await page.evaluate(() => {
        const { renderer: r, store } = globalThis.vantrel;
        const ids = Object.keys(store.doc.nodes).filter((cid) => r.cardShown(cid));
        return {
          elements: document.querySelectorAll('.board-world .node').length,
          shown: ids.length,
          drawn: ids.filter((cid) => r.cardDrawn(cid)).length,
          tiles: r.stats().tiles.tiles,
          screen: [...document.querySelectorAll('.dot-screen')].map((c) => [c.width, c.height]),
        };
      });
      assert.equal((await stats()).tier, 'dot');
      assert.equal(opened.elements, 0, JSON.stringify(opened));
      assert.ok(opened.shown > CARDS / 2 && opened.drawn === opened.shown && opened.tiles > 0, JSON.stringify(opened));
      // one canvas shows the tiles, as large as the view and the margin the tiles are painted
      // for on every side, in device pixels
      const view = await page.evaluate((margin) => {
        const r = globalThis.vantrel.renderer.viewportRect();
        const d = devicePixelRatio;
        return [
          Math.ceil(r.width * d) + 2 * Math.round(margin * d),
          Math.ceil(r.height * d) + 2 * Math.round(margin * d),
        ];
      }, CULL_MARGIN);
      assert.deepEqual(opened.screen, [view], JSON.stringify(opened));
      // where the box that shows the canvas is on the page, against the view, and the part of
      // the view the board is in: the box is cut to the board
      const placed = () =>
        page.evaluate(() => {
          const r = globalThis.vantrel.renderer;
          const c = document.querySelector('.dot-clip').getBoundingClientRect();
          const v = r.viewport.getBoundingClientRect();
          const { x, y, scale } = r.camera;
          const b = r.contentBounds();
          const board = {
            x0: Math.max(0, x + b.minX * scale),
            y0: Math.max(0, y + b.minY * scale),
            x1: Math.min(v.width, x + b.maxX * scale),
            y1: Math.min(v.height, y + b.maxY * scale),
          };
          return { x: c.left - v.left, y: c.top - v.top, w: c.width, h: c.height, vw: v.width, vh: v.height, board };
        });
      const covers = (p) =>
        p.x <= p.board.x0 && p.y <= p.board.y0 && p.x + p.w >= p.board.x1 && p.y + p.h >= p.board.y1;
      const was = await placed();
      assert.ok(covers(was) && was.board.x1 > was.board.x0 && was.board.y1 > was.board.y0, JSON.stringify(was));
      // this board is wide and fitted: the box is a band across the view, not the view
      assert.ok(was.h < was.vh / 2, JSON.stringify(was));
      await page.screenshot({ path: path.join(ARTIFACTS, 'big-board-fitted-chromium.png') });
      // a drag on the empty board, with the mouse
      const before = await stats();
      const camera = () => page.evaluate(() => globalThis.vantrel.renderer.camera);
      const from = await camera();
      // a point of the view that the board itself answers (no panel over it) with no card under it
      const vp = await page.evaluate(() => {
        const r = globalThis.vantrel.renderer;
        const box = r.viewport.getBoundingClientRect();
        for (let fy = 0.2; fy < 0.8; fy += 0.05) {
          for (let fx = 0.2; fx < 0.8; fx += 0.05) {
            const p = { x: box.left + box.width * fx, y: box.top + box.height * fy };
            if (!r.viewport.contains(document.elementFromPoint(p.x, p.y))) continue;
            const w = r.worldFromScreen(p);
            const pad = 40 / r.camera.scale;
            if (!r.cardsInRect({ x1: w.x - pad, y1: w.y - pad, x2: w.x + pad, y2: w.y + pad }).length) return p;
          }
        }
        return null;
      });
      assert.ok(vp, 'an empty place on the board');
      await page.mouse.move(vp.x, vp.y);
      await page.mouse.down();
      for (let i = 1; i <= 10; i++) await page.mouse.move(vp.x + i * 12, vp.y - i * 3);
      await page.mouse.up();
      const after = await stats();
      const to = await camera();
      assert.ok(to.x > from.x && to.y < from.y, JSON.stringify({ from, to }));
      assert.equal(after.tiles.leaves, before.tiles.leaves, 'the tiles only moved');
      assert.equal(after.plans - before.plans <= 1, true, JSON.stringify([before.plans, after.plans]));
      // the drag stayed within the canvas's margin: the world carried it, nothing drew it again,
      // and it still covers the view
      assert.equal(after.tiles.presents, before.tiles.presents, 'the canvas only moved');
      const now = await placed();
      const near = (a, b) => Math.abs(a - b) < 0.5;
      assert.ok(
        near(now.x - was.x, to.x - from.x) && near(now.y - was.y, to.y - from.y) && near(now.w, was.w),
        JSON.stringify({ was, now, from, to }),
      );
      assert.ok(covers(now), JSON.stringify(now));
    },
  );

  test(
    'the dot under the pointer answers as its card: a click selects it; a rubber band over dots picks them',
    T,
    async () => {
      const target = await page.evaluate(() => {
        const { renderer: r, store } = globalThis.vantrel;
        const ids = Object.keys(store.doc.nodes).filter((cid) => r.cardShown(cid));
        // a card whose dot no other dot covers
        const free = ids.find((cid) => {
          const n = store.doc.nodes[cid];
          return ids.every(
            (o) => o === cid || Math.abs(store.doc.nodes[o].x - n.x) > 60 || Math.abs(store.doc.nodes[o].y - n.y) > 60,
          );
        });
        return free;
      });
      assert.ok(target);
      // zoom toward the card (with the wheel) so its dot is a few pixels wide
      let at = await dotAt(target);
      await page.mouse.move(at.x, at.y);
      while ((await page.evaluate(() => globalThis.vantrel.renderer.camera.scale)) < 0.05) {
        await page.mouse.wheel(0, -240);
        at = await dotAt(target);
        await page.mouse.move(at.x, at.y);
      }
      await until(
        () => globalThis.vantrel.renderer.stats().tier === 'dot' && globalThis.vantrel.renderer.stats().tiles.ready,
        'the tiles of the zoomed view',
      );
      at = await dotAt(target);
      await page.mouse.move(at.x, at.y);
      assert.equal(
        await page.evaluate(
          (cid) => globalThis.vantrel.renderer.nodeElement(cid)?.classList.contains('node-dot') ?? null,
          target,
        ),
        true,
        'the dot under the pointer is its card',
      );
      await page.mouse.down();
      await page.mouse.up();
      await until(() => globalThis.vantrel.store.selection.size === 1, 'the selection');
      assert.deepEqual(await page.evaluate(() => [...globalThis.vantrel.store.selection]), [target]);
      // the selected card is drawn whole over the tiles
      await until(
        () =>
          globalThis.vantrel.renderer
            .nodeElement([...globalThis.vantrel.store.selection][0])
            ?.classList.contains('node-dot') === false,
        'the selected card drawn whole',
      );
      await page.screenshot({ path: path.join(ARTIFACTS, 'big-board-dot-selected-chromium.png') });
      // a rubber band (Shift-drag) over a stretch of the board picks the dots in it
      // it starts on the bare board (not on the tool pad, a line or a dot), in the screen's upper left
      const band = await page.evaluate(() => {
        const r = globalThis.vantrel.renderer.viewport.getBoundingClientRect();
        for (let y = r.top + r.height * 0.3; y > r.top + 20; y -= 7) {
          for (let x = r.left + r.width * 0.3; x > r.left + 20; x -= 7) {
            const t = document.elementFromPoint(x, y);
            // whole pixels, as the pointer lands: a corner at 951.9999999999999 put a card whose edge
            // lies at the pointer's 952 outside the band counted here, and inside the band picked
            if (['board-viewport', 'board-world', 'board-plate'].some((c) => t?.classList.contains(c)))
              return {
                x0: Math.round(x),
                y0: Math.round(y),
                x1: Math.round(r.left + r.width * 0.7),
                y1: Math.round(r.top + r.height * 0.7),
              };
          }
        }
        return null;
      });
      assert.ok(band, 'a bare stretch of board');
      const want = await page.evaluate((b) => {
        const { renderer: r, store } = globalThis.vantrel;
        const a = r.worldFromScreen({ x: b.x0, y: b.y0 });
        const z = r.worldFromScreen({ x: b.x1, y: b.y1 });
        return r.cardsInRect({ x1: a.x, y1: a.y, x2: z.x, y2: z.y }).filter((cid) => r.cardShown(cid)).length;
      }, band);
      assert.ok(want > 10, `${want} cards under the band`);
      await page.keyboard.down('Shift');
      await page.mouse.move(band.x0, band.y0);
      await page.mouse.down();
      await page.mouse.move((band.x0 + band.x1) / 2, (band.y0 + band.y1) / 2, { steps: 4 });
      await page.mouse.move(band.x1, band.y1, { steps: 4 });
      await page.mouse.up();
      await page.keyboard.up('Shift');
      // the pick follows the band's last stroke: on a busy machine the stroke halfway has picked
      // some already, so wait for the whole band's pick, not merely for some
      await waitFor(
        () => page.evaluate((n) => globalThis.vantrel.store.selection.size === n, want),
        30000,
        `the rubber band's pick of ${want} cards`,
      ).catch(() => {});
      assert.equal(await page.evaluate(() => globalThis.vantrel.store.selection.size), want);
      await page.keyboard.press('Escape');
    },
  );

  test(
    'a view of more shells than elements carry: the tiles paint them, the shell under the pointer answers as its card, a click draws it whole; nearer, the cards are elements again',
    T,
    async () => {
      // the middle of the board in the shell tier, then as far out as it goes on
      const was = await page.evaluate(() => ({ ...globalThis.vantrel.renderer.camera }));
      const middleAt = (s) =>
        page.evaluate((scale) => {
          const { renderer: r, store } = globalThis.vantrel;
          const ns = Object.values(store.doc.nodes);
          const mid = (k) => (Math.min(...ns.map((n) => n[k])) + Math.max(...ns.map((n) => n[k]))) / 2;
          const v = r.viewportRect();
          r.setCamera({ scale, x: v.width / 2 - mid('x') * scale, y: v.height / 2 - mid('y') * scale });
          r.drawNow();
        }, s);
      await middleAt(0.15);
      await page.evaluate(() => globalThis.settle());
      await middleAt(0.09);
      await until(() => globalThis.vantrel.renderer.stats().tiles.ready, 'the shell tiles');
      await page.evaluate(() => globalThis.settle());
      // the tier, the tiles, and the cards near the view: as elements, drawn at all
      const viewNow = () =>
        page.evaluate(() => {
          const { renderer: r, store } = globalThis.vantrel;
          const ids = Object.keys(store.doc.nodes).filter((cid) => r.cardShown(cid));
          return {
            tier: r.stats().tier,
            level: r.stats().tiles.level,
            tiles: r.stats().tiles.tiles,
            elements: document.querySelectorAll('.board-world .node').length,
            shown: ids.length,
            drawn: ids.filter((cid) => r.cardDrawn(cid)).length,
            built: ids.filter((cid) => r.nodeElement(cid)?.isConnected).length,
          };
        });
      const seen = await viewNow();
      assert.equal(seen.tier, 'shell', JSON.stringify(seen));
      assert.ok(seen.shown > SHELL_BUDGET && seen.drawn === seen.shown, JSON.stringify(seen));
      assert.equal(seen.elements, 0, JSON.stringify(seen));
      // painted at a level at or above the scale: shown no larger than its bitmaps
      assert.ok(seen.level >= 0.09, JSON.stringify(seen));
      await page.screenshot({ path: path.join(ARTIFACTS, 'big-board-shells-chromium.png') });

      // the middle of a card's shell near the middle of the view
      const target = await page.evaluate(() => {
        const { renderer: r, store } = globalThis.vantrel;
        const v = r.viewport.getBoundingClientRect();
        const c = r.camera;
        let best = null;
        for (const [cid, n] of Object.entries(store.doc.nodes)) {
          const d = Math.hypot(n.x * c.scale + c.x - v.width / 2, n.y * c.scale + c.y - v.height / 2);
          if (!best || d < best.d) best = { cid, d };
        }
        const n = store.doc.nodes[best.cid];
        return { cid: best.cid, x: v.left + c.x + (n.x + 40) * c.scale, y: v.top + c.y + (n.y + 18) * c.scale };
      });
      await page.mouse.move(target.x, target.y);
      // the shell under the pointer answers as its card
      await page.waitForFunction(
        (cid) => globalThis.vantrel.renderer.nodeElement(cid)?.classList.contains('node-shell'),
        target.cid,
        { timeout: 30000 },
      );
      await page.mouse.down();
      await page.mouse.up();
      await until(() => globalThis.vantrel.store.selection.size === 1, 'the selection');
      assert.deepEqual(await page.evaluate(() => [...globalThis.vantrel.store.selection]), [target.cid]);
      // the selected card is drawn whole
      await page.waitForFunction(
        (cid) => globalThis.vantrel.renderer.nodeElement(cid)?.classList.contains('node-shell') === false,
        target.cid,
        { timeout: 30000 },
      );
      await page.keyboard.press('Escape');

      // nearer, past the budget's edge: every card on screen an element, the tiles gone
      await page.evaluate(() => {
        const { renderer: r } = globalThis.vantrel;
        const v = r.viewportRect();
        const c = r.camera;
        const k = 0.6 / c.scale;
        r.setCamera({
          scale: 0.6,
          x: v.width / 2 - (v.width / 2 - c.x) * k,
          y: v.height / 2 - (v.height / 2 - c.y) * k,
        });
      });
      await page.evaluate(() => globalThis.settle());
      const near = await viewNow();
      assert.deepEqual([near.tier, near.tiles], ['full', 0], JSON.stringify(near));
      assert.ok(near.shown > 0 && near.built === near.shown, JSON.stringify(near));
      // the tests after this one start from the view it started from
      await page.evaluate((c) => globalThis.vantrel.renderer.setCamera(c), was);
      await until(() => globalThis.vantrel.renderer.stats().tiles.ready, 'the tiles of the view it started from');
      await page.evaluate(() => globalThis.settle());
    },
  );

  test(
    'a rename with the keys is saved by the worker: the file is the board text byte for byte, with the token the page knows',
    T,
    async () => {
      const target = await page.evaluate(() => Object.keys(globalThis.vantrel.store.doc.nodes)[3]);
      await page.evaluate((cid) => {
        globalThis.vantrel.store.setSelection([cid]);
        globalThis.vantrel.renderer.revealSelection();
      }, target);
      await until(
        () => globalThis.vantrel.renderer.nodeElement([...globalThis.vantrel.store.selection][0]) !== null,
        'the selected card',
      );
      await page.evaluate(() => globalThis.vantrel.renderer.viewport.focus());
      await page.keyboard.press('F2');
      await page.keyboard.press('Control+A');
      await page.keyboard.type('Renamed by the keys');
      await page.keyboard.press('Enter');
      assert.equal(
        await page.evaluate((cid) => globalThis.vantrel.store.doc.nodes[cid].text, target),
        'Renamed by the keys',
      );
      const file = path.join(host.home, `${id}.vantrel.json`);
      await waitFor(() => boardBytes(file)?.includes('Renamed by the keys'), 30000, 'the save on disk');
      await page.evaluate(() => import('/src/storage/index.js').then((m) => m.door().substrate.flush()));
      const page_ = await page.evaluate(async () => {
        const { serialize } = await import('/src/storage/document.js');
        const { tokenForText } = await import('/src/storage/token.js');
        const { sessionFor } = await import('/src/storage/projects.js');
        const text = serialize(globalThis.vantrel.store.doc);
        return {
          token: tokenForText(text),
          session: sessionFor(globalThis.vantrel.store.doc.identity.id).token,
          length: text.length,
        };
      });
      const bytes = fs.readFileSync(file);
      const token = `sha256:${crypto.createHash('sha256').update(bytes).digest('hex')}:bytes:${bytes.length}`;
      assert.equal(token, page_.token, 'the file is the board as the page writes it out');
      assert.equal(page_.session, token, 'and the session knows it is');
    },
  );

  test(
    'later saves send the native side their change alone, and the file stays the board text byte for byte',
    T,
    async () => {
      // what each board write carried to the native side: a change, or the whole text
      const sent = [];
      const seen = (request) => {
        if (!request.url().endsWith('/__vantrel/call')) return;
        const body = request.postDataBuffer();
        if (!body) return;
        const framed = body[0] !== 0x7b;
        const head = JSON.parse((framed ? body.subarray(4, 4 + body.readUInt32LE(0)) : body).toString('utf8'));
        if (head.name === 'store_write_atomic' && head.args?.name === `${id}.vantrel.json`)
          sent.push({ change: Boolean(head.args.splice), bytes: body.length });
      };
      const file = path.join(host.home, `${id}.vantrel.json`);
      const onDisk = () => {
        const bytes = boardBytes(file);
        return bytes && `sha256:${crypto.createHash('sha256').update(bytes).digest('hex')}:bytes:${bytes.length}`;
      };
      let size = 0;
      await waitFor(() => (size = Number(onDisk()?.split(':').pop() ?? 0)) > 0, 30000, 'the board on disk');
      page.on('request', seen);
      try {
        for (const [k, text] of ['Zweite Änderung 😀', 'a third, longer name for the same card', ''].entries()) {
          const want = await page.evaluate(
            async ([k, text]) => {
              const { serialize } = await import('/src/storage/document.js');
              const { tokenForText } = await import('/src/storage/token.js');
              const { store } = globalThis.vantrel;
              const ids = Object.keys(store.doc.nodes);
              store.mutate('rename node', (d) => {
                d.nodes[ids[100 + k * 1000]].text = text;
              });
              return tokenForText(serialize(store.doc));
            },
            [k, text],
          );
          await waitFor(() => onDisk() === want, 30000, `save ${k + 1} on disk`);
        }
      } finally {
        page.off('request', seen);
      }
      assert.equal(sent.length, 3, JSON.stringify(sent));
      for (const s of sent) {
        assert.equal(s.change, true, JSON.stringify(sent));
        assert.ok(s.bytes < size / 100, `a change of ${s.bytes} bytes for a file of ${size}`);
      }
    },
  );

  test(
    'the app brightness: never a filter on the page; colours painted away from 100%, none again at 100%',
    T,
    async () => {
      // the filter on the root and the body, and whether the brightness painted the ground
      const rootFilter = () =>
        page.evaluate(() => ({
          filter: [document.documentElement, document.body].map((el) => getComputedStyle(el).filter).join(' '),
          painted: document.body.style.getPropertyValue('--surface-base') !== '',
        }));
      assert.deepEqual(await rootFilter(), { filter: 'none none', painted: false });
      // the board below the chrome (Chromium may keep the floating chrome's raster from while
      // the filter was on, a step of rounding off)
      const clip = { x: 90, y: 90, width: 1270, height: 600 };
      const slider = 'input[aria-label="App brightness"]';
      const settings = async (keys) => {
        await page.keyboard.press('Control+,');
        await page.click('[data-chrome-key="settings-section:visuals"]');
        await page.focus(slider);
        for (const key of keys) await page.keyboard.press(key);
      };
      const closed = async () => {
        await page.keyboard.press('Escape');
        await until(
          () => !document.querySelector('[data-chrome-key="settings-section:visuals"]')?.checkVisibility(),
          'the settings closed',
        );
        // the pointer rests off the chrome for the picture (a hovered button is drawn otherwise)
        await page.mouse.move(1300, 860);
        return page.screenshot({ clip, animations: 'disabled', caret: 'hide' });
      };
      // the settings opened and closed at 100%, for a picture of the page as it then stands
      await settings([]);
      const plain = await closed();
      await settings(['ArrowRight', 'ArrowRight']);
      assert.equal(await page.inputValue(slider), '110');
      assert.deepEqual(await rootFilter(), { filter: 'none none', painted: true });
      await page.keyboard.press('ArrowLeft');
      await page.keyboard.press('ArrowLeft');
      assert.deepEqual(await rootFilter(), { filter: 'none none', painted: false });
      const back = await closed();
      fs.writeFileSync(path.join(ARTIFACTS, 'big-board-brightness-before.png'), plain);
      fs.writeFileSync(path.join(ARTIFACTS, 'big-board-brightness-after.png'), back);
      assert.ok(plain.equals(back), 'the same pixels at 100%');
      assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.settings.appBrightness), 1);
    },
  );

  test(
    'through a burst of steps (new cards, folds, moves, removals, undo, redo) the cards the index finds are the cards shown, where they are, and the top bar counts them',
    T,
    async () => {
      const wrong = await page.evaluate(async () => {
        const M = await import('/src/model/model.js');
        const { visibleIds } = await import('/src/render/render.js');
        const { store, renderer: r } = globalThis.vantrel;
        const ids = Object.keys(store.doc.nodes);
        const pick = (k) => ids[(k * 7919) % ids.length];
        const faults = [];
        const check = (step) => {
          const shown = visibleIds(store.doc);
          // the top bar's count follows the steps too
          const count = document.querySelector('[data-chrome-key="node-count"]').textContent;
          if (count !== `${Object.keys(store.doc.nodes).length} nodes`)
            faults.push(`${step}: the top bar says ${count}`);
          const all = new Set(r.cardsInRect({ x1: -1e9, y1: -1e9, x2: 1e9, y2: 1e9 }));
          if (all.size !== shown.length)
            faults.push(`${step}: the index holds ${all.size} cards, ${shown.length} shown`);
          for (const cid of shown) {
            const n = store.doc.nodes[cid];
            const m = r.measure(cid);
            const at = { x1: n.x + m.w / 2, y1: n.y + m.h / 2 };
            if (!all.has(cid) || !r.cardsInRect({ ...at, x2: at.x1, y2: at.y1 }).includes(cid))
              faults.push(`${step}: ${cid} not found where it is`);
          }
        };
        const steps = [
          (k) => store.mutate('add child', (d) => M.makeNode(d, { parentId: pick(k), x: k * 50, y: -k * 40 })),
          (k) => store.mutate('fold', (d) => void (d.nodes[pick(k)].collapsed = !d.nodes[pick(k)].collapsed)),
          (k) => store.mutate('move', (d) => Object.assign(d.nodes[pick(k)], { x: -3000 - k * 10, y: 500 })),
          (k) =>
            store.mutate(
              'reparent',
              (d) => M.canReparent(d, pick(k), pick(k + 1)) && M.reparent(d, pick(k), pick(k + 1)),
            ),
          (k) => store.mutate('remove', (d) => Object.hasOwn(d.nodes, pick(k + 2)) && M.removeSubtree(d, pick(k + 2))),
          () => store.undo(),
          () => store.redo(),
        ];
        for (let k = 0; k < 28; k++) {
          steps[k % steps.length](k);
          // a view is made after every other step: two steps can meet one view
          if (k % 2) check(`step ${k}`);
        }
        // undone in one go: a move undone after a new card's removal was undone met the view
        // from before that removal's undo, and took it for the board as it stood
        for (let k = 0; k < 8; k++) store.undo();
        check('after undoing');
        return faults.slice(0, 10);
      });
      assert.deepEqual(wrong, []);
    },
  );

  test(
    'at reading zoom the lines reach half a view past the margin soon after rest, in layers of their own, each piece of line drawn once',
    T,
    async () => {
      const got = await page.evaluate(async () => {
        const { store, renderer: r } = globalThis.vantrel;
        const frames = globalThis.nextFrames;
        // a card at depth three in the middle of the view
        const ids = Object.keys(store.doc.nodes);
        const deep = ids.find((k) => {
          let d = 0;
          for (let p = store.doc.nodes[k].parentId; p != null; p = store.doc.nodes[p].parentId) d += 1;
          return d === 3 && store.doc.nodes[k].kids.length;
        });
        const view = r.viewportRect();
        const n = store.doc.nodes[deep];
        r.setCamera({ scale: 1, x: view.width / 2 - n.x, y: view.height / 2 - n.y });
        for (let i = 0; i < 600 && (r.stats().building || r.stats().motion !== 'idle'); i++) await frames(1);
        await frames(30);
        // the view's lines and each band of the ring around it are layers apart
        const layers = document.querySelectorAll('.board-world > .edge-layer');
        const pieces = [...document.querySelectorAll('.edge-layer path')].flatMap((el) =>
          el
            .getAttribute('d')
            .split(/(?=M)/)
            .map((d) => d.trim()),
        );
        // how far past the view the pieces start, in view widths and heights (the margin is a
        // fixed few hundred pixels; the ring reaches half the view beyond it)
        const c = r.camera;
        const starts = pieces.map((d) => d.slice(1).split(/[ ,]+/).slice(0, 2).map(Number));
        const xs = starts.map(([x]) => x * c.scale + c.x);
        const ys = starts.map(([, y]) => y * c.scale + c.y);
        // each layer's box sits where its lines are, and its lines where the board puts them:
        // the start of a line of each layer against the camera's place for it
        const vp = document.querySelector('.board-viewport').getBoundingClientRect();
        const off = [];
        const misplaced = [];
        for (const layer of layers) {
          const box = layer.getBoundingClientRect();
          const meetsView = box.left < vp.right && box.right > vp.left && box.top < vp.bottom && box.bottom > vp.top;
          const p = layer.querySelector('path');
          if (!p) continue;
          const [x, y] = p.getAttribute('d').slice(1).split(/[ ,]+/).slice(0, 2).map(Number);
          const at = new DOMPoint(x, y).matrixTransform(p.getScreenCTM());
          const want = { x: vp.left + x * c.scale + c.x, y: vp.top + y * c.scale + c.y };
          if (Math.hypot(at.x - want.x, at.y - want.y) > 0.05) misplaced.push({ at, want });
          // a piece of line is at most a square of 512 pixels, and meets its band
          const reach = 512;
          const near =
            at.x > box.left - reach && at.x < box.right + reach && at.y > box.top - reach && at.y < box.bottom + reach;
          if (layer !== layers[0]) off.push(!meetsView && near);
          // in whole board units: the window's engine snaps a box to whole pixels, and its lines with it
          const { left, top, width, height } = layer.style;
          if (![left, top, width, height].map(parseFloat).every(Number.isInteger))
            misplaced.push({ box: layer.style.cssText });
        }
        return {
          off,
          misplaced,
          pieces: pieces.length,
          twice: pieces.length - new Set(pieces).size,
          left: -Math.min(...xs) / view.width,
          right: (Math.max(...xs) - view.width) / view.width,
          up: -Math.min(...ys) / view.height,
          down: (Math.max(...ys) - view.height) / view.height,
          tier: r.stats().tier,
          layers: layers.length,
        };
      });
      assert.equal(got.tier, 'full', JSON.stringify(got));
      assert.ok(got.pieces > 20, JSON.stringify(got));
      assert.ok(got.layers > 1, `the ring's lines are layers of their own (${JSON.stringify(got)})`);
      assert.equal(got.twice, 0, `no piece of line drawn twice (${JSON.stringify(got)})`);
      assert.deepEqual(got.misplaced, [], 'every layer draws its lines where the board puts them');
      // a band's box is off the view, where its lines are: what changes there leaves the view as it was
      assert.ok(
        got.off.length && got.off.every(Boolean),
        `the bands' boxes lie off the view by their lines (${got.off})`,
      );
      // the siblings of a card at depth three spread far to both sides: their lines reach well
      // past the margin (a quarter of the view's width) on each
      for (const side of ['left', 'right'])
        assert.ok(got[side] > 0.45, `the lines reach past the margin ${side} (${JSON.stringify(got)})`);
    },
  );

  test(
    'a line layer painted again keeps the elements whose markup is unchanged and ends as its markup set whole',
    T,
    async () => {
      const got = await page.evaluate(async () => {
        const { patchLayer } = await import('/src/render/render-layers.js');
        const p = (k) => `<path class="edge" d="M${k} 0 L${k} 9"/>`;
        const cases = [
          // [name, markups before, markups after, how many elements are kept]
          ['the same', [1, 2, 3], [1, 2, 3], 3],
          ['one changed', [1, 2, 3], [1, 7, 3], 2],
          ['one added at the front and one dropped', [1, 2, 3], [0, 1, 2], 2],
          ['turned round: only what keeps its order stays', [1, 2, 3], [3, 2, 1], 1],
          ['twice the same markup', [1, 1, 2], [1, 2, 1], 2],
          ['from nothing', [], [4, 5], 0],
          ['to nothing', [4, 5], [], 0],
        ];
        const out = [];
        for (const [name, before, after, keep] of cases) {
          const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
          patchLayer(svg, before.map(p));
          const was = [...svg.children];
          patchLayer(svg, after.map(p));
          const whole = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
          whole.innerHTML = after.map(p).join('');
          out.push({
            name,
            same: svg.innerHTML === whole.innerHTML,
            kept: [...svg.children].filter((el) => was.includes(el)).length,
            keep,
          });
        }
        // markup that is not one element each is set whole
        const svg = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        patchLayer(svg, [p(1) + p(2)]);
        out.push({ name: 'two in one', same: svg.children.length === 2, kept: 0, keep: 0 });
        // and so is a layer that kept some when what it adds is not
        const some = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        patchLayer(some, [p(1), p(2)]);
        patchLayer(some, [p(1), p(3) + p(4)]);
        const whole = document.createElementNS('http://www.w3.org/2000/svg', 'svg');
        whole.innerHTML = [1, 3, 4].map(p).join('');
        out.push({ name: 'two in one after a kept one', same: some.innerHTML === whole.innerHTML, kept: 0, keep: 0 });
        return out;
      });
      for (const c of got) {
        assert.ok(c.same, `${c.name}: the layer is its markup`);
        assert.equal(c.kept, c.keep, `${c.name}: elements kept`);
      }
      // in the page: the view's lines painted again after one of them changed colour, the others
      // kept as they were
      const moved = await page.evaluate(async () => {
        const { store, renderer: r } = globalThis.vantrel;
        const layer = document.querySelector('.board-world > .edge-layer');
        const before = new Set(layer.children);
        const c = r.camera;
        const view = r.viewportRect();
        const nodes = store.doc.nodes;
        const shown = (n) => {
          const x = n.x * c.scale + c.x;
          const y = n.y * c.scale + c.y;
          return x > 0 && x < view.width && y > 0 && y < view.height;
        };
        const id = Object.keys(nodes).find(
          (k) => nodes[k].parentId != null && shown(nodes[k]) && shown(nodes[nodes[k].parentId]),
        );
        store.mutate('line colour', (d) => {
          d.nodes[id].edgeColor = '#e11d48';
        });
        await globalThis.settle();
        const after = [...layer.children];
        return {
          kept: after.filter((el) => before.has(el)).length,
          made: after.filter((el) => !before.has(el)).length,
        };
      });
      assert.ok(moved.kept > 0 && moved.made > 0, `lines kept and lines made (${JSON.stringify(moved)})`);
    },
  );

  test(
    'a wheel into reading zoom: a frame that spent long on its plan leaves the lines to the next, and the lines come',
    T,
    async () => {
      const got = await page.evaluate(async () => {
        const { store, renderer: r } = globalThis.vantrel;
        const { LINES_AFTER_MS } = await import('/src/render/render.js');
        const frames = globalThis.nextFrames;
        r.fit();
        await frames(5);
        const view = r.viewportRect();
        const ids = Object.keys(store.doc.nodes);
        const n = store.doc.nodes[ids[Math.floor(ids.length / 3)]];
        const at = (s) => r.setCamera({ scale: s, x: view.width / 2 - n.x * s, y: view.height / 2 - n.y * s });
        const drawn = [];
        let seen = r.stats().draws;
        let paths = r.cablePaths();
        // a frame painted the lines when the renderer's map of them is a new one
        const record = (moved) => {
          const s = r.stats();
          const lined = r.cablePaths() !== paths;
          if (s.draws !== seen) drawn.push({ ...r.frameSplit(), tier: s.tier, moved, lined });
          seen = s.draws;
          paths = r.cablePaths();
        };
        // a wheel from the far view to reading zoom, a notch every third frame, then rest
        for (const s of globalThis.wheelScales) {
          at(s);
          await frames(1);
          record(true);
          for (let f = 0; f < 2; f++) {
            await frames(1);
            record(false);
          }
        }
        await globalThis.settle(() => record(false));
        await frames(20);
        record(false);
        return {
          limit: LINES_AFTER_MS,
          both: drawn.filter((d) => !d.moved && d.plan > LINES_AFTER_MS && d.lined),
          long: drawn.filter((d) => d.plan > LINES_AFTER_MS).length,
          tier: r.stats().tier,
          pieces: document.querySelectorAll('.edge-layer path').length,
        };
      });
      assert.equal(got.tier, 'full', JSON.stringify(got));
      assert.deepEqual(got.both, [], `lines in a frame whose plan took over ${got.limit} ms (${got.long} such frames)`);
      assert.ok(got.pieces > 0, `the lines came (${JSON.stringify(got)})`);
    },
  );

  test(
    'the frame the lines were left to still builds the cards the camera brought on screen meanwhile',
    T,
    async () => {
      // a slower machine: the plan of a screen of cards takes well over the lines' limit
      const cdp = await page.context().newCDPSession(page);
      await cdp.send('Emulation.setCPUThrottlingRate', { rate: 4 });
      try {
        const got = await page.evaluate(async () => {
          const { store, renderer: r } = globalThis.vantrel;
          const frames = globalThis.nextFrames;
          r.fit();
          await frames(5);
          const view = r.viewportRect();
          // the cards on screen that nothing draws (a folded branch hides its own)
          const nodes = store.doc.nodes;
          const folded = (node) => {
            for (let p = nodes[node.parentId]; p; p = nodes[p.parentId]) if (p.collapsed) return true;
            return false;
          };
          const undrawn = () => {
            const c = r.camera;
            let n = 0;
            for (const [id, node] of Object.entries(nodes)) {
              if (folded(node)) continue;
              const s = r.measure(id);
              const x = node.x * c.scale + c.x;
              const y = node.y * c.scale + c.y;
              const w = s.w * c.scale;
              const h = s.h * c.scale;
              if (x <= view.width && x + w >= 0 && y <= view.height && y + h >= 0 && !r.cardDrawn(id)) n += 1;
            }
            return n;
          };
          const ids = Object.keys(store.doc.nodes);
          const moves = [];
          // a wheel from the far view to reading zoom about a card, a notch every third frame;
          // after a frame that left the lines to the next, the camera moves a quarter of a view
          // on first. Again about other cards until a move brought on screen cards nothing drew.
          for (const part of [1 / 2, 1 / 3, 2 / 3, 1 / 5, 4 / 5]) {
            if (moves.some((m) => m.before > 0)) break;
            const n = store.doc.nodes[ids[Math.floor(ids.length * part)]];
            let dx = 0;
            const at = (s) => r.setCamera({ scale: s, x: view.width / 2 - n.x * s - dx, y: view.height / 2 - n.y * s });
            for (const s of globalThis.wheelScales) {
              at(s);
              for (let f = 0; f < 3; f++) {
                await frames(1);
                if (!r.stats().linesDue) continue;
                dx += view.width / 4;
                at(s);
                const before = undrawn();
                await frames(1);
                moves.push({ scale: s, tier: r.stats().tier, before, after: undrawn() });
              }
            }
          }
          await globalThis.settle();
          return { moves, tier: r.stats().tier, pieces: document.querySelectorAll('.edge-layer path').length };
        });
        assert.equal(got.tier, 'full', JSON.stringify(got));
        assert.ok(got.pieces > 0, `the lines came (${JSON.stringify(got)})`);
        const brought = got.moves.filter((m) => m.before > 0);
        assert.ok(
          brought.length > 0,
          `a move brought cards on screen after lines were left over (${JSON.stringify(got)})`,
        );
        for (const m of brought) assert.equal(m.after, 0, JSON.stringify(got));
      } finally {
        await cdp.send('Emulation.setCPUThrottlingRate', { rate: 1 });
        await cdp.detach();
      }
    },
  );

  test(
    'a card selected far off and brought into view wears its grips on its own corners, not on an estimate',
    T,
    async () => {
      const got = await page.evaluate(async () => {
        const { store, renderer: r } = globalThis.vantrel;
        const frames = globalThis.nextFrames;
        // a short-named card no frame has drawn yet: its first reading is narrower than the estimate
        const ids = Object.keys(store.doc.nodes);
        const cid = ids.slice(2000).find((k) => store.doc.nodes[k].text.length < 14 && !r.nodeElement(k));
        store.setSelection([cid]);
        r.setCamera({ scale: 1 });
        r.revealSelection([cid]);
        for (let i = 0; i < 60 && !r.nodeElement(cid); i++) await frames(1);
        await frames(3);
        const card = r.nodeElement(cid).getBoundingClientRect();
        const grip = (h) => document.querySelector(`.node-resize-handle[data-handle="${h}"]`).getBoundingClientRect();
        const centre = (b) => [Math.round(b.x + b.width / 2), Math.round(b.y + b.height / 2)];
        return {
          card: [Math.round(card.left), Math.round(card.top), Math.round(card.right), Math.round(card.bottom)],
          nw: centre(grip('nw')),
          se: centre(grip('se')),
          width: r.measure(cid).w,
        };
      });
      assert.ok(got.width < 170, `a card narrower than the estimate (${got.width})`);
      const near = (a, b) => Math.abs(a - b) <= 2;
      assert.ok(near(got.nw[0], got.card[0]) && near(got.nw[1], got.card[1]), JSON.stringify(got));
      assert.ok(near(got.se[0], got.card[2]) && near(got.se[1], got.card[3]), JSON.stringify(got));
    },
  );
});
