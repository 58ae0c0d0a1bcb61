import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { createSession, currentActivation, PRODUCED_LIMIT } from '../../dist-app/src/storage/session.js';
import {
  withSaveLock,
  isHeldHere,
  lockSentence,
  canonicalKey,
  lockOwner,
  LOCK_SUFFIX,
  STALE_MS,
} from '../../dist-app/src/storage/locks.js';
import {
  checkDisk,
  raiseDisagreement,
  disagreementSentence,
  CHECK_MOMENTS,
} from '../../dist-app/src/storage/external.js';
import {
  decideOpen,
  makePendingCollision,
  applyCollisionChoice,
  decisionSentence,
} from '../../dist-app/src/storage/open-decision.js';
import * as D from '../../dist-app/src/storage/document.js';
import { createMemorySubstrate } from '../../dist-app/src/storage/local-substrate.js';
import { createNativeSubstrate } from '../../dist-app/src/storage/native-substrate.js';
import { tokenForText } from '../../dist-app/src/storage/token.js';
import { documentNameFor } from '../../dist-app/src/storage/names.js';
import { fakeStoreFolder, ATOMIC_REFUSAL } from './lib/fake_store_folder.js';
import { createHash } from 'node:crypto';

const ID = '0123456789abcdef0123456789abcdef';
const ID2 = 'fedcba9876543210fedcba9876543210';
const KEY = documentNameFor(ID);
const doc = (tag, id = ID) => ({ identity: { id, schemaVersion: 1 }, tag });
const text = (tag, id = ID) => D.serialize(doc(tag, id));
const quiet = { warn() {}, error() {} };

describe('content tokens of large texts', () => {
  test("agree with the platform's SHA-256 and byte count, pieces cut anywhere among pairs and lone halves", () => {
    const piece = Math.floor((65536 - 64) / 3);
    for (const shift of [-2, -1, 0, 1]) {
      const lead = 'a'.repeat(piece + shift);
      const text = `${lead}😀${'é'.repeat(70000)}\ud800x${'界😀'.repeat(30000)}\udc00`;
      const bytes = Buffer.from(text, 'utf8');
      const expected = `sha256:${createHash('sha256').update(bytes).digest('hex')}:bytes:${bytes.length}`;
      assert.equal(tokenForText(text), expected, `shift ${shift}`);
    }
  });
});

describe('board sessions', () => {
  test('activations count up per session and per close; closed sessions refuse writes', () => {
    const start = currentActivation();
    const s = createSession({ identity: ID, key: KEY, token: 't0' });
    assert.equal(s.activation, start + 1);
    assert.equal(s.recordWrite('t1'), 1);
    assert.equal(s.token, 't1');
    assert.equal(s.stillCurrent(s.activation), true);
    assert.equal(s.close(), start + 2);
    assert.equal(s.stillCurrent(s.activation), false);
    assert.throws(() => s.recordWrite('t2'), { message: 'That board was closed while a save was still running.' });
  });

  test('a text this session wrote counts as its own while it is among the newest 256', () => {
    const substrate = createMemorySubstrate([[KEY, text('old')]]);
    const s = createSession({ identity: ID, key: KEY, token: tokenForText(text('start')) });
    s.recordWrite(tokenForText(text('old')));
    for (let i = 0; i < PRODUCED_LIMIT - 1; i++) s.recordWrite(`t${i}`);
    assert.equal(checkDisk(substrate, s, 'before-save').state, 'unchanged');
    s.recordWrite('one-more');
    assert.equal(checkDisk(substrate, s, 'before-save').state, 'changed');
  });

  test('a write that never landed puts the session back on the previous token', () => {
    const s = createSession({ identity: ID, key: KEY, token: 'a' });
    s.recordWrite('b');
    assert.equal(s.forgetWrite('b', 'a'), true);
    assert.equal(s.token, 'a');
    assert.equal(s.wroteToken('b'), false);
    s.recordWrite('c');
    assert.equal(s.forgetWrite('b', 'a'), false, 'a newer write stays');
    assert.equal(s.token, 'c');
  });
});

describe('save locks', () => {
  const other = (at) => JSON.stringify({ owner: 'someone-else', at });

  test("another page's claim 14,999 ms old is busy; 15,000 ms old, or dated in the future, is taken over", () => {
    const now = 1_000_000;
    const cases = [
      [now - (STALE_MS - 1), { ok: false, reason: 'busy', key: KEY, since: now - (STALE_MS - 1) }],
      [now - STALE_MS, { ok: true }],
      [now + 60_000, { ok: true }],
    ];
    for (const [at, expected] of cases) {
      const substrate = createMemorySubstrate([[KEY + LOCK_SUFFIX, other(at)]]);
      let ran = false;
      const out = withSaveLock(substrate, KEY, () => ((ran = true), { ok: true }), { now: () => now });
      assert.deepEqual(out, expected, `claimed at ${at - now} ms`);
      assert.equal(ran, expected.ok, `work ran for a claim at ${at - now} ms`);
      assert.equal(substrate.exists(KEY + LOCK_SUFFIX), !expected.ok, 'a lock taken over is removed afterwards');
    }
  });

  test('the lock is held during the work, removed after it, and a save inside a save is refused', () => {
    const substrate = createMemorySubstrate();
    let inner;
    const out = withSaveLock(substrate, 'Some\\Board/', () => {
      assert.equal(isHeldHere('some/board'), true);
      assert.equal(JSON.parse(substrate.read('some/board' + LOCK_SUFFIX)).owner, lockOwner());
      inner = withSaveLock(substrate, 'some/board', () => ({ ok: true }));
      return { ok: true, value: 1 };
    });
    assert.deepEqual(out, { ok: true, value: 1 });
    assert.deepEqual(inner, { ok: false, reason: 'lock-reentered', key: 'some/board' });
    assert.equal(isHeldHere('some/board'), false);
    assert.deepEqual(substrate.list(''), []);
    assert.equal(canonicalKey('A\\B//'), 'a/b');
  });

  test("over the desktop's compare-and-replace no lock file is written; a claim left by a closed page is not waited on", async () => {
    const folder = fakeStoreFolder();
    const substrate = createNativeSubstrate({
      call: folder.call,
      console: quiet,
      cells: new Map([[KEY + LOCK_SUFFIX, JSON.stringify({ owner: 'gone-1', at: Date.now() })]]),
      stamps: new Map(),
    });
    let inner;
    const out = withSaveLock(substrate, KEY, () => {
      inner = withSaveLock(substrate, KEY, () => ({ ok: true }));
      return { ok: true };
    });
    assert.deepEqual(out, { ok: true });
    assert.equal(inner.reason, 'lock-reentered', 'a save inside a save is still refused');
    await substrate.flush();
    assert.deepEqual(folder.calls, [], 'no native call at all');
  });

  test('unreadable claims count as none; a lock that cannot be written refuses in words', () => {
    for (const junk of ['not json', '{"owner":1,"at":2}', '{"owner":"x"}']) {
      const substrate = createMemorySubstrate([[KEY + LOCK_SUFFIX, junk]]);
      assert.deepEqual(
        withSaveLock(substrate, KEY, () => ({ ok: true })),
        { ok: true },
        junk,
      );
    }
    const refusing = createMemorySubstrate();
    refusing.write = () => {
      throw new Error('disk full');
    };
    const out = withSaveLock(refusing, KEY, () => ({ ok: true }));
    assert.deepEqual(out, { ok: false, reason: 'lock-write-failed', key: KEY, message: 'disk full' });
    assert.equal(lockSentence(out), 'The save lock could not be taken: disk full');
    assert.equal(
      lockSentence({ reason: 'busy' }),
      'Another window is saving this board right now. Nothing was lost — try again in a moment.',
    );
    assert.equal(lockSentence({ reason: 'odd' }), '');
  });
});

describe('disk checks', () => {
  const session = (tokenOf) => createSession({ identity: ID, key: KEY, token: tokenForText(tokenOf) });

  test('the states of the disk', () => {
    const cases = [
      ['unchanged', [[KEY, text('a')]], { state: 'unchanged', token: tokenForText(text('a')) }],
      ['gone', [], { state: 'gone' }],
      ['changed', [[KEY, text('b')]], { state: 'changed', text: text('b'), token: tokenForText(text('b')) }],
      ['not JSON', [[KEY, '{']], { state: 'changed', text: '{', token: tokenForText('{') }],
      [
        'another board',
        [[KEY, text('a', ID2)]],
        { state: 'identity-changed', found: ID2, token: tokenForText(text('a', ID2)) },
      ],
    ];
    for (const [what, files, expected] of cases) {
      assert.deepEqual(checkDisk(createMemorySubstrate(files), session(text('a')), 'before-save'), expected, what);
    }
    const stuck = createMemorySubstrate([
      [KEY, '{'],
      [`${KEY}.vantrel-rollback`, '{'],
    ]);
    assert.equal(checkDisk(stuck, session(text('a')), 'at-activation').state, 'unreconcilable');
    assert.throws(
      () => checkDisk(stuck, session(text('a')), 'whenever'),
      /"before-save" or "at-activation", not "whenever"/,
    );
    assert.deepEqual(CHECK_MOMENTS, ['before-save', 'at-activation']);
  });

  test('a disagreement is told on the page bus, then as a bad notice', () => {
    const heard = [];
    const store = { emit: (event, payload) => heard.push([event, payload]) };
    const said = raiseDisagreement(store, { state: 'gone' });
    assert.equal(said, disagreementSentence({ state: 'gone' }));
    assert.deepEqual(heard, [
      ['disagreement', { state: 'gone', text: said }],
      ['notice', { text: said, kind: 'bad' }],
    ]);
    assert.equal(
      disagreementSentence({ state: 'odd' }),
      'This board disagreed with what Vantrel last wrote, so the save was refused.',
    );
  });
});

describe('open decisions', () => {
  const envelope = { ok: true, envelope: { id: ID, schemaVersion: 1 } };
  test('adopt, known, moved, collide, refuse', () => {
    assert.deepEqual(decideOpen({ envelope, requestedKey: 'k' }), {
      action: 'open',
      mode: 'adopt',
      identity: ID,
      key: 'k',
      readOnly: false,
      from: null,
    });
    assert.equal(
      decideOpen({ envelope, requestedKey: 'k', known: { key: 'k', keyStillHasDocument: true } }).mode,
      'known-same-key',
    );
    assert.deepEqual(
      decideOpen({ envelope, requestedKey: 'k', known: { key: 'old', keyStillHasDocument: false }, writable: false }),
      {
        action: 'open',
        mode: 'known-moved',
        identity: ID,
        key: 'k',
        readOnly: true,
        from: 'old',
      },
    );
    assert.deepEqual(decideOpen({ envelope, requestedKey: 'k', known: { key: 'old', keyStillHasDocument: true } }), {
      action: 'collide',
      identity: ID,
      key: 'k',
      otherKey: 'old',
      choices: ['relink', 'fork', 'read-only'],
    });
    assert.equal(
      decideOpen({ envelope: { ok: false, reason: 'schema-newer' }, requestedKey: 'k' }).reason,
      'schema-newer',
    );
    assert.equal(decideOpen({ envelope, requestedKey: '' }).reason, 'no-location');
  });

  test('a collision is settled only over the bytes it was asked about', () => {
    const collide = decideOpen({ envelope, requestedKey: 'k', known: { key: 'old', keyStillHasDocument: true } });
    const pending = makePendingCollision(collide, { token: 't', identity: ID });
    const now = { token: 't', identity: ID };
    assert.deepEqual(applyCollisionChoice(pending, 'relink', now), {
      action: 'open',
      mode: 'relink',
      identity: ID,
      key: 'k',
      readOnly: false,
      from: 'old',
    });
    assert.deepEqual(applyCollisionChoice(pending, 'fork', now), { action: 'fork', forkOf: ID, key: 'k' });
    assert.equal(applyCollisionChoice(pending, 'read-only', now).readOnly, true);
    const refusals = [
      [null, 'relink', now, 'no-pending-collision'],
      [pending, 'relink', { token: 'u', identity: ID }, 'collision-stale-bytes'],
      [pending, 'relink', { token: 't', identity: ID2 }, 'collision-stale-identity'],
      [pending, 'merge', now, 'unknown-collision-choice'],
    ];
    for (const [p, choice, seen, reason] of refusals) {
      const out = applyCollisionChoice(p, choice, seen);
      assert.equal(out.reason, reason);
      assert.notEqual(decisionSentence(out), '');
    }
  });
});

describe('board operations', () => {
  test('create writes the board as two-space JSON with a final line feed; a taken key writes nothing', () => {
    const substrate = createMemorySubstrate();
    const made = D.createDocument(substrate, { roots: [], nodes: {} }, documentNameFor);
    assert.equal(made.ok, true);
    assert.equal(substrate.read(made.key), `${JSON.stringify(made.doc, null, 2)}\n`);
    assert.equal(made.session.token, tokenForText(substrate.read(made.key)));
    const taken = D.createDocument(substrate, { roots: [] }, () => made.key);
    assert.deepEqual(taken, { ok: false, reason: 'location-occupied', key: made.key });
    assert.deepEqual(substrate.list(''), [made.key]);
  });

  test('a save of a board whose identity changed in memory answers payload-identity-changed and writes nothing', () => {
    const substrate = createMemorySubstrate();
    const made = D.createDocument(substrate, { tag: 'a' }, documentNameFor);
    const before = substrate.read(made.key);
    const changed = { ...made.doc, identity: { id: ID2, schemaVersion: 1 } };
    assert.deepEqual(D.saveDocument(substrate, made.session, changed), {
      ok: false,
      reason: 'payload-identity-changed',
      expected: made.session.identity,
      found: ID2,
    });
    assert.equal(substrate.read(made.key), before);
    assert.deepEqual(substrate.list(''), [made.key]);
    const lost = { ...made.doc, identity: undefined };
    assert.equal(D.saveDocument(substrate, made.session, lost).reason, 'payload-envelope-invalid');
  });

  test('saves record their tokens; refusals come before any write', () => {
    const substrate = createMemorySubstrate();
    const made = D.createDocument(substrate, { tag: 'a' }, documentNameFor);
    const saved = D.saveDocument(substrate, made.session, { ...made.doc, tag: 'b' });
    assert.equal(saved.ok, true);
    assert.equal(saved.generation, 1);
    assert.equal(saved.settled, null);
    const cases = [
      ['no token', createSession({ identity: made.session.identity, key: made.key, token: ' ' }), 'token-missing'],
      [
        'read-only',
        createSession({ identity: made.session.identity, key: made.key, token: saved.token, readOnly: true }),
        'read-only',
      ],
    ];
    for (const [what, s, reason] of cases) assert.equal(D.saveDocument(substrate, s, made.doc).reason, reason, what);
    substrate.write(made.key, 'edited elsewhere');
    const disagree = D.saveDocument(substrate, made.session, made.doc);
    assert.equal(disagree.reason, 'disagreement');
    assert.equal(disagree.disk.state, 'changed');
    assert.equal(substrate.read(made.key), 'edited elsewhere');
    const cyclic = { ...made.doc };
    cyclic.self = cyclic;
    assert.equal(D.saveDocument(substrate, made.session, cyclic).reason, 'payload-unserializable');
  });

  test('a parked native failure makes the next save answer write-failed with it, without writing; the one after writes', async () => {
    const folder = fakeStoreFolder();
    const substrate = createNativeSubstrate({ call: folder.call, console: quiet, cells: new Map(), stamps: new Map() });
    const made = D.createDocument(substrate, { tag: 'a' }, documentNameFor);
    await made.settled;
    folder.faults.atomic = () => ATOMIC_REFUSAL;
    const first = D.saveDocument(substrate, made.session, { ...made.doc, tag: 'b' });
    assert.equal(first.ok, true, 'answered at once');
    const late = await first.settled;
    assert.equal(late.reason, 'rollback-write-failed');
    assert.equal(
      made.session.token,
      tokenForText(substrate.read(made.key)),
      'the session is back on what the disk holds',
    );
    folder.faults.atomic = null;
    const writes = folder.names('store_write_atomic').length;
    const second = D.saveDocument(substrate, made.session, { ...made.doc, tag: 'c' });
    assert.deepEqual(second, { ok: false, reason: 'write-failed', detail: late });
    assert.equal(folder.names('store_write_atomic').length, writes);
    assert.equal(
      D.documentSentence(second),
      'This board could not be written: Is a directory. The previous board is intact.',
    );
    assert.doesNotMatch(D.documentSentence(second), /\.\.$/);
    const third = D.saveDocument(substrate, made.session, { ...made.doc, tag: 'c' });
    assert.equal(third.ok, true);
    assert.equal((await third.settled).ok, true);
    assert.equal(JSON.parse(folder.disk.get(made.key)).tag, 'c');
  });

  test('open: adopt a board, refuse what cannot be read, collide with a board known elsewhere', () => {
    const substrate = createMemorySubstrate([
      [KEY, text('a')],
      ['bad.vantrel.json', '{'],
      ['newer.vantrel.json', JSON.stringify({ identity: { id: ID2, schemaVersion: 2 } })],
    ]);
    const opened = D.openDocument(substrate, KEY, () => null);
    assert.equal(opened.ok, true);
    assert.equal(opened.mode, 'adopt');
    assert.deepEqual(opened.doc, doc('a'));
    assert.equal(opened.session.token, tokenForText(text('a')));
    assert.deepEqual(D.openDocument(substrate, 'bad.vantrel.json'), { ok: false, reason: 'not-json' });
    assert.equal(D.openDocument(substrate, 'none.vantrel.json').reason, 'absent');
    assert.equal(D.openDocument(substrate, 'newer.vantrel.json').reason, 'schema-newer');
    const collide = D.openDocument(substrate, KEY, () => ({ key: 'elsewhere', keyStillHasDocument: true }));
    assert.equal(collide.reason, 'collision');
    assert.equal(collide.decision.otherKey, 'elsewhere');
  });

  test('save as, fork and close', () => {
    const substrate = createMemorySubstrate([[KEY, text('a')]]);
    const opened = D.openDocument(substrate, KEY, () => null);
    const taken = D.saveDocumentAs(substrate, opened.session, opened.doc, KEY);
    assert.equal(taken.reason, 'location-occupied');
    assert.equal(taken.activeKeyUnchanged, KEY);
    const moved = D.saveDocumentAs(substrate, opened.session, opened.doc, 'copy.vantrel.json');
    assert.equal(moved.ok, true);
    assert.equal(moved.session.identity, ID);
    assert.equal(opened.session.open, false);
    const fork = D.forkDocument(substrate, opened.doc, ID, documentNameFor);
    assert.equal(fork.doc.identity.forkOf, ID);
    assert.notEqual(fork.doc.identity.id, ID);
    assert.deepEqual(D.closeDocument(fork.session).ok, true);
  });

  test('sentences', () => {
    assert.equal(
      D.documentSentence({ reason: 'payload-identity-changed' }),
      'The board in memory now claims a different identity than the one that was opened, so the save was refused.',
    );
    assert.equal(D.documentSentence({ reason: 'odd' }), '');
  });
});

describe('browser file door', async () => {
  const F = await import('../../dist-app/src/storage/filedoor.js');

  function fakeHandle({ permission = 'granted', garble = false, failWrite = null } = {}) {
    const file = { text: '', lastModified: 7 };
    return {
      file,
      name: 'plan.json',
      requestPermission: async () => permission,
      getFile: async () => ({ text: async () => file.text, lastModified: file.lastModified }),
      createWritable: async () => {
        let next = '';
        return {
          write: async (t) => {
            if (failWrite) throw new Error(failWrite);
            next += t;
          },
          close: async () => {
            file.text = garble ? `${next}!` : next;
          },
          abort: async () => {},
        };
      },
    };
  }

  test('writes one at a time, reads back and answers the token; refusals in words', async () => {
    const handle = fakeHandle();
    const door = F.createFileDoor(handle);
    const [a, b] = await Promise.all([door.write('one'), door.write('two')]);
    assert.deepEqual([a.token, b.token], [tokenForText('one'), tokenForText('two')]);
    assert.equal(await door.read(), 'two');
    assert.equal(await door.stamp(), 7);
    assert.deepEqual(await F.createFileDoor(fakeHandle({ permission: 'denied' })).write('x'), {
      ok: false,
      reason: 'permission-refused',
    });
    assert.deepEqual(await F.createFileDoor(fakeHandle({ garble: true })).write('x'), {
      ok: false,
      reason: 'verification-failed',
    });
    const failed = await F.createFileDoor(fakeHandle({ failWrite: 'disk gone' })).write('x');
    assert.deepEqual(failed, { ok: false, reason: 'write-failed', message: 'disk gone' });
    assert.equal(
      F.fileDoorSentence(failed, 'plan.json'),
      'plan.json could not be written: disk gone. The previous file is intact.',
    );
    assert.equal(
      F.fileDoorSentence({ reason: 'permission-refused' }),
      'Vantrel does not have permission to write that file, so nothing was saved.',
    );
  });

  test('a checked write goes only over a file this session knows', async () => {
    const handle = fakeHandle();
    handle.file.text = 'start';
    const door = F.createFileDoor(handle);
    const session = createSession({ identity: ID, key: 'plan.json', token: tokenForText('start') });
    assert.equal((await door.checkedWrite(session, 'mine')).ok, true);
    assert.equal(session.token, tokenForText('mine'));
    handle.file.text = 'theirs';
    const refused = await door.checkedWrite(session, 'mine again');
    assert.equal(refused.reason, 'disagreement');
    assert.equal(refused.disk.text, 'theirs');
    assert.equal(handle.file.text, 'theirs');
    const blank = createSession({ identity: ID, key: 'plan.json', token: '' });
    assert.deepEqual(await door.checkedWrite(blank, 'x'), { ok: false, reason: 'token-missing' });
  });

  test('pickers: refused without them, names cleaned', async () => {
    assert.equal(F.fileDoorAvailable({}), false);
    await assert.rejects(F.chooseSaveHandle('x', {}), {
      message: 'This browser cannot save to a file directly. Use Export instead.',
    });
    await assert.rejects(F.chooseOpenHandle({}), {
      message: 'This browser cannot open a file directly. Use Import instead.',
    });
    let asked;
    const scope = { showSaveFilePicker: async (o) => ((asked = o), 'handle'), showOpenFilePicker: async () => ['h'] };
    assert.equal(await F.chooseSaveHandle('a/b: c', scope), 'handle');
    assert.equal(asked.suggestedName, 'a_b_ c');
    assert.deepEqual(asked.types, [{ description: 'Vantrel board', accept: { 'application/json': ['.json'] } }]);
    assert.equal(await F.chooseOpenHandle(scope), 'h');
    assert.equal(F.suggestedFileName(''), 'board');
  });
});
