import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { dueState, memoryCounts } from '../../dist-app/src/node-face/card-state.js';
import { memoryBadge, statusLabel } from '../../dist-app/src/node-face/strip.js';
import { resolveTint, mediaTierLabel, hiddenCount, PIN_FLASH_MS } from '../../dist-app/src/render/board-card.js';
import { carriesWorkFields, attachmentsOf } from '../../dist-app/src/inspector/sections.js';

describe('card face rules', () => {
  test('dueState: only year-month-day counts; the year shows when it is not this year; overdue before today', () => {
    const now = new Date(2026, 4, 15, 13, 0);
    const rows = [
      ['2026-05-15', { label: 'May 15', overdue: false }],
      ['2026-05-14', { label: 'May 14', overdue: true }],
      ['2027-01-02', { label: 'Jan 2 2027', overdue: false }],
      ['2020-12-31', { label: 'Dec 31 2020', overdue: true }],
      ['2026-5-14', null],
      ['26-05-14', null],
      ['', null],
      [undefined, null],
      ['2026-13-01', null],
    ];
    for (const [due, want] of rows) assert.deepEqual(dueState(due, now), want, String(due));
  });
  test('badges, status labels, tints and tier labels', () => {
    assert.deepEqual([0, -1, NaN, '3', 1, 99, 100, 150].map(memoryBadge), ['', '', '', '', '1', '99', '99+', '99+']);
    assert.deepEqual(['', 'todo', 'doing', 'blocked', 'review', 'done', 'later'].map(statusLabel), [
      'No status',
      'To do',
      'Doing',
      'Blocked',
      'Needs revision',
      'Done',
      'later',
    ]);
    assert.deepEqual([' ACCENT ', '#ABC', '#a1b2c3', 'red;x', 'url(x)', '', null, '9bad'].map(resolveTint), [
      'var(--accent)',
      '#abc',
      '#a1b2c3',
      '',
      '',
      '',
      '',
      '',
    ]);
    assert.deepEqual(['image', 'pdf', 'video', 'voice', 'concept', 'comment'].map(mediaTierLabel), [
      'IMG',
      'PDF',
      'Video',
      'Voice',
      '',
      '',
    ]);
    assert.equal(PIN_FLASH_MS, 620);
  });
  test('work fields, attachments and memory counts', () => {
    assert.deepEqual(['concept', 'comment', 'voice', 'image'].map(carriesWorkFields), [true, false, false, true]);
    const node = {
      type: 'pdf',
      payload: { assetRef: `sha256:${'a'.repeat(64)}`, bytes: 5 },
      attach: [{ name: '', href: 'https://x.y/z', kind: 'file', size: 3 }, { name: 'n' }],
    };
    const list = attachmentsOf(node);
    assert.deepEqual(
      list.map((a) => [a.kind, a.name, a.index]),
      [
        ['asset', 'pdf on this node', -1],
        ['attach', 'https://x.y/z', 0],
        ['attach', 'n', 1],
      ],
    );
    const doc = {
      nodeMemory: {
        records: {
          a: { scope: 'node', nodeId: 'n1' },
          b: { scope: 'node', nodeId: 'n1' },
          c: { scope: 'board', nodeId: '*' },
        },
      },
    };
    assert.deepEqual([...memoryCounts(doc)], [['n1', 2]]);
  });
  test('hidden descendants are counted once per revision', () => {
    const doc = { rev: 1, nodes: { a: { kids: ['b', 'c'] }, b: { kids: ['d'] }, c: { kids: [] }, d: { kids: ['a'] } } };
    assert.equal(hiddenCount(doc, 'a'), 3);
    doc.nodes.c.kids.push('e');
    doc.nodes.e = { kids: [] };
    assert.equal(hiddenCount(doc, 'a'), 3, 'the same revision answers from the cache');
    doc.rev = 2;
    assert.equal(hiddenCount(doc, 'a'), 4);
  });
});
