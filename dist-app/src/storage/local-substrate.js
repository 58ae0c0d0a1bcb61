// Substrates without a native side: the page's own key-value storage (a plain browser), a map
// in memory (tests, and boards that must not touch storage), and the substrate that refuses
// everything in one sentence when no storage can be had. All operations are synchronous; a
// write that does not stick throws.
import { messageOf } from '../app/registry.js';

export const LOCAL_PREFIX = 'vantrel.fs.';

const NO_STORAGE = 'This browser has no local storage available, so boards cannot be saved.';
const FULL =
  'Local storage is full, so this board could not be written. Export the board to a file and clear some space.';

function isQuotaError(error) {
  return Boolean(error) && (error.name === 'QuotaExceededError' || error.code === 22);
}

// `storage` is the Storage object to use (the window's localStorage by default), or a
// function answering it.
export function createLocalSubstrate(prefix = LOCAL_PREFIX, storage = () => globalThis.localStorage) {
  const reach = () => {
    let s;
    try {
      s = typeof storage === 'function' ? storage() : storage;
    } catch {
      s = null;
    }
    if (!s || typeof s.getItem !== 'function') throw new Error(NO_STORAGE);
    return s;
  };
  return {
    kind: 'local',
    prefix,
    read(name) {
      const value = reach().getItem(prefix + name);
      return value === null || value === undefined ? null : value;
    },
    exists(name) {
      return reach().getItem(prefix + name) !== null;
    },
    write(name, text) {
      const s = reach();
      const value = String(text);
      try {
        s.setItem(prefix + name, value);
      } catch (error) {
        if (isQuotaError(error)) throw new Error(FULL);
        throw new Error(`This board could not be written: ${messageOf(error)}`);
      }
      if (s.getItem(prefix + name) !== value) {
        throw new Error('The write did not stick — local storage accepted it but did not keep it.');
      }
    },
    remove(name) {
      reach().removeItem(prefix + name);
    },
    list(scan = '') {
      const s = reach();
      const start = prefix + scan;
      const out = [];
      for (let i = 0; i < s.length; i++) {
        const key = s.key(i);
        if (typeof key === 'string' && key.startsWith(start)) out.push(key.slice(prefix.length));
      }
      return out.sort();
    },
    stamp() {
      return null;
    },
  };
}

// `seed`: pairs [name, text] (or a Map).
export function createMemorySubstrate(seed = []) {
  const cells = new Map(seed);
  return {
    kind: 'memory',
    prefix: '',
    cells,
    read(name) {
      return cells.has(name) ? cells.get(name) : null;
    },
    exists(name) {
      return cells.has(name);
    },
    write(name, text) {
      const value = String(text);
      cells.set(name, value);
      if (cells.get(name) !== value) throw new Error('The write did not stick.');
    },
    remove(name) {
      cells.delete(name);
    },
    list(scan = '') {
      return [...cells.keys()].filter((name) => name.startsWith(scan)).sort();
    },
    stamp() {
      return null;
    },
  };
}

export function createUnavailableSubstrate(sentence) {
  const refuse = () => {
    throw new Error(sentence);
  };
  return {
    kind: 'unavailable',
    prefix: '',
    sentence,
    read: refuse,
    write: refuse,
    remove: refuse,
    exists: refuse,
    list() {
      return [];
    },
    stamp() {
      return null;
    },
  };
}
