// Auto colour: the colour arithmetic, the free arcs of hue, the golden-ratio spread from the
// card's FNV-1a offset, the depth rungs readable at contrast 3.4, the plan and its one change.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import {
  oklchOf,
  oklchToHex,
  contrastWith,
  isHex,
  allowedArcs,
  spreadHues,
  branchColour,
  autoColourPlan,
  autoColourSubtree,
  liveSurfaces,
  idOffset,
  CHROMA_FLOOR,
  BAND,
  OCCUPIED_TOKENS,
  CONTRAST_FLOOR,
  FNV_OFFSET,
} from '../../dist-app/src/theme/auto-colour.js';

describe('colour arithmetic', () => {
  test('constants and the occupied tokens', () => {
    assert.deepEqual([CHROMA_FLOOR, BAND, CONTRAST_FLOOR, FNV_OFFSET], [0.045, 22, 3.4, 2166136261]);
    assert.deepEqual(OCCUPIED_TOKENS, [
      '--accent',
      '--state-danger',
      '--state-ok',
      '--state-dirty',
      '--text-muted',
      '--canvas-bg',
      '--card-bg',
    ]);
  });

  test('OKLCH both ways; out of gamut the chroma shrinks until it fits', () => {
    assert.equal(isHex('#abc'), true);
    assert.equal(isHex('abc'), false);
    assert.equal(oklchOf('nope'), null);
    for (const hex of ['#ff0000', '#12121c', '#3ba7ff', '#ffffff', '#7ee04a']) {
      const c = oklchOf(hex);
      assert.equal(oklchToHex(c.L, c.C, c.h), hex, hex);
    }
    const grey = oklchOf('#808080');
    assert.ok(grey.C < 1e-6);
    // A chroma no sRGB colour of that lightness and hue reaches: still a colour, of the same hue.
    const loud = oklchToHex(0.95, 0.4, 260);
    assert.match(loud, /^#[0-9a-f]{6}$/);
    assert.ok(Math.abs(oklchOf(loud).h - 260) < 12);
    assert.ok(Math.abs(contrastWith('#000000', '#ffffff') - 21) < 1e-9);
    assert.equal(contrastWith('#000', 'x'), null);
  });
});

describe('hues', () => {
  test('free arcs: the whole circle when nothing is occupied or everything is blocked', () => {
    assert.deepEqual(allowedArcs([]), [[0, 360]]);
    assert.deepEqual(allowedArcs(Array.from({ length: 9 }, (_, i) => i * 40)), [[0, 360]]);
    assert.deepEqual(allowedArcs([10, 200]), [
      [33, 178],
      [223, 348],
    ]);
    assert.deepEqual(allowedArcs([350]), [[13, 328]]);
    // Blocking the middle leaves runs at both ends, joined across 0.
    assert.deepEqual(allowedArcs([180]), [[-157, 158]]);
  });

  test('the golden-ratio spread walks the arcs', () => {
    assert.deepEqual(
      spreadHues(3, [[0, 360]], 0).map((h) => Math.round(h * 1000) / 1000),
      [0, 222.492, 84.984],
    );
    const hues = spreadHues(
      8,
      [
        [33, 178],
        [223, 348],
      ],
      0.3,
    );
    for (const h of hues) assert.ok((h >= 33 && h < 178) || (h >= 223 && h < 348), String(h));
    for (const h of spreadHues(6, [[-157, 158]], 0.9)) assert.ok(h < 158 || h >= 203, String(h));
  });

  test('the offset is the FNV-1a hash of the id modulo 9973', () => {
    let h = 2166136261;
    for (const ch of 'n42') h = Math.imul(h ^ ch.charCodeAt(0), 16777619) >>> 0;
    assert.equal(idOffset('n42'), (h % 9973) / 9973);
    assert.equal(idOffset(''), (2166136261 % 9973) / 9973);
  });
});

describe('branch colours', () => {
  test('four rungs by depth, every one readable at 3.4 on dark and light grounds', () => {
    for (const ground of ['#12121c', '#000000', '#e9e7e2', '#c7c4bc']) {
      for (const hue of [0, 60, 120, 200, 280]) {
        const rungs = [0, 1, 2, 3].map((d) => branchColour(hue, d, ground));
        assert.equal(new Set(rungs).size, 4, `${ground} ${hue}`);
        assert.equal(branchColour(hue, 4, ground), rungs[0], 'depth 4 is rung 0 again');
        for (const hex of rungs) assert.ok(contrastWith(hex, ground) >= 3.4, `${hex} on ${ground}`);
      }
    }
    const dark = [0, 1, 2, 3].map((d) => oklchOf(branchColour(90, d, '#12121c')).L);
    assert.ok(
      dark.every((L, i) => i === 0 || L > dark[i - 1]),
      'lighter with depth on a dark ground',
    );
    const light = [0, 1, 2, 3].map((d) => oklchOf(branchColour(90, d, '#e9e7e2')).L);
    assert.ok(
      light.every((L, i) => i === 0 || L < light[i - 1]),
      'darker with depth on a light ground',
    );
  });

  test('a ground that cannot reach 3.4 keeps the best ratio found', () => {
    const hex = branchColour(30, 0, '#777777');
    assert.match(hex, /^#[0-9a-f]{6}$/);
    assert.ok(contrastWith(hex, '#777777') > 1.5);
  });
});

function tree() {
  const d = M.makeDoc('ac');
  const root = M.makeNode(d, { text: 'Root' }).id;
  const branches = [0, 1, 2].map((i) => M.makeNode(d, { text: `B${i}`, parentId: root }).id);
  const chain = [branches[0]];
  for (let i = 0; i < 5; i++) chain.push(M.makeNode(d, { text: `D${i}`, parentId: chain.at(-1) }).id);
  const leaf = M.makeNode(d, { text: 'Leaf', parentId: branches[1] }).id;
  return { d, root, branches, chain, leaf };
}

describe('the plan and its change', () => {
  test('each branch shares one hue, steps through the rungs by depth, the root is left alone', () => {
    const t = tree();
    const plan = new Map(autoColourPlan(t.d, t.root, { ground: '#12121c', occupied: [] }));
    assert.equal(plan.has(t.root), false);
    assert.equal(plan.size, 3 + 5 + 1);
    const hues = t.branches.map((b) => Math.round(oklchOf(plan.get(b)).h));
    assert.equal(new Set(hues).size, 3);
    const rungs = t.chain.map((id) => plan.get(id));
    assert.deepEqual(rungs.slice(4), rungs.slice(0, 2), 'depth 4 and 5 repeat depth 0 and 1');
    assert.equal(new Set(rungs.slice(0, 4)).size, 4);
    for (const id of t.chain) assert.ok(Math.abs(oklchOf(plan.get(id)).h - oklchOf(plan.get(t.chain[0])).h) < 8);
    assert.deepEqual(autoColourPlan(t.d, t.root, { ground: '#12121c' }), [...plan], 'the same colours when run again');
    assert.deepEqual(autoColourPlan(t.d, t.leaf, {}), []);
    assert.deepEqual(autoColourPlan(t.d, 'gone', {}), []);
  });

  test('hues keep clear of the occupied ones', () => {
    const t = tree();
    const occupied = [30, 150, 270];
    for (const [, hex] of autoColourPlan(t.d, t.root, { ground: '#12121c', occupied })) {
      const h = oklchOf(hex).h;
      for (const o of occupied) assert.ok(Math.min(Math.abs(h - o), 360 - Math.abs(h - o)) > 15, `${hex} near ${o}`);
    }
  });

  test('one change "auto colour" sets color and edgeColor; no children changes nothing', () => {
    const t = tree();
    const store = createStore(t.d, {});
    assert.equal(autoColourSubtree(store, t.leaf, { ground: '#12121c', occupied: [] }), 0);
    assert.equal(store.log.chain().length, 0);
    assert.equal(autoColourSubtree(store, t.root, { ground: '#12121c', occupied: [] }), 9);
    assert.deepEqual(
      store.log.chain().map((s) => store.log.entryOf(s).label),
      ['auto colour'],
    );
    const b = store.doc.nodes[t.branches[2]];
    assert.match(b.color, /^#[0-9a-f]{6}$/);
    assert.equal(b.edgeColor, b.color);
    assert.equal(store.doc.nodes[t.root].color ?? null, null);
    assert.equal(store.undo(), true);
    assert.equal(store.doc.nodes[t.branches[2]].color ?? null, null);
  });

  test('without a style engine the surfaces are the default ground and nothing occupied', () => {
    assert.deepEqual(liveSurfaces(undefined), { ground: '#12121c', occupied: [] });
  });
});
