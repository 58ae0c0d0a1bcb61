// A page storage held in a map, installed as the page's localStorage for one test.
export function memoryStorage() {
  const map = new Map();
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
    get length() {
      return map.size;
    },
    key: (i) => [...map.keys()][i] ?? null,
  };
}

export function useMemoryStorage(beforeEach, afterEach) {
  const holder = { store: null };
  beforeEach(() => {
    holder.store = memoryStorage();
    globalThis.localStorage = holder.store;
  });
  afterEach(() => {
    delete globalThis.localStorage;
  });
  return holder;
}
