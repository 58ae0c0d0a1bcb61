// Whether a pan, zoom or drag is under way and when the board has come to rest. A gesture
// held far too long is force-released and recorded: while the gate is held the board only
// moves, so a stuck gate would hide every change that waits for rest.
import { recordFault } from './registry.js';
import { createBus } from './bus.js';

export const SETTLE_FRAMES = 6;
export const SETTLE_MS = 110;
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
  let holdStart = null;
  let lastStroke = 0;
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
    holdStart = null;
    if (state === 'idle') return;
    state = 'idle';
    tell();
  }

  function tick() {
    frame = null;
    if (state === 'idle' || disposed) return;
    const t = now();
    if (holdStart !== null && t - holdStart > ceilingMs) {
      forced += 1;
      const held = Math.floor(t - holdStart);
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
      if (quietFrames >= settleFrames && t - lastStroke >= settleMs) {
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
    lastStroke = now();
    quietFrames = 0;
    const next = typeof name === 'string' && name ? name : '';
    if (state !== 'gesturing') {
      state = 'gesturing';
      kind = next || lastKind || 'move';
      if (holdStart === null) holdStart = lastStroke;
      lastKind = kind;
      tell();
    } else if (next) {
      kind = next;
      lastKind = next;
    }
    run();
  }

  function release() {
    if (state !== 'gesturing') return;
    state = 'settling';
    quietFrames = 0;
    lastStroke = now();
    tell();
    run();
  }

  return {
    stroke,
    begin: stroke,
    release,
    forceIdle() {
      holdStart = null;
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
