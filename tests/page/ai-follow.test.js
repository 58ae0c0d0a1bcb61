import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createFollower } from '../../dist-app/src/ai/follow.js';

// A follower over a fake clock, timers and input target: what it selected and framed, when.
function rig({ motion = 'idle' } = {}) {
  let t = 0;
  const due = [];
  const shown = [];
  const listeners = {};
  const store = {
    doc: { nodes: { a: {}, b: {}, c: {} } },
    setSelection: (ids) => shown.push({ at: t, ids }),
    emit: () => {},
  };
  const renderer = { motion: { state: motion } };
  const follower = createFollower({
    store,
    renderer,
    everyMs: 1000,
    quietMs: 1500,
    now: () => t,
    timers: {
      set: (fn, ms) => {
        const h = { at: t + ms, fn };
        due.push(h);
        return h;
      },
      clear: (h) => due.splice(due.indexOf(h), 1),
    },
    inputs: { addEventListener: (type, fn) => (listeners[type] = fn), removeEventListener: () => {} },
  });
  const advance = (ms) => {
    const end = t + ms;
    for (;;) {
      due.sort((x, y) => x.at - y.at);
      if (!due.length || due[0].at > end) break;
      const h = due.shift();
      t = h.at;
      h.fn();
    }
    t = end;
  };
  return { follower, shown, advance, renderer, store, press: (type = 'pointerdown') => listeners[type]?.() };
}

describe('following the agents’ edits', () => {
  test('the first edit after a quiet second is followed at once; a burst is followed once a second, newest last', () => {
    const r = rig();
    r.follower.follow(['a']);
    assert.deepEqual(r.shown, [{ at: 0, ids: ['a'] }]);
    r.advance(100);
    r.follower.follow(['b']);
    r.advance(100);
    r.follower.follow(['c', 'a']);
    assert.equal(r.shown.length, 1, 'nothing more inside the second');
    r.advance(1000);
    assert.deepEqual(r.shown, [
      { at: 0, ids: ['a'] },
      { at: 1000, ids: ['c', 'a'] },
    ]);
  });

  test('nothing is followed while the person works the board; the newest edit once they let go', () => {
    const cases = [
      ['a pan in motion', (r) => (r.renderer.motion.state = 'pan'), (r) => (r.renderer.motion.state = 'idle'), 1000],
      ['a press just now', (r) => r.press('pointerdown'), () => {}, 1500],
      ['typing just now', (r) => r.press('keydown'), () => {}, 1500],
      ['the wheel just now', (r) => r.press('wheel'), () => {}, 1500],
    ];
    for (const [name, busy, letGo, after] of cases) {
      const r = rig();
      busy(r);
      r.follower.follow(['a']);
      r.follower.follow(['b']);
      assert.deepEqual(r.shown, [], name);
      letGo(r);
      r.advance(after);
      assert.deepEqual(
        r.shown.map((s) => s.ids),
        [['b']],
        name,
      );
    }
  });

  test('cards gone from the board by the time it follows are left out, and nothing at all when none is left', () => {
    const r = rig();
    r.follower.follow(['a']);
    r.follower.follow(['gone', 'b']);
    delete r.store.doc.nodes.b;
    r.advance(1000);
    r.follower.follow([]);
    assert.deepEqual(
      r.shown.map((s) => s.ids),
      [['a']],
    );
    r.advance(1000);
    r.follower.follow(['x', 'c']);
    assert.deepEqual(r.shown.at(-1).ids, ['c']);
  });

  test('a stopped follower follows nothing more', () => {
    const r = rig();
    r.follower.follow(['a']);
    r.follower.follow(['b']);
    r.follower.stop();
    r.advance(5000);
    assert.equal(r.shown.length, 1);
  });
});
