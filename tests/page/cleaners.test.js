import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as C from '../../dist-app/src/model/cleaners.js';
import { PALETTE } from '../../dist-app/src/highlight/highlight-palette.js';
import { makeRecord } from '../../dist-app/src/model/schema.js';

const ID = '0123456789abcdef0123456789abcdef';

function board(nodes, extra = {}) {
  return {
    identity: { id: ID, schemaVersion: 1 },
    rev: 0,
    roots: [],
    nodes,
    settings: {},
    nodeMemory: {},
    companions: [],
    ordSeq: 1,
    shapes: {},
    ...extra,
  };
}

function card(fields = {}) {
  return { ...makeRecord('concept'), ...fields };
}

describe('settings', () => {
  test('defaults in table order', () => {
    const s = C.cleanSettings(null);
    assert.deepEqual(
      Object.keys(s),
      C.SETTINGS_KEYS.filter((k) => !/Ms$|voiceReadMaxChars|voiceSendGapSec|nodeSpacing/.test(k)),
    );
    assert.equal(s.name, '');
    assert.equal(s.nextId, 1);
    assert.equal(s.theme, 'signal');
    assert.equal(s.appBrightness, 1);
    assert.equal(s.showCompanionLinks, true);
    assert.equal(s.highlightColor, 'h200');
    assert.equal(s.aiHighlightColor, 'h035');
    assert.equal(s.boardBackground, null);
    assert.equal(s.gridSpacingX, 24);
    assert.equal(s.gridColour, '');
    assert.equal(C.SETTINGS_KEYS.length, 35);
  });

  const cases = [
    ['name cut', { name: 'x'.repeat(300) }, 'name', 'x'.repeat(200)],
    ['nextId rounded down', { nextId: 7.9 }, 'nextId', 7],
    ['nextId zero', { nextId: 0 }, 'nextId', 1],
    ['nextId past the safe integers restarts', { nextId: 1e20 }, 'nextId', 1],
    ['theme unknown', { theme: 'neon' }, 'theme', 'signal'],
    ['brightness held', { appBrightness: 9 }, 'appBrightness', 1.75],
    ['brightness stepped', { appBrightness: 1.23 }, 'appBrightness', 1.25],
    ['layout mode', { layoutMode: ' Radial ' }, 'layoutMode', 'radial'],
    ['layout mode bad', { layoutMode: 'a b' }, 'layoutMode', ''],
    ['true only for true', { showGrid: 'yes' }, 'showGrid', false],
    ['false only for false', { aiFollow: 0 }, 'aiFollow', true],
    ['highlight colour not in palette', { highlightColor: 'h999' }, 'highlightColor', 'h200'],
    ['highlight colour in palette', { highlightColor: 'h000' }, 'highlightColor', 'h000'],
    ['background expanded', { boardBackground: ' #ABC ' }, 'boardBackground', '#aabbcc'],
    ['ink token refused', { inkColour: 'accent' }, 'inkColour', null],
    ['grid spacing held', { gridSpacingX: 1000 }, 'gridSpacingX', 256],
    ['grid spacing text', { gridSpacingX: 'abc' }, 'gridSpacingX', 24],
    ['grid link on unless false', { gridLinkAxes: 'yes' }, 'gridLinkAxes', true],
    ['grid fade only for true', { gridZoomFade: 1 }, 'gridZoomFade', false],
    ['grid colour', { gridColour: '#0AF' }, 'gridColour', '#00aaff'],
  ];
  for (const [name, input, key, expected] of cases) {
    test(name, () => assert.deepEqual(C.cleanSettings(input)[key], expected));
  }

  test('numbers left out unless finite; keys outside the table dropped', () => {
    const s = C.cleanSettings({ highlightMs: 300, nodeSpacing: 'wide', extra: 1, voiceSendGapSec: Infinity });
    assert.equal(s.highlightMs, 300);
    assert.equal('nodeSpacing' in s, false);
    assert.equal('voiceSendGapSec' in s, false);
    assert.equal('extra' in s, false);
  });

  test("the palette has 16 ids and h200 is the user's default", () => {
    assert.equal(PALETTE.length, 16);
    assert.deepEqual(
      PALETTE.map((e) => e.id),
      [
        'h000',
        'h020',
        'h035',
        'h055',
        'h080',
        'h155',
        'h180',
        'h200',
        'h210',
        'h235',
        'h260',
        'h275',
        'h290',
        'h305',
        'h320',
        'h335',
      ],
    );
    assert.equal(C.cleanSettings({}).highlightColor, 'h200');
  });
});

describe('highlight claims', () => {
  test('palette keys keep their holder; the older form is turned around; first wins', () => {
    const out = C.cleanHighlightClaims({
      h020: { by: '  Ada   Lovelace ' },
      zed: 'h020',
      Bob: 'h000',
      h000: { by: 'read after Bob' },
      h035: 'not an object',
      nonsense: 5,
      h999: { by: 'x' },
    });
    assert.deepEqual(out, { h000: { by: 'Bob' }, h020: { by: 'Ada Lovelace' }, h035: { by: '' } });
    assert.deepEqual(Object.keys(out), ['h000', 'h020', 'h035']);
  });

  test('claim names lose invisible characters and are cut', () => {
    assert.equal(C.cleanClaimName('Al\u200bice\u0007 \ufeffB'), 'Al ice B');
    assert.equal(C.cleanClaimName('x'.repeat(100)).length, 80);
    assert.equal(C.cleanClaimName(null), '');
  });

  test('a name cut at a space, or lengthened by lower-casing, cleans to itself', () => {
    const cut = C.cleanClaimName(`${'a'.repeat(79)} b`);
    assert.equal(cut, 'a'.repeat(79));
    assert.equal(C.cleanClaimName(cut), cut);
    const { value } = C.cleanNodeMemory({ records: { m: { nodeId: 'n1', body: 'x', tags: ['İ'.repeat(80)] } } });
    const [tag] = value.records.m.tags;
    assert.equal(tag.length, 80);
    assert.deepEqual(C.cleanNodeMemory(value).value.records.m.tags, [tag]);
  });
});

describe('memories', () => {
  test('a memory of an unknown scope is set aside untouched; branch reads as node', () => {
    const team = { nodeId: 'n1', body: 'x', scope: 'team', odd: [1] };
    const { value, warnings } = C.cleanNodeMemory({
      records: { a: team, b: { nodeId: 'n1', body: 'kept', scope: 'branch' } },
    });
    assert.deepEqual(value.quarantine.a, team);
    assert.equal(value.records.b.scope, 'node');
    assert.deepEqual(warnings, [
      '1 memory record set aside, not deleted: the scopes this board understands are node and board. It is kept under nodeMemory.quarantine.',
    ]);
  });

  test('record rules', () => {
    const { value } = C.cleanNodeMemory({
      records: {
        k1: {
          targetNodeId: 'n2',
          text: 'older body',
          title: '  a \n b ',
          author: 'robot',
          tags: ['A', 'a', ' b  c ', ''],
          seq: 3.7,
          createdAt: 5,
        },
        k2: { nodeId: 'n1', body: '   ' },
        k3: { nodeId: 'bad id', body: 'x' },
        k4: { id: '  ', nodeId: 'n1', body: 'x' },
        k5: { nodeId: '*', scope: 'board', body: 'about the board', author: 'ai' },
      },
    });
    assert.deepEqual(Object.keys(value.records), ['k1', 'k5']);
    assert.deepEqual(value.records.k1, {
      id: 'k1',
      nodeId: 'n2',
      scope: 'node',
      title: 'a b',
      body: 'older body',
      author: 'human',
      tags: ['a', 'b c'],
      seq: 3,
      createdAt: 5,
    });
    assert.equal(value.records.k5.nodeId, '*');
    assert.equal(Object.getPrototypeOf(value.records), null);
  });

  test('order: stored ids first, then the rest in code-unit order', () => {
    const rec = (nodeId) => ({ nodeId, body: 'b' });
    const { value } = C.cleanNodeMemory({
      records: { c: rec('n1'), a: rec('n1'), b: rec('n1') },
      order: ['b', 'zz', 'b', 5],
    });
    assert.deepEqual(value.order, ['b', 'a', 'c']);
  });

  test('2001 records: the first 2000 kept, the last set aside (not lost) and reported', () => {
    const records = {};
    for (let i = 0; i < 2001; i++) records[`m${i}`] = { nodeId: 'n1', body: `memory ${i}` };
    records.q = { nodeId: 'n1', body: 'odd', scope: 'team' };
    const { value, warnings } = C.cleanNodeMemory({ records });
    assert.equal(Object.keys(value.records).length, 2000);
    assert.ok(!('m2000' in value.records));
    assert.deepEqual(value.quarantine.m2000, { nodeId: 'n1', body: 'memory 2000' });
    assert.ok('q' in value.quarantine);
    assert.equal(warnings.length, 2);
    assert.match(warnings[1], /^1 memory record set aside, not deleted: a board keeps at most 2000 memories\./);
    // Cleaning again changes nothing.
    assert.deepEqual(C.cleanNodeMemory(value).value, value);
  });

  test('two records with one cleaned id: the later takes the place, the earlier is set aside', () => {
    const first = { id: 'm ', nodeId: 'n1', body: 'first' };
    const { value, warnings } = C.cleanNodeMemory({
      records: { a: first, b: { nodeId: 'n1', body: 'other' }, c: { id: 'm', nodeId: 'n1', body: 'second' } },
      quarantine: { a: { kept: 'from before' } },
    });
    assert.deepEqual(Object.keys(value.records), ['m', 'b']);
    assert.equal(value.records.m.body, 'second');
    assert.deepEqual(value.quarantine.a, { kept: 'from before' });
    assert.deepEqual(value.quarantine['a:2'], first);
    assert.match(warnings[0], /a later record had the same id/);
  });
});

describe('whole-board repair', () => {
  test('a card keyed with a space keeps its content under a new id, with its references', () => {
    const input = board(
      {
        'a b': card({ text: 'spaced', kids: ['n2'] }),
        n2: card({ text: 'child', parentId: 'a b' }),
        n7: card({ text: 'other' }),
      },
      {
        roots: ['a b', 'n7'],
        companions: [['a b', 'n7']],
        nodeMemory: { records: { m: { nodeId: 'a b', body: 'note' } } },
      },
    );
    const { doc, warnings } = C.normalizeBoard(input);
    assert.deepEqual(Object.keys(doc.nodes), ['n8', 'n2', 'n7']);
    assert.equal(doc.nodes.n8.text, 'spaced');
    assert.equal(doc.nodes.n8.id, 'n8');
    assert.deepEqual(doc.nodes.n8.kids, ['n2']);
    assert.equal(doc.nodes.n2.parentId, 'n8');
    assert.deepEqual(doc.roots, ['n8', 'n7']);
    assert.deepEqual(doc.companions, [['n7', 'n8']]);
    assert.equal(doc.nodeMemory.records.m.nodeId, 'n8');
    assert.equal(doc.settings.nextId, 9);
    assert.deepEqual(warnings, ['1 node given a new id: the stored id is not a valid node id.']);
  });

  test('a card keyed with the empty text is renamed like any bad key; a second repair changes nothing', () => {
    const input = board(
      {
        '': card({ text: 'blank', kids: ['n2'] }),
        n2: card({ text: 'child', parentId: '' }),
        n5: card({ text: 'other' }),
      },
      { roots: ['', 'n5'], companions: [['', 'n5']] },
    );
    const first = C.normalizeBoard(input);
    assert.deepEqual(Object.keys(first.doc.nodes), ['n6', 'n2', 'n5']);
    assert.deepEqual(first.doc.roots, ['n6', 'n5']);
    assert.equal(first.doc.nodes.n2.parentId, 'n6');
    assert.deepEqual(first.doc.companions, [['n5', 'n6']]);
    assert.deepEqual(first.warnings, ['1 node given a new id: the stored id is not a valid node id.']);
    const second = C.normalizeBoard(first.doc);
    assert.equal(JSON.stringify(second.doc), JSON.stringify(first.doc));
    assert.deepEqual(second.warnings, []);
    assert.equal(C.normalizeAndCheck(input).stable, true);
  });

  test('self parent and missing parent both become roots, counted together', () => {
    const { doc, warnings } = C.normalizeBoard(board({ a: card({ parentId: 'a' }), b: card({ parentId: 'ghost' }) }));
    assert.equal(doc.nodes.a.parentId, null);
    assert.equal(doc.nodes.b.parentId, null);
    assert.deepEqual(warnings, ['2 nodes promoted to a root: the parent was missing or was itself.']);
  });

  test('two cards naming each other: the first walked becomes a root, one cycle', () => {
    const { doc, warnings } = C.normalizeBoard(board({ a: card({ parentId: 'b' }), b: card({ parentId: 'a' }) }));
    assert.equal(doc.nodes.a.parentId, null);
    assert.equal(doc.nodes.b.parentId, 'a');
    assert.deepEqual(doc.nodes.a.kids, ['b']);
    assert.deepEqual(warnings, ['1 parent cycle broken.']);
  });

  test('a card hanging below a cycle keeps its parent; the cycle is cut at its own first card', () => {
    const { doc, warnings } = C.normalizeBoard(
      board({
        x: card({ parentId: 'b' }),
        y: card({ parentId: 'x' }),
        a: card({ parentId: 'b' }),
        b: card({ parentId: 'a' }),
      }),
    );
    assert.equal(doc.nodes.x.parentId, 'b');
    assert.equal(doc.nodes.y.parentId, 'x');
    assert.equal(doc.nodes.a.parentId, null);
    assert.deepEqual(doc.roots, ['a']);
    assert.deepEqual(warnings, ['1 parent cycle broken.']);
  });

  test('kids: stated ones in order, strangers and repeats gone, missing ones after', () => {
    const { doc, warnings } = C.normalizeBoard(
      board({
        p: card({ kids: ['c2', 'stranger', 'c2', 'c1'] }),
        c1: card({ parentId: 'p' }),
        c2: card({ parentId: 'p' }),
        c4: card({ parentId: 'p' }),
        c3: card({ parentId: 'p' }),
        stranger: card({}),
      }),
    );
    assert.deepEqual(doc.nodes.p.kids, ['c2', 'c1', 'c3', 'c4']);
    assert.deepEqual(doc.nodes.stranger.kids, []);
    assert.deepEqual(warnings, []);
  });

  test('roots C, A on a board whose parentless cards are A, B and C become C, A, B', () => {
    const { doc } = C.normalizeBoard(board({ B: card(), A: card(), C: card() }, { roots: ['C', 'ghost', 'A', 'C'] }));
    assert.deepEqual(doc.roots, ['C', 'A', 'B']);
  });

  test('shapes sorted by id as text; counters raised past every id', () => {
    const { doc } = C.normalizeBoard(
      board(
        { n3: card() },
        {
          shapes: { INS2: {}, INS10: {}, bogus: {}, INS99999999999999999999: {} },
          settings: { nextInsId: 3, nextId: 1 },
        },
      ),
    );
    assert.deepEqual(Object.keys(doc.shapes), ['INS10', 'INS2', 'INS99999999999999999999']);
    assert.equal(doc.settings.nextInsId, 11);
    assert.equal(doc.settings.nextId, 4);
  });

  test('an id number past the safe integers is not used to raise the counter', () => {
    const { doc } = C.normalizeBoard(
      board({ n99999999999999999999: card(), n4: card() }, { settings: { nextId: 1e21 } }),
    );
    assert.equal(doc.settings.nextId, 5);
  });

  test('companion links: ordered, tinted, repeats and strays dropped in one warning', () => {
    const { doc, warnings } = C.normalizeBoard(
      board(
        { a: card(), b: card(), c: card() },
        {
          companions: [
            ['b', 'a', '#F00'],
            ['a', 'b'],
            ['a', 'ghost'],
            ['c', 'c'],
            { from: 'c', to: 'a' },
            [1, 2],
            ['b', 'c', 'red!'],
          ],
        },
      ),
    );
    assert.deepEqual(doc.companions, [
      ['a', 'b', '#f00'],
      ['a', 'c'],
      ['b', 'c'],
    ]);
    assert.deepEqual(warnings, ['4 companion link(s) named a node that is not here, or repeated one that is.']);
  });

  test('companion links that are not a list', () => {
    const { doc, warnings } = C.normalizeBoard(board({}, { companions: { from: 'a' } }));
    assert.deepEqual(doc.companions, []);
    assert.deepEqual(warnings, ['Companion links were not a list, so none were kept.']);
    assert.deepEqual(C.normalizeBoard(board({}, { companions: null })).warnings, []);
  });

  test('identity kept as found and reported; never minted', () => {
    const noId = board({});
    delete noId.identity;
    const r = C.normalizeBoard(noId);
    assert.equal(r.doc.identity, undefined);
    assert.deepEqual(r.warnings, [
      'Identity kept as found: no identity envelope. Vantrel never mints one here (n1654).',
    ]);
    const odd = C.normalizeBoard(board({}, { identity: { id: ID, schemaVersion: 1, extra: [1] } }));
    assert.deepEqual(odd.doc.identity, { id: ID, schemaVersion: 1, extra: [1] });
    assert.deepEqual(odd.warnings, []);
    assert.match(
      C.normalizeBoard(board({}, { identity: { id: 'x', schemaVersion: 1 } })).warnings[0],
      /identity id is not a 32-hex string/,
    );
    assert.match(
      C.normalizeBoard(board({}, { identity: { id: ID, schemaVersion: 2 } })).warnings[0],
      /identity schema version is not 1/,
    );
  });

  test('revision and ordinal counter', () => {
    assert.equal(C.normalizeBoard(board({}, { rev: 7.9 })).doc.rev, 7);
    assert.equal(C.normalizeBoard(board({}, { rev: -3 })).doc.rev, 0);
    assert.equal(C.normalizeBoard(board({}, { rev: '9' })).doc.rev, 0);
    // The ordinal counter counts dropped cards too: it never falls.
    const r = C.normalizeBoard(board({ a: card({ ord: 4 }) }, { ordSeq: 2 }));
    assert.equal(r.doc.ordSeq, 5);
  });

  test('keys in order; input untouched; fields outside the tables not carried', () => {
    const input = board({ a: card({ extra: 1, payload: { src: 'x' } }) }, { extraTop: 1 });
    const before = JSON.stringify(input);
    const { doc } = C.normalizeBoard(input);
    assert.equal(JSON.stringify(input), before);
    assert.deepEqual(Object.keys(doc), [
      'identity',
      'rev',
      'roots',
      'nodes',
      'settings',
      'nodeMemory',
      'companions',
      'ordSeq',
      'shapes',
    ]);
    assert.equal('extra' in doc.nodes.a, false);
    assert.equal('payload' in doc.nodes.a, false);
    assert.equal(C.normalizeBoard(board({ a: card({ type: 'pdf' }) })).doc.nodes.a.payload.page, 1);
  });

  test('ids named like Object.prototype members are ordinary cards', () => {
    const input = JSON.parse(`{"identity": {"id": "${ID}", "schemaVersion": 1}, "roots": ["__proto__"],
      "nodes": {"__proto__": {"text": "p", "kids": ["constructor"]}, "constructor": {"text": "c", "parentId": "__proto__"},
                "toString": {"text": "t", "parentId": "valueOf"}},
      "companions": [["toString", "__proto__"], ["hasOwnProperty", "__proto__"]]}`);
    const { doc, warnings } = C.normalizeBoard(input);
    assert.deepEqual(Object.keys(doc.nodes), ['__proto__', 'constructor', 'toString']);
    assert.equal(doc.nodes.__proto__.text, 'p');
    assert.deepEqual(doc.nodes.__proto__.kids, ['constructor']);
    assert.equal(doc.nodes.constructor.parentId, '__proto__');
    assert.equal(doc.nodes.toString.parentId, null);
    assert.deepEqual(doc.roots, ['__proto__', 'toString']);
    assert.deepEqual(doc.companions, [['__proto__', 'toString']]);
    assert.deepEqual(warnings, [
      '1 node promoted to a root: the parent was missing or was itself.',
      '1 companion link(s) named a node that is not here, or repeated one that is.',
    ]);
    assert.equal(C.normalizeAndCheck(input).stable, true);
  });

  test('values nested past the cap are cut and reported', () => {
    let deep = 'leaf';
    for (let i = 0; i < 100; i++) deep = { k: deep };
    const { warnings } = C.normalizeBoard(board({}, { nodeMemory: { quarantine: { q: deep } } }));
    assert.deepEqual(warnings, [
      '1 stored value nested deeper than 64 levels was cut at that depth, so the board can be copied and saved.',
    ]);
  });
});

describe('repair of a board it may take over', () => {
  // Each board as its file text; the repair taking the parse over must make the very board
  // (bytes and warnings) a repair of a fresh parse makes, keeping as read only the cards whose
  // fields are all clean.
  const clean = (fields = {}) => card({ createdAt: '2024-01-01T00:00:00.000Z', ...fields });
  const withKeys = (keys, from) => Object.fromEntries(keys.map((k) => [k, from[k]]));
  const cases = [
    [
      'cards as the app writes them',
      { n1: clean({ kids: ['n2'], tags: ['plan'] }), n2: clean({ parentId: 'n1' }) },
      ['n1', 'n2'],
    ],
    ['a colour in capitals', { n1: clean({ color: '#A0B0C0' }) }, []],
    ['a tag with doubled spaces', { n1: clean({ tags: ['a  b'] }) }, []],
    ['a field the card does not have', { n1: { ...clean(), stray: 1 } }, []],
    [
      'a field missing',
      {
        n1: withKeys(
          Object.keys(clean()).filter((k) => k !== 'due'),
          clean(),
        ),
      },
      [],
    ],
    ['fields in another order', { n1: withKeys(Object.keys(clean()).reverse(), clean()) }, []],
    ['a picture card', { n1: { ...clean({ type: 'image' }), payload: { src: 'x' } } }, []],
    // its fields are clean; its children are mended in place, as the fresh repair mends them
    ['a child the card does not have', { n1: clean({ kids: ['n9'] }), n2: clean() }, ['n1', 'n2']],
    [
      'a parent cycle',
      { n1: clean({ parentId: 'n2', kids: ['n2'] }), n2: clean({ parentId: 'n1', kids: ['n1'] }) },
      ['n1', 'n2'],
    ],
    ['a key that is not the card id', { n1: clean({ id: 'n3' }) }, []],
    ['a card under a bad key', { 'a b': clean({ id: 'a b' }), n2: clean() }, []],
    ['a mark', { n1: clean({ marks: [{ type: 'dot', x: 0.5, y: 0.5, color: null, label: '' }] }) }, []],
  ];
  for (const [name, nodes, kept] of cases) {
    test(name, () => {
      for (const [id, n] of Object.entries(nodes)) if (!('id' in n) || n.id === '') n.id = id;
      const text = JSON.stringify(board(nodes, { roots: Object.keys(nodes).slice(0, 1) }));
      const fresh = C.normalizeBoard(JSON.parse(text));
      const input = JSON.parse(text);
      const taken = C.normalizeBoard(input, { adopt: true });
      assert.equal(JSON.stringify(taken.doc), JSON.stringify(fresh.doc));
      assert.deepEqual(taken.warnings, fresh.warnings);
      const same = Object.keys(taken.doc.nodes).filter((id) => taken.doc.nodes[id] === input.nodes[id]);
      assert.deepEqual(same, kept);
      // not taken over, the input is never changed
      const untouched = JSON.parse(text);
      C.normalizeBoard(untouched);
      assert.equal(JSON.stringify(untouched), text);
    });
  }
});

describe('canonical form and the round trip', () => {
  test('serializeNode: persisted fields in order, then the payload', () => {
    const out = C.serializeNode({ text: 't', type: 'image', payload: { src: 's' }, stray: 1 });
    assert.deepEqual(Object.keys(out).slice(-2), ['updatedAt', 'payload']);
    assert.equal(out.id, '');
    assert.equal('stray' in out, false);
  });

  test('serializeBoard sorts cards and shapes by id', () => {
    const { doc } = C.normalizeBoard(board({ n2: card(), n10: card() }, { shapes: { INS9: {}, INS10: {} } }));
    const out = C.serializeBoard(doc);
    assert.deepEqual(Object.keys(out.nodes), ['n10', 'n2']);
    assert.deepEqual(Object.keys(out.shapes), ['INS10', 'INS9']);
  });

  test('a repaired board survives a round trip', () => {
    const r = C.normalizeAndCheck(
      board({ a: card({ tags: ['x'.repeat(47) + ' y'], attach: [{ href: 'https://a/' + ' '.repeat(1995) + 'b' }] }) }),
    );
    assert.equal(r.stable, true);
  });

  test('identityShapeError', () => {
    assert.equal(C.identityShapeError(null), 'no identity envelope');
    assert.equal(C.identityShapeError({ id: '0'.repeat(32), schemaVersion: 1 }), 'identity id is not a 32-hex string');
    assert.equal(C.identityShapeError({ id: ID, schemaVersion: '1' }), 'identity schema version is not 1');
    assert.equal(C.identityShapeError({ id: ID, schemaVersion: 1 }), null);
  });
});
