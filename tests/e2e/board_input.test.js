// The board in the hand on the real page in Chromium through the page test host, with real
// pointer and key events: clicks and drags past the threshold, the double click that renames,
// the magnet's snap, drops that reparent, companion linking, the rubber band and the board's
// keys. Screenshots go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from './lib/browser.js';
import { ROOT, startHost, waitFor } from './lib/page_host.js';

const ARTIFACTS = path.join(ROOT, 'test-artifacts');
const T = { timeout: 40000 };
const SIZE = { width: 1360, height: 880 };

// The board for every test: root R with kids A (child A1) and B; a free card F; camera at 1:1.
async function setup(page) {
  await page.evaluate(async () => {
    const { store, renderer } = globalThis.vantrel;
    const m = await import('/src/model.js');
    const ids = {};
    store.mutate('setup', (d) => {
      for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
      const add = (key, opts) => (ids[key] = m.makeNode(d, opts).id);
      add('R', { text: 'Root', x: 0, y: 0 });
      add('A', { text: 'Alpha', parentId: ids.R, x: 300, y: 0 });
      add('A1', { text: 'Alpha one', parentId: ids.A, x: 600, y: 0 });
      add('B', { text: 'Beta', parentId: ids.R, x: 300, y: 200 });
      add('F', { text: 'Free', x: 0, y: 400 });
    });
    store.resetHistory?.();
    store.setSelection([]);
    renderer.setCamera({ x: 200, y: 200, scale: 1 });
    renderer.drawNow();
    window.__ids = ids;
    window.__events = [];
    for (const name of ['node-snap', 'companion-arming', 'selection-detail']) store.on(name, (p) => window.__events.push([name, p]));
  });
  return page.evaluate(() => window.__ids);
}

const centre = (page, id) => page.evaluate((id) => {
  const r = globalThis.vantrel.renderer.nodeElement(id).getBoundingClientRect();
  return { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
}, id);
const state = (page) => page.evaluate(() => {
  const { store } = globalThis.vantrel;
  const nodes = {};
  for (const [id, n] of Object.entries(store.doc.nodes)) nodes[id] = { x: n.x, y: n.y, parentId: n.parentId, text: n.text, collapsed: n.collapsed === true };
  return { nodes, selection: [...store.selection], labels: store.log.chain().map((seq) => store.log.entryOf(seq).label), companions: store.doc.companions };
});
const notices = (page) => page.evaluate(() => [...document.querySelectorAll('#noticeHost .notice')].map((n) => n.textContent));

describe('the board in the hand', () => {
  let browser, host;
  before(async () => {
    host = await startHost();
    browser = await openBrowser();
    fs.mkdirSync(ARTIFACTS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
  });

  async function onPage(fn) {
    const page = await browser.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e.message));
    // A clock the test can hold still, for the double click's 350 ms.
    await page.addInitScript(() => {
      const real = performance.now.bind(performance);
      performance.now = () => (typeof window.__heldNow === 'number' ? window.__heldNow : real());
    });
    try {
      await page.setViewportSize(SIZE);
      await page.goto(host.url);
      await waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.input)), 15000, 'the board');
      await page.evaluate(() => globalThis.vantrel.input.ready);
      const ids = await setup(page);
      await fn(page, ids);
      assert.deepEqual(errors, []);
    } finally {
      await page.close();
    }
  }

  test('3 pixels is a click that selects and writes nothing; 4 pixels is one "move node" step', T, () =>
    onPage(async (page, ids) => {
      const at = await centre(page, ids.F);
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.mouse.move(at.x + 2, at.y + 1);
      await page.mouse.up();
      let s = await state(page);
      assert.deepEqual(s.selection, [ids.F]);
      assert.deepEqual(s.labels, []);
      await page.mouse.move(at.x, at.y);
      await page.mouse.down();
      await page.mouse.move(at.x + 3, at.y + 1);
      await page.mouse.up();
      s = await state(page);
      assert.deepEqual(s.labels, ['move node']);
      assert.deepEqual([s.nodes[ids.F].x, s.nodes[ids.F].y], [3, 401]);
    }));
});
