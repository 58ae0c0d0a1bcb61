// Following what the agents change: the cards an edit changed become the selection and are
// framed on the screen. One follower per board store, shared by every seat's executor, so
// several agents at work move the view at most once a second between them rather than once an
// edit each: the first edit after a quiet second is followed at once, the newest of those that
// come within the second at its end. While the person works the board (it moves under a pan, a
// zoom or a drag, or they pressed, turned the wheel or typed in the last moments) nothing is
// followed: the view stays theirs, and the newest edit is followed once they let go. The
// selection it makes is not the person's: it opens no panel that follows their picks.

export const FOLLOW_EVERY_MS = 1000;
export const FOLLOW_QUIET_MS = 1500;
const INPUTS = ['pointerdown', 'wheel', 'keydown'];

const followers = new WeakMap();

export function createFollower({
  store,
  renderer = null,
  everyMs = FOLLOW_EVERY_MS,
  quietMs = FOLLOW_QUIET_MS,
  now = () => performance.now(),
  timers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h) },
  inputs = globalThis,
}) {
  let last = -Infinity;
  let pending = null;
  let timer = null;
  let touched = -Infinity;

  const heard = () => {
    touched = now();
  };
  for (const type of INPUTS) inputs?.addEventListener?.(type, heard, { capture: true, passive: true });

  // how long the person's own work holds the view still
  const held = () => {
    const state = renderer?.motion?.state;
    if (typeof state === 'string' && state !== 'idle') return everyMs;
    return Math.max(0, touched + quietMs - now());
  };

  function show(ids) {
    const nodes = store.doc?.nodes ?? {};
    const kept = ids.filter((id) => Object.hasOwn(nodes, id));
    if (!kept.length) return;
    store.emit?.('selection-source', { fromUser: false, reason: 'ai' });
    store.setSelection?.(kept);
    store.emit?.('focus-ids', { ids: kept, from: 'ai' });
  }

  function later(ms) {
    if (timer !== null) return;
    timer = timers.set(
      () => {
        timer = null;
        flush();
      },
      Math.max(0, ms),
    );
    timer?.unref?.();
  }

  function flush() {
    if (!pending) return;
    const wait = last + everyMs - now();
    if (wait > 0) return later(wait);
    const busy = held();
    if (busy > 0) return later(busy);
    const ids = pending;
    pending = null;
    last = now();
    show(ids);
  }

  /** The ids an edit changed, in the order they first appeared. */
  function follow(ids) {
    if (!Array.isArray(ids) || !ids.length) return;
    pending = ids;
    flush();
  }

  return {
    follow,
    stop() {
      if (timer !== null) timers.clear(timer);
      timer = null;
      pending = null;
      for (const type of INPUTS) inputs?.removeEventListener?.(type, heard, { capture: true });
    },
  };
}

/** The one follower of a store (made on first use with that renderer). */
export function followerFor(store, renderer) {
  let f = followers.get(store);
  if (!f) {
    f = createFollower({ store, renderer });
    followers.set(store, f);
  }
  return f;
}
