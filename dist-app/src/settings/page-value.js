// The page's one way to its preferences in page storage: a value under one key, read through
// its cleaner (missing, unreadable, over-long or unparsable text reads as the cleaner's answer to
// null, so a bad value reads as the default), written, removed, and listened to, listeners told
// only when the cleaned value really changes. Storage that is absent, full or refusing never
// throws here: a write says whether it landed.
import { createBus } from '../app/bus.js';

export function pageStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const sameJson = (a, b) => JSON.stringify(a) === JSON.stringify(b);

/**
 * `clean(raw)` turns what was stored (parsed JSON, or the text itself when `text` is set; null
 * when there is none) into the value. `same(a, b)` says two values are equal (JSON-equal by
 * default). `maxChars` caps the stored text read. `storage()` answers the Storage to use (the
 * page's localStorage by default). `keep` holds the value in memory after the first read, so a
 * write that did not land still holds for this page's life.
 */
export function pageValue(
  key,
  {
    clean = (raw) => raw,
    same = sameJson,
    text = false,
    maxChars = Infinity,
    storage = pageStorage,
    keep = false,
  } = {},
) {
  let get = storage;
  let held;
  let loaded = false;
  const listeners = createBus({ scope: `page-value.${key}` });

  function storedText() {
    try {
      const got = get()?.getItem(key);
      return typeof got === 'string' && got.length <= maxChars ? got : null;
    } catch {
      return null;
    }
  }

  function decode(stored) {
    if (text || stored === null) return clean(stored);
    try {
      return clean(JSON.parse(stored));
    } catch {
      return clean(null);
    }
  }

  function read() {
    if (keep && loaded) return held;
    const value = decode(storedText());
    if (keep) {
      held = value;
      loaded = true;
    }
    return value;
  }

  // Runs one change of the stored text; answers {ok, error}.
  function change(apply) {
    try {
      const s = get();
      if (!s) return { ok: false, error: null };
      apply(s);
      return { ok: true, error: null };
    } catch (error) {
      return { ok: false, error };
    }
  }

  function settle(before, next, outcome) {
    if (keep) {
      held = next;
      loaded = true;
    }
    if (!same(before, next)) listeners.emit('change', next);
    return { ...outcome, value: next };
  }

  // Stores `value`: as JSON of its cleaned form, or, for a text value, as the text. Answers
  // {ok, value (cleaned), error}.
  function write(value) {
    const before = read();
    const next = text ? clean(String(value)) : clean(value);
    const body = text ? String(value) : JSON.stringify(next);
    return settle(
      before,
      next,
      change((s) => s.setItem(key, body)),
    );
  }

  function remove() {
    const before = read();
    return settle(
      before,
      clean(null),
      change((s) => s.removeItem(key)),
    );
  }

  // Whether there is a storage that takes writes at all.
  function available() {
    try {
      return typeof get()?.setItem === 'function';
    } catch {
      return false;
    }
  }

  // Tests hand in a storage of their own and forget what was read.
  function useStorage(next) {
    get = typeof next === 'function' ? next : storage;
    loaded = false;
  }

  return { key, read, write, remove, available, on: (fn) => listeners.on('change', fn), useStorage };
}
