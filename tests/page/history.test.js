// Checkpoints, restores through the live chain, reports, the history file and the limits.
import { describe, test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import * as H from '../../dist-app/src/history/history.js';
import { openDoor } from '../../dist-app/src/storage/index.js';
import { createMemorySubstrate } from '../../dist-app/src/storage/local-substrate.js';
import { historyNameFor } from '../../dist-app/src/storage/history-log.js';
import { STATE_FILE } from '../../dist-app/src/storage/names.js';

let restoreClock;
let clock = 0;
before(() => {
  restoreClock = M.useEnvironment({ now: () => Date.UTC(2024, 0, 1) + clock++ });
});
after(() => restoreClock());
afterEach(() => createStore(M.makeDoc('x')).log.setLimits({ undoDepth: 100, logCap: 2000 }));

const quiet = { error: () => {} };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function board() {
  const doc = M.makeDoc('History');
  return { doc, store: createStore(doc, { console: quiet }), root: doc.roots[0] };
}

function edit(store, root, text) {
  store.mutate(`rename to ${text}`, (d) => {
    d.nodes[root].text = text;
  });
}

const textOf = (store, root) => store.doc.nodes[root].text;

describe('checkpoints', () => {
  test("marking twice without an edit is refused with the first one's name; defaults and caps on names", () => {
    const { store, root } = board();
    const h = H.createHistory(store);
    const first = h.mark('');
    assert.equal(first.name, 'checkpoint 1');
    assert.equal(first.anchorSeq, null);
    assert.throws(
      () => h.mark('again'),
      (e) => e.message === 'This point is already marked as "checkpoint 1". Make an edit first, or rename that one.',
    );
    edit(store, root, 'one');
    const second = h.mark(` ${'n'.repeat(80)} `);
    assert.equal(second.name.length, 60);
    assert.deepEqual(
      h.list().map((m) => m.id),
      [second.id, first.id],
    );
    assert.deepEqual(store.log.pinned(), [second.anchorSeq]);
    assert.throws(() => h.rename('nope', 'x'), /^Error: That checkpoint is gone, so there is nothing to rename\.$/);
    assert.throws(() => h.rename(first.id, '  '), /^Error: A checkpoint needs a name\.$/);
    assert.equal(h.rename(first.id, 'start'), true);
    assert.equal(h.rename(first.id, 'start'), false);
    assert.equal(h.forget(second.id), true);
    assert.deepEqual(store.log.pinned(), []);
    assert.throws(() => H.createHistory({}), /^Error: createHistory needs a store with a history log\.$/);
  });

  test('with undo depth 100 after 150 steps, a checkpoint 120 steps back restores in one undo step', () => {
    const { store, root } = board();
    store.log.setLimits({ undoDepth: 100 });
    const h = H.createHistory(store);
    for (let i = 1; i <= 150; i++) {
      edit(store, root, `v${i}`);
      if (i === 30) h.mark('thirty');
    }
    assert.equal(store.log.chain().length, 100);
    const [mark] = h.list();
    assert.equal(mark.reachable, true);
    assert.equal(mark.index, 29);
    assert.equal(h.since(mark.id).steps, 120);
    const done = h.restore(mark.id);
    assert.deepEqual(done, { name: 'thirty', steps: 120, changed: 1 });
    assert.equal(textOf(store, root), 'v30');
    assert.equal(store.log.all().at(-1).label, 'restore checkpoint "thirty"');
    assert.ok(H.isRestoreLabel(store.log.all().at(-1).label));
    store.undo();
    assert.equal(textOf(store, root), 'v150');
    store.redo();
    assert.equal(textOf(store, root), 'v30');
  });

  test("a fresh board's checkpoint anchors on null; restoring to where the board stands adds nothing", () => {
    const { store, root } = board();
    const h = H.createHistory(store);
    const start = h.mark('start');
    edit(store, root, 'a');
    const here = h.mark('here');
    assert.deepEqual(h.restore(here.id), { name: 'here', steps: 0, changed: 0 });
    assert.equal(store.log.all().length, 1);
    assert.equal(h.list()[1].reachable, true);
    h.restore(start.id);
    assert.equal(textOf(store, root), 'New idea');
    assert.throws(() => h.restore('gone'), /^Error: That checkpoint is gone, so there is nothing to go back to\.$/);
  });

  test('undo past a checkpoint then a different edit: branched, kept by the decay, refused with its sentence', () => {
    const { store, root } = board();
    const h = H.createHistory(store);
    edit(store, root, 'a');
    edit(store, root, 'b');
    const mark = h.mark('on b');
    store.undo();
    store.undo();
    edit(store, root, 'c');
    const [row] = h.list();
    assert.deepEqual([row.reachable, row.reason], [false, 'branched']);
    assert.deepEqual(h.forgetUnreachableDecay(), []);
    assert.throws(
      () => h.restore(mark.id),
      (e) =>
        e.message ===
        `"on b" cannot be replayed: you undid past it and then made a different edit, so the steps it pointed at are no longer part of this board’s history.`,
    );
  });

  test('entries dropped by the log age checkpoints out; the decay forgets them', () => {
    const { store, root } = board();
    store.log.setLimits({ undoDepth: 5, logCap: 5 });
    const h = H.createHistory(store);
    edit(store, root, 'a');
    const first = h.mark('old');
    h.forget(first.id); // unpinned, so the log may drop its entry
    const again = h.mark('old');
    store.log.unpin(again.anchorSeq);
    for (let i = 0; i < 10; i++) edit(store, root, `x${i}`);
    const [row] = h.list();
    assert.deepEqual([row.reachable, row.reason], [false, 'aged-out']);
    assert.match(
      H.reasonSentence('aged-out', store),
      /dropped by the log’s 5-step cap, so there is nothing left to replay\.$/,
    );
    assert.deepEqual(
      h.forgetUnreachableDecay().map((r) => r.name),
      ['old'],
    );
  });

  test('a restore across deletes and re-adds puts every card back in its place in the map', () => {
    const { store, root } = board();
    const h = H.createHistory(store);
    store.mutate('grow', (d) => {
      for (let i = 0; i < 12; i++) M.makeNode(d, { parentId: i % 3 ? root : null, text: `c${i}` });
    });
    const start = JSON.stringify(store.doc.nodes);
    const mark = h.mark('grown');
    store.mutate('delete', (d) => {
      M.removeSubtree(d, 'n5');
      M.removeSubtree(d, 'n3');
    });
    store.mutate('to the end', (d) => {
      const card = d.nodes.n8;
      delete d.nodes.n8;
      d.nodes.n8 = card;
    });
    store.mutate('add', (d) => M.makeNode(d, { parentId: root }));
    store.mutate('delete', (d) => M.removeSubtree(d, 'n10'));
    const end = JSON.stringify(store.doc.nodes);
    h.restore(mark.id);
    assert.equal(JSON.stringify(store.doc.nodes), start);
    store.undo();
    assert.equal(JSON.stringify(store.doc.nodes), end);
  });

  test('restores to a step, reports, older-than and serialised anchors', () => {
    const { store, root } = board();
    const h = H.createHistory(store);
    edit(store, root, 'a');
    store.mutate('add', (d) => {
      M.makeNode(d, { parentId: root, text: 'kid' });
    });
    const add = store.log.head();
    store.mutate('move', (d) => {
      d.nodes[root].x = 50;
    });
    const moved = h.mark('after move');
    const report = h.entryReport(add);
    assert.equal(report.label, 'add');
    assert.deepEqual(report.nodes.map((n) => n.kind).sort(), ['added', 'changed']);
    assert.deepEqual(report.nodes.find((n) => n.kind === 'changed').fields, ['kids', 'updatedAt']);
    assert.equal(h.touchedIds(add).length, 2);
    assert.deepEqual(
      h.serializeMarks()[0].anchorSeq,
      add,
      'a move-only step is not written; its mark sits on the last content step',
    );
    const result = h.restoreToEntry(add, 'before');
    assert.deepEqual([result.label, result.side, result.steps], ['add', 'before', 2]);
    assert.equal(Object.keys(store.doc.nodes).length, 1);
    assert.equal(store.log.all().at(-1).label, 'restore to before "add"');
    const since = h.since(moved.id);
    assert.deepEqual([since.steps, since.removed, since.changed], [1, 1, 1]);
    assert.throws(() => h.restoreToEntry(9999, 'after'), /not on the live history chain any more/);
    const old = h.mark('old one');
    const rows = H.createHistory(store);
    rows.adoptMarks([
      { id: 'x1', name: 'ancient', at: '2000-01-01T00:00:00Z', rev: 1, anchorSeq: null, nodeCount: 1 },
      { id: 3 },
      { ...old, at: new Date().toISOString() },
    ]);
    assert.deepEqual(
      rows.forgetOlderThan(30).map((r) => r.name),
      ['ancient'],
    );
    assert.deepEqual(
      rows.list().map((r) => r.name),
      ['old one'],
    );
  });
});

describe('the history file', () => {
  const ID = '0123456789abcdef0123456789abcdef';

  function withIdentity() {
    const made = board();
    made.doc.identity.id = ID;
    return made;
  }

  test('edits that never pause are still saved, one save per delay, not one per edit', async (t) => {
    // The clock is the test's own, the one that times a save too: on a loaded machine a real
    // save's length spaced the next one past the whole burst.
    t.mock.timers.enable({ apis: ['setTimeout', 'Date'] });
    const substrate = createMemorySubstrate();
    const storage = openDoor({ substrate });
    const { store, root } = withIdentity();
    const saved = [];
    store.on('history-saved', (e) => saved.push(e));
    const detach = H.attachHistoryPersistence({
      store,
      identity: ID,
      storage,
      delayMs: 30,
      console: quiet,
      doc: null,
      now: () => Date.now(),
    });
    const edits = 40;
    for (let i = 0; i < edits; i++) {
      edit(store, root, `burst ${i}`);
      t.mock.timers.tick(5);
    }
    const during = saved.length;
    detach();
    assert.ok(during >= 2, `saved ${during} times while the edits went on`);
    assert.ok(during < edits / 2, `saved ${during} times for ${edits} edits`);
    assert.equal(JSON.parse(substrate.read(historyNameFor(ID))).entries.length, edits);
  });

  test('saved 400 ms after a change (here shorter), read back with its checkpoints', async () => {
    const substrate = createMemorySubstrate();
    const storage = openDoor({ substrate });
    const { store, root } = withIdentity();
    const h = H.createHistory(store);
    const saved = [];
    store.on('history-saved', (e) => saved.push(e));
    const detach = H.attachHistoryPersistence({
      store,
      history: h,
      identity: ID,
      storage,
      delayMs: 20,
      console: quiet,
      doc: null,
    });
    edit(store, root, 'a');
    h.mark('first');
    edit(store, root, 'b');
    assert.equal(substrate.read(historyNameFor(ID)), null, 'nothing before the delay');
    await sleep(60);
    assert.equal(saved.length, 1);
    assert.equal(saved[0].entries, 2);
    assert.ok(saved[0].bytes > 0);
    edit(store, root, 'c');
    detach();
    const file = JSON.parse(substrate.read(historyNameFor(ID)));
    assert.equal(file.entries.length, 3, 'detaching flushed the pending save');

    const again = createStore(M.makeDoc('History'), { console: quiet });
    again.doc.rev = store.doc.rev;
    const h2 = H.createHistory(again);
    const loaded = H.hydrateHistory({ store: again, history: h2, identity: ID, storage });
    assert.deepEqual([loaded.ok, loaded.entries, loaded.marks, loaded.revMatch], [true, 3, 1, true]);
    assert.deepEqual(
      h2.list().map((m) => m.name),
      ['first'],
    );
    assert.deepEqual(H.hydrateHistory({ store: again, history: h2, identity: '', storage }), {
      ok: true,
      fresh: true,
      entries: 0,
      marks: 0,
    });
  });

  test("a refused file is left as it was found; the session's history stays in memory and says so once", async () => {
    const name = historyNameFor(ID);
    const newer = `${JSON.stringify({ schemaVersion: 2, identity: ID, entries: [], chain: [], marks: [] })}\n`;
    const substrate = createMemorySubstrate([[name, newer]]);
    const storage = openDoor({ substrate });
    const { store, root } = withIdentity();
    const h = H.createHistory(store);
    const loaded = H.hydrateHistory({ store, history: h, identity: ID, storage });
    assert.equal(loaded.ok, false);
    assert.equal(loaded.reason, 'schema-newer');
    assert.match(loaded.sentence, /written by a newer version of Vantrel/);
    const notices = [];
    store.on('notice', (n) => notices.push(n));
    const detach = H.attachHistoryPersistence({
      store,
      history: h,
      identity: ID,
      storage,
      delayMs: 5,
      console: quiet,
      doc: null,
    });
    edit(store, root, 'a');
    await sleep(20);
    edit(store, root, 'b');
    await sleep(20);
    detach();
    assert.equal(substrate.read(name), newer);
    assert.equal(notices.length, 1);
    assert.equal(notices[0].kind, 'bad');
    assert.match(notices[0].text, /left untouched and this session’s history is kept in memory only/);
    assert.equal(store.log.all().length, 2, "the session's history is kept");
  });
});

describe('limits', () => {
  test('cleaning table', () => {
    const table = [
      [{}, { checkpointsKept: 0, keepDays: 0, undoDepth: 100, logMB: 2 }],
      [
        { checkpointsKept: 600, keepDays: 9999, undoDepth: 6000, logMB: 99 },
        { checkpointsKept: 500, keepDays: 3650, undoDepth: 5000, logMB: 64 },
      ],
      [
        { checkpointsKept: -1, keepDays: 2.6, undoDepth: 0.5, logMB: '3' },
        { checkpointsKept: 0, keepDays: 3, undoDepth: 100, logMB: 2 },
      ],
      [
        { checkpointsKept: Infinity, undoDepth: 300.4 },
        { checkpointsKept: 0, keepDays: 0, undoDepth: 300, logMB: 2 },
      ],
    ];
    for (const [raw, expected] of table) assert.deepEqual(H.cleanHistoryLimits(raw), expected, JSON.stringify(raw));
  });

  test('set limits are stored in the state and applied to the store', () => {
    const substrate = createMemorySubstrate();
    const storage = openDoor({ substrate });
    const { store } = board();
    const out = H.setHistoryLimits({ undoDepth: 300, logMB: 4 }, store, storage);
    assert.deepEqual(out, { checkpointsKept: 0, keepDays: 0, undoDepth: 300, logMB: 4 });
    assert.equal(store.log.UNDO_DEPTH, 300);
    assert.equal(store.log.LOG_CAP, 20000);
    assert.deepEqual(JSON.parse(substrate.read(STATE_FILE)).historyLimits, out);
    assert.deepEqual(H.readHistoryLimits(storage), out);
  });

  test('a refused state file is never rewritten by a limits change', () => {
    const newer = `${JSON.stringify({ schemaVersion: 9 })}\n`;
    const substrate = createMemorySubstrate([[STATE_FILE, newer]]);
    const storage = openDoor({ substrate });
    const { store } = board();
    H.setHistoryLimits({ undoDepth: 120 }, store, storage);
    assert.equal(substrate.read(STATE_FILE), newer);
    assert.equal(store.log.UNDO_DEPTH, 120);
    assert.equal(H.readHistoryLimits(storage).undoDepth, 120, 'kept in memory for the session');
  });
});
