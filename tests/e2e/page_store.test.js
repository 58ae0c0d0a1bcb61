// The board store in the real page, in Chromium through the page test host: boards repaired
// on open, edits that cannot go around the store, and steps that cost their edit, each
// followed to the board file on disk.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { openBrowser } from './lib/browser.js';
import { openBoard, throughPicker } from './lib/picker.js';
import { startHost, waitFor } from './lib/page_host.js';
import { testPageDir } from './lib/test_pages.js';
import { normalizeBoard } from '../../dist-app/src/model/cleaners.js';
import { generateBoard } from '../page/fixtures/board-gen.js';

const IDENTITY = '5eed00000000000000000000000000a1';
const FILE = `${IDENTITY}.vantrel.json`;

function readFile(home) {
  try {
    return JSON.parse(fs.readFileSync(path.join(home, FILE), 'utf8'));
  } catch {
    return null;
  }
}

// The board without the keys every landing or save rewrites.
function kept(doc) {
  const { rev, ...rest } = doc;
  void rev;
  return JSON.stringify(rest);
}

describe('the store in the page', () => {
  let browser;
  before(async () => {
    browser = await openBrowser();
  });
  after(() => browser.close());

  // A host whose home holds `board` as its only board file, and the page booted on it.
  async function bootedOn(board) {
    const host = await startHost();
    await waitFor(() => fs.existsSync(host.home), 5000, 'the runtime home');
    fs.writeFileSync(path.join(host.home, FILE), `${JSON.stringify(board, null, 2)}\n`);
    const page = await browser.newPage();
    await openBoard(page, host.url);
    assert.equal(await page.evaluate(() => globalThis.vantrel.store.doc.identity.id), IDENTITY);
    return { host, page };
  }

  test("the store's own checks pass in Chromium", async () => {
    const dir = testPageDir('store');
    const host = await startHost({ pageDir: dir });
    const page = await browser.newPage();
    try {
      await page.goto(host.url);
      const results = await waitFor(() => page.evaluate(() => globalThis.storeChecks), 20000, 'the checks');
      assert.deepEqual(
        results.filter((r) => !r.ok),
        [],
      );
      assert.equal(results.length, 4);
    } finally {
      await page.close();
      await host.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });

  test('a card keyed with the empty text opens under a new id; the saved board opens again unchanged', async () => {
    const card = (fields) => ({ type: 'concept', text: '', kids: [], parentId: null, ...fields });
    const { host, page } = await bootedOn({
      identity: { id: IDENTITY, schemaVersion: 1 },
      rev: 3,
      roots: ['', 'n1'],
      nodes: {
        '': card({ text: 'blank', kids: ['n2'] }),
        n1: card({ text: 'first' }),
        n2: card({ text: 'child', parentId: '' }),
      },
      settings: { name: 'Empty key', nextId: 3 },
    });
    try {
      const opened = await page.evaluate(() => {
        const doc = globalThis.vantrel.store.doc;
        return {
          keys: Object.keys(doc.nodes),
          roots: doc.roots,
          blank: Object.values(doc.nodes).find((n) => n.text === 'blank'),
        };
      });
      assert.deepEqual(opened.keys, ['n3', 'n1', 'n2']);
      assert.deepEqual(opened.roots, ['n3', 'n1']);
      assert.deepEqual(opened.blank.kids, ['n2']);
      await page.evaluate(() =>
        globalThis.vantrel.store.mutate('rename node', (d) => {
          d.nodes.n1.text = 'saved';
        }),
      );
      await waitFor(() => readFile(host.home)?.nodes?.n1?.text === 'saved', 5000, 'the edit on disk');
      assert.equal(Object.hasOwn(readFile(host.home).nodes, ''), false);
      const before = await page.evaluate(() => JSON.stringify(globalThis.vantrel.store.doc));
      await page.reload();
      await throughPicker(page);
      const again = await page.evaluate(() => JSON.stringify(globalThis.vantrel.store.doc));
      assert.equal(kept(JSON.parse(again)), kept(JSON.parse(before)), 'a second repair changes nothing');
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test('a write around the store fails loudly and changes nothing; the same edit through mutate reaches the file', async () => {
    const board = normalizeBoard(generateBoard({ seed: 3, size: 30, fanout: 3, depth: 4 })).doc;
    board.identity = { id: IDENTITY, schemaVersion: 1 };
    const { host, page } = await bootedOn(board);
    try {
      const tried = await page.evaluate(() => {
        'use strict';
        const store = globalThis.vantrel.store;
        const live = store.doc;
        const card = live.nodes.n2;
        const changes = [];
        store.on('change', (c) => changes.push(c.label));
        const outcomes = [];
        const attempt = (write) => {
          try {
            write();
            outcomes.push('no error');
          } catch (error) {
            outcomes.push(error.constructor.name);
          }
        };
        attempt(() => {
          card.text = 'around';
        });
        attempt(() =>
          store.mutate('stale card', () => {
            card.text = 'around';
          }),
        );
        attempt(() =>
          store.mutate('live document', () => {
            live.nodes.n2.kids.push('n9');
          }),
        );
        attempt(() => {
          live.roots.push('n2');
        });
        return {
          outcomes,
          changes,
          text: live.nodes.n2.text,
          kids: live.nodes.n2.kids.length,
          roots: live.roots.length,
        };
      });
      assert.deepEqual(tried.outcomes, ['TypeError', 'TypeError', 'TypeError', 'TypeError']);
      assert.deepEqual(tried.changes, []);
      assert.notEqual(tried.text, 'around');
      assert.equal(tried.roots, board.roots.length);
      await page.evaluate(() =>
        globalThis.vantrel.store.mutate('rename node', (d) => {
          d.nodes.n2.text = 'through the store';
        }),
      );
      await waitFor(() => readFile(host.home)?.nodes?.n2?.text === 'through the store', 5000, 'the edit on disk');
    } finally {
      await page.close();
      await host.stop();
    }
  });

  test('a one-leaf delete on 5k cards keeps a small step; its undo puts the cards back in the file in their order', async () => {
    const board = normalizeBoard(generateBoard({ seed: 8, size: 5000, fanout: 5, depth: 7, roots: 2 })).doc;
    board.identity = { id: IDENTITY, schemaVersion: 1 };
    const { host, page } = await bootedOn(board);
    try {
      const done = await page.evaluate(async () => {
        const { removeSubtree } = await import('/src/model/model.js');
        const store = globalThis.vantrel.store;
        const ids = Object.keys(store.doc.nodes);
        const leaf = ids.slice(ids.length >> 1).find((id) => store.doc.nodes[id].kids.length === 0);
        const cards = JSON.stringify(store.doc.nodes);
        store.mutate('delete node', (d) => removeSubtree(d, leaf));
        const entry = store.log.entryOf(store.log.head());
        return { leaf, cards, step: JSON.stringify(entry).length, order: 'order' in entry.delta };
      });
      assert.ok(done.step < 4000, `a step of ${done.step} characters`);
      assert.equal(done.order, false);
      await waitFor(
        () => {
          const file = readFile(host.home);
          return file && !Object.hasOwn(file.nodes, done.leaf);
        },
        5000,
        'the delete on disk',
      );
      await page.evaluate(() => globalThis.vantrel.store.undo());
      await waitFor(
        () => {
          const file = readFile(host.home);
          return file && JSON.stringify(file.nodes) === done.cards;
        },
        5000,
        'every card back in its place on disk',
      );
    } finally {
      await page.close();
      await host.stop();
    }
  });
});
