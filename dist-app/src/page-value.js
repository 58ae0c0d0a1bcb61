// One page-wide setting kept as JSON in page storage, read once, with listeners told only when
// the value really changes. Shared by the playback speed and volume.
function defaultStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

export function pageValue(key, clean, same) {
  let storage = defaultStorage;
  let held;
  let loaded = false;
  const listeners = new Set();

  function read() {
    if (!loaded) {
      let raw = null;
      try {
        const text = storage()?.getItem(key);
        raw = text == null ? null : JSON.parse(text);
      } catch {
        raw = null;
      }
      held = clean(raw);
      loaded = true;
    }
    return held;
  }

  function write(value) {
    const before = read();
    const next = clean(value);
    held = next;
    try {
      storage()?.setItem(key, JSON.stringify(next));
    } catch {
      // a full or absent storage keeps the value for this page life only
    }
    if (!same(before, next)) {
      for (const fn of [...listeners]) {
        try {
          fn(next);
        } catch {
          // one listener's fault is not the others'
        }
      }
    }
    return next;
  }

  function on(fn) {
    listeners.add(fn);
    return () => listeners.delete(fn);
  }

  // Tests hand in a storage of their own and forget what was read.
  function useStorage(get) {
    storage = typeof get === "function" ? get : defaultStorage;
    loaded = false;
  }

  return { read, write, on, useStorage };
}
