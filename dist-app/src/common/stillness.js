// A light settle detector (the marquee and the selection sweep wait for the pointer to rest)
// and a runner that spreads work over animation frames.
import { createBus } from '../app/bus.js';

export const SETTLE_MS = 140;
export const SETTLE_FRAMES = 2;
export const WATCHDOG_MS = 4000;

const nextFrame = (fn) => globalThis.requestAnimationFrame(fn);

export function createStillness({
  settleMs = SETTLE_MS,
  frames = SETTLE_FRAMES,
  watchdogMs = WATCHDOG_MS,
  now = () => performance.now(),
  schedule = nextFrame,
} = {}) {
  let active = false;
  let first = 0;
  let last = 0;
  let quiet = 0;
  let settles = 0;
  let looping = false;
  const listeners = createBus({ scope: 'stillness.listener', line: 'stillness listener threw:' });

  function fire() {
    active = false;
    settles += 1;
    listeners.emit('settle');
  }

  function tick() {
    looping = false;
    if (!active) return;
    const t = now();
    quiet = t - last >= settleMs ? quiet + 1 : 0;
    if (quiet >= frames || t - first >= watchdogMs) {
      fire();
      return;
    }
    loop();
  }

  function loop() {
    if (looping) return;
    looping = true;
    schedule(tick);
  }

  return {
    mark() {
      const t = now();
      if (!active) {
        active = true;
        first = t;
        quiet = 0;
      }
      last = t;
      loop();
    },
    moving: () => active,
    settleCount: () => settles,
    onSettle: (fn) => listeners.on('settle', fn),
    flush() {
      if (!active) return false;
      fire();
      return true;
    },
    cancel() {
      active = false;
    },
  };
}

/** Runs `work` over the items in chunks, one chunk per frame, then `done`; answers a cancel. */
export function runStaggered(items, work, { chunk = 200, schedule = nextFrame, done } = {}) {
  const list = Array.isArray(items) ? items : [...(items ?? [])];
  const size = Math.max(1, Math.floor(Number.isFinite(chunk) ? chunk : 200));
  let cancelled = false;
  let at = 0;
  const step = () => {
    if (cancelled) return;
    const end = Math.min(list.length, at + size);
    for (; at < end; at++) work(list[at], at);
    if (at < list.length) schedule(step);
    else done?.();
  };
  if (!list.length) done?.();
  else schedule(step);
  return () => {
    cancelled = true;
  };
}
