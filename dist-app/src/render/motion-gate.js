// Whether a pan, zoom or drag is under way and when the board has come to rest. A gesture
// whose input stops without an end (a press whose release never came) is force-released and
// recorded: while the gate is held the board only moves, so a stuck gate would hide every
// change that waits for rest.
//
// The board is at rest on the first frame after a gesture's end: a drag ends with its release.
// A wheel has no end of its own: its release names how long a quiet ends it. The watchdog counts
// from the gesture's last input, not its first: a long drag, or flicks in quick succession, are
// use, not a stall.
import { recordFault } from '../app/registry.js';
import { createBus } from '../app/bus.js';

export const SETTLE_FRAMES = 1;
export const SETTLE_MS = 0;
export const CEILING_MS = 8000;

export function createMotionGate({
  settleFrames = SETTLE_FRAMES,
  settleMs = SETTLE_MS,
  ceilingMs = CEILING_MS,
  raf = (fn) => globalThis.requestAnimationFrame(fn),
  cancelRaf = (h) => globalThis.cancelAnimationFrame(h),
  now = () => performance.now(),
} = {}) {
  let state = 'idle';
  let kind = '';
  let lastKind = '';
  let lastInput = 0; // the last stroke or release
  let quietMs = settleMs; // the quiet after the last input that ends the gesture once released
  let quietFrames = 0;
  let settles = 0;
  let forced = 0;
  let frame = null;
  let disposed = false;
  const watchers = createBus({ scope: 'motion-gate.watcher' });

  function tell() {
    watchers.emit('motion', { state, kind, moving: state !== 'idle' });
  }

  function goIdle() {
    if (frame !== null) cancelRaf(frame);
    frame = null;
    kind = '';
    quietFrames = 0;
    if (state === 'idle') return;
    state = 'idle';
    tell();
  }

  function tick() {
    frame = null;
    if (state === 'idle' || disposed) return;
    const t = now();
    if (t - lastInput > ceilingMs) {
      forced += 1;
      const held = Math.floor(t - lastInput);
      recordFault(
        'motion-gate.watchdog',
        `The motion gate was held for ${held}ms and was force-released. ` +
          'Autosave and commit skip while it is held, so a stuck gate is a silent data loss.',
      );
      goIdle();
      return;
    }
    if (state === 'settling') {
      quietFrames += 1;
      // a quiet is also two frames long: notches that come once a frame on a slow page go on
      if (quietFrames >= (quietMs > 0 ? Math.max(2, settleFrames) : settleFrames) && t - lastInput >= quietMs) {
        settles += 1;
        goIdle();
        return;
      }
    }
    run();
  }

  function run() {
    if (frame === null && !disposed) frame = raf(tick);
  }

  function stroke(name) {
    lastInput = now();
    quietFrames = 0;
    const next = typeof name === 'string' && name ? name : '';
    if (state !== 'gesturing') {
      state = 'gesturing';
      kind = next || lastKind || 'move';
      lastKind = kind;
      tell();
    } else if (next) {
      kind = next;
      lastKind = next;
    }
    run();
  }

  // `quiet`: for a gesture with no end of its own, the ms without input after which it is over.
  function release(quiet = settleMs) {
    if (state !== 'gesturing') return;
    state = 'settling';
    quietFrames = 0;
    lastInput = now();
    quietMs = Number.isFinite(quiet) && quiet > 0 ? quiet : 0;
    tell();
    run();
  }

  return {
    stroke,
    begin: stroke,
    release,
    forceIdle() {
      goIdle();
    },
    get state() {
      return state;
    },
    get kind() {
      return kind;
    },
    isMoving: () => state !== 'idle',
    isStill: () => state === 'idle',
    on: (fn) => watchers.on('motion', fn),
    stats: () => ({ state, kind, settles, forced, quietFrames }),
    dispose() {
      disposed = true;
      if (frame !== null) cancelRaf(frame);
      frame = null;
      watchers.clear();
    },
  };
}
