// The page's one way of telling listeners: named events, each heard by its listeners in the
// order they were added, from a copy taken when the emit begins (a listener added or removed
// during an emit does not change that emit). A listener that throws is recorded in the fault
// registry and the others still run. Events are synchronous; an event nobody hears is dropped.
import { recordFault } from './registry.js';

// `scope` names the fault a throwing listener records and `line` the text its console line
// starts with instead of the registry's own (each a text, or a function of the event);
// `console` is the console to write to. `fault(error, event)` replaces the recording altogether
// (the registry's own watchers use it: a watcher that throws must not record another fault).
export function createBus({ scope = (event) => `bus.${event}`, line, fault, console: say } = {}) {
  const listeners = new Map(); // event -> Set of listeners

  function failed(error, event) {
    if (fault) {
      fault(error, event);
      return;
    }
    const where = typeof scope === 'function' ? scope(event) : scope;
    recordFault(where, error, { line: typeof line === 'function' ? line(event) : line, console: say });
  }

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
