// The board on screen in Chromium through the page test host: the fixture board in its three
// tiers, card marks and text, link clicks, a card that fails to paint, culling on a large
// board, one camera event per pan, and the resize grips. Screenshots go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

const T = { timeout: 60000 };
// Shells past the renderer's budget are painted on the tiles: the tests of shell elements lift
// the budget past any view of the large board.
const SHELLS_AS_ELEMENTS = 100000;

describe('the board in Chromium', () => {
  let run, browser, host;
  before(async () => {
    run = await openHostAndBrowser({ page: 'board' });
    ({ browser, host } = run);
  });
  after(async () => {
    await run?.close();
  });

  async function onPage(query, fn, size = { width: 1280, height: 800 }) {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    page.on('dialog', (d) => {
      errors.push(`dialog: ${d.message()}`);
      d.dismiss();
    });
    try {
      await page.setViewportSize(size);
      // the board's own input, dispatched to its viewport as the browser delivers it
      await page.addInitScript(() => {
        const vp = () => window.boardTest.renderer.viewport;
        window.boardInput = {
          pointer: (type, x, y) =>
            vp().dispatchEvent(
              new PointerEvent(type, {
                bubbles: true,
                pointerId: 9,
                button: 0,
                buttons: type === 'pointerup' ? 0 : 1,
                clientX: x,
                clientY: y,
              }),
            ),
          wheel: (deltaY, x, y) =>
            vp().dispatchEvent(
              new WheelEvent('wheel', { bubbles: true, cancelable: true, deltaY, clientX: x, clientY: y }),
            ),
        };
      });
      await page.goto(new URL(query, host.url).href);
      await page.waitForFunction(() => window.boardTest, null, { timeout: 30000 });
      await fn(page);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  }
  // a point of the empty board (the viewport, or the world's plate under the cards), between the cards
  const emptySpot = (page) =>
    page.evaluate(() => {
      const vp = window.boardTest.renderer.viewport;
      const empty = (el) =>
        el === vp || el === vp.querySelector('.board-world') || el?.classList.contains('board-plate');
      for (let y = 5; y < 700; y += 3)
        for (let x = 5; x < 1200; x += 3) if (empty(document.elementFromPoint(x, y))) return { x, y };
      return null;
    });
  const shot = (page, name, clip) => page.screenshot({ path: path.join(ARTIFACTS, name), clip });
  const card = (page, id) =>
    page.evaluate((id) => {
      const el = window.boardTest.renderer.nodeElement(id);
      if (!el) return null;
      const q = (s) => el.querySelector(s);
      const marks = {};
      for (const m of el.querySelectorAll('.nf-mark'))
        marks[m.className.replace('nf-mark ', '')] = {
          hidden: m.hidden,
          label: m.getAttribute('aria-label'),
          press: m.getAttribute('data-press'),
        };
      return {
        cls: el.className,
        status: el.getAttribute('data-status'),
        root: el.getAttribute('data-root'),
        tab: q('.node-root-tab')?.textContent ?? null,
        tint: el.getAttribute('data-tint'),
        text: q('.node-text')?.textContent ?? null,
        textHtml: q('.node-text')?.innerHTML ?? null,
        chevron: !q('.node-chevron') || q('.node-chevron').hidden ? null : q('.node-chevron').textContent,
        children: el.children.length,
        tags: [...el.querySelectorAll('.node-tag')].map((t) => t.textContent),
        due: q('.node-due') ? [q('.node-due').textContent, q('.node-due').classList.contains('overdue')] : null,
        marks,
        mediaTier: el.getAttribute('data-media-tier'),
      };
    }, id);

  test('the fixture board: cards, marks, tags, due dates, root tabs, text markup', T, () =>
    onPage('./', async (page) => {
      await shot(page, 'board-fixture-chromium.png');
      const n1 = await card(page, 'n1');
      assert.match(n1.cls, /\bis-pinned\b/);
      assert.match(n1.cls, /\bhas-state\b/);
      assert.equal(n1.root, '1');
      assert.equal(n1.tab, 'Root 1');
      assert.equal(n1.status, 'doing');
      assert.deepEqual(n1.tags, ['q3', 'launch', '+2']);
      assert.deepEqual(n1.due, ['Mar 4 2020', true]);
      assert.equal(n1.marks['nf-pin'].hidden, false);
      assert.equal(n1.marks['nf-pin'].press, 'unpin');
      assert.equal(n1.text, 'Launch plan');
      assert.match(n1.textHtml, /<strong data-md-mark="\*\*">plan<\/strong>/);
      const n3 = await card(page, 'n3');
      assert.equal(n3.marks['nf-mem'].label, '99+ memories');
      assert.equal(n3.tint, 'var(--accent)');
      assert.equal(n3.marks['nf-status'].label, 'Needs revision');
      const n5 = await card(page, 'n5');
      assert.match(n5.cls, /\bcollapsed\b/);
      assert.equal(n5.chevron, '▸5');
      assert.equal(await page.evaluate(() => window.boardTest.renderer.nodeElement('n6')), null);
      const n13 = await card(page, 'n13');
      assert.equal(n13.status, null);
      assert.equal(n13.marks['nf-said'].hidden, false);
      assert.equal(n13.marks['nf-status'], undefined);
      const n12 = await card(page, 'n12');
      assert.equal(n12.marks['nf-att'].label, '1 attachments');
      const n16 = await card(page, 'n16');
      assert.equal(n16.text, '<img src=x onerror="window.pwned=1">');
      assert.deepEqual(
        await page.evaluate(() => [window.pwned ?? null, document.querySelectorAll('.board-world img').length]),
        [null, 0],
      );
      // expanding drops the count and the class
      await page.evaluate(() =>
        window.boardTest.store.mutate('expand', (d) => {
          d.nodes.n5.collapsed = false;
        }),
      );
      await page.evaluate(() => window.boardTest.renderer.drawNow());
      const open = await card(page, 'n5');
      assert.equal(open.chevron, '▾');
      assert.doesNotMatch(open.cls, /\bcollapsed\b/);
      // layers and their order
      const layers = await page.evaluate(() =>
        [...document.querySelector('.board-world').children].map((c) => c.getAttribute('class').split(' ')[0]),
      );
      assert.deepEqual(layers.slice(0, 4), ['board-plate', 'shape-layer', 'edge-layer', 'seam-layer']);
      assert.deepEqual(layers.slice(-2), ['shape-layer', 'node-resize-frame']);
      const shapes = await page.evaluate(() => ({
        below: [...document.querySelectorAll('.shape-layer:not(.shape-layer-above) .board-shape-seat')].map(
          (g) => g.dataset.shapeId,
        ),
        above: [...document.querySelectorAll('.shape-layer-above .board-shape-seat')].map((g) => g.dataset.shapeId),
        companions: document.querySelectorAll('.edge-companion').length,
        registered: window.boardTest.registry.audit().versions.render,
      }));
      assert.deepEqual(shapes, { below: ['INS1', 'INS3'], above: ['INS2', 'INS4'], companions: 2, registered: '3' });
    }),
  );

  test('shell and dot tiers: media cards read their tier label; screenshots of each tier', T, () =>
    onPage('./?tiers', async (page) => {
      const zoomTo = (scale) =>
        page.evaluate((scale) => {
          const r = window.boardTest.renderer;
          r.setCamera({ scale, x: 100, y: 100 });
          // a frame builds its allowance of cards: drawn until no frame builds more
          const built = () => document.querySelectorAll('.board-world .node').length;
          for (let i = 0, was = -1; i < 60 && built() !== was; i++) {
            was = built();
            r.drawNow();
          }
          return r.stats().tier;
        }, scale);
      assert.equal(await zoomTo(0.15), 'shell');
      await shot(page, 'board-fixture-shell-chromium.png', { x: 80, y: 90, width: 260, height: 140 });
      const image = await card(page, 'n11');
      assert.equal(image.text, 'IMG');
      assert.equal(image.mediaTier, 'image');
      assert.match(image.cls, /\bnode-shell\b/);
      assert.equal(await zoomTo(0.06), 'dot');
      // the elements stay until the tiles cover the screen, painted a frame's share at a time
      await page.waitForFunction(() => window.boardTest.renderer.stats().tiles.ready, null, { timeout: 10000 });
      await page.evaluate(() => window.boardTest.renderer.drawNow());
      await shot(page, 'board-fixture-dot-chromium.png', { x: 90, y: 95, width: 110, height: 60 });
      // dots are painted on the tiles, not built as elements: each card is drawn there
      const tiled = await page.evaluate(() => {
        const { renderer: r, store } = window.boardTest;
        return {
          elements: document.querySelectorAll('.board-world .node').length,
          tiles: globalThis.boardTest.renderer.stats().tiles.tiles,
          screen: document.querySelectorAll('.board-world .dot-screen').length,
          drawn: Object.keys(store.doc.nodes).filter((id) => r.cardDrawn(id)).length,
          shown: Object.keys(store.doc.nodes).filter((id) => r.cardShown(id)).length,
        };
      });
      assert.equal(tiled.elements, 0, JSON.stringify(tiled));
      assert.ok(tiled.tiles > 0 && tiled.drawn === tiled.shown && tiled.shown >= 10, JSON.stringify(tiled));
      // the tiles are shown on the one canvas as large as the view, not as elements
      assert.equal(tiled.screen, 1, JSON.stringify(tiled));
      assert.equal(await card(page, 'n1'), null);
      // the dot under the pointer becomes the card's element, so a press lands on the card
      const at = await page.evaluate(() => {
        const { renderer: r, store } = window.boardTest;
        const box = r.viewport.getBoundingClientRect();
        const n = store.doc.nodes.n1;
        const c = r.camera;
        return { x: box.left + c.x + (n.x + 11) * c.scale, y: box.top + c.y + (n.y + 4) * c.scale };
      });
      await page.mouse.move(at.x, at.y);
      const dot = await card(page, 'n1');
      assert.match(dot.cls, /\bnode-dot\b/);
      // a dot is the bare card: no text, strip or chevron to build
      assert.equal(dot.children, 0);
      assert.equal(dot.status, 'doing');
      assert.match(dot.cls, /\bis-pinned\b/);
      assert.equal(
        await page.evaluate(({ x, y }) => document.elementFromPoint(x, y)?.closest('.node')?.dataset.id, at),
        'n1',
      );
      await page.mouse.move(5, 5);
      await page.evaluate(() => window.boardTest.renderer.drawNow());
      assert.equal(await card(page, 'n1'), null, 'the pointer gone, the dot is painted again');
      assert.equal(await zoomTo(1), 'full');
      const back = await card(page, 'n11');
      assert.equal(back.text, 'A picture');
      assert.equal(back.mediaTier, null);
    }),
  );

  test('a link in a card never navigates the page, whatever its address', T, () =>
    onPage('./', async (page) => {
      const before = page.url();
      const links = await page.evaluate(() =>
        [...window.boardTest.renderer.nodeElement('n15').querySelectorAll('a')].map((a) => [
          a.textContent,
          a.getAttribute('href'),
          a.dataset.mdHref,
        ]),
      );
      assert.deepEqual(links, [
        ['this link', null, 'javascript:alert(1'],
        ['web', 'https://example.invalid/', 'https://example.invalid/'],
      ]);
      for (const text of ['this link', 'web']) {
        await page.click(`.node[data-id="n15"] a:text("${text}")`);
        await page.waitForTimeout(200);
        assert.equal(page.url(), before);
      }
      assert.equal(await page.evaluate(() => typeof window.boardTest), 'object');
    }),
  );

  test('a card that throws while painting is recorded under its own scope; the rest draws', T, () =>
    onPage('./', async (page) => {
      const out = await page.evaluate(() => {
        const { renderer: r, registry, store } = window.boardTest;
        registry.register('media', {
          syncCardMedia: (el, node) => {
            if (node.id === 'n11') throw new Error('media exploded');
          },
        });
        r.setCamera({ x: 100000 });
        r.drawNow();
        r.bumpEpoch();
        r.fit();
        r.drawNow();
        r.drawNow();
        const chip = r.viewport.querySelector('.fault-chip');
        const detail = [];
        registry.onFaultDetail((text) => detail.push(text));
        chip.click();
        return {
          faults: registry.faultList().map((f) => [f.scope, f.message, f.count]),
          n11: Boolean(r.nodeElement('n11')),
          drawn: Object.keys(store.doc.nodes).filter((id) => r.nodeElement(id)).length,
          chip: [chip.hidden, chip.textContent, chip.title],
          detail,
        };
      });
      assert.deepEqual(out.faults, [['render.mount.n11', 'media exploded', 1]]);
      assert.equal(out.n11, false);
      assert.equal(out.drawn, 11);
      assert.deepEqual(out.chip, [false, '1 fault', 'render.mount.n11: media exploded']);
      assert.deepEqual(out.detail, ['render.mount.n11: media exploded']);
      await shot(page, 'board-fault-chip-chromium.png');
    }),
  );

  test(
    '5,000 cards at scale 0.1: every on-screen card mounted, no more than those near the view + 64; one pan, one camera event',
    T,
    () =>
      onPage(`./?cards=5000&shells=${SHELLS_AS_ELEMENTS}`, async (page) => {
        const counts = await page.evaluate(async () => {
          const { renderer: r, store } = window.boardTest;
          r.setCamera({ scale: 0.1, x: -200, y: -100 });
          const count = () => {
            const rect = r.viewport.getBoundingClientRect();
            const c = r.camera;
            // on screen: inside the viewport; near: inside it grown by the cull margin of 320
            let onScreen = 0;
            let near = 0;
            const m = 320;
            for (const [id, n] of Object.entries(store.doc.nodes)) {
              const s = r.measure(id);
              const x = n.x * c.scale + c.x;
              const y = n.y * c.scale + c.y;
              if (x < rect.width && x + s.w * c.scale > 0 && y < rect.height && y + s.h * c.scale > 0) onScreen += 1;
              if (x <= rect.width + m && x + s.w * c.scale >= -m && y <= rect.height + m && y + s.h * c.scale >= -m)
                near += 1;
            }
            return {
              nodes: document.querySelectorAll('.node').length,
              onScreen,
              near,
              floor: r.zoomRange().min,
              total: Object.keys(store.doc.nodes).length,
            };
          };
          // cards the tiles still show are built a frame's allowance at a time
          let now = count();
          for (let i = 0; i < 60 && now.nodes < now.onScreen; i++) {
            r.drawNow();
            await new Promise((resolve) => requestAnimationFrame(resolve));
            now = count();
          }
          return now;
        });
        assert.ok(counts.onScreen > 100 && counts.onScreen < counts.total, JSON.stringify(counts));
        assert.ok(counts.nodes >= counts.onScreen, JSON.stringify(counts));
        assert.ok(counts.nodes <= counts.near + 64, JSON.stringify(counts));
        assert.ok(counts.near < counts.total, JSON.stringify(counts));
        assert.ok(counts.floor < 0.05, `a board larger than the view zooms out below 0.05 (${counts.floor})`);
        await shot(page, 'board-5000-chromium.png');
        const cameraEvents = () =>
          page.evaluate(() => window.boardTest.events.filter((e) => e.name === 'camera').length);
        const before = await cameraEvents();
        const spot = await emptySpot(page);
        assert.ok(spot, 'an empty spot on the board');
        await page.mouse.move(spot.x, spot.y);
        await page.mouse.down();
        for (let i = 1; i <= 20; i++) await page.mouse.move(spot.x - i * 10, spot.y + i * 5);
        assert.equal(await cameraEvents(), before, 'no camera event during the stroke');
        await page.mouse.up();
        assert.equal(await cameraEvents(), before + 1);
        const cam = await page.evaluate(() => window.boardTest.renderer.camera);
        assert.deepEqual([cam.x, cam.y], [-400, 0]);
      }),
  );

  test(
    'a large board: a pan builds nothing and plans nothing; cards sit by left and top; a drag translates only its cards; the plate covers the cards',
    T,
    () =>
      onPage('./?cards=5000', async (page) => {
        const fitted = await page.evaluate(async () => {
          const { renderer: r, store } = window.boardTest;
          r.fit();
          r.drawNow();
          while (!r.stats().tiles.ready) await new Promise((done) => requestAnimationFrame(done));
          return {
            stats: r.stats(),
            nodes: document.querySelectorAll('.node').length,
            drawn: Object.keys(store.doc.nodes).filter((id) => r.cardDrawn(id)).length,
          };
        });
        assert.equal(fitted.stats.tier, 'dot');
        // the whole board in dots: every card painted on the tiles, none an element
        assert.equal(fitted.nodes, 0);
        assert.equal(fitted.drawn, 5000);
        // a pan of the whole board in view: every frame draws, none plans, builds a card or
        // paints a tile
        const panned = await page.evaluate(async () => {
          const r = window.boardTest.renderer;
          const before = r.stats();
          const fire = window.boardInput.pointer;
          fire('pointerdown', 20, 20);
          for (let i = 1; i <= 12; i++) {
            fire('pointermove', 20 + i * 7, 20 + i * 3);
            await new Promise((done) => requestAnimationFrame(done));
          }
          fire('pointerup', 104, 56);
          const after = r.stats();
          return {
            draws: after.draws - before.draws,
            plans: after.plans - before.plans,
            nodes: document.querySelectorAll('.node').length,
            leaves: after.tiles.leaves - before.tiles.leaves,
          };
        });
        assert.ok(panned.draws >= 6, JSON.stringify(panned));
        assert.equal(panned.plans, 0, JSON.stringify(panned));
        assert.equal(panned.nodes, 0);
        assert.equal(panned.leaves, 0, JSON.stringify(panned));
        // cards as elements, at reading zoom over the first two
        const placed = await page.evaluate(() => {
          const { renderer: r, store } = window.boardTest;
          const [a, b] = Object.keys(store.doc.nodes);
          r.setCamera({ scale: 1, x: 300 - store.doc.nodes[a].x, y: 200 - store.doc.nodes[a].y });
          // the cards come a frame's allowance at a time, those the kept dots show too
          for (let i = 0; i < 500 && (i === 0 || r.stats().pending); i++) r.drawNow();
          const look = (id) => {
            const el = r.nodeElement(id);
            return {
              left: el.style.left,
              top: el.style.top,
              transform: el.style.transform,
              dragging: el.classList.contains('dragging'),
            };
          };
          const at = (id) => ({ left: `${store.doc.nodes[id].x}px`, top: `${store.doc.nodes[id].y}px` });
          const rest = look(a);
          r.setDragPreview([a], 30, -40);
          r.drawNow();
          const dragged = { a: look(a), b: look(b) };
          r.clearDragPreview();
          r.drawNow();
          // the plate: the world's first box, as large as the content and a margin
          const cs = getComputedStyle(r.viewport.querySelector('.board-world > .board-plate'));
          const xs = Object.values(store.doc.nodes).map((n) => n.x);
          const ys = Object.values(store.doc.nodes).map((n) => n.y);
          return {
            rest,
            dragged,
            after: look(a),
            want: { a: at(a), b: at(b) },
            plate: {
              left: parseFloat(cs.left),
              top: parseFloat(cs.top),
              right: parseFloat(cs.left) + parseFloat(cs.width),
              bottom: parseFloat(cs.top) + parseFloat(cs.height),
            },
            content: { minX: Math.min(...xs), minY: Math.min(...ys), maxX: Math.max(...xs), maxY: Math.max(...ys) },
            hit: document.elementFromPoint(2, 2)?.className,
          };
        });
        // the card that holds the right edge moves inside: the plate's right edge comes back to
        // the card next to it, and nothing else on the page carries the plate's box
        const shrunk = await page.evaluate(() => {
          const { renderer: r, store } = window.boardTest;
          const nodes = store.doc.nodes;
          const ids = Object.keys(nodes);
          const edge = ids.reduce((a, b) => (nodes[b].x > nodes[a].x ? b : a));
          const middle = (Math.min(...ids.map((id) => nodes[id].x)) + nodes[edge].x) / 2;
          store.mutate('move', (d) => Object.assign(d.nodes[edge], { x: middle }));
          r.drawNow();
          const right = (id) => store.doc.nodes[id].x + r.measure(id).w;
          const cs = getComputedStyle(r.viewport.querySelector('.board-world > .board-plate'));
          return {
            right: parseFloat(cs.left) + parseFloat(cs.width),
            want: Math.ceil(Math.max(...Object.keys(store.doc.nodes).map(right))) + 64,
            sheets: document.querySelectorAll('style[data-vantrel="board-plate"]').length,
          };
        });
        assert.deepEqual({ right: shrunk.right, sheets: shrunk.sheets }, { right: shrunk.want, sheets: 0 });
        assert.deepEqual(placed.rest, { ...placed.want.a, transform: '', dragging: false });
        assert.deepEqual(placed.dragged.a, { ...placed.want.a, transform: 'translate(30px, -40px)', dragging: true });
        assert.deepEqual(placed.dragged.b, { ...placed.want.b, transform: '', dragging: false });
        assert.deepEqual(placed.after, placed.rest);
        assert.ok(
          placed.plate.left <= placed.content.minX - 64 && placed.plate.top <= placed.content.minY - 64,
          JSON.stringify(placed),
        );
        assert.ok(
          placed.plate.right >= placed.content.maxX + 64 && placed.plate.bottom >= placed.content.maxY + 64,
          JSON.stringify(placed),
        );
      }),
  );

  test(
    'an edit of the text of one card repaints that card alone: no mount plan, cables kept; a move paints the cables again',
    T,
    () =>
      onPage('./?cards=5000', async (page) => {
        const out = await page.evaluate(() => {
          const { renderer: r, store } = window.boardTest;
          const id = Object.keys(store.doc.nodes)[0];
          const n = store.doc.nodes[id];
          r.setCamera({ scale: 1, x: 200 - n.x, y: 200 - n.y });
          // settled: the cards come a frame's allowance at a time, and the sizes they are read
          // at may ask for one more plan
          for (let i = 0, plans = -1; i < 500 && (r.stats().pending || r.stats().plans !== plans); i++) {
            plans = r.stats().plans;
            r.drawNow();
          }
          const edges = r.viewport.querySelector('.edge-layer');
          const before = { plans: r.stats().plans, path: edges.firstElementChild };
          store.mutate('rename node', (d) => {
            d.nodes[id].text = 'A **new** name';
          });
          r.drawNow();
          const renamed = {
            plans: r.stats().plans - before.plans,
            text: r.nodeElement(id).querySelector('.node-text').textContent,
            sameCables: edges.firstElementChild === before.path,
          };
          store.mutate('move node', (d) => {
            d.nodes[id].x += 40;
          });
          r.drawNow();
          return {
            renamed,
            moved: {
              sameCables: edges.firstElementChild === before.path,
              left: r.nodeElement(id).style.left,
              x: store.doc.nodes[id].x,
            },
          };
        });
        assert.deepEqual(out.renamed, { plans: 0, text: 'A new name', sameCables: true });
        assert.equal(out.moved.sameCables, false);
        assert.equal(out.moved.left, `${out.moved.x}px`);
      }),
  );

  test(
    'while the board zooms, every card on screen is drawn, as an element or a dot on a tile; at rest no more elements than cards near the view + 64',
    T,
    () =>
      onPage('./?cards=5000', async (page) => {
        const out = await page.evaluate(async () => {
          const { renderer: r, store } = window.boardTest;
          r.setCamera({ scale: 1, x: -300, y: -200 });
          r.drawNow();
          const rect = r.viewport.getBoundingClientRect();
          const missing = (margin) => {
            const c = r.camera;
            let n = 0;
            let on = 0;
            // what the board draws of a card: the card, or in the dot tier its 22 x 8 dot
            const dots = r.stats().tier === 'dot';
            for (const [id, node] of Object.entries(store.doc.nodes)) {
              const s = dots && !r.nodeElement(id) ? { w: 22, h: 8 } : r.measure(id);
              const x = node.x * c.scale + c.x;
              const y = node.y * c.scale + c.y;
              if (
                x <= rect.width + margin &&
                x + s.w * c.scale >= -margin &&
                y <= rect.height + margin &&
                y + s.h * c.scale >= -margin
              ) {
                on += 1;
                if (!r.cardDrawn(id)) n += 1;
              }
            }
            return { n, on };
          };
          const frames = [];
          for (let i = 0; i < 30; i++) {
            window.boardInput.wheel(60, rect.left + 400, rect.top + 300);
            await new Promise((done) => requestAnimationFrame(done));
            frames.push({ ...missing(0), moving: r.motion.isMoving(), tier: r.stats().tier });
          }
          // at rest the margin fills in and what left the view goes
          while (r.motion.isMoving() || !r.stats().tiles.ready)
            await new Promise((done) => requestAnimationFrame(done));
          await new Promise((done) => requestAnimationFrame(done));
          return {
            frames,
            rest: missing(320),
            nodes: document.querySelectorAll('.node').length,
            scale: r.camera.scale,
          };
        });
        assert.ok(out.scale < 0.1, JSON.stringify(out.scale));
        assert.ok(
          out.frames.some((f) => f.moving && f.tier === 'dot'),
          'the zoom went through to dots',
        );
        for (const f of out.frames) assert.equal(f.n, 0, JSON.stringify(f));
        assert.equal(out.rest.n, 0);
        assert.ok(out.nodes <= out.rest.on + 64, JSON.stringify({ nodes: out.nodes, near: out.rest.on }));
      }),
  );

  test(
    'a wheel out of the dot tier plans, while it turns, the cards built and the few on screen nearest the middle; at rest the margin fills in',
    T,
    () =>
      onPage(`./?cards=5000&shells=${SHELLS_AS_ELEMENTS}`, async (page) => {
        const out = await page.evaluate(async () => {
          const { renderer: r, store } = window.boardTest;
          const next = () => new Promise((done) => requestAnimationFrame(done));
          r.setCamera({ scale: 0.06, x: 0, y: 284 }); // the board's rows about the middle of the view
          r.drawNow();
          while (!r.stats().tiles.ready || r.stats().pending) await next();
          const rect = r.viewport.getBoundingClientRect();
          // the cards near the view (the margin grown by `margin` px), how many nothing draws,
          // and how many elements stand wholly off screen
          const near = (margin) => {
            const c = r.camera;
            let on = 0;
            let undrawn = 0;
            let offScreen = 0;
            for (const [id, node] of Object.entries(store.doc.nodes)) {
              const s = r.measure(id);
              const x = node.x * c.scale + c.x;
              const y = node.y * c.scale + c.y;
              const w = s.w * c.scale;
              const h = s.h * c.scale;
              const meets = (m) => x <= rect.width + m && x + w >= -m && y <= rect.height + m && y + h >= -m;
              if (meets(margin)) {
                on += 1;
                if (!r.cardDrawn(id)) undrawn += 1;
              }
              if (r.nodeElement(id)?.isConnected && !meets(0)) offScreen += 1;
            }
            return { on, undrawn, offScreen };
          };
          const frames = [];
          let planned = r.stats().plans;
          for (let i = 0; i < 14; i++) {
            window.boardInput.wheel(-60, rect.left + rect.width / 2, rect.top + rect.height / 2);
            await next();
            // the cards in the plan, when the frame made one
            const { plan, plans } = r.stats();
            frames.push({
              ...near(0),
              moving: r.motion.isMoving(),
              tier: r.stats().tier,
              planned: plans === planned ? 0 : plan.mount + plan.rebuild + plan.promote + plan.demote + plan.sync,
              elements: document.querySelectorAll('.board-world .node').length,
            });
            planned = plans;
          }
          while (r.motion.isMoving() || r.stats().pending) await next();
          return { frames, rest: near(320), scale: r.camera.scale };
        });
        const outOfDots = out.frames.filter((f) => f.moving && f.tier !== 'dot');
        assert.ok(outOfDots.length >= 3, JSON.stringify(out.frames));
        for (const f of out.frames) assert.equal(f.undrawn, 0, JSON.stringify(f));
        // the plan holds the cards already built and, of the hundreds on screen the kept tiles
        // show, no more than a frame's few (48) nearest the middle, not the thousands of the margin
        for (const f of outOfDots) assert.ok(f.planned <= f.elements + 48, JSON.stringify(f));
        assert.ok(
          outOfDots.some((f) => f.on > f.elements + 48),
          `the screen held more cards than a frame plans: ${JSON.stringify(outOfDots)}`,
        );
        // in the shell tier, which the wheel passes through, none of them is built while it turns
        const inShells = out.frames.filter((f, i) => i > 0 && f.moving && f.tier === 'shell');
        assert.ok(inShells.length >= 1, JSON.stringify(out.frames));
        for (const f of inShells) {
          const before = out.frames[out.frames.indexOf(f) - 1];
          assert.ok(f.elements <= before.elements, JSON.stringify({ before, f }));
        }
        assert.equal(out.rest.undrawn, 0, JSON.stringify(out.rest));
        assert.ok(out.rest.offScreen > 0, 'at rest the margin has its elements');
      }),
  );

  test(
    'a pan in the shell tier over the kept dots builds the cards on screen as the board moves; a zoom leaves them to rest',
    T,
    () =>
      onPage(`./?cards=5000&shells=${SHELLS_AS_ELEMENTS}`, async (page) => {
        const out = await page.evaluate(async () => {
          const { renderer: r } = window.boardTest;
          const next = () => new Promise((done) => requestAnimationFrame(done));
          // the dots, then a jump into the shell tier: its first frame builds at rest, the next
          // ones move the board by the gesture given: a drag on the board, 12 px a frame, or a
          // wheel turned a little each frame (the scale stays in the shell tier)
          const rect = r.viewport.getBoundingClientRect();
          const press = (type, i) => window.boardInput.pointer(type, rect.left + 40 + 12 * i, rect.top + 40);
          const turn = () => window.boardInput.wheel(-4, rect.left + rect.width / 2, rect.top + rect.height / 2);
          const moved = async (gesture) => {
            r.setCamera({ scale: 0.06, x: 0, y: 284 });
            r.drawNow();
            while (!r.stats().tiles.ready || r.stats().pending) await next();
            r.setCamera({ scale: 0.15, x: 0, y: 710 });
            r.drawNow();
            const frames = [];
            if (gesture === 'pan') press('pointerdown', 0);
            for (let i = 1; i <= 8; i++) {
              const before = document.querySelectorAll('.board-world .node').length;
              if (gesture === 'pan') press('pointermove', i);
              else turn();
              await next();
              const { tier } = r.stats();
              frames.push({
                tier,
                kind: r.motion.kind,
                added: document.querySelectorAll('.board-world .node').length - before,
              });
            }
            if (gesture === 'pan') press('pointerup', 8);
            while (r.motion.isMoving() || r.stats().pending) await next();
            return frames;
          };
          return { pan: await moved('pan'), zoom: await moved('zoom') };
        });
        for (const f of [...out.pan, ...out.zoom]) assert.equal(f.tier, 'shell', JSON.stringify(out));
        assert.ok(
          out.pan.some((f) => f.kind === 'pan' && f.added > 0),
          JSON.stringify(out.pan),
        );
        for (const f of out.zoom) assert.ok(f.kind === 'zoom' && f.added <= 0, JSON.stringify(out.zoom));
      }),
  );

  test(
    'out of the dot tier at rest, the screen of cards the tiles still show gets its elements over frames, nearest the middle first, and every card stays drawn',
    T,
    () =>
      onPage(`./?cards=5000&shells=${SHELLS_AS_ELEMENTS}`, async (page) => {
        const out = await page.evaluate(async () => {
          const { renderer: r, store } = window.boardTest;
          const next = () => new Promise((done) => requestAnimationFrame(done));
          r.setCamera({ scale: 0.06, x: 0, y: 0 });
          r.drawNow();
          while (!r.stats().tiles.ready || r.stats().pending) await next();
          r.setCamera({ scale: 0.15, x: 0, y: 0 }); // the shell tier, not a stroke: the board rests
          const rect = r.viewport.getBoundingClientRect();
          const onScreen = Object.keys(store.doc.nodes).filter((id) => {
            const n = store.doc.nodes[id];
            const x = n.x * 0.15;
            const y = n.y * 0.15;
            return x <= rect.width && x + 27 >= 0 && y <= rect.height && y + 7 >= 0;
          });
          const frames = [];
          for (let i = 0; i < 400 && (frames.length === 0 || r.stats().pending); i++) {
            if (i === 0) r.drawNow();
            else await next();
            const built = new Set(onScreen.filter((id) => r.nodeElement(id)?.isConnected));
            // the farthest card with an element and the nearest without, from the middle
            const dist = (id) => {
              const n = store.doc.nodes[id];
              const m = r.measure(id);
              return Math.hypot(n.x + m.w / 2 - rect.width / 2 / 0.15, n.y + m.h / 2 - rect.height / 2 / 0.15);
            };
            frames.push({
              tier: r.stats().tier,
              elements: built.size,
              undrawn: onScreen.filter((id) => !r.cardDrawn(id)).length,
              farthest: Math.max(...[...built].map(dist)),
              nearestLeft: Math.min(...onScreen.filter((id) => !built.has(id)).map(dist)),
            });
          }
          // built nearest the middle first, the elements still lie in visit order (which decides
          // which of two overlapping cards is on top)
          const visit = [];
          const walk = (id) => {
            visit.push(id);
            for (const kid of store.doc.nodes[id].kids ?? []) walk(kid);
          };
          for (const id of store.doc.roots) walk(id);
          const at = new Map(visit.map((id, i) => [id, i]));
          const laid = [...r.viewport.querySelectorAll('.node')].map((el) => at.get(el.getAttribute('data-id')));
          const inOrder = laid.length > 1000 && laid.every((p, i) => i === 0 || laid[i - 1] < p);
          return { on: onScreen.length, frames, first: frames[0], inOrder };
        });
        assert.ok(out.on > 1000, String(out.on));
        assert.ok(out.inOrder, 'the elements lie in visit order');
        assert.equal(out.first.tier, 'shell');
        assert.ok(out.first.elements < out.on, `the first frame built ${out.first.elements} of ${out.on}`);
        assert.ok(out.first.farthest <= out.first.nearestLeft, JSON.stringify(out.first));
        for (const f of out.frames) assert.equal(f.undrawn, 0, JSON.stringify(f));
        assert.equal(out.frames.at(-1).elements, out.on, JSON.stringify(out.frames.at(-1)));
      }),
  );

  test(
    'into the full tier at rest, the shells on screen become full cards over frames, nearest the middle first, each shown by its element meanwhile',
    T,
    () =>
      onPage(`./?cards=5000&shells=${SHELLS_AS_ELEMENTS}`, async (page) => {
        const out = await page.evaluate(async () => {
          const { renderer: r, store } = window.boardTest;
          const next = () => new Promise((done) => requestAnimationFrame(done));
          r.setCamera({ scale: 0.15, x: 0, y: 0 });
          r.drawNow();
          while (r.stats().pending) await next();
          const rect = r.viewport.getBoundingClientRect();
          const s = 0.3;
          r.setCamera({ scale: s, x: 0, y: 0 }); // the full tier, not a stroke: the board rests
          const onScreen = Object.keys(store.doc.nodes).filter((id) => {
            const n = store.doc.nodes[id];
            const m = r.measure(id);
            return n.x * s <= rect.width && (n.x + m.w) * s >= 0 && n.y * s <= rect.height && (n.y + m.h) * s >= 0;
          });
          // from the middle, by the sizes the cards had when the change came (a full card's read
          // size may differ from its shell's)
          const was = new Map(onScreen.map((id) => [id, r.measure(id)]));
          const dist = (id) => {
            const n = store.doc.nodes[id];
            const m = was.get(id);
            return Math.hypot(n.x + m.w / 2 - rect.width / 2 / s, n.y + m.h / 2 - rect.height / 2 / s);
          };
          const frames = [];
          for (let i = 0; i < 400 && (frames.length === 0 || r.stats().pending); i++) {
            if (i === 0) r.drawNow();
            else await next();
            const els = onScreen.map((id) => [id, r.nodeElement(id)]);
            const full = els
              .filter(([, el]) => el?.isConnected && !el.classList.contains('node-shell'))
              .map(([id]) => id);
            const shells = els
              .filter(([, el]) => el?.isConnected && el.classList.contains('node-shell'))
              .map(([id]) => id);
            frames.push({
              tier: r.stats().tier,
              full: full.length,
              bare: els.filter(([, el]) => !el?.isConnected).length,
              farthestFull: Math.max(...full.map(dist)),
              nearestShell: Math.min(...shells.map(dist)),
            });
          }
          return { on: onScreen.length, frames, first: frames[0], last: frames.at(-1) };
        });
        assert.ok(out.on > 100, String(out.on));
        assert.equal(out.first.tier, 'full');
        assert.ok(out.first.full < out.last.full, JSON.stringify({ first: out.first, last: out.last }));
        assert.ok(out.first.farthestFull <= out.first.nearestShell, JSON.stringify(out.first));
        for (const f of out.frames) assert.equal(f.bare, 0, JSON.stringify(f));
      }),
  );

  // The moving world layer keeps the resolution it was drawn at while its transform scales
  // it; fitted from reading zoom, a large board drawn at reading resolution is thousands of
  // tiles, and every frame that shows it draws some of them again. Counted from Chromium's own
  // trace: the tiles drawn while the board pans at the scale it came to rest at.
  test('fitted from reading zoom, a pan of the whole board draws almost no tiles again', T, () =>
    onPage('./?cards=5000', async (page) => {
      await page.evaluate(async () => {
        const { renderer: r, store } = window.boardTest;
        const n = store.doc.nodes[Object.keys(store.doc.nodes)[0]];
        r.setCamera({ scale: 1, x: 300 - n.x, y: 200 - n.y });
        r.drawNow();
        for (let i = 0; i < 4; i++) await new Promise((done) => requestAnimationFrame(done));
      });
      // the board fitted in one step, as the fit command does
      const rest = await page.evaluate(async () => {
        const r = window.boardTest.renderer;
        r.fit();
        r.drawNow();
        for (let i = 0; i < 4; i++) await new Promise((done) => requestAnimationFrame(done));
        return {
          scale: r.camera.scale,
          floor: r.zoomRange().min,
          willChange: getComputedStyle(r.viewport.querySelector('.board-world')).willChange,
        };
      });
      assert.equal(rest.scale, rest.floor, JSON.stringify(rest));
      assert.equal(rest.willChange, 'transform');
      const spot = await emptySpot(page);
      assert.ok(spot, 'an empty spot on the board');
      const from = await page.evaluate(() => window.boardTest.renderer.camera);
      const cdp = await page.context().newCDPSession(page);
      const events = [];
      cdp.on('Tracing.dataCollected', (e) => events.push(...e.value));
      const complete = new Promise((done) => cdp.once('Tracing.tracingComplete', done));
      await cdp.send('Tracing.start', { traceConfig: { includedCategories: ['cc'] }, transferMode: 'ReportEvents' });
      await page.mouse.move(spot.x, spot.y);
      await page.mouse.down();
      for (let i = 1; i <= 20; i++) {
        await page.mouse.move(spot.x + i * 6, spot.y + i * 4);
        await page.evaluate(() => new Promise((done) => requestAnimationFrame(done)));
      }
      await page.mouse.up();
      await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
      await cdp.send('Tracing.end');
      await complete;
      await cdp.detach();
      const tiles = events.filter((e) => e.name === 'DisplayItemList::Raster').length;
      const moved = await page.evaluate(() => window.boardTest.renderer.camera);
      assert.deepEqual([moved.x - from.x, moved.y - from.y], [120, 80], 'the board panned');
      // drawn at its resting scale, the whole board is a screenful at most: a pan moves it
      // alone (drawn at reading zoom, this pan drew some 1,500 tiles)
      assert.ok(tiles < 40, `${tiles} tiles drawn during the pan`);
      await shot(page, 'board-5000-zoomed-out-chromium.png');
    }),
  );

  test('on the tiles, an edit paints a leaf again only when what the tiles show of the card changed', T, () =>
    onPage('./?cards=5000', async (page) => {
      const out = await page.evaluate(async () => {
        const { renderer: r, store } = window.boardTest;
        const frames = (n) =>
          new Promise((done) => (n ? requestAnimationFrame(() => frames(n - 1).then(done)) : done()));
        const settled = async () => {
          for (let i = 0; i < 400 && (r.stats().pending || !r.stats().tiles.ready); i++) await frames(1);
          await frames(3);
          return r.stats().tiles.leaves;
        };
        // the leaves painted by an edit of the card nearest the middle of the view
        const middle = () => {
          const v = r.viewportRect();
          const at = {
            x: (v.width / 2 - r.camera.x) / r.camera.scale,
            y: (v.height / 2 - r.camera.y) / r.camera.scale,
          };
          const near = (n) => (n.x - at.x) ** 2 + (n.y - at.y) ** 2;
          return Object.keys(store.doc.nodes).reduce((a, b) =>
            near(store.doc.nodes[a]) <= near(store.doc.nodes[b]) ? a : b,
          );
        };
        const leavesFor = async (edit) => {
          const id = middle();
          const was = await settled();
          store.mutate('edit node', (d) => edit(d.nodes[id]));
          r.drawNow();
          return (await settled()) - was;
        };
        const got = {};
        r.fit();
        r.drawNow();
        got.tier = r.stats().tier;
        got.renamed = await leavesFor((n) => (n.text = 'a new name'));
        got.status = await leavesFor((n) => (n.status = 'doing'));
        // crowded shells: the length of the text is painted
        const ns = Object.values(store.doc.nodes);
        const mid = (k) => (Math.min(...ns.map((n) => n[k])) + Math.max(...ns.map((n) => n[k]))) / 2;
        const v = r.viewportRect();
        r.setCamera({ scale: 0.15, x: v.width / 2 - mid('x') * 0.15, y: v.height / 2 - mid('y') * 0.15 });
        r.drawNow();
        await settled();
        got.shellTier = r.stats().tier;
        got.crowded = r.stats().mounted;
        got.sameLength = await leavesFor((n) => (n.text = n.text.replace(/./g, 'x')));
        got.longer = await leavesFor((n) => (n.text = `${n.text} and more`));
        return got;
      });
      assert.equal(out.tier, 'dot', JSON.stringify(out));
      assert.equal(out.renamed, 0, `a rename in the dot tier painted ${out.renamed} leaves`);
      assert.ok(out.status > 0, JSON.stringify(out));
      assert.equal(out.shellTier, 'shell', JSON.stringify(out));
      assert.equal(out.crowded, 0, `the shells are on the tiles: ${JSON.stringify(out)}`);
      assert.equal(out.sameLength, 0, JSON.stringify(out));
      assert.ok(out.longer > 0, JSON.stringify(out));
    }),
  );

  test('the south-east grip scales a 180 x 44 card to 270 x 66 at scale 1.5 in one undo step', T, () =>
    onPage('./', async (page) => {
      const grip = await page.evaluate(() => {
        const { renderer: r, store } = window.boardTest;
        r.setCamera({ scale: 1, x: -900, y: -450 });
        store.setSelection(['n17']);
        r.drawNow();
        return new Promise((resolve) =>
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const g = document.querySelector('.node-resize-handle[data-handle="se"]');
              const b = g.getBoundingClientRect();
              resolve({
                x: b.x + b.width / 2,
                y: b.y + b.height / 2,
                frame: !document.querySelector('.node-resize-frame').hidden,
                title: g.title,
                size: r.measure('n17'),
              });
            }),
          ),
        );
      });
      assert.equal(grip.frame, true);
      assert.equal(grip.title, 'Scale the whole card — the text grows with it.');
      assert.deepEqual([grip.size.w, grip.size.h], [180, 44]);
      await shot(page, 'board-resize-grips-chromium.png', { x: grip.x - 230, y: grip.y - 90, width: 300, height: 140 });
      const revBefore = await page.evaluate(() => window.boardTest.store.doc.rev);
      // below the drag threshold: nothing written
      await page.mouse.move(grip.x, grip.y);
      await page.mouse.down();
      await page.mouse.move(grip.x + 2, grip.y + 1);
      await page.mouse.up();
      assert.equal(await page.evaluate(() => window.boardTest.store.doc.rev), revBefore);
      await page.mouse.move(grip.x, grip.y);
      await page.mouse.down();
      for (let i = 1; i <= 9; i++) await page.mouse.move(grip.x + i * 10, grip.y);
      const preview = await page.evaluate(
        () => window.boardTest.events.filter((e) => e.name === 'size-preview').at(-1).p,
      );
      assert.deepEqual(preview, { id: 'n17', w: 270, h: 66 });
      await page.mouse.up();
      const after = await page.evaluate(() => {
        const { store } = window.boardTest;
        const n = store.doc.nodes.n17;
        return {
          box: [n.boxW, n.boxH, n.boxScale, n.x, n.y],
          labels: store.log.all().map((e) => e.label),
          rev: store.doc.rev,
        };
      });
      assert.deepEqual(after.box, [270, 66, 1.5, 1040, 600]);
      assert.deepEqual(after.labels, ['scale node']);
      assert.equal(after.rev, revBefore + 1);
      await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
      const drawn = await page.evaluate(() => {
        const el = window.boardTest.renderer.nodeElement('n17');
        return [el.offsetWidth, el.offsetHeight];
      });
      assert.deepEqual(drawn, [270, 66]);
      await shot(page, 'board-resized-chromium.png', { x: grip.x - 230, y: grip.y - 90, width: 400, height: 180 });
    }),
  );

  test('the north-west grip keeps the bottom-right corner; a card under 40 screen pixels wide shows no grips', T, () =>
    onPage('./', async (page) => {
      const at = await page.evaluate(() => {
        const { renderer: r, store } = window.boardTest;
        r.setCamera({ scale: 1, x: -900, y: -450 });
        store.setSelection(['n17']);
        r.drawNow();
        return new Promise((resolve) =>
          requestAnimationFrame(() =>
            requestAnimationFrame(() => {
              const b = document.querySelector('.node-resize-handle[data-handle="nw"]').getBoundingClientRect();
              resolve({ x: b.x + b.width / 2, y: b.y + b.height / 2 });
            }),
          ),
        );
      });
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      for (let i = 1; i <= 9; i++) await page.mouse.move(at.x - i * 10, at.y);
      await page.mouse.up();
      const n = await page.evaluate(() => {
        const n = window.boardTest.store.doc.nodes.n17;
        return [n.x, n.y, n.boxW, n.boxH, n.x + n.boxW, n.y + n.boxH];
      });
      assert.deepEqual(n, [950, 578, 270, 66, 1220, 644]);
      const hidden = await page.evaluate(() => {
        const { renderer: r } = window.boardTest;
        r.setCamera({ scale: 0.15 });
        return new Promise((resolve) =>
          requestAnimationFrame(() =>
            requestAnimationFrame(() => resolve(document.querySelector('.node-resize-frame').hidden)),
          ),
        );
      });
      assert.equal(hidden, true);
    }),
  );

  test('markup to elements and back gives the text back; pasted elements read as markup', T, () =>
    onPage('./', async (page) => {
      const out = await page.evaluate(async () => {
        const md = await import('./src/inspector/markdown.js');
        const samples = [
          '# Title **b**\n\n  \n- one\n* two\n\n1. x\n2) y\n> quote *q*\n```js\nlet a = 1;\n\n```\n~~~\nopen',
          'plain {#ABC|red} and [l](javascript:x) `c` ==m== ~~s~~ __u__ _e_',
          '',
        ];
        const back = samples.map((text) => {
          const host = document.createElement('div');
          md.renderMarkdown(host, text);
          return md.domToMarkdown(host);
        });
        const pasted = document.createElement('div');
        pasted.innerHTML =
          '<p><b>bold</b> and <i>it</i> <u>under <font color="red">font</font></u></p><ul><li>a</li><li>b</li></ul><h2>head</h2><pre>x\ny</pre>';
        const line = document.createElement('span');
        md.renderLine(line, '## A *b*');
        return {
          back,
          pasted: md.domToMarkdown(pasted),
          line: [line.dataset.mdPrefix, line.dataset.mdH, line.innerHTML, md.domToLine(line)],
        };
      });
      assert.deepEqual(out.back, [
        '# Title **b**\n\n  \n- one\n* two\n\n1. x\n2) y\n> quote *q*\n```js\nlet a = 1;\n\n```\n~~~\nopen',
        'plain {#abc|red} and [l](javascript:x) `c` ==m== ~~s~~ __u__ _e_',
        '',
      ]);
      assert.equal(out.pasted, '**bold** and *it* under font\n- a\n- b\n## head\n```\nx\ny\n```');
      assert.deepEqual(out.line, ['## ', '2', 'A <em data-md-mark="*">b</em>', '## A *b*']);
    }),
  );

  test('the format menu styles the selected words and keeps them selected', T, () =>
    onPage('./', async (page) => {
      await page.evaluate(async () => {
        const { createFormatMenu } = await import('./src/inspector/format-menu.js');
        const md = await import('./src/inspector/markdown.js');
        const field = document.createElement('div');
        field.contentEditable = 'true';
        field.id = 'field';
        Object.assign(field.style, {
          position: 'fixed',
          left: '300px',
          top: '300px',
          width: '300px',
          background: '#fff',
          color: '#000',
        });
        const button = document.createElement('button');
        button.id = 'fmt';
        button.textContent = 'Format';
        Object.assign(button.style, { position: 'fixed', left: '620px', top: '300px' });
        document.body.append(field, button);
        md.renderLine(field, 'make this bold');
        window.applied = [];
        window.menu = createFormatMenu({ field, button, onApply: (t) => window.applied.push(t) });
        const { setPlainRange } = await import('./src/inspector/format-menu.js');
        field.focus();
        setPlainRange(field, 5, 9);
      });
      await page.click('#fmt');
      assert.equal(await page.evaluate(() => window.menu.isOpen()), true);
      assert.equal(await page.getAttribute('#fmt', 'aria-expanded'), 'true');
      await page.click('.insp-format-menu button[title="Bold"]');
      const out = await page.evaluate(async () => {
        const { plainRange } = await import('./src/inspector/format-menu.js');
        const pressed = document.querySelector('.insp-format-menu button[title="Bold"]').getAttribute('aria-pressed');
        return { applied: window.applied, range: plainRange(document.getElementById('field')), pressed };
      });
      assert.deepEqual(out, { applied: ['make **this** bold'], range: { start: 5, end: 9 }, pressed: 'true' });
      await page.keyboard.press('Escape');
      assert.equal(await page.evaluate(() => window.menu.isOpen()), false);
      assert.equal(await page.getAttribute('#fmt', 'aria-expanded'), 'false');
    }),
  );

  test('the cable under the pointer, revealing a card, and whether a camera shows the board', T, () =>
    onPage('./', async (page) => {
      const out = await page.evaluate(() => {
        const { renderer: r, store } = window.boardTest;
        r.setCamera({ scale: 1, x: 0, y: 0 });
        r.drawNow();
        // the companion coil between n2 and n15 runs along y of their centres
        const rect = r.viewport.getBoundingClientRect();
        const n2 = store.doc.nodes.n2;
        const n15 = store.doc.nodes.n15;
        const a = { x: n2.x + r.measure('n2').w / 2, y: n2.y + r.measure('n2').h / 2 };
        const b = { x: n15.x + r.measure('n15').w / 2, y: n15.y + r.measure('n15').h / 2 };
        const mid = { x: rect.left + (a.x + b.x) / 2, y: rect.top + (a.y + b.y) / 2 };
        const hit = r.edgeAt(mid);
        const miss = r.edgeAt({ x: rect.left + 5, y: rect.top + 790 });
        r.setCamera({ x: 3000, y: 3000 });
        const before = r.camera;
        store.emit('reveal-selection', { ids: ['n17'] });
        const after = r.camera;
        const box = { x: store.doc.nodes.n17.x + after.x, y: store.doc.nodes.n17.y + after.y };
        return {
          hit,
          miss,
          moved: before.x !== after.x || before.y !== after.y,
          scale: after.scale,
          inside: box.x >= 0 && box.x + 180 <= rect.width && box.y >= 0 && box.y + 44 <= rect.height,
          shows: [r.cameraShows({ x: 0, y: 0, scale: 1 }), r.cameraShows({ x: 1e6, y: 1e6, scale: 1 })],
        };
      });
      assert.deepEqual(out, {
        hit: 'companion:n15:n2',
        miss: null,
        moved: true,
        scale: 1,
        inside: true,
        shows: [true, false],
      });
    }),
  );

  test('a refused move flashes the pin; a second flash restarts it', T, () =>
    onPage('./', async (page) => {
      const out = await page.evaluate(async () => {
        const { flashPinRefusal } = await import('./src/render/board-card.js');
        const el = window.boardTest.renderer.nodeElement('n1');
        const first = flashPinRefusal(el);
        await new Promise((r) => setTimeout(r, 400));
        flashPinRefusal(el);
        await new Promise((r) => setTimeout(r, 400));
        const mid = [el.getAttribute('data-pin-refused'), el.style.getPropertyValue('--pin-flash')];
        await new Promise((r) => setTimeout(r, 400));
        return { first, none: flashPinRefusal(null), mid, after: el.getAttribute('data-pin-refused') };
      });
      assert.deepEqual(out, { first: true, none: false, mid: ['1', '620ms'], after: null });
    }),
  );
});
