import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRasterScale, DRIFT } from '../../dist-app/src/render/raster-scale.js';

// A moving element with an inline style, a frame clock run by hand, and a scale set by hand.
function rig(first = 1) {
  const props = new Map();
  const el = {
    style: {
      set willChange(v) {
        props.set('will-change', v);
      },
      get willChange() {
        return props.get('will-change') ?? '';
      },
      removeProperty: (k) => props.delete(k),
    },
  };
  let queue = [];
  const raf = (fn) => {
    queue.push(fn);
    return queue.length;
  };
  const cancelRaf = () => (queue = []);
  const at = { scale: first };
  const r = createRasterScale({ el, scale: () => at.scale, raf, cancelRaf });
  // One frame: its callbacks run, then what the engine draws: whether it keeps the promise.
  const frame = () => {
    const run = queue;
    queue = [];
    for (const fn of run) fn();
    return el.style.willChange;
  };
  return { r, at, frame, el, pending: () => queue.length };
}

describe('raster scale', () => {
  test('the layer is drawn again once the board rests at a new scale, and only then', () => {
    const { r, at, frame } = rig(1);
    r.follow(true);
    assert.equal(r.drawnAt, 1);
    r.follow(true);
    assert.equal(frame(), '', 'the same scale keeps the layer');
    at.scale = 0.0231;
    r.follow(true);
    assert.equal(r.dropped, true);
    // a frame without the promise is drawn before it is taken back
    assert.equal(frame(), 'auto');
    assert.equal(frame(), '');
    assert.equal(r.dropped, false);
    assert.equal(r.drawnAt, 0.0231);
    r.follow(true);
    assert.equal(frame(), '', 'drawn at this scale already');
  });

  test('while the board moves, only a scale that wandered past the drift draws it again', () => {
    const rows = [
      [1, 1 / DRIFT, false],
      [1, DRIFT, false],
      [1, 1 / DRIFT - 0.01, true],
      [1, DRIFT + 0.01, true],
      [0.3, 0.05, true],
      [0.02, 0.03, false],
    ];
    for (const [from, to, redraw] of rows) {
      const { r, at, frame } = rig(from);
      r.follow(false);
      at.scale = to;
      r.follow(false);
      assert.equal(r.dropped, redraw, `${from} -> ${to}`);
      frame();
      frame();
      assert.equal(r.drawnAt, redraw ? to : from, `${from} -> ${to}`);
    }
  });

  test('a scale that changes while the layer is dropped is the one it is drawn at', () => {
    const { r, at, frame } = rig(1);
    r.follow(true);
    at.scale = 0.1;
    r.follow(true);
    frame();
    at.scale = 0.05;
    r.follow(true);
    frame();
    assert.equal(r.drawnAt, 0.05);
    r.follow(true);
    assert.equal(r.dropped, false);
  });

  test('nothing is done for a scale that is not a positive number; dispose takes the promise back', () => {
    const { r, at, frame, el, pending } = rig(1);
    r.follow(true);
    for (const bad of [0, -1, NaN, undefined]) {
      at.scale = bad;
      r.follow(true);
      assert.equal(r.dropped, false, String(bad));
    }
    at.scale = 3;
    r.follow(true);
    assert.equal(frame(), 'auto');
    r.dispose();
    assert.equal(el.style.willChange, '');
    assert.equal(pending(), 0);
  });
});
