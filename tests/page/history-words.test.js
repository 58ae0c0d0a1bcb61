// The History panel's words: counts, change summaries and the limit fields' ids.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { changeSummary, counted } from '../../dist-app/src/history/history-panel.js';
import { limitFieldId, LIMIT_ROWS } from '../../dist-app/src/history/history-limits.js';

test('counted words, change summaries, limit ids', () => {
  const words = [
    [1, 'step', '1 step'],
    [3, 'step', '3 steps'],
    [2, 'entry', '2 entries'],
    [1, 'entry', '1 entry'],
    [0, 'day', '0 days'],
    [2, 'key', '2 keys'],
  ];
  for (const [n, word, expected] of words) assert.equal(counted(n, word), expected);
  assert.equal(
    changeSummary({ added: 2, changed: 1, removed: 3, moved: 4, fields: 1 }),
    '+2 · ~1 · -3 · 4 moved · 1 board field',
  );
  assert.equal(changeSummary({ added: 0, changed: 0, removed: 0, moved: 0, fields: 2 }), '2 board fields');
  assert.equal(changeSummary({ added: 0, changed: 0, removed: 0, moved: 0, fields: 0 }), 'no change');
  assert.deepEqual(
    LIMIT_ROWS.map((r) => [limitFieldId(r.label), r.high]),
    [
      ['hist-limit-checkpoints-kept', 500],
      ['hist-limit-keep-checkpoints-for-days-', 3650],
      ['hist-limit-undo-steps', 5000],
      ['hist-limit-history-file-size-mb-', 64],
    ],
  );
});
