// Small boards written out by hand for the layout tests.

import { makeRecord } from '../../dist-app/src/model/schema.js';
import { visibleSubtreeIds } from '../../dist-app/src/layout/layout-metrics.js';
import { generateBoard, makeRng } from './fixtures/board-gen.js';

/**
 * boardOf({r: {kids: ['a', 'b']}, a: {type: 'comment', x: 5}}, ['r']): every
 * card a full record; parentId follows from the kids lists.
 */
export function boardOf(cards, roots, settings = {}) {
  const nodes = {};
  for (const [id, fields] of Object.entries(cards)) {
    const node = makeRecord(fields.type ?? 'concept');
    Object.assign(node, fields, { id, kids: [...(fields.kids ?? [])] });
    nodes[id] = node;
  }
  for (const node of Object.values(nodes)) {
    for (const kid of node.kids) if (nodes[kid]) nodes[kid].parentId = node.id;
  }
  return { rev: 0, roots: [...roots], nodes, settings: { ...settings }, companions: [], shapes: {} };
}

/** r at the origin with kids a and b; a has kids a1 and a2. */
export function smallTree(extra = {}) {
  return boardOf(
    {
      r: { kids: ['a', 'b'], ...extra.r },
      a: { kids: ['a1', 'a2'], ...extra.a },
      a1: { ...extra.a1 },
      a2: { ...extra.a2 },
      b: { ...extra.b },
    },
    ['r'],
  );
}

export function plain(patches) {
  return Object.fromEntries([...patches].map(([id, p]) => [id, [p.x, p.y]]));
}

/** Pairs of boxes that overlap with positive area. */
export function overlappingPairs(boxes) {
  const sorted = [...boxes].sort((p, q) => p.x - q.x);
  const out = [];
  for (let i = 0; i < sorted.length; i++) {
    const a = sorted[i];
    for (let j = i + 1; j < sorted.length && sorted[j].x < a.x + a.w; j++) {
      const b = sorted[j];
      if (a.y < b.y + b.h && b.y < a.y + a.h) out.push([a.id, b.id]);
    }
  }
  return out;
}

/**
 * Many roots as a person leaves them: each tree a rough list in its own
 * square of a grid, and three parents in ten folded, their hidden cards still
 * beside them. Every hidden card is a wall for the other branches, and some
 * branches laid out among them never settle.
 */
export function foldedRootsBoard(size, seed = 7) {
  const doc = generateBoard({ seed, size, fanout: 4, depth: 4, roots: Math.round(size / 60), textual: false });
  const rng = makeRng(3);
  const across = Math.ceil(Math.sqrt(doc.roots.length));
  doc.roots.forEach((root, k) => {
    const [x0, y0] = [(k % across) * 2400, Math.floor(k / across) * 4800];
    visibleSubtreeIds(doc, root).forEach((id, row) => {
      const node = doc.nodes[id];
      let depth = 0;
      for (let p = node.parentId; p; p = doc.nodes[p].parentId) depth++;
      node.x = x0 + depth * 220;
      node.y = y0 + row * 64;
    });
  });
  for (const node of Object.values(doc.nodes))
    if (node.kids.length && node.parentId && rng.chance(0.3)) node.collapsed = true;
  return doc;
}
