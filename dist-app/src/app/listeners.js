// The listener table under the page's one bus: named events, each heard by its listeners in the
// order they were added, from a copy taken when the emit begins (a listener added or removed
// during an emit does not change that emit). A listener that throws is handed to `failed(error,
// event)` and the others still run. It imports nothing, so the fault registry can keep its own
// watchers on it while the bus records its listeners' faults in that registry.
export function createListeners(failed) {
  const listeners = new Map(); // event -> Set of listeners

  function off(event, listener) {
    const set = listeners.get(event);
    if (!set) return false;
    const had = set.delete(listener);
    if (set.size === 0) listeners.delete(event);
    return had;
  }

  function on(event, listener) {
    if (typeof listener !== 'function') return () => false;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(listener);
    return () => off(event, listener);
  }

  // Heard by the next emit of the event only.
  function once(event, listener) {
    if (typeof listener !== 'function') return () => false;
    const one = (payload) => {
      off(event, one);
      listener(payload);
    };
    return on(event, one);
  }

  function emit(event, ...payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const listener of [...set]) {
      try {
        listener(...payload);
      } catch (error) {
        failed(error, event);
      }
    }
  }

  return {
    on,
    once,
    off,
    emit,
    has: (event) => listeners.has(event),
    // The listeners of one event, or of every event when none is named.
    count(event) {
      if (event !== undefined) return listeners.get(event)?.size ?? 0;
      let total = 0;
      for (const set of listeners.values()) total += set.size;
      return total;
    },
    events: () => listeners.size,
    clear(event) {
      if (event === undefined) listeners.clear();
      else listeners.delete(event);
    },
  };
}
