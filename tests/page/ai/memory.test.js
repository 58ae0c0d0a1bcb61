import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../../dist-app/src/model/model.js';
import { boardOf } from './board-fixture.js';
import { createStore } from '../../../dist-app/src/store/store.js';
import * as mem from '../../../dist-app/src/ai/memory.js';
import * as bm from '../../../dist-app/src/ai/board-memory.js';
import { chatLogNameFor, createChatLog } from '../../../dist-app/src/ai/chat-log.js';

let clock = 0;
const restore = M.useEnvironment({ now: () => Date.UTC(2024, 0, 1) + clock });
after(() => restore());

function board() {
  return boardOf([
    ['n1', null],
    ['n12', 'n1'],
    ['n13', 'n1'],
  ]);
}

describe('records', () => {
  test('tags clean to one lower-case tag; an empty body is dropped', () => {
    const r = mem.normalizeRecord({ id: 'x', nodeId: 'n1', body: 'b', tags: [' Pinned ', 'pinned', ''] });
    assert.deepEqual(r.tags, ['pinned']);
    assert.equal(mem.normalizeRecord({ id: 'x', nodeId: 'n1', body: '\u0001  ' }), null);
    assert.equal(mem.normalizeRecord({ id: 'x', nodeId: 'n1', body: 'b', author: 'system' }).author, 'system');
  });

  test('a new note on a card whose counter is 0 takes the highest seq of its notes plus one and raises the counter', () => {
    const doc = board();
    doc.nodeMemory = {
      schemaVersion: 1,
      records: {
        'nm:n12:1': { id: 'nm:n12:1', nodeId: 'n12', scope: 'node', body: 'a', seq: 2 },
        'nm:n12:2': { id: 'nm:n12:2', nodeId: 'n12', scope: 'node', body: 'b', seq: 5 },
      },
      order: [],
    };
    doc.nodes.n12.memSeq = 0;
    const r = mem.applyAddMemory(doc, { scope: 'node', nodeId: 'n12', body: 'c' });
    assert.equal(r.id, 'nm:n12:3');
    assert.equal(r.seq, 6);
    assert.equal(doc.nodes.n12.memSeq, 6);
    assert.equal(mem.memoryTag(r), 'N12M6');
    assert.throws(
      () => mem.applyAddMemory(doc, { scope: 'node', nodeId: 'zz', body: 'c' }),
      /There is no node "zz" to attach a note to\./,
    );
  });

  test('an edit keeps a quarantined record and moves the note to the front', () => {
    const doc = board();
    doc.nodeMemory = { schemaVersion: 1, records: {}, order: [], quarantine: { odd: { scope: 'team', body: 'kept' } } };
    const a = mem.applyAddMemory(doc, { scope: 'board', body: 'a' });
    mem.applyAddMemory(doc, { scope: 'board', body: 'b' });
    mem.applyUpdateMemory(doc, a.id, { body: 'a2' });
    assert.deepEqual(doc.nodeMemory.quarantine, { odd: { scope: 'team', body: 'kept' } });
    assert.equal(mem.listAll(doc)[0].body, 'a2');
  });

  test('store writes are one undo step each, with their sentences', () => {
    const store = createStore(board());
    const r = mem.addMemory(store, { scope: 'node', nodeId: 'n1', body: 'x' });
    assert.throws(() => mem.addMemory(store, { scope: 'node', nodeId: 'n1', body: '  ' }), /A note needs a body\./);
    assert.throws(() => mem.updateMemory(store, 'nm:n1:9', { body: 'y' }), /That note no longer exists\./);
    const plan = mem.planBranchMemory(store.doc, 'n1');
    assert.deepEqual(plan.nodeIds, ['n1', 'n12', 'n13']);
    assert.deepEqual(mem.addMemoryToBranch(store, plan, { body: 'b' }), { written: 3, planned: 3, dropped: 0 });
    store.undo();
    assert.equal(mem.listAll(store.doc).length, 1);
    assert.equal(mem.deleteMemory(store, r.id), true);
    assert.equal(mem.listAll(store.doc).length, 0);
  });
});

describe('packing', () => {
  test('a correction note with no overlap outranks an untagged note matching five query words', () => {
    const doc = board();
    mem.applyAddMemory(doc, { scope: 'node', nodeId: 'n1', body: 'alpha beta gamma delta epsilon' });
    mem.applyAddMemory(doc, { scope: 'node', nodeId: 'n1', body: 'something else', tags: ['correction'] });
    const pack = mem.packMemory(doc, {
      nodeId: 'n1',
      query: 'alpha beta gamma delta epsilon',
      now: Date.UTC(2024, 0, 1),
    });
    assert.deepEqual(
      pack.records.map((r) => r.score),
      [240 + 100 + 24, 100 + 120 + 24],
    );
    assert.equal(pack.records[0].tags[0], 'correction');
  });

  test('the budget skips what does not fit and keeps smaller ones; inactive packs nothing', () => {
    const doc = board();
    mem.applyAddMemory(doc, { scope: 'board', body: 'x'.repeat(5990) });
    mem.applyAddMemory(doc, { scope: 'board', body: 'y'.repeat(100) });
    mem.applyAddMemory(doc, { scope: 'board', body: 'small' });
    const pack = mem.packMemory(doc, { now: Date.UTC(2024, 0, 1) });
    assert.equal(pack.receipt.includedCount, 2);
    assert.deepEqual(pack.receipt.excludedByReason, { budget: 1 });
    assert.equal(mem.packMemory(doc, { active: false }).receipt.excludedByReason.off, 3);
  });

  test('10,000 records pack within the budget', () => {
    const doc = board();
    const records = {};
    for (let i = 0; i < 10000; i++)
      records[`nm:board:${i}`] = { id: `nm:board:${i}`, nodeId: '*', scope: 'board', body: `note ${i}` };
    doc.nodeMemory = { schemaVersion: 1, records, order: [] };
    const pack = mem.packMemory(doc, { now: Date.UTC(2024, 0, 1) });
    assert.equal(pack.records.length, 12);
    assert.equal(pack.receipt.inputCount, 10000);
  });
});

describe('board memory switch and sweeps', () => {
  function memoryStorage(value) {
    // The switch is stored as the bare word.
    const held = new Map(value === undefined ? [] : [[bm.BOARD_MEMORY_STORAGE, value]]);
    return { getItem: (k) => held.get(k) ?? null, setItem: (k, v) => held.set(k, v), held };
  }

  test('latched per connect: switched off after connecting, turns keep memories and the change is pending', () => {
    {
      const storage = memoryStorage('on');
      bm.boardMemoryValue.useStorage(() => storage);
    }
    bm.disarmBoardMemory();
    assert.equal(bm.armBoardMemory(), true);
    bm.setBoardMemoryEnabled(false);
    assert.equal(bm.boardMemoryActive(), true);
    assert.equal(bm.boardMemoryPending(), true);
    assert.match(bm.memoryBrief().boardMemory, /^VANTREL BOARD MEMORY This store is your memory/);
    bm.disarmBoardMemory();
    assert.equal(bm.boardMemoryActive(), false);
    assert.deepEqual(bm.memoryBrief(), {});
    bm.disarmBoardMemory();
  });

  test('a sweep skips its own prompts and session headers; a tick publishes what happened', async () => {
    {
      const storage = memoryStorage('on');
      bm.boardMemoryValue.useStorage(() => storage);
    }
    bm.disarmBoardMemory();
    const doc = board();
    // named as the chat record names its files, and read through the record's own state
    const file = chatLogNameFor(doc.identity.id, '0001');
    const lines = [
      JSON.stringify({ kind: 'session' }),
      JSON.stringify({ ask: 'Call me Sam', answer: 'ok' }),
      JSON.stringify({ ask: `${bm.SWEEP_MARK} — earlier`, answer: 'nothing' }),
      'not json',
    ];
    const substrate = {
      list: async (prefix) => [file].filter((name) => name.startsWith(prefix)),
      read: async () => lines.join('\n'),
    };
    const real = createChatLog({ native: null, substrate: () => substrate, enabled: () => true }).state();
    for (const field of ['name', 'lines', 'written', 'enabled']) assert.ok(field in real, field);
    const asked = [];
    const facts = [];
    let written = 0;
    const timers = { set: () => 1, clear: () => {} };
    const stop = bm.startMemorySweeps({
      store: { doc },
      substrate,
      timers,
      publish: (f) => facts.push(f),
      ask: async (p) => (asked.push(p), { ok: true }),
      status: () => ({ ready: true, busy: false }),
      log: { state: () => ({ enabled: true, written, name: file, lines: 0 }) },
    });
    await stop.tick();
    assert.equal(facts.at(-1).state, 'quiet');
    written = 1;
    await stop.tick();
    assert.equal(facts.at(-1).state, 'swept');
    assert.equal(facts.at(-1).records, 1);
    assert.equal(asked.length, 1);
    assert.match(asked[0], /^VANTREL MEMORY SWEEP — the app sent this/);
    assert.match(asked[0], /Below are the 1 chat record since the last sweep\./);
    assert.ok(asked[0].includes('{"ask":"Call me Sam","answer":"ok"}'));
    assert.ok(!asked[0].includes('earlier'));
    assert.equal(bm.sweepLine(facts.at(-1)), 'Last sweep read 1 chat record — 1 sweep this session.');
    assert.equal(bm.sweepLine(null), 'No sweep yet — the first one is due ten minutes after the assistant connects.');
    bm.disarmBoardMemory();
  });
});
