import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createAddressBook, applyAddresses } from '../../../dist-app/src/ai/node-address.js';
import { action, addressPathsFor, shapeAddressPathsFor } from '../../../dist-app/src/ai/catalog.js';
import * as R from '../../../dist-app/src/ai/reach.js';

// n1 (OR1) > n2 (OR2) > n3 (OR7); n4 (OR7) is a second root; n12 has ordinal 12 and sits under n4.
function board() {
  const node = (id, parentId, kids, ord, text) => ({ id, parentId, kids, ord, text, type: 'concept' });
  return {
    rev: 1,
    roots: ['n1', 'n4'],
    nodes: {
      n1: node('n1', null, ['n2'], 1, 'Root'),
      n2: node('n2', 'n1', ['n3'], 2, 'Child'),
      n3: node('n3', 'n2', [], 7, 'Grandchild with a long title past the cut'),
      n4: node('n4', null, ['n12'], 7, ''),
      n12: node('n12', 'n4', [], 12, 'Twelve'),
    },
    shapes: { INS1: { id: 'INS1', shape: 'rectangle' } },
  };
}

describe('node addresses', () => {
  const book = createAddressBook(board());
  const cases = [
    ['n2', 'n2', 'ID'],
    [' N12 ', 'n12', 'ID'],
    ['1.1.1', 'n3', 'Location'],
    ['2.1', 'n12', 'Location'],
    ['or 12', 'n12', 'OR'],
    ['OR2', 'n2', 'OR'],
  ];
  for (const [text, id, scheme] of cases) {
    test(`"${text}" resolves by ${scheme} to ${id}`, () =>
      assert.deepEqual(book.resolve(text), { ok: true, id, scheme }));
  }

  test('an ordinal held by two nodes is refused with every reading, never guessed', () => {
    const out = book.resolve('OR7');
    assert.equal(out.ok, false);
    assert.equal(
      out.error,
      '"OR7" names more than one node here — as OR it is n3 ("Grandchild with a long t"); as OR it is n4 ("(untitled)"). Say which you mean; I will not guess.',
    );
  });

  test('a name found by two schemes lists both', () => {
    const doc = board();
    doc.nodes['2'] = { id: '2', parentId: null, kids: [], ord: 0, text: 'two' };
    doc.roots.push('2');
    const out = createAddressBook(doc).resolve('2');
    assert.match(out.error, /as ID it is 2 \("two"\); as Location it is n4/);
  });

  test('not found: the sentence, with the OR hint only for bare digits', () => {
    assert.equal(
      book.resolve('9').error,
      'There is no node addressed "9" on this board. Address a node by ID (n766), by Location (8.2.2), or by its permanent OR number (OR76) — read_board and search_nodes report all three for every node. If you meant the permanent OR number, write it with its prefix: OR9.',
    );
    assert.ok(!book.resolve('9.9').error.includes('prefix'));
    assert.deepEqual(book.triple('n3'), { id: 'n3', location: '1.1.1', or: 'OR7' });
  });

  test('applyAddresses: resolves fields and list elements; a missing list element stays; a list ambiguity refuses', () => {
    const hs = action('highlight_show');
    const ok = applyAddresses({ steps: [{ ids: ['1.1', 'zz'], family: 'OR12' }] }, addressPathsFor(hs), book);
    assert.deepEqual(ok.args, { steps: [{ ids: ['n2', 'zz'], family: 'n12' }] });
    const bad = applyAddresses({ steps: [{ ids: ['n1', 'OR7'] }] }, addressPathsFor(hs), book);
    assert.equal(bad.ok, false);
    assert.match(bad.error, /^steps\[0\]\.ids\[1\]: "OR7" names more than one node/);
    const move = applyAddresses({ id: 'zz', newParentId: 'n1' }, addressPathsFor(action('move_node')), book);
    assert.match(move.error, /^id: There is no node addressed "zz"/);
    const place = action('place_node');
    const shape = applyAddresses({ id: 'INS1' }, addressPathsFor(place), book, {
      shapePaths: shapeAddressPathsFor(place),
      doc: board(),
    });
    assert.deepEqual(shape.args, { id: 'INS1' });
  });
});

describe('reach switches', () => {
  function memoryStorage(initial) {
    const held = new Map(initial === undefined ? [] : [[R.REACH_STORAGE_KEY, initial]]);
    return { getItem: (k) => (held.has(k) ? held.get(k) : null), setItem: (k, v) => held.set(k, v), held };
  }

  const cases = [
    [undefined, { web: true, local: false, download: false }],
    ['not json', { web: true, local: false, download: false }],
    ['{"web":false,"local":"yes","download":true}', { web: false, local: false, download: true }],
    ['[true]', { web: true, local: false, download: false }],
  ];
  for (const [stored, want] of cases) {
    test(`stored ${stored} reads ${JSON.stringify(want)}`, () => {
      const storage = memoryStorage(stored);
      R.reachValue.useStorage(() => storage);
      assert.deepEqual(R.readReach(), want);
    });
  }

  test('writing stores the whole record; a switched-off verb names its Settings row', () => {
    const storage = memoryStorage();
    R.reachValue.useStorage(() => storage);
    R.writeReach('local', true);
    assert.deepEqual(JSON.parse(storage.held.get(R.REACH_STORAGE_KEY)), { web: true, local: true, download: false });
    assert.equal(R.reachRefusal('local'), null);
    assert.equal(
      R.reachRefusal('download').error,
      'That is switched off. The human changes it themselves, at Settings → Assistant → What the assistant may reach → "Download a file and put it on the board". Say that path to them exactly; you cannot change it for them.',
    );
    assert.equal(R.explainReach('web').title, 'Attach a web link to a card');
    assert.equal(R.explainReach('web').close, 'Close');
    R.reachValue.useStorage(null);
  });
});
