import { test } from 'node:test';
import assert from 'node:assert/strict';
import { normalizeOptions, filterOptions, createListbox, fold } from '../../dist-app/src/menu/menu-listbox.js';

const key = (k, mods = {}) => ({ key: k, ...mods });

test('options are cleaned: ids and labels lose control characters, flags only when exactly true', () => {
  const [a, b, c] = normalizeOptions([
    {
      id: ' open\u0007 ',
      label: 'Open\u0000 file',
      hint: 'Ctrl+O',
      swatch: 'var(--accent)\u0007',
      danger: 1,
      disabled: true,
      separatorBefore: true,
      reason: 'Busy\n',
    },
    { id: 'del', value: 0, danger: true, separatorBefore: true, submenu: [{ id: 'x' }] },
    7,
  ]);
  assert.deepEqual(
    { ...a },
    {
      id: 'open',
      value: 'open',
      label: 'Open file',
      hint: 'Ctrl+O',
      icon: '',
      swatch: 'var(--accent)',
      danger: false,
      disabled: true,
      separatorBefore: false,
      submenu: null,
      reason: 'Busy',
    },
  );
  assert.deepEqual([b.label, b.value, b.danger, b.separatorBefore, b.submenu.length], ['del', 0, true, true, 1]);
  assert.deepEqual([c.id, c.label, c.value], ['7', '7', 7], 'a bare value is its own id and label');
  assert.throws(() => normalizeOptions([{ label: 'x' }]), { message: 'menu-listbox: option 0 needs a stable id' });
  assert.throws(() => normalizeOptions(['a', { id: '\u0001 ' }]), {
    message: 'menu-listbox: option 1 needs a stable id',
  });
  assert.throws(() => normalizeOptions(['a', { id: 'a ' }]), { message: 'menu-listbox: duplicate option id "a"' });
  assert.deepEqual(normalizeOptions('nope'), []);
});

test('filtering folds case and accents over labels and ids', () => {
  const rows = normalizeOptions([
    { id: 'cafe', label: 'Café crème' },
    { id: 'tea', label: 'Green tea' },
    { id: 'x-ÉCLAIR', label: 'Pastry' },
  ]);
  assert.equal(fold('ÉCLAIR'), 'eclair');
  assert.deepEqual(
    filterOptions(rows, 'CREME').map((o) => o.id),
    ['cafe'],
  );
  assert.deepEqual(
    filterOptions(rows, 'eclair').map((o) => o.id),
    ['x-ÉCLAIR'],
    'the id counts too',
  );
  assert.deepEqual(filterOptions(rows, '  ').length, 3);
  assert.deepEqual(filterOptions(rows, 'zzz'), []);
});

const FRUIT = ['Apple', 'Banana', 'Blueberry', 'Bread', 'Brown rice', 'Cherry', 'Date'].map((l) => ({
  id: l.toLowerCase(),
  label: l,
}));

test('the keyboard table of a closed list', () => {
  const cases = [
    // key, chosen, expected answer [handled, action, open], expected active id
    ['ArrowDown', null, [true, 'open', true], 'apple'],
    ['ArrowDown', 'cherry', [true, 'open', true], 'cherry'],
    ['ArrowUp', null, [true, 'open', true], 'date'],
    ['ArrowUp', 'banana', [true, 'open', true], 'banana'],
    ['Enter', null, [true, 'open', true], 'apple'],
    [' ', 'bread', [true, 'open', true], 'bread'],
    ['Home', null, [false, 'none', false], null],
    ['PageDown', null, [false, 'none', false], null],
    ['Escape', null, [false, 'none', false], null],
    ['Tab', null, [false, 'none', false], null],
    ['c', null, [true, 'open', true], 'cherry'],
    ['F2', null, [false, 'none', false], null],
  ];
  for (const [k, chosen, want, activeId] of cases) {
    const lb = createListbox({ options: FRUIT, selectedId: chosen });
    const a = lb.handleKey(key(k), 0);
    assert.deepEqual([a.handled, a.action, a.open], want, `${k} with ${chosen}`);
    assert.equal(a.snapshot.activeId, activeId, `${k} with ${chosen}`);
    assert.equal(a.openChanged, want[2]);
  }
  const ctrl = createListbox({ options: FRUIT }).handleKey(key('a', { ctrlKey: true }), 0);
  assert.equal(ctrl.handled, false, 'Ctrl with a character is a shortcut, not typeahead');
});

test('the keyboard table of an open list: moves wrap, pages stop at the ends, keys only reach enabled rows', () => {
  const rows = Array.from({ length: 20 }, (_, i) => ({ id: `r${i}`, disabled: i % 5 === 4 }));
  const lb = createListbox({ options: rows });
  lb.open();
  const steps = [
    ['ArrowUp', 'r18'],
    ['ArrowDown', 'r0'],
    ['ArrowDown', 'r1'],
    ['End', 'r18'],
    ['Home', 'r0'],
    ['PageDown', 'r10'],
    ['PageDown', 'r18'],
    ['PageUp', 'r8'],
    ['PageUp', 'r0'],
    ['ArrowUp', 'r18'],
    ['ArrowDown', 'r0'],
  ];
  for (const [k, id] of steps) {
    const a = lb.handleKey(key(k), 0);
    assert.deepEqual([a.handled, a.action, a.snapshot.activeId], [true, 'move', id], k);
  }
  const esc = lb.handleKey(key('Escape'), 0);
  assert.deepEqual([esc.handled, esc.action, esc.open, esc.restoreFocus], [true, 'close', false, true]);
  lb.open();
  const tab = lb.handleKey(key('Tab'), 0);
  assert.deepEqual([tab.handled, tab.action, tab.open, tab.restoreFocus], [false, 'close', false, false]);
  lb.open();
  assert.equal(lb.handleKey(key('F5'), 0).handled, false);
});

test('choosing: single choice replaces and closes, multiple toggles; disabled rows change nothing', () => {
  const single = createListbox({ options: [...FRUIT, { id: 'off', disabled: true }], selectedId: 'apple' });
  single.open();
  single.move(1);
  const pick = single.handleKey(key('Enter'), 0);
  assert.deepEqual([pick.action, pick.open, pick.openChanged], ['select', false, true]);
  assert.deepEqual({ ...pick.selection }, { changed: true, selected: ['banana'], id: 'banana', value: 'banana' });
  assert.equal(single.selectId('banana').changed, false, 'the same choice again');
  assert.deepEqual({ ...single.selectId('off') }, { changed: false, selected: ['banana'], id: null, value: undefined });
  assert.equal(single.selectIndex(99).changed, false);

  const multi = createListbox({ options: FRUIT, multiple: true, selectedIds: ['date', 'ghost', 'apple'] });
  assert.deepEqual(multi.snapshot().selectedIds, ['apple', 'date']);
  multi.open();
  assert.deepEqual(multi.selectId('cherry').selected, ['apple', 'cherry', 'date']);
  const off = multi.handleKey(key(' '), 0);
  assert.deepEqual([off.selection.id, off.selection.selected, off.open], ['cherry', ['apple', 'date'], true]);
  const single2 = createListbox({ options: FRUIT, selectedId: 'ghost' });
  assert.deepEqual(single2.snapshot().selectedIds, []);
});

test('typeahead: a repeated letter cycles, a word is found from the active row, a pause starts over', () => {
  const lb = createListbox({ options: FRUIT });
  lb.open();
  lb.setActive(-1);
  const ids = [];
  for (const t of [0, 100, 200, 300, 400]) ids.push(lb.typeahead('b', t).snapshot.activeId);
  assert.deepEqual(ids, ['banana', 'blueberry', 'bread', 'brown rice', 'banana']);

  lb.setActive(0);
  assert.equal(lb.typeahead('b', 2000).snapshot.activeId, 'banana');
  assert.equal(lb.typeahead('r', 2100).snapshot.activeId, 'bread', '"br": the first row after the active one');
  assert.equal(lb.typeahead('e', 2200).snapshot.activeId, 'bread', '"bre" stays where it is');
  assert.equal(lb.typeahead('o', 2300).snapshot.activeId, 'bread', '"breo" and "o" match nothing: it stays');
  assert.equal(lb.typeahead('d', 3500).snapshot.activeId, 'date', 'after the pause the buffer starts again');
  assert.equal(lb.typeahead('x', 3600).snapshot.activeId, 'date', '"dx" matches nothing, and neither does "x"');
  assert.equal(lb.typeahead('c', 3700).snapshot.activeId, 'cherry', 'the buffer restarted with the new character');

  const accents = createListbox({
    options: [
      { id: 'a', label: 'Zebra' },
      { id: 'b', label: 'Élan' },
      { id: 'c', label: 'Eel', disabled: true },
    ],
  });
  accents.open();
  assert.equal(accents.typeahead('e', 0).snapshot.activeId, 'b', 'accents folded; disabled rows skipped');
  const clamp = createListbox({ options: FRUIT, typeaheadMs: 1 });
  assert.equal(clamp.snapshot().typeaheadMs, 100);
  assert.equal(createListbox({ typeaheadMs: 1e9 }).snapshot().typeaheadMs, 5000);
  assert.equal(createListbox({ pageSize: 0 }).snapshot().pageSize, 1);
});

test('opening finds a usable active row; a list of disabled rows opens with none', () => {
  const dead = createListbox({
    options: [
      { id: 'a', disabled: true },
      { id: 'b', disabled: true },
    ],
  });
  const a = dead.handleKey(key('ArrowDown'), 0);
  assert.deepEqual([a.open, a.snapshot.activeIndex], [true, -1]);
  assert.equal(dead.handleKey(key('ArrowDown'), 0).snapshot.activeIndex, -1);
  assert.equal(dead.handleKey(key('Enter'), 0).selection.changed, false);

  const lb = createListbox({ options: FRUIT, selectedId: 'date' });
  assert.equal(lb.open().activeId, 'date');
  lb.move(-2);
  lb.close();
  assert.equal(lb.open().activeId, 'brown rice', 'reopening keeps a valid active row');
});

test('replacing the options keeps what still exists', () => {
  const lb = createListbox({ options: FRUIT, selectedId: 'cherry' });
  lb.open();
  lb.setActive(3);
  let s = lb.setOptions(FRUIT.filter((o) => o.id !== 'apple'));
  assert.deepEqual([s.activeId, s.selectedIds], ['bread', ['cherry']]);
  s = lb.setOptions([{ id: 'bread', disabled: true }, { id: 'cherry' }, { id: 'zeta' }]);
  assert.deepEqual(
    [s.activeId, s.selectedIds],
    ['cherry', ['cherry']],
    'a disabled active row gives way to the chosen one',
  );
  s = lb.setOptions([{ id: 'x', disabled: true }, { id: 'y' }]);
  assert.deepEqual([s.activeId, s.selectedIds], ['y', []]);
  lb.close();
  assert.equal(lb.setOptions(FRUIT).activeId, null, 'a closed list does not pick an active row');
  const multi = createListbox({ options: FRUIT, multiple: true, selectedIds: ['apple', 'date'] });
  assert.deepEqual(multi.setOptions(FRUIT.slice(0, 3)).selectedIds, ['apple']);
});
