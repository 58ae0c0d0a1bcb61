import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  TREE_EDGE,
  COMPANION_EDGE,
  treeEdgeKey,
  companionEdgeKey,
  parseEdgeKey,
  resolveEdgeKey,
  pruneEdgeKeys,
  allEdgeKeys,
  edgeKeysWithin,
  companionColorOf,
  setCompanionColor,
} from '../../dist-app/src/interaction/selection-edges.js';
import {
  SNAP_RELATIONSHIPS,
  snapRelationship,
  companionIndex,
} from '../../dist-app/src/interaction/snap-relationship.js';

function board() {
  const node = (id, parentId, kids = [], type = 'concept') => ({ id, parentId, kids, type });
  return {
    roots: ['r'],
    nodes: {
      r: node('r', null, ['a', 'b', 'c']),
      a: node('a', 'r', ['a1']),
      a1: node('a1', 'a'),
      b: node('b', 'r'),
      c: node('c', 'r', [], 'comment'),
      orphan: node('orphan', 'gone'),
    },
    companions: [
      ['a1', 'b'],
      ['a', 'c', '#ABC'],
      ['b', 'r', 'accent'],
    ],
  };
}

test('making and parsing keys', () => {
  assert.deepEqual([TREE_EDGE, COMPANION_EDGE], ['tree', 'companion']);
  assert.equal(treeEdgeKey('n1'), 'tree:n1');
  assert.equal(treeEdgeKey(''), null);
  assert.equal(treeEdgeKey('a:b'), null);
  assert.equal(companionEdgeKey('n2', 'n10'), 'companion:n10:n2');
  assert.equal(companionEdgeKey('a', 'b'), companionEdgeKey('b', 'a'));
  for (const [a, b] of [
    ['a', 'a'],
    ['', 'b'],
    ['a', null],
    ['a:x', 'b'],
  ])
    assert.equal(companionEdgeKey(a, b), null);
  const cases = [
    ['tree:n1', { type: 'tree', childId: 'n1' }],
    ['companion:a:b', { type: 'companion', aId: 'a', bId: 'b' }],
    ['companion:b:a', null],
    ['companion:a:a', null],
    ['companion:a', null],
    ['companion:a:b:c', null],
    ['tree:', null],
    ['tree:a:b', null],
    ['branch:a', null],
    [42, null],
  ];
  for (const [key, want] of cases) assert.deepEqual(parseEdgeKey(key), want, String(key));
});

test('resolving keys against the board', () => {
  const doc = board();
  assert.deepEqual(resolveEdgeKey(doc, 'tree:a1'), { type: 'tree', key: 'tree:a1', childId: 'a1', parentId: 'a' });
  assert.deepEqual(resolveEdgeKey(doc, 'companion:a1:b'), {
    type: 'companion',
    key: 'companion:a1:b',
    aId: 'a1',
    bId: 'b',
  });
  assert.deepEqual(resolveEdgeKey(doc, 'companion:b:r')?.key, 'companion:b:r');
  const none = ['tree:r', 'tree:orphan', 'tree:nope', 'companion:a:b', 'companion:a1:zzz', 'tree:toString'];
  for (const key of none) assert.equal(resolveEdgeKey(doc, key), null, key);
  const hideA = (id) => id !== 'a';
  assert.equal(resolveEdgeKey(doc, 'tree:a1', hideA), null);
  assert.equal(resolveEdgeKey(doc, 'companion:a:c', hideA), null);
  assert.ok(resolveEdgeKey(doc, 'companion:a1:b', hideA));
  assert.deepEqual(
    [...pruneEdgeKeys(doc, ['tree:a1', 'tree:r', 'companion:a1:b', 'companion:b:a1', 'tree:a1'])],
    ['tree:a1', 'companion:a1:b'],
  );
  assert.deepEqual(allEdgeKeys(doc), ['tree:a', 'tree:a1', 'tree:b', 'tree:c']);
  assert.deepEqual(allEdgeKeys(doc, hideA), ['tree:b', 'tree:c']);
  assert.deepEqual(edgeKeysWithin(doc, ['r', 'a', 'a1', 'orphan']), ['tree:a', 'tree:a1']);
  assert.deepEqual(edgeKeysWithin(doc, new Set(['a1', 'b'])), []);
  assert.deepEqual(allEdgeKeys(null), []);
});

test('companion tints', () => {
  const doc = board();
  assert.equal(companionColorOf(doc, 'c', 'a'), '#abc');
  assert.equal(companionColorOf(doc, 'a1', 'b'), null);
  assert.equal(companionColorOf(doc, 'a', 'b'), null);
  assert.equal(setCompanionColor(doc, 'b', 'a1', ' #FF0000 '), true);
  assert.deepEqual(doc.companions[0], ['a1', 'b', '#ff0000']);
  assert.equal(setCompanionColor(doc, 'a1', 'b', '#ff0000'), false, 'the same tint is no change');
  assert.equal(setCompanionColor(doc, 'a1', 'b', 'red!'), false, 'a tint that does not clean is no change');
  assert.deepEqual(doc.companions[0], ['a1', 'b', '#ff0000']);
  assert.equal(setCompanionColor(doc, 'a1', 'b', ''), true);
  assert.deepEqual(doc.companions[0], ['a1', 'b']);
  assert.equal(setCompanionColor(doc, 'a1', 'b', null), false);
  assert.equal(setCompanionColor(doc, 'r', 'a', 'accent'), false, 'no link, no change');
  assert.equal(setCompanionColor(doc, 'b', 'r', undefined), true);
  assert.deepEqual(doc.companions[2], ['b', 'r']);
});

test('relationship words', () => {
  const doc = board();
  const index = companionIndex(doc);
  assert.deepEqual([...SNAP_RELATIONSHIPS], ['comment', 'parent', 'child', 'companion', 'unrelated']);
  const cases = [
    ['r', 'a', 'parent'],
    ['a', 'r', 'child'],
    ['r', 'c', 'comment'],
    ['c', 'r', 'comment'],
    ['a1', 'b', 'companion'],
    ['b', 'a1', 'companion'],
    ['a', 'b', 'unrelated'],
    ['a', 'a', 'unrelated'],
    ['', 'a', 'unrelated'],
    [null, 'a', 'unrelated'],
    ['a', 'c', 'companion'],
    ['r', 'a1', 'unrelated'],
  ];
  for (const [a, b, want] of cases) {
    assert.equal(snapRelationship(doc, a, b), want, `${a} ${b}`);
    assert.equal(snapRelationship(doc, a, b, index), want, `${a} ${b} indexed`);
  }
  const odd = { nodes: {}, companions: [['x', 'y'], ['z'], [1, 2], 'xy', null] };
  assert.equal(companionIndex(odd).size, 1);
  assert.equal(snapRelationship(odd, 'y', 'x', companionIndex(odd)), 'companion');
});
