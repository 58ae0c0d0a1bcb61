import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { paintCables, paintShapes, weightFor, mixColours, strokeFor } from '../../dist-app/src/render-paint.js';
import { visibleIds, contentBoxes, boundsOfBoxes } from '../../dist-app/src/render.js';

function docOf(cards, extra = {}) {
  const nodes = {};
  for (const c of cards) nodes[c.id] = { type: 'concept', parentId: null, kids: [], x: 0, y: 0, ...c };
  for (const c of cards) if (c.parentId) nodes[c.parentId].kids.push(c.id);
  return { roots: cards.filter((c) => !c.parentId).map((c) => c.id), nodes, settings: {}, companions: [], shapes: {}, ...extra };
}

function paint(doc, sizes = {}, extra = {}) {
  const order = visibleIds(doc);
  const boxes = new Map(order.map((id) => {
    const n = doc.nodes[id];
    const [w, h] = sizes[id] ?? [120, 120];
    return [id, { id, x: n.x, y: n.y, w, h }];
  }));
  return paintCables({ order, boxes, anchors: new Map(), doc, tier: 'full', dragIds: new Set(), ...extra });
}

const pathsOf = (markup) => [...markup.matchAll(/<path class="([^"]*)"(?: style="([^"]*)")? d="([^"]*)"\/>/g)].map((m) => ({ cls: m[1], style: m[2] ?? '', d: m[3] }));

describe('cable painting', () => {
  test('weights from the card sizes', () => {
    const two = (w) => paint(docOf([{ id: 'p', x: 0, y: 0 }, { id: 'c', parentId: 'p', x: 0, y: 1000 }]), { p: [w, w], c: [w, w] });
    assert.deepEqual(pathsOf(two(120).edges).map((p) => p.style), ['']);
    assert.deepEqual(pathsOf(two(480).edges).map((p) => p.style), ['--edge-weight:1.7']);
    assert.deepEqual(pathsOf(two(600).edges).map((p) => p.style), ['--edge-weight:2.2']);
    assert.deepEqual([10, 60, 150, 300, 500, 700].map(weightFor), [0.8, 0.8, 1, 1.3, 1.7, 2.2]);
  });

  test('merged: one stem and two legs below, one plain cable to the right; leg paths start with the stem', () => {
    const doc = docOf([
      { id: 'p', x: 0, y: 0 },
      { id: 'a', parentId: 'p', x: -200, y: 400, edgeColor: '#ff0000' },
      { id: 'b', parentId: 'p', x: 200, y: 400, edgeColor: '#0000ff' },
      { id: 'r', parentId: 'p', x: 600, y: 0 },
    ], { settings: { mergeChildLines: true } });
    const out = paint(doc);
    const stem = out.paths.get('a').split(' C')[0];
    assert.ok(out.paths.get('a').startsWith('M'));
    const [stemPath] = out.paths.get('a').split(/ (?=M)/);
    assert.ok(out.paths.get('b').startsWith(stemPath), 'both legs carry the stem');
    assert.ok(!out.paths.get('r').includes(stemPath), 'the plain cable has no stem');
    assert.ok(stem);
    assert.deepEqual([...out.shapes.keys()].sort(), ['tree:a', 'tree:b', 'tree:r']);
    const marks = pathsOf(out.edges);
    const stemMark = marks.find((p) => p.style.includes('oklab'));
    assert.equal(stemMark.style, '--edge-tint:color-mix(in oklab, #ff0000 50.000%, #0000ff 50.000%)');
    assert.deepEqual(marks.map((p) => p.cls), ['edge', 'edge edge-tinted', 'edge edge-tinted', 'edge edge-tinted']);
  });

  test('stem colours: all equal gives that colour, none gives none; three make a nested mix', () => {
    assert.equal(mixColours(['#abc', '#abc']), '#abc');
    assert.equal(mixColours(['', '']), '');
    assert.equal(mixColours(['#111', '#222', '#333']), 'color-mix(in oklab, #111 33.333%, color-mix(in oklab, #222 50.000%, #333 50.000%) 66.667%)');
    assert.equal(strokeFor(' Accent '), 'var(--accent)');
    assert.equal(strokeFor('#ABC'), '#abc');
    assert.equal(strokeFor('red;x'), '');
  });

  test('companions: drawn as coils, never between parent and child, hidden on request', () => {
    const cards = [{ id: 'p', x: 0, y: 0 }, { id: 'c', parentId: 'p', x: 0, y: 400 }, { id: 'q', x: 600, y: 0 }];
    const doc = docOf(cards, { companions: [['p', 'c'], ['p', 'q', '#123456']] });
    const out = paint(doc);
    const marks = pathsOf(out.edges);
    assert.deepEqual(marks.map((p) => p.cls), ['edge', 'edge edge-companion edge-tinted']);
    assert.equal(marks[1].style, '--edge-tint:#123456');
    assert.ok(out.shapes.has('companion:p:q'));
    const hidden = paint(docOf(cards, { companions: [['p', 'q']], settings: { showCompanionLinks: false } }));
    assert.ok(!hidden.shapes.has('companion:p:q'));
    assert.ok(!hidden.edges.includes('edge-companion'));
  });

  test('comments are dashed, one path; routing is off in the dot tier', () => {
    const doc = docOf([{ id: 'p', x: 0, y: 0 }, { id: 'k', parentId: 'p', type: 'comment', x: 400, y: 0 }, { id: 'c', parentId: 'p', x: 300, y: 300 }], { settings: { orthogonalCables: true } });
    const dot = paint(doc, {}, { tier: 'dot' });
    assert.match(dot.paths.get('c'), / C/);
    const full = paint(doc, {}, { tier: 'full' });
    assert.doesNotMatch(full.paths.get('c'), / C/);
    assert.ok(pathsOf(full.edges).some((p) => p.cls === 'edge edge-comment'));
  });

  test('touching cards get seams of their relation', () => {
    const doc = docOf([{ id: 'p', x: 0, y: 0 }, { id: 'c', parentId: 'p', x: 120, y: 0 }, { id: 'u', x: 0, y: 120 }]);
    const out = paint(doc);
    assert.match(out.seams, /class="seam seam-tree"/);
    assert.match(out.seams, /class="seam seam-none"/);
  });
});

describe('shape painting', () => {
  test('seats below and above, hit path first, ink and pin marks, style variables', () => {
    const doc = docOf([], {
      shapes: {
        INS1: { id: 'INS1', shape: 'rectangle', x: 10, y: 20, w: 100, h: 50, color: 'accent', border: 3, pinned: true },
        INS2: { id: 'INS2', shape: 'highlight-region', x: 0, y: 0, w: 40, h: 40, color: '#ABCDEF', above: true, rotation: 30 },
      },
    });
    const { below, above } = paintShapes(doc, new Map([['INS2', '#111111']]));
    assert.match(below, /^<g class="board-shape-seat" data-shape-id="INS1" transform="translate\(10 20\)"><path class="board-shape-hit"[^>]*\/><path class="board-shape" data-ink="0" data-pinned="1" style="--shape-ink:var\(--accent\);--shape-border:3px;--shape-fill:0"/);
    assert.match(above, /data-shape-id="INS2" transform="translate\(0 0\) rotate\(30 20 20\)"/);
    assert.match(above, /data-ink="1" style="--shape-ink:#111111;--shape-border:\d+px;--shape-fill:0\.\d+"/);
  });
});

describe('content boxes', () => {
  test('visit order: roots depth first, collapsed subtrees hidden, orphans after', () => {
    const doc = docOf([
      { id: 'r', x: 0, y: 0 }, { id: 'a', parentId: 'r' }, { id: 'b', parentId: 'r', collapsed: true }, { id: 'b1', parentId: 'b' }, { id: 'c', parentId: 'a' },
    ]);
    doc.nodes.o = { id: 'o', type: 'concept', parentId: 'gone', kids: [], x: 5, y: 5 };
    assert.deepEqual(visibleIds(doc), ['r', 'a', 'c', 'b', 'o']);
    doc.shapes = { INS1: { shape: 'rectangle', x: 1000, y: 0, w: 10, h: 10 } };
    const boxes = contentBoxes(doc, () => ({ w: 100, h: 40 }));
    assert.equal(boxes.length, 6);
    assert.deepEqual(boundsOfBoxes(boxes), { minX: 0, minY: 0, maxX: 1010, maxY: 45 });
    assert.equal(boundsOfBoxes([]), null);
  });
});
