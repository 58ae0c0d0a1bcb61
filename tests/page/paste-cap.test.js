import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pastedText, roomFor, cutToRoom } from '../../dist-app/src/interaction/paste-cap.js';

const paste = (text) => ({ clipboardData: { getData: (type) => (type === 'text/plain' ? text : '') } });

test('a paste is cut to the room its field has left, before it goes in, and the cut is told', () => {
  const ten = '0123456789\n'.repeat(953_251); // about 10 MB of lines
  const cases = [
    // [why, text, options, kept length, sentence]
    [
      '10 MB into an empty title',
      ten,
      { field: 'text', length: 0, oneLine: true },
      4000,
      "Only the first 4,000 of the 10,485,761 pasted characters went in: a card's title holds at most 4,000 characters.",
    ],
    [
      'into Content holding 19,990, with 5 selected',
      'abcdefghijklmnop',
      { field: 'body', length: 19_990, selected: 5 },
      15,
      'Only the first 15 of the 16 pasted characters went in: Content holds at most 20,000 characters.',
    ],
    [
      'into a full Judgment',
      'more',
      { field: 'judgment', length: 20_000 },
      0,
      'Nothing was pasted: Judgment already holds its 20,000 characters.',
    ],
    ['a paste that fits', 'fits\nhere', { field: 'body', length: 10 }, 9, null],
  ];
  for (const [why, text, options, kept, sentence] of cases) {
    const said = [];
    const out = pastedText(paste(text), { ...options, say: (s) => said.push(s) });
    assert.equal(out.length, kept, why);
    assert.deepEqual(said, sentence ? [sentence] : [], why);
    if (options.oneLine) assert.doesNotMatch(out, /\n/, why);
  }
  // A character outside the basic plane is never cut in half.
  assert.equal(cutToRoom('ab\u{1F600}', 3), 'ab');
  assert.equal(roomFor(10, 12, 0), 0);
});
