import { describe, test, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import * as B from '../../dist-app/src/export/bundle.js';
import * as S from '../../dist-app/src/storage/save-copy.js';
import { zipStore } from '../../dist-app/src/export/zip.js';

const ref = (c) => `sha256:${c.repeat(64)}`;
const A = ref('a'),
  Bf = ref('b'),
  C = ref('c');
const ID = '0123456789abcdef0123456789abcdef';
const board = (extra = {}) => ({
  identity: { schemaVersion: 1, id: ID },
  rev: 7,
  settings: { name: '  Trip plan ' },
  nodes: {
    n1: { type: 'image', payload: { assetRef: A }, attach: [{ ref: Bf }, { ref: 'sha256:XYZ' }] },
    n2: { type: 'pdf', payload: { assetRef: 'not a ref' }, attach: [{ ref: A }, { ref: C }] },
    n3: { type: 'concept' },
  },
  ...extra,
});
const enc = (t) => new TextEncoder().encode(t);
const zip = (entries) => zipStore(entries);

describe('plan', () => {
  test("references in the board's order, once each, only well-formed", () => {
    assert.deepEqual(B.collectAssetRefs(board()), [A, Bf, C]);
    assert.deepEqual(B.collectAssetRefs(null), []);
    assert.equal(B.assetPath(A), `media/${'a'.repeat(64)}`);
    assert.throws(() => B.assetPath('sha256:AB'), {
      message: '"sha256:AB" is not a content ref, so it has no place in a bundle.',
    });
  });

  test('manifest keys in order, rows from what the store reports, entries manifest-board-media', () => {
    const infos = { [A]: { mime: 'image/png', kind: 'image', byteLength: 10 }, [C]: {} };
    const plan = B.bundlePlan({ doc: board(), infos, at: Date.UTC(2026, 0, 2, 3, 4, 5, 6) });
    assert.deepEqual(Object.keys(plan.manifest), [
      'format',
      'version',
      'board',
      'name',
      'identity',
      'rev',
      'createdAt',
      'assets',
      'missing',
    ]);
    assert.deepEqual(plan.manifest, {
      format: 'vantrel-bundle',
      version: 1,
      board: 'board.json',
      name: 'Trip plan',
      identity: ID,
      rev: 7,
      createdAt: '2026-01-02T03:04:05.006Z',
      assets: [
        { ref: A, path: `media/${'a'.repeat(64)}`, mime: 'image/png', kind: 'image', byteLength: 10 },
        {
          ref: C,
          path: `media/${'c'.repeat(64)}`,
          mime: 'application/octet-stream',
          kind: 'attachment',
          byteLength: 0,
        },
      ],
      missing: [Bf],
    });
    assert.deepEqual(plan.missing, [Bf]);
    assert.equal(plan.bytes, 10);
    assert.deepEqual(
      plan.entries.map((e) => [e.name, e.assetRef]),
      [
        ['manifest.json', null],
        ['board.json', null],
        [`media/${'a'.repeat(64)}`, A],
        [`media/${'c'.repeat(64)}`, C],
      ],
    );
    assert.equal(plan.entries[0].text, `${JSON.stringify(plan.manifest, null, 2)}\n`);
    assert.equal(plan.entries[1].text, `${JSON.stringify(board(), null, 2)}\n`);
    const map = B.bundlePlan({ doc: board({ rev: undefined, settings: {} }), infos: new Map([[A, { mime: '' }]]) });
    assert.equal(map.manifest.name, 'board');
    assert.equal(map.manifest.rev, 0);
    assert.equal(map.manifest.assets[0].mime, '');
    assert.throws(() => B.bundlePlan({ doc: { nodes: {} }, infos: {} }), {
      message: 'That board has no identity envelope, so it cannot be bundled.',
    });
  });

  test('stale reasons, first match', () => {
    const seal = B.sealBoard(board());
    assert.ok(Object.isFrozen(seal));
    const cases = [
      [{}, board(), 'That bundle lost track of which board it was for, so nothing was written.'],
      [
        seal,
        board({ identity: { id: 'f'.repeat(32) }, rev: 9 }),
        'A different board is open now, so no bundle was written.',
      ],
      [
        seal,
        board({ rev: 8 }),
        'The board changed while that dialog was open, so no bundle was written — open Export again.',
      ],
      [
        seal,
        board({ nodes: { n1: { payload: { assetRef: A } } } }),
        'The files on this board changed while that dialog was open, so no bundle was written.',
      ],
      [seal, board(), null],
    ];
    for (const [s, doc, expected] of cases) assert.equal(B.staleReason(s, doc), expected);
  });
});

describe('writing again when files vanish', () => {
  const infos = {
    [A]: { mime: 'image/png', kind: 'image', byteLength: 3 },
    [Bf]: { byteLength: 4 },
    [C]: { byteLength: 5 },
  };

  test('a planned file the writer lost is planned out and the bundle written again', async () => {
    const seen = [];
    const out = await B.writeBundle({
      doc: board(),
      infos,
      write: async (entries, attempt) => {
        seen.push(entries.map((e) => e.name));
        return { path: '/x.vanbundle', missing: attempt === 1 ? [Bf] : [] };
      },
    });
    assert.equal(seen.length, 2);
    assert.equal(seen[1].length, 4);
    assert.deepEqual(out.plan.manifest.missing, [Bf]);
    assert.deepEqual(
      out.plan.manifest.assets.map((r) => r.ref),
      [A, C],
    );
  });

  test('cancelled answers null; files that keep vanishing stop after a few tries', async () => {
    assert.equal(await B.writeBundle({ doc: board(), infos, write: async () => null }), null);
    let calls = 0;
    const vanish = [A, Bf, C];
    await assert.rejects(B.writeBundle({ doc: board(), infos, write: async () => ({ missing: [vanish[calls++]] }) }), {
      message: "The board's files kept disappearing while the bundle was written, so it was not finished.",
    });
    assert.equal(calls, B.WRITE_ATTEMPTS);
  });
});

describe('reading', () => {
  const manifest = (extra = {}) => ({
    format: 'vantrel-bundle',
    version: 1,
    board: 'board.json',
    assets: [],
    missing: [],
    ...extra,
  });

  test('bundle head sentences in order', () => {
    const cases = [
      [{ manifest: '{', board: '{}' }, 'That bundle manifest is not JSON, so the bundle is damaged.'],
      [{ manifest: JSON.stringify({ format: 'zip' }), board: '{}' }, 'That file is not a Vantrel bundle.'],
      [
        { manifest: JSON.stringify(manifest({ version: 2 })), board: '{}' },
        'That bundle is version 2 and this build writes version 1.',
      ],
      [
        { manifest: JSON.stringify(manifest({ version: 'x' })), board: '{}' },
        'That bundle is version x and this build writes version 1.',
      ],
      [
        { manifest: JSON.stringify(manifest()), board: '' },
        'That bundle carries no board, so there is nothing to read.',
      ],
      [
        { manifest: JSON.stringify(manifest()), board: '{nope' },
        'The board inside that bundle is not JSON, so the bundle is damaged.',
      ],
    ];
    for (const [head, sentence] of cases) assert.throws(() => B.readBundleHead(head), { message: sentence }, sentence);
    assert.deepEqual(B.readBundleHead({ manifest: JSON.stringify(manifest({ version: '1' })), board: '{}' }), {
      manifest: manifest({ version: '1' }),
      board: '{}',
    });
  });

  test('a bundle in memory: sentences in order, the last entry of a name wins', () => {
    const row = { ref: A, path: 'media/a', mime: 'image/png', kind: 'image', byteLength: 3 };
    const entries = (m, more = []) => [
      { name: 'manifest.json', bytes: enc(JSON.stringify(m)) },
      { name: 'board.json', bytes: enc('{}') },
      ...more,
    ];
    const cases = [
      [[{ name: 'board.json', bytes: enc('{}') }], 'That file has no bundle manifest, so it is not a bundle.'],
      [
        [{ name: 'manifest.json', bytes: new Uint8Array([0xff]) }],
        'That bundle manifest is not JSON, so the bundle is damaged.',
      ],
      [entries({ format: 'x' }), 'That file is not a Vantrel bundle.'],
      [entries(manifest({ version: 2 })), 'That bundle is version 2 and this build writes version 1.'],
      [entries(manifest({ board: ' board.json ' })), 'That bundle carries no board, so there is nothing to read.'],
      [
        [...entries(manifest()), { name: 'board.json', bytes: enc('[') }],
        'The board inside that bundle is not JSON, so the bundle is damaged.',
      ],
      [entries(manifest({ assets: [row] })), 'That bundle names "media/a" in its manifest but does not carry it.'],
      [
        entries(manifest({ assets: [row] }), [{ name: 'media/a', bytes: enc('abcd') }]),
        '"media/a" is 4 bytes and its manifest says 3.',
      ],
    ];
    for (const [list, sentence] of cases) assert.throws(() => B.readBundle(zip(list)), { message: sentence }, sentence);
    const ok = B.readBundle(
      zip(entries(manifest({ board: 5, assets: [row] }), [{ name: 'media/a', bytes: enc('abc') }])),
    );
    assert.deepEqual(ok.doc, {});
    assert.deepEqual(
      ok.assets.map((a) => [a.ref, a.path, a.mime, a.kind, a.bytes.length]),
      [[A, 'media/a', 'image/png', 'image', 3]],
    );
  });
});

describe('restore reports', () => {
  const rows = [
    { ref: A, path: 'media/a', byteLength: 3 },
    { ref: Bf, path: 'media/b', byteLength: 4 },
    { ref: C, path: 'media/c', byteLength: 5 },
  ];
  const manifest = { assets: rows, missing: [ref('d')] };

  test("missing files: the writer's, the failed, the mismatched; contradictions fail the import", () => {
    const report = {
      restored: [
        { name: 'media/a', assetRef: A, byteLength: 3 },
        { name: 'media/c', assetRef: ref('e'), byteLength: 5 },
      ],
      failed: [{ name: 'media/b', reason: '"media/b" failed its zip checksum, so the file is damaged.' }],
    };
    assert.deepEqual(B.readBundleRestored(manifest, report).missing, [
      { ref: ref('d'), reason: 'the machine that wrote the bundle did not have it' },
      { ref: Bf, reason: '"media/b" failed its zip checksum, so the file is damaged.' },
      { ref: C, reason: `its bytes hash to ${ref('e')}, so that is not the file the bundle claims` },
    ]);
    assert.deepEqual(
      B.readBundleRestored({ assets: [rows[1]] }, { restored: [], failed: [{ name: 'media/b' }] }).missing,
      [{ ref: Bf, reason: 'it could not be stored' }],
    );
    assert.throws(() => B.readBundleRestored(manifest, { restored: report.restored, failed: [] }), {
      message: 'That bundle names "media/b" in its manifest but does not carry it.',
    });
    assert.throws(
      () =>
        B.readBundleRestored({ assets: [rows[0]] }, { restored: [{ name: 'media/a', assetRef: A, byteLength: 9 }] }),
      {
        message: '"media/a" is 9 bytes and its manifest says 3.',
      },
    );
  });

  test("a bundle read in the page is restored through the page's media store", async () => {
    const stored = [];
    const media = {
      hasAsset: async (r) => r === A,
      putBytes: async (bytes, mime) => (
        stored.push(['media', mime, bytes.length]),
        mime === 'bad' ? { ok: false } : { ok: true, assetRef: mime === 'liar' ? ref('f') : Bf }
      ),
      putAttachmentBytes: async (bytes, mime) => (
        stored.push(['attachment', mime, bytes.length]),
        { ok: false, reason: 'too big' }
      ),
    };
    const parts = {
      manifest: { missing: [ref('d')] },
      assets: [
        { ref: A, kind: 'image', mime: 'image/png', bytes: enc('a') },
        { ref: Bf, kind: 'image', mime: 'image/png', bytes: enc('bb') },
        { ref: C, kind: 'attachment', mime: 'text/plain', bytes: enc('c') },
        { ref: ref('e'), kind: 'image', mime: 'liar', bytes: enc('e') },
        { ref: ref('9'), kind: 'pdf', mime: 'bad', bytes: enc('9') },
      ],
    };
    const out = await B.restoreBundleAssets(parts, media);
    assert.deepEqual(out.restored, [A, Bf]);
    assert.deepEqual(out.missing, [
      { ref: ref('d'), reason: 'the machine that wrote the bundle did not have it' },
      { ref: C, reason: 'too big' },
      { ref: ref('e'), reason: `its bytes hash to ${ref('f')}, so that is not the file the bundle claims` },
      { ref: ref('9'), reason: 'it could not be stored' },
    ]);
    assert.deepEqual(stored[0], ['media', 'image/png', 2]);
  });
});

describe('native seams', () => {
  afterEach(() => delete globalThis.__VANTREL_BRIDGE__);

  test('without the bridge each is refused in words', async () => {
    await assert.rejects(S.readArchiveHead('/b'), {
      message: 'Opening a bundle without reading it into memory needs the desktop build.',
    });
    await assert.rejects(S.restoreArchiveAssets('/b'), {
      message: "Restoring a bundle's files without reading them into memory needs the desktop build.",
    });
  });

  test('rejections pass on their own words, else a fallback', async () => {
    const calls = [];
    const answers = ['The sentence.', { message: 'A message.' }, 42];
    globalThis.__VANTREL_BRIDGE__ = {
      invoke: async (name, args) => (calls.push([name, args]), Promise.reject(answers.shift())),
    };
    await assert.rejects(S.readArchiveHead(' /b '), { message: 'The sentence.' });
    await assert.rejects(S.restoreArchiveAssets('/b'), { message: 'A message.' });
    await assert.rejects(S.writeArchiveCopy(' /c ', []), { message: 'That archive could not be written.' });
    assert.deepEqual(calls, [
      ['read_bundle_head', { path: ' /b ' }],
      ['restore_bundle_assets', { path: '/b' }],
      ['write_archive_copy', { path: '/c', entries: [] }],
    ]);
  });
});

describe('a bundle built in the page', () => {
  test('passes unzip -t and reads back', () => {
    const png = new Uint8Array([0x89, 0x50, 0x4e, 0x47, 1, 2, 3]);
    const doc = board({
      nodes: { n1: { type: 'image', payload: { assetRef: A } }, n2: { type: 'pdf', payload: { assetRef: C } } },
    });
    const bytes = B.buildBundle({
      doc,
      assets: [{ ref: A, mime: 'image/png', kind: 'image', bytes: png }, { ref: C }],
      at: 0,
    });
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'bundle-'));
    try {
      fs.writeFileSync(path.join(dir, 'b.vanbundle'), bytes);
      assert.match(
        execFileSync('unzip', ['-t', path.join(dir, 'b.vanbundle')], { encoding: 'utf8' }),
        /No errors detected/,
      );
      const back = B.readBundle(bytes);
      assert.deepEqual(back.doc, doc);
      assert.deepEqual(back.manifest.missing, [C]);
      assert.deepEqual(back.manifest.createdAt, '1970-01-01T00:00:00.000Z');
      assert.deepEqual(Array.from(back.assets[0].bytes), Array.from(png));
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});
