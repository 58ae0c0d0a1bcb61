import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  loadNativeSubstrate,
  createNativeSubstrate,
  storeKindFor,
} from '../../dist-app/src/storage/native-substrate.js';
import {
  createLocalSubstrate,
  createMemorySubstrate,
  createUnavailableSubstrate,
} from '../../dist-app/src/storage/local-substrate.js';
import { chooseSubstrate, openDoor } from '../../dist-app/src/storage/index.js';
import { callNative } from '../../dist-app/src/storage/desktop.js';
import { writeAtomic, readReconciled } from '../../dist-app/src/storage/atomic.js';
import { fakeStoreFolder, settle, ATOMIC_REFUSAL } from './lib/fake_store_folder.js';
import { tokenForText } from '../../dist-app/src/storage/token.js';
import { saveDocument } from '../../dist-app/src/storage/document.js';
import { createSession } from '../../dist-app/src/storage/session.js';
import { HANDOVER_PREFIX, handedOver } from '../../dist-app/src/storage/handover.js';
import { spliceBytesOf } from '../../dist-app/src/storage/board-text.js';

// Where a page's `pagehide` and `pageshow` arrive, fired by hand.
function fakeEvents() {
  const listeners = new Map();
  return {
    addEventListener: (type, fn) => listeners.set(type, [...(listeners.get(type) ?? []), fn]),
    fire: (type, event) => (listeners.get(type) ?? []).forEach((fn) => fn(event)),
  };
}

// A window's session storage; `quota` bounds the characters it keeps.
function fakeSession(quota = Infinity) {
  const items = new Map();
  const used = () => [...items].reduce((n, [k, v]) => n + k.length + v.length, 0);
  return {
    items,
    get length() {
      return items.size;
    },
    key: (i) => [...items.keys()][i] ?? null,
    getItem: (k) => (items.has(k) ? items.get(k) : null),
    setItem(k, v) {
      const before = items.get(k);
      items.set(k, String(v));
      if (used() > quota) {
        if (before === undefined) items.delete(k);
        else items.set(k, before);
        throw new Error('QuotaExceededError');
      }
    },
    removeItem: (k) => items.delete(k),
  };
}

const ID = '0123456789abcdef0123456789abcdef';
const BOARD = `${ID}.vantrel.json`;
const quiet = { warn() {}, error() {}, log() {} };
const board = (tag) => `${JSON.stringify({ identity: { id: ID, schemaVersion: 1 }, tag }, null, 2)}\n`;

function recorder() {
  const lines = [];
  return { lines, warn: (...a) => lines.push(a.join(' ')), error: (...a) => lines.push(a.join(' ')), log() {} };
}

describe('native substrate: page start', () => {
  test('sweeps, settles boards and the state file, announces boards left mid-write, and snapshots without working copies or chat logs', async () => {
    const lonely = 'fedcba9876543210fedcba9876543210.vantrel.json';
    const folder = fakeStoreFolder({
      [BOARD]: board('a'),
      [`${BOARD}.history`]: '{}',
      [`${lonely}.vantrel-rollback`]: board('b'),
      'vantrel-state.json': '{}',
      [`${BOARD}.vantrel-tmp-4411-7`]: 'half',
      [`${BOARD}.chatlog-1.json`]: 'chat',
    });
    const say = recorder();
    const s = await loadNativeSubstrate({ call: folder.call, console: say });
    assert.deepEqual(
      folder.calls.map((c) => c.command).filter((c, i, all) => all.indexOf(c) === i),
      ['store_sweep_temps', 'store_list', 'store_read_reconciled', 'store_snapshot', 'store_home'],
    );
    // only what has a rollback copy beside it is settled: everything else is read once, by the snapshot
    assert.deepEqual(
      folder.calls.filter((c) => c.command === 'store_read_reconciled').map((c) => [c.args.name, c.args.kind]),
      [[lonely, 'document']],
    );
    assert.deepEqual(say.lines, [
      `Vantrel found 1 board(s) left mid-write by an interrupted session and is restoring them: ${lonely}`,
    ]);
    assert.deepEqual(s.list(''), [BOARD, `${BOARD}.history`, `${lonely}.vantrel-rollback`, 'vantrel-state.json']);
    assert.equal(s.stamp(BOARD), 1000);
    assert.equal(s.home, '/store');
    assert.deepEqual(
      s.reconciled.map((r) => r.action),
      ['nothing-to-do', 'nothing-to-do', null],
    );
  });

  test('a board that cannot be settled is announced with the native sentence', async () => {
    const folder = fakeStoreFolder({ [BOARD]: '{', [`${BOARD}.vantrel-rollback`]: '{' });
    const inner = folder.call;
    const call = (command, args) =>
      command === 'store_read_reconciled'
        ? Promise.resolve({
            ok: false,
            reason: 'unreconcilable',
            detail: { ok: false, action: 'stopped', sentence: 'Both kept.' },
          })
        : inner(command, args);
    const say = recorder();
    await loadNativeSubstrate({ call, console: say });
    assert.deepEqual(say.lines, [`Vantrel could not write ${BOARD} to disk: Both kept.`]);
  });

  test('boards and the state file are settled only beside a rollback copy; the others are read once', async () => {
    const other = 'fedcba9876543210fedcba9876543210.vantrel.json';
    const folder = fakeStoreFolder({
      [BOARD]: board('live'),
      [`${BOARD}.vantrel-rollback`]: board('old'),
      [other]: board('other'),
      'vantrel-state.json': '{}',
      'vantrel-state.json.vantrel-rollback': '{}',
    });
    const inner = folder.call;
    // settling keeps the live copy and removes the rollback, as the native command does
    const call = async (command, args) => {
      const answer = await inner(command, args);
      if (command === 'store_read_reconciled') {
        folder.disk.delete(`${args.name}.vantrel-rollback`);
        return { ...answer, reconciled: 'kept-live' };
      }
      return answer;
    };
    const s = await loadNativeSubstrate({ call, console: quiet });
    assert.deepEqual(folder.names('store_read_reconciled'), [BOARD, 'vantrel-state.json']);
    assert.equal(folder.calls.filter((c) => c.command === 'store_snapshot').length, 1);
    assert.deepEqual(s.reconciled, [
      { name: BOARD, action: 'kept-live' },
      { name: other, action: 'nothing-to-do' },
      { name: 'vantrel-state.json', action: 'kept-live' },
    ]);
    assert.deepEqual(s.list(''), [BOARD, other, 'vantrel-state.json']);
    assert.equal(s.read(other), board('other'));
  });

  describe('writes a leaving page handed over are written before the folder is read', () => {
    const handed = (text, expect) => ({ name: BOARD, kind: 'document', text, expect });
    // [what, disk before, what the page before sent (null: never arrived), late: it arrives after the next page read]
    const cases = [
      ["the page's own request never arrived", board('a'), null],
      ["the page's own request landed first", board('a'), board('b')],
      ["the page's own request arrives after the next page read the folder", board('a'), board('b'), true],
    ];
    for (const [what, before, sent, late] of cases) {
      test(what, async () => {
        const folder = fakeStoreFolder({ [BOARD]: before, [`${BOARD}.history`]: 'old' });
        const own = { name: BOARD, text: board('b'), kind: 'document', expect: [tokenForText(board('a'))] };
        if (sent && !late) await folder.call('store_write_atomic', own);
        const session = fakeSession();
        session.setItem(HANDOVER_PREFIX + BOARD, JSON.stringify(handed(board('b'), own.expect)));
        session.setItem(
          `${HANDOVER_PREFIX}${BOARD}.history`,
          JSON.stringify({ name: `${BOARD}.history`, kind: 'json', text: 'new', expect: null }),
        );
        session.setItem(HANDOVER_PREFIX + 'nonsense', '{not json');
        session.setItem('vantrel.open-on-boot', ID);
        const say = recorder();
        folder.calls.length = 0;
        const s = await loadNativeSubstrate({ call: folder.call, console: say, handover: session });
        const writes = folder.calls.filter((c) => c.command === 'store_write_atomic');
        assert.deepEqual(folder.calls.map((c) => c.command).slice(0, 3), [
          'store_sweep_temps',
          'store_write_atomic',
          'store_write_atomic',
        ]);
        assert.deepEqual(
          writes.find((c) => c.args.name === BOARD).args.expect,
          [tokenForText(board('a')), tokenForText(board('b'))],
          'over the copy it expected, or over its own text',
        );
        assert.equal(s.read(BOARD), board('b'), 'the next page reads the edit');
        assert.equal(s.read(`${BOARD}.history`), 'new');
        assert.deepEqual(
          [...session.items.keys()],
          ['vantrel.open-on-boot'],
          'each handed over once; the rest of the session stays',
        );
        assert.deepEqual(say.lines, []);
        if (late) {
          const answer = await folder.call('store_write_atomic', own);
          assert.equal(answer.reason, 'disk-changed', 'the late request changes nothing');
        }
        // The next page's own save goes over it.
        const next = s.writeAtomicText(BOARD, board('c'), { expect: [tokenForText(board('b'))] });
        assert.equal((await next.settled).ok, true);
        assert.equal(folder.disk.get(BOARD), board('c'));
      });
    }

    test('another program changed the file meanwhile: nothing is written over it, the console says so and the text is kept', async () => {
      const folder = fakeStoreFolder({ [BOARD]: board('theirs') });
      const session = fakeSession();
      session.setItem(HANDOVER_PREFIX + BOARD, JSON.stringify(handed(board('b'), [tokenForText(board('a'))])));
      const say = recorder();
      const s = await loadNativeSubstrate({ call: folder.call, console: say, handover: session });
      assert.equal(folder.disk.get(BOARD), board('theirs'));
      assert.equal(s.read(BOARD), board('theirs'));
      assert.equal(session.length, 0);
      assert.deepEqual(say.lines, [
        `Vantrel could not write ${BOARD} to disk as the page before this one left: it changed on disk since that page read it, so it was left as it is`,
      ]);
      // The refused text is kept for the page to offer, once.
      assert.deepEqual(
        s.takeRefusedHandovers().map((e) => [e.name, e.text, e.changedOnDisk]),
        [[BOARD, board('b'), true]],
      );
      assert.deepEqual(s.takeRefusedHandovers(), []);
    });
  });

  test('kinds follow the name exactly', () => {
    assert.equal(storeKindFor('vantrel-state.json'), 'state');
    assert.equal(storeKindFor(BOARD), 'document');
    assert.equal(storeKindFor(`${BOARD}.history`), 'history');
    assert.equal(storeKindFor('Vantrel-state.json'), 'json');
    assert.equal(storeKindFor(`${BOARD}.chatlog-20260101000000000-00aa`), 'lines');
    assert.equal(storeKindFor(`${BOARD}.portal.chatlog-20260101000000000-00aa`), 'lines');
  });
});

function nativeOver(folder, files = {}) {
  return createNativeSubstrate({
    call: folder.call,
    console: quiet,
    cells: new Map(Object.entries(files)),
    stamps: new Map([[BOARD, 5]]),
  });
}

describe('native substrate: one write chain', () => {
  test("memory changes at once; native calls run one at a time in the page's order", async () => {
    const folder = fakeStoreFolder();
    const s = nativeOver(folder, { [BOARD]: board('a') });
    folder.close();
    s.write('lock', '1');
    const out = s.writeAtomicText(BOARD, board('b'));
    s.remove('lock');
    s.remove('never-there');
    assert.equal(s.read(BOARD), board('b'));
    assert.equal(s.stamp(BOARD), null);
    assert.equal(s.exists('lock'), false);
    assert.deepEqual(out.durability, 'native-atomic-pending');
    assert.equal(s.pending(), 3);
    await settle();
    assert.equal(folder.calls.length, 1, 'the second call waits for the first');
    folder.open();
    assert.deepEqual(await out.settled, { ok: true, survivor: BOARD, durability: 'native-atomic' });
    assert.deepEqual(await s.flush(), []);
    assert.deepEqual(
      folder.calls.map((c) => c.command),
      ['store_write', 'store_write_atomic', 'store_remove'],
    );
    assert.deepEqual(folder.calls[1].args, { name: BOARD, text: board('b'), kind: 'document' });
    assert.equal(s.pending(), 0);
  });

  test('a removal answers once the file is gone, or with the refusal it met', async () => {
    const folder = fakeStoreFolder({ a: '1', b: '2' });
    const s = nativeOver(folder, { a: '1', b: '2' });
    assert.equal(await s.remove('a'), null);
    assert.equal(folder.disk.has('a'), false);
    folder.faults.reject = (command) =>
      command === 'store_remove' ? { code: 'io', message: 'Permission denied' } : null;
    const failed = await s.remove('b');
    assert.equal(failed.ok, false);
    assert.match(failed.message, /Permission denied/);
    assert.equal(folder.disk.get('b'), '2', 'still on disk');
    assert.equal(await s.remove('never-there'), null);
  });

  test('a failed crash-safe write puts memory back, parks the failure and hands it to the next write, which writes nothing', async () => {
    const folder = fakeStoreFolder({ [BOARD]: board('a') });
    folder.faults.atomic = () => ATOMIC_REFUSAL;
    const say = recorder();
    const s = createNativeSubstrate({
      call: folder.call,
      console: say,
      cells: new Map([[BOARD, board('a')]]),
      stamps: new Map(),
    });
    const out = s.writeAtomicText(BOARD, board('b'));
    const failure = await out.settled;
    assert.deepEqual(failure, {
      ok: false,
      reason: 'rollback-write-failed',
      message: 'Is a directory',
      survivor: BOARD,
      note: ATOMIC_REFUSAL.note,
      durability: 'native-atomic',
      name: BOARD,
    });
    assert.equal(s.read(BOARD), board('a'));
    assert.deepEqual(say.lines, [`Vantrel could not write ${BOARD} to disk: Is a directory`]);
    assert.deepEqual(await s.flush(), [failure], 'the flush reports it and keeps it');
    folder.faults.atomic = null;
    assert.equal(s.writeAtomicText(BOARD, board('c')), failure);
    assert.equal(s.read(BOARD), board('a'));
    assert.equal(folder.names('store_write_atomic').length, 1);
    const next = s.writeAtomicText(BOARD, board('c'));
    assert.equal((await next.settled).ok, true);
    assert.equal(folder.disk.get(BOARD), board('c'));
  });

  test('two crash-safe writes in a row, the first failing: memory keeps the second text', async () => {
    const folder = fakeStoreFolder();
    let first = true;
    folder.faults.atomic = () => (first ? ((first = false), ATOMIC_REFUSAL) : null);
    const s = nativeOver(folder, { [BOARD]: board('a') });
    const one = s.writeAtomicText(BOARD, board('b'));
    const two = s.writeAtomicText(BOARD, board('c'));
    assert.equal((await one.settled).ok, false);
    assert.equal((await two.settled).ok, true);
    assert.equal(s.read(BOARD), board('c'));
    assert.equal(s.takeWriteFailure(BOARD, { other: true }), null, 'only the expected failure is collected');
    assert.equal(s.takeWriteFailure(BOARD).reason, 'rollback-write-failed');
    assert.equal(s.takeWriteFailure(BOARD), null);
  });

  test('a first write that fails removes the cell; a refused call parks a native-unreachable failure', async () => {
    const folder = fakeStoreFolder();
    folder.faults.reject = (command) =>
      command === 'store_write_atomic' || command === 'store_write' ? 'The native side is gone.' : null;
    const s = nativeOver(folder);
    const out = s.writeAtomicText('new.vantrel.json', board('n'));
    s.write('plain', 'p');
    const failure = await out.settled;
    assert.equal(failure.reason, 'native-unreachable');
    assert.equal(failure.message, 'The native side is gone.');
    assert.equal(s.exists('new.vantrel.json'), false);
    assert.equal(s.read('plain'), 'p', 'a refused plain write keeps the new text');
    const parked = await s.flush();
    assert.deepEqual(
      parked.map((f) => [f.name, f.reason]),
      [
        ['new.vantrel.json', 'native-unreachable'],
        ['plain', 'native-unreachable'],
      ],
    );
    assert.deepEqual(readReconciled(s, 'plain'), { ok: false, reason: 'unreconcilable', detail: parked[1] });
    assert.deepEqual(readReconciled(s, 'plain'), { ok: true, text: 'p', reconciled: 'nothing-to-do' });
  });

  test('a guarded write names the copies it may replace; refused, memory follows the disk and nothing is parked', async () => {
    const folder = fakeStoreFolder({ [BOARD]: board('theirs') });
    const s = nativeOver(folder, { [BOARD]: board('mine') });
    const out = s.writeAtomicText(BOARD, board('next'), { expect: [tokenForText(board('mine'))] });
    assert.equal(s.read(BOARD), board('next'), 'memory changes at once');
    const late = await out.settled;
    assert.deepEqual(folder.calls.at(-1).args.expect, [tokenForText(board('mine'))]);
    assert.deepEqual(late, {
      ok: false,
      reason: 'disk-changed',
      name: BOARD,
      found: { text: board('theirs'), token: tokenForText(board('theirs')) },
    });
    assert.equal(s.read(BOARD), board('theirs'), 'memory holds what the disk holds');
    assert.equal(folder.disk.get(BOARD), board('theirs'), 'nothing written');
    assert.deepEqual(await s.flush(), [], 'nothing parked: the next save checks the disk itself');
    assert.equal(s.guardsWrites, true);
  });

  // A prepared text as the board writer answers it; with `before`, the change since that text.
  function prepared(text, before) {
    const bytes = new TextEncoder().encode(text);
    const out = { bytes: bytes.buffer, token: tokenForText(text), length: bytes.length };
    if (before !== undefined)
      out.splice = { base: tokenForText(before), token: out.token, ...spliceBytesOf(before, text) };
    return out;
  }

  describe('a save sends only its change when the disk holds the copy it was made to, else the bytes', () => {
    const filler = Array.from({ length: 400 }, (_, i) => `card ${i} with a text of its own, ü 😀`);
    const big = (tag, rev) =>
      `${JSON.stringify({ identity: { id: ID, schemaVersion: 1 }, rev, filler, tag }, null, 2)}\n`;
    const mine = big('mine', 1);
    const next = big('next ä 😁', 2);
    const theirs = big('theirs', 7);
    const other = big('another of mine', 5);
    // [label, on disk, text, expected copies, calls (what each sent), answer, on disk after]
    const cases = [
      ['the change alone', mine, prepared(next, mine), [mine], ['change'], 'ok', next],
      ['a first save: no text before it, the bytes', mine, prepared(next), [mine], ['bytes'], 'ok', next],
      [
        'a change made to a copy this write may not replace: the bytes',
        mine,
        prepared(next, other),
        [mine],
        ['bytes'],
        'ok',
        next,
      ],
      [
        'the disk holds another copy it may replace: refused, then the bytes',
        other,
        prepared(next, mine),
        [mine, other],
        ['change', 'bytes'],
        'ok',
        next,
      ],
      [
        'another program changed the file: refused, then the bytes, refused too',
        theirs,
        prepared(next, mine),
        [mine],
        ['change', 'bytes'],
        'disk-changed',
        theirs,
      ],
      [
        'the file is gone: refused, then the bytes make it anew',
        null,
        prepared(next, mine),
        [mine],
        ['change', 'bytes'],
        'ok',
        next,
      ],
    ];
    for (const [label, disk, text, expect, sent, answer, after] of cases) {
      test(label, async () => {
        const folder = fakeStoreFolder(disk === null ? {} : { [BOARD]: disk });
        const s = nativeOver(folder, { [BOARD]: mine });
        const out = s.writeAtomicText(BOARD, text, { expect: expect.map(tokenForText) });
        const late = await out.settled;
        const calls = folder.calls.filter((c) => c.command === 'store_write_atomic');
        assert.deepEqual(
          calls.map((c) => (c.args.splice ? 'change' : c.args.text instanceof Uint8Array ? 'bytes' : 'other')),
          sent,
        );
        for (const c of calls) assert.deepEqual(c.args.expect, expect.map(tokenForText), 'the same copies expected');
        const change = calls.find((c) => c.args.splice);
        if (change) {
          assert.ok(change.args.text instanceof Uint8Array, 'the change travels as bytes');
          assert.ok(change.args.text.length < 40, `the change alone: ${change.args.text.length} bytes`);
        }
        assert.equal(late.ok ? 'ok' : late.reason, answer);
        assert.equal(folder.disk.get(BOARD) ?? null, after, 'the file byte for byte');
        assert.equal(s.read(BOARD), after, 'memory holds what the disk holds');
        assert.deepEqual(await s.flush(), [], 'nothing parked');
      });
    }

    test('a leaving page sends the bytes at once', async () => {
      const folder = fakeStoreFolder({ [BOARD]: mine });
      const events = fakeEvents();
      const s = createNativeSubstrate({
        call: folder.call,
        console: quiet,
        cells: new Map([[BOARD, mine]]),
        stamps: new Map(),
        events,
      });
      folder.close();
      s.write('vantrel-state.json', '{}');
      s.writeAtomicText(BOARD, prepared(next, mine), { expect: [tokenForText(mine)] });
      events.fire('pagehide', { isTrusted: true });
      folder.open();
      await s.flush();
      const write = folder.calls.find((c) => c.command === 'store_write_atomic');
      assert.equal(write.args.splice, undefined);
      assert.ok(write.args.text instanceof Uint8Array);
      assert.equal(folder.disk.get(BOARD), next);
    });
  });

  test('when the window goes away, waiting calls leave at once, each accepting what the earlier ones expected', async () => {
    const folder = fakeStoreFolder({ [BOARD]: board('a') });
    const events = fakeEvents();
    const s = createNativeSubstrate({
      call: folder.call,
      console: quiet,
      cells: new Map([[BOARD, board('a')]]),
      stamps: new Map(),
      events,
    });
    folder.close();
    s.writeAtomicText(BOARD, board('b'), { expect: [tokenForText(board('a'))] });
    s.writeAtomicText(BOARD, board('c'), { expect: [tokenForText(board('b'))] });
    s.write('vantrel-state.json', '{}');
    await settle();
    assert.equal(folder.calls.length, 1, 'one at a time while the page stays');
    events.fire('pagehide', { isTrusted: false });
    await settle();
    assert.equal(folder.calls.length, 1, "the quit flush's own pagehide keeps the order");
    events.fire('pagehide', { isTrusted: true });
    assert.equal(folder.calls.length, 3, 'sent at once');
    assert.deepEqual(folder.calls[1].args.expect, [tokenForText(board('b')), tokenForText(board('a'))]);
    folder.open();
    await s.flush();
    assert.equal(folder.disk.get(BOARD), board('c'));
    events.fire('pageshow', {});
    s.write('x', '1');
    s.write('y', '2');
    assert.equal(folder.calls.length, 4, 'back in order once the page shows again');
    await s.flush();
  });

  test('a save the native side carried out but whose answer never came back (a reload cancelled it): the next save still lands over it', async () => {
    const folder = fakeStoreFolder({ [BOARD]: board('a') });
    let lose = 0;
    // The command runs; only its answer is lost on the way back.
    const call = async (command, args) => {
      const answer = await folder.call(command, args);
      if (command === 'store_write_atomic' && lose > 0) {
        lose -= 1;
        throw new TypeError('Failed to fetch');
      }
      return answer;
    };
    const s = createNativeSubstrate({ call, console: quiet, cells: new Map([[BOARD, board('a')]]), stamps: new Map() });
    const session = createSession({ identity: ID, key: BOARD, token: tokenForText(board('a')) });
    const save = (tag) => saveDocument(s, session, JSON.parse(board(tag)));

    lose = 2;
    for (const tag of ['b', 'c']) {
      const lost = save(tag);
      assert.equal(lost.ok, true);
      assert.equal((await lost.settled).reason, 'native-unreachable');
      assert.equal(folder.disk.get(BOARD), board(tag), 'the write itself landed');
      // The autosave collects the failure it reports and saves again.
      assert.equal(s.takeWriteFailure(BOARD).reason, 'native-unreachable');
    }
    assert.equal(session.token, tokenForText(board('a')), 'the page cannot know the writes landed');
    const next = save('d');
    assert.equal(next.ok, true);
    assert.deepEqual(await next.settled, { ok: true, survivor: BOARD, durability: 'native-atomic' });
    assert.equal(folder.disk.get(BOARD), board('d'));
    assert.deepEqual(
      new Set(folder.calls.at(-1).args.expect),
      new Set(['a', 'b', 'c'].map((t) => tokenForText(board(t)))),
      'it accepts every copy the unanswered writes may have left',
    );
    // Answered, the disk is known again: the next save accepts its own copy alone.
    assert.equal((await save('e').settled).ok, true);
    assert.deepEqual(folder.calls.at(-1).args.expect, [tokenForText(board('d'))]);
    assert.deepEqual(await s.flush(), []);

    // Another program's copy is still refused.
    folder.disk.set(BOARD, board('theirs'));
    lose = 1;
    await save('f').settled;
    s.takeWriteFailure(BOARD);
    const refused = await save('g').settled;
    assert.equal(refused.reason, 'disagreement');
    assert.equal(folder.disk.get(BOARD), board('theirs'), 'nothing written over it');
  });

  test('a leaving page hands its last unanswered crash-safe write of each name to the next page, board files first', async () => {
    const folder = fakeStoreFolder({ [BOARD]: board('a') });
    const events = fakeEvents();
    const session = fakeSession();
    const history = `${BOARD}.history`;
    const s = createNativeSubstrate({
      call: folder.call,
      console: quiet,
      cells: new Map([[BOARD, board('a')]]),
      stamps: new Map(),
      events,
      handover: session,
    });
    const a = tokenForText(board('a'));
    s.writeAtomicText(BOARD, board('b'), { expect: [a] });
    await s.flush();
    assert.equal(session.length, 0, 'nothing is handed over while the page stays');
    folder.close();
    s.writeAtomicText(history, 'h1');
    s.writeAtomicText(BOARD, board('c'), { expect: [tokenForText(board('b'))] });
    s.writeAtomicText(BOARD, board('d'), { expect: [tokenForText(board('c'))] });
    s.write('plain', 'x');
    events.fire('pagehide', { isTrusted: false });
    assert.equal(session.length, 0, "the quit flush's own pagehide hands nothing over");
    events.fire('pagehide', { isTrusted: true });
    assert.deepEqual(
      [...session.items.keys()],
      [HANDOVER_PREFIX + BOARD, HANDOVER_PREFIX + history],
      'the board first',
    );
    assert.deepEqual(handedOver(session), [
      { name: BOARD, kind: 'document', text: board('d'), expect: [tokenForText(board('c')), tokenForText(board('b'))] },
      { name: history, kind: 'history', text: 'h1', expect: null },
    ]);
    // A write made while leaving (the autosave's last one) is handed over as it is made.
    s.writeAtomicText(BOARD, board('e'), { expect: [tokenForText(board('d'))] });
    assert.equal(handedOver(session)[0].text, board('e'));
    // What is answered before the page is gone is no longer handed over.
    folder.open();
    await s.flush();
    assert.equal(session.length, 0);
    assert.equal(folder.disk.get(BOARD), board('e'));

    // A page that comes back from the browser's page cache goes on writing itself.
    folder.close();
    s.writeAtomicText(BOARD, board('f'), { expect: [tokenForText(board('e'))] });
    events.fire('pagehide', { isTrusted: true });
    assert.equal(session.length, 1);
    events.fire('pageshow', { persisted: true });
    assert.equal(session.length, 0);
    folder.open();
    await s.flush();
  });

  test('a write whose call ended without an answer is still handed over; a full session storage keeps the board', async () => {
    const folder = fakeStoreFolder({ [BOARD]: board('a') });
    const events = fakeEvents();
    const session = fakeSession(3000);
    let lose = true;
    const call = async (command, args) => {
      const answer = await folder.call(command, args);
      if (command === 'store_write_atomic' && args.name === BOARD && lose) throw new TypeError('Failed to fetch');
      return answer;
    };
    const s = createNativeSubstrate({
      call,
      console: quiet,
      cells: new Map([[BOARD, board('a')]]),
      stamps: new Map(),
      events,
      handover: session,
    });
    const out = s.writeAtomicText(BOARD, board('b'), { expect: [tokenForText(board('a'))] });
    assert.equal((await out.settled).reason, 'native-unreachable');
    s.takeWriteFailure(BOARD);
    s.writeAtomicText(`${BOARD}.history`, 'h'.repeat(5000));
    events.fire('pagehide', { isTrusted: true });
    assert.deepEqual(
      handedOver(session).map((e) => [e.name, e.text]),
      [[BOARD, board('b')]],
      'the history did not fit; the board did',
    );
    lose = false;
    await s.flush();
  });

  test('the flush waits for calls queued while it waits, at most 8 passes', async () => {
    let s;
    let made = 0;
    // Every call queues one more, until 20 were made.
    const call = async () => {
      if (made < 20) s.write(`f${++made}`, 'x');
      return null;
    };
    s = createNativeSubstrate({ call, console: quiet, cells: new Map(), stamps: new Map() });
    s.write('f0', 'x');
    await s.flush();
    assert.ok(made >= 8 && made < 20, `the flush waited through 8 passes, then answered (${made} calls queued)`);
    while (s.pending() > 0) await settle();
    assert.equal(made, 20);
  });

  test('the page twin delegates to the native substrate', async () => {
    const folder = fakeStoreFolder();
    const s = nativeOver(folder);
    const out = writeAtomic(s, BOARD, board('x'));
    assert.equal(out.durability, 'native-atomic-pending');
    await out.settled;
    assert.equal(folder.disk.get(BOARD), board('x'));
  });
});

function fakeStorage({ quota = false, forget = false } = {}) {
  const map = new Map();
  return {
    map,
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem(k, v) {
      if (quota) throw Object.assign(new Error('full'), { name: 'QuotaExceededError' });
      if (!forget) map.set(k, String(v));
    },
    removeItem: (k) => map.delete(k),
  };
}

describe('page substrates', () => {
  test('local storage: one key per name under its prefix, listed sorted', () => {
    const storage = fakeStorage();
    storage.setItem('other.key', 'x');
    const s = createLocalSubstrate('vantrel.fs.', storage);
    s.write('b', '2');
    s.write('a', '1');
    assert.equal(storage.getItem('vantrel.fs.a'), '1');
    assert.deepEqual(s.list(''), ['a', 'b']);
    assert.deepEqual(s.list('b'), ['b']);
    assert.equal(s.exists('a'), true);
    s.remove('a');
    assert.equal(s.read('a'), null);
    assert.equal(s.stamp('b'), null);
  });

  const failures = [
    [
      'a full storage',
      { quota: true },
      'Local storage is full, so this board could not be written. Export the board to a file and clear some space.',
    ],
    [
      'a write that does not stick',
      { forget: true },
      'The write did not stick — local storage accepted it but did not keep it.',
    ],
  ];
  for (const [what, options, message] of failures) {
    test(`local storage: ${what} throws its sentence`, () => {
      const s = createLocalSubstrate('vantrel.fs.', fakeStorage(options));
      assert.throws(() => s.write('a', '1'), { message });
    });
  }

  test('local storage that cannot be reached, memory and unavailable substrates', () => {
    const gone = createLocalSubstrate('vantrel.fs.', () => null);
    assert.throws(() => gone.read('a'), {
      message: 'This browser has no local storage available, so boards cannot be saved.',
    });
    const m = createMemorySubstrate([['b', '1']]);
    m.write('a', '2');
    assert.deepEqual(m.list(''), ['a', 'b']);
    const u = createUnavailableSubstrate('No storage here.');
    for (const op of ['read', 'write', 'remove', 'exists'])
      assert.throws(() => u[op]('a', 'x'), { message: 'No storage here.' });
    assert.deepEqual(u.list(''), []);
    assert.equal(u.stamp('a'), null);
  });

  test('the choice: desktop, desktop that fails to load, browser storage, browser without storage', async () => {
    const native = { kind: 'native' };
    assert.equal(await chooseSubstrate({ desktop: true, load: async () => native }), native);
    const failed = await chooseSubstrate({ desktop: true, load: async () => Promise.reject('no home') });
    assert.equal(
      failed.sentence,
      'Vantrel could not open its project folder, so no board can be opened or saved: no home',
    );
    const storage = fakeStorage();
    const local = await chooseSubstrate({ desktop: false, storage: () => storage });
    assert.equal(local.kind, 'local');
    assert.equal(storage.length, 0, 'the probe leaves nothing behind');
    const off = await chooseSubstrate({ desktop: false, storage: () => fakeStorage({ quota: true }) });
    assert.equal(off.kind, 'unavailable');
    assert.equal(
      off.sentence,
      'This browser has local storage switched off, so Vantrel cannot save a board here. Nothing was created. (full)',
    );
    const door = openDoor({ substrate: off });
    assert.deepEqual(door.swept, []);
    assert.equal(door.kind, 'unavailable');
  });

  test('without the bridge the native call is refused in words', async () => {
    await assert.rejects(callNative('store_home'), {
      message: 'Vantrel cannot reach its own desktop half to run store_home.',
    });
  });
});
