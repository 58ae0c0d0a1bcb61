import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as P from '../../dist-app/src/settings/attachments-model.js';
import { splitDataUri } from '../../dist-app/src/storage/save-copy.js';

const REF = `sha256:${'a'.repeat(64)}`;
const doc = {
  nodes: {
    n1: {
      id: 'n1',
      type: 'image',
      text: 'Holiday\nphoto',
      payload: { assetRef: REF, alt: 'beach.png', mime: 'image/png' },
      attach: [{ name: 'b.txt', href: 'https://ex.com/b.txt', kind: 'file', size: 3 }],
    },
    n2: {
      id: 'n2',
      type: 'concept',
      text: 'Notes',
      attach: [
        { name: 'a.txt', href: 'data:text/plain,hi', kind: 'file', size: 2 },
        { name: '', href: '', kind: 'path' },
      ],
    },
  },
};

describe('Settings attachment rows', () => {
  test('rows from every card, sorted by name, with origins and labels', () => {
    const rows = P.boardAttachments(doc);
    assert.deepEqual(
      rows.map((r) => [r.name, r.key, r.origin, r.where.label]),
      [
        ['a.txt', 'n2#0', 'embedded', 'Notes'],
        ['attachment', 'n2#1', 'path', 'Notes'],
        ['b.txt', 'n1#0', 'remote', 'Holiday photo'],
        ['beach.png', 'n1#asset', 'asset', 'Holiday photo'],
      ],
    );
    assert.equal(P.matchesAttachment(rows[3], 'HOLIDAY png'), true);
    assert.equal(P.matchesAttachment(rows[3], 'holiday pdf'), false);
  });
  test('zip names: unsafe characters and repeats', () => {
    const taken = new Set();
    const names = ['a.txt', 'a.txt', 'a.txt', 'what?.pdf', '  ', '\u00e9t\u00e9.txt', '.env', '.env'].map((n) => {
      const name = P.zipEntryName(n, taken);
      taken.add(name);
      return name;
    });
    assert.deepEqual(names, [
      'a.txt',
      'a (2).txt',
      'a (3).txt',
      'what_.pdf',
      'attachment',
      '_t_.txt',
      '.env',
      '.env (2)',
    ]);
  });
  test('labels and the summary', () => {
    assert.deepEqual([0, 1000, 2048, 5 * 1048576].map(P.sizeLabel), ['', '1000 B', '2 KB', '5.0 MB']);
    assert.equal(P.exportAllLabel(0, 0), 'Export all attachments');
    assert.equal(P.exportAllLabel(2, 3), 'Export the 2 shown');
    assert.equal(P.exportAllLabel(1, 1), 'Export all 1 attachment');
    const rows = P.boardAttachments(doc);
    assert.equal(
      P.summaryLine(rows, rows, () => null),
      '4 attachments on this board. Checking which of these files this machine still holds…',
    );
    const settled = P.summaryLine(rows, rows, (r) =>
      r.origin === 'embedded' ? true : r.origin === 'asset' ? false : null,
    );
    assert.match(
      settled,
      /^4 attachments on this board\. This app holds 1 of them \(2 B\), and 1 names a file that is not in this machine’s media store\. Export all writes/,
    );
    assert.equal(
      P.summaryLine([], [], () => null),
      '',
    );
  });
  test('data: addresses split', () => {
    assert.deepEqual(splitDataUri('data:Image/PNG;x=1;base64,AA BB'), { mime: 'image/png', base64: 'AABB' });
    assert.equal(splitDataUri('data:text/plain,hi'), null);
  });
});
