import { test, describe, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  tierForScale,
  createLod,
  tierForNode,
  zoomFloor,
  zoomPosition,
  canRouteCables,
  cullToViewport,
  planMount,
  crowdedShells,
  SHELL_BUDGET,
} from '../../dist-app/src/render/lod.js';
import { createMotionGate } from '../../dist-app/src/render/motion-gate.js';
import { createStillness, runStaggered } from '../../dist-app/src/common/stillness.js';
import * as registry from '../../dist-app/src/app/registry.js';
import { cleanMediaZoom } from '../../dist-app/src/media/media-zoom.js';

const quiet = () => {
  const saved = console.error;
  console.error = () => {};
  return () => (console.error = saved);
};

describe('tiers', () => {
  test('tierForScale with the default edge and hysteresis', () => {
    const rows = [
      [0.19, 'full', 'shell'],
      [0.2, 'full', 'full'],
      [0.22, 'shell', 'shell'],
      [0.23, 'shell', 'full'],
      [0.087, 'shell', 'dot'],
      [0.089, 'shell', 'shell'],
      [0.099, 'dot', 'dot'],
      [0.1, 'dot', 'shell'],
      [NaN, 'dot', 'full'],
      [Infinity, 'shell', 'full'],
    ];
    for (const [scale, current, want] of rows)
      assert.equal(tierForScale(scale, current, 0.2), want, `${scale} from ${current}`);
    assert.equal(tierForScale(0.19, 'full', 'x'), 'shell');
    assert.equal(tierForScale(0.0001, 'full', 0), 'full');
  });
  test('a board of 120 cards stays full; the 121st lets the zoom decide; the walk 0.25 → 0.19 → 0.22 → 0.23', () => {
    const lod = createLod({ mediaEdge: 0.2 });
    lod.update(0.01, 120);
    assert.equal(lod.tier, 'full');
    const walk = [
      [0.25, 'full'],
      [0.19, 'shell'],
      [0.22, 'shell'],
      [0.23, 'full'],
    ];
    for (const [scale, want] of walk) {
      lod.update(scale, 121);
      assert.equal(lod.tier, want, String(scale));
    }
    assert.equal(lod.fullBudget, 240);
    const always = createLod({ mediaEdge: 0 });
    always.update(0.001, 5000);
    assert.equal(always.tier, 'full');
    assert.equal(always.fullBudget, Infinity);
  });
  test('shells past the budget go to the tiles, and come back only well under it', () => {
    const rows = [
      // count, crowded before, crowded now
      [SHELL_BUDGET, false, false],
      [SHELL_BUDGET + 1, false, true],
      [SHELL_BUDGET, true, true],
      [Math.floor(SHELL_BUDGET * 0.88) + 1, true, true],
      [Math.floor(SHELL_BUDGET * 0.88), true, false],
      [NaN, true, true],
      [undefined, false, false],
    ];
    for (const [count, was, want] of rows) assert.equal(crowdedShells(count, was), want, `${count} after ${was}`);
    assert.equal(crowdedShells(50, false, 40), true, 'a budget of its own');
    assert.equal(createLod().shellBudget, SHELL_BUDGET);
    assert.equal(createLod({ shellBudget: 9 }).shellBudget, 9);
  });
  test('tierForNode', () => {
    const ctx = { selected: new Set(['a']), editingId: 'b', pinned: new Set(['c']) };
    assert.deepEqual(
      ['a', 'b', 'c', 'd'].map((id) => tierForNode('dot', id, ctx)),
      ['full', 'full', 'full', 'dot'],
    );
  });
  test('media zoom is cleaned to 0 .. 0.60 in hundredths', () => {
    assert.deepEqual([0.234, -1, 5, 'x', NaN, 0].map(cleanMediaZoom), [0.23, 0, 0.6, 0.2, 0.2, 0]);
  });
});

describe('zoom floor, position, culling, routing', () => {
  test('zoomFloor', () => {
    const rows = [
      [0.02, 0.05, 0.02],
      [0.5, 0.05, 0.05],
      [0, 0.05, 0.05],
      [NaN, 0, 0.0001],
      [1e-9, 0.05, 0.0001],
      [0.01, -1, 0.0001],
    ];
    for (const [fit, hard, want] of rows) assert.equal(zoomFloor(fit, hard), want, `${fit} ${hard}`);
  });
  test('zoomPosition', () => {
    assert.equal(zoomPosition(0.05, 0.05, 4), 0);
    assert.equal(zoomPosition(4, 0.05, 4), 100);
    assert.equal(zoomPosition(Math.sqrt(0.2), 0.05, 4), 50);
    assert.equal(zoomPosition(1, 0, 4), 100);
    assert.equal(zoomPosition(NaN, 0.05, 4), 0);
  });
  test('canRouteCables never in the dot tier', () => {
    assert.equal(canRouteCables('dot', 1), false);
    assert.equal(canRouteCables('shell', 1e6), true);
    assert.equal(canRouteCables('full', NaN), false);
  });
  test('cullToViewport keeps boxes meeting the grown viewport, edges inclusive', () => {
    const boxes = [
      { id: 'in', x: 0, y: 0, w: 10, h: 10 },
      { id: 'edge', x: 420, y: 0, w: 10, h: 10 },
      { id: 'out', x: 421, y: 0, w: 10, h: 10 },
      { id: 'left', x: -31, y: 0, w: 10, h: 10 },
    ];
    const kept = cullToViewport(boxes, { x: 0, y: 0, scale: 1 }, { width: 400, height: 300 }, 20).map((b) => b.id);
    assert.deepEqual(kept, ['in', 'edge']);
    assert.deepEqual(
      cullToViewport(boxes, { x: 0, y: 0, scale: 0.5 }, { width: 210, height: 300 }, 0).map((b) => b.id),
      ['in', 'edge'],
    );
  });
});

describe('planMount', () => {
  const centres = (n) => new Map(Array.from({ length: n }, (_, i) => [`n${i}`, { x: i * 10, y: 0 }]));
  test('300 full cards with a budget of 240: the 60 farthest from the focus go to shell', () => {
    const visible = Array.from({ length: 300 }, (_, i) => `n${i}`);
    const plan = planMount({
      visible,
      mounted: new Map(),
      signatures: new Map(),
      baseTier: 'full',
      epoch: 0,
      fullBudget: 240,
      context: { focus: { x: 0, y: 0 }, centres: centres(300) },
    });
    assert.equal(plan.fullUsed, 240);
    assert.equal(plan.mount.length, 300);
    const shells = plan.mount.filter((m) => m.tier === 'shell').map((m) => m.id);
    assert.deepEqual(shells, visible.slice(240));
  });
  test('selected cards past the budget fall back to shell, but stay dots on a board drawn in dots', () => {
    const visible = Array.from({ length: 5 }, (_, i) => `n${i}`);
    const tiersWith = (baseTier) => {
      const plan = planMount({
        visible,
        mounted: new Map(),
        signatures: new Map(),
        baseTier,
        fullBudget: 2,
        context: { selected: new Set(visible) },
      });
      return visible.map((id) => plan.tiers.get(id));
    };
    assert.deepEqual(tiersWith('full'), ['full', 'full', 'shell', 'shell', 'shell']);
    assert.deepEqual(tiersWith('shell'), ['full', 'full', 'shell', 'shell', 'shell']);
    assert.deepEqual(tiersWith('dot'), ['full', 'full', 'dot', 'dot', 'dot']);
  });
  test('a mounted full card keeps its place while less than 1 / 0.78 times as far', () => {
    const visible = ['a', 'b'];
    const mounted = new Map([['b', { tier: 'full', sig: 's', epoch: 0 }]]);
    const run = (bx) =>
      planMount({
        visible,
        mounted,
        signatures: new Map([['b', 's']]),
        baseTier: 'full',
        fullBudget: 1,
        context: {
          focus: { x: 0, y: 0 },
          centres: new Map([
            ['a', { x: 100, y: 0 }],
            ['b', { x: bx, y: 0 }],
          ]),
        },
      }).tiers.get('b');
    assert.equal(run(127), 'full');
    assert.equal(run(129), 'shell');
  });
  test('held cards come first; promotions, demotions, rebuilds, syncs, unmounts and parking', () => {
    const mounted = new Map([
      ['a', { tier: 'full', sig: '1', epoch: 0 }],
      ['b', { tier: 'shell', sig: '1', epoch: 0 }],
      ['c', { tier: 'shell', sig: '1', epoch: 0 }],
      ['d', { tier: 'dot', sig: '1', epoch: 0 }],
      ['gone', { tier: 'full', sig: '1', epoch: 0 }],
      ['deleted', { tier: 'full', sig: '1', epoch: 0 }],
    ]);
    const plan = planMount({
      visible: ['a', 'b', 'c', 'd', 'e'],
      mounted,
      signatures: new Map([
        ['a', '1'],
        ['b', '1'],
        ['c', '2'],
        ['d', '1'],
      ]),
      baseTier: 'shell',
      epoch: 0,
      fullBudget: 240,
      alive: new Set(['a', 'b', 'c', 'd', 'e', 'gone']),
      context: { selected: new Set(['b']) },
    });
    assert.deepEqual(plan.demote, [
      { id: 'a', tier: 'shell', from: 'full', stale: false },
      { id: 'd', tier: 'shell', from: 'dot', stale: false },
    ]);
    assert.deepEqual(plan.promote, [{ id: 'b', tier: 'full', from: 'shell', stale: false }]);
    assert.deepEqual(plan.rebuild, [{ id: 'c', tier: 'shell' }]);
    assert.deepEqual(plan.mount, [{ id: 'e', tier: 'shell' }]);
    assert.deepEqual(plan.unmount, ['gone', 'deleted']);
    assert.deepEqual(plan.park, [
      { id: 'a', from: 'full', reason: 'demote' },
      { id: 'gone', from: 'full', reason: 'unmount' },
    ]);
    const again = planMount({
      visible: ['a'],
      mounted: new Map([['a', { tier: 'full', sig: '1', epoch: 0 }]]),
      signatures: new Map([['a', '1']]),
      epoch: 1,
    });
    assert.deepEqual(again.rebuild, [{ id: 'a', tier: 'full' }]);
  });
});

function fakeFrames() {
  let t = 0;
  let queue = [];
  return {
    now: () => t,
    raf: (fn) => {
      queue.push(fn);
      return queue.length;
    },
    cancelRaf: () => {
      queue = [];
    },
    frame(ms = 16) {
      t += ms;
      const run = queue;
      queue = [];
      for (const fn of run) fn();
    },
    get pending() {
      return queue.length;
    },
  };
}

describe('motion gate on an injected clock', () => {
  beforeEach(() => registry.resetRegistry());
  test('a release brings the board to rest on the next frame', () => {
    const f = fakeFrames();
    const gate = createMotionGate(f);
    const seen = [];
    gate.on((s) => seen.push(`${s.state}:${s.kind}`));
    gate.stroke('pan');
    gate.stroke('zoom');
    assert.equal(gate.kind, 'zoom');
    f.frame();
    assert.equal(gate.state, 'gesturing');
    gate.release();
    assert.equal(gate.state, 'settling');
    f.frame();
    assert.equal(gate.state, 'idle');
    assert.deepEqual(seen, ['gesturing:pan', 'settling:zoom', 'idle:']);
    assert.equal(gate.stats().settles, 1);
    assert.equal(f.pending, 0);
  });
  test('a wheel, which has no end of its own, rests once its quiet has passed', () => {
    const f = fakeFrames();
    const gate = createMotionGate(f);
    gate.stroke();
    assert.equal(gate.kind, 'move');
    gate.release(50);
    f.frame(16);
    f.frame(16);
    f.frame(16);
    assert.equal(gate.state, 'settling');
    // a notch within the quiet goes on with the same gesture
    gate.stroke('zoom');
    gate.release(50);
    f.frame(16);
    f.frame(16);
    f.frame(16);
    assert.equal(gate.state, 'settling');
    f.frame(16);
    assert.equal(gate.state, 'idle');
    assert.equal(gate.stats().settles, 1);
    // on a slow page, a notch a frame 60 ms apart is one gesture: its quiet is two frames too
    for (let i = 0; i < 10; i++) {
      gate.stroke('zoom');
      gate.release(50);
      f.frame(60);
      assert.equal(gate.state, 'settling', `frame ${i}`);
    }
    f.frame(60);
    f.frame(60);
    assert.equal(gate.state, 'idle');
  });
  // Ordinary use holds the gate as long as it likes: the watchdog counts from the last input.
  const uses = [
    ['a drag of 20 s, a move every frame', (gate) => gate.stroke('pan'), 16],
    ['flicks 60 ms apart for 20 s', (gate, i) => (i % 4 === 3 ? gate.release() : gate.stroke('pan')), 16],
    ['a wheel turned for 20 s', (gate, i) => i % 2 || (gate.stroke('zoom'), gate.release(50)), 20],
  ];
  for (const [what, step, ms] of uses) {
    test(`${what}: never force-released`, () => {
      const f = fakeFrames();
      const gate = createMotionGate(f);
      for (let i = 0; i * ms < 20000; i++) {
        step(gate, i);
        f.frame(ms);
      }
      assert.equal(gate.stats().forced, 0);
      assert.equal(registry.faultOf('motion-gate.watchdog'), null);
    });
  }
  test('a gesture whose input stops for over 8 s without a release is force-released once with the watchdog fault', () => {
    const f = fakeFrames();
    const restore = quiet();
    try {
      const gate = createMotionGate(f);
      // a long drag first: its time does not count
      for (let i = 0; i < 600; i++) {
        gate.stroke('pan');
        f.frame(16);
      }
      // then the release never comes
      for (let i = 0; i < 600 && gate.stats().forced === 0; i++) f.frame(16);
      assert.equal(gate.state, 'idle');
      gate.stroke('pan');
      f.frame(16);
      assert.equal(gate.state, 'gesturing', 'the next stroke starts a new hold');
      assert.equal(gate.stats().forced, 1);
      const fault = registry.faultOf('motion-gate.watchdog');
      assert.equal(fault.count, 1);
      assert.match(
        fault.message,
        /^The motion gate was held for 80\d\dms and was force-released\. Autosave and commit skip while it is held, so a stuck gate is a silent data loss\.$/,
      );
    } finally {
      restore();
    }
  });
  test('a watcher that throws is recorded; the others still run', () => {
    const f = fakeFrames();
    const restore = quiet();
    try {
      const gate = createMotionGate(f);
      let ran = 0;
      gate.on(() => {
        throw new Error('boom');
      });
      gate.on(() => (ran += 1));
      gate.stroke('pan');
      assert.equal(ran, 1);
      assert.equal(registry.faultOf('motion-gate.watcher').message, 'boom');
    } finally {
      restore();
    }
  });
});

describe('stillness', () => {
  test('settles after two quiet frames, or at the watchdog', () => {
    const f = fakeFrames();
    const still = createStillness({ now: f.now, schedule: f.raf });
    let fired = 0;
    still.onSettle(() => (fired += 1));
    still.mark();
    f.frame(150);
    assert.equal(fired, 0);
    f.frame(16);
    assert.equal(fired, 1);
    assert.equal(still.moving(), false);
    still.mark();
    for (let i = 0; i < 260 && still.moving(); i++) {
      still.mark();
      f.frame(16);
    }
    assert.equal(fired, 2);
    assert.equal(still.flush(), false);
    still.mark();
    assert.equal(still.flush(), true);
    assert.equal(still.settleCount(), 3);
  });
  test('runStaggered runs in chunks and can be cancelled', () => {
    const f = fakeFrames();
    const seen = [];
    let done = false;
    runStaggered([1, 2, 3, 4, 5], (x) => seen.push(x), { chunk: 2, schedule: f.raf, done: () => (done = true) });
    f.frame();
    assert.deepEqual(seen, [1, 2]);
    f.frame();
    f.frame();
    assert.equal(done, true);
    const cancel = runStaggered([1, 2, 3], (x) => seen.push(x), { chunk: 1, schedule: f.raf });
    f.frame();
    cancel();
    f.frame();
    assert.equal(seen.length, 6);
    let empty = false;
    runStaggered([], () => {}, { done: () => (empty = true) });
    assert.equal(empty, true);
  });
});

describe('fault registry', () => {
  beforeEach(() => registry.resetRegistry());
  test('records, counts and guards', () => {
    const restore = quiet();
    try {
      assert.equal(
        registry.guard(
          'a',
          () => {
            throw new Error('bad');
          },
          'fallback',
        ),
        'fallback',
      );
      registry.recordFault('a', 'again');
      registry.recordFault('', null);
      registry.recordFault('b', { message: '' });
      assert.deepEqual(
        registry.faultList().map((f) => [f.scope, f.message, f.count]),
        [
          ['a', 'again', 2],
          ['unknown', 'unknown fault', 1],
          ['b', '[object Object]', 1],
        ],
      );
      assert.equal(
        registry.guard('c', () => 5, 0),
        5,
      );
      registry.clearFault('a');
      assert.equal(registry.faultOf('a'), null);
    } finally {
      restore();
    }
  });
  test('presence table and audit', () => {
    registry.expect('ai', { required: true });
    registry.expect('voice', { stub: { off: true } });
    registry.register('render', { draw() {} }, { required: true, version: '3' });
    assert.deepEqual(registry.get('voice'), { off: true });
    assert.equal(registry.get('nothing'), registry.ABSENT);
    assert.equal(registry.isPresent('render'), true);
    const a = registry.audit();
    assert.deepEqual([a.ok, a.missing, a.optional, a.versions], [false, ['ai'], ['voice'], { render: '3' }]);
  });
  test('chip text and tooltip', () => {
    const one = registry.chipText([], [{ scope: 'render.mount.n1', message: 'x', count: 2 }]);
    assert.deepEqual(one, { text: '1 fault', detail: 'render.mount.n1: x (x2)' });
    const two = registry.chipText(
      ['ai', 'voice'],
      [
        { scope: 'a', message: 'm', count: 1 },
        { scope: 'b', message: 'n', count: 1 },
      ],
    );
    assert.equal(two.text, '2 subsystems missing · 2 faults');
    assert.equal(two.detail, 'missing: ai\nmissing: voice\na: m\nb: n');
    assert.equal(registry.chipText(['x'], []).text, '1 subsystem missing');
    assert.equal(registry.chipText([], []).text, '');
  });
});
