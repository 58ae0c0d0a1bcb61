import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { paintCables, paintShapes, weightFor, mixColours, strokeFor } from '../../dist-app/src/render/render-paint.js';
import {
  visibleIds,
  visibleOrder,
  contentBoxes,
  boundsOfBoxes,
  fieldsDrawn,
} from '../../dist-app/src/render/render.js';
import { changedOrder } from '../../dist-app/src/render/render-order.js';

function docOf(cards, extra = {}) {
  const nodes = {};
  for (const c of cards) nodes[c.id] = { type: 'concept', parentId: null, kids: [], x: 0, y: 0, ...c };
  for (const c of cards) if (c.parentId) nodes[c.parentId].kids.push(c.id);
  return {
    roots: cards.filter((c) => !c.parentId).map((c) => c.id),
    nodes,
    settings: {},
    companions: [],
    shapes: {},
    ...extra,
  };
}

function paint(doc, sizes = {}, extra = {}) {
  const order = visibleIds(doc);
  const boxes = new Map(
    order.map((id) => {
      const n = doc.nodes[id];
      const [w, h] = sizes[id] ?? [120, 120];
      return [id, { id, x: n.x, y: n.y, w, h }];
    }),
  );
  return paintCables({ order, boxes, anchors: new Map(), doc, tier: 'full', dragIds: new Set(), ...extra });
}

const pathsOf = (markup) =>
  [...markup.matchAll(/<path class="([^"]*)"(?: style="([^"]*)")? d="([^"]*)"\/>/g)].map((m) => ({
    cls: m[1],
    style: m[2] ?? '',
    d: m[3],
  }));

describe('cable painting', () => {
  test('weights from the card sizes', () => {
    const two = (w) =>
      paint(
        docOf([
          { id: 'p', x: 0, y: 0 },
          { id: 'c', parentId: 'p', x: 0, y: 1000 },
        ]),
        { p: [w, w], c: [w, w] },
      );
    assert.deepEqual(
      pathsOf(two(120).edges).map((p) => p.style),
      [''],
    );
    assert.deepEqual(
      pathsOf(two(480).edges).map((p) => p.style),
      ['--edge-weight:1.7'],
    );
    assert.deepEqual(
      pathsOf(two(600).edges).map((p) => p.style),
      ['--edge-weight:2.2'],
    );
    assert.deepEqual([10, 60, 150, 300, 500, 700].map(weightFor), [0.8, 0.8, 1, 1.3, 1.7, 2.2]);
  });

  test('merged: one stem and two legs below, one plain cable to the right; leg paths start with the stem', () => {
    const doc = docOf(
      [
        { id: 'p', x: 0, y: 0 },
        { id: 'a', parentId: 'p', x: -200, y: 400, edgeColor: '#ff0000' },
        { id: 'b', parentId: 'p', x: 200, y: 400, edgeColor: '#0000ff' },
        { id: 'r', parentId: 'p', x: 600, y: 0 },
      ],
      { settings: { mergeChildLines: true } },
    );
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
    assert.deepEqual(
      marks.map((p) => p.cls),
      ['edge', 'edge edge-tinted', 'edge edge-tinted', 'edge edge-tinted'],
    );
  });

  test('stem colours: all equal gives that colour, none gives none; three make a nested mix', () => {
    assert.equal(mixColours(['#abc', '#abc']), '#abc');
    assert.equal(mixColours(['', '']), '');
    assert.equal(
      mixColours(['#111', '#222', '#333']),
      'color-mix(in oklab, #111 33.333%, color-mix(in oklab, #222 50.000%, #333 50.000%) 66.667%)',
    );
    assert.equal(strokeFor(' Accent '), 'var(--accent)');
    assert.equal(strokeFor('#ABC'), '#abc');
    assert.equal(strokeFor('red;x'), '');
  });

  test('companions: drawn as coils, never between parent and child, hidden on request', () => {
    const cards = [
      { id: 'p', x: 0, y: 0 },
      { id: 'c', parentId: 'p', x: 0, y: 400 },
      { id: 'q', x: 600, y: 0 },
    ];
    const doc = docOf(cards, {
      companions: [
        ['p', 'c'],
        ['p', 'q', '#123456'],
      ],
    });
    const out = paint(doc);
    const marks = pathsOf(out.edges);
    assert.deepEqual(
      marks.map((p) => p.cls),
      ['edge', 'edge edge-companion edge-tinted'],
    );
    assert.equal(marks[1].style, '--edge-tint:#123456');
    assert.ok(out.shapes.has('companion:p:q'));
    const hidden = paint(docOf(cards, { companions: [['p', 'q']], settings: { showCompanionLinks: false } }));
    assert.ok(!hidden.shapes.has('companion:p:q'));
    assert.ok(!hidden.edges.includes('edge-companion'));
  });

  test('comments are dashed, one path; routing is off in the dot tier', () => {
    const doc = docOf(
      [
        { id: 'p', x: 0, y: 0 },
        { id: 'k', parentId: 'p', type: 'comment', x: 400, y: 0 },
        { id: 'c', parentId: 'p', x: 300, y: 300 },
      ],
      { settings: { orthogonalCables: true } },
    );
    const dot = paint(doc, {}, { tier: 'dot' });
    assert.match(dot.paths.get('c'), / C/);
    const full = paint(doc, {}, { tier: 'full' });
    assert.doesNotMatch(full.paths.get('c'), / C/);
    assert.ok(pathsOf(full.edges).some((p) => p.cls === 'edge edge-comment'));
  });

  test('touching cards get seams of their relation', () => {
    const doc = docOf([
      { id: 'p', x: 0, y: 0 },
      { id: 'c', parentId: 'p', x: 120, y: 0 },
      { id: 'u', x: 0, y: 120 },
    ]);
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
        INS2: {
          id: 'INS2',
          shape: 'highlight-region',
          x: 0,
          y: 0,
          w: 40,
          h: 40,
          color: '#ABCDEF',
          above: true,
          rotation: 30,
        },
      },
    });
    const { below, above } = paintShapes(doc, new Map([['INS2', '#111111']]));
    assert.match(
      below,
      /^<g class="board-shape-seat" data-shape-id="INS1" transform="translate\(10 20\)"><path class="board-shape-hit"[^>]*\/><path class="board-shape" data-ink="0" data-pinned="1" style="--shape-ink:var\(--accent\);--shape-border:3px;--shape-fill:0"/,
    );
    assert.match(above, /data-shape-id="INS2" transform="translate\(0 0\) rotate\(30 20 20\)"/);
    assert.match(above, /data-ink="1" style="--shape-ink:#111111;--shape-border:\d+px;--shape-fill:0\.\d+"/);
  });
});

describe('content boxes', () => {
  // a sound tree: two roots, a folded card with a branch under it
  const tree = () =>
    docOf([
      { id: 'r', x: 0, y: 0 },
      { id: 'a', parentId: 'r' },
      { id: 'c', parentId: 'a' },
      { id: 'b', parentId: 'r', collapsed: true },
      { id: 'b1', parentId: 'b' },
      { id: 'b2', parentId: 'b1' },
      { id: 'd', parentId: 'r' },
      { id: 's' },
    ]);
  const orphan = (doc, id, parentId = 'gone') => {
    doc.nodes[id] = { id, type: 'concept', parentId, kids: [], x: 0, y: 0 };
  };
  const add = (d, id, parentId, at = Infinity, extra = {}) => {
    d.nodes[id] = { id, type: 'concept', parentId, kids: [], x: 0, y: 0, ...extra };
    d.nodes[parentId].kids.splice(Math.min(at, d.nodes[parentId].kids.length), 0, id);
    return [id, parentId];
  };
  test("the order after cards are added, with other changes or none, is the whole walk's; a change that leaves the tree unsound is walked whole", () => {
    // [name, change (answers the cards it touched), whether the order is worked out from the last]
    const cases = [
      ['a last child', (d) => add(d, 'n', 'a'), true],
      ['a first child', (d) => add(d, 'n', 'r', 0), true],
      ['a child between two branches', (d) => add(d, 'n', 'r', 2), true],
      ['a child of a leaf', (d) => add(d, 'n', 'c'), true],
      ['a child of the last card', (d) => add(d, 'n', 's'), true],
      [
        'a branch with a fold in it, and a card moved aside by the layout',
        (d) => {
          const t = [...add(d, 'n', 'a', 0), ...add(d, 'n1', 'n', 0, { collapsed: true }), ...add(d, 'n2', 'n1')];
          add(d, 'n3', 'n2');
          d.nodes.d = { ...d.nodes.d, x: 400 };
          return [...t, 'n3', 'd'];
        },
        true,
      ],
      ['cards under two cards', (d) => [...add(d, 'n', 'c'), ...add(d, 'm', 'd', 0)], true],
      ['a card under a folded one', (d) => add(d, 'n', 'b'), true],
      ['a card under a card under a fold', (d) => add(d, 'n', 'b1'), true],
      [
        'a new root',
        (d) => ((d.nodes.n = { id: 'n', parentId: null, kids: [] }), (d.roots = [...d.roots, 'n']), ['n']),
        false,
      ],
      [
        'a card removed as another is added',
        (d) => (
          d.nodes.r.kids.splice(d.nodes.r.kids.indexOf('d'), 1),
          delete d.nodes.d,
          [...add(d, 'n', 'a'), 'd', 'r']
        ),
        true,
      ],
      [
        'a card moved as another is added',
        (d) => {
          d.nodes.a.kids = [];
          d.nodes.c = { ...d.nodes.c, parentId: 'd' };
          d.nodes.d.kids.push('c');
          return [...add(d, 'n', 'a'), 'c', 'd'];
        },
        true,
      ],
      [
        'a card folded as another is added',
        (d) => ((d.nodes.a = { ...d.nodes.a, collapsed: true }), [...add(d, 'n', 'r'), 'a']),
        true,
      ],
      [
        'a card unfolded as another is added',
        (d) => ((d.nodes.b = { ...d.nodes.b, collapsed: false }), [...add(d, 'n', 'r'), 'b']),
        true,
      ],
      [
        'children reordered as one is added',
        (d) => {
          d.nodes.r.kids.reverse();
          return [...add(d, 'n', 'a'), 'r'];
        },
        true,
      ],
      [
        'an added card its parent does not list',
        (d) => ((d.nodes.n = { id: 'n', parentId: 'a', kids: [] }), ['n', 'a']),
        false,
      ],
      [
        'two added cards that name each other as parent',
        (d) => {
          d.nodes.n = { id: 'n', parentId: 'm', kids: ['m'] };
          d.nodes.m = { id: 'm', parentId: 'n', kids: ['n'] };
          return ['n', 'm'];
        },
        false,
      ],
      ['nothing added', (d) => ((d.nodes.c = { ...d.nodes.c, x: 9 }), ['c']), true],
    ];
    for (const [name, change, grows] of cases) {
      const doc = tree();
      const last = visibleOrder(doc);
      const touched = new Set(change(doc));
      const grown = changedOrder(doc, last, touched);
      assert.equal(grown !== null, grows, name);
      const whole = visibleOrder(doc);
      if (!grown) continue;
      assert.deepEqual(grown.order, whole.order, name);
      assert.deepEqual([...grown.pos].sort(), [...whole.pos].sort(), name);
      assert.deepEqual([...grown.hidden].sort(), [...whole.hidden].sort(), name);
      assert.deepEqual(grown.depth, whole.depth, name);
      // and the next step works from this one
      const next = changedOrder(doc, grown, new Set(add(doc, 'z', whole.order.at(-1))));
      assert.deepEqual(next.order, visibleOrder(doc).order, name);
    }
  });

  test('the order after any change of a sound tree is worked out from the last, branch by branch, as the whole walk gives it', () => {
    const remove = (d, id) => {
      const parent = d.nodes[d.nodes[id].parentId];
      parent.kids = parent.kids.filter((k) => k !== id);
      const gone = [id];
      for (let i = 0; i < gone.length; i++) gone.push(...d.nodes[gone[i]].kids);
      for (const k of gone) delete d.nodes[k];
      return [...gone, parent.id];
    };
    const move = (d, id, to, at = Infinity) => {
      const from = d.nodes[d.nodes[id].parentId];
      from.kids = from.kids.filter((k) => k !== id);
      d.nodes[id] = { ...d.nodes[id], parentId: to };
      d.nodes[to].kids.splice(Math.min(at, d.nodes[to].kids.length), 0, id);
      return [id, from.id, to];
    };
    const fold = (d, id, collapsed) => ((d.nodes[id] = { ...d.nodes[id], collapsed }), [id]);
    // [name, change (answers the cards it touched), whether the order is worked out from the last]
    const cases = [
      ['a rename', (d) => ((d.nodes.c = { ...d.nodes.c, text: 'renamed' }), ['c']), true],
      ['a last child', (d) => add(d, 'n', 'a'), true],
      ['a card under a folded one', (d) => add(d, 'n', 'b'), true],
      ['a card under a card under a fold', (d) => add(d, 'n', 'b1'), true],
      ['a leaf removed', (d) => remove(d, 'c'), true],
      ['a shown branch removed', (d) => remove(d, 'a'), true],
      ['a folded branch removed', (d) => remove(d, 'b'), true],
      ['a card under a fold removed', (d) => remove(d, 'b2'), true],
      ['a card moved to another branch', (d) => move(d, 'c', 'd'), true],
      ['a branch moved under a leaf of another root', (d) => move(d, 'a', 's'), true],
      ['a card moved under a fold', (d) => move(d, 'a', 'b'), true],
      ['a card moved out of a fold', (d) => move(d, 'b1', 'd'), true],
      ['a card folded', (d) => fold(d, 'a', true), true],
      ['a card unfolded, a fold still under it', (d) => fold(d, 'b', false), true],
      ['a card unfolded, with the one under it', (d) => [...fold(d, 'b', false), ...fold(d, 'b1', true)], true],
      ['children reordered', (d) => ((d.nodes.r.kids = [...d.nodes.r.kids].reverse()), ['r']), true],
      ['a card removed as another is added', (d) => [...remove(d, 'd'), ...add(d, 'n', 'a')], true],
      [
        'a card moved as another is added, and a fold',
        (d) => [...move(d, 'c', 'd'), ...add(d, 'n', 'a'), ...fold(d, 'r', true)],
        true,
      ],
      [
        'a new root',
        (d) => ((d.nodes.n = { id: 'n', parentId: null, kids: [] }), (d.roots = [...d.roots, 'n']), ['n']),
        false,
      ],
      [
        'an added card its parent does not list',
        (d) => ((d.nodes.n = { id: 'n', parentId: 'a', kids: [] }), ['n', 'a']),
        false,
      ],
      ['a card listed by two parents', (d) => ((d.nodes.d.kids = [...d.nodes.d.kids, 'c']), ['d']), false],
      [
        'a card taken off its list but left on the board',
        (d) => ((d.nodes.a = { ...d.nodes.a, kids: [] }), ['a']),
        false,
      ],
    ];
    for (const [name, change, follows] of cases) {
      const doc = tree();
      const last = visibleOrder(doc);
      const before = new Set(last.order);
      const touched = new Set(change(doc));
      const got = changedOrder(doc, last, touched);
      assert.equal(got !== null, follows, name);
      if (!got) continue;
      const whole = visibleOrder(doc);
      assert.deepEqual(got.order, whole.order, name);
      assert.deepEqual([...got.pos].sort(), [...whole.pos].sort(), name);
      assert.deepEqual([...got.hidden].sort(), [...whole.hidden].sort(), name);
      assert.deepEqual(got.depth, whole.depth, name);
      assert.deepEqual([...got.came].sort(), whole.order.filter((id) => !before.has(id)).sort(), name);
      assert.deepEqual([...got.gone].sort(), [...before].filter((id) => !whole.pos.has(id)).sort(), name);
      // and the next change works from this one
      const next = changedOrder(doc, got, new Set(add(doc, 'z', whole.order.at(-1))));
      assert.deepEqual(next.order, visibleOrder(doc).order, name);
    }
  });

  test('visit order over boards whose tree is not sound: each card once, where it is first reached', () => {
    const cases = [
      ['a sound tree', () => {}, ['r', 'a', 'c', 'b', 'd', 's']],
      ['a card listed twice by its parent', (d) => d.nodes.r.kids.unshift('d'), ['r', 'd', 'a', 'c', 'b', 's']],
      ['a list naming a stranger', (d) => d.nodes.s.kids.push('c'), ['r', 'a', 'c', 'b', 'd', 's']],
      ['a stranger listed before its parent', (d) => d.nodes.r.kids.unshift('c'), ['r', 'c', 'a', 'b', 'd', 's']],
      ['a root listed twice', (d) => d.roots.push('r'), ['r', 'a', 'c', 'b', 'd', 's']],
      [
        'a root that names a parent',
        (d) => (d.nodes.s = { ...d.nodes.s, parentId: 'r' }),
        ['r', 'a', 'c', 'b', 'd', 's'],
      ],
      ['a card reached from nowhere', (d) => orphan(d, 'o'), ['r', 'a', 'c', 'b', 'd', 's', 'o']],
      [
        'a parent cycle reached from nowhere',
        (d) => {
          orphan(d, 'x', 'y');
          orphan(d, 'y', 'x');
          d.nodes.x.kids.push('y');
          d.nodes.y.kids.push('x');
        },
        ['r', 'a', 'c', 'b', 'd', 's', 'x', 'y'],
      ],
      ['a card whose list is not a list', (d) => (d.nodes.a.kids = 'c'), ['r', 'a', 'b', 'd', 's', 'c']],
      // as many cards counted under the fold as there are cards: the orphan is still found
      [
        'a card listed twice under a folded one, and one reached from nowhere',
        (d) => {
          d.nodes.b1.kids.push('b2');
          orphan(d, 'o');
        },
        ['r', 'a', 'c', 'b', 'd', 's', 'o'],
      ],
      ['a card that is not a record', (d) => (d.nodes.n = null), ['r', 'a', 'c', 'b', 'd', 's', 'n']],
    ];
    for (const [name, spoil, want] of cases) {
      const doc = tree();
      spoil(doc);
      const { order, pos } = visibleOrder(doc);
      assert.deepEqual(order, want, name);
      assert.deepEqual(
        [...pos],
        want.map((id, i) => [id, i]),
        name,
      );
    }
  });

  test('visit order: roots depth first, collapsed subtrees hidden, orphans after', () => {
    const doc = docOf([
      { id: 'r', x: 0, y: 0 },
      { id: 'a', parentId: 'r' },
      { id: 'b', parentId: 'r', collapsed: true },
      { id: 'b1', parentId: 'b' },
      { id: 'c', parentId: 'a' },
    ]);
    doc.nodes.o = { id: 'o', type: 'concept', parentId: 'gone', kids: [], x: 5, y: 5 };
    assert.deepEqual(visibleIds(doc), ['r', 'a', 'c', 'b', 'o']);
    const { order, pos } = visibleOrder(doc);
    assert.deepEqual(
      [...pos],
      order.map((id, i) => [id, i]),
    );
    doc.shapes = { INS1: { shape: 'rectangle', x: 1000, y: 0, w: 10, h: 10 } };
    const boxes = contentBoxes(doc, () => ({ w: 100, h: 40 }));
    assert.equal(boxes.length, 6);
    assert.deepEqual(boundsOfBoxes(boxes), { minX: 0, minY: 0, maxX: 1010, maxY: 45 });
    assert.equal(boundsOfBoxes([]), null);
    // several lists at once (cards and shapes), boxes with a coordinate that is not a number left out
    assert.deepEqual(
      boundsOfBoxes(new Map([['a', { x: 5, y: 5, w: 10, h: 10 }]]).values(), [
        { x: -20, y: 0, w: 5, h: 5 },
        { x: NaN, y: -500, w: 1, h: 1 },
        null,
      ]),
      { minX: -20, minY: 0, maxX: 15, maxY: 15 },
    );
  });
});

describe('lines asked for in parts', () => {
  const geometry = () => import('../../dist-app/src/render/board-geometry.js');
  const groupsOf = async (doc, extra = {}, sizes = {}) => {
    const { cableGroups } = await import('../../dist-app/src/render/render-paint.js');
    const order = extra.order ?? visibleIds(doc);
    const boxes = new Map(
      visibleIds(doc).map((id) => {
        const n = doc.nodes[id];
        const [w, h] = sizes[id] ?? [120, 60];
        return [id, { id, x: n.x, y: n.y, w, h }];
      }),
    );
    return cableGroups({ order, boxes, anchors: new Map(), doc, tier: 'dot', dragIds: new Set(), ...extra });
  };
  // a parent, two kids far below, and a wall card in the way of one of their lines
  const walled = () =>
    docOf(
      [
        { id: 'p', x: 0, y: 0 },
        { id: 'a', parentId: 'p', x: 200, y: 1200 },
        { id: 'b', parentId: 'p', x: -1500, y: 700 },
        { id: 'c', parentId: 'a', x: 2300, y: 1400, type: 'comment' },
        { id: 'w', x: 100, y: 600 },
      ],
      { companions: [['b', 'w']] },
    );
  // every shown card's box grown by the padding, in top-edge order, as the renderer answers them
  const everyCard = (doc) => (x0, y0, x1, y1) =>
    visibleIds(doc)
      .map((id) => ({
        id,
        x0: doc.nodes[id].x - 10,
        y0: doc.nodes[id].y - 10,
        x1: doc.nodes[id].x + 130,
        y1: doc.nodes[id].y + 70,
      }))
      .filter((o) => o.x0 <= x1 && o.x1 >= x0 && o.y0 <= y1 && o.y1 >= y0)
      .sort((p, q) => p.y0 - q.y0);

  test('with obstacles from the whole board, a line bends the same however few cards are drawn', async () => {
    const doc = walled();
    const all = await groupsOf(doc, { obstaclesNear: everyCard(doc) });
    const few = await groupsOf(doc, { obstaclesNear: everyCard(doc), order: ['p', 'a'] });
    const alone = await groupsOf(doc, { order: ['p', 'a'] });
    assert.equal(few.paths.get('a'), all.paths.get('a'));
    assert.notEqual(alone.paths.get('a'), all.paths.get('a'), 'without them, the wall it bends around is not seen');
  });

  test('the lines that move with a drag and those that stay are the board lines, split in two', async () => {
    const doc = walled();
    const live = (id) => id === 'a';
    const whole = await groupsOf(doc);
    const moving = await groupsOf(doc, { live, side: 'live' });
    const still = await groupsOf(doc, { live, side: 'still' });
    assert.deepEqual(
      [...moving.paths.keys()].sort(),
      ['a', 'c'].filter((k) => whole.paths.has(k)),
    );
    assert.deepEqual([...still.paths.keys()].sort(), ['b']);
    const count = (g) => g.groups.reduce((n, x) => n + (x.d.match(/M/g) ?? []).length, 0);
    assert.equal(count(moving) + count(still), count(whole), 'no line in both, none in neither');
  });

  test('raw curves and a memo give the same lines as the path data', async () => {
    const { cubicToPath } = await geometry();
    const doc = walled();
    const text = await groupsOf(doc);
    const memo = new Map();
    const raw = await groupsOf(doc, { cells: { raw: true }, memo });
    const again = await groupsOf(doc, { cells: { raw: true }, memo });
    const write = (g) =>
      g.groups.map((x) => (x.parts ? x.parts.map((p) => (typeof p === 'string' ? p : cubicToPath(p))).join(' ') : x.d));
    assert.deepEqual(
      write(raw),
      text.groups.map((x) => x.d),
    );
    assert.deepEqual(write(again), write(raw));
    assert.ok(memo.size > 0);
    assert.equal(raw.paths.get('a')(), text.paths.get('a'), 'a path is written out when asked for');
  });

  test('with merged lines, a memo serves a stem only to the very kids it was made for', async () => {
    // three kids in a row below their parent, the wall card across the way to them
    const doc = docOf(
      [
        { id: 'p', x: 0, y: 0 },
        { id: 'a', parentId: 'p', x: -400, y: 900 },
        { id: 'b', parentId: 'p', x: 0, y: 900 },
        { id: 'k', parentId: 'p', x: 400, y: 900 },
        { id: 'w', x: -100, y: 450 },
      ],
      { settings: { mergeChildLines: true } },
    );
    const memo = new Map();
    const lines = (extra) => groupsOf(doc, { cells: { raw: true }, obstaclesNear: everyCard(doc), ...extra });
    const first = await lines({ memo });
    const fewer = await lines({ memo, order: ['p', 'a'] });
    const fresh = await lines({ order: ['p', 'a'] });
    assert.equal(fewer.paths.get('a')(), fresh.paths.get('a')(), 'the stem to one kid, not the stem to two');
    assert.notEqual(fresh.paths.get('a')(), first.paths.get('a')(), 'a stem to two kids runs otherwise');
    const again = await lines({ memo });
    assert.equal(again.paths.get('a')(), first.paths.get('a')());
    assert.equal(again.paths.get('b')(), first.paths.get('b')());
  });

  test('a region and the bands of the ring around it, painted apart, draw each piece of line, coil and seam of one painting of the whole once', async () => {
    const { ringBands } = await geometry();
    // the walled board, with touching cards for seams across the inner edge and the ring's
    const doc = docOf(
      [
        ...Object.values(walled().nodes).map(({ id, parentId, x, y, type }) => ({ id, parentId, x, y, type })),
        { id: 's', x: 840, y: 300 },
        { id: 't', x: 960, y: 300 },
        { id: 'u', x: 2440, y: 1000 },
        { id: 'v', x: 2440, y: 1060 },
      ],
      { companions: [['b', 'w']] },
    );
    const inner = { x0: -600, y0: 200, x1: 900, y1: 900 };
    const to = { x0: -2000, y0: -100, x1: 2500, y1: 1500 };
    // every stroke as [layer, class, one subpath], sorted
    const strokes = (outs) =>
      outs
        .flatMap((o) => o.groups.flatMap((g) => g.d.split(/(?=M)/).map((d) => `${g.layer} ${g.cls} ${d.trim()}`)))
        .sort();
    const whole = await groupsOf(doc, { cells: { size: 256, clip: to } });
    const all = strokes([whole]);
    assert.ok(all.some((x) => x.startsWith('seams')) && all.some((x) => x.includes('edge-companion')));
    const area = (r) => (r.x1 - r.x0) * (r.y1 - r.y0);
    // whole bands, and bands cut to at most a quarter of the inner region (a cut can fall on a
    // card, a seam or a line's middle)
    for (const most of [Infinity, area(inner) / 4]) {
      const parts = [await groupsOf(doc, { cells: { size: 256, clip: inner, own: inner } })];
      const bands = ringBands(inner, to, most);
      if (most === Infinity) assert.equal(bands.length, 4);
      else {
        assert.ok(bands.length > 8, `${bands.length} bands`);
        for (const b of bands) assert.ok(area(b.clip) <= most * (1 + 1e-9), 'no band larger than asked');
      }
      const gap = (b) =>
        Math.hypot(b.clip.x0 + b.clip.x1 - inner.x0 - inner.x1, b.clip.y0 + b.clip.y1 - inner.y0 - inner.y1);
      for (let i = 1; i < bands.length; i++) assert.ok(gap(bands[i - 1]) <= gap(bands[i]), 'nearest first');
      const covered = bands.reduce((sum, b) => sum + area(b.clip), 0);
      assert.ok(Math.abs(covered - (area(to) - area(inner))) < 1e-6, 'the bands cover the ring once');
      for (const b of bands) parts.push(await groupsOf(doc, { cells: { size: 256, clip: b.clip, own: b.own } }));
      assert.ok(strokes([parts[0]]).length < all.length / 2, 'the inner region draws only its own share');
      assert.deepEqual(strokes(parts), all);
    }
  });

  test('lines cut in pieces trace them exactly, and a clip keeps only the pieces that can meet it', async () => {
    const { linePieces, treeCable, sampleCurve } = await geometry();
    const curve = treeCable({ x: 0, y: 0, w: 120, h: 60 }, { x: 9000, y: 3000, w: 120, h: 60 });
    const pieces = linePieces(curve, 500);
    assert.ok(pieces.length > 8);
    for (const p of pieces) assert.ok(p.x1 - p.x0 <= 500 && p.y1 - p.y0 <= 500);
    for (let i = 1; i < pieces.length; i++) assert.deepEqual(pieces[i].curve.a, pieces[i - 1].curve.b, 'end to end');
    const mid = sampleCurve(curve, 0.5);
    assert.ok(
      pieces.some((p) => Math.abs(p.curve.a.x - mid.x) < 1e-6 && Math.abs(p.curve.a.y - mid.y) < 1e-6),
      'the halving points lie on the curve',
    );
    const clip = { x0: 4000, y0: 1000, x1: 4400, y1: 2000 };
    const kept = linePieces(curve, 500, clip);
    assert.ok(kept.length > 0 && kept.length < pieces.length / 4);
    for (const p of kept) assert.ok(p.x1 >= clip.x0 && p.x0 <= clip.x1 && p.y1 >= clip.y0 && p.y0 <= clip.y1);
    // grouped by squares of the board, clipped to a region, as the cable layer asks
    const doc = walled();
    const cut = await groupsOf(doc, { cells: { size: 512, clip: { x0: -2000, y0: -100, x1: 1000, y1: 1000 } } });
    const edges = cut.groups.filter((g) => g.layer === 'edges');
    assert.ok(edges.length > 2, 'one path a square');
    assert.equal(
      cut.paths.get('a')(),
      (await groupsOf(doc)).paths.get('a'),
      'the highlighter still gets the whole line',
    );
  });
});

test("a step's board fields paint the tiles again unless only the counters of new numbers moved", () => {
  const op = (before, after) => ({ hasBefore: before !== undefined, before, hasAfter: after !== undefined, after });
  const settings = { name: 'b', nextId: 4, nextInsId: 2, mergeChildLines: false, theme: { ground: 'dots' } };
  // [name, fields, whether what is drawn may change]
  const cases = [
    ['no field', {}, false],
    ['none at all', undefined, false],
    ['a new card number', { settings: op(settings, { ...settings, nextId: 5 }) }, false],
    ['a new ink number', { settings: op(settings, { ...settings, nextInsId: 3 }) }, false],
    ['a counter first stored', { settings: op({ name: 'b' }, { name: 'b', nextId: 2 }) }, false],
    ['a setting as well', { settings: op(settings, { ...settings, nextId: 5, mergeChildLines: true }) }, true],
    ['a setting inside a value', { settings: op(settings, { ...settings, theme: { ground: 'grid' } }) }, true],
    ['a setting removed', { settings: op(settings, { nextId: 4, nextInsId: 2 }) }, true],
    ['the settings made', { settings: op(undefined, { nextId: 1 }) }, true],
    ['the settings not a record', { settings: op(settings, null) }, true],
    ['the roots', { roots: op(['a'], ['a', 'b']) }, true],
    [
      'the shapes and a counter',
      { shapes: op({}, { s: {} }), settings: op(settings, { ...settings, nextInsId: 3 }) },
      true,
    ],
  ];
  for (const [name, fields, drawn] of cases) assert.equal(fieldsDrawn(fields), drawn, name);
});
