// Automatic checkpoints: every few minutes while the board is changing, with a countdown the
// frame shows just before ("snapshot-countdown" {seconds}, 0 withdraws it). Nothing is taken
// while the board stands still.

import { door, keepStateKey, keptState } from '../storage/index.js';
import { messageOf } from '../app/registry.js';
import { finite, isRecord } from '../common/plain.js';

export const AUTO_SNAPSHOT_DEFAULT = Object.freeze({ enabled: true, everyMinutes: 10, warnSeconds: 15 });
export const MIN_MINUTES = 1;
export const MAX_WARN_SECONDS = 120;
const MINUTE_MS = 60000;
const BEAT_MS = 1000;

export function cleanAutoSnapshot(raw) {
  const r = isRecord(raw) ? raw : {};
  return {
    enabled: r.enabled === undefined ? true : Boolean(r.enabled),
    everyMinutes:
      finite(r.everyMinutes) && r.everyMinutes >= MIN_MINUTES
        ? Math.round(r.everyMinutes)
        : AUTO_SNAPSHOT_DEFAULT.everyMinutes,
    warnSeconds:
      finite(r.warnSeconds) && r.warnSeconds >= 0
        ? Math.min(MAX_WARN_SECONDS, Math.round(r.warnSeconds))
        : AUTO_SNAPSHOT_DEFAULT.warnSeconds,
  };
}

export function readAutoSnapshotPreference(storage = door()) {
  try {
    return cleanAutoSnapshot(keptState(storage)?.autoSnapshot);
  } catch {
    return cleanAutoSnapshot(null);
  }
}

const running = new Map(); // store -> timer set
// The preference as this page last read or set it: the timers' beat reads it every second
// without going to the state file each time.
let cached = null;

// Saved through the state keeper, which never rewrites a state file it refused.
export function setAutoSnapshotPreference(patch, storage = door()) {
  const before = readAutoSnapshotPreference(storage);
  const next = cleanAutoSnapshot({ ...before, ...(isRecord(patch) ? patch : {}) });
  try {
    keepStateKey('autoSnapshot', next, storage);
  } catch {
    // The preference still holds for this session's timers.
  }
  cached = next;
  if (next.enabled !== before.enabled || next.everyMinutes !== before.everyMinutes) {
    for (const set of running.values()) set.rearm(next);
  }
  return next;
}

function timeOfDay(ms) {
  return new Date(ms).toLocaleTimeString([], { hour: '2-digit', minute: '2-digit' });
}

export function startAutoSnapshots(first, second) {
  const opts = isRecord(second) ? { ...second, store: first } : isRecord(first) && !first.on ? first : { store: first };
  const { store, take } = opts;
  if (!store || typeof store.on !== 'function') throw new Error('startAutoSnapshots needs { store, take }.');
  if (typeof take !== 'function') throw new Error('startAutoSnapshots needs a take function; it calls nothing else.');
  if (running.has(store)) return running.get(store).stop;
  const storage = opts.storage ?? door();
  const now = opts.now ?? Date.now;
  const every = opts.setInterval ?? globalThis.setInterval;
  const clear = opts.clearInterval ?? globalThis.clearInterval;
  cached = readAutoSnapshotPreference(storage);
  let pref = cached;
  let tick = null;
  let beat = null;
  let due = 0;
  let everyMs = 0;
  let seenRev = null;
  let shown = 0;

  const rev = () => store.doc?.rev;
  const countdown = (seconds) => {
    if (seconds === shown) return;
    shown = seconds;
    store.emit('snapshot-countdown', { seconds });
  };

  function onTick() {
    due += everyMs;
    countdown(0);
    pref = cached ?? pref;
    if (!pref.enabled || rev() === seenRev) return;
    seenRev = rev();
    try {
      take(`auto ${timeOfDay(now())}`);
    } catch (error) {
      store.emit('notice', { text: messageOf(error), kind: 'bad' });
    }
  }

  function onBeat() {
    pref = cached ?? pref;
    const lead = pref.warnSeconds * 1000;
    const left = due - now();
    if (!pref.enabled || rev() === seenRev || lead === 0 || left > lead || left <= 0) {
      countdown(0);
      return;
    }
    countdown(Math.max(1, Math.ceil(left / 1000)));
  }

  function arm(next = pref) {
    if (tick !== null) clear(tick);
    if (beat !== null) clear(beat);
    pref = next;
    const minutes = Math.max(MIN_MINUTES, finite(opts.everyMinutes) ? opts.everyMinutes : pref.everyMinutes);
    everyMs = minutes * MINUTE_MS;
    due = now() + everyMs;
    seenRev = rev();
    countdown(0);
    tick = every(onTick, everyMs);
    beat = every(onBeat, BEAT_MS);
  }

  function stop() {
    if (tick !== null) clear(tick);
    if (beat !== null) clear(beat);
    tick = beat = null;
    countdown(0);
    running.delete(store);
  }

  arm();
  Object.defineProperty(stop, 'everyMs', { get: () => everyMs });
  running.set(store, { stop, rearm: (next) => arm(next) });
  return stop;
}
