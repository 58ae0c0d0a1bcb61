// The picture exports, the HTML viewer and print in Chromium through the page test host: the
// PNG comes out at the size the limits allow, a picture card is flattened, the exported viewer
// opens on its own and pans and zooms, and print reaches the engine's print call from a
// sandboxed frame.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { waitFor } from './lib/page_host.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

function sampleBoard() {
  const card = (id, extra) => ({ id, type: 'concept', text: id, kids: [], parentId: null, x: 0, y: 0, ...extra });
  const nodes = {
    r: card('r', { text: 'Plan the trip', kids: ['a', 'b'], status: 'doing' }),
    a: card('a', { text: 'Book <trains> & "hotels"', parentId: 'r', x: -120, y: 120, body: 'by Friday\nboth ways' }),
    b: card('b', { text: 'Pack', parentId: 'r', x: 200, y: 120, kids: ['c'], collapsed: false }),
    c: card('c', { text: 'Charger', parentId: 'b', x: 220, y: 260 }),
  };
  const shapes = {
    INS1: {
      id: 'INS1',
      shape: 'highlight-region',
      x: -160,
      y: 90,
      w: 200,
      h: 140,
      border: 2,
      color: '#ffcc00',
      above: false,
    },
  };
  return { settings: { name: 'Trip </div><b>bold</b>' }, roots: ['r'], nodes, shapes };
}

function pngSize(bytes) {
  const b = Buffer.from(bytes);
  assert.equal(b.subarray(1, 4).toString('latin1'), 'PNG');
  return { w: b.readUInt32BE(16), h: b.readUInt32BE(20) };
}

describe('picture exports, viewer and print in Chromium', () => {
  let run, browser;
  let host;
  let page;
  let scratch;
  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-exports-'));
    run = await openHostAndBrowser({ page: 'export' });
    ({ browser, host } = run);
    page = await browser.newPage();
    await page.goto(host.url);
    await page.waitForFunction(() => window.kitReady === true);
  });
  after(async () => {
    await page?.close();
    await run?.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('a PNG is the picture at its bounds, in the theme colours', async () => {
    const out = await page.evaluate(async (board) => {
      const { raster } = window.kit;
      const bounds = raster.exportBounds(board, null, raster.PICTURE_MARGIN);
      const svg = raster.toSVG(board);
      const blob = await raster.toPNGBlob(board);
      return { bounds, svg, type: blob.type, bytes: [...new Uint8Array(await blob.arrayBuffer())] };
    }, sampleBoard());
    assert.equal(out.type, 'image/png');
    assert.deepEqual(pngSize(out.bytes), { w: out.bounds.w, h: out.bounds.h });
    assert.ok(out.svg.includes('fill="#12121c"'), 'the theme background');
    fs.writeFileSync(path.join(ARTIFACTS, 'export-board.png'), Buffer.from(out.bytes));
  });

  test('a 20000 × 5000 picture comes out as an 18000 × 4500 PNG', async () => {
    const out = await page.evaluate(async () => {
      const { raster } = window.kit;
      const card = (id, x, y) => ({ id, type: 'concept', text: id, kids: [], parentId: null, x, y });
      const board = {
        settings: {},
        roots: ['a', 'b'],
        nodes: { a: card('a', 0, 0), b: card('b', 20000 - 120 - 132, 5000 - 120 - 39) },
      };
      const bounds = raster.exportBounds(board, null, raster.PICTURE_MARGIN);
      const blob = await raster.toPNGBlob(board);
      return { bounds, head: [...new Uint8Array(await blob.slice(0, 32).arrayBuffer())] };
    });
    assert.deepEqual([out.bounds.w, out.bounds.h, out.bounds.capped], [20000, 5000, true]);
    assert.deepEqual(pngSize(out.head), { w: 18000, h: 4500 });
  });

  test('the selection PNG pictures only the chosen cards; none is refused', async () => {
    const out = await page.evaluate(async (board) => {
      const { raster } = window.kit;
      const blob = await raster.toSelectionPNGBlob(board, new Set(['c']));
      const refused = await raster.toSelectionPNGBlob(board, []).catch((e) => e.message);
      return { head: [...new Uint8Array(await blob.slice(0, 32).arrayBuffer())], refused };
    }, sampleBoard());
    assert.deepEqual(pngSize(out.head), { w: 132 + 120, h: 39 + 120 });
    assert.equal(out.refused, 'Select the cards you want in the picture first.');
  });

  test('a picture card is flattened at its natural size, reduced to the limits, named from its label', async () => {
    const out = await page.evaluate(async () => {
      const { raster, core } = window.kit;
      const canvas = document.createElement('canvas');
      canvas.width = 40;
      canvas.height = 30;
      canvas.getContext('2d').fillRect(0, 0, 40, 30);
      const src = canvas.toDataURL('image/png');
      const written = [];
      core.setExportWriter(async (blob, name) => {
        written.push({ name, head: [...new Uint8Array(await blob.slice(0, 32).arrayBuffer())] });
        return { name, bytes: blob.size, via: 'saved' };
      });
      const card = (id, extra) => ({
        id,
        type: 'image',
        text: 'Photo.PNG',
        kids: [],
        parentId: null,
        payload: { src, ...extra },
      });
      const store = {
        doc: {
          nodes: { p: card('p', {}), q: card('q', { src: '' }), m: { ...card('m', {}), marks: [{ type: 'circle' }] } },
        },
      };
      const result = await raster.exportImagePNG(store, 'p');
      const refusals = [];
      for (const id of ['gone', 'q', 'm'])
        refusals.push(await raster.exportImagePNG(store, id).catch((e) => e.message));
      core.setExportWriter(null);
      return { result, written, refusals };
    });
    assert.equal(out.result.name, 'Photo.png');
    assert.equal(out.written.length, 1);
    assert.deepEqual(pngSize(out.written[0].head), { w: 40, h: 30 });
    assert.deepEqual(out.refusals, [
      'That picture is no longer on the board.',
      'That picture has no pixels to flatten.',
      "That picture's markup cannot be drawn in this build, so it was not flattened.",
    ]);
  });

  test('the exported viewer opens on its own, draws cards and lines, pans and zooms', async () => {
    const html = await page.evaluate((board) => window.kit.html.toHTML(board), sampleBoard());
    const file = path.join(scratch, 'viewer.html');
    fs.writeFileSync(file, html);
    const viewer = await browser.newPage();
    const errors = [];
    viewer.on('pageerror', (e) => errors.push(String(e)));
    try {
      await viewer.setViewportSize({ width: 900, height: 600 });
      await viewer.goto(pathToFileURL(file).href);
      const start = await viewer.evaluate(() => ({
        cards: [...document.querySelectorAll('.c')].map((c) => c.textContent),
        hud: document.getElementById('hud').textContent,
        wire: document.querySelector('#wire path')?.getAttribute('d') ?? '',
        shapes: document.querySelectorAll('#shp path').length,
        transform: document.getElementById('world').style.transform,
      }));
      assert.deepEqual(errors, []);
      assert.equal(start.hud, 'Trip </div><b>bold</b> — read-only · drag to pan · wheel to zoom');
      assert.deepEqual(start.cards, [
        'Plan the tripdoing',
        'Book <trains> & "hotels"by Friday\nboth ways',
        'Pack',
        'Charger',
      ]);
      assert.equal((start.wire.match(/M /g) ?? []).length, 3);
      assert.equal(start.shapes, 1);
      assert.equal(start.transform, 'translate(60px, 60px) scale(1)');
      await viewer.screenshot({ path: path.join(ARTIFACTS, 'export-viewer.png') });

      await viewer.mouse.move(400, 400);
      await viewer.mouse.down();
      await viewer.mouse.move(450, 430, { steps: 4 });
      await viewer.mouse.up();
      assert.equal(
        await viewer.evaluate(() => document.getElementById('world').style.transform),
        'translate(110px, 90px) scale(1)',
      );

      await viewer.mouse.move(310, 190);
      await viewer.mouse.wheel(0, -100);
      await waitFor(
        () => viewer.evaluate(() => document.getElementById('world').style.transform.includes('scale(1.1')),
        3000,
        'the zoom',
      );
      const zoomed = await viewer.evaluate(() => document.getElementById('world').style.transform);
      const [, tx, ty] = /translate\(([-\d.]+)px, ([-\d.]+)px\)/.exec(zoomed).map(Number);
      assert.ok(Math.abs(tx - (310 - 200 * 1.1)) < 0.01 && Math.abs(ty - (190 - 100 * 1.1)) < 0.01, zoomed);
      await viewer.screenshot({ path: path.join(ARTIFACTS, 'export-viewer-zoomed.png') });
    } finally {
      await viewer.close();
    }
  });

  test('print builds its page in a sandboxed frame of its own origin and reaches the print call', async () => {
    const out = await page.evaluate(async (board) => {
      const { html } = window.kit;
      let frame = null;
      const seen = new MutationObserver((list) => {
        for (const m of list) for (const n of m.addedNodes) if (n.tagName === 'IFRAME') frame = n;
      });
      seen.observe(document.body, { childList: true });
      const result = await html.printBoard(board, { frameMs: 500 });
      seen.disconnect();
      let reachParent = 'reachable';
      try {
        void frame.contentWindow.document.title;
      } catch {
        reachParent = 'blocked';
      }
      const gone = await new Promise((resolve) => setTimeout(() => resolve(!frame.isConnected), 1500));
      return {
        result,
        sandbox: frame.getAttribute('sandbox'),
        title: frame.getAttribute('title'),
        hidden: frame.getAttribute('aria-hidden'),
        srcdoc: frame.srcdoc,
        reachParent,
        gone,
      };
    }, sampleBoard());
    assert.deepEqual(out.result, { via: 'print' });
    assert.equal(out.sandbox, 'allow-scripts allow-modals');
    assert.equal(out.reachParent, 'blocked', 'the frame has an origin of its own');
    assert.deepEqual([out.title, out.hidden], ['print', 'true']);
    assert.ok(
      out.srcdoc.includes('<h1>Trip &lt;/div&gt;&lt;b&gt;bold&lt;/b&gt;</h1><svg xmlns="http://www.w3.org/2000/svg"'),
    );
    assert.ok(out.gone, 'the frame is removed when printing ends');
  });
});
