import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import * as A from '../../dist-app/src/media/media-attach.js';
import * as S from '../../dist-app/src/media/media-store.js';
import * as I from '../../dist-app/src/inspector/attachments.js';

const PNG = Buffer.concat([Buffer.from([0x89]), Buffer.from('PNG\r\n\x1a\n'), Buffer.alloc(24, 7)]);
const refOf = (b) => `sha256:${crypto.createHash('sha256').update(b).digest('hex')}`;
const quiet = { log() {}, warn() {}, error() {} };

function boardWith(rows) {
  const doc = M.makeDoc('b');
  const n = M.makeNode(doc, { text: 'holder' });
  n.attach = rows;
  return { doc, id: n.id };
}

describe('data: addresses', () => {
  test('Base64 and percent bodies; non-Latin-1 text keeps its UTF-8 bytes', () => {
    const b64 = A.decodeDataUrl(`data:Image/PNG;foo=1;BASE64,${PNG.toString('base64')}`);
    assert.equal(b64.mime, 'image/png');
    assert.deepEqual(Buffer.from(b64.bytes), PNG);
    const text = A.decodeDataUrl('data:text/plain;charset=utf-8,na%C3%AFve caf\u00e9 \u65e5\u672c');
    assert.equal(Buffer.from(text.bytes).toString('utf8'), 'na\u00efve caf\u00e9 \u65e5\u672c');
    assert.equal(A.decodeDataUrl('data:text/plain,50%'), null);
    assert.equal(A.decodeDataUrl('data:image/png;base64,@@@'), null);
    assert.equal(A.decodeDataUrl('data:no comma'), null);
    assert.equal(A.isInlineHref(' DATA:x,y'), true);
  });
});

describe('moving inline attachments into the store', () => {
  beforeEach(() => {
    S.resetMediaBackend();
    A.useAttachEnvironment({ store: S, console: quiet });
  });

  test('a PNG row becomes a stored row; broken Base64 stays with its reason', async () => {
    const { doc, id } = boardWith([
      { name: 'pic', href: `data:image/png;base64,${PNG.toString('base64')}`, kind: 'file', size: 0 },
      { name: 'bad', href: 'data:image/png;base64,%%%', kind: 'file', size: 0 },
      { name: 'web', href: 'https://example.com/a.pdf', kind: 'file', size: 0 },
    ]);
    const report = await A.migrateDocumentAttachments(doc);
    assert.equal(report.written, 1);
    assert.equal(report.scanned, 2);
    assert.deepEqual(report.reasons, ['"bad" could not be decoded, so it was left inside the board.']);
    assert.deepEqual(doc.nodes[id].attach[0], {
      name: 'pic',
      href: '',
      kind: 'file',
      size: PNG.length,
      ref: refOf(PNG),
      mime: 'image/png',
    });
    assert.match(doc.nodes[id].attach[1].href, /^data:/);
    assert.deepEqual(report.after, { rows: 1, chars: 'data:image/png;base64,%%%'.length });
  });

  test('a row is never replaced when its bytes do not read back equal', async () => {
    const { doc, id } = boardWith([{ name: 't', href: 'data:text/plain,hi', kind: 'file', size: 0 }]);
    const liar = { ...S, getAsset: async () => ({ bytes: new Uint8Array(1) }) };
    A.useAttachEnvironment({ store: liar });
    const r1 = await A.migrateDocumentAttachments(doc);
    assert.equal(r1.written, 0);
    assert.match(r1.reasons[0], /did not read back from the media store/);
    const hasher = { ...S, sha256Ref: async () => refOf(Buffer.from('other')) };
    A.useAttachEnvironment({ store: hasher });
    const r2 = await A.migrateDocumentAttachments(doc);
    assert.match(r2.reasons[0], /^"t" hashed differently on this side of the media store/);
    assert.equal(doc.nodes[id].attach[0].href, 'data:text/plain,hi');
  });

  test('a refused store keeps the row and says why', async () => {
    const { doc } = boardWith([
      { name: 'prog', href: `data:application/octet-stream;base64,${Buffer.from('MZ..').toString('base64')}` },
    ]);
    const r = await A.migrateDocumentAttachments(doc);
    assert.deepEqual(r.reasons, [
      '"prog" could not be stored (that file is an executable, and Vantrel does not store executables), so it was left inside the board.',
    ]);
  });

  test('a promotion planned while the row is deleted does not bring it back', async () => {
    const { doc, id } = boardWith([
      { name: 'a', href: 'data:text/plain,one' },
      { name: 'b', href: 'data:text/plain,two' },
    ]);
    const { plan } = await A.planPromotions(doc);
    doc.nodes[id].attach.splice(0, 1);
    assert.equal(A.applyPromotions(doc, plan), 0);
    assert.deepEqual(
      doc.nodes[id].attach.map((r) => r.name),
      ['b'],
    );
  });

  test('while open: one labelled change per sweep, undo and redo are left alone', async () => {
    const { doc, id } = boardWith([]);
    const store = createStore(doc, { console: quiet });
    const detach = A.mountAttachPromotion({ store });
    const labels = [];
    store.on('change', (p) => labels.push(p.label));
    store.mutate('attach', (d) => {
      d.nodes[id].attach = [{ name: 'n', href: 'data:text/plain,hello', kind: 'file', size: 0 }];
    });
    for (let i = 0; i < 200 && labels.length < 2; i++) await new Promise((r) => setTimeout(r, 10));
    assert.deepEqual(labels, ['attach', A.PROMOTE_LABEL]);
    assert.equal(store.doc.nodes[id].attach[0].href, '');
    store.undo(); // back to the inline row: must stay as the undo left it
    await new Promise((r) => setTimeout(r, 30));
    assert.match(store.doc.nodes[id].attach[0].href, /^data:/);
    assert.deepEqual(labels, ['attach', A.PROMOTE_LABEL, 'undo']);
    store.undo();
    assert.equal(store.undo(), false);
    detach();
  });

  test('once a sweep found the board clean, a row any later step brings in is still found', async () => {
    const { doc, id } = boardWith([]);
    const other = M.makeNode(doc, { text: 'other' }).id;
    const store = createStore(doc, { console: quiet });
    const detach = A.mountAttachPromotion({ store });
    const labels = [];
    store.on('change', (p) => labels.push(p.label));
    const settle = async (n) => {
      for (let i = 0; i < 200 && labels.length < n; i++) await new Promise((r) => setTimeout(r, 10));
      await new Promise((r) => setTimeout(r, 20));
    };
    const rename = (text) =>
      store.mutate('rename', (d) => {
        d.nodes[other].text = text;
      });
    rename('one'); // a sweep that finds nothing
    await settle(1);
    store.mutate('attach', (d) => {
      d.nodes[id].attach = [{ name: 'n', href: 'data:text/plain,hello', kind: 'file', size: 0 }];
    });
    await settle(3);
    assert.deepEqual(labels, ['rename', 'attach', A.PROMOTE_LABEL]);
    rename('two'); // clean again
    await settle(4);
    store.undo();
    store.undo(); // the inline row is back, and undo is left alone
    assert.match(store.doc.nodes[id].attach[0].href, /^data:/);
    rename('three'); // the next step's sweep finds the row the undo brought back
    await settle(8);
    assert.deepEqual(labels.slice(4), ['undo', 'undo', 'rename', A.PROMOTE_LABEL]);
    assert.equal(store.doc.nodes[id].attach[0].href, '');
    detach();
  });
});

describe('Inspector rules', () => {
  test('save names', () => {
    const table = [
      ['Report', 'application/pdf', 'Report.pdf'],
      ['photo.jpeg', 'image/png', 'photo.jpeg'],
      ['data', 'image/svg+xml', 'data.svg'],
      ['x', 'application/x-tar', 'x.tar'],
      ['  ', '', 'attachment'],
      ['doc', 'application/vnd.openxmlformats-officedocument.wordprocessingml.document', 'doc'],
    ];
    for (const [name, mime, want] of table) assert.equal(I.saveNameFor(name, mime), want, `${name} ${mime}`);
  });
  test('origins, source lines and actions', () => {
    const ref = `sha256:${'a'.repeat(64)}`;
    assert.equal(I.originOf({ kind: 'asset', ref }), 'asset');
    assert.equal(I.originOf({ kind: 'attach', ref }), 'stored');
    assert.equal(I.originOf({ kind: 'attach', href: 'DATA:x' }), 'embedded');
    assert.equal(I.originOf({ kind: 'attach', href: 'HTTPS://x' }), 'remote');
    assert.equal(I.originOf({ kind: 'attach', href: '', entryKind: 'path' }), 'path');
    assert.equal(I.originOf(null), 'none');
    assert.equal(I.sourceLineOf({ href: 'data:x' }), 'stored inside this board file');
    const long = `https://example.com/${'p'.repeat(100)}`;
    const short = I.shortenUrl(long, 64);
    assert.equal(short.length, 64);
    assert.equal(short.slice(0, 32), long.slice(0, 32));
    assert.equal(I.locateActionOf({ kind: 'attach', ref }, { present: false }), null);
    assert.equal(
      I.locateActionOf({ kind: 'attach', ref }, { present: true, canChoosePath: true }).title,
      'Write this file where you choose. The stored copy is untouched.',
    );
    assert.deepEqual(I.locateActionOf({ href: long }, {}), {
      verb: 'copy',
      label: 'Copy link',
      title: 'Copy the full web address to the clipboard.',
      value: long,
    });
    assert.equal(
      I.locateActionOf({ href: '', entryKind: 'path', name: '/x' }, { canReveal: true }).label,
      'Show in folder',
    );
  });
  test('detaching', () => {
    const list = [
      { name: 'a', href: '' },
      { name: 'b', href: '' },
    ];
    assert.deepEqual(I.detachAt(list, 5), { ok: false, reason: 'That attachment is no longer on this node.' });
    assert.deepEqual(I.detachAt(list, 0, { name: 'z' }), {
      ok: false,
      reason: 'The attachments changed while that row was on screen, so nothing was removed.',
    });
    assert.deepEqual(I.detachAt(list, 0, { name: 'a', href: '' }).list, [{ name: 'b', href: '' }]);
  });
});
