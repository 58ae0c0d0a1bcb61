import { test } from 'node:test';
import assert from 'node:assert/strict';
import { cardLabel, formatKey, toOptions, DUPLICATE_OFFSET, MENU_OWNER } from '../../dist-app/src/menu/menus.js';

test('card labels and keys as menus show them', () => {
  assert.equal(cardLabel({ text: '  two\n\twords ' }), 'two words');
  assert.equal(cardLabel({ text: '' }), 'Untitled');
  assert.equal(cardLabel({ text: 'abcdefghijklmnopqrstu' }), 'abcdefghijklmnopqrs…');
  assert.equal(cardLabel({ text: 'abcdefghijklmnopqrst' }), 'abcdefghijklmnopqrst');
  assert.equal(formatKey('n12'), 'N12');
  assert.equal(formatKey('n123456789'), 'N1234567....');
  assert.deepEqual([DUPLICATE_OFFSET, MENU_OWNER], [32, 'board-menu']);
});

test('menu items become positional options; missing rows vanish; separators mark the next row', () => {
  const runs = new Map();
  const run = () => {};
  const options = toOptions(
    [
      { label: 'A', run },
      null,
      { separator: true },
      { label: 'B', hint: 'h', danger: true, run },
      { label: 'Sub', children: [{ label: 'x', run }, { separator: true }, { label: 'y', disabled: true, run }] },
    ],
    runs,
  );
  assert.deepEqual(
    options.map((o) => [o.id, o.label, o.separatorBefore]),
    [
      ['r0', 'A', false],
      ['r1', 'B', true],
      ['r2', 'Sub', false],
    ],
  );
  assert.deepEqual(
    options[2].submenu.map((o) => [o.id, o.separatorBefore, o.disabled]),
    [
      ['r2.r0', false, false],
      ['r2.r1', true, true],
    ],
  );
  assert.deepEqual([...runs.keys()], ['r0', 'r1', 'r2.r0', 'r2.r1']);
});
