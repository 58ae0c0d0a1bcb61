import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import * as E from '../../dist-app/src/storage/envelope.js';
import * as N from '../../dist-app/src/storage/names.js';
import * as T from '../../dist-app/src/storage/token.js';
import { sha256Text, sha256Bytes, utf8 } from '../../dist-app/src/storage/sha256.js';
import * as A from '../../dist-app/src/storage/atomic.js';

const ID = '0123456789abcdef0123456789abcdef';
const ID2 = 'fedcba9876543210fedcba9876543210';

describe('envelope', () => {
  test('identities', () => {
    assert.equal(E.isIdentityId(ID), true);
    assert.equal(E.isIdentityId(ID + '\n'), false);
    assert.equal(E.isIdentityId('0'.repeat(32)), false);
    assert.equal(E.isIdentityId(ID.toUpperCase()), false);
    assert.equal(E.isIdentityId(5), false);
  });

  test('minting from the random source, and its refusals', () => {
    assert.equal(E.mintIdentity({ getRandomValues: (a) => a.fill(1) }), '01'.repeat(16));
    assert.throws(() => E.mintIdentity(null), {
      message: 'This browser has no cryptographic random source, so a board identity cannot be created.',
    });
    assert.throws(() => E.mintIdentity({ getRandomValues: (a) => a.fill(0) }), {
      message: 'The random source produced an unusable board identity.',
    });
    assert.match(E.mintIdentity(), /^[0-9a-f]{32}$/);
    assert.deepEqual(E.mintEnvelope(ID, { getRandomValues: (a) => a.fill(2) }), {
      id: '02'.repeat(16),
      schemaVersion: 1,
      forkOf: ID,
    });
    assert.deepEqual(Object.keys(E.mintEnvelope()), ['id', 'schemaVersion']);
    assert.throws(() => E.mintEnvelope('nope'), { message: 'That fork provenance is not a board identity.' });
    assert.throws(() => E.mintEnvelope('01'.repeat(16), { getRandomValues: (a) => a.fill(1) }), {
      message: 'A fork cannot name itself as its own source.',
    });
  });

  const reads = [
    ['not a document', [], { ok: false, reason: 'not-a-document' }],
    ['absent', { identity: null }, { ok: false, reason: 'envelope-absent' }],
    ['not an object', { identity: [1] }, { ok: false, reason: 'envelope-malformed' }],
    ['schema 0', { identity: { id: ID, schemaVersion: 0 } }, { ok: false, reason: 'envelope-malformed' }],
    [
      'newer with an extra key',
      { identity: { id: 'x', schemaVersion: 2, extra: 1 } },
      { ok: false, reason: 'schema-newer', found: 2, supported: 1 },
    ],
    ['bad id', { identity: { id: ID.toUpperCase(), schemaVersion: 1 } }, { ok: false, reason: 'envelope-malformed' }],
    [
      'fork of itself',
      { identity: { id: ID, schemaVersion: 1, forkOf: ID } },
      { ok: false, reason: 'fork-provenance-invalid' },
    ],
    [
      'text schema, extra key dropped',
      { identity: { id: ID, schemaVersion: '1', extra: 1 } },
      { ok: true, envelope: { id: ID, schemaVersion: 1 } },
    ],
    [
      'fork null',
      { identity: { id: ID, schemaVersion: 1, forkOf: null } },
      { ok: true, envelope: { id: ID, schemaVersion: 1 } },
    ],
    [
      'fork',
      { identity: { id: ID, schemaVersion: 1, forkOf: ID2 } },
      { ok: true, envelope: { id: ID, schemaVersion: 1, forkOf: ID2 } },
    ],
  ];
  for (const [name, doc, expected] of reads)
    test(`read: ${name}`, () => assert.deepEqual(E.readEnvelope(doc), expected));

  test('newer schema in text, sentences, writing', () => {
    assert.equal(E.newerSchemaIn('{"identity":{"schemaVersion":3}}'), 3);
    assert.equal(E.newerSchemaIn('{"identity":{"schemaVersion":1}}'), null);
    assert.equal(E.newerSchemaIn('not json'), null);
    assert.equal(
      E.envelopeSentence({ reason: 'schema-newer', found: 2, supported: 1 }),
      'That board was written by a newer version of Vantrel (schema 2, this build reads 1). It was left untouched.',
    );
    assert.equal(
      E.envelopeSentence({ reason: 'envelope-malformed' }),
      'That file’s board identity is malformed, so it cannot be opened.',
    );
    assert.equal(E.envelopeSentence({ reason: 'toString' }), 'That board could not be identified.');
    const doc = { identity: { old: 1 }, rev: 3 };
    const out = E.writeEnvelope(doc, { id: ID, schemaVersion: 1, forkOf: null, extra: 2 });
    assert.deepEqual(out, { identity: { id: ID, schemaVersion: 1 }, rev: 3 });
    assert.deepEqual(doc.identity, { old: 1 });
    assert.throws(() => E.writeEnvelope([], { id: ID, schemaVersion: 1 }), {
      message: 'An envelope can only be written into a document object.',
    });
    assert.throws(() => E.writeEnvelope({}, { id: 'x', schemaVersion: 1 }), {
      message: 'That envelope carries no usable board identity.',
    });
    assert.throws(() => E.writeEnvelope({}, { id: ID, schemaVersion: 2 }), {
      message: 'That envelope is not this build’s schema version.',
    });
    assert.throws(() => E.writeEnvelope({}, { id: ID, schemaVersion: 1, forkOf: ID }), {
      message: 'That fork provenance is not usable.',
    });
  });
});

describe('digests and tokens', () => {
  test("SHA-256 agrees with the platform's for assorted lengths", () => {
    for (const n of [0, 1, 55, 56, 63, 64, 65, 119, 1000, 100000]) {
      const text = 'é'.repeat(n % 7) + 'a'.repeat(n);
      assert.equal(sha256Text(text), createHash('sha256').update(text, 'utf8').digest('hex'), `length ${n}`);
    }
    assert.equal(sha256Bytes([97, 98, 99]), 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad');
    assert.deepEqual([...utf8('é')], [0xc3, 0xa9]);
  });

  test('SHA-256 of texts and bytes larger than its buffer, split anywhere, even inside a surrogate pair', () => {
    // the text is encoded in pieces of 87,360 units into a buffer of 262,144 bytes
    const cases = [
      'x'.repeat(87359) + '😀' + 'y',
      'é'.repeat(131071) + '😀'.repeat(3) + 'z'.repeat(70000),
      '😀'.repeat(70000) + '\ud83d',
      'a\udc00b' + '€'.repeat(100000),
    ];
    for (const text of cases) {
      const bytes = new TextEncoder().encode(text);
      const want = createHash('sha256').update(bytes).digest('hex');
      assert.equal(sha256Text(text), want, `text of ${text.length} units`);
      assert.equal(sha256Bytes(bytes), want, `${bytes.length} bytes`);
    }
  });

  test('tokens', () => {
    assert.equal(T.tokenForText(''), 'sha256:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855:bytes:0');
    assert.match(T.tokenForText('é'), /:bytes:2$/);
    assert.equal(T.isTokenShaped(T.tokenForText('x')), true);
    assert.equal(T.isTokenShaped(T.tokenForText('x').replace(':bytes:1', ':bytes:01')), false);
    assert.equal(T.isBlankToken('  '), true);
    assert.equal(T.isBlankToken(null), true);
    assert.deepEqual(T.compareToken(' ', 'a'), { ok: false, reason: 'token-missing', expected: '', actual: 'a' });
    assert.deepEqual(T.compareToken('a', 'a'), { ok: true, reason: 'match', expected: 'a', actual: 'a' });
    assert.deepEqual(T.compareToken('a', 'b'), { ok: false, reason: 'token-mismatch', expected: 'a', actual: 'b' });
  });

  test("the token made by the engine's digest is the page's own, value and text form", async () => {
    const texts = ['', 'é', 'x'.repeat(87359) + '😀y', '😀'.repeat(70000) + '\ud83d', 'a\udc00b' + '€'.repeat(100000)];
    for (const text of texts) {
      const soon = await T.tokenOfTextSoon(text);
      assert.equal(soon, T.tokenForText(text), `text of ${text.length} units`);
      assert.equal(T.tokenOfText(text), soon, 'a save finds it without hashing again');
    }
    // Without the engine's digest (no secure context) it is the page's own.
    const subtle = Object.getOwnPropertyDescriptor(globalThis, 'crypto');
    Object.defineProperty(globalThis, 'crypto', { value: {}, configurable: true });
    try {
      assert.equal(await T.tokenOfTextSoon('plain ü'), T.tokenForText('plain ü'));
    } finally {
      Object.defineProperty(globalThis, 'crypto', subtle);
    }
  });
});

describe('names', () => {
  test('working copies', () => {
    N.resetTempNames({ writerId: 'w1' });
    assert.equal(N.tempNameFor('b.vantrel.json', 1234), 'b.vantrel.json.vantrel-tmp-w1-1-1234');
    assert.equal(N.tempNameFor('b.vantrel.json', 99), 'b.vantrel.json.vantrel-tmp-w1-2-99');
    assert.deepEqual(N.readTempName('b.vantrel.json.vantrel-tmp-w1-2-99'), {
      target: 'b.vantrel.json',
      writerId: 'w1',
      counter: 2,
      atMs: 99,
    });
    assert.equal(N.readTempName('b.vantrel.json.vantrel-tmp-4411-7'), null);
    assert.equal(N.isTempName('b.vantrel.json.vantrel-tmp-4411-7'), true);
    assert.equal(N.isTempName('b.vantrel-tmp'), true);
    assert.equal(N.isTempName('b.json'), false);
    assert.equal(N.readTempName('b.vantrel-tmp--1-2'), null);
    const drawn = N.resetTempNames({ random: { getRandomValues: (a) => a.fill(0xffffffff) } });
    assert.equal(drawn, (0xffffffff).toString(36));
  });

  test('other names', () => {
    assert.equal(N.rollbackNameFor('a'), 'a.vantrel-rollback');
    const digest = sha256Text('bad');
    assert.equal(N.rejectedNameFor('a', 'bad'), `a.vantrel-rejected-${digest.slice(0, 16)}`);
    const taken = new Set([`a.vantrel-rejected-${digest.slice(0, 16)}`, `a.vantrel-rejected-${digest.slice(0, 16)}-1`]);
    assert.equal(
      N.rejectedNameFor('a', 'bad', (n) => taken.has(n)),
      `a.vantrel-rejected-${digest.slice(0, 16)}-2`,
    );
    assert.equal(N.documentNameFor(ID), `${ID}.vantrel.json`);
    assert.equal(N.isDocumentName('.vantrel.json'), false);
    assert.equal(N.isDocumentName('x.vantrel.json'), true);
    assert.equal(N.isAnyChatLogName('b.chatlog-1.json'), true);
    assert.equal(N.ORPHAN_TEMP_AGE_MS, 43200000);
  });
});

// A memory substrate whose operations can be made to fail or to forget.
function substrate(seed = {}) {
  const cells = new Map(Object.entries(seed));
  const faults = { write: null, forget: null };
  return {
    cells,
    faults,
    read: (name) => (cells.has(name) ? cells.get(name) : null),
    write(name, text) {
      if (faults.write && faults.write(name)) throw new Error(`disk refused ${name}`);
      if (faults.forget && faults.forget(name)) return;
      cells.set(name, text);
    },
    remove: (name) => cells.delete(name),
    exists: (name) => cells.has(name),
    list: (scan) => [...cells.keys()].filter((n) => n.startsWith(scan)).sort(),
  };
}

const board = (name) => JSON.stringify({ identity: { id: ID, schemaVersion: 1 }, name });
const F = 'f.vantrel.json';
const RB = `${F}.vantrel-rollback`;

describe('validity and settling', () => {
  test('document validity', () => {
    assert.deepEqual(A.documentValidity(null), { valid: false, reason: 'absent' });
    assert.deepEqual(A.documentValidity('{"identity":{"schemaVersion":2}}'), {
      valid: false,
      reason: 'schema-newer',
      found: 2,
    });
    assert.equal(A.documentValidity('{').reason, 'not-json');
    assert.deepEqual(A.documentValidity('{}'), {
      valid: false,
      reason: 'envelope-absent',
      detail: 'That file has no board identity, so it is not a Vantrel board.',
    });
    assert.deepEqual(A.documentValidity(board('x')), { valid: true, envelope: { id: ID, schemaVersion: 1 } });
  });

  const cases = [
    ['nothing to settle', { [F]: board('live') }, { ok: true, action: 'nothing-to-do' }, { [F]: board('live') }],
    [
      'live absent: the rollback comes back unverified',
      { [RB]: 'anything' },
      { ok: true, action: 'restored-rollback' },
      { [F]: 'anything' },
    ],
    [
      'live valid',
      { [F]: board('live'), [RB]: board('old') },
      { ok: true, action: 'kept-live' },
      { [F]: board('live') },
    ],
    [
      'both invalid',
      { [F]: '{', [RB]: '[]' },
      { ok: false, action: 'stopped', reason: 'no-valid-copy', live: 'not-json', rollback: 'not-a-document' },
      { [F]: '{', [RB]: '[]' },
    ],
    [
      'newer live',
      { [F]: '{"identity":{"schemaVersion":4}}', [RB]: board('old') },
      { ok: false, action: 'stopped', reason: 'schema-newer', where: 'live', found: 4 },
      { [F]: '{"identity":{"schemaVersion":4}}', [RB]: board('old') },
    ],
  ];
  for (const [name, seed, expected, after] of cases) {
    test(name, () => {
      const s = substrate(seed);
      const out = A.reconcile(s, F);
      for (const [k, v] of Object.entries(expected)) assert.deepEqual(out[k], v, k);
      assert.deepEqual(Object.fromEntries(s.cells), after);
    });
  }

  test('a valid rollback beside a broken file is promoted; the broken copy is preserved', () => {
    const rejected = N.rejectedNameFor(F, '{broken');
    const s = substrate({ [F]: '{broken', [RB]: board('old'), [rejected]: 'taken' });
    const out = A.reconcile(s, F);
    assert.deepEqual(out, { ok: true, action: 'promoted-rollback', survivor: F, preserved: [`${rejected}-1`] });
    assert.equal(s.cells.get(F), board('old'));
    assert.equal(s.cells.get(`${rejected}-1`), '{broken');
    assert.equal(s.cells.has(RB), false);
  });

  test('reading with recovery', () => {
    assert.deepEqual(A.readReconciled(substrate({ [RB]: 't' }), F), {
      ok: true,
      text: 't',
      reconciled: 'restored-rollback',
    });
    assert.deepEqual(A.readReconciled(substrate({}), F), { ok: false, reason: 'absent' });
    assert.equal(A.readReconciled(substrate({ [F]: '{', [RB]: '{' }), F).reason, 'unreconcilable');
    assert.equal(A.readReconciled({ readReconciledText: () => 'delegated' }, F), 'delegated');
  });
});

describe('crash-safe writes', () => {
  test('a fresh file, then a replacement; no copies left behind', () => {
    const s = substrate();
    assert.deepEqual(A.writeAtomic(s, F, board('one')), { ok: true, survivor: F });
    assert.deepEqual(A.writeAtomic(s, F, board('two')), { ok: true, survivor: F });
    assert.deepEqual([...s.cells.keys()], [F]);
    assert.equal(s.cells.get(F), board('two'));
  });

  const failures = [
    ['the working copy fails', (n) => n.includes('.vantrel-tmp'), null, 'temp-write-failed', F],
    ['the rollback copy fails', (n) => n.endsWith('.vantrel-rollback'), null, 'rollback-write-failed', F],
    ['the working copy is forgotten', null, (n) => n.includes('.vantrel-tmp'), 'temp-not-durable', F],
  ];
  for (const [name, write, forget, reason, survivor] of failures) {
    test(name, () => {
      const s = substrate({ [F]: board('old') });
      s.faults.write = write;
      s.faults.forget = forget;
      const out = A.writeAtomic(s, F, board('new'));
      assert.equal(out.ok, false);
      assert.equal(out.reason, reason);
      assert.equal(out.survivor, survivor);
      assert.deepEqual([...s.cells.keys()], [F]);
      assert.equal(s.cells.get(F), board('old'));
      assert.match(A.writeSentence(out), /The previous board is intact\.$/);
    });
  }

  test('the promotion fails: the previous text is restored', () => {
    const s = substrate({ [F]: board('old') });
    let writes = 0;
    s.faults.write = (n) => n === F && ++writes === 1;
    const out = A.writeAtomic(s, F, board('new'));
    assert.deepEqual(out, {
      ok: false,
      reason: 'promote-failed',
      message: `disk refused ${F}`,
      survivor: F,
      note: 'the previous board was restored',
    });
    assert.equal(s.cells.get(F), board('old'));
    assert.equal(
      A.writeSentence(out),
      `This board could not be replaced: disk refused ${F}. The previous board is intact. The previous board was restored.`,
    );
  });

  test('the promotion and the restore both fail: the rollback copy survives and says so', () => {
    const s = substrate({ [F]: board('old') });
    s.faults.write = (n) => n === F;
    const out = A.writeAtomic(s, F, board('new'));
    assert.equal(out.survivor, RB);
    assert.equal(out.note, `the previous board is at ${RB} because the restore failed: disk refused ${F}`);
    assert.equal(s.cells.get(RB), board('old'));
  });

  test('a new file whose promotion fails leaves nothing', () => {
    const s = substrate();
    s.faults.write = (n) => n === F;
    const out = A.writeAtomic(s, F, board('new'));
    assert.equal(out.reason, 'promote-failed');
    assert.equal(out.survivor, 'none');
    assert.deepEqual([...s.cells.keys()], []);
    assert.match(A.writeSentence(out), /Nothing was written and no copy was destroyed\.$/);
  });

  test('an unsettled file is not written', () => {
    const s = substrate({ [F]: '{', [RB]: '{' });
    const out = A.writeAtomic(s, F, board('new'));
    assert.equal(out.reason, 'unreconcilable');
    assert.equal(s.cells.get(F), '{');
    assert.equal(
      A.writeSentence(out),
      'This board was left half-replaced by an earlier interruption and no copy could be verified, so nothing was written. Both copies were preserved.',
    );
  });

  test('sweeping: old working copies of other page loads only', () => {
    N.resetTempNames({ writerId: 'me' });
    const now = 100000000;
    const s = substrate({
      'a.vantrel-tmp-other-1-0': 'x',
      [`a.vantrel-tmp-other-2-${now - 1000}`]: 'young',
      'a.vantrel-tmp-me-1-0': 'mine',
      'a.vantrel-tmp-4411-7': 'native',
    });
    assert.deepEqual(A.sweepOrphanTemps(s, now), ['a.vantrel-tmp-other-1-0']);
    assert.equal(s.cells.size, 3);
    assert.equal(A.sweepOrphanTemps({ sweepTemps: () => ['n'] }, now)[0], 'n');
  });

  test('sentences', () => {
    assert.equal(A.writeSentence({ ok: true }), '');
    assert.equal(A.writeSentence({ ok: false, reason: 'odd' }), '');
    assert.equal(
      A.writeSentence({ ok: false, reason: 'native-unreachable', message: 'gone.', survivor: F }, 'history'),
      'This history was not written to disk because Vantrel could not reach its own desktop half: gone. The previous history is intact.',
    );
    assert.equal(
      A.writeSentence({ ok: false, reason: 'temp-not-durable', survivor: 'none' }),
      'This board could not be written — storage accepted the working copy but did not keep it. Nothing was written and no copy was destroyed.',
    );
  });
});
