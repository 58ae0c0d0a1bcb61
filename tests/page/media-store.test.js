import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import * as kinds from '../../dist-app/src/media/media-kinds.js';
import { sniffMedia, agreedMime, looksExecutable } from '../../dist-app/src/media/media-signature.js';
import * as S from '../../dist-app/src/media/media-store.js';

const bytes = (...parts) => {
  const out = [];
  for (const p of parts) {
    if (typeof p === 'string') for (const c of p) out.push(c.charCodeAt(0));
    else if (Array.isArray(p)) out.push(...p);
    else if (typeof p === 'number') out.push(...new Array(p).fill(0));
  }
  return new Uint8Array(out);
};
const PNG = bytes([0x89], 'PNG\r\n\x1a\n', 20);
const refOf = (b) => `sha256:${crypto.createHash('sha256').update(b).digest('hex')}`;

describe('page sniffing', () => {
  const table = [
    ['empty', bytes(), 'attachment', 'application/octet-stream'],
    ['program', bytes('MZ', 10), 'executable', 'application/octet-stream'],
    ['script', bytes('#!/bin/sh'), 'executable', 'application/octet-stream'],
    ['png', PNG, 'image', 'image/png'],
    ['jpeg', bytes([0xff, 0xd8, 0xff], 5), 'image', 'image/jpeg'],
    ['gif', bytes('GIF89a', 4), 'image', 'image/gif'],
    ['svg', bytes("<svg xmlns='x'/>"), 'image', 'image/svg+xml'],
    ['icon', bytes([0, 0, 1, 0, 1, 0], 10), 'image', 'image/x-icon'],
    ['icon count 0', bytes([0, 0, 1, 0, 0, 0], 10), 'attachment', 'application/octet-stream'],
    ['webp', bytes('RIFF', 4, 'WEBP'), 'image', 'image/webp'],
    ['wav', bytes('RIFF', 4, 'WAVE'), 'audio', 'audio/wav'],
    ['riff other', bytes('RIFF', 4, 'AVI '), 'attachment', 'application/octet-stream'],
    ['pdf', bytes('%PDF-1.7'), 'pdf', 'application/pdf'],
    ['mkv audio', bytes([0x1a, 0x45, 0xdf, 0xa3], 20, 'A_OPUS', 20), 'audio', 'audio/webm'],
    ['mkv video and audio', bytes([0x1a, 0x45, 0xdf, 0xa3], 20, 'A_OPUS', 4, 'V_VP9', 20), 'video', 'video/webm'],
    ['mkv theora is not video here', bytes([0x1a, 0x45, 0xdf, 0xa3], 20, 'V_THEORA', 20), 'video', 'video/webm'],
    ['ogg theora', bytes('OggS', 20, 'theora', 20), 'video', 'video/ogg'],
    ['ogg bare', bytes('OggS', 20), 'audio', 'audio/ogg'],
    ['m4a', bytes(4, 'ftypM4A ', 4), 'audio', 'audio/mp4'],
    ['avif', bytes(4, 'ftypavif', 4), 'image', 'image/avif'],
    ['msf1 is plain mp4 here', bytes(4, 'ftypmsf1', 4), 'video', 'video/mp4'],
    ['flac', bytes('fLaC', 4), 'audio', 'audio/flac'],
    ['id3', bytes('ID3', 4), 'audio', 'audio/mpeg'],
    ['mpeg frame', bytes([0xff, 0xfb], 4), 'audio', 'audio/mpeg'],
    ['html', bytes('<html>'), 'attachment', 'application/octet-stream'],
  ];
  for (const [name, b, kind, mime] of table) {
    test(name, () => assert.deepEqual(sniffMedia(b), { kind, mime }));
  }
  test('a declared type names only an attachment', () => {
    assert.deepEqual(agreedMime(bytes('hello'), ' Text/Plain '), { kind: 'attachment', mime: 'text/plain' });
    assert.deepEqual(agreedMime(PNG, 'text/plain'), { kind: 'image', mime: 'image/png' });
    assert.equal(looksExecutable(bytes([0xca, 0xfe, 0xba, 0xbe])), true);
  });
});

describe('media vocabulary', () => {
  test('displayable types and why others are not', () => {
    for (const m of ['image/png', 'IMAGE/X-ICON', 'video/mp4', 'audio/x-m4a', 'application/pdf'])
      assert.equal(kinds.isDisplayableMime(m), true, m);
    for (const m of ['image/svg+xml', 'image/tiff', 'video/', 'text/html', ''])
      assert.equal(kinds.isDisplayableMime(m), false, m);
    assert.match(
      kinds.undisplayableReason('image/svg+xml'),
      /^Vantrel cannot show an SVG on a card — an SVG can carry script/,
    );
    assert.equal(kinds.undisplayableReason('text/html'), 'that is a web page, not a picture');
    assert.equal(
      kinds.undisplayableReason('application/octet-stream'),
      'Vantrel could not read that as a picture, a clip, a PDF or audio',
    );
    assert.equal(kinds.undisplayableReason('image/tiff'), 'Vantrel cannot show image/tiff on a card');
  });
  test('kinds, card types and limits', () => {
    assert.equal(kinds.nodeTypeForKind('audio'), 'voice');
    assert.equal(kinds.kindForNodeType('voice'), 'audio');
    assert.equal(kinds.nodeTypeForKind('attachment'), null);
    assert.equal(kinds.capFor('image'), 67108864);
    assert.equal(kinds.capFor('nope'), 0);
    assert.deepEqual(kinds.MEDIA_FIELDS, ['src', 'assetRef', 'assetKind', 'mime', 'annotations', 'annotationSha256']);
  });
  test('annotations stop once the running total passes the cap', () => {
    const list = [
      { role: 'a', text: 'x'.repeat(5000) },
      null,
      { role: '', text: '' },
      { role: 'b', text: 'y'.repeat(5000) },
      { role: 'c', text: 'z'.repeat(5000) },
      { role: 'd', text: 'w'.repeat(5000) },
      { role: 'e', text: 'tiny' },
    ];
    const out = kinds.cleanAnnotations(list);
    assert.equal(out.length, 3);
  });
  test('media block', () => {
    const ref = `sha256:${'a'.repeat(64)}`;
    assert.deepEqual(kinds.normalizeMediaBlock({}), { ok: false, reason: 'no payload' });
    assert.equal(
      kinds.normalizeMediaBlock({ payload: { assetRef: ref, poster: 'data:image/png;base64,AA' } }).reason,
      'a node cannot carry both inline bytes and an assetRef',
    );
    assert.equal(
      kinds.normalizeMediaBlock({ payload: { assetRef: 'sha256:AB' } }).reason,
      'assetRef is not sha256:<64 hex>',
    );
    assert.equal(kinds.normalizeMediaBlock({ payload: { assetKind: 'movie' } }).reason, 'unknown media kind "movie"');
    assert.equal(
      kinds.normalizeMediaBlock({ payload: { assetRef: ref, mime: 'm'.repeat(200) } }).block.mime.length,
      120,
    );
  });
});

// A fake shell bridge over a map, counting the calls it gets.
function fakeBridge({ available = true, refuse = null } = {}) {
  const assets = new Map();
  const calls = [];
  return {
    assets,
    calls,
    invoke: async (name, args) => {
      calls.push([name, args]);
      if (name === 'media_status') return { available, reason: available ? '' : 'media is off here' };
      if (refuse) throw refuse;
      if (name === 'media_store_bytes') {
        // As the bridge delivers it: a Base64 text, or the bytes themselves (a view or a Blob).
        const given = args.base64;
        const b =
          typeof given === 'string'
            ? Buffer.from(given, 'base64')
            : given instanceof Blob
              ? Buffer.from(await given.arrayBuffer())
              : Buffer.from(given.buffer, given.byteOffset, given.byteLength);
        const ref = refOf(b);
        const s = sniffMedia(b);
        assets.set(ref, { b, ...s });
        return { assetRef: ref, byteLength: b.length, kind: s.kind, mime: s.mime };
      }
      if (name === 'media_asset_info') {
        const a = assets.get(args.assetRef);
        if (!a) throw { code: 'media_asset_missing', sentence: 'gone' };
        return { assetRef: args.assetRef, byteLength: a.b.length, kind: a.kind, mime: a.mime };
      }
      if (name === 'media_hydrate_asset') {
        const a = assets.get(args.assetRef);
        return a.b.buffer.slice(a.b.byteOffset, a.b.byteOffset + a.b.length);
      }
      throw 'unknown';
    },
    streamUrl: (ref) => `http://127.0.0.1:9/tok/${ref.slice(7)}`,
    assetUrl: (ref) => `vanasset://localhost/${ref.slice(7)}`,
  };
}

describe('page media store', () => {
  beforeEach(() => S.resetMediaBackend());
  afterEach(() => {
    delete globalThis.__VANTREL_BRIDGE__;
    S.resetMediaBackend();
  });

  test('without a shell or IndexedDB the store is memory and reads its records back', async () => {
    const r = await S.putBytes(PNG, '');
    assert.deepEqual(r, {
      ok: true,
      ref: refOf(PNG),
      kind: 'image',
      mime: 'image/png',
      byteLength: PNG.length,
      warning: '',
    });
    assert.equal(S.storeBackend(), 'memory');
    assert.equal(S.storeIsDegraded(), true);
    const back = await S.getAsset(r.ref);
    assert.deepEqual(Buffer.from(back.bytes), Buffer.from(PNG));
    assert.equal(await S.hasAsset(r.ref), true);
    assert.equal(await S.removeAsset(r.ref), true);
    assert.equal(await S.assetInfo(r.ref), null);
  });

  test('the gate refuses in order, before any store is asked', async () => {
    const bridge = fakeBridge();
    globalThis.__VANTREL_BRIDGE__ = bridge;
    const big = new Uint8Array(70 * 1024 * 1024);
    big.set(PNG);
    const table = [
      [bytes(), 'that file is empty'],
      [bytes('MZ', 4), 'that file is an executable, and Vantrel does not store executables'],
      [bytes('<svg/>'), kinds.undisplayableReason('image/svg+xml')],
      [bytes('plain text'), kinds.undisplayableReason('application/octet-stream')],
      [big, 'that image is larger than the 64 MB limit for its kind'],
    ];
    for (const [b, reason] of table) assert.deepEqual(await S.putBytes(b), { ok: false, reason });
    assert.deepEqual(
      bridge.calls.filter(([n]) => n === 'media_store_bytes'),
      [],
    );
  });

  test("a file over its kind's limit is refused by its head and size: never read whole, encoded or sent", async () => {
    const bridge = fakeBridge();
    globalThis.__VANTREL_BRIDGE__ = bridge;
    const MIB = 1024 * 1024;
    // A file of `size` bytes that starts with `head`; reading it whole fails the test.
    class Unread extends Blob {
      constructor(head, size) {
        super([head]);
        this.claimed = size;
        this.readWhole = 0;
      }
      get size() {
        return this.claimed;
      }
      slice(start, end) {
        return new Blob([super.slice(start, end)]);
      }
      arrayBuffer() {
        this.readWhole += 1;
        return Promise.reject(new Error('read whole'));
      }
    }
    const table = [
      // [what, head, size, attachment, reason]
      ['a picture declared as a clip', PNG, 70 * MIB, false, 'that image is larger than the 64 MB limit for its kind'],
      ['a PDF', bytes('%PDF-1.7', 10), 129 * MIB, false, 'that pdf is larger than the 128 MB limit for its kind'],
      ['a clip', bytes(4, 'ftypisom', 4), 513 * MIB, false, 'that video is larger than the 512 MB limit for its kind'],
      [
        'an attachment',
        bytes('plain text'),
        3 * 1024 * MIB,
        true,
        'that attachment is larger than the 128 MB limit for its kind',
      ],
      ['an empty file', bytes(), 0, true, 'that file is empty'],
    ];
    for (const [what, head, size, attachment, reason] of table) {
      const file = new Unread(head, size);
      const put = attachment ? S.putAttachmentBytes : S.putBytes;
      assert.deepEqual(await put(file, 'video/mp4'), { ok: false, reason }, what);
      assert.equal(file.readWhole, 0, `${what}: read whole`);
    }
    assert.deepEqual(
      bridge.calls.filter(([n]) => n === 'media_store_bytes'),
      [],
    );
    // Within its limit a file is read and stored as its bytes would be.
    const small = new Blob([PNG]);
    assert.equal((await S.putBytes(small)).ref, refOf(PNG));
  });

  test("native: bytes travel as they are, never encoded by the page, with only the caller's declared type", async () => {
    const bridge = fakeBridge();
    globalThis.__VANTREL_BRIDGE__ = bridge;
    const long = new Uint8Array(100000);
    long.set(PNG);
    for (let i = PNG.length; i < long.length; i++) long[i] = i % 251;
    const r = await S.putBytes(long);
    assert.equal(S.storeBackend(), 'native');
    assert.equal(r.ref, refOf(long));
    const [, args] = bridge.calls.find(([n]) => n === 'media_store_bytes');
    assert.ok(args.base64 instanceof Uint8Array, 'the bytes themselves, not a text of them');
    assert.deepEqual(Buffer.from(args.base64), Buffer.from(long));
    assert.equal(args.declaredMime, null);
    assert.equal(args.fence, null);
    await S.putAttachmentBytes(bytes(4, 'ftypmsf1', 4), 'Video/MP4');
    assert.equal(bridge.calls.at(-1)[1].declaredMime, 'video/mp4');
    assert.equal((await S.getAsset(r.ref)).byteLength, long.length);
    assert.equal(await S.removeAsset(r.ref), false);
    assert.equal(bridge.assets.has(r.ref), true);
  });

  test('native refusals answer their sentence; reads answer null', async () => {
    globalThis.__VANTREL_BRIDGE__ = fakeBridge({
      refuse: { code: 'media_active_content', sentence: 'That file is an SVG document.' },
    });
    assert.deepEqual(await S.putAttachmentBytes(bytes('<svg/>')), {
      ok: false,
      reason: 'That file is an SVG document.',
    });
    assert.equal(await S.assetInfo(`sha256:${'1'.repeat(64)}`), null);
    assert.equal(await S.getAsset('nope'), null);
  });

  test('media off on the desktop falls back and remembers why', async () => {
    globalThis.__VANTREL_BRIDGE__ = fakeBridge({ available: false });
    await S.putBytes(PNG);
    assert.equal(S.storeBackend(), 'memory');
    assert.equal(S.nativeStoreReason(), 'media is off here');
  });

  test('imports by path and link', async () => {
    assert.deepEqual(await S.importLocalFile('  '), {
      ok: false,
      reason: 'no file path was given, so nothing was added',
    });
    assert.match((await S.importLocalFile('/x.png')).reason, /^this build cannot read a file from disk/);
    assert.match((await S.importFromDownload('https://x/y.png')).reason, /^this build cannot download a file/);
  });

  test('stream addresses', () => {
    globalThis.__VANTREL_BRIDGE__ = fakeBridge();
    const ref = `sha256:${'ab'.repeat(32)}`;
    assert.equal(S.streamUrlFor(ref), `http://127.0.0.1:9/tok/${'ab'.repeat(32)}`);
    assert.equal(S.isStreamUrl(S.streamUrlFor(ref)), true);
    assert.equal(S.isStreamUrl(`VANASSET://LOCALHOST/${'AB'.repeat(32)}`), true);
    assert.equal(S.isStreamUrl(`vanasset://localhost/${'ab'.repeat(32)}/x`), false);
    assert.equal(S.isStreamUrl(`http://127.0.0.1:9/other/${'ab'.repeat(32)}`), false);
  });

  test('size warning', () => {
    assert.equal(S.importSizeWarning('video', 600 * 1024 * 1024, true), '');
    assert.match(
      S.importSizeWarning('pdf', 600 * 1024 * 1024, true),
      /^That pdf is bigger than the 512 MB this build can hold in memory to show it, so it has been stored but cannot be played back here\./,
    );
    assert.match(S.importSizeWarning('', 600 * 1024 * 1024, false), /^That file is bigger/);
  });
});
