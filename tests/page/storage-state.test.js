import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import * as S from '../../dist-app/src/storage/appstate.js';
import * as H from '../../dist-app/src/storage/history-log.js';
import { createMemorySubstrate } from '../../dist-app/src/storage/local-substrate.js';
import { createNativeSubstrate } from '../../dist-app/src/storage/native-substrate.js';
import { fakeStoreFolder, ATOMIC_REFUSAL } from './lib/fake_store_folder.js';

const id = (n) => n.toString(16).padStart(32, 'a');
const ID = id(1);
const ID2 = id(2);
const STATE = 'vantrel-state.json';
const quiet = { warn() {}, error() {} };

describe('state file: consistency', () => {
  const row = (n, extra = {}) => ({ identity: id(n), key: `${id(n)}.vantrel.json`, ...extra });
  const cases = [
    ['not an object', [], 'not-state'],
    ['active identity malformed', { activeIdentity: 'x' }, 'active-identity-malformed'],
    [
      'active identity without a key',
      { activeIdentity: ID, activeKey: '', activationCounter: 1 },
      'active-identity-without-key',
    ],
    [
      'active identity without activation',
      { activeIdentity: ID, activeKey: 'k', activationCounter: 0 },
      'active-identity-without-activation',
    ],
    ['recents null', { recents: null }, 'recents-not-a-list'],
    ['a row that is not an object', { recents: [row(1), 5] }, 'recent-row-malformed'],
    ['a row without identity', { recents: [{ key: 'k' }] }, 'recent-identity-malformed'],
    ['a row without key', { recents: [{ identity: ID, key: '' }] }, 'recent-key-malformed'],
    ['two rows, one identity', { recents: [row(1), row(1, { key: 'other' })] }, 'recent-duplicate-identity'],
    ['two rows, one key', { recents: [row(1), { identity: ID2, key: row(1).key }] }, 'recent-duplicate-key'],
    ['rows checked one after the other', { recents: [row(1), row(1), 7] }, 'recent-duplicate-identity'],
    ['cameras a list', { cameras: [] }, 'cameras-not-a-map'],
    ['camera of no board', { cameras: { nope: { x: 0, y: 0, scale: 1 } } }, 'camera-identity-malformed'],
    ['camera with scale 0', { cameras: { [ID]: { x: 0, y: 0, scale: 0 } } }, 'camera-malformed'],
    ['fine, with unknown keys', { recents: [row(1)], cameras: null, chromeAutoHide: true }, null],
  ];
  for (const [what, state, code] of cases) test(what, () => assert.equal(S.consistencyProblem(state), code));

  test('validity of texts', () => {
    assert.deepEqual(S.stateValidity(undefined), { valid: false, reason: 'absent' });
    assert.deepEqual(S.stateValidity('{'), { valid: false, reason: 'not-json' });
    assert.deepEqual(S.stateValidity('{"schemaVersion":0}'), { valid: false, reason: 'not-state' });
    assert.deepEqual(S.stateValidity('{"schemaVersion":"1"}'), { valid: true });
    assert.deepEqual(S.stateValidity('{"schemaVersion":2}'), { valid: false, reason: 'schema-newer', found: 2 });
    assert.deepEqual(S.stateValidity('{"schemaVersion":1,"recents":null}'), {
      valid: false,
      reason: 'recents-not-a-list',
    });
  });
});

describe('state file: changes', () => {
  test('a recent board already listed moves to the front; a 13th keeps only the newest 12', () => {
    let state = S.emptyState();
    for (let n = 1; n <= 12; n++)
      state = S.addRecent(state, { identity: id(n), key: `k${n}`, name: `b${n}`, at: `t${n}` });
    const twelve = state;
    state = S.addRecent(state, { identity: id(5), key: 'k5', name: 'again' });
    assert.equal(state.recents.length, 12);
    assert.equal(state.recents[0].name, 'again');
    assert.match(state.recents[0].at, /^\d{4}-\d\d-\d\dT/);
    state = S.addRecent(state, { identity: id(13), key: 'k13', extra: 1 });
    assert.equal(state.recents.length, S.RECENT_LIMIT);
    assert.deepEqual(Object.keys(state.recents[0]), ['identity', 'key', 'name', 'at']);
    assert.equal(
      state.recents.some((r) => r.identity === id(1)),
      false,
      'the oldest went',
    );
    assert.equal(twelve.recents.length, 12, 'the given state is not changed');
    assert.throws(() => S.addRecent(state, { key: 'k' }), { message: 'A recent board needs a board identity.' });
    assert.throws(() => S.addRecent(state, { identity: ID }), { message: 'A recent board needs a location.' });
  });

  test('active board, export folder, cameras', () => {
    const base = S.addRecent(S.emptyState(), { identity: ID, key: 'k' });
    const active = S.setActive(base, { identity: ID, key: 'k', activation: 3, readOnly: 1 });
    assert.deepEqual(
      [active.activeKey, active.activeIdentity, active.readOnly, active.activationCounter],
      ['k', ID, true, 3],
    );
    const cleared = S.setActive(active, null);
    assert.deepEqual(
      [cleared.activeKey, cleared.activeIdentity, cleared.readOnly, cleared.activationCounter],
      [null, null, false, 3],
    );
    assert.throws(() => S.setActive(base, { identity: ID, key: 'k', activation: 0 }), {
      message: 'An active board needs an activation number.',
    });
    assert.equal(S.setExportFolder(base, '/x').exportFolder, '/x');
    let cams = S.setBoardCamera({ ...base, cameras: { [ID2]: { x: 1, y: 1, scale: 1 } } }, ID, {
      x: 1,
      y: 2,
      scale: 0.5,
    });
    assert.deepEqual(cams.cameras, { [ID]: { x: 1, y: 2, scale: 0.5 } }, 'cameras of boards no longer recent go');
    assert.deepEqual(S.cameraFor(cams, ID), { x: 1, y: 2, scale: 0.5 });
    assert.equal(S.cameraFor(cams, ID2), null);
    assert.throws(() => S.setBoardCamera(base, ID, { x: 1, y: Infinity, scale: 1 }), {
      message: 'A saved camera needs finite x, y and a positive scale.',
    });
  });

  test('sentences', () => {
    assert.equal(
      S.stateSentence({ reason: 'schema-newer', found: 3 }),
      'Vantrel’s saved settings were written by a newer version (schema 3). They were left untouched and this session started fresh.',
    );
    assert.equal(
      S.stateSentence({ reason: 'camera-malformed' }),
      'Vantrel’s saved settings are inconsistent (camera-malformed), so this session started fresh.',
    );
    assert.equal(S.stateSentence({ ok: true }), '');
  });
});

describe('state file: load and save', () => {
  test('absent is fresh; saving writes two-space JSON with a final line feed, keeping unknown keys', () => {
    const substrate = createMemorySubstrate();
    assert.deepEqual(S.loadState(substrate), { ok: true, state: S.emptyState(), fresh: true });
    substrate.write(STATE, JSON.stringify({ schemaVersion: 1, mediaZoom: 2, recents: [] }));
    const loaded = S.loadState(substrate);
    assert.equal(loaded.fresh, false);
    assert.equal(loaded.state.mediaZoom, 2);
    assert.deepEqual(S.saveState(substrate, S.addRecent(loaded.state, { identity: ID, key: 'k', at: 't' })), {
      ok: true,
    });
    const text = substrate.read(STATE);
    assert.ok(text.endsWith('}\n'));
    assert.equal(text, `${JSON.stringify(JSON.parse(text), null, 2)}\n`);
    assert.equal(JSON.parse(text).mediaZoom, 2);
    assert.deepEqual(S.saveState(substrate, { ...loaded.state, recents: null }), {
      ok: false,
      reason: 'recents-not-a-list',
    });
  });

  const refused = [
    ['newer', JSON.stringify({ schemaVersion: 2, recents: [] }), 'schema-newer'],
    [
      'inconsistent',
      JSON.stringify({ schemaVersion: 1, activeIdentity: ID, activeKey: 'k', activationCounter: 0 }),
      'active-identity-without-activation',
    ],
    ['not JSON', '{', 'not-json'],
  ];
  for (const [what, text, reason] of refused) {
    test(`${what}: the state file is refused and never overwritten; the session keeps its state in memory`, () => {
      const substrate = createMemorySubstrate([[STATE, text]]);
      const keeper = S.createStateKeeper(substrate);
      const first = keeper.load();
      assert.equal(first.ok, false);
      assert.equal(first.reason, reason);
      // A writer that starts empty after the refusal, then saves.
      const saved = keeper.save(keeper.addRecent(keeper.empty(), { identity: ID, key: 'k' }));
      assert.deepEqual(saved, { ok: true, heldInMemory: true });
      assert.equal(substrate.read(STATE), text, 'the file is untouched');
      const later = keeper.load();
      assert.equal(later.ok, true);
      assert.equal(later.state.recents[0].identity, ID, 'the session sees its own changes');
      assert.equal(keeper.refusal().reason, reason);
      assert.deepEqual(keeper.save({ ...later.state, recents: null }), { ok: false, reason: 'recents-not-a-list' });
    });
  }

  test('a save before any load judges the file first', () => {
    const text = JSON.stringify({ schemaVersion: 7 });
    const substrate = createMemorySubstrate([[STATE, text]]);
    const keeper = S.createStateKeeper(substrate);
    assert.equal(keeper.save(S.emptyState()).heldInMemory, true);
    assert.equal(substrate.read(STATE), text);
  });

  test('a state write of ours that failed natively is not a refusal of the file', async () => {
    const folder = fakeStoreFolder();
    const substrate = createNativeSubstrate({ call: folder.call, console: quiet, cells: new Map(), stamps: new Map() });
    const keeper = S.createStateKeeper(substrate);
    assert.equal(keeper.load().fresh, true);
    folder.faults.atomic = () => ATOMIC_REFUSAL;
    const failed = keeper.save(keeper.addRecent(keeper.empty(), { identity: ID, key: 'k' }));
    assert.equal((await failed.settled).ok, false);
    folder.faults.atomic = null;
    assert.equal(keeper.load().ok, true);
    assert.equal(keeper.refusal(), null);
    const saved = keeper.save(keeper.addRecent(keeper.empty(), { identity: ID2, key: 'k2' }));
    assert.equal((await saved.settled).ok, true);
    assert.equal(JSON.parse(folder.disk.get(STATE)).recents[0].identity, ID2);
  });
});

function durable(count, { pinned = [] } = {}) {
  const entries = [];
  for (let seq = 1; seq <= count; seq++) entries.push({ seq, label: `step ${seq}`, pad: 'x'.repeat(100) });
  return {
    rev: count,
    nextSeq: count + 1,
    cursor: count - 1,
    chain: entries.map((e) => e.seq),
    pinned,
    evicted: 0,
    entries,
    marks: [],
  };
}

describe('history file', () => {
  test('validity', () => {
    const cases = [
      [undefined, 'absent'],
      ['{', 'not-json'],
      ['{"schemaVersion":1.5}', 'not-history'],
      ['{"schemaVersion":2}', 'schema-newer'],
      ['{"schemaVersion":1,"identity":"","entries":[],"chain":[],"marks":[]}', 'not-history'],
      ['{"schemaVersion":1,"identity":"x","entries":[],"chain":{},"marks":[]}', 'not-history'],
    ];
    for (const [text, reason] of cases) assert.equal(H.historyValidity(text).reason, reason, String(text));
    assert.deepEqual(H.historyValidity('{"schemaVersion":1,"identity":"x","entries":[],"chain":[],"marks":[]}'), {
      valid: true,
    });
  });

  test('a save writes one compact line with its keys in order, beside the board', () => {
    const substrate = createMemorySubstrate();
    const out = H.saveHistory(substrate, ID, durable(2));
    assert.equal(out.ok, true);
    assert.equal(out.dropped, 0);
    const text = substrate.read(H.historyNameFor(ID));
    assert.equal(H.historyNameFor(ID), `${ID}.vantrel.json.history`);
    assert.equal(text.split('\n').length, 2);
    assert.deepEqual(Object.keys(JSON.parse(text)), [
      'rev',
      'nextSeq',
      'cursor',
      'chain',
      'pinned',
      'evicted',
      'entries',
      'marks',
      'identity',
      'schemaVersion',
    ]);
    assert.equal(out.bytes, text.length);
    assert.deepEqual(H.saveHistory(substrate, 'nope', durable(1)), { ok: false, reason: 'no-identity', dropped: 0 });
  });

  test('over the cap the oldest unpinned entries go first, pinned ones stay, and the cursor names the same step', () => {
    const record = { ...durable(40, { pinned: [1, 2] }), cursor: 29, identity: ID, schemaVersion: 1 };
    const full = JSON.stringify(record).length + 1;
    const out = H.boundBySize(record, full - 1000);
    assert.ok(out.text.length <= full - 1000);
    const kept = JSON.parse(out.text);
    assert.equal(out.dropped, 40 - kept.entries.length);
    assert.deepEqual(
      kept.entries.slice(0, 2).map((e) => e.seq),
      [1, 2],
      'pinned survive',
    );
    assert.equal(kept.entries[2].seq, 3 + out.dropped);
    assert.equal(kept.chain[kept.cursor], 30, 'the same step');
    const onlyPinned = { ...durable(3, { pinned: [1, 2, 3] }), identity: ID, schemaVersion: 1 };
    const tight = H.boundBySize(onlyPinned, 10);
    assert.equal(tight.dropped, 0);
    assert.ok(tight.text.length > 10, 'a file of pinned entries may stay over the cap');
  });

  test('the cap counts characters and is clamped', () => {
    assert.equal(H.historyByteCap(), H.DEFAULT_HISTORY_CAP);
    assert.equal(H.setHistoryByteCap(1), H.MIN_HISTORY_CAP);
    assert.equal(H.setHistoryByteCap(1e12), H.MAX_HISTORY_CAP);
    assert.equal(H.setHistoryByteCap(300000.4), 300000);
    H.setHistoryByteCap(H.DEFAULT_HISTORY_CAP);
    const wide = { ...durable(1), entries: [{ seq: 1, label: '界'.repeat(1000) }], identity: ID, schemaVersion: 1 };
    const out = H.boundBySize(wide, 2000);
    assert.equal(out.dropped, 0);
    assert.ok(new TextEncoder().encode(out.text).length > 2000, 'more bytes than the cap, fewer characters');
  });

  test("loads: fresh, usable, another board's", () => {
    const substrate = createMemorySubstrate();
    assert.deepEqual(H.loadHistory(substrate, ID), { ok: true, fresh: true, log: null });
    H.saveHistory(substrate, ID, durable(1));
    assert.equal(H.loadHistory(substrate, ID).log.entries.length, 1);
    substrate.write(H.historyNameFor(ID2), substrate.read(H.historyNameFor(ID)));
    assert.deepEqual(H.loadHistory(substrate, ID2), { ok: false, reason: 'other-board', found: ID });
    assert.equal(
      H.historySentence({ reason: 'other-board' }),
      'The history file beside this board belongs to a different board, so it was not used.',
    );
    assert.equal(H.historySentence({ reason: 'odd' }), '');
  });

  const refusedFiles = [
    ['newer', () => JSON.stringify({ schemaVersion: 2, identity: ID }), 'schema-newer'],
    ['unreadable', () => '{', 'not-json'],
    [
      'foreign',
      () => JSON.stringify({ schemaVersion: 1, identity: ID2, entries: [], chain: [], marks: [] }),
      'other-board',
    ],
  ];
  for (const [what, make, reason] of refusedFiles) {
    test(`${what}: the history file is not overwritten this session`, () => {
      const text = make();
      const substrate = createMemorySubstrate([[H.historyNameFor(ID), text]]);
      const keeper = H.createHistoryKeeper(substrate);
      assert.equal(keeper.load(ID).reason, reason);
      const out = keeper.save(ID, durable(3));
      assert.deepEqual(out, { ok: false, reason: 'held-back', refused: reason, dropped: 0 });
      assert.notEqual(H.historySentence(out), '');
      assert.equal(substrate.read(H.historyNameFor(ID)), text);
      // Saved without a load first: still judged, still kept.
      const fresh = H.createHistoryKeeper(substrate);
      assert.equal(fresh.save(ID, durable(3)).reason, 'held-back');
      assert.equal(substrate.read(H.historyNameFor(ID)), text);
      // Cleared by the user: the next save writes.
      keeper.clear(ID);
      assert.equal(keeper.save(ID, durable(3)).ok, true);
    });
  }
});

describe('history file: lines added', () => {
  const NAME = H.historyNameFor(ID);
  const entry = (seq, size = 100) => ({ seq, label: `step ${seq}`, pad: 'x'.repeat(size) });
  // A log's durable record holding the entries first..last, the chain over all of them.
  const logOf = (first, last, { cursor, size } = {}) => {
    const entries = [];
    for (let seq = first; seq <= last; seq++) entries.push(entry(seq, size));
    const chain = entries.map((e) => e.seq);
    return {
      rev: last,
      nextSeq: last + 1,
      cursor: cursor ?? chain.length - 1,
      chain,
      pinned: [],
      evicted: first - 1,
      entries,
      marks: [{ seq: last, name: `mark ${last}` }],
    };
  };
  // What the file would hold had the record been written whole.
  const wholeOf = (payload) => {
    const alone = createMemorySubstrate();
    H.saveHistory(alone, ID, payload);
    return H.loadHistory(alone, ID).log;
  };
  const readText = (text) => H.loadHistory(createMemorySubstrate([[NAME, text]]), ID);
  function session(folder = fakeStoreFolder()) {
    const substrate = createNativeSubstrate({
      call: folder.call,
      console: quiet,
      cells: new Map(folder.disk),
      stamps: new Map(),
    });
    return { folder, substrate, keeper: H.createHistoryKeeper(substrate) };
  }
  const writes = (folder) => folder.calls.filter((c) => c.command.startsWith('store_')).map((c) => c.command);

  test('later saves of a session add a line each, and the file reads as the whole record would', async () => {
    const { folder, substrate, keeper } = session();
    const steps = [
      logOf(1, 2),
      logOf(1, 5),
      logOf(1, 5, { cursor: 2 }), // an undo: only the small fields change
      logOf(1, 7), // redo passed by: new steps
      logOf(4, 9), // the log let its oldest steps go
      logOf(4, 9),
    ];
    const texts = [];
    for (const payload of steps) {
      const out = keeper.save(ID, payload);
      assert.equal(out.ok, true);
      assert.equal(out.dropped, 0);
      await substrate.flush();
      texts.push(folder.disk.get(NAME));
      assert.deepEqual(readText(texts.at(-1)).log, wholeOf(payload));
    }
    assert.deepEqual(writes(folder), ['store_write_atomic', ...steps.slice(1).map(() => 'store_append')]);
    assert.equal(texts.at(-1).split('\n').length, steps.length + 1, 'one line a save, each ended');
    // each line carries only its own new entries
    const lines = texts.at(-1).trim().split('\n').map(JSON.parse);
    assert.deepEqual(
      lines.slice(1).map((l) => [l.delta, l.entries.map((e) => e.seq), l.drop]),
      [
        [1, [3, 4, 5], []],
        [2, [], []],
        [3, [6, 7], []],
        [4, [8, 9], [1, 2, 3]],
        [5, [], []],
      ],
    );
    // the memory the page reads when it opens the board again is what the disk holds
    assert.equal(substrate.read(NAME), texts.at(-1));
  });

  test('a line cut short by a crash is dropped with anything after it; nothing before it is lost', async () => {
    const { folder, substrate, keeper } = session();
    const steps = [logOf(1, 2), logOf(1, 4), logOf(1, 6)];
    const texts = [];
    for (const payload of steps) {
      keeper.save(ID, payload);
      await substrate.flush();
      texts.push(folder.disk.get(NAME));
    }
    const whole = texts.at(-1);
    const lastStart = texts[1].length;
    const cases = [
      ['the last line without its end', whole.slice(0, -1), steps[1]],
      ['half the last line', whole.slice(0, lastStart + 20), steps[1]],
      ['the last line only begun', whole.slice(0, lastStart + 1), steps[1]],
      ['half the second line', whole.slice(0, texts[0].length + 15), steps[0]],
      ['a torn line, then a whole one', `${whole.slice(0, lastStart + 20)}${whole.slice(lastStart)}`, steps[1]],
      ['a line out of turn', `${texts[0]}${whole.slice(lastStart)}`, steps[0]],
      ['a line that is not a change', `${texts[1]}{"delta":3}\n`, steps[1]],
      ['every line whole', whole, steps[2]],
    ];
    for (const [what, text, payload] of cases) {
      const read = readText(text);
      assert.equal(read.ok, true, what);
      assert.deepEqual(read.log, wholeOf(payload), what);
    }
    // The next session never writes after a torn line: its first save writes the file whole.
    folder.disk.set(NAME, whole.slice(0, -1));
    const next = session(folder);
    assert.equal(next.keeper.load(ID).log.entries.length, 4);
    folder.calls.length = 0;
    next.keeper.save(ID, logOf(1, 8));
    await next.substrate.flush();
    next.keeper.save(ID, logOf(1, 9));
    await next.substrate.flush();
    assert.deepEqual(writes(folder), ['store_write_atomic', 'store_append']);
    assert.deepEqual(readText(folder.disk.get(NAME)).log, wholeOf(logOf(1, 9)));
  });

  test('at the cap a line drops the oldest entries, and the file is written whole when its lines outgrow it', async () => {
    H.setHistoryByteCap(H.MIN_HISTORY_CAP);
    try {
      const { folder, substrate, keeper } = session();
      let most = 0;
      for (let last = 10; last <= 600; last += 10) {
        const payload = logOf(Math.max(1, last - 400), last, { size: 2000 });
        const out = keeper.save(ID, payload);
        assert.equal(out.ok, true);
        await substrate.flush();
        const text = folder.disk.get(NAME);
        most = Math.max(most, text.length);
        const read = readText(text).log;
        assert.deepEqual(read, wholeOf(payload), `after step ${last}`);
        assert.ok(JSON.stringify(read).length <= H.MIN_HISTORY_CAP, 'the record stays within the cap');
      }
      const kinds = writes(folder);
      assert.ok(kinds.filter((k) => k === 'store_write_atomic').length >= 2, 'written whole again');
      assert.ok(kinds.filter((k) => k === 'store_append').length > kinds.length / 2, 'mostly added to');
      assert.ok(most <= 2 * H.MIN_HISTORY_CAP + 65536 + 30000, `the file reached ${most} characters`);
    } finally {
      H.setHistoryByteCap(H.DEFAULT_HISTORY_CAP);
    }
  });

  test('while a whole write has no answer the next save is whole too: a leaving page hands over every line', async () => {
    const { folder, substrate, keeper } = session();
    folder.close();
    keeper.save(ID, logOf(1, 2));
    keeper.save(ID, logOf(1, 3));
    folder.open();
    await substrate.flush();
    keeper.save(ID, logOf(1, 4));
    await substrate.flush();
    assert.deepEqual(writes(folder), ['store_write_atomic', 'store_write_atomic', 'store_append']);
    assert.deepEqual(readText(folder.disk.get(NAME)).log, wholeOf(logOf(1, 4)));
  });

  test('a file changed by another writer is not added to: the next save writes it whole', async () => {
    const { folder, substrate, keeper } = session();
    keeper.save(ID, logOf(1, 2));
    await substrate.flush();
    const theirs = `${folder.disk.get(NAME).trim()} \n`;
    folder.disk.set(NAME, theirs);
    keeper.save(ID, logOf(1, 3));
    await substrate.flush();
    assert.equal(folder.disk.get(NAME), theirs, 'their file as it was');
    keeper.save(ID, logOf(1, 4));
    await substrate.flush();
    assert.deepEqual(writes(folder), ['store_write_atomic', 'store_append', 'store_write_atomic']);
    assert.deepEqual(readText(folder.disk.get(NAME)).log, wholeOf(logOf(1, 4)));
  });
});
