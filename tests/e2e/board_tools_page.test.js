// The board tools and the memory windows on the real page in Chromium through the page test
// host: every board action once on a live board (each wave one undo step, bad input changing
// nothing), a screenshot card made through the real picture export and media store, Saved
// Memories in the inspector and Settings › Memories driven with real clicks and keys, and the
// reach check boxes of the Assistant page. Pictures go to test-artifacts/.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { openBrowser } from './lib/browser.js';
import { openBoard } from './lib/picker.js';
import { ROOT, startHost, waitFor } from './lib/page_host.js';

const ARTIFACTS = path.join(ROOT, 'test-artifacts');
const T = { timeout: 90000 };

// A 2 by 2 PNG written by hand, so the file import has a real picture to store.
function tinyPng() {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(2, 0);
  ihdr.writeUInt32BE(2, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  const raw = Buffer.from([0, 255, 0, 0, 0, 255, 0, 0, 0, 0, 255, 255, 255, 0]);
  return Buffer.concat([
    Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]),
    chunk('IHDR', ihdr),
    chunk('IDAT', zlib.deflateSync(raw)),
    chunk('IEND', Buffer.alloc(0)),
  ]);
}

// A known board in the page: R with A (children A1, A2) and B, a second root S, one shape.
async function setupBoard() {
  const { store, renderer } = globalThis.vantrel;
  const m = await import('./src/model/model.js');
  const ids = {};
  store.setSelection([]);
  store.mutate('setup', (d) => {
    for (const id of Object.keys(d.nodes)) m.removeSubtree(d, id);
    for (const id of Object.keys(d.shapes ?? {})) m.removeShape(d, id);
    d.nodeMemory = { schemaVersion: 1, records: {}, order: [] };
    ids.R = m.makeNode(d, { text: 'Root', x: 0, y: 0 }).id;
    ids.A = m.makeNode(d, { text: 'Alpha', parentId: ids.R, x: 260, y: -80 }).id;
    ids.A1 = m.makeNode(d, { text: 'Alpha one', parentId: ids.A, x: 520, y: -120 }).id;
    ids.A2 = m.makeNode(d, { text: 'Alpha two', parentId: ids.A, x: 520, y: -40 }).id;
    ids.B = m.makeNode(d, { text: 'Beta', parentId: ids.R, x: 260, y: 80 }).id;
    ids.S = m.makeNode(d, { text: 'Second', x: 0, y: 300 }).id;
    ids.INS = m.makeShape(d, { shape: 'ellipse', x: -200, y: 200, w: 120, h: 80 }).id;
  });
  store.resetHistory?.();
  renderer.setCamera({ x: 200, y: 300, scale: 1 });
  renderer.drawNow();
  window.__notices = [];
  store.on('notice', (p) => window.__notices.push([p?.text, p?.kind]));
  const centres = {};
  for (const key of ['R', 'A', 'B', 'S']) {
    const r = renderer.nodeElement(ids[key]).getBoundingClientRect();
    centres[key] = { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) };
  }
  return { ids, centres };
}

describe('board tools and memory windows on the real page', () => {
  let browser, host, base, png;
  before(async () => {
    base = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-boardtools-'));
    png = path.join(base, 'dot.png');
    fs.writeFileSync(png, tinyPng());
    host = await startHost();
    browser = await openBrowser();
    fs.mkdirSync(ARTIFACTS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    fs.rmSync(base, { recursive: true, force: true });
  });

  async function onPage(fn) {
    const page = await browser.newPage();
    page.errors = [];
    page.on('pageerror', (e) => page.errors.push(e.message));
    try {
      await page.setViewportSize({ width: 1360, height: 880 });
      await openBoard(page, host.url);
      await page.evaluate(() => globalThis.vantrel.interaction.ready);
      const board = await page.evaluate(setupBoard);
      const result = await fn(page, board);
      assert.deepEqual(page.errors, []);
      return result;
    } finally {
      await page.close();
    }
  }

  test('every action once: each wave that changed the board is one undo step; bad input changes nothing', T, () =>
    onPage(async (page, { ids }) => {
      const out = await page.evaluate(
        async ({ ids, png }) => {
          const { store, renderer } = globalThis.vantrel;
          const tools = await import('./src/ai/tools.js');
          const reach = await import('./src/ai/reach.js');
          reach.writeReach('local', true);
          reach.writeReach('download', true);
          const seat = tools.createBoardTools(store, {
            renderer,
            owner: 'helper',
            authorKind: 'human-hands',
            runCommand: () => true,
          });
          const closeTurn = seat.beginHumanTurn();
          const snap = () =>
            JSON.stringify({
              nodes: store.doc.nodes,
              shapes: store.doc.shapes,
              mem: store.doc.nodeMemory ?? null,
              companions: store.doc.companions ?? [],
            });
          const waves = [
            ['read_board', {}],
            ['read_node', { id: ids.A }],
            ['read_subtree', { id: ids.R }],
            ['search_nodes', { query: 'alpha' }],
            ['recall', {}],
            ['add_node', { parentId: ids.B, text: 'New under Beta' }],
            ['add_root_node', { text: 'Another root' }],
            ['make_root', { id: ids.B }],
            ['edit_node', { id: ids.A, text: 'Alpha edited', status: 'doing' }],
            ['place_node', { id: ids.A, x: 300, y: -90 }],
            ['move_node', { id: ids.A2, newParentId: ids.S }],
            ['delete_subtree', { id: ids.A1 }],
            ['insert_shape', { shape: 'star', x: 400, y: 400 }],
            ['delete_shape', { id: ids.INS }],
            ['set_collapsed', { id: ids.A, collapsed: true }],
            ['colour_child_lines', { id: ids.R, colour: 'accent' }],
            ['auto_colour', { id: ids.R }],
            ['remember', { body: 'Keep Alpha short', id: ids.A }],
            ['forget', { memoryId: `nm:${ids.A}:9` }],
            ['add_media', { url: 'https://127.0.0.1:9/none.png' }],
            ['add_media_from_file', { path: png, parentId: ids.S }],
            ['screenshot_board', { scope: 'trees', ids: [ids.R] }],
            ['attach_link', { id: ids.S, url: 'https://example.org/plan' }],
            ['set_companion', { id: ids.S, otherId: ids.R, linked: true }],
            ['select_nodes', { ids: [ids.R] }],
            ['arrange', { mode: 'right', id: ids.R }],
            ['apply', { ops: [{ name: 'edit_node', input: { id: ids.S, text: 'Second!' } }, { name: 'nope' }] }],
            ['say', { text: 'hello' }],
            ['voice_capabilities', {}],
            ['set_voice', { setting: 'setSpeed', value: 1 }],
            ['tool_help', { name: 'apply' }],
            ['ui_capabilities', {}],
            ['run_command', { id: 'fit' }],
            ['open_panel', { panel: 'search' }],
            ['focus_node', { id: ids.R }],
            ['fit_board', {}],
            ['highlight_nodes', { ids: [ids.R] }],
            ['highlight_show', { steps: [{ ids: [ids.R] }] }],
            ['highlight_clear', {}],
          ];
          const rows = [];
          for (const [name, input] of waves) {
            const before = snap();
            const rev = store.doc.rev;
            const [row] = await seat.executeWaveAsync([{ id: name, name, input }]);
            const moved = store.doc.rev !== rev;
            let undone = null;
            if (moved) {
              const after = snap();
              store.undo();
              undone = snap() === before;
              store.redo();
              undone = undone && snap() === after;
            }
            rows.push({
              name,
              ok: row.result?.ok,
              error: row.isError,
              reason: row.result?.reason ?? row.result?.error ?? row.result?.said ?? '',
              moved,
              undone,
            });
          }
          store.emit('search-close', {});
          const bad = [];
          for (const [name, input] of [
            ['edit_node', { id: 'nowhere', text: 'x' }],
            ['read_node', { id: ids.A, extra: 1 }],
            ['move_node', { id: ids.A, newParentId: ids.A }],
          ]) {
            const rev = store.doc.rev;
            const [row] = await seat.executeWaveAsync([{ id: 'bad', name, input }]);
            bad.push({ name, reason: row.result.reason ?? row.result.error, same: store.doc.rev === rev });
          }
          const pictures = closeTurn();
          return {
            rows,
            bad,
            pictures: pictures.length,
            names: tools.IMPLEMENTATIONS ? Object.keys(tools.IMPLEMENTATIONS).length : 0,
          };
        },
        { ids, png },
      );
      assert.equal(out.rows.length, 39);
      const byName = Object.fromEntries(out.rows.map((r) => [r.name, r]));
      for (const r of out.rows) if (r.moved) assert.equal(r.undone, true, `${r.name}: one undo takes the wave back`);
      for (const name of [
        'add_node',
        'add_root_node',
        'make_root',
        'edit_node',
        'place_node',
        'move_node',
        'delete_subtree',
        'insert_shape',
        'delete_shape',
        'set_collapsed',
        'colour_child_lines',
        'auto_colour',
        'remember',
        'add_media_from_file',
        'screenshot_board',
        'attach_link',
        'set_companion',
        'arrange',
        'apply',
      ]) {
        assert.equal(byName[name].moved, true, `${name} changed the board: ${byName[name].reason}`);
      }
      assert.equal(byName.forget.reason, `There is no memory note called "nm:${ids.A}:9".`);
      assert.equal(byName.add_media.error, true);
      assert.equal(byName.set_voice.reason, 'Replies will be read at 1×.');
      assert.equal(byName.set_voice.moved, false, 'a voice setting is not a board change');
      assert.match(byName.screenshot_board.reason, /^Pictured \d+ cards?\./);
      assert.equal(out.pictures, 2, 'the file picture and the screenshot were recorded for the turn');
      for (const b of out.bad) assert.equal(b.same, true, `${b.name}: ${b.reason}`);
      assert.match(out.bad[1].reason, /^malformed input — read_node\.extra: is not an allowed property$/);
      // The screenshot card drawn on the board.
      const shot = await page.evaluate(() => {
        const { store, renderer } = globalThis.vantrel;
        const id = Object.keys(store.doc.nodes).find((k) => store.doc.nodes[k].text.startsWith('Screenshot of'));
        store.emit('focus-ids', { ids: [id], from: 'ai' });
        renderer.drawNow();
        return id;
      });
      await page.waitForTimeout(400);
      await page.screenshot({ path: path.join(ARTIFACTS, 'board-tools-capture-card.png') });
      assert.ok(shot);
    }),
  );

  test(
    'Saved Memories: add a note with the keyboard, add to a branch, bulk delete with one undo, all by clicks',
    T,
    () =>
      onPage(async (page, { ids, centres }) => {
        await page.mouse.click(centres.A.x, centres.A.y);
        await waitFor(() => page.evaluate(() => globalThis.vantrel.inspector.visible), 5000, 'the inspector');
        await page.click('.insp-memory-input');
        await page.keyboard.type('Alpha stays under 40 words');
        await page.click('.insp-memory-add-btn');
        assert.deepEqual((await page.evaluate(() => window.__notices)).at(-1), [
          'Note added. It travels with the project file.',
          undefined,
        ]);
        assert.equal(await page.textContent('.insp-memory .insp-section-summary'), 'Saved Memories (1)');
        // A branch note asks first, then writes one note per card in one step.
        await page.fill('.insp-memory-input', 'Whole branch note');
        await page.selectOption('.insp-memory-scope', 'branch');
        await page.click('.insp-memory-add-btn');
        await page.waitForSelector('[data-dialog-button="ok"]');
        assert.equal(await page.textContent('[data-dialog-button="ok"]'), 'Add to 3 nodes');
        await page.click('[data-dialog-button="ok"]');
        await waitFor(async () => (await page.evaluate(() => window.__notices)).length >= 2, 5000, 'the branch notice');
        assert.equal(
          (await page.evaluate(() => window.__notices)).at(-1)[0],
          '3 notes added, one per node in this branch. Ctrl+Z takes all of them back in one step.',
        );
        await page.evaluate(() => {
          for (const d of document.querySelectorAll('.insp-memory')) d.open = true;
        });
        assert.equal(await page.textContent('.insp-memory .insp-section-summary'), 'Saved Memories (2)');
        await page.screenshot({ path: path.join(ARTIFACTS, 'board-tools-saved-memories.png') });
        // Tick both, bulk delete, one of them gone meanwhile: the other is deleted and said so.
        await page.click('.insp-memory-all');
        assert.equal(await page.textContent('.insp-memory-bulk'), 'Delete 2 selected');
        await page.click('.insp-memory-bulk');
        await page.waitForSelector('[data-dialog-button="ok"]');
        await page.evaluate(async (a) => {
          const mem = await import('./src/ai/memory.js');
          const { store } = globalThis.vantrel;
          const first = mem.listAll(store.doc).find((r) => r.nodeId === a);
          mem.deleteMemory(store, first.id);
        }, ids.A);
        await page.click('[data-dialog-button="ok"]');
        await waitFor(
          async () => (await page.evaluate(() => window.__notices)).at(-1)[0].includes('deleted'),
          5000,
          'the delete notice',
        );
        assert.equal(
          (await page.evaluate(() => window.__notices)).at(-1)[0],
          '1 note deleted. One Ctrl+Z brings it all back in one step.',
        );
        const left = await page.evaluate(
          async () => (await import('./src/ai/memory.js')).listAll(globalThis.vantrel.store.doc).length,
        );
        assert.equal(left, 2, 'the two notes on the children are left');
        await page.evaluate(() => globalThis.vantrel.store.undo());
        const back = await page.evaluate(
          async () => (await import('./src/ai/memory.js')).listAll(globalThis.vantrel.store.doc).length,
        );
        assert.equal(back, 3);
      }),
  );

  test(
    'Settings › Memories lists, searches and flies to a note; the Assistant page reach boxes store the switches',
    T,
    () =>
      onPage(async (page, { ids, centres }) => {
        await page.evaluate(async (a) => {
          localStorage.removeItem('vantrel.ai.reach');
          const mem = await import('./src/ai/memory.js');
          const { store } = globalThis.vantrel;
          mem.addMemory(store, {
            scope: 'board',
            nodeId: '*',
            body: 'This board plans the spring launch',
            author: 'human',
          });
          mem.addMemory(store, { scope: 'node', nodeId: a, body: 'Alpha owner is Sam', author: 'ai' });
          store.mutate('fold', (d) => {
            d.nodes[d.nodes[a].parentId].collapsed = true;
          });
        }, ids.A);
        await page.mouse.click(centres.R.x, centres.R.y);
        await waitFor(() => page.evaluate(() => globalThis.vantrel.inspector.visible), 5000, 'the inspector');
        await page.evaluate(() => globalThis.vantrel.store.emit('settings-open', { section: 'memories' }));
        await page.waitForSelector('.memories-section');
        const lists = await page.evaluate(() =>
          [...document.querySelectorAll('.memories-pane')].map((p) => [
            p.querySelector('h3').textContent,
            [...p.querySelectorAll('.memories-label')].map((l) => l.textContent),
          ]),
        );
        assert.deepEqual(lists, [
          ['Board memories', ['This board plans the spring launch']],
          ['Node memories', ['Alpha owner is Sam']],
        ]);
        await page.fill('.memories-pane:nth-child(2) .memories-search', 'sam alpha');
        assert.equal(await page.locator('.memories-pane:nth-child(2) .memories-row').count(), 1);
        await page.fill('.memories-pane:nth-child(2) .memories-search', 'sam beta');
        assert.equal(
          await page.textContent('.memories-pane:nth-child(2) .memories-list'),
          'Nothing matches "sam beta".',
        );
        await page.fill('.memories-pane:nth-child(2) .memories-search', '');
        await page.screenshot({ path: path.join(ARTIFACTS, 'board-tools-memories-settings.png') });
        await page.click('.memories-fly');
        await waitFor(
          async () => (await page.evaluate(() => [...globalThis.vantrel.store.selection])).length === 1,
          5000,
          'the card selected',
        );
        const after = await page.evaluate(
          (a) => ({
            folded: globalThis.vantrel.store.doc.nodes[globalThis.vantrel.store.doc.nodes[a].parentId].collapsed,
            sel: [...globalThis.vantrel.store.selection],
            notice: window.__notices.at(-1),
          }),
          ids.A,
        );
        assert.deepEqual(after.sel, [ids.A]);
        assert.equal(after.folded, false);
        assert.equal(after.notice[0], 'Unfolded 1 branch to show this card. Ctrl+Z puts them back.');
        // The reach switches, on the Assistant page, by clicks.
        await page.evaluate(() => globalThis.vantrel.store.emit('settings-open', { section: 'assistant' }));
        await page.waitForSelector('[data-reach="local"]');
        assert.equal(await page.isChecked('[data-reach="web"]'), true);
        assert.equal(await page.isChecked('[data-reach="local"]'), false);
        await page.click('[data-reach="local"]');
        assert.deepEqual(await page.evaluate(() => JSON.parse(localStorage.getItem('vantrel.ai.reach'))), {
          web: true,
          local: true,
          download: false,
        });
        await page.click('.settings-reach .settings-note >> nth=2');
        await page.waitForSelector('[data-dialog-button="ok"]');
        assert.equal(await page.textContent('[data-dialog-button="ok"]'), 'Close');
        await page.click('[data-dialog-button="ok"]');
        await page.screenshot({ path: path.join(ARTIFACTS, 'board-tools-reach.png') });
      }),
  );
});
