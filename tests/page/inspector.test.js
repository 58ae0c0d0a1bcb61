import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import {
  formatLocation,
  formatKey,
  formatInsKey,
  formatOrdinal,
  NONE,
  ELLIPSIS,
} from '../../dist-app/src/inspector/identity-format.js';
import { shownSize, acceptsSize, sizeRefusal, boxChars } from '../../dist-app/src/inspector/size-row.js';
import { createDraft } from '../../dist-app/src/inspector/draft.js';
import { titleOf, commitLabel, dirtyLabel, STATUS_WORDS } from '../../dist-app/src/inspector/words.js';
import { cardFacts, timeText } from '../../dist-app/src/inspector/facts.js';
import { shapeBody, typedWithin } from '../../dist-app/src/inspector/shape-panel.js';
import {
  readAutoInspectorPreference,
  setAutoInspectorPreference,
  forgetAutoInspectorPreference,
  AUTO_INSPECTOR_KEY,
} from '../../dist-app/src/inspector/auto-open.js';
import { companionsOf, sizeText, copyAttachment } from '../../dist-app/src/inspector/sections.js';
import { decodeDataUrl } from '../../dist-app/src/media/media-attach.js';
import { splitDataUri } from '../../dist-app/src/storage/save-copy.js';
import { createStore } from '../../dist-app/src/store/store.js';
import { makeDoc, makeNode } from '../../dist-app/src/model/model.js';
import { openDoor } from '../../dist-app/src/storage/index.js';
import { createMemorySubstrate } from '../../dist-app/src/storage/local-substrate.js';

const STATE_FILE = 'vantrel-state.json';
const REF = `sha256:${'b'.repeat(64)}`;

describe('identity formats', () => {
  test('shown and full forms, cut with four full stops', () => {
    const rows = [
      [formatKey('n123456789'), { full: 'n123456789', shown: 'N12345678....', truncated: true, empty: false }],
      [formatKey('N42'), { full: 'N42', shown: 'N42', truncated: false, empty: false }],
      [formatKey('x12345678'), { full: 'x12345678', shown: 'Nx1234567....', truncated: true, empty: false }],
      [formatInsKey('INS7'), { full: 'INS7', shown: 'INS7', truncated: false, empty: false }],
      [
        formatInsKey('ins1234567890'),
        { full: 'ins1234567890', shown: 'INS12345678....', truncated: true, empty: false },
      ],
      [formatOrdinal(12), { full: 'OR12', shown: 'OR12', truncated: false, empty: false }],
      [formatOrdinal(12345678), { full: 'OR12345678', shown: 'OR123456....', truncated: true, empty: false }],
      [formatLocation('1.2.3'), { full: '1.2.3', shown: '1.2.3', truncated: false, empty: false }],
      [
        formatLocation('1.2.3.4.5.6.7.8'),
        { full: '1.2.3.4.5.6.7.8', shown: '1.2.3.4.5.6....', truncated: true, empty: false },
      ],
    ];
    for (const [got, want] of rows) assert.deepEqual(got, want);
    for (const f of [formatKey, formatInsKey, formatOrdinal, formatLocation]) {
      for (const empty of ['', null, undefined, '  '])
        assert.deepEqual(f(empty), { full: '', shown: NONE, truncated: false, empty: true });
    }
    assert.equal(ELLIPSIS, '....');
  });
});

describe('the size row', () => {
  const card = (extra = {}) => ({ type: 'concept', boxW: 0, boxH: 0, boxScale: 0, ...extra });
  const picture = { type: 'image', payload: { assetRef: REF }, boxW: 300 };

  test('shownSize: stored width, else measured, else 180; height never below what is drawn', () => {
    const rows = [
      [card(), null, { w: 180, h: 44 }],
      [card(), { w: 210, h: 60 }, { w: 210, h: 60 }],
      [card({ boxW: 400 }), { w: 210, h: 60 }, { w: 400, h: 60 }],
      [card({ boxH: 50 }), { w: 210, h: 90 }, { w: 210, h: 90 }],
      [card({ boxH: 120 }), { w: 210, h: 90 }, { w: 210, h: 120 }],
      [card({ boxH: 120 }), null, { w: 180, h: 120 }],
      [card(), { w: -3, h: NaN }, { w: 180, h: 44 }],
    ];
    for (const [node, measured, want] of rows)
      assert.deepEqual(shownSize(node, measured), want, JSON.stringify([node, measured]));
  });

  test('acceptsSize: automatic, floors, ceilings, whole numbers and the locked height', () => {
    const measured = { w: 180, h: 44 };
    const rows = [
      [card(), 'boxW', '', true],
      [card(), 'boxW', 0, true],
      [card(), 'boxW', '0', true],
      [card(), 'boxW', '72', true],
      [card(), 'boxW', '71', false],
      [card(), 'boxW', '10000', true],
      [card(), 'boxW', '10001', false],
      [card(), 'boxH', '28', true],
      [card(), 'boxH', '27', false],
      [card(), 'boxW', '12.5', false],
      [card(), 'boxW', '-5', false],
      [card(), 'boxW', 'abc', false],
      [card(), 'boxW', '99999999999999999999', false],
      [card(), 'boxScale', '2', false],
      [picture, 'boxW', '500', true],
      [picture, 'boxH', '', false],
      [picture, 'boxH', '200', false],
      // A card already wider than the cap may stay as it is but may not grow.
      [card({ boxW: 10000 }), 'boxW', '9000', true],
    ];
    for (const [node, axis, value, want] of rows)
      assert.equal(acceptsSize(node, axis, value, measured), want, JSON.stringify([node.type, axis, value]));
    assert.match(sizeRefusal(card(), 'boxW', '50', measured), /at least 72 pixels wide and 28 pixels high/);
    assert.match(sizeRefusal(picture, 'boxH', '200', measured), /^This Image keeps its own proportions/);
    assert.deepEqual(['', '7', '123', '12345'].map(boxChars), [2, 2, 3, 5]);
  });
});

function boardWith(count = 2) {
  const doc = makeDoc('t');
  const ids = [doc.roots[0]];
  for (let i = 1; i < count; i += 1) ids.push(makeNode(doc, { parentId: ids[0], text: `card ${i}` }).id);
  return { doc, ids, store: createStore(doc) };
}

describe('the draft', () => {
  test('typing a word and deleting it again leaves nothing dirty', () => {
    const { store, ids } = boardWith();
    let changes = 0;
    const draft = createDraft({ store, onChange: () => (changes += 1) });
    draft.edit(ids[0], 'text', 'New ideas');
    assert.deepEqual(draft.dirtyFields(ids[0]), ['text']);
    assert.equal(draft.value(ids[0], 'text'), 'New ideas');
    draft.edit(ids[0], 'text', 'New idea');
    assert.deepEqual(draft.dirtyFields(ids[0]), []);
    assert.equal(draft.isDirty(ids[0]), false);
    assert.deepEqual(draft.pendingIds(), []);
    assert.equal(changes, 2);
  });

  test('Save commits every dirty field as one undo step; undo restores them all', () => {
    const { store, ids } = boardWith();
    const draft = createDraft({ store });
    const id = ids[1];
    draft.edit(id, 'text', 'Plan');
    draft.edit(id, 'body', 'Line one\n\nLine two');
    draft.edit(id, 'judgment', 'Good');
    const before = store.log.all().length;
    assert.equal(draft.save(id), true);
    const steps = store.log.all().slice(before);
    assert.deepEqual(
      steps.map((s) => s.label),
      ['edit node'],
    );
    assert.equal(store.doc.nodes[id].text, 'Plan');
    assert.equal(store.doc.nodes[id].judgment, 'Good');
    assert.equal(draft.isDirty(id), false);
    store.undo();
    assert.deepEqual(
      [store.doc.nodes[id].text, store.doc.nodes[id].body, store.doc.nodes[id].judgment],
      ['card 1', '', ''],
    );
  });

  test('one field commits under its own label; the rest stay in the draft', () => {
    const { store, ids } = boardWith();
    const draft = createDraft({ store });
    const id = ids[1];
    draft.edit(id, 'status', 'doing');
    draft.edit(id, 'tags', [' a ', 'A', 'b']);
    assert.equal(draft.save(id, 'body'), false, 'not dirty');
    assert.equal(draft.save(id, 'status'), true);
    assert.equal(store.log.all().at(-1).label, 'set status');
    assert.deepEqual(draft.dirtyFields(id), ['tags']);
    assert.equal(draft.save(id), true);
    assert.equal(store.log.all().at(-1).label, 'edit tags');
    assert.deepEqual(store.doc.nodes[id].tags, ['a', 'b']);
    assert.equal(draft.save(id), false, 'nothing left');
  });

  test('edits for a card that was deleted are dropped at commit; Revert says whether it dropped anything', () => {
    const { store, ids } = boardWith(3);
    const draft = createDraft({ store });
    draft.edit(ids[1], 'text', 'gone soon');
    store.mutate('delete', (d) => {
      delete d.nodes[ids[1]];
      d.nodes[ids[0]].kids = d.nodes[ids[0]].kids.filter((k) => k !== ids[1]);
    });
    const before = store.log.all().length;
    assert.equal(draft.save(ids[1]), false);
    assert.equal(store.log.all().length, before);
    draft.edit(ids[2], 'text', 'x');
    assert.equal(draft.revert(ids[2]), true);
    assert.equal(draft.revert(ids[2]), false);
    draft.edit(ids[0], 'text', 'a');
    draft.edit(ids[2], 'text', 'b');
    assert.equal(draft.saveAll(), 2);
  });

  test('labels and words', () => {
    assert.deepEqual(
      [
        ['text'],
        ['body'],
        ['status'],
        ['due'],
        ['tags'],
        ['judgment'],
        ['attach'],
        ['boxW'],
        ['boxH'],
        ['boxScale'],
        ['color'],
        ['text', 'body'],
      ].map(commitLabel),
      [
        'edit text',
        'edit notes',
        'set status',
        'set due date',
        'edit tags',
        'edit judgment',
        'remove attachment',
        'resize node',
        'resize node',
        'scale node',
        'edit color',
        'edit node',
      ],
    );
    assert.deepEqual(['text', 'body', 'attach', 'color'].map(dirtyLabel), [
      'Display',
      'Content',
      'Attachments',
      'color',
    ]);
    assert.equal(titleOf({ type: 'voice', parentId: null }), 'Voice-ROOT');
    assert.equal(titleOf({ type: 'pdf', parentId: null }), 'PDF-ROOT');
    assert.equal(titleOf({ type: 'voice', parentId: 'n1' }), 'Voice note');
    assert.equal(STATUS_WORDS.review, 'Needs revision');
  });
});

describe('facts', () => {
  test('children, branch, media facts, position and times', () => {
    const doc = makeDoc('t');
    const ids = [doc.roots[0]];
    for (let i = 1; i < 3; i += 1) ids.push(makeNode(doc, { parentId: ids[0], text: `card ${i}` }).id);
    const pic = makeNode(doc, {
      parentId: ids[1],
      type: 'image',
      payload: { alt: 'cat', w: 640.4, h: 480, mime: 'image/png', assetKind: 'image' },
    });
    const rows = Object.fromEntries(cardFacts(doc, ids[0]));
    assert.equal(rows.children, '2');
    assert.equal(rows.branch, '4 nodes');
    const media = cardFacts(doc, pic.id).map(([k]) => k);
    assert.deepEqual(media, ['children', 'file', 'media', 'mime', 'size', 'position', 'created', 'updated']);
    assert.equal(Object.fromEntries(cardFacts(doc, pic.id)).size, '640 × 480');
    assert.equal(timeText('bad'), NONE);
    assert.equal(timeText(null), NONE);
  });
});

describe('shape panel rules', () => {
  test('bodies and typed ranges', () => {
    assert.deepEqual([{ shape: 'line' }, { shape: 'rectangle' }, { shape: 'redaction-region' }].map(shapeBody), [
      'inserted-line',
      'inserted',
      'inserted-noborder',
    ]);
    assert.deepEqual(
      ['12', '11', '10000', '10001', '', '3.5', ' 40 '].map((t) => typedWithin(t, 12, 10000)),
      [12, null, 10000, null, null, null, 40],
    );
  });
});

describe('the Auto Inspector preference', () => {
  test('default on; stored through the keeper, keeping every other key', () => {
    const substrate = createMemorySubstrate([
      [STATE_FILE, `${JSON.stringify({ schemaVersion: 1, chromeAutoHide: true })}\n`],
    ]);
    const storage = openDoor({ substrate });
    forgetAutoInspectorPreference();
    assert.equal(readAutoInspectorPreference(storage), true);
    assert.equal(setAutoInspectorPreference(false, storage), false);
    const stored = JSON.parse(substrate.read(STATE_FILE));
    assert.equal(stored[AUTO_INSPECTOR_KEY], false);
    assert.equal(stored.chromeAutoHide, true);
    forgetAutoInspectorPreference();
    assert.equal(readAutoInspectorPreference(storage), false);
  });

  test('a refused state file is never overwritten; the choice holds for the session', () => {
    const newer = `${JSON.stringify({ schemaVersion: 9, autoInspector: true })}\n`;
    const substrate = createMemorySubstrate([[STATE_FILE, newer]]);
    const storage = openDoor({ substrate });
    forgetAutoInspectorPreference();
    assert.equal(readAutoInspectorPreference(storage), true);
    assert.equal(setAutoInspectorPreference(false, storage), false);
    assert.equal(substrate.read(STATE_FILE), newer);
    forgetAutoInspectorPreference();
    assert.equal(readAutoInspectorPreference(storage), false, 'kept in memory by the keeper');
  });
});

describe('sections', () => {
  test('companions in list order, in either link form; size text', () => {
    const doc = {
      companions: [
        ['a', 'b'],
        { from: 'c', to: 'a' },
        { left: 'a', right: 5 },
        ['b', 'c'],
        { source: 'a', target: 'd' },
      ],
    };
    assert.deepEqual(companionsOf(doc, 'a'), ['b', 'c', 'd']);
    assert.deepEqual(companionsOf({}, 'a'), []);
    assert.deepEqual([0, -1, 1, 1023, 1024, 1536, 1048575, 1048576, 5 * 1048576 + 1].map(sizeText), [
      '',
      '',
      '1 B',
      '1023 B',
      '1 KB',
      '2 KB',
      '1024 KB',
      '1.0 MB',
      '5.0 MB',
    ]);
  });

  const io = (over = {}) => {
    const calls = [];
    const rec =
      (name, answer) =>
      async (...args) => {
        calls.push([name, ...args]);
        return typeof answer === 'function' ? answer(...args) : answer;
      };
    return {
      calls,
      canSaveCopy: () => false,
      canReveal: () => false,
      splitDataUri,
      decodeDataUrl,
      saveCopyAs: rec('saveCopyAs', { path: '/home/u/copy.png', byteLength: 3 }),
      getAsset: rec('getAsset', null),
      writeExport: rec('writeExport', (w) => ({ name: w.name, via: 'download' })),
      hasAsset: rec('hasAsset', true),
      ...over,
    };
  };

  test('with the native side: stored files by reference, embedded files by their Base64', async () => {
    const seams = io({ canSaveCopy: () => true });
    const stored = { kind: 'attach', name: 'photo', mime: 'image/png', ref: REF, href: '' };
    assert.equal(
      await copyAttachment(stored, seams),
      'Saved a copy to "/home/u/copy.png". The attachment is still on the node.',
    );
    const embedded = { kind: 'attach', name: 'a.txt', mime: '', ref: '', href: 'data:text/plain;base64,aGk=' };
    await copyAttachment(embedded, seams);
    assert.deepEqual(
      seams.calls.map((c) => c.slice(0, 3)),
      [
        ['saveCopyAs', { ref: REF, mime: 'image/png' }, 'photo.png'],
        ['saveCopyAs', { base64: 'aGk=', mime: 'text/plain' }, 'a.txt'],
      ],
    );
    const cancelled = io({ canSaveCopy: () => true, saveCopyAs: async () => null });
    assert.equal(await copyAttachment(stored, cancelled), null);
  });

  test('without the native side a data: attachment is decoded in the page, never fetched', async () => {
    const realFetch = globalThis.fetch;
    globalThis.fetch = () => {
      throw new Error('fetched');
    };
    try {
      const seams = io();
      const embedded = { kind: 'attach', name: 'note', mime: '', ref: '', href: 'data:text/plain,h%C3%A9llo' };
      assert.equal(
        await copyAttachment(embedded, seams),
        'Saved a copy of "note.plain". The attachment is still on the node.',
      );
      const [[name, written]] = seams.calls;
      assert.equal(name, 'writeExport');
      assert.equal(written.mime, 'text/plain');
      assert.equal(new TextDecoder().decode(written.bytes), 'héllo');
      await assert.rejects(
        copyAttachment({ ...embedded, href: 'data:image/png;base64,!!!' }, io()),
        /^Error: "note" could not be decoded, so there was nothing to copy\.$/,
      );
      await assert.rejects(
        copyAttachment({ kind: 'attach', name: 'gone', ref: REF, href: '' }, io()),
        /^Error: That file is not in this machine’s media store, so there was nothing to copy\.$/,
      );
      const held = io({
        getAsset: async () => ({ bytes: new Uint8Array([1, 2]), mime: 'image/png' }),
        writeExport: async () => ({ via: 'cancelled' }),
      });
      assert.equal(await copyAttachment({ kind: 'asset', name: 'pic', ref: REF, href: '' }, held), null);
    } finally {
      globalThis.fetch = realFetch;
    }
  });
});
