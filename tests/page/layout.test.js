import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  computeLayout,
  organizeBranch,
  layoutBoard,
  writePatches,
  applyLayout,
  wallsOutside,
  resolveSpacing,
  springStrength,
  relationGapFor,
  validLayoutMode,
  isRadial,
  LAYOUT_MODES,
} from '../../dist-app/src/layout/layout.js';
import { visibleSubtreeIds, typeEstimate } from '../../dist-app/src/layout/layout-metrics.js';
import { generateBoard, hostileBoards, makeRng } from './fixtures/board-gen.js';
import { boardOf, smallTree, plain, overlappingPairs } from './layout-boards.js';

const MODES_TEXT = 'wide/tree/down/right/outline/octopus/circle';

test('mode names, the alias and the refusals', () => {
  assert.deepEqual(LAYOUT_MODES, ['wide', 'tree', 'down', 'right', 'outline', 'octopus', 'circle']);
  const cases = [
    [' Radial ', 'circle'],
    ['CIRCLE', 'circle'],
    ['radial', 'circle'],
    ['\tDown\n', 'down'],
    ['octopus', 'octopus'],
    ['zigzag', null],
    ['', null],
    [null, null],
    [3, null],
    [['down'], null],
  ];
  for (const [input, want] of cases) assert.equal(validLayoutMode(input), want, JSON.stringify(input));
  assert.equal(isRadial(' Radial '), true);
  assert.equal(isRadial('octopus'), true);
  assert.equal(isRadial('down'), false);
  assert.equal(isRadial('nonsense'), false);

  const doc = smallTree();
  assert.throws(() => computeLayout(doc, 'r', 'zigzag'), {
    message: `computeLayout: unknown mode "zigzag" (expected ${MODES_TEXT})`,
  });
  assert.throws(() => computeLayout(doc, 'nope', 'down'), { message: 'computeLayout: unknown root "nope"' });
  assert.throws(() => organizeBranch(doc, 'nope', 'down'), { message: 'organizeBranch: unknown root "nope"' });
  // a mode outside the table is refused even when there is nothing to place
  assert.throws(() => layoutBoard(boardOf({}, []), 'zigzag'), { message: /unknown mode "zigzag"/ });
});

test('spacing, springs and relation gaps', () => {
  const spacing = [
    [0, 1],
    [-2, 1],
    ['2', 1],
    [NaN, 1],
    [Infinity, 1],
    [10, 3],
    [0.1, 0.35],
    [1.7, 1.7],
  ];
  for (const [input, want] of spacing) assert.equal(resolveSpacing(input), want, String(input));
  assert.equal(springStrength(1), 0);
  assert.equal(springStrength(0.5), 0);
  assert.equal(springStrength(1.5), 0.25);
  assert.equal(springStrength(2.2), 0.6);
  assert.equal(springStrength(3), 0.6);

  const doc = boardOf(
    {
      p: { kids: ['c', 'm', 'k', 'q'] },
      c: { type: 'comment' },
      m: { type: 'voice' },
      k: {},
      q: {},
      lone: {},
    },
    ['p', 'lone'],
  );
  const gap = relationGapFor(doc, 20);
  const close = (got, want) => assert.ok(Math.abs(got - want) < 1e-9, `${got} != ${want}`);
  close(gap('p', 'c'), 7);
  close(gap('c', 'p'), 7);
  close(gap('p', 'm'), 10);
  close(gap('p', 'k'), 14);
  close(gap('k', 'q'), 17);
  close(gap('p', 'lone'), 32);
  close(gap('p', 'ghost'), 32);
  // two roots share a null parent but are not siblings
  close(gap('p', 'lone'), 32);
});

// Hand-computed seats for the small tree (cards 180 x 44, root at the origin).
const SMALL_TREE_SEATS = {
  down: { r: [0, 0], a: [315, 80], a1: [210, 160], a2: [420, 160], b: [-210, 80] },
  outline: { r: [0, 0], a: [44, 54], a1: [88, 108], a2: [88, 162], b: [44, 216] },
  right: { r: [0, 0], a: [226, -43], a1: [452, -71], a2: [452, -14], b: [226, 43] },
  wide: { a: [-120, 116], a1: [-225, 196], a2: [-15, 196], b: [225, 116], r: [0, 0] },
  tree: { r: [0, 0], a: [-204, 148], a1: [0, 148], a2: [204, 148], b: [0, 306] },
};

test('the hierarchy modes place the small tree where worked out by hand', () => {
  for (const [mode, want] of Object.entries(SMALL_TREE_SEATS)) {
    const got = computeLayout(smallTree(), 'r', mode);
    assert.deepEqual(plain(got), want, mode);
    assert.deepEqual([...got.keys()], Object.keys(want), `${mode} order`);
  }
});

test('the radial modes: circle staggers a crowded depth, octopus fans downwards', () => {
  const four = boardOf({ r: { kids: ['k0', 'k1', 'k2', 'k3'] }, k0: {}, k1: {}, k2: {}, k3: {} }, ['r']);
  // first leaf up and to the right; the second and fourth move one rung out
  assert.deepEqual(plain(computeLayout(four, 'r', 'circle')), {
    r: [0, 0],
    k0: [85, -85],
    k1: [133, 133],
    k2: [-85, 85],
    k3: [-133, -133],
  });

  // octopus: angles -0.967, 0, 0.967 from straight down. Settled in the order
  // k0, k2, k1: k0 takes the floor (120), k2 and k1 each meet k0 there and go
  // one rung (68) out; 188 stays under 0.9 x the one-ring radius (209.3).
  const three = boardOf({ r: { kids: ['k0', 'k1', 'k2'] }, k0: {}, k1: {}, k2: {} }, ['r']);
  assert.deepEqual(plain(computeLayout(three, 'r', 'octopus')), {
    r: [0, 0],
    k0: [-99, 68],
    k1: [0, 188],
    k2: [155, 107],
  });
});

test('a crowded radial depth that staggering would push too far sits on one ring', () => {
  // eight wide kids: staggering needs several rungs, beyond 0.9 x the one-ring
  // radius, which the two kids level with the root set: (400 + 24) / (2 sin(pi / 8)) = 554
  const cards = { r: { kids: [] } };
  for (let i = 0; i < 8; i++) {
    cards.r.kids.push(`k${i}`);
    cards[`k${i}`] = {};
  }
  const doc = boardOf(cards, ['r']);
  const size = (id) => (id === 'r' ? { w: 180, h: 44 } : { w: 400, h: 40 });
  const got = computeLayout(doc, 'r', 'circle', { measure: size });
  const radii = cards.r.kids.map((id) => {
    const p = got.get(id);
    return Math.hypot(p.x + 200 - 90, p.y + 20 - 22);
  });
  for (const r of radii) assert.ok(Math.abs(r - 554) <= 1.5, `one ring: ${radii.join(', ')}`);
});

test('the root keeps its place and positions are whole pixels', () => {
  for (const mode of LAYOUT_MODES) {
    const doc = smallTree({ r: { x: 1000.4, y: -37 } });
    const got = computeLayout(doc, 'r', mode, { spacing: 1.37 });
    assert.deepEqual(got.get('r'), { x: 1000, y: -37 }, mode);
    for (const [id, p] of got) assert.ok(Number.isInteger(p.x) && Number.isInteger(p.y), `${mode} ${id}`);
  }
  // a leaf root is placed alone
  const leaf = boardOf({ r: { x: 7, y: 9 } }, ['r']);
  for (const mode of LAYOUT_MODES) assert.deepEqual(plain(computeLayout(leaf, 'r', mode)), { r: [7, 9] }, mode);
});

test('pinned cards keep their seat in the placement but are left out', () => {
  const free = computeLayout(smallTree(), 'r', 'down');
  const pinned = computeLayout(smallTree(), 'r', 'down', { pinned: ['a1'] });
  assert.equal(pinned.has('a1'), false);
  assert.deepEqual(pinned.get('a2'), free.get('a2'));
  assert.deepEqual(computeLayout(smallTree(), 'r', 'down', { pinned: new Set(['a1']) }), pinned);
});

test('collapsed cards hide their subtree from placement; written, it travels with them', () => {
  const doc = smallTree({ a: { collapsed: true, x: 10, y: 20 }, a1: { x: 11, y: 21 }, a2: { x: 500, y: 600 } });
  const patches = computeLayout(doc, 'r', 'down');
  assert.deepEqual([...patches.keys()], ['r', 'a', 'b']);
  const moved = { x: patches.get('a').x - 10, y: patches.get('a').y - 20 };
  assert.equal(writePatches(doc, patches), 3);
  assert.deepEqual([doc.nodes.a1.x, doc.nodes.a1.y], [11 + moved.x, 21 + moved.y]);
  assert.deepEqual([doc.nodes.a2.x, doc.nodes.a2.y], [500 + moved.x, 600 + moved.y]);
});

test('writePatches clamps, skips missing cards and leaves patched descendants alone', () => {
  const doc = boardOf(
    {
      c: { kids: ['h1'], collapsed: true, x: 0, y: 0 },
      h1: { kids: ['h2'], x: 5, y: 5 },
      h2: { x: 7, y: 7 },
    },
    ['c'],
  );
  const n = writePatches(
    doc,
    new Map([
      ['c', { x: 100, y: 1e9 }],
      ['h1', { x: -3, y: -4 }],
      ['ghost', { x: 1, y: 1 }],
    ]),
  );
  assert.equal(n, 2);
  assert.deepEqual([doc.nodes.c.x, doc.nodes.c.y], [100, 8388608]);
  assert.deepEqual([doc.nodes.h1.x, doc.nodes.h1.y], [-3, -4], 'its own patch wins');
  assert.deepEqual([doc.nodes.h2.x, doc.nodes.h2.y], [7, 7], 'not descended into');

  // a hidden card near the edge of the range is clamped, not carried past it
  const edge = boardOf({ c: { kids: ['h'], collapsed: true, x: 0, y: 0 }, h: { x: 8388000, y: 0 } }, ['c']);
  writePatches(edge, new Map([['c', { x: 1000, y: 0 }]]));
  assert.equal(edge.nodes.h.x, 8388608);
});

test('boards with no roots or only pinned roots give nothing and move nothing', () => {
  assert.equal(layoutBoard(boardOf({ x: {} }, []), 'down').size, 0);
  const doc = smallTree();
  assert.equal(layoutBoard(doc, 'wide', { pinned: ['r'] }).size, 0);
  assert.equal(organizeBranch(doc, 'r', 'tree', { pinned: ['r'] }).size, 0);
  const missingRoot = boardOf({ r: {} }, ['ghost', 'r']);
  assert.deepEqual(plain(layoutBoard(missingRoot, 'down')), { r: [0, 0] });
});

test('walls are the unplaced and the pinned cards at their stored places', () => {
  const doc = smallTree({ a1: { x: 3, y: 4 }, b: { type: 'image', x: -5, y: 6 } });
  const walls = wallsOutside(doc, ['r', 'a', 'a2', 'b'], null, ['b']);
  assert.deepEqual(walls, [
    { id: 'a1', x: 3, y: 4, w: 180, h: 44 },
    { id: 'b', x: -5, y: 6, w: 240, h: 180 },
  ]);
  const measured = wallsOutside(doc, [], (id) => (id === 'a1' ? { w: 300, h: 90 } : null), []);
  assert.deepEqual(
    measured.find((w) => w.id === 'a1'),
    { id: 'a1', x: 3, y: 4, w: 300, h: 90 },
  );
});

test('pinned cards stay put and push the laid-out cards away; outside cards never move', () => {
  // a wall sits where the cascade wants to put "b"
  const doc = smallTree({ a2: { x: 420, y: 160 } });
  doc.nodes.z = { ...doc.nodes.b, id: 'z', x: -210, y: 80, parentId: null, kids: [] };
  doc.roots.push('z');
  const patches = organizeBranch(doc, 'r', 'down', { pinned: ['a2'] });
  assert.equal(patches.has('z'), false);
  assert.equal(patches.has('a2'), false);
  writePatches(doc, patches);
  assert.deepEqual([doc.nodes.z.x, doc.nodes.z.y], [-210, 80]);
  assert.deepEqual([doc.nodes.a2.x, doc.nodes.a2.y], [420, 160]);
  assert.notDeepEqual([doc.nodes.b.x, doc.nodes.b.y], [-210, 80]);
  const boxes = ['r', 'a', 'a1', 'a2', 'b', 'z'].map((id) => ({
    id,
    x: doc.nodes[id].x,
    y: doc.nodes[id].y,
    w: 180,
    h: 44,
  }));
  assert.deepEqual(overlappingPairs(boxes), []);
});

test('a branch shifted to make room does not land on its own pinned cards', () => {
  // b's branch overlaps a's and moves down; its pinned card waits where b1 would land
  const doc = boardOf(
    {
      a: { kids: ['a1', 'a2'] },
      a1: {},
      a2: {},
      b: { kids: ['b1', 'b2', 'b3'], x: 40, y: 10 },
      b1: {},
      b2: {},
      b3: { x: 5000, y: 5000 },
    },
    ['a', 'b'],
  );
  const before = layoutBoard(doc, 'down', { pinned: ['b3'] });
  assert.deepEqual(before.get('b1'), { x: 250, y: 300 });
  Object.assign(doc.nodes.b3, before.get('b1'));
  const patches = layoutBoard(doc, 'down', { pinned: ['b3'] });
  writePatches(doc, patches);
  const boxes = Object.keys(doc.nodes).map((id) => ({ id, x: doc.nodes[id].x, y: doc.nodes[id].y, w: 180, h: 44 }));
  assert.deepEqual(overlappingPairs(boxes), []);
  assert.deepEqual([doc.nodes.b3.x, doc.nodes.b3.y], [250, 300]);

  // strewn boards with pinned cards in every branch, every mode
  for (let seed = 1; seed <= 12; seed++) {
    const board = generateBoard({ seed, size: 120, fanout: 3, depth: 4, roots: 4, textual: false });
    const rng = makeRng(seed);
    for (const node of Object.values(board.nodes))
      Object.assign(node, { x: rng.range(-4000, 4000), y: rng.range(-4000, 4000) });
    const pinned = new Set(
      Object.values(board.nodes)
        .filter((n) => n.parentId && rng.chance(0.15))
        .map((n) => n.id),
    );
    for (const mode of LAYOUT_MODES) {
      const laid = layoutBoard(board, mode, { pinned });
      for (const root of board.roots) {
        const seat = computeLayout(board, root, mode, { pinned }).get(root);
        const shifted = laid.has(root) && (laid.get(root).x !== seat.x || laid.get(root).y !== seat.y);
        if (!shifted) continue;
        const own = visibleSubtreeIds(board, root);
        const cards = own
          .filter((id) => laid.has(id))
          .map((id) => ({ id, ...laid.get(id), ...typeEstimate(board.nodes[id].type) }));
        const pins = own
          .filter((id) => pinned.has(id))
          .map((id) => ({ id, x: board.nodes[id].x, y: board.nodes[id].y, ...typeEstimate(board.nodes[id].type) }));
        const hits = overlappingPairs([...cards, ...pins]).filter(([p, q]) => pinned.has(p) !== pinned.has(q));
        assert.deepEqual(hits, [], `${mode} seed ${seed} root ${root}`);
      }
    }
  }
});

test('hidden cards are walls for the other branches, never for their own', () => {
  const doc = boardOf(
    {
      r: { kids: ['a', 'f'] },
      a: {},
      f: { kids: ['h'], collapsed: true },
      h: {},
      q: { kids: ['g'], collapsed: true, x: 5000, y: 5000 },
      g: {},
    },
    ['r', 'q'],
  );
  const seats = computeLayout(doc, 'r', 'down');
  // r's own hidden card h lies on a's seat, q's hidden card g on f's seat
  Object.assign(doc.nodes.h, { x: seats.get('a').x, y: seats.get('a').y });
  Object.assign(doc.nodes.g, { x: seats.get('f').x + 20, y: seats.get('f').y });
  const patches = organizeBranch(doc, 'r', 'down');
  const offset = (id) => [patches.get(id).x - patches.get('r').x, patches.get(id).y - patches.get('r').y];
  const seat = (id) => [seats.get(id).x - seats.get('r').x, seats.get(id).y - seats.get('r').y];
  assert.deepEqual(offset('a'), seat('a'), 'its own hidden card does not push a');
  assert.notDeepEqual(offset('f'), seat('f'), "the other branch's hidden card pushes f");
  assert.equal(patches.has('g'), false);
  assert.equal(patches.has('h'), false);
});

test('branches of different roots end at least the root gap apart', () => {
  // two roots on top of each other; every spacing keeps 96 x spacing between the branches
  for (const spacing of [1, 0.35, 1.2, 1.3, 2.5]) {
    for (const mode of LAYOUT_MODES) {
      const doc = boardOf(
        {
          r1: { kids: ['a', 'b'] },
          a: {},
          b: { kids: ['c'] },
          c: {},
          r2: { kids: ['d', 'e'], x: 30, y: 10 },
          d: {},
          e: {},
        },
        ['r1', 'r2'],
      );
      const patches = layoutBoard(doc, mode, { spacing });
      writePatches(doc, patches);
      const box = (ids) => {
        const xs = ids.map((id) => doc.nodes[id]);
        return {
          minx: Math.min(...xs.map((n) => n.x)),
          maxx: Math.max(...xs.map((n) => n.x + 180)),
          miny: Math.min(...xs.map((n) => n.y)),
          maxy: Math.max(...xs.map((n) => n.y + 44)),
        };
      };
      const p = box(['r1', 'a', 'b', 'c']);
      const q = box(['r2', 'd', 'e']);
      const apart = Math.max(q.minx - p.maxx, p.minx - q.maxx, q.miny - p.maxy, p.miny - q.maxy);
      assert.ok(apart >= 96 * resolveSpacing(spacing), `${mode} at ${spacing}: ${apart}`);
    }
  }
});

test('branch boxes of seeded many-root boards keep the root gap between every two (property)', () => {
  const rng = makeRng(31);
  for (let round = 0; round < 28; round++) {
    const spacing = [1, 0.35, 1.2, 2.2][round % 4];
    const mode = LAYOUT_MODES[round % LAYOUT_MODES.length];
    const doc = generateBoard({ seed: rng.int(1e6), size: 300, fanout: 4, depth: 4, roots: 3 });
    assert.ok(doc.roots.length >= 3);
    writePatches(doc, layoutBoard(doc, mode, { spacing }));
    const boxes = doc.roots.map((root) => {
      const cards = visibleSubtreeIds(doc, root).map((id) => ({
        ...doc.nodes[id],
        ...typeEstimate(doc.nodes[id].type),
      }));
      return {
        root,
        minx: Math.min(...cards.map((c) => c.x)),
        maxx: Math.max(...cards.map((c) => c.x + c.w)),
        miny: Math.min(...cards.map((c) => c.y)),
        maxy: Math.max(...cards.map((c) => c.y + c.h)),
      };
    });
    for (let i = 0; i < boxes.length; i++) {
      for (let j = i + 1; j < boxes.length; j++) {
        const [p, q] = [boxes[i], boxes[j]];
        const apart = Math.max(q.minx - p.maxx, p.minx - q.maxx, q.miny - p.maxy, p.miny - q.maxy);
        assert.ok(apart >= 96 * spacing, `${mode} at ${spacing}, ${p.root} and ${q.root}: ${apart}`);
      }
    }
  }
});

test('a seeded board of 781 cards has no overlapping cards wherever relaxation converged', () => {
  for (const seed of [1, 2]) {
    for (const mode of LAYOUT_MODES) {
      const doc = generateBoard({ seed, size: 781, fanout: 5, depth: 5, roots: 3 });
      const converged = new Map();
      const patches = layoutBoard(doc, mode, { onRelax: (key, result) => converged.set(key, result.converged) });
      assert.equal(patches.size, 781 - hiddenCount(doc), mode);
      writePatches(doc, patches);
      const rootOf = new Map();
      for (const root of doc.roots) for (const id of visibleSubtreeIds(doc, root)) rootOf.set(id, root);
      const boxes = [...rootOf.keys()].map((id) => ({
        id,
        x: doc.nodes[id].x,
        y: doc.nodes[id].y,
        ...typeEstimate(doc.nodes[id].type),
      }));
      const bad = overlappingPairs(boxes).filter(
        ([a, b]) => converged.get(rootOf.get(a)) && converged.get(rootOf.get(b)),
      );
      assert.deepEqual(bad, [], `${mode} seed ${seed}`);
      assert.ok([...converged.values()].every(Boolean), `${mode} converges on this board`);
    }
  }
});

test('outline and rightward branches keep their own row gaps and settle at once', () => {
  // fractional spacing and sizes: the rounded seats sit up to a pixel closer
  // than the row gap, and still nothing inside the branch is pushed
  for (const mode of ['outline', 'right']) {
    for (const spacing of [1, 1.37, 0.35, 2.5]) {
      const doc = generateBoard({ seed: 5, size: 400, fanout: 4, depth: 6, roots: 1 });
      const rng = makeRng(9);
      const sizes = new Map(
        Object.keys(doc.nodes).map((id) => [id, { w: 120 + rng.next() * 150, h: 30 + rng.next() * 40 }]),
      );
      const measure = (id) => sizes.get(id);
      const root = doc.roots[0];
      const results = [];
      const patches = organizeBranch(doc, root, mode, { spacing, measure, onRelax: (key, r) => results.push(r) });
      assert.deepEqual(
        results.map((r) => [r.passes, r.converged]),
        [[1, true]],
        `${mode} at ${spacing}`,
      );
      assert.deepEqual(
        plain(patches),
        plain(computeLayout(doc, root, mode, { spacing, measure })),
        `${mode} at ${spacing}`,
      );
    }
  }
  // a card of another tree next to the list still gets the full gap
  const doc = boardOf(
    {
      r: { kids: ['a', 'b', 'c'] },
      a: {},
      b: {},
      c: {},
      z: { x: 244, y: 190 },
    },
    ['r', 'z'],
  );
  const results = [];
  const patches = organizeBranch(doc, 'r', 'outline', { onRelax: (key, r) => results.push(r) });
  assert.equal(results[0].converged, true);
  const { c, ...rest } = plain(patches);
  assert.deepEqual(rest, { r: [0, 0], a: [44, 54], b: [44, 108] });
  assert.equal(c[1], 162);
  assert.ok(244 - (c[0] + 180) >= 28.8 - 1, `c moves off the outside card: ${c[0]}`);
});

test('a branch squeezed between its root and a wall keeps its placed seats, moved clear', () => {
  // a and b cannot fit between r and z: relaxation runs out of passes with
  // them on top of each other, so the placed seats are kept and the whole
  // branch makes room instead
  const doc = boardOf(
    {
      r: { kids: ['a', 'b', 'c'] },
      a: {},
      b: {},
      c: {},
      z: { x: 60, y: 120 },
    },
    ['r', 'z'],
  );
  const results = [];
  const patches = organizeBranch(doc, 'r', 'outline', { onRelax: (key, r) => results.push(r) });
  assert.equal(results[0].converged, false);
  const placed = computeLayout(doc, 'r', 'outline');
  const [dx, dy] = [patches.get('r').x - placed.get('r').x, patches.get('r').y - placed.get('r').y];
  for (const [id, p] of placed) assert.deepEqual(patches.get(id), { x: p.x + dx, y: p.y + dy }, id);
  writePatches(doc, patches);
  const boxes = ['r', 'a', 'b', 'c', 'z'].map((id) => ({ id, x: doc.nodes[id].x, y: doc.nodes[id].y, w: 180, h: 44 }));
  assert.deepEqual(overlappingPairs(boxes), []);
  assert.deepEqual([doc.nodes.z.x, doc.nodes.z.y], [60, 120]);
});

function hiddenCount(doc) {
  const shown = new Set(doc.roots.flatMap((r) => visibleSubtreeIds(doc, r)));
  return Object.keys(doc.nodes).length - shown.size;
}

test('the agents pass no measure: every card takes its type estimate', () => {
  const doc = boardOf({ r: { kids: ['i', 'k'] }, i: { type: 'image', boxW: 900, boxH: 700 }, k: {} }, ['r']);
  const outline = computeLayout(doc, 'r', 'outline');
  assert.deepEqual(plain(outline), { r: [0, 0], i: [44, 54], k: [44, 244] });
  // a measure answer is taken when usable, the estimate otherwise
  const measured = computeLayout(doc, 'r', 'outline', {
    measure: (id) => ({ r: { w: 200, h: 100 }, i: { w: 0, h: 50 } })[id],
  });
  assert.deepEqual(plain(measured), { r: [0, 0], i: [44, 110], k: [44, 300] });
});

test('applyLayout reads the board spacing and writes the patches', () => {
  const doc = smallTree();
  doc.settings.nodeSpacing = 2;
  const patches = applyLayout(doc, 'r', 'down', null);
  assert.deepEqual(plain(patches), {
    r: [0, 0],
    a: [360, 116],
    a1: [240, 232],
    a2: [480, 232],
    b: [-240, 116],
  });
  assert.deepEqual([doc.nodes.b.x, doc.nodes.b.y], [-240, 116]);
});

test('hostile shapes: a 50,000-card chain and a 20,000-card fan lay out without failing', () => {
  const boards = Object.fromEntries(hostileBoards(5).map((b) => [b.name, b.doc]));
  const chain = boards['deep chain'];
  for (const mode of ['right', 'outline', 'tree']) {
    const patches = computeLayout(chain, 'n1', mode);
    assert.equal(patches.size, 50000, mode);
  }
  const fan = boards['wide fan'];
  fan.nodes.n1.kids = [...new Set(fan.nodes.n1.kids.filter((id) => fan.nodes[id]))];
  for (const mode of ['down', 'wide']) assert.equal(computeLayout(fan, 'n1', mode).size, 20001, mode);
  const proto = boards['prototype ids'];
  assert.ok(computeLayout(proto, '__proto__', 'down').has('constructor'));
});
