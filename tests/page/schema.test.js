import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as S from '../../dist-app/src/model/schema.js';
import { deepValue } from './fixtures/board-gen.js';

describe('value cleaners', () => {
  const cases = [
    // [cleaner, input, expected]
    ['cleanText null', () => S.cleanText(null, 10), ''],
    ['cleanText number', () => S.cleanText(12.5, 10), '12.5'],
    ['cleanText bad cap means 20000', () => S.cleanText('x'.repeat(20001), -3).length, 20000],
    ['cleanText cut', () => S.cleanText('abcdef', 4), 'abcd'],
    ['cleanText never splits a pair', () => S.cleanText('ab\u{1F600}cd', 3), 'ab'],
    ['cleanText keeps a whole pair', () => S.cleanText('ab\u{1F600}cd', 4), 'ab\u{1F600}'],
    ['cleanText object whose toString is data', () => S.cleanText({ toString: 'x' }, 40), '[object Object]'],
    ['cleanText nested list', () => S.cleanText([1, [2, [3, null]], 'a'], 40), '1,2,3,,a'],
    ['cleanSrc DATA: kept whole', () => S.cleanSrc('DATA:' + 'x'.repeat(9000)).length, 9005],
    ['cleanSrc url cut', () => S.cleanSrc('https://a/' + 'x'.repeat(9000)).length, 4000],
    ['cleanSize 12.6', () => S.cleanSize(12.6), 13],
    ['cleanSize 20000 stays', () => S.cleanSize(20000), 20000],
    ['cleanSize -3', () => S.cleanSize(-3), 0],
    ['cleanSize huge', () => S.cleanSize(1e300), 0],
    ['cleanScale 1000', () => S.cleanScale(1000), 512],
    ['cleanScale 0.001', () => S.cleanScale(0.001), 0.01],
    ['cleanScale -1', () => S.cleanScale(-1), 0],
    ['cleanScale rounds', () => S.cleanScale(1.23456), 1.235],
    ['clampPos 1e9', () => S.clampPos(1e9), 8388608],
    ['clampPos -1e9', () => S.clampPos(-1e9), -8388608],
    ['clampPos keeps fractions', () => S.clampPos(1.25), 1.25],
    ['clampPos text', () => S.clampPos('5'), 0],
    ['cleanTurn 100', () => S.cleanTurn(100), 90],
    ['cleanTurn -90', () => S.cleanTurn(-90), 270],
    ['cleanTurn 720', () => S.cleanTurn(720), 0],
    ['cleanOrdinal 7.9', () => S.cleanOrdinal(7.9), 7],
    ['cleanOrdinal unsafe', () => S.cleanOrdinal(2 ** 60), 0],
    ['cleanId ok', () => S.cleanId('n1:a_b.c-d'), 'n1:a_b.c-d'],
    ['cleanId space', () => S.cleanId('a b'), ''],
    ['cleanId 81 chars', () => S.cleanId('x'.repeat(81)), ''],
    ['cleanId number', () => S.cleanId(5), ''],
    ['cleanIdOrNull empty', () => S.cleanIdOrNull(''), null],
    ['cleanIdList', () => S.cleanIdList(['a', 'a', '', 'b c', 'b', 3]), ['a', 'b']],
    ['cleanIdList long with repeats', () => S.cleanIdList([...Array(40)].map((_, i) => `n${i % 20}`)).length, 20],
    ['cleanColor #ABC', () => S.cleanColor('#ABC'), '#abc'],
    ['cleanColor Accent', () => S.cleanColor(' Accent '), 'accent'],
    ['cleanColor red!', () => S.cleanColor('red!'), null],
    ['cleanColor #abcd', () => S.cleanColor('#abcd'), null],
    ['normalizeHexColor #ABC', () => S.normalizeHexColor('#ABC'), '#aabbcc'],
    ['normalizeHexColor token', () => S.normalizeHexColor('accent'), null],
    ['cleanSlug', () => S.cleanSlug(' AI '), 'ai'],
    ['cleanSlug leading hyphen', () => S.cleanSlug('-x'), ''],
    ['cleanStatus', () => S.cleanStatus(' DONE '), 'done'],
    ['cleanStatus unknown', () => S.cleanStatus('later'), ''],
    ['cleanIsoOrNull', () => S.cleanIsoOrNull('2024-01-02T03:04:05.000Z'), '2024-01-02T03:04:05.000Z'],
    ['cleanIsoOrNull date only', () => S.cleanIsoOrNull('2024-01-02'), null],
    ['cleanIsoOrNull cut to 40', () => S.cleanIsoOrNull('2024-01-02T' + '9'.repeat(50)).length, 40],
    ['cleanDue 2024-02-30', () => S.cleanDue('2024-02-30'), ''],
    ['cleanDue 0050-01-01', () => S.cleanDue('0050-01-01'), ''],
    ['cleanDue with time', () => S.cleanDue(' 2024-03-05T10:00'), '2024-03-05'],
    ['cleanDue leap day', () => S.cleanDue('2024-02-29'), '2024-02-29'],
    ['cleanDue no leap day', () => S.cleanDue('1900-02-29'), ''],
    ['cleanNodeType', () => S.cleanNodeType('hologram'), 'concept'],
  ];
  for (const [name, run, expected] of cases) {
    test(name, () => assert.deepEqual(run(), expected));
  }

  test('tags: first spelling wins, at most 40, runs of space made one', () => {
    assert.deepEqual(S.cleanTags(['Work', 'work ', 'WORK']), ['Work']);
    assert.deepEqual(S.cleanTags(['  a   b  ', null, '', 5]), ['a b', '5']);
    const many = [...Array(45)].map((_, i) => `t${i}`);
    assert.equal(S.cleanTags(many).length, 40);
    assert.equal(S.cleanTags(many)[39], 't39');
    assert.equal(S.cleanTags(['x'.repeat(60)])[0].length, 48);
  });

  test('tags cut at the cap are trimmed again, so cleaning twice changes nothing', () => {
    const tag = 'a'.repeat(47) + ' b';
    const once = S.cleanTags([tag, 'a'.repeat(47)]);
    assert.deepEqual(once, ['a'.repeat(47)]);
    assert.deepEqual(S.cleanTags(once), once);
  });

  test('marks: only the first 40 looked at; types, fractions and floors', () => {
    const marks = S.cleanMarks([
      { type: 'circle', r: 0.001, x: 2, y: -1 },
      { type: 'rect', w: 0, h: 0 },
      { type: 'rect', w: 0.5, h: 0, color: '#F00' },
      { type: 'blob' },
      { type: 'num', label: 'x'.repeat(200) },
      { type: 'arrow', x2: 'no', y2: 0.5 },
      5,
    ]);
    assert.deepEqual(marks[0], { type: 'circle', x: 1, y: 0, color: null, r: 0.003 });
    assert.deepEqual(marks[1], { type: 'rect', x: 0, y: 0, color: '#f00', w: 0.5, h: 0 });
    assert.equal(marks[2].label.length, 120);
    assert.deepEqual(marks[3], { type: 'arrow', x: 0, y: 0, color: null, x2: 0, y2: 0.5 });
    assert.equal(marks.length, 4);
    const late = [...Array(40)].map(() => ({ type: 'blob' }));
    late.push({ type: 'text', label: 'late' });
    assert.deepEqual(S.cleanMarks(late), []);
  });

  test('a media type that grows when lower-cased is cut again, so it cleans to itself', () => {
    const ref = `sha256:${'a'.repeat(64)}`;
    const [entry] = S.cleanAttach([{ name: 'f', ref, mime: 'İ'.repeat(120) }]);
    assert.equal(entry.mime.length, 120);
    assert.deepEqual(S.cleanAttach([entry]), [entry]);
  });

  test('attachments: ftp alone is dropped, with a name kept without href', () => {
    assert.deepEqual(S.cleanAttach([{ href: 'ftp://x' }]), []);
    assert.deepEqual(S.cleanAttach([{ href: 'ftp://x', name: ' notes ' }]), [
      { name: 'notes', href: '', kind: '', size: 0 },
    ]);
    const ref = 'sha256:' + 'a'.repeat(64);
    assert.deepEqual(
      S.cleanAttach([
        { ref: ' ' + ref.toUpperCase().replace('SHA256', 'sha256') + ' ', mime: ' Image/PNG ', size: 3, kind: 'IMG' },
      ]),
      [{ name: '', href: '', kind: 'img', size: 3, ref: 'sha256:' + 'a'.repeat(64), mime: 'image/png' }],
    );
    const long = 'https://x/' + 'y'.repeat(3000);
    assert.equal(S.cleanAttach([{ href: long }])[0].href.length, 2000);
    assert.equal(S.cleanAttach([...Array(90)].map((_, i) => ({ name: `f${i}` }))).length, 80);
  });
});

describe('field tables', () => {
  test('node table has 30 fields in order with the claim classes', () => {
    assert.equal(S.NODE_FIELDS.length, 30);
    assert.deepEqual(
      S.NODE_FIELDS.slice(0, 4).map((r) => r.name),
      ['id', 'type', 'parentId', 'kids'],
    );
    assert.equal(S.FIELD_BY_NAME.id.claim, 'immutable');
    assert.equal(S.FIELD_BY_NAME.kids.claim, 'structural');
    assert.equal(S.FIELD_BY_NAME.text.claim, 'content');
    assert.equal(S.FIELD_BY_NAME.x.claim, 'claim-irrelevant');
    assert.equal(S.FIELD_BY_NAME.x.synced, true);
    assert.equal(S.FIELD_BY_NAME.text.synced, false);
    assert.equal(S.FIELD_BY_NAME.constructor, undefined);
    assert.ok(Object.isFrozen(S.NODE_FIELDS) && Object.isFrozen(S.NODE_FIELDS[0]));
    assert.deepEqual(
      S.PERSISTED_FIELDS,
      S.NODE_FIELDS.map((r) => r.name),
    );
    assert.ok(S.RENDERED_FIELDS.includes('attach') && !S.RENDERED_FIELDS.includes('marks'));
  });

  test('seedable fields are the content and irrelevant ones but for times and counters', () => {
    assert.deepEqual(S.SEEDABLE_FIELDS, [
      'text',
      'body',
      'status',
      'due',
      'judgment',
      'tags',
      'marks',
      'highlighted',
      'source',
      'color',
      'border',
      'edgeColor',
      'nodeStyle',
      'attach',
      'x',
      'y',
      'collapsed',
      'pinned',
      'transcribed',
      'boxW',
      'boxH',
      'boxScale',
    ]);
  });

  test('defaults: fresh lists each time; records and payloads', () => {
    const a = S.makeRecord('image');
    const b = S.makeRecord('weird');
    assert.equal(a.type, 'image');
    assert.equal(b.type, 'concept');
    assert.notEqual(a.kids, b.kids);
    a.kids.push('x');
    assert.deepEqual(S.makeRecord().kids, []);
    assert.equal('payload' in a, false);
    assert.deepEqual(Object.keys(a), S.PERSISTED_FIELDS);
    assert.equal(S.makePayload('concept'), null);
    assert.equal(S.makePayload('pdf').page, 1);
    assert.deepEqual(Object.keys(S.makePayload('voice')).slice(-5), [
      'assetRef',
      'assetKind',
      'mime',
      'annotations',
      'annotationSha256',
    ]);
    assert.equal(S.readField({}, 'text'), '');
    assert.equal(S.readField({ text: 'x' }, 'text'), 'x');
    assert.equal(S.readField({}, 'nope'), undefined);
    assert.equal(S.cleanField('color', 'red!'), null);
    assert.equal(S.cleanField('boxW', 'wide'), 0);
    assert.equal(S.cleanField('nope', 1), undefined);
  });

  test('payload cleaners: pdf page and rotation', () => {
    const p = S.cleanPayload('pdf', { page: 0, rotate: 100, src: 5, extra: 1 });
    assert.equal(p.page, 1);
    assert.equal(p.rotate, 90);
    assert.equal(p.src, '5');
    assert.equal('extra' in p, false);
    assert.equal(S.cleanPayload('pdf', { rotate: -90 }).rotate, 270);
    assert.equal(S.cleanPayload('pdf', { page: 3.6 }).page, 4);
  });

  test('picture markup is kept as found, but cut at the depth cap', () => {
    const markup = [{ kind: 'pen', points: [[1, 2]] }];
    const kept = S.cleanPayload('image', { markup }).markup;
    assert.deepEqual(kept, markup);
    assert.notEqual(kept, markup);
    S.takeKeptCuts();
    const deep = S.cleanPayload('image', { markup: [deepValue(200000)] }).markup;
    assert.equal(S.takeKeptCuts(), 1);
    assert.doesNotThrow(() => JSON.stringify(deep));
  });
});

describe('shapes', () => {
  const cases = [
    ['rotation 370.04', { rotation: 370.04 }, 'rotation', 10],
    ['rotation -0.1', { rotation: -0.1 }, 'rotation', 359.9],
    ['rotation too large to scale', { rotation: 1.7e308 }, 'rotation', 1.7e308 % 360],
    ['rotation -721.5', { rotation: -721.5 }, 'rotation', 358.5],
    ['rectangle 5 wide', { w: 5 }, 'w', 12],
    ['line 5 wide', { shape: 'line', w: 5 }, 'w', 5],
    ['line 0 high', { shape: 'arrow', h: 0 }, 'h', 0],
    ['line of text width', { shape: 'line', w: 'x' }, 'w', 160],
    ['border 30', { border: 30 }, 'border', 24],
    ['width past cap', { w: 20000 }, 'w', 10000],
    ['type in capitals', { shape: ' STAR ' }, 'shape', 'star'],
    ['unknown type', { shape: 'blob' }, 'shape', 'rectangle'],
    ['corner', { from: 'SE' }, 'from', 'se'],
    ['colour', { color: '#ABC' }, 'color', '#abc'],
    ['stamp not text', { createdAt: 5 }, 'createdAt', ''],
  ];
  for (const [name, value, key, expected] of cases) {
    test(name, () => assert.deepEqual(S.cleanShape(value, 'INS1')[key], expected));
  }

  test('ids: an INS id is needed; the given one wins', () => {
    assert.equal(S.cleanShape({}, 'X1'), null);
    assert.equal(S.cleanShape({ id: 'INS4' }).id, 'INS4');
    assert.equal(S.cleanShape({ id: 'INS4' }, 'INS9').id, 'INS9');
    assert.equal(S.cleanShape({}, 'INS007').id, 'INS007');
    assert.deepEqual(
      Object.keys(S.cleanShape({}, 'INS1')),
      S.SHAPE_FIELDS.map((r) => r.name),
    );
  });

  test('names, locks and floors', () => {
    assert.equal(S.shapeName('check'), 'shape check mark');
    assert.equal(S.shapeName('blob'), 'shape');
    assert.equal(S.shapeName('constructor'), 'shape');
    assert.equal(S.shapeIsLocked({ pinned: true }), true);
    assert.equal(S.shapeIsLocked({ pinned: 'yes' }), false);
    assert.equal(S.shapeAxisFloor('arc'), 0);
    assert.equal(S.shapeAxisFloor('star'), 12);
    assert.equal(S.normalizeDegrees(360), 0);
    assert.equal(S.normalizeDegrees(NaN), 0);
  });
});

describe('repaint signature', () => {
  test('a text of 96 characters is its own token, 97 is folded', () => {
    const sig96 = S.renderSignature({ type: 'concept', text: 'a'.repeat(96) });
    assert.ok(sig96.split('\u0001').includes('a'.repeat(96)));
    const sig97 = S.renderSignature({ type: 'concept', text: 'a'.repeat(97) });
    const token = sig97.split('\u0001')[3];
    assert.match(token, /^97:[0-9a-z]+:a{12}:a{12}$/);
  });

  test('tokens: null is U+0000, other values are JSON; payload rows follow', () => {
    const sig = S.renderSignature({ type: 'image', tags: ['x'], payload: { src: 's', w: 3 } });
    const tokens = sig.split('\u0001');
    assert.equal(tokens.length, S.RENDERED_FIELDS.length + S.PAYLOAD_FIELDS.image.filter((r) => r.rendered).length);
    assert.equal(tokens[S.RENDERED_FIELDS.indexOf('parentId')], '\u0000');
    assert.equal(tokens[S.RENDERED_FIELDS.indexOf('tags')], '["x"]');
    assert.equal(tokens[S.RENDERED_FIELDS.length], 's');
    assert.equal(S.renderSignature(null), '');
    assert.equal(S.renderSignature('x'), '');
  });

  test('the fold uses 32-bit FNV-1a of the code units', () => {
    // FNV-1a of "a" repeated 97 times, computed independently.
    let h = 0x811c9dc5;
    for (let i = 0; i < 97; i++) h = Math.imul(h ^ 97, 0x01000193) >>> 0;
    const sig = S.renderSignature({ text: 'a'.repeat(97) });
    assert.ok(sig.includes(`97:${h.toString(36)}:`));
  });

  test('a signature changes only with rendered fields', () => {
    const base = { type: 'concept', text: 'a' };
    assert.equal(S.renderSignature(base), S.renderSignature({ ...base, x: 500, marks: [{ type: 'num' }] }));
    assert.notEqual(S.renderSignature(base), S.renderSignature({ ...base, pinned: true }));
  });
});

describe('table check', () => {
  const row = (over) => ({ ...S.NODE_FIELDS[4], ...over });
  const cases = [
    ['no name', { nodeFields: [row({ name: '' })] }, 'node has a row with no name.'],
    ['declared twice', { nodeFields: [row({}), row({})] }, 'node field "text" is declared twice.'],
    ['no claim', { nodeFields: [row({ claim: '' })] }, 'node field "text" carries no claim class.'],
    ['no validator', { nodeFields: [row({ clean: null })] }, 'node field "text" has no validator.'],
    ['no type', { nodeFields: [row({ type: undefined })] }, 'node field "text" has no declared type.'],
    ['non-boolean flag', { nodeFields: [row({ rendered: 'yes' })] }, 'node field "text" has a non-boolean flag.'],
    [
      'payload row',
      { payloadFields: { ...S.PAYLOAD_FIELDS, pdf: [row({ claim: undefined })] } },
      'payload pdf field "text" carries no claim class.',
    ],
    [
      'payload type without table',
      { payloadFields: { image: S.PAYLOAD_FIELDS.image } },
      'payload type "video" has no field table.',
    ],
    [
      'table without payload type',
      { payloadFields: { ...S.PAYLOAD_FIELDS, comment: S.PAYLOAD_FIELDS.image } },
      'payload table "comment" is not a payload type.',
    ],
    ['blank shape', { cleanShape: () => null }, 'shape: a blank record did not clean, so the table cannot be checked.'],
    [
      'shape default disagrees',
      { shapeFields: S.SHAPE_FIELDS.map((r) => (r.name === 'border' ? { ...r, def: 3 } : r)) },
      'shape field "border" declares default 3 but a record with no value reads back 2; the validator and the table are two owners of one fact.',
    ],
    [
      'empty catalog',
      { shapeTypes: [] },
      'the board shape catalog is empty; every inserted shape would normalize away.',
    ],
  ];
  test('the shipped tables are sound', () => assert.equal(S.schemaTableError(), null));
  for (const [name, tables, sentence] of cases) {
    test(`refuses: ${name}`, () => assert.equal(S.schemaTableError(tables), sentence));
  }
  test('a row without a default', () => {
    const { def, ...rest } = S.NODE_FIELDS[4];
    assert.equal(S.schemaTableError({ nodeFields: [rest] }), 'node field "text" has no declared default.');
  });
});

describe('text form and kept copies', () => {
  test('text form of a 200,000-deep list is computed without recursion', () => {
    assert.equal(S.textForm(deepValue(200000, 'z')), '[object Object]');
    let list = 'z';
    for (let i = 0; i < 200000; i++) list = [list];
    assert.equal(S.textForm(list), 'z');
  });

  test('a list that contains itself reads as empty there, as join does', () => {
    const a = [1];
    a.push(a);
    assert.equal(S.textForm(a), String(a));
  });

  test('copyKept cuts at the cap and keeps __proto__ as an own key', () => {
    const v = JSON.parse('{"__proto__": {"a": 1}, "b": [1, {"c": 2}]}');
    const out = S.copyKept(v);
    assert.equal(out.cut, false);
    assert.deepEqual(Object.keys(out.value), ['__proto__', 'b']);
    assert.equal(Object.getPrototypeOf(out.value), Object.prototype);
    const deep = S.copyKept(deepValue(100));
    assert.equal(deep.cut, true);
    let depth = 0;
    for (let x = deep.value; x && typeof x === 'object'; x = Array.isArray(x) ? x[0] : x.k) depth += 1;
    assert.equal(depth, S.KEPT_DEPTH_CAP);
  });
});
