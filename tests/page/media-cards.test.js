import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import * as S from '../../dist-app/src/media/media-store.js';
import * as media from '../../dist-app/src/media/media.js';

const quiet = { log() {}, warn() {}, error() {} };
const PNG = Buffer.concat([Buffer.from([0x89]), Buffer.from('PNG\r\n\x1a\n'), Buffer.alloc(24, 7)]);
const MP4 = Buffer.concat([Buffer.alloc(4), Buffer.from('ftypisom'), Buffer.alloc(20, 1)]);
const file = (bytes, name, type = '') => new File([bytes], name, { type });

function board() {
  const store = createStore(M.makeDoc('b'), { console: quiet });
  const notices = [];
  store.on('notice', (n) => notices.push(n));
  return { store, notices, root: store.doc.roots[0] };
}

describe('checks before reading', () => {
  const table = [
    [
      { name: 'big.png', size: 73400320, mime: 'image/png' },
      'Cannot add "big.png": it is 70.0 MB and the limit for image is 64.0 MB.',
    ],
    [
      { name: 'logo.svg', size: 10, mime: '' },
      /^Cannot add "logo\.svg": Vantrel cannot show an SVG on a card — an SVG can carry script/,
    ],
    [
      { name: 'x.tiff', size: 10, mime: 'image/tiff' },
      'Cannot add "x.tiff": Vantrel cannot show image/tiff on a card.',
    ],
    [
      { name: 'notes.txt', size: 10, mime: 'text/plain' },
      'Cannot add "notes.txt": Vantrel takes images, video, PDF and audio — this is text/plain.',
    ],
    [
      { name: ' ', size: 10, mime: '' },
      'Cannot add "that file": Vantrel takes images, video, PDF and audio — this is no readable file type.',
    ],
  ];
  for (const [input, want] of table) {
    test(input.name, () => {
      const out = media.checkMedia(input);
      assert.equal(out.ok, false);
      if (typeof want === 'string') assert.equal(out.text, want);
      else assert.match(out.text, want);
    });
  }
  test('names and types', () => {
    assert.deepEqual(media.checkMedia({ name: 'Clip.MOV', size: 5 }), {
      ok: true,
      type: 'video',
      kind: 'video',
      name: 'Clip.MOV',
    });
    assert.equal(media.mediaTypeFor('audio/ogg', 'x.png'), 'voice');
    assert.equal(media.mediaTypeFor('', 'a.JFIF'), 'image');
    assert.equal(media.mediaTakesSource('pdf', 'url'), false);
    assert.equal(media.nameFromUrl('https://ex.com/a/My%20Clip.mp4?x=1'), 'My Clip.mp4');
    assert.equal(media.nameFromUrl('https://ex.com/'), 'ex.com');
    assert.equal(media.nameFromUrl('nope'), 'linked media');
  });
  test('links', () => {
    assert.deepEqual(media.checkMediaUrl(' '), { ok: false, text: 'Nothing to add: that link is empty.' });
    assert.match(
      media.checkMediaUrl('http://ex.com/a.mp4').text,
      /^Cannot add "http:\/\/ex\.com\/a\.mp4": Vantrel only loads remote media over https:\/\//,
    );
    assert.equal(
      media.checkMediaUrl('ftp://x').text,
      'Cannot add "ftp://x": a media link must be a web address starting with https://.',
    );
  });
  test('state keys and classes', () => {
    const ref = `sha256:${'a'.repeat(64)}`;
    const a = { type: 'image', payload: { assetRef: ref, alt: 'one' } };
    const b = { type: 'image', payload: { assetRef: ref, alt: 'two' } };
    assert.equal(media.stateKeyOf(a), media.stateKeyOf(b));
    assert.notEqual(
      media.stateKeyOf(a),
      media.stateKeyOf({ type: 'image', payload: { assetRef: `sha256:${'b'.repeat(64)}` } }),
    );
    assert.deepEqual(media.cardClassesOf({ type: 'voice', payload: {} }), {
      'has-media': true,
      'has-source': false,
      'media-no-chassis': true,
      'media-floats': false,
    });
    assert.equal(media.pastedName('image/svg+xml', new Date(2026, 0, 2, 3, 4, 5)), 'pasted-2026-01-02T03-04-05.svgxml');
  });
});

describe('adding and filling cards', () => {
  beforeEach(() => {
    S.resetMediaBackend();
    media.useMediaEnvironment({
      hydrate: { hydrate: async () => 'blob:x' },
      probeSize: async () => ({ w: 30, h: 20 }),
      probeDuration: async () => 1500,
    });
  });

  test('a picture file becomes a card after its bytes are stored, with a memory-store warning', async () => {
    const { store, notices, root } = board();
    const id = await media.addMediaNode(store, {
      file: file(PNG, 'p.png', 'image/png'),
      parentId: root,
      at: { x: 10.6, y: 4.2 },
    });
    const card = store.doc.nodes[id];
    assert.equal(card.type, 'image');
    assert.equal(card.text, 'p.png');
    assert.deepEqual([card.x, card.y], [11, 4]);
    assert.equal(card.payload.assetRef, `sha256:${crypto.createHash('sha256').update(PNG).digest('hex')}`);
    assert.deepEqual([card.payload.w, card.payload.h, card.payload.alt], [30, 20, 'p.png']);
    assert.deepEqual(notices, [
      { text: 'Media is held in memory this session: this browser would not open its asset store.', kind: 'warn' },
    ]);
    assert.equal(store.doc.nodes[root].kids.includes(id), true);
  });

  test('refusals make nothing', async () => {
    const { store, notices } = board();
    const before = Object.keys(store.doc.nodes).length;
    assert.equal(await media.addMediaNode(store, {}), null);
    assert.equal(await media.addMediaNode(store, { file: file(Buffer.from('MZ....'), 'x.png', 'image/png') }), null);
    assert.equal(await media.addMediaNode(store, { url: 'https://x/a.pdf', type: 'pdf' }), null);
    assert.equal(Object.keys(store.doc.nodes).length, before);
    assert.deepEqual(
      notices.map((n) => n.text),
      [
        'Nothing to add: no file arrived with that gesture.',
        'Cannot add "x.png": that file is an executable, and Vantrel does not store executables.',
        'Media by link is for images and video; PDF and audio come in as files.',
      ],
    );
    assert.ok(notices.every((n) => n.kind === 'bad'));
  });

  test('an https clip link makes a video card whose body is the link', async () => {
    const { store } = board();
    const id = await media.addMediaNode(store, { url: 'https://ex.com/v/clip.mp4', type: 'video' });
    const card = store.doc.nodes[id];
    assert.deepEqual(
      [card.type, card.text, card.body, card.payload.src, card.payload.name],
      ['video', 'clip.mp4', 'https://ex.com/v/clip.mp4', 'https://ex.com/v/clip.mp4', 'clip.mp4'],
    );
  });

  test('a clip named like a picture, dropped on a picture card, is refused as really a video', async () => {
    const { store, notices } = board();
    let id;
    store.mutate('add image', (doc) => (id = M.makeNode(doc, { type: 'image', payload: {} }).id));
    assert.equal(await media.attachToNode(store, id, file(MP4, 'holiday.png')), false);
    assert.equal(notices.at(-1).text, 'That file is really a video and this card holds a image.');
    assert.equal(await media.attachToNode(store, id, file(PNG, 'ok.png')), true);
    assert.match(store.doc.nodes[id].payload.assetRef, /^sha256:/);
  });
});

describe('media rows of the board menus, and files pasted by their path', () => {
  beforeEach(() => {
    S.resetMediaBackend();
    media.useMediaEnvironment({
      hydrate: { hydrate: async () => 'blob:x' },
      probeSize: async () => ({ w: 30, h: 20 }),
      probeDuration: async () => 1500,
    });
  });

  test('the rows follow the media chooser: picture and clip by file or link, PDF by file, a voice note empty', async () => {
    const { mediaMenuRows, urlTitle } = await import('../../dist-app/src/media/media-menu.js');
    const { store, root } = board();
    const asked = [];
    const picks = [];
    const rows = mediaMenuRows({
      store,
      parentId: root,
      seat: () => ({ x: 300.4, y: 96 }),
      ask: async (request) => {
        asked.push(request);
        return { ok: true, value: request.validate('https://example.com/a/b.png').value };
      },
      pick: async (accept) => {
        picks.push(accept);
        return accept === 'image/*' ? file(PNG, 'p.png', 'image/png') : null;
      },
    });
    assert.deepEqual(
      rows.map((r) => [r.label, (r.children ?? []).map((c) => c.label)]),
      [
        ['Image', ['Add local image…', 'Add image via URL…']],
        ['Video', ['Add local video…', 'Add video via URL…']],
        ['PDF…', []],
        ['Voice note', []],
      ],
    );
    await rows[0].children[0].run();
    const picture = Object.values(store.doc.nodes).find((n) => n.type === 'image');
    assert.deepEqual([picture.parentId, picture.x, picture.y, [...store.selection]], [root, 300, 96, [picture.id]]);
    await rows[2].run();
    assert.deepEqual(picks, ['image/*', 'application/pdf,.pdf'], 'a PDF chooser that answers nothing adds nothing');
    assert.equal(Object.values(store.doc.nodes).filter((n) => n.type === 'pdf').length, 0);
    await rows[0].children[1].run();
    assert.equal(asked[0].title, urlTitle('image'));
    assert.deepEqual(asked[0].validate('http://example.com/a.png').ok, false);
    assert.match(asked[0].validate('http://example.com/a.png').reason, /only loads remote media over https:\/\//);
    const linked = Object.values(store.doc.nodes).find((n) => n.payload?.src === 'https://example.com/a/b.png');
    assert.equal(linked.parentId, root);
    await rows[3].run();
    const voice = Object.values(store.doc.nodes).find((n) => n.type === 'voice');
    assert.deepEqual([voice.text, voice.parentId, [...store.selection]], ['', root, [voice.id]]);
    assert.deepEqual(
      store.log.all().map((e) => e.label),
      ['add image', 'add image', 'add voice'],
    );
  });

  test('a row whose card was deleted meanwhile makes nothing', async () => {
    const { mediaMenuRows } = await import('../../dist-app/src/media/media-menu.js');
    const { store, root } = board();
    const child = (() => {
      let id = null;
      store.mutate('add', (d) => (id = M.makeNode(d, { text: 'c', parentId: root }).id));
      return id;
    })();
    const rows = mediaMenuRows({
      store,
      parentId: child,
      seat: () => ({ x: 0, y: 0 }),
      ask: async () => ({ ok: true, value: 'https://example.com/x.png' }),
      pick: async () => file(PNG, 'p.png', 'image/png'),
    });
    store.mutate('delete', (d) => M.removeSubtree(d, child));
    for (const run of [rows[0].children[0].run, rows[0].children[1].run, rows[3].run]) await run();
    assert.equal(Object.keys(store.doc.nodes).length, 1);
  });

  test('file addresses of a copied file list: local paths only', () => {
    assert.deepEqual(
      media.localPathsOf(
        '# copied\r\nfile:///home/me/a%20b.png\r\nhttps://example.com/x.png\r\nfile://server/share/y.png\nfile://localhost/tmp/q.pdf\nnot a url',
      ),
      ['/home/me/a b.png', '/tmp/q.pdf'],
    );
    assert.deepEqual(media.localPathsOf(''), []);
  });

  test('a path pasted in a build without the native store is refused in whole words and makes no card', async () => {
    const { store, notices, root } = board();
    const id = await media.addMediaNode(store, { path: '/home/me/p.png', parentId: root, at: { x: 0, y: 0 } });
    assert.equal(id, null);
    assert.deepEqual(notices.at(-1), {
      text: 'Cannot add "p.png": this build cannot read a file from disk, so a local file can only be added through the file picker.',
      kind: 'bad',
    });
    assert.equal(Object.keys(store.doc.nodes).length, 1);
  });
});
