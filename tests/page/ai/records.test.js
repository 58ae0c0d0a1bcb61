import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createMemorySubstrate } from '../../../dist-app/src/storage/local-substrate.js';
import {
  createRecordFile,
  recordStamp,
  linesValidity,
  RECORD_ROLL_BYTES,
} from '../../../dist-app/src/ai/record-file.js';
import {
  createChatLog,
  scrubBytes,
  chatLogRecord,
  isChatLogName,
  chatLogNameFor,
  setChatLogEnabled,
  chatLogEnabled,
  CHATLOG_STORAGE,
} from '../../../dist-app/src/ai/chat-log.js';
import {
  createPortalLog,
  mountPortalLog,
  portalLogNameFor,
  isPortalLogName,
} from '../../../dist-app/src/ai/portal-log.js';
import { createBus } from '../../../dist-app/src/app/bus.js';

const ID = '0123456789abcdef0123456789abcdef';
const lines = (text) =>
  text
    .trimEnd()
    .split('\n')
    .map((l) => JSON.parse(l));

function stamps() {
  let n = 0;
  return () => `2026010100000000${n++}-00${n}`.slice(0, 22);
}

function memoryStorage() {
  const map = new Map();
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}
let saved;
beforeEach(() => {
  saved = globalThis.localStorage;
  globalThis.localStorage = memoryStorage();
});
afterEach(() => {
  globalThis.localStorage = saved;
});

const turn = (i, extra = {}) => ({
  id: `turn-${i}`,
  at: Date.UTC(2026, 0, 1, 0, 0, i),
  seat: 'helper',
  state: 'answered',
  prompt: `ask ${i}`,
  reply: `reply ${i}`,
  ms: 10 * i,
  ...extra,
});

describe('record files', () => {
  test('stamps, names and the lines check', () => {
    assert.equal(
      recordStamp(Date.UTC(2026, 1, 3, 4, 5, 6, 7), () => 0.5),
      '20260203040506007-0pa8',
    );
    assert.equal(
      recordStamp(0, () => 0),
      '19700101000000000-0000',
    );
    assert.equal(isChatLogName(chatLogNameFor(ID, 'x'), ID), true);
    assert.equal(isChatLogName(`${ID}.vantrel.json.chatlog-`, ID), false);
    assert.equal(isChatLogName(portalLogNameFor(ID, 'x'), ID), false);
    assert.equal(isPortalLogName(portalLogNameFor(ID, 'x'), ID), true);
    assert.equal(linesValidity('{"a":1}\n{"b":2}\n').valid, true);
    assert.equal(linesValidity('{"a":1}\n{"b":').valid, false);
  });

  test('a write that fails leaves the earlier copy whole and is retried with the next record', () => {
    const sub = createMemorySubstrate();
    let refuse = false;
    const write = sub.write;
    sub.write = (name, text) => {
      if (refuse && !name.includes('.vantrel-tmp')) throw new Error('disk full');
      return write(name, text);
    };
    const file = createRecordFile({
      substrate: () => sub,
      nameFor: (s) => `r.chatlog-${s}`,
      header: () => ({ kind: 'session' }),
      stamp: () => 's1',
    });
    assert.equal(file.append({ n: 1 }), true);
    refuse = true;
    assert.equal(file.append({ n: 2 }), false);
    assert.equal(file.failed, 'disk full');
    assert.deepEqual(lines(sub.read('r.chatlog-s1')), [{ kind: 'session' }, { n: 1 }], 'never emptied, never torn');
    refuse = false;
    assert.equal(file.append({ n: 3 }), true);
    assert.equal(file.failed, '');
    assert.deepEqual(
      lines(sub.read('r.chatlog-s1')).map((r) => r.n ?? r.kind),
      ['session', 1, 2, 3],
    );
  });

  test('writes on their way are coalesced, and every record lands', async () => {
    const landed = [];
    let release;
    const sub = {
      ...createMemorySubstrate(),
      writeAtomicText(name, text) {
        const settled = new Promise((resolve) => {
          release = resolve;
        }).then(() => {
          landed.push([name, text]);
          return { ok: true };
        });
        return { ok: true, durability: 'native-atomic-pending', settled };
      },
    };
    const file = createRecordFile({
      substrate: () => sub,
      nameFor: (s) => `r-${s}`,
      header: () => ({ h: 1 }),
      stamp: stamps(),
      rollLines: 4,
    });
    for (let i = 1; i <= 6; i++) file.append({ i });
    for (let round = 0; round < 10 && release; round++) {
      const r = release;
      release = null;
      r();
      await new Promise((resolve) => setImmediate(resolve));
    }
    await file.settled();
    assert.ok(landed.length <= 3, `${landed.length} writes for 6 records`);
    const last = new Map(landed);
    const files = [...last.keys()].sort();
    assert.equal(files.length, 2);
    assert.deepEqual(lines(last.get(files[0])), [{ h: 1 }, { i: 1 }, { i: 2 }, { i: 3 }]);
    assert.deepEqual(lines(last.get(files[1])), [{ h: 1 }, { i: 4 }, { i: 5 }, { i: 6 }]);
  });

  test('a file rolls before it would pass 1 MiB, except for one record larger than that', () => {
    const sub = createMemorySubstrate();
    const file = createRecordFile({
      substrate: () => sub,
      nameFor: (s) => `r-${s}`,
      header: () => ({ h: 1 }),
      stamp: stamps(),
    });
    const big = 'é'.repeat(200 * 1024); // 400 KiB as UTF-8
    for (let i = 0; i < 3; i++) file.append({ big });
    const names = sub.list('r-');
    assert.equal(names.length, 2);
    assert.equal(lines(sub.read(names[0])).length, 3);
    assert.ok(new TextEncoder().encode(sub.read(names[0])).length <= RECORD_ROLL_BYTES);
    file.append({ huge: 'x'.repeat(RECORD_ROLL_BYTES + 10) });
    file.append({ after: true });
    const all = sub.list('r-');
    assert.equal(all.length, 4);
    assert.deepEqual(
      lines(sub.read(all[2])).map((r) => Object.keys(r)[0]),
      ['h', 'huge'],
    );
    assert.deepEqual(lines(sub.read(all[3])), [{ h: 1 }, { after: true }]);
  });
});

describe('the chat log', () => {
  const make = (sub) =>
    createChatLog({ substrate: () => sub, native: null, stamp: stamps(), now: () => Date.UTC(2026, 0, 2) });

  test('records carry their keys in order; embedded bytes are scrubbed', () => {
    const blob = 'Q'.repeat(2000);
    assert.deepEqual(Object.keys(chatLogRecord(turn(1, { error: 'e', model: 'm', servedBy: 'Claude Code' }))), [
      'at',
      'kind',
      'state',
      'seat',
      'id',
      'ms',
      'ask',
      'reply',
      'error',
      'model',
      'servedBy',
    ]);
    assert.deepEqual(Object.keys(chatLogRecord({ ...turn(1), kind: 'steer', steeredTo: 'x' })), [
      'at',
      'kind',
      'state',
      'seat',
      'id',
      'steeredTo',
    ]);
    assert.deepEqual(Object.keys(chatLogRecord({ ...turn(1), kind: 'mark', label: 'l', why: 'w' })), [
      'at',
      'kind',
      'state',
      'seat',
      'id',
      'helper',
      'why',
    ]);
    assert.deepEqual(Object.keys(chatLogRecord({ ...turn(1), kind: 'post', from: 'A', session: 's', text: 't' })), [
      'at',
      'kind',
      'state',
      'seat',
      'id',
      'from',
      'session',
      'text',
    ]);
    const tossed = chatLogRecord({
      ...turn(1),
      kind: 'tossed',
      ofTurn: 'turn-0',
      tossed: { ask: 'a', text: 't', error: 'e', ms: 5, did: [{ action: 'add', outcome: 'ok', nodes: ['n1'], at: 1 }] },
    });
    assert.deepEqual(Object.keys(tossed), [
      'at',
      'kind',
      'state',
      'seat',
      'id',
      'ofTurn',
      'ask',
      'tossed',
      'ms',
      'error',
      'did',
    ]);
    assert.deepEqual(tossed.did, [{ action: 'add', outcome: 'ok', nodes: ['n1'] }]);
    assert.equal(
      chatLogRecord(turn(2, { reply: `see ${blob} here` })).reply,
      'see [embedded data — 2000 encoded characters, kept as this reference and not stored] here',
    );
    assert.equal(
      scrubBytes(`a data:image/png;base64,${'A'.repeat(64)} b`),
      'a [embedded image/png attachment — 64 encoded characters, kept as this reference and not stored] b',
    );
    assert.equal(scrubBytes(`data:;base64,${'A'.repeat(63)}`), `data:;base64,${'A'.repeat(63)}`);
    assert.equal(
      scrubBytes(`data:,${'A'.repeat(70)}`),
      '[embedded data attachment — 70 encoded characters, kept as this reference and not stored]',
    );
  });

  test('the 2001st line opens a new file with its own header; handovers name the agents', async () => {
    const sub = createMemorySubstrate();
    const log = make(sub);
    log.setScope(ID, 'Roadmap');
    const turns = [];
    for (let i = 0; i < 2000; i++) turns.push(turn(i, { servedBy: i < 2 ? 'Claude Code' : i < 4 ? 'Codex' : 'Codex' }));
    assert.equal(log.sync(turns), 2000);
    const names = sub.list(`${ID}.vantrel.json.chatlog-`);
    assert.equal(names.length, 2);
    const first = lines(sub.read(names[0]));
    assert.equal(first.length, 2000);
    assert.deepEqual(first[0], {
      at: '2026-01-02T00:00:00.000Z',
      kind: 'session',
      schema: 1,
      board: ID,
      boardName: 'Roadmap',
    });
    assert.deepEqual(first[1], { at: '2026-01-02T00:00:00.000Z', kind: 'handover', started: 'Claude Code' });
    assert.deepEqual(first[4], {
      at: '2026-01-02T00:00:00.000Z',
      kind: 'handover',
      started: 'Codex',
      ended: 'Claude Code',
    });
    const second = lines(sub.read(names[1]));
    assert.equal(second[0].kind, 'session');
    assert.deepEqual(
      second[1],
      { at: '2026-01-02T00:00:00.000Z', kind: 'handover', started: 'Codex' },
      'a new file names who serves again',
    );
    assert.equal(second.at(-1).id, 'turn-1999');
    assert.equal(log.sync(turns), 0, 'a turn is written once');
    assert.equal(log.state().written, 2003);
  });

  test('a handover and its turn share a file; a file opened by a turn of no agent names the next agent', () => {
    const kinds = (text) => lines(text).map((r) => (r.kind === 'handover' ? `${r.started}<${r.ended ?? ''}` : r.kind));
    const cases = [
      // the file holds 1999 lines when the agent changes: both lines go to the next file
      [
        [
          ['A', 1997],
          ['B', 1],
        ],
        [1999, ['session', 'B<A', 'turn']],
      ],
      // a turn of no agent opens the next file: the agent after it is named again
      [
        [
          ['A', 1997],
          ['', 2],
          ['A', 1],
        ],
        [2000, ['session', 'turn', 'A<', 'turn']],
      ],
    ];
    for (const [runs, [firstLength, second]] of cases) {
      const sub = createMemorySubstrate();
      const log = make(sub);
      log.setScope(ID, 'B');
      const turns = [];
      for (const [agent, n] of runs)
        for (let i = 0; i < n; i++) turns.push(turn(turns.length, agent ? { servedBy: agent } : {}));
      log.sync(turns);
      const names = sub.list(`${ID}.vantrel.json.chatlog-`);
      assert.equal(names.length, 2, JSON.stringify(runs));
      assert.equal(lines(sub.read(names[0])).length, firstLength, JSON.stringify(runs));
      assert.equal(lines(sub.read(names[0])).at(-1).kind, 'turn', JSON.stringify(runs));
      assert.deepEqual(kinds(sub.read(names[1])), second, JSON.stringify(runs));
    }
  });

  test('with the record off nothing is written, and turning it on does not write what finished meanwhile', () => {
    const sub = createMemorySubstrate();
    const log = make(sub);
    log.setScope(ID, 'B');
    setChatLogEnabled(false);
    assert.equal(globalThis.localStorage.getItem(CHATLOG_STORAGE), 'off');
    assert.equal(chatLogEnabled(), false);
    log.sync([turn(1), turn(2, { state: 'running' })]);
    setChatLogEnabled(true);
    assert.equal(log.sync([turn(1), turn(2)]), 1);
    assert.deepEqual(
      lines(sub.read(sub.list('')[0]))
        .slice(1)
        .map((r) => r.id),
      ['turn-2'],
    );
    log.adopt([turn(3)]);
    assert.equal(log.sync([turn(3)]), 0);
  });

  test('collect puts the live buffer last; purge removes every file of the board', async () => {
    const sub = createMemorySubstrate([
      [`${ID}.vantrel.json.chatlog-00000000000000000-0001`, '{"old":1}\n'],
      ['other.vantrel.json.chatlog-1', '{"x":1}\n'],
    ]);
    const log = make(sub);
    log.setScope(ID, 'B');
    log.sync([turn(1)]);
    sub.write(log.state().name, '{"stale":true}\n');
    const text = await log.collect();
    assert.deepEqual(
      lines(text).map((r) => r.old ?? r.kind),
      [1, 'session', 'turn'],
    );
    assert.deepEqual(await log.purge(ID), { removed: 2, failed: 0 });
    assert.deepEqual(sub.list(''), ['other.vantrel.json.chatlog-1']);
    assert.equal(await log.collect(), '');
    log.sync([turn(2)]);
    assert.equal(lines(await log.collect())[0].kind, 'session', 'after a purge the next record starts a new file');
  });

  test('copies left beside record files by their replacement are not collected again; purge removes them', async () => {
    const old = `${ID}.vantrel.json.chatlog-00000000000000000-0001`;
    const gone = `${ID}.vantrel.json.chatlog-00000000000000001-0002`;
    const sub = createMemorySubstrate([
      [old, '{"old":1}\n'],
      [`${old}.vantrel-tmp-w1-3-1000`, '{"old":1}\n{"old":2}\n'],
      [`${old}.vantrel-rollback`, '{"old":0}\n'],
      [`${old}.vantrel-rejected-0123456789abcdef`, '{"old":-1}\n'],
      [`${gone}.vantrel-rollback`, '{"old":3}\n'],
    ]);
    const log = make(sub);
    log.setScope(ID, 'B');
    log.sync([turn(1)]);
    const live = log.state().name;
    sub.write(`${live}.vantrel-tmp-w1-4-2000`, '{"stale":true}\n');
    sub.write(`${live}.vantrel-rollback`, '{"stale":true}\n');
    assert.deepEqual(
      lines(await log.collect()).map((r) => r.old ?? r.kind),
      [1, 3, 'session', 'turn'],
    );
    assert.deepEqual(await log.purge(ID), { removed: 8, failed: 0 });
    assert.deepEqual(sub.list(''), []);
  });

  test('a board switch starts afresh', () => {
    const sub = createMemorySubstrate();
    const log = make(sub);
    assert.equal(log.setScope(ID, 'A'), true);
    log.sync([turn(1)]);
    assert.equal(log.setScope(ID, 'A renamed'), false);
    assert.equal(log.setScope('f'.repeat(32), 'Other'), true);
    log.sync([turn(1)]);
    assert.equal(sub.list('').length, 2);
  });
});

describe('the portal record', () => {
  test("rows are written as they appear; another board's rows and rows seen while off are only marked", () => {
    const sub = createMemorySubstrate();
    const log = createPortalLog({ substrate: () => sub, native: null, stamp: stamps(), now: () => 0 });
    const bus = createBus();
    const store = { doc: { identity: { id: ID }, settings: { name: 'Roadmap' } }, on: bus.on, emit: bus.emit };
    const off = mountPortalLog({ store, log });
    const row = (id, role, text) => ({ id, role, text, at: Date.UTC(2026, 0, 1) + id });
    const snap = (rows, identifier = 'Claude') => ({ transcript: rows, identifier });
    store.emit('ai-portal-changed', snap([row(1, 'human', 'hi'), row(2, 'ai', 'hello')]));
    setChatLogEnabled(false);
    store.emit('ai-portal-changed', snap([row(1, 'human', 'hi'), row(2, 'ai', 'hello'), row(3, 'human', 'secret')]));
    setChatLogEnabled(true);
    store.emit(
      'ai-portal-changed',
      snap([
        row(1, 'human', 'hi'),
        row(2, 'ai', 'hello'),
        row(3, 'human', 'secret'),
        row(5, 'ai', `ok ${'Z'.repeat(1100)}`),
      ]),
    );
    const written = lines(sub.read(sub.list('')[0]));
    assert.deepEqual(written[0], {
      at: '1970-01-01T00:00:00.000Z',
      kind: 'session',
      schema: 1,
      channel: 'portal',
      board: ID,
      boardName: 'Roadmap',
    });
    assert.deepEqual(written[1], { at: '2026-01-01T00:00:00.001Z', kind: 'portal', who: 'human', id: '1', text: 'hi' });
    assert.deepEqual(written[2], {
      at: '2026-01-01T00:00:00.002Z',
      kind: 'portal',
      who: 'ai',
      id: '2',
      text: 'hello',
      from: 'Claude',
    });
    assert.deepEqual(
      written.slice(3).map((r) => r.id),
      ['5'],
    );
    assert.match(written[3].text, /^ok \[embedded data — 1100 encoded characters/);
    assert.equal(log.state().lost, 1);
    store.doc = { identity: { id: 'f'.repeat(32) }, settings: {} };
    store.emit('ai-portal-changed', snap([row(6, 'human', 'on the old board')]));
    assert.equal(sub.list('').length, 1, 'rows of the earlier board are not written to the new one');
    off();
  });

  test('the 2001st line opens a new file whose first line is a header', () => {
    const sub = createMemorySubstrate();
    const log = createPortalLog({ substrate: () => sub, native: null, stamp: stamps(), now: () => 0 });
    log.setScope(ID, 'R');
    const rows = Array.from({ length: 2000 }, (_, i) => ({ id: i + 1, role: 'human', text: `m${i + 1}`, at: 0 }));
    log.sync(rows, '');
    const names = sub.list('');
    assert.equal(names.length, 2);
    assert.equal(lines(sub.read(names[0])).length, 2000);
    const next = lines(sub.read(names[1]));
    assert.deepEqual(
      next.map((r) => r.kind),
      ['session', 'portal'],
    );
    assert.equal(next[1].id, '2000');
  });
});
