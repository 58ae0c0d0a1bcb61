import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import * as K0 from '../../dist-app/src/media/media-markup-model.js';
import * as H from '../../dist-app/src/media/media-markup-host.js';
const K = { ...K0, ...H };
import { overlaySvgSource } from '../../dist-app/src/media/media-markup-raster.js';

const quiet = { log() {}, warn() {}, error() {} };
const REF = `sha256:${'c'.repeat(64)}`;

function pictureBoard(payload = {}) {
  const doc = M.makeDoc('b');
  const n = M.makeNode(doc, { type: 'image', text: 'pic', payload: { assetRef: REF, w: 800, h: 400, ...payload } });
  return { store: createStore(doc, { console: quiet }), id: n.id };
}

const box = (i) => ({ type: 'rectangle', x: (i % 10) / 20, y: 0.1, w: 0.05, h: 0.05 });

describe('cleaning marks', () => {
  const table = [
    ['a single-point pen stroke is dropped', { type: 'pen', points: [0.1, 0.1] }, null],
    ['a tiny line is dropped', { type: 'line', x: 0.1, y: 0.1, w: 0.007, h: -0.007 }, null],
    ['an unknown type is dropped', { type: 'blob', x: 0, y: 0, w: 1, h: 1 }, null],
    ['a label of zero-width characters is dropped', { type: 'text-box', x: 0, y: 0, text: '\u200b\u200d\ufeff' }, null],
    [
      'a stroke is clamped and rounded, size and colour cleaned',
      { type: 'pen', points: [-1, 0.12345, 2, 0.5], size: 9, color: 'pink' },
      { type: 'pen', points: [0, 0.123, 1, 0.5], size: 0.05, color: 'ink' },
    ],
    [
      'a label placed as a box keeps its centre',
      { type: 'caption-label', x: 0.1, y: 0.2, w: 0.2, h: 0.1, text: ' hi ', textSize: 'big', color: 'lime' },
      { type: 'caption-label', x: 0.2, y: 0.25, color: 'lime', text: 'hi', textSize: 0.055 },
    ],
  ];
  for (const [name, raw, want] of table) test(name, () => assert.deepEqual(K.cleanObject(raw, 1), want));

  test('a stored label cleaned again stays where it is', () => {
    const once = K.cleanObject({ type: 'text-box', x: 0.3, y: 0.4, w: 0.1, h: 0.1, text: 'A' }, 1);
    assert.deepEqual(K.cleanObject(once, 1), once);
    assert.equal(Number.isNaN(once.x), false);
  });

  test('on a picture twice as wide as tall a 0.2 circle is 0.4 high', () => {
    const c = K.cleanObject({ type: 'circle', x: 0.1, y: 0.1, w: 0.2, h: 0.05 }, 2);
    assert.equal(c.w, 0.2);
    assert.equal(c.h, 0.4);
  });

  test('label text keeps 120 characters', () => {
    assert.equal(K.cleanObject({ type: 'text-box', x: 0.5, y: 0.5, text: 'x'.repeat(121) }, 1).text.length, 120);
  });

  test('cleaning is idempotent over random marks', () => {
    let seed = 7;
    const rnd = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648) * 1.4 - 0.2;
    const types = [...K.SHAPE_LIBRARY.map((s) => s.id), 'pen', 'highlighter'];
    for (let i = 0; i < 500; i++) {
      const raw = {
        type: types[i % types.length],
        x: rnd(),
        y: rnd(),
        w: rnd(),
        h: rnd(),
        points: [rnd(), rnd(), rnd(), rnd()],
        size: rnd() / 10,
        text: 't',
        textSize: rnd() / 4,
      };
      const once = K.cleanObject(raw, 1.5);
      if (once) assert.deepEqual(K.cleanObject(once, 1.5), once, JSON.stringify(raw));
    }
  });
});

describe('fence facts', () => {
  test('overlay revision ignores key order; seal hashes the fingerprint', () => {
    const a = [{ type: 'rectangle', x: 0.1, y: 0.1, w: 0.2, h: 0.2, size: 0.004, color: 'ink' }];
    const b = [{ color: 'ink', size: 0.004, h: 0.2, w: 0.2, y: 0.1, x: 0.1, type: 'rectangle' }];
    assert.equal(K.overlayRevision(a), K.overlayRevision(b));
    assert.match(K.overlayRevision(a), /^ov-[0-9a-f]{8}$/);
    assert.equal(K.fnv1a(''), '811c9dc5');
    assert.equal(K.fnv1a('a'), 'e40c292c');
    assert.equal(K.sourceFingerprint({ assetRef: REF, w: 3, h: 'x' }), `${REF}|3x0`);
    assert.equal(K.sourceFingerprint({ src: 'data:' + 'a'.repeat(60) }), `inline:65:data:${'a'.repeat(43)}|0x0`);
    assert.equal(K.sourceFingerprint(null), 'none|0x0');
    assert.equal(K.sourceSeal('none|0x0'), `seal-${K.fnv1a('none|0x0')}`);
    assert.throws(() => K.readMarkupNode({ type: 'video' }), /Picture markup applies to image nodes only\./);
  });
});

describe('writing marks', () => {
  test('one write is one undo step; a stale fence is refused and changes nothing', () => {
    const { store, id } = pictureBoard();
    const fence = K.readMarkupFence(store, id);
    const ok = K.applyMarkupWrite(store, { ...fence, sourceMutation: false, objects: [box(1)] });
    assert.equal(ok.ok, true);
    assert.equal(ok.receipt.objectCount, 1);
    assert.equal(ok.receipt.boardRev, store.doc.rev);
    assert.equal(store.doc.nodes[id].payload.markup.length, 1);
    const stale = K.applyMarkupWrite(store, { ...fence, sourceMutation: false, objects: [box(1), box(2)] });
    assert.deepEqual(stale, {
      ok: false,
      code: 'stale_board_revision',
      reason: 'The board changed while the markup editor was open.',
    });
    assert.equal(store.doc.nodes[id].payload.markup.length, 1);
    store.undo();
    assert.deepEqual(store.doc.nodes[id].payload.markup, []);
  });

  test('refusals in order', () => {
    const { store, id } = pictureBoard();
    const f = () => ({ ...K.readMarkupFence(store, id), sourceMutation: false, objects: [] });
    const table = [
      [{ ...f(), sourceMutation: true }, 'source_mutation'],
      [{ ...f(), nodeId: 'n999' }, 'no_such_picture'],
      [{ ...f(), sourceFingerprint: 'x' }, 'source_fingerprint_mismatch'],
      [{ ...f(), sourceSeal: 'seal-0' }, 'source_seal_mismatch'],
      [{ ...f(), overlayRevision: 'ov-0' }, 'overlay_revision_mismatch'],
      [{ ...f(), objects: Array.from({ length: 41 }, (_, i) => box(i)) }, 'too_many_objects'],
    ];
    for (const [write, code] of table) {
      const out = K.applyMarkupWrite(store, write);
      assert.equal(out.code, code);
      assert.equal(out.reason, K.FENCE_CODES[code]);
    }
    // 41 entries of which one is invalid make 40 marks, which is allowed.
    const forty = [...Array.from({ length: 40 }, (_, i) => box(i)), { type: 'pen', points: [0, 0] }];
    assert.equal(K.applyMarkupWrite(store, { ...f(), objects: forty }).receipt.objectCount, 40);
    assert.equal(store.doc.nodes[id].payload.assetRef, REF);
  });
});

describe('geometry', () => {
  test('hit testing from the top, handles, moving inside the picture', () => {
    const marks = [box(0), { ...box(0), color: 'lime' }];
    assert.equal(K.hitAt(marks, 0.02, 0.12), 1);
    assert.equal(K.hitAt(marks, 0.9, 0.9), -1);
    const b = K.boundsOf(marks[0], 1);
    assert.equal(K.handleAt(b, 0.05, 0.15), 'se');
    assert.equal(K.handleAt(b, 0.5, 0.5), '');
    const moved = K.moveObject(K.cleanObject(box(0), 1), 5, -5, 1);
    assert.deepEqual([moved.x, moved.y], [0.95, 0]);
    const label = K.cleanObject({ type: 'text-box', x: 0.5, y: 0.5, text: 'ab' }, 1);
    assert.deepEqual([K.moveObject(label, 0.1, 0.1, 1).x, K.moveObject(label, 0.1, 0.1, 1).y], [0.6, 0.6]);
  });
  test('resizing keeps the opposite corner; squares stay square', () => {
    const r = K.resizeObject(
      K.cleanObject({ type: 'rectangle', x: 0.2, y: 0.2, w: 0.2, h: 0.2 }, 1),
      'se',
      0.6,
      0.5,
      1,
    );
    assert.deepEqual([r.x, r.y, r.w, r.h], [0.2, 0.2, 0.4, 0.3]);
    const flipped = K.resizeObject(
      K.cleanObject({ type: 'rectangle', x: 0.2, y: 0.2, w: 0.2, h: 0.2 }, 1),
      'se',
      0.1,
      0.1,
      1,
    );
    assert.deepEqual([flipped.x, flipped.y, flipped.w, flipped.h], [0.1, 0.1, 0.1, 0.1]);
    const c = K.resizeObject(K.cleanObject({ type: 'circle', x: 0.1, y: 0.1, w: 0.1, h: 0.1 }, 1), 'se', 0.5, 0.2, 1);
    assert.equal(c.w, c.h);
    assert.deepEqual(K.fixedAspectBox(0.9, 0.5, 1, 1, 1), {
      x: 0.9,
      y: 0.5,
      w: 0.09999999999999998,
      h: 0.09999999999999998,
    });
  });
  test('stepping sizes and searching shapes', () => {
    assert.equal(K.stepStop(K.SIZE_STOPS, 0.004, 1), 0.007);
    assert.equal(K.stepStop(K.SIZE_STOPS, 0.05, 1), 0.05);
    assert.equal(K.stepStop(K.SIZE_STOPS, 0.005, -1), 0.004);
    assert.equal(K.stepStop(K.SIZE_STOPS, 0.001, -1), 0.001);
    assert.deepEqual(
      K.shapeSearch('ARROW double').map((s) => s.id),
      ['double-arrow'],
    );
    assert.equal(K.shapeSearch('  ').length, 21);
    assert.deepEqual(K.SHAPE_CATEGORIES, [
      'Basic',
      'Lines',
      'Arrows',
      'Polygons',
      'Symbols',
      'Markers',
      'Text',
      'Review',
      'Privacy',
    ]);
  });
});

describe('drawing', () => {
  test('numbered markers count among themselves; SVG text is escaped', () => {
    const marks = [
      K.cleanObject({ type: 'numbered-marker', x: 0.1, y: 0.1, w: 0.1, h: 0.1 }, 1),
      K.cleanObject({ type: 'arrow', x: 0.1, y: 0.1, w: 0.3, h: 0 }, 1),
      K.cleanObject({ type: 'numbered-marker', x: 0.5, y: 0.5, w: 0.1, h: 0.1 }, 1),
      K.cleanObject({ type: 'text-box', x: 0.5, y: 0.5, text: `<b>&"'` }, 1),
    ];
    const els = K.markupElements(marks, 1000, 1000);
    assert.deepEqual(
      els.filter((e) => e.tag === 'text').map((e) => e.text),
      ['1', '2', `<b>&"'`],
    );
    const arrow = els.find((e) => e.cls.includes('mk-arrow'));
    assert.equal((arrow.attrs.d.match(/M/g) || []).length, 3);
    const svg = overlaySvgSource(marks, 1000, 1000, { ink: '#f00' });
    assert.match(
      svg,
      /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 1000 1000" width="1000" height="1000"><style>/,
    );
    assert.match(svg, /&lt;b&gt;&amp;&quot;&#39;/);
  });
});
