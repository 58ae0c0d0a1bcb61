// The node browser's listing: tree order, the search, the 400-row cap and its texts.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { outlineRows, outlineTexts, rowIndent, shapeRows, ROW_CAP } from '../../dist-app/src/panes/outline.js';

// A board: one root with `n - 1` children; card i has ord i.
function board(n, extra = {}) {
  const nodes = { n1: { id: 'n1', parentId: null, kids: [], text: 'Root', ord: 1 } };
  for (let i = 2; i <= n; i += 1) {
    nodes[`n${i}`] = { id: `n${i}`, parentId: 'n1', kids: [], text: `Card ${i}`, ord: i };
    nodes.n1.kids.push(`n${i}`);
  }
  return { roots: ['n1'], nodes, shapes: {}, ...extra };
}

test('1000 cards: 400 rows, "1000 cards" and the note to search for the rest', () => {
  const listing = outlineRows(board(1000));
  assert.equal(listing.rows.length, ROW_CAP);
  assert.deepEqual(outlineTexts(listing), {
    count: '1000 cards',
    empty: '',
    note: 'Showing the first 400 of 1000. Search above for the rest.',
  });
  assert.deepEqual(listing.rows[1], {
    id: 'n2',
    depth: 1,
    text: 'Card 2',
    dotted: '1.1',
    ord: 2,
    kids: 0,
    collapsed: false,
  });
});

test('the search matches the label, the dotted place or "#" and the number', () => {
  const doc = board(1000);
  const ords = (q) => outlineRows(doc, q).rows.map((r) => r.ord);
  assert.deepEqual(ords('#12').slice(0, 3), [12, 120, 121]);
  assert.ok(ords('#12').every((o) => String(o).startsWith('12')));
  assert.deepEqual(ords('1.999'), [1000]);
  assert.deepEqual(ords('  ROOT '), [1]);
  const many = outlineRows(doc, 'card');
  assert.deepEqual(outlineTexts(many), {
    count: '999 of 1000',
    empty: '',
    note: 'Showing the first 400 of 999 matches. Type more to narrow it.',
  });
  const none = outlineRows(doc, 'zebra');
  assert.deepEqual(outlineTexts(none), { count: '0 of 1000', empty: 'No card matches "zebra".', note: '' });
  assert.deepEqual(outlineTexts(outlineRows({ roots: [], nodes: {} })), {
    count: '0 cards',
    empty: 'This board has no cards yet.',
    note: '',
  });
  assert.equal(outlineTexts(outlineRows(board(1))).count, '1 card');
});

test('an empty label reads "Untitled card"; a deep card is indented as depth 8', () => {
  const doc = board(2);
  doc.nodes.n2.text = '   ';
  assert.equal(outlineRows(doc).rows[1].text, 'Untitled card');
  assert.deepEqual([0, 1, 8, 12].map(rowIndent), [8, 16, 72, 72]);
});

test('shapes: counted, searched by name or id, pinned marked', () => {
  const doc = board(1, {
    shapes: { INS1: { id: 'INS1', shape: 'rectangle', pinned: true }, INS2: { id: 'INS2', shape: 'star' } },
  });
  const all = shapeRows(doc);
  assert.equal(all.count, '2 shapes');
  assert.deepEqual(all.rows[0], { id: 'INS1', name: 'shape rectangle', pinned: true });
  assert.equal(shapeRows(doc, 'ins2').count, '1 of 2');
  assert.equal(shapeRows(doc, 'zz').empty, 'No shape matches "zz".');
});
