import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  createDotTiles,
  dotLook,
  shellLook,
  shellSize,
  SHELL_MIN_W,
  SHELL_MAX_W,
  SHELL_H,
  lineStyle,
  tileLevel,
  pathOf,
  TILE_PX,
  LEAF_CARDS,
  LINE_CARDS,
  DOT_W,
  DOT_H,
  LINE_MIN_LEVEL,
  BARE_MS,
  BARE_LEAVES,
  MARK_PX,
  markOf,
} from '../../dist-app/src/render/render-tiles.js';

// ---------------------------------------------------------------- a page with canvases

// Path2D as the tiles use it: the operations, in order.
class FakePath {
  constructor(d) {
    this.ops = d ? [['d', d]] : [];
  }
  moveTo(x, y) {
    this.ops.push(['M', x, y]);
  }
  lineTo(x, y) {
    this.ops.push(['L', x, y]);
  }
  bezierCurveTo(...a) {
    this.ops.push(['C', ...a]);
  }
  addPath(p) {
    this.ops.push(...p.ops);
  }
  rect(x, y, w, h) {
    this.ops.push(['R', x, y, w, h]);
  }
}
globalThis.Path2D = FakePath;

// Theme colours as the page would resolve them.
const THEME = {
  'var(--card-line)': 'rgb(1, 1, 1)',
  'var(--card-line-selected)': 'rgb(2, 2, 2)',
  'var(--text-muted)': 'rgb(3, 3, 3)',
  'var(--accent)': 'rgb(4, 4, 4)',
  'var(--state-danger)': 'rgb(5, 5, 5)',
  'var(--state-review)': 'rgb(6, 6, 6)',
  'var(--state-ok)': 'rgb(7, 7, 7)',
  'var(--edge-stroke)': 'rgb(8, 8, 8)',
  '#aa3311': 'rgb(170, 51, 17)',
  'var(--card-fill)': 'rgb(10, 10, 10)',
  'var(--card-rim-base)': 'rgb(11, 11, 11)',
  'var(--line-hairline)': 'rgb(12, 12, 12)',
  'var(--text-secondary)': 'rgb(13, 13, 13)',
  'var(--surface-inset)': 'rgb(14, 14, 14)',
};

function fakePage() {
  const page = {
    made: [],
    createElement(tag) {
      const el = {
        tag,
        style: {},
        hidden: false,
        parent: null,
        width: 0,
        height: 0,
        className: '',
        children: [],
        append(...els) {
          for (const c of els) {
            c.parent = el;
            el.children.push(c);
          }
        },
        remove() {
          if (el.parent) el.parent.children.splice(el.parent.children.indexOf(el), 1);
          el.parent = null;
        },
        replaceWith(other) {
          const list = el.parent.children;
          list[list.indexOf(el)] = other;
          other.parent = el.parent;
          el.parent = null;
        },
        getContext: () => (el.ctx ??= fakeContext()),
      };
      page.made.push(el);
      return el;
    },
    defaultView: { getComputedStyle: (el) => ({ color: THEME[el.style.color] ?? '' }) },
  };
  const layer = {
    ownerDocument: page,
    children: [],
    hidden: true,
    append(...els) {
      for (const el of els) {
        el.parent = layer;
        layer.children.push(el);
      }
    },
  };
  return { page, layer, canvases: () => layer.children.filter((c) => c.tag === 'canvas') };
}

// A 2D context that records what is drawn: fills with their colour and place, strokes.
function fakeContext() {
  const ctx = {
    fills: [],
    strokes: [],
    clears: 0,
    fillStyle: '',
    strokeStyle: '',
    globalAlpha: 1,
    setTransform() {},
    save() {},
    restore() {},
    beginPath() {},
    rect() {},
    clip() {},
    setLineDash() {},
    cleared: [],
    clearRect(x, y, w, h) {
      ctx.clears += 1;
      ctx.cleared.push([x, y, w, h]);
    },
    images: [],
    drawImage(image, x, y, w, h) {
      ctx.images.push({ image, x, y, w, h });
    },
    fillRect(x, y, w, h) {
      ctx.fills.push({ x, y, w, h, colour: ctx.fillStyle, alpha: ctx.globalAlpha });
    },
    // a path's rectangles are filled as fillRect fills them, in the path's order
    fill(path) {
      for (const [op, x, y, w, h] of path.ops)
        if (op === 'R') ctx.fills.push({ x, y, w, h, colour: ctx.fillStyle, alpha: ctx.globalAlpha });
    },
    strokeRect(x, y) {
      ctx.strokes.push({ rect: [x, y], colour: ctx.strokeStyle });
    },
    stroke(path) {
      ctx.strokes.push({ path, colour: ctx.strokeStyle, width: ctx.lineWidth });
    },
  };
  return ctx;
}

// Cards on a grid of world points; a source the tiles ask what to paint. On `clock`, painting a
// leaf takes `cost.dots` ms (10 unless said), working out lines `cost.lines`, finding the cards
// of a tile to split it `cost.boxes`; `asked` counts the calls, `rects` keeps where.
function gridSource(cards, { lines = () => [], clock = { t: 0 }, cost = {} } = {}) {
  const meets = (c, r) => c.x <= r.x1 && c.x + 180 >= r.x0 && c.y <= r.y1 && c.y + 44 >= r.y0;
  const took = { dots: 10, lines: 0, boxes: 0, ...cost };
  const asked = { dots: 0, lines: 0, rects: { dots: [], lines: [] } };
  return {
    asked,
    boxes(r) {
      clock.t += took.boxes;
      return cards.filter((c) => meets(c, r)).map((c) => ({ x0: c.x, y0: c.y, x1: c.x + 180, y1: c.y + 44 }));
    },
    clock,
    dots(r) {
      asked.dots += 1;
      asked.rects.dots.push(r);
      clock.t += took.dots;
      return cards
        .filter((c) => c.x <= r.x1 && c.x + DOT_W >= r.x0 && c.y <= r.y1 && c.y + DOT_H >= r.y0)
        .map((c) => ({ x: c.x, y: c.y, look: dotLook(c.node, false) }));
    },
    lines(r) {
      asked.lines += 1;
      asked.rects.lines.push(r);
      clock.t += took.lines;
      return lines(r);
    },
  };
}

const grid = (n, step) =>
  Array.from({ length: n }, (_, i) => ({
    x: (i % 40) * step,
    y: Math.floor(i / 40) * step,
    node: { type: 'concept', status: i % 5 === 0 ? 'done' : '' },
  }));

// The cards of `list` lying in a rectangle, as `loose` answers for cards with no element: `ms` on
// the source's clock a call, each rectangle asked kept in `source.looked`.
function looseFrom(source, list, ms = 0) {
  source.looked = [];
  source.loose = (r) => {
    source.clock.t += ms;
    source.looked.push(r);
    return list.filter((c) => c.x >= r.x0 && c.x <= r.x1 && c.y >= r.y0 && c.y <= r.y1);
  };
  return source;
}

function tiles(source, clock = source.clock) {
  const p = fakePage();
  const t = createDotTiles({ layer: p.layer, source, now: () => clock.t });
  return { ...p, t, clock, canvases: () => t.shown().map((x) => x.canvas) };
}

// A 40 × 40 grid of cards, none an element, whose tiles around the origin are all painted: the
// screen a step out starts from. `cost`: the source's ms a call, as gridSource takes it.
function paintedNear(cost) {
  const cards = grid(1600, 40);
  const source = looseFrom(gridSource(cards, { cost }), cards);
  const { t, clock } = tiles(source);
  const near = { x0: 0, y0: 0, x1: 500, y1: 500 };
  t.show(near, 1, near);
  while (t.work(1e9));
  return { cards, source, t, clock, near };
}

// ---------------------------------------------------------------- looks and levels

test('a dot looks as the board sheet draws the dot tier', () => {
  const cases = [
    [{ type: 'concept' }, false, { fill: 'var(--card-line)', alpha: 1, border: '' }],
    [{ type: 'concept' }, true, { fill: 'var(--card-line-selected)', alpha: 1, border: '' }],
    // a status wins over the selection, as the sheet's later rule does
    [{ type: 'concept', status: 'doing' }, true, { fill: 'var(--accent)', alpha: 1, border: '' }],
    [{ type: 'image', status: 'blocked' }, false, { fill: 'var(--state-danger)', alpha: 1, border: '' }],
    [{ type: 'concept', status: 'review' }, false, { fill: 'var(--state-review)', alpha: 1, border: '' }],
    [
      { type: 'concept', status: 'done', pinned: true },
      false,
      { fill: 'var(--state-ok)', alpha: 1, border: 'var(--state-danger)' },
    ],
    [{ type: 'concept', status: 'todo' }, false, { fill: 'var(--text-muted)', alpha: 1, border: '' }],
    [{ type: 'concept', status: 'someday' }, false, { fill: 'var(--card-line)', alpha: 1, border: '' }],
    // a voice card carries no work fields: its status is not drawn
    [{ type: 'voice', status: 'done' }, false, { fill: 'var(--card-line)', alpha: 1, border: '' }],
    [{ type: 'comment', status: 'done' }, true, { fill: 'var(--text-muted)', alpha: 0.7, border: '' }],
    [
      { type: 'comment', pinned: true },
      false,
      { fill: 'var(--text-muted)', alpha: 0.7, border: 'var(--state-danger)' },
    ],
  ];
  for (const [node, selected, want] of cases)
    assert.deepEqual(dotLook(node, selected), want, JSON.stringify([node, selected]));
});

test('lines are stroked as the board sheet strokes them', () => {
  const cases = [
    [
      { cls: 'edge', weight: 1.7, tint: '' },
      { stroke: 'var(--edge-stroke)', width: 1.25 * 1.7, dash: [], alpha: 1, join: 'miter' },
    ],
    [
      { cls: 'edge edge-tinted', weight: 0.8, tint: '#aa3311' },
      { stroke: '#aa3311', width: 1.25 * 0.8, dash: [], alpha: 1, join: 'miter' },
    ],
    [
      { cls: 'edge edge-comment', weight: 1, tint: '' },
      { stroke: 'var(--edge-stroke)', width: 1.25, dash: [3, 3], alpha: 0.7, join: 'miter' },
    ],
    [
      { cls: 'edge edge-companion', weight: 1, tint: '' },
      { stroke: 'var(--edge-companion-stroke, var(--accent))', width: 1.25, dash: [], alpha: 1, join: 'round' },
    ],
    [
      { cls: 'edge edge-companion edge-tinted', weight: 2.2, tint: 'var(--accent)' },
      { stroke: 'var(--accent)', width: 1.25, dash: [], alpha: 1, join: 'round' },
    ],
    [
      { cls: 'seam seam-tree', weight: 1, tint: '' },
      { stroke: 'var(--edge-stroke)', width: 1.75, dash: [], alpha: 1, join: 'miter' },
    ],
    [
      { cls: 'seam seam-none', weight: 1, tint: '' },
      { stroke: 'var(--line-hairline)', width: 1, dash: [], alpha: 0.8, join: 'miter' },
    ],
  ];
  for (const [group, want] of cases) assert.deepEqual(lineStyle(group), want, group.cls);
});

test('a tile level is the power of two at or below the scale in device pixels', () => {
  for (const [scale, dpr, want] of [
    [1, 1, 1],
    [1.99, 1, 1],
    [2, 1, 2],
    [0.5, 1, 0.5],
    [0.003, 1, 2 ** -9],
    [1, 2, 2],
    [0.3, 2, 0.5],
    [0, 1, null],
    [-1, 1, null],
    [NaN, 1, null],
  ]) {
    assert.equal(tileLevel(scale, dpr), want, `${scale} x${dpr}`);
  }
  // sharp: at or above, so a bitmap is never shown larger than it is
  for (const [scale, dpr, want] of [
    [0.12, 1, 0.125],
    [0.125, 1, 0.125],
    [0.13, 1, 0.25],
    [0.3, 2, 1],
    [0, 1, null],
  ]) {
    assert.equal(tileLevel(scale, dpr, true), want, `sharp ${scale} x${dpr}`);
  }
});

test('a shell looks and measures as the board sheet draws the shell tier', () => {
  const plain = { fill: 'var(--card-fill)', rim: 'var(--card-rim-base)', ink: 'var(--text-secondary)', border: '' };
  for (const [node, tint, selected, want] of [
    // node, tint, selected, look
    [{ type: 'concept' }, '', false, plain],
    [{ type: 'concept', pinned: true }, '', false, { ...plain, border: 'var(--state-danger)' }],
    [
      { type: 'concept' },
      '#aa3311',
      false,
      {
        ...plain,
        fill: 'color-mix(in srgb, #aa3311 30%, var(--card-bg))',
        rim: 'color-mix(in srgb, #aa3311 55%, var(--card-line))',
      },
    ],
    [{ type: 'comment' }, '#aa3311', false, { ...plain, fill: 'var(--surface-inset)', rim: 'var(--line-hairline)' }],
    [{ nodeStyle: 'inverse' }, '', false, { ...plain, fill: 'var(--text-primary)', ink: 'var(--surface-base)' }],
    [{ type: 'comment' }, '', true, { ...plain, fill: 'var(--surface-inset)', rim: 'var(--card-line-selected)' }],
  ]) {
    const got = shellLook(node, tint, selected);
    assert.deepEqual(
      { fill: got.fill, rim: got.rim, ink: got.ink, border: got.border },
      want,
      JSON.stringify([node, tint, selected]),
    );
  }
  // as wide as its text, between the least and the most; the card's scale scales it all
  assert.deepEqual(shellSize('', 1), { w: SHELL_MIN_W, h: SHELL_H, ink: 0 });
  assert.equal(shellSize('x'.repeat(500), 1).w, SHELL_MAX_W);
  assert.ok(shellSize('x'.repeat(500), 1).ink < SHELL_MAX_W);
  assert.deepEqual(shellSize('', 2), { w: 2 * SHELL_MIN_W, h: 2 * SHELL_H, ink: 0 });
  assert.deepEqual(shellSize('', NaN), shellSize('', 1));
  // cut to a narrow card's box, the text keeps to the room inside the padding
  assert.deepEqual(shellSize('x'.repeat(30), 1, 60), { w: 60, h: SHELL_H, ink: 50 });
  assert.deepEqual(shellSize('x'.repeat(30), 2, 60), { w: 60, h: 2 * SHELL_H, ink: 40 });
  assert.deepEqual(shellSize('xx', 1, 8), { w: 8, h: SHELL_H, ink: 0 });
});

test('shells are painted at their boxes: fill, rim, the strip rule and the text, runs of one look in order', () => {
  const cards = [
    { x: 0, y: 0, w: 96, h: 35, ink: 40, kids: true, node: { type: 'concept' } },
    { x: 200, y: 0, w: 120, h: 35, ink: 100, kids: false, node: { type: 'comment' } },
    { x: 400, y: 0, w: 96, h: 35, ink: 40, kids: false, node: { type: 'concept' } },
  ];
  const source = {
    boxes: (r) =>
      cards
        .filter((c) => c.x <= r.x1 && c.x + c.w >= r.x0)
        .map((c) => ({ x0: c.x, y0: c.y, x1: c.x + c.w, y1: c.y + c.h })),
    dots: (r) =>
      cards
        .filter((c) => c.x <= r.x1 && c.x + c.w >= r.x0 && c.y <= r.y1 && c.y + c.h >= r.y0)
        .map((c) => ({ ...c, look: shellLook(c.node, '') })),
    lines: () => [],
  };
  const { t, canvases } = tiles(source, { t: 0 });
  // one tile holds them all: 1024 board units a side
  const view = { x0: 0, y0: 0, x1: 600, y1: 100 };
  t.show(view, 0.25, view);
  while (t.work(1e9));
  assert.equal(canvases().length, 1);
  const ctx = canvases()[0].ctx;
  // the fills of each card, in the order painted
  const fills = ctx.fills.map((f) => [f.x, f.y, f.w, f.h, f.colour]);
  const at = (x) => fills.filter((f) => f[0] >= x && f[0] < x + 150);
  assert.deepEqual(at(0), [
    [0, 0, 96, 35, 'rgb(10, 10, 10)'],
    [0, 10, 96, 1, 'rgb(12, 12, 12)'],
    [0, 12, 96, 1, 'rgb(12, 12, 12)'],
    [5, 21, 40, 6, 'rgb(13, 13, 13)'],
    [84, 3, 6, 5, 'rgb(13, 13, 13)'],
  ]);
  assert.equal(at(200)[0][4], 'rgb(14, 14, 14)', 'a comment in its own fill');
  assert.deepEqual(at(200)[0].slice(0, 4), [200, 0, 120, 35]);
  // painted in the cards' order: the comment's run between the two plain ones
  const order = ctx.fills.filter((f) => f.h === 35).map((f) => f.x);
  assert.deepEqual(order, [0, 200, 400]);
  // each run strokes its rims in its rim colour
  assert.deepEqual(
    ctx.strokes.map((x) => x.colour),
    ['rgb(11, 11, 11)', 'rgb(12, 12, 12)', 'rgb(11, 11, 11)'],
  );
});

test('a group is drawn from its path data or straight from the curves it carries', () => {
  const cubic = { kind: 'cubic', a: { x: 0, y: 0 }, c1: { x: 1, y: 0 }, c2: { x: 2, y: 3 }, b: { x: 3, y: 3 } };
  const route = {
    kind: 'ortho',
    points: [
      { x: 0, y: 0 },
      { x: 0, y: 5 },
      { x: 4, y: 5 },
    ],
  };
  const piece = { x0: 0, y0: 0, x1: 1, y1: 1, line: { p: { x: 0, y: 0 }, q: { x: 1, y: 1 } } };
  assert.deepEqual(pathOf({ parts: [cubic, route, piece, 'M9 9 L10 10'] }).ops, [
    ['M', 0, 0],
    ['C', 1, 0, 2, 3, 3, 3],
    ['M', 0, 0],
    ['L', 0, 5],
    ['L', 4, 5],
    ['M', 0, 0],
    ['L', 1, 1],
    ['d', 'M9 9 L10 10'],
  ]);
  assert.deepEqual(pathOf({ d: 'M1 1 L2 2' }).ops, [['d', 'M1 1 L2 2']]);
  assert.equal(pathOf({ d: '' }), null);
});

// ---------------------------------------------------------------- painting

test('tiles paint every dot of the view a few leaves a frame, holes on screen first, in the colours of the theme', () => {
  const cards = grid(1600, 40); // 40 x 40 cards, 40 world units apart
  const source = gridSource(cards);
  const { t, clock, canvases } = tiles(source);
  const scale = 0.25; // a tile is 1024 world units: the board is two tiles by two
  const view = { x0: -200, y0: -200, x1: 1800, y1: 1800 };
  t.show(view, scale, { x0: 0, y0: 0, x1: 200, y1: 200 });
  // frames with no time left paint one piece each, what would leave the screen blank first
  // (the screen is the corner of the first tile): a plan, then a leaf or two
  let left = true;
  let frames = 0;
  while (!t.covered() && frames < 4) {
    left = t.work(0);
    frames += 1;
  }
  assert.equal(t.covered(), true, `the screen is covered after ${frames} frames`);
  assert.equal(t.ready(), false);
  while (left && frames < 500) {
    left = t.work(15); // a leaf or two a frame
    frames += 1;
  }
  assert.equal(t.ready(), true);
  assert.ok(frames > 4, `painted over ${frames} frames, not at once`);
  // every card's dot was painted once, at its place, in its look
  const fills = canvases().flatMap((c) => c.ctx?.fills ?? []);
  const seen = new Map();
  for (const f of fills) seen.set(`${f.x},${f.y}`, f);
  assert.equal(seen.size, cards.length);
  for (const [i, c] of cards.entries()) {
    const f = seen.get(`${c.x},${c.y}`);
    assert.deepEqual([f.w, f.h, f.colour], [DOT_W, DOT_H, i % 5 === 0 ? 'rgb(7, 7, 7)' : 'rgb(1, 1, 1)'], `card ${i}`);
  }
  assert.ok(
    t
      .shown()
      .every((x) => x.canvas.width === TILE_PX && x.canvas.height === TILE_PX && x.size === TILE_PX / tileLevel(scale)),
  );
  // a leaf holds at most LEAF_CARDS cards (the grid splits below the tile)
  assert.ok(source.asked.dots > 4);
  assert.ok(t.covers(cards[0].x, cards[0].y) && !t.covers(-5000, -5000));
  void LEAF_CARDS;
});

// Every card's dot filled, at its place: how many times each was.
function fillsByCard(canvases) {
  const seen = new Map();
  for (const f of canvases().flatMap((c) => c.ctx?.fills ?? []))
    seen.set(`${f.x},${f.y}`, (seen.get(`${f.x},${f.y}`) ?? 0) + 1);
  return seen;
}

test('far out, each dot is a mark of at least MARK_PX device pixels around its bar, painted whole across leaves and again where a change reaches', () => {
  // a board seen whole: 1,600 cards 4,000 units apart at 1/256 of a pixel a unit, where a bar is
  // a tenth of a pixel
  const cards = grid(1600, 4000);
  const source = gridSource(cards);
  const { t, canvases } = tiles(source);
  const scale = 1 / 256;
  t.show({ x0: -20000, y0: -20000, x1: 180000, y1: 180000 }, scale);
  while (t.work(1e9));
  assert.ok(t.ready());
  const k = tileLevel(scale);
  const m = markOf(k);
  assert.ok(m.w * k >= MARK_PX && m.h * k >= MARK_PX, JSON.stringify(m));
  // every card shows, as a mark around its bar's middle, never smaller than its bar
  const fills = canvases().flatMap((c) => c.ctx?.fills ?? []);
  for (const c of cards) {
    const f = fills.find((x) => x.x === c.x - m.dx && x.y === c.y - m.dy);
    assert.ok(f, `card at ${c.x},${c.y} painted`);
    assert.deepEqual([f.w, f.h], [m.w, m.h]);
    assert.ok(Math.abs(f.x + f.w / 2 - (c.x + DOT_W / 2)) < 1e-9 && Math.abs(f.y + f.h / 2 - (c.y + DOT_H / 2)) < 1e-9);
  }
  // a leaf asks for the dots whose marks reach into it, not only those whose bars lie in it
  assert.ok(source.asked.rects.dots.every((r) => r.x1 - r.x0 > 0));
  assert.deepEqual(markOf(1), { w: DOT_W, h: DOT_H, dx: 0, dy: 0 }, 'near in, a dot is its bar');
  // a change to a card paints again every leaf its mark covers, also past its bar's leaf
  const asked = source.asked.dots;
  const c = cards[41];
  t.invalidate([{ x0: c.x, y0: c.y, x1: c.x + DOT_W, y1: c.y + DOT_H }]);
  while (t.work(1e9));
  const again = source.asked.rects.dots.slice(asked);
  const mark = { x0: c.x - m.dx, y0: c.y - m.dy, x1: c.x - m.dx + m.w, y1: c.y - m.dy + m.h };
  assert.ok(again.length >= 1);
  assert.ok(
    again.every((r) => r.x0 <= mark.x1 && r.x1 >= mark.x0 && r.y0 <= mark.y1 && r.y1 >= mark.y0),
    'only the leaves its mark meets',
  );
});

test('no frame paints past its budget, whatever its pieces cost; every tile is painted in the end', () => {
  // 80 x 80 cards 40 apart: at 0.125 a tile is 2048 world units, the board two by two tiles
  const cards = Array.from({ length: 6400 }, (_, i) => ({
    x: (i % 80) * 40,
    y: Math.floor(i / 80) * 40,
    node: { type: 'concept' },
  }));
  const line = {
    layer: 'edges',
    cls: 'edge',
    weight: 1,
    tint: '',
    parts: [{ a: { x: 0, y: 0 }, c1: { x: 900, y: 0 }, c2: { x: 2200, y: 3000 }, b: { x: 3100, y: 3100 } }],
  };
  const cases = [
    { budget: 12, cost: { dots: 3, lines: 9, boxes: 4 } },
    { budget: 30, cost: { dots: 5, lines: 20, boxes: 2 } },
    { budget: 12, cost: { dots: 2, lines: 40, boxes: 1 } }, // a tile's lines alone outlast the budget
  ];
  for (const { budget, cost } of cases) {
    const source = gridSource(cards, { lines: () => [line], cost });
    source.loose = () => []; // elements draw every card meanwhile
    const { t, clock, canvases } = tiles(source);
    t.show({ x0: 0, y0: 0, x1: 3300, y1: 3300 }, 0.125);
    const label = JSON.stringify({ budget, cost });
    let left = true;
    let frames = 0;
    while (left && frames < 2000) {
      const t0 = clock.t;
      const calls = source.asked.dots + source.asked.lines;
      left = t.work(budget);
      frames += 1;
      const pieces = source.asked.dots + source.asked.lines - calls;
      const took = clock.t - t0;
      // past the budget only when a single piece took longer than the whole budget
      assert.ok(took <= budget || pieces <= 1, `${label}: frame ${frames} took ${took} ms over ${pieces} pieces`);
    }
    assert.equal(left, false, `${label}: done within ${frames} frames`);
    assert.ok(t.ready(), label);
    assert.equal(canvases().length, 4, `${label}: four tiles`);
    const seen = fillsByCard(canvases);
    assert.equal(seen.size, cards.length, `${label}: every dot painted`);
    // the lines are worked out once for each section of LINE_CARDS cards at most, not per leaf
    const asked = source.asked.rects.lines;
    const key = (r) => `${r.x0},${r.y0},${r.x1},${r.y1}`;
    assert.equal(new Set(asked.map(key)).size, asked.length, `${label}: no section twice`);
    assert.ok(
      asked.length >= 4 && asked.length * 2 < source.asked.dots,
      `${label}: ${asked.length} sections for ${source.asked.dots} leaves`,
    );
    // the dots are asked for around each leaf, as far as their marks reach
    const m = markOf(0.125);
    const leaves = source.asked.rects.dots.map((r) => ({
      x0: r.x0 + m.dx,
      y0: r.y0 + m.dy,
      x1: r.x1 - m.dx,
      y1: r.y1 - m.dy,
    }));
    assert.ok(
      leaves.every(
        (l) => asked.filter((r) => l.x0 >= r.x0 && l.x1 <= r.x1 && l.y0 >= r.y0 && l.y1 <= r.y1).length === 1,
      ),
      `${label}: every leaf in one section`,
    );
    assert.ok(
      asked.every(
        (r) =>
          cards.filter((c) => c.x <= r.x1 && c.x + 180 >= r.x0 && c.y <= r.y1 && c.y + 44 >= r.y0).length <= LINE_CARDS,
      ),
      `${label}: sections bounded`,
    );
  }
});

test('cards on screen that nothing draws are painted in the frame that shows them when few; many fill in over frames within the largest share', () => {
  const cards = grid(1600, 40);
  const screen = { x0: 0, y0: 0, x1: 1000, y1: 1000 };
  const onScreen = (c) => c.x <= screen.x1 && c.y <= screen.y1;
  // an edge of them (the cards left of x = 100; the others are elements meanwhile): all painted
  // in one frame, past every share (a leaf costs 30 ms here)
  const edge = cards.filter((c) => c.x < 100);
  const s1 = gridSource(cards, { cost: { dots: 30 } });
  looseFrom(s1, edge);
  const one = tiles(s1).t;
  one.show({ x0: -200, y0: -200, x1: 1200, y1: 1200 }, 0.25, screen);
  one.work(0); // the plan of the tile: a piece of its own
  one.work(0);
  assert.deepEqual(
    edge.filter((c) => onScreen(c) && !one.covers(c.x, c.y)),
    [],
    'every loose card on screen is painted',
  );
  assert.ok(s1.asked.dots * 30 > BARE_MS, `${s1.asked.dots} leaves painted, past the largest share: they are few`);
  // a whole screen of them (a jump to a far view): no frame goes past the largest share, and
  // they are all painted within a few frames
  const dense = Array.from({ length: 6400 }, (_, i) => ({
    x: (i % 80) * 12,
    y: Math.floor(i / 80) * 12,
    node: { type: 'concept' },
  }));
  const s2 = gridSource(dense, { cost: { dots: 30 } });
  looseFrom(s2, dense);
  const { t, clock } = tiles(s2);
  t.show({ x0: -200, y0: -200, x1: 1200, y1: 1200 }, 0.25, screen);
  const missing = () => dense.filter((c) => onScreen(c) && !t.covers(c.x, c.y)).length;
  const left = [missing()];
  while (left.at(-1) > 0 && left.length < 1000) {
    const t0 = clock.t;
    const leaves = s2.asked.dots;
    t.work(0);
    // past the share only for the last few leaves
    assert.ok(clock.t - t0 <= BARE_MS || s2.asked.dots - leaves <= BARE_LEAVES, `a frame took ${clock.t - t0} ms`);
    left.push(missing());
  }
  assert.equal(left.at(-1), 0, `missing frame by frame: ${left.join(' ')}`);
  assert.ok(left.length > 10, 'over many frames');
});

test('the leaves on screen go first, nearest the middle of the view; the rest follow nearest first', () => {
  const cards = grid(1600, 40);
  const source = gridSource(cards);
  const { t } = tiles(source);
  const screen = { x0: 600, y0: 600, x1: 1000, y1: 1000 };
  t.show({ x0: 0, y0: 0, x1: 1600, y1: 1600 }, 0.25, screen);
  while (t.work(25));
  const rects = source.asked.rects.dots;
  const meets = (a, b) => a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0;
  const firstOff = rects.findIndex((r) => !meets(r, screen));
  assert.ok(
    firstOff > 0 && rects.slice(firstOff).every((r) => !meets(r, screen)),
    'every leaf on screen before any off it',
  );
  const centre = (r) => Math.hypot((r.x0 + r.x1) / 2 - 800, (r.y0 + r.y1) / 2 - 800);
  for (const part of [rects.slice(0, firstOff), rects.slice(firstOff)]) {
    assert.ok(
      part.every((r, i) => i === 0 || centre(part[i - 1]) <= centre(r)),
      'nearest the middle first',
    );
  }
});

test('a change half-way through painting paints again only the leaves it meets, with their own lines', () => {
  const cards = grid(1600, 40);
  const line = {
    layer: 'edges',
    cls: 'edge',
    weight: 1,
    tint: '',
    parts: [{ line: { p: { x: 0, y: 20 }, q: { x: 1600, y: 20 } } }],
  };
  const source = gridSource(cards, { lines: () => [line] });
  const { t, canvases } = tiles(source);
  t.show({ x0: 0, y0: 0, x1: 1600, y1: 1600 }, 0.25, { x0: 0, y0: 0, x1: 400, y1: 400 });
  for (let i = 0; i < 6; i++) t.work(25);
  assert.ok(!t.ready(), 'painting is half-way');
  const paintedBefore = [...source.asked.rects.dots];
  const change = { x0: 10, y0: 10, x1: 30, y1: 30 };
  const meets = (a, b) => a.x0 < b.x1 && a.x1 > b.x0 && a.y0 < b.y1 && a.y1 > b.y0;
  const linesBefore = source.asked.lines;
  t.invalidate([change]);
  while (t.work(25));
  const again = source.asked.rects.dots.slice(paintedBefore.length).filter((r) => paintedBefore.includes(r));
  assert.ok(
    again.length > 0 && again.every((r) => meets(r, change)),
    'only the touched leaves that were painted go again',
  );
  assert.deepEqual(
    source.asked.rects.lines.slice(linesBefore).filter((r) => again.includes(r)).length,
    again.length,
    'each asks for its own lines',
  );
  assert.equal(fillsByCard(canvases).size, cards.length, 'every dot painted');
  const times = new Map();
  for (const r of source.asked.rects.dots) times.set(r, (times.get(r) ?? 0) + 1);
  assert.ok(
    [...times].every(([r, n]) => n === (again.includes(r) ? 2 : 1)),
    'every other leaf painted once',
  );
  // a leaf strokes only the pieces of line that come near it: the line runs along the top row
  const strokes = canvases().flatMap((c) => c.ctx.strokes.filter((s) => s.path));
  assert.ok(
    strokes.length > 0 && strokes.length < source.asked.dots / 2,
    `${strokes.length} strokes for ${source.asked.dots} leaves`,
  );
});

test('a change paints again the leaves it meets; a change of everything paints behind the tile shown, then swaps', () => {
  const cards = grid(400, 40);
  const source = gridSource(cards);
  const { t, canvases, layer } = tiles(source);
  t.show({ x0: 0, y0: 0, x1: 1000, y1: 400 }, 0.25);
  while (t.work(1e9));
  const before = source.asked.dots;
  const shown = canvases();
  assert.equal(shown.length, 1);
  t.invalidate([{ x0: 0, y0: 0, x1: 10, y1: 10 }]);
  while (t.work(1e9));
  assert.equal(source.asked.dots - before, 1, 'one leaf painted again');
  assert.deepEqual(canvases(), shown, 'in the tile shown');
  t.invalidateAll();
  t.work(5); // a leaf's worth of time: the tile shown stays as it was
  assert.deepEqual(canvases(), shown);
  assert.equal(t.covered(), true, 'the old picture covers the screen meanwhile');
  while (t.work(1e9));
  assert.equal(canvases().length, 1);
  assert.notEqual(canvases()[0], shown[0], 'the tile painted behind took its place');
  // a bitmap that is shown no more holds no memory
  assert.deepEqual([shown[0].width, shown[0].height], [0, 0], 'the one it replaced is emptied');
  assert.equal(layer.hidden, false);
  const last = canvases()[0];
  t.clear();
  assert.equal(canvases().length, 0);
  assert.equal(layer.hidden, true);
  assert.deepEqual([last.width, last.height], [0, 0], 'a tile that goes empties its bitmap');
});

test('while the view closes in, a frame paints only what fits its budget, even its first piece; a view that moves out or comes to rest paints on', () => {
  const cards = grid(1600, 40);
  const source = gridSource(cards, { cost: { dots: 30 } });
  const { t, clock } = tiles(source);
  const far = { x0: 0, y0: 0, x1: 1500, y1: 1500 };
  t.show(far, 0.25, far);
  while (t.work(1e9));
  const onScreen = (r) => cards.filter((c) => c.x >= r.x0 && c.x <= r.x1 && c.y >= r.y0 && c.y <= r.y1);
  // a wheel toward the middle: each frame's screen lies within the last one's, at a new level
  const frames = Array.from({ length: 12 }, (_, i) => {
    const m = 50 * i;
    return { x0: m, y0: m, x1: 1500 - m, y1: 1500 - m, scale: 0.3 * 1.12 ** i };
  });
  for (const { scale, ...r } of frames) {
    t.show(r, scale, r);
    const t0 = clock.t;
    const leaves = source.asked.dots;
    t.work(6, { moving: true });
    assert.ok(clock.t - t0 <= 6, `a frame at ${scale} took ${clock.t - t0} ms`);
    assert.equal(source.asked.dots, leaves, 'no leaf of 30 ms fits a frame of 6');
    assert.deepEqual(
      onScreen(r).filter((c) => !t.covers(c.x, c.y)),
      [],
      'every card on screen is still drawn by the tiles shown before',
    );
  }
  // the view pans: each frame shows what the last did not, cards may come that nothing draws,
  // and painting goes on
  let leaves = source.asked.dots;
  let out = null;
  for (let dx = 0; dx <= 200; dx += 50) {
    out = { x0: 500 + dx, y0: 500, x1: 900 + dx, y1: 900 };
    t.show(out, 1.1, out);
    t.work(6, { moving: true });
  }
  assert.ok(source.asked.dots > leaves, 'frames that show more paint');
  // the frames between two moves show no more, but what the pan left bare is painted in them
  for (let i = 0; i < 200 && onScreen(out).some((c) => !t.covers(c.x, c.y)); i++) {
    t.show(out, 1.1, out);
    t.work(6, { moving: true });
  }
  assert.deepEqual(
    onScreen(out).filter((c) => !t.covers(c.x, c.y)),
    [],
    'nothing on screen is left bare while the board still moves',
  );
  // then, nothing bare, the same screen while still moving paints nothing past the budget
  t.show(out, 1.1, out);
  t.work(6, { moving: true }); // the frame that finds nothing bare
  leaves = source.asked.dots;
  t.show(out, 1.1, out);
  t.work(6, { moving: true });
  assert.equal(source.asked.dots, leaves);
  while (t.work(12));
  assert.ok(t.ready());
  assert.equal(t.level, 1);
});

test('a level too far out for lines teaches the frame nothing of their cost: in a wheel in, the first level that draws them waits for a frame they fit', () => {
  const cards = grid(1600, 40);
  const line = { layer: 'edges', cls: 'edge', weight: 1, tint: '', d: 'M0 0 L100 0' };
  const source = gridSource(cards, { lines: () => [line], cost: { dots: 1, lines: 30 } });
  const { t, clock } = tiles(source);
  const far = { x0: 0, y0: 0, x1: 1600, y1: 1600 };
  t.show(far, LINE_MIN_LEVEL / 2, far);
  while (t.work(1e9));
  assert.equal(source.asked.lines, 0, 'no lines so far out');
  // each frame's screen within the last one's, from the first level that draws lines
  for (let i = 0; i < 6; i++) {
    const m = 40 * (i + 1);
    const r = { x0: m, y0: m, x1: 1600 - m, y1: 1600 - m };
    t.show(r, LINE_MIN_LEVEL * 1.1 ** i, r);
    const t0 = clock.t;
    t.work(6, { moving: true });
    assert.ok(clock.t - t0 <= 6, `a frame of the wheel took ${clock.t - t0} ms`);
  }
  assert.equal(source.asked.lines, 0, 'the lines wait');
  while (t.work(12));
  assert.ok(source.asked.lines > 0, 'at rest they come');
  assert.ok(t.ready());
});

test('cards a zoom out left bare are painted in the frames between its notches, while the board still moves', () => {
  const dense = Array.from({ length: 6400 }, (_, i) => ({
    x: (i % 80) * 12,
    y: Math.floor(i / 80) * 12,
    node: { type: 'concept' },
  }));
  const source = gridSource(dense, { cost: { dots: 30 } });
  looseFrom(source, dense);
  const { t } = tiles(source);
  const near = { x0: 0, y0: 0, x1: 200, y1: 200 };
  t.show(near, 1, near);
  while (t.work(1e9));
  // a notch out: the screen shows far more than the last one, more cards than one frame paints
  const far = { x0: 0, y0: 0, x1: 960, y1: 960 };
  const bare = () => dense.filter((c) => !t.covers(c.x, c.y)).length;
  t.show(far, 0.25, far);
  t.work(6, { moving: true });
  const left = [bare()];
  assert.ok(left[0] > 0, 'one frame leaves cards bare');
  // the next frames show the same screen (the wheel waits for its next notch)
  for (let i = 0; i < 1000 && left.at(-1) > 0; i++) {
    t.show(far, 0.25, far);
    t.work(6, { moving: true });
    left.push(bare());
  }
  assert.equal(left.at(-1), 0, `bare frame by frame: ${left.join(' ')}`);
});

test('on a machine where every share runs out, no card on screen is drawn by nothing in any frame: as the tiles take over from elements, through a wheel out, and as elements go', () => {
  // finding a tile's cards costs 30 ms and a leaf's dots 30: a frame's share plans one tile
  const cards = grid(1600, 40);
  const source = gridSource(cards, { cost: { boxes: 30, dots: 30 } });
  const { t } = tiles(source);
  // the cards near the origin are elements; the rest have none
  let elements = cards.filter((c) => c.x <= 500 && c.y <= 500);
  looseFrom(
    source,
    cards.filter((c) => !elements.includes(c)),
  );
  const undrawn = (r) =>
    cards.filter((c) => c.x <= r.x1 && c.y <= r.y1 && !elements.includes(c) && !t.covers(c.x, c.y));
  // the view takes the board to the tiles with the edge past the elements on screen
  let screen = { x0: 0, y0: 0, x1: 600, y1: 600 };
  t.show(screen, 0.6, screen);
  t.work(6, { moving: true });
  assert.deepEqual(undrawn(screen), [], 'the first frame');
  // a wheel out: each frame's edge is drawn in it
  for (let i = 1; i <= 6; i++) {
    screen = { x0: 0, y0: 0, x1: 600 * 1.15 ** i, y1: 600 * 1.15 ** i };
    t.show(screen, 0.6 / 1.15 ** i, screen);
    t.work(6, { moving: true });
    assert.deepEqual(undrawn(screen), [], `frame ${i} of the wheel`);
  }
  // the elements go: the next frame draws their cards, the screen unmoved
  elements = [];
  looseFrom(source, cards);
  t.expose();
  t.show(screen, 0.6 / 1.15 ** 6, screen);
  t.work(6, { moving: true });
  assert.deepEqual(undrawn(screen), [], 'the frame after the elements went');
  assert.ok(t.stats().spots > 0, 'some drawn alone, ahead of their leaves');
  // their leaves paint them over the next frames, lines and all
  while (t.work(1e9));
  assert.ok(t.ready());
  assert.deepEqual(undrawn(screen), []);
});

test('a step out on a busy machine: the edge it brings in is drawn in that frame, however long planning its tiles takes', () => {
  // finding the cards of a tile to split it takes 8 ms: planning the tiles of the edge alone
  // goes past the largest share
  const { cards, t, clock } = paintedNear({ dots: 5, boxes: 8 });
  const bare = (r) => cards.filter((c) => c.x <= r.x1 && c.y <= r.y1 && !t.covers(c.x, c.y)).length;
  // a notch out: its edge is bare until painted
  const out = { x0: 0, y0: 0, x1: 560, y1: 560 };
  assert.ok(bare(out) > 0);
  t.show(out, 1, out);
  const t0 = clock.t;
  t.work(6, { moving: true });
  assert.ok(clock.t - t0 > BARE_MS, `the frame took ${clock.t - t0} ms`);
  assert.equal(bare(out), 0, 'every card on the screen a step brought in is drawn');
});

test('tiles of the level shown before stay until the new level covers the view; tiles far off go', () => {
  const cards = grid(1600, 40);
  const source = gridSource(cards);
  const { t, canvases } = tiles(source);
  t.show({ x0: 0, y0: 0, x1: 1500, y1: 1500 }, 0.25);
  while (t.work(1e9));
  const old = canvases();
  t.show({ x0: 0, y0: 0, x1: 700, y1: 700 }, 0.6); // zoomed in: another level
  assert.equal(t.level, 0.5);
  t.work(0);
  assert.ok(
    old.every((c) => canvases().includes(c)),
    'the old level is still shown',
  );
  while (t.work(1e9));
  assert.ok(
    old.every((c) => !canvases().includes(c) && c.width === 0),
    'and gone once the new one is painted, their bitmaps emptied',
  );
  // the view moves far away: the tiles it left go too
  t.show({ x0: 100000, y0: 100000, x1: 100700, y1: 100700 }, 0.6);
  while (t.work(1e9));
  assert.ok(
    t.shown().every((x) => x.x0 >= 90000),
    t
      .shown()
      .map((x) => x.x0)
      .join(' '),
  );
});

test('a tile of a level kept for the view is not drawn where a level over it is painted whole', () => {
  const cards = grid(1600, 40);
  const source = gridSource(cards);
  const { t, layer } = tiles(source);
  const screen = screenOf(layer);
  t.show({ x0: 0, y0: 0, x1: 1600, y1: 1600 }, 0.25);
  while (t.work(1e9));
  // a zoom in: the view's tiles of the new level are painted nearest the middle first, a few a
  // frame, the tiles of the old one kept until they are all painted
  const cam = { x: -180, y: -180, scale: 0.6 }; // a screen of 120 × 120 at (300, 300)
  t.show({ x0: 0, y0: 0, x1: 1600, y1: 1600 }, cam.scale, { x0: 300, y0: 300, x1: 500, y1: 500 });
  const drawnLevels = [];
  for (let frame = 0; frame < 400 && t.work(12); frame++) {
    const kept = t.shown().some((x) => x.level === 0.25);
    const images = screen?.ctx?.images.length ?? 0;
    // moved a pixel each frame, so the canvas is drawn whole
    t.present({ ...cam, x: cam.x - (frame % 2) }, 120, 120);
    const levels = screen.ctx.images.slice(images).map((i) => t.shown().find((x) => x.canvas === i.image)?.level);
    if (kept && levels.length) drawnLevels.push(levels);
  }
  assert.ok(
    drawnLevels.some((levels) => !levels.includes(0.25)),
    'once the new level shows the screen whole, the old one is kept but not drawn',
  );
  assert.ok(drawnLevels[0].includes(0.25), 'before that it shows what the new one does not yet');
  assert.ok(drawnLevels.every((levels) => levels.includes(0.5)));
});

test('lines are stroked under the dots, in the theme colour and width of their group', () => {
  const cards = grid(4, 100);
  const line = { layer: 'edges', cls: 'edge edge-tinted', weight: 1.3, tint: '#aa3311', d: 'M0 0 L100 0' };
  const source = gridSource(cards, {
    lines: () => [line, { layer: 'edges', cls: 'edge', weight: 1, tint: '', d: '' }],
  });
  const { t, canvases } = tiles(source);
  t.show({ x0: 0, y0: 0, x1: 400, y1: 100 }, 1);
  while (t.work(1e9));
  const ctx = canvases()[0].ctx;
  assert.deepEqual(
    ctx.strokes.filter((s) => s.path).map((s) => [s.colour, s.width]),
    [['rgb(170, 51, 17)', 1.25 * 1.3]],
    'a group without path draws nothing',
  );
});

test('so far out that a line would cover hundredths of a pixel, the lines are not asked for; the dots are painted all the same', () => {
  const line = { layer: 'edges', cls: 'edge', weight: 1, tint: '', d: 'M0 0 L100 0' };
  for (const [scale, lines] of [
    [LINE_MIN_LEVEL / 4, false],
    [LINE_MIN_LEVEL, true],
  ]) {
    const source = gridSource(grid(4, 100), { lines: () => [line] });
    const { t, canvases } = tiles(source);
    t.show({ x0: 0, y0: 0, x1: 400, y1: 100 }, scale);
    while (t.work(1e9));
    assert.equal(source.asked.lines > 0, lines, `lines at ${scale}`);
    assert.ok(source.asked.dots > 0, `dots at ${scale}`);
    assert.equal(
      canvases().some((c) => c.ctx?.strokes.some((s) => s.path)),
      lines,
      `strokes at ${scale}`,
    );
  }
});

test('overlapping dots are painted in the order the source gives them, whatever their looks', () => {
  // five dots on one spot: two plain, a done one, a comment (translucent), a plain one
  const looks = [
    { type: 'concept' },
    { type: 'concept' },
    { type: 'concept', status: 'done' },
    { type: 'comment' },
    { type: 'concept' },
  ];
  const cards = looks.map((node, i) => ({ x: 10 + i, y: 10, node }));
  const source = gridSource(cards);
  const { t, canvases } = tiles(source);
  t.show({ x0: 0, y0: 0, x1: 400, y1: 400 }, 1);
  while (t.work(1000));
  const fills = canvases()
    .flatMap((c) => c.ctx?.fills ?? [])
    .filter((f) => f.y === 10);
  assert.deepEqual(
    fills.map((f) => [f.x, f.colour, f.alpha]),
    [
      [10, 'rgb(1, 1, 1)', 1],
      [11, 'rgb(1, 1, 1)', 1],
      [12, 'rgb(7, 7, 7)', 1],
      [13, 'rgb(3, 3, 3)', 0.7],
      [14, 'rgb(1, 1, 1)', 1],
    ],
  );
});

test('one canvas as large as the view shows the painted tiles where the camera puts them, drawn again only when something moved', () => {
  const cards = grid(1600, 40);
  const source = gridSource(cards);
  const { t, layer, page } = tiles(source);
  const screen = screenOf(layer);
  assert.ok(screen, 'the screen canvas is in the layer');
  assert.deepEqual(
    page.made.filter((c) => c.tag === 'canvas' && c.parent),
    [screen],
    'and no tile is an element',
  );
  const scale = 0.25;
  const cam = { x: 30, y: -20, scale };
  // the screen: 400 × 300 pixels at the camera, in world units
  const screenRect = { x0: -120, y0: 80, x1: 1480, y1: 1280 };
  t.show({ x0: -200, y0: -200, x1: 1800, y1: 1800 }, scale, screenRect);
  while (t.work(1e9));
  assert.equal(t.present(cam, 400, 300), true);
  assert.deepEqual(
    [screen.width, screen.height, screen.style.width, screen.style.height],
    [400, 300, '400px', '300px'],
  );
  // the world's transform times the canvas's is none: the canvas stays on the view's pixels
  assert.equal(screen.parent.style.transform, 'scale(4) translate(-30px, 20px)');
  const ctx = screen.ctx;
  // every tile meeting the view (the view reaches into the tiles left of the board's), at the
  // camera's place and size (1024 world units a tile), and no other
  const byPlace = (a, b) => a[0] - b[0] || a[1] - b[1];
  assert.deepEqual(
    ctx.images.map((i) => [i.x, i.y, i.w, i.h]).sort(byPlace),
    [-226, 30, 286].flatMap((x) => [-20, 236].map((y) => [x, y, 256, 256])).sort(byPlace),
  );
  assert.ok(
    ctx.images.every((i) => t.shown().some((x) => x.canvas === i.image)),
    'the tiles drawn are the tiles shown',
  );
  const count = ctx.images.length;
  assert.equal(t.present(cam, 400, 300), false, 'nothing moved: nothing is drawn');
  assert.equal(ctx.images.length, count);
  assert.equal(t.present({ ...cam, x: 31 }, 400, 300), true, 'a pan draws again');
  assert.equal(ctx.images.length, 2 * count);
  t.invalidate([{ x0: 1600, y0: 1600, x1: 1610, y1: 1610 }]);
  while (t.work(1e9));
  assert.equal(t.present({ ...cam, x: 31 }, 400, 300), false, 'a leaf painted again off screen waits for a move');
  t.invalidate([{ x0: 0, y0: 100, x1: 10, y1: 110 }]);
  while (t.work(1e9));
  const was = ctx.images.length;
  assert.equal(t.present({ ...cam, x: 31 }, 400, 300), true, 'a leaf painted again on screen is shown');
  assert.deepEqual(
    ctx.images.slice(was).map((i) => [i.x, i.y]),
    [[31, -20]],
    'and only the tile it is in is drawn again, in the leaf',
  );
  t.clear();
  assert.deepEqual([screen.width, screen.height, layer.hidden], [0, 0, true], 'cleared, the canvas holds nothing');
});

// The screen canvas of a layer, in the box that shows it.
const screenOf = (layer) =>
  layer.children.find((c) => c.className === 'dot-clip')?.children.find((c) => c.className === 'dot-screen');

// The dots the screen canvas shows on a view of `width` × `height` at a camera: each drawn tile
// (`images`, drawn into the canvas) maps its dots onto the canvas, the canvas's place in the box
// that shows it, the box's transform in the world and the camera put them on the view; only
// those within the box are shown. Answers their places on the view, as "x,y".
function dotsOnView(t, screen, images, cam, width, height) {
  const box = screen.parent.style;
  const [, sx, tx, ty] = /scale\(([-\d.e]+)\) translate\(([-\d.e]+)px, ([-\d.e]+)px\)/.exec(box.transform);
  assert.equal(Number(sx), 1 / cam.scale, 'the canvas is held at the scale of the camera');
  const [left, top] = [parseFloat(screen.style.left), parseFloat(screen.style.top)];
  const out = new Set();
  for (const img of images) {
    const tile = t.shown().find((x) => x.canvas === img.image);
    assert.ok(tile, 'a tile drawn is a tile shown');
    for (const f of tile.canvas.ctx?.fills ?? []) {
      const u = left + img.x + ((f.x - tile.x0) * img.w) / tile.size;
      const v = top + img.y + ((f.y - tile.y0) * img.h) / tile.size;
      if (u < 0 || v < 0 || u >= parseFloat(box.width) || v >= parseFloat(box.height)) continue;
      const x = cam.x + Number(tx) + u;
      const y = cam.y + Number(ty) + v;
      if (x >= 0 && x < width && y >= 0 && y < height) out.add(`${Math.round(x)},${Math.round(y)}`);
    }
  }
  return [...out].sort();
}

// The renderer's order for a frame at a camera on a view of `width` × `height`: the tiles shown
// for the view grown by `margin`, painted whole, then the canvas presented (`options` as given).
function frameOf(t, width, height, margin) {
  return (cam, options) => {
    const view = (grow) => ({
      x0: (-grow - cam.x) / cam.scale,
      y0: (-grow - cam.y) / cam.scale,
      x1: (width + grow - cam.x) / cam.scale,
      y1: (height + grow - cam.y) / cam.scale,
    });
    t.show(view(margin), cam.scale, view(0));
    while (t.work(1e9));
    return t.present(cam, width, height, margin, options);
  };
}

test('the screen canvas reaches a margin past the view: a pan within it is the world moving it, a pan past it draws it again where the view went', () => {
  const cards = grid(1600, 100);
  const source = gridSource(cards);
  const { t, layer } = tiles(source);
  const screen = screenOf(layer);
  const [width, height, margin, scale] = [400, 300, 300, 0.25];
  const want = (cam) =>
    cards
      .map((c) => [cam.x + c.x * scale, cam.y + c.y * scale])
      .filter(([x, y]) => x >= 0 && x < width && y >= 0 && y < height)
      .map(([x, y]) => `${Math.round(x)},${Math.round(y)}`)
      .sort();
  const frame = frameOf(t, width, height, margin);
  const ctx = () => screen.ctx;
  const cam0 = { x: -40, y: -20, scale };
  assert.equal(frame(cam0), true);
  assert.deepEqual([screen.width, screen.height], [1000, 900], 'the view and its margin on every side');
  const first = ctx().images.length;
  assert.deepEqual(dotsOnView(t, screen, ctx().images, cam0, width, height), want(cam0));
  const transform = screen.parent.style.transform;
  // panned by less than the margin either way: nothing is drawn or placed again, and what the
  // world now shows is what the camera sees
  for (const cam of [
    { x: -330, y: -20, scale },
    { x: 250, y: -310, scale },
    { x: -97, y: 77, scale },
  ]) {
    assert.equal(frame(cam), false, `a pan to ${cam.x}, ${cam.y} within the margin`);
    assert.equal(ctx().images.length, first);
    assert.equal(screen.parent.style.transform, transform);
    assert.deepEqual(dotsOnView(t, screen, ctx().images, cam, width, height), want(cam));
  }
  // past it either way: drawn again, around the view where it is now
  const down = { x: -40, y: -341, scale };
  assert.equal(frame(down), true);
  assert.deepEqual(dotsOnView(t, screen, ctx().images.slice(first), down, width, height), want(down));
  const far = { x: -640, y: -210, scale };
  assert.ok(want(far).length > 0 && want(far).some((d) => !want(cam0).includes(d)), 'the view shows other cards');
  const before = ctx().images.length;
  assert.equal(frame(far), true);
  assert.notEqual(screen.parent.style.transform, transform);
  const again = ctx().images.slice(before);
  assert.deepEqual(dotsOnView(t, screen, again, far, width, height), want(far));
  // and within its margin again from there
  const near = { x: -350, y: -250, scale };
  assert.equal(frame(near), false);
  assert.deepEqual(dotsOnView(t, screen, again, near, width, height), want(near));
  // a leaf painted again in the margin, off the view, is drawn at once: a pan brings it in as is
  const count = ctx().images.length;
  const offView = { x0: 3100, y0: 1100, x1: 3110, y1: 1110 }; // its tile right of the view, within the margin
  assert.ok(near.x + 3072 * scale > width && near.x + 4096 * scale < width + margin);
  t.invalidate([offView]);
  while (t.work(1e9));
  assert.equal(t.present(near, width, height, margin), true);
  const redrawn = ctx()
    .images.slice(count)
    .map((i) => t.shown().find((x) => x.canvas === i.image));
  assert.ok(redrawn.length > 0, 'the tile under it is drawn again');
  assert.ok(
    redrawn.every(
      (x) => x.x0 <= offView.x1 && x.x0 + x.size >= offView.x0 && x.y0 <= offView.y1 && x.y0 + x.size >= offView.y0,
    ),
    'and only tiles under it',
  );
  for (const img of ctx().images.slice(count)) {
    const was = again.find((i) => i.image === img.image);
    assert.deepEqual([img.x, img.y, img.w], [was.x, was.y, was.w], 'where the canvas has it');
  }
  // a size other than the canvas's draws it again
  assert.equal(t.present(near, width + 10, height, margin), true);
  assert.deepEqual([screen.width, screen.height], [1010, 900]);
});

test('the screen canvas is shown only where the board meets it, its dots where the whole canvas has them', () => {
  // a column of cards, narrow against the view, as a tall board fitted to it
  const cards = Array.from({ length: 60 }, (_, i) => ({ x: 0, y: i * 60, node: { type: 'concept', status: '' } }));
  const bounds = { minX: 0, minY: 0, maxX: 180, maxY: 59 * 60 + 44 };
  const [width, height, margin, scale] = [400, 300, 100, 0.25];
  const run = (withBounds) => {
    const { t, layer } = tiles(gridSource(cards));
    const screen = screenOf(layer);
    const at = frameOf(t, width, height, margin);
    const frame = (cam, b = withBounds ? bounds : null) => at(cam, { bounds: b });
    return { t, screen, frame };
  };
  const whole = run(false);
  const cut = run(true);
  const box = () => [cut.screen.parent.style.width, cut.screen.parent.style.height];
  const cam = { x: 150, y: -40, scale };
  assert.equal(whole.frame(cam), true);
  assert.equal(cut.frame(cam), true);
  // the canvas stays the view and its margin; the box shows 45 on the view and 16 past it each
  // side, from 16 above the board's top to the margin's bottom
  assert.deepEqual([cut.screen.width, cut.screen.height], [whole.screen.width, whole.screen.height]);
  assert.deepEqual(box(), ['77px', '456px']);
  const shown = (r, c) => dotsOnView(r.t, r.screen, r.screen.ctx.images, c, width, height);
  assert.ok(shown(whole, cam).length > 0);
  assert.deepEqual(shown(cut, cam), shown(whole, cam), 'the same dots at the same places');
  // a pan within the margin moves it with the world, as the whole canvas
  const panned = { ...cam, x: cam.x + 60 };
  assert.equal(cut.frame(panned), false);
  assert.deepEqual(shown(cut, panned), shown(whole, panned));
  // the board grown past the box shows more of the canvas, drawing nothing again
  const images = cut.screen.ctx.images.length;
  assert.equal(cut.frame(panned, { ...bounds, maxX: 300 }), false);
  assert.deepEqual(box(), ['107px', '456px']);
  assert.equal(cut.screen.ctx.images.length, images);
  assert.deepEqual(shown(cut, panned), shown(whole, panned));
  // a board off the view and margin shows nothing
  assert.equal(cut.frame({ ...cam, x: -2000 }), true);
  assert.deepEqual(box(), ['0px', '456px']);
});

test('while the scale changes the screen canvas is drawn for the view alone, and whole again at rest or when a pan would show its margin', () => {
  const cards = grid(1600, 100);
  const { t, layer } = tiles(gridSource(cards));
  const screen = screenOf(layer);
  const [width, height, margin] = [400, 300, 300];
  const at = frameOf(t, width, height, margin);
  const frame = (cam, moving) => {
    const ctx = screen.ctx;
    const [clears, images] = [ctx?.cleared.length ?? 0, ctx?.images.length ?? 0];
    const drawn = at(cam, { moving });
    return { drawn, cleared: screen.ctx.cleared.slice(clears), images: screen.ctx.images.slice(images) };
  };
  const whole = [[0, 0, 1000, 900]];
  const viewAlone = [[300, 300, 400, 300]];
  assert.deepEqual(frame({ x: -40, y: -20, scale: 0.25 }, false).cleared, whole, 'at rest: the view and its margin');
  // a wheel notch within what the canvas covers, at a scale near its own: the world carries it
  assert.deepEqual(frame({ x: -60, y: -30, scale: 0.3 }, true), { drawn: false, cleared: [], images: [] });
  // a notch past that: the view alone, and only the tiles that meet it
  const zoomed = frame({ x: -90, y: -60, scale: 0.4 }, true);
  assert.deepEqual(zoomed.cleared, viewAlone);
  assert.ok(zoomed.images.length > 0);
  for (const i of zoomed.images)
    assert.ok(i.x < 700 && i.y < 600 && i.x + i.w > 300 && i.y + i.h > 300, 'a tile drawn meets the view');
  // the margin is bare: a pan of one pixel, still moving, draws it whole where the view went
  const panned = frame({ x: -91, y: -60, scale: 0.4 }, true);
  assert.deepEqual([panned.drawn, panned.cleared], [true, whole]);
  // and from there a pan within the margin draws nothing
  assert.equal(frame({ x: -200, y: -130, scale: 0.4 }, true).drawn, false);
  // a notch back out, still covered: carried; then one past the factor, and rest at the same
  // camera: drawn whole at rest
  assert.equal(frame({ x: -180, y: -120, scale: 0.35 }, true).drawn, false);
  assert.deepEqual(frame({ x: -400, y: -260, scale: 0.65 }, true).cleared, viewAlone);
  const rest = frame({ x: -400, y: -260, scale: 0.65 }, false);
  assert.deepEqual([rest.drawn, rest.cleared], [true, whole]);
  assert.equal(frame({ x: -400, y: -260, scale: 0.65 }, false).drawn, false, 'nothing changed since');
});

test('a leaf painted while the world carries the canvas through a zoom is drawn into it at the scale it was drawn at', () => {
  const cards = grid(1600, 100);
  const { t, layer } = tiles(gridSource(cards));
  const screen = screenOf(layer);
  const [width, height, margin] = [400, 300, 300];
  const at = frameOf(t, width, height, margin);
  const start = { x: -40, y: -20, scale: 0.25 };
  assert.equal(at(start, { moving: false }), true);
  const first = [...screen.ctx.images];
  const notch = { x: -60, y: -30, scale: 0.3 };
  assert.equal(at(notch, { moving: true }), false);
  // a card on the view changes: only the tiles under it are drawn again, where the canvas has them
  const count = screen.ctx.images.length;
  const cleared = screen.ctx.cleared.length;
  const changed = { x0: 500, y0: 500, x1: 510, y1: 510 };
  t.invalidate([changed]);
  while (t.work(1e9));
  assert.equal(t.present(notch, width, height, margin, { moving: true }), true);
  const again = screen.ctx.images.slice(count);
  assert.ok(again.length > 0, 'the tile under it is drawn again');
  for (const img of again) {
    const was = first.find((i) => i.image === img.image);
    assert.ok(was, 'a tile the canvas had');
    assert.deepEqual([img.x, img.y, img.w], [was.x, was.y, was.w], 'at the place and scale the canvas has it');
  }
  assert.notDeepEqual(screen.ctx.cleared.slice(cleared), [[0, 0, 1000, 900]], 'not the whole canvas');
  // a view of another size is not carried: drawn again
  assert.equal(t.present(notch, width + 10, height, margin, { moving: true }), true);
});

test('kept tiles are carried by the world while they cover the view, moving or at rest, and drawn again as the view leaves them', () => {
  const cards = grid(1600, 100);
  const { t, layer } = tiles(gridSource(cards));
  const screen = screenOf(layer);
  const [width, height, margin] = [400, 300, 300];
  const view = (cam, grow) => ({
    x0: (-grow - cam.x) / cam.scale,
    y0: (-grow - cam.y) / cam.scale,
    x1: (width + grow - cam.x) / cam.scale,
    y1: (height + grow - cam.y) / cam.scale,
  });
  const start = { x: -40, y: -20, scale: 0.25 };
  t.show(view(start, margin), start.scale, view(start, 0));
  while (t.work(1e9));
  assert.equal(t.present(start, width, height, margin), true);
  // the board leaves the dot tier: the tiles are painted no more, only shown
  const frame = (cam, moving) => {
    const images = screen.ctx.images.length;
    const drawn = t.present(cam, width, height, margin, { moving, kept: true });
    return { drawn, images: screen.ctx.images.length - images };
  };
  // zooming in about the middle of the view stays within what the canvas holds
  const notch = (cam, f) => ({
    x: (cam.x - width / 2) * f + width / 2,
    y: (cam.y - height / 2) * f + height / 2,
    scale: cam.scale * f,
  });
  const inOne = notch(start, 1.2);
  assert.deepEqual(frame(inOne, true), { drawn: false, images: 0 });
  assert.deepEqual(frame(notch(inOne, 1.2), true), { drawn: false, images: 0 });
  // a pan far past the margin leaves what it holds: drawn for the view
  const far = { ...inOne, x: inOne.x - 2000 };
  assert.equal(frame(far, true).drawn, true);
  // zooming out from there shows more than was drawn (the view alone): drawn again
  assert.equal(frame(notch(far, 1 / 1.2), true).drawn, true);
  // coming to rest where it covers the view draws nothing: the cards built next cover it
  const last = notch(notch(far, 1 / 1.2), 1.1);
  assert.equal(frame(last, true).drawn, false);
  assert.deepEqual(frame(last, false), { drawn: false, images: 0 });
  // at rest, zooming out past what it holds draws it for the view, then nothing while that holds
  const out = notch(last, 1 / 2);
  assert.equal(frame(out, false).drawn, true);
  assert.equal(frame(out, false).drawn, false);
  assert.equal(frame(notch(out, 1.1), false).drawn, false);
});

test('the look for cards that nothing draws: a step from a whole screen looks at its edge alone; a screen mostly bare is looked at within a share, and the frame still paints', () => {
  const dense = Array.from({ length: 6400 }, (_, i) => ({
    x: (i % 80) * 12,
    y: Math.floor(i / 80) * 12,
    node: { type: 'concept' },
  }));
  // A step out from a screen wholly drawn: the new level's leaves all wait, the old level shows
  // the old screen; only leaves reaching past it are looked into.
  const s1 = looseFrom(gridSource(dense, { cost: { dots: 1 } }), dense, 1);
  const one = tiles(s1).t;
  const near = { x0: 0, y0: 0, x1: 600, y1: 600 };
  one.show(near, 0.6, near);
  while (one.work(1e9));
  one.show(near, 0.6, near);
  one.work(6, { moving: true }); // nothing bare on it: the next look may trust it
  s1.looked.length = 0;
  const out = { x0: 0, y0: 0, x1: 640, y1: 640 };
  one.show(out, 0.45, out);
  one.work(6, { moving: true });
  assert.ok(s1.looked.length > 0);
  assert.deepEqual(
    s1.looked.filter((r) => r.x1 <= near.x1 && r.y1 <= near.y1),
    [],
    'no leaf within the last screen is looked into',
  );
  assert.deepEqual(
    dense.filter((c) => c.x <= out.x1 && c.y <= out.y1 && !one.covers(c.x, c.y)),
    [],
    'the edge is drawn',
  );
  // A pan over a screen that nothing draws yet: each look costs 2 ms, so looking for the few
  // leaves a frame paints first ate its whole share, and it painted one leaf a frame.
  const s2 = looseFrom(gridSource(dense, { cost: { dots: 1 } }), dense, 2);
  const { t, clock } = tiles(s2);
  const screen = (i) => ({ x0: i, y0: 0, x1: 900 + i, y1: 900 });
  t.show(screen(0), 0.25, screen(0));
  t.work(6, { moving: true }); // the plan
  const painted = [];
  for (let i = 1; i <= 8; i++) {
    t.show(screen(i), 0.25, screen(i));
    const [t0, leaves] = [clock.t, s2.asked.dots];
    t.work(6, { moving: true });
    painted.push(s2.asked.dots - leaves);
    assert.ok(clock.t - t0 <= BARE_MS + 2, `frame ${i} took ${clock.t - t0} ms`);
  }
  assert.ok(
    painted.every((n) => n >= 4),
    `leaves painted frame by frame: ${painted.join(' ')}`,
  );
  // The same with leaves of 10 ms: the few bare ones a look cut short found are not painted
  // whatever they cost, as the edge of a step is; the frame keeps to the largest share.
  const s3 = looseFrom(gridSource(dense, { cost: { dots: 10 } }), dense, 2);
  const three = tiles(s3);
  three.t.show(screen(0), 0.25, screen(0));
  three.t.work(6, { moving: true });
  for (let i = 1; i <= 8; i++) {
    three.t.show(screen(i), 0.25, screen(i));
    const t0 = three.clock.t;
    three.t.work(6, { moving: true });
    assert.ok(three.clock.t - t0 <= BARE_MS + 2, `frame ${i} took ${three.clock.t - t0} ms`);
  }
});

test('a leaf looked into and found with nothing bare is not looked into again until a painted tile goes', () => {
  const cards = grid(1600, 40);
  const source = looseFrom(gridSource(cards, { cost: { dots: 10 } }), cards, 2);
  const { t } = tiles(source);
  // the board drawn at one level, then the same screen a level in: the old level covers it
  // while the new one paints, a leaf a frame, and the look goes a few leaves a frame
  const screen = { x0: 0, y0: 0, x1: 900, y1: 900 };
  t.show(screen, 0.3, screen);
  while (t.work(1e9));
  t.show(screen, 0.6, screen);
  t.work(6);
  source.looked.length = 0;
  for (let i = 0; i < 6; i++) t.work(6);
  const looked = source.looked.map((r) => `${r.x0},${r.y0},${r.x1},${r.y1}`);
  assert.ok(looked.length > 6, `${looked.length} looks`);
  assert.equal(new Set(looked).size, looked.length, 'no leaf looked into twice');
});

test('the edge a step brings in gets its dots in that frame whatever they cost, its lines within the largest share and the rest in the frames after', () => {
  const { cards, source, t, clock, near } = paintedNear({ dots: 2, lines: 30 });
  t.show(near, 1, near);
  t.work(6, { moving: true });
  const out = { x0: 0, y0: 0, x1: 700, y1: 700 };
  const bare = () => cards.filter((c) => c.x <= out.x1 && c.y <= out.y1 && !t.covers(c.x, c.y)).length;
  assert.ok(bare() > 0);
  t.show(out, 1, out);
  const [t0, asked] = [clock.t, source.asked.lines];
  t.work(6, { moving: true });
  assert.equal(bare(), 0, 'every card the step brought in is drawn');
  assert.ok(source.asked.lines - asked <= 1, `${source.asked.lines - asked} sections' lines worked out in the frame`);
  assert.ok(clock.t - t0 < BARE_MS + 30 + 40, `the frame took ${clock.t - t0} ms`);
  // their lines follow: every leaf of the edge is painted again with them
  const before = source.asked.lines;
  while (t.work(1e9));
  assert.ok(source.asked.lines - before >= 3, `${source.asked.lines - before} sections' lines after`);
});
