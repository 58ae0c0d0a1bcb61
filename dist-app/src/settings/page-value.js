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
  // The value's state record; the free functions below take it.
  const v = {
    key,
    clean,
    same,
    text,
    maxChars,
    storage,
    keep,
    get: storage,
    held: undefined,
    loaded: false,
    listeners: createBus({ scope: `page-value.${key}` }),
  };
  return {
    key,
    read: () => read(v),
    write: (value) => write(v, value),
    remove: () => remove(v),
    available: () => available(v),
    on: (fn) => v.listeners.on('change', fn),
    useStorage: (next) => useStorage(v, next),
  };
}

function storedText(v) {
  try {
    const got = v.get()?.getItem(v.key);
    return typeof got === 'string' && got.length <= v.maxChars ? got : null;
  } catch {
    return null;
  }
}

function decode(v, stored) {
  if (v.text || stored === null) return v.clean(stored);
  try {
    return v.clean(JSON.parse(stored));
  } catch {
    return v.clean(null);
  }
}

function read(v) {
  if (v.keep && v.loaded) return v.held;
  const value = decode(v, storedText(v));
  if (v.keep) {
    v.held = value;
    v.loaded = true;
  }
  return value;
}

// Runs one change of the stored text; answers {ok, error}.
function change(v, apply) {
  try {
    const s = v.get();
    if (!s) return { ok: false, error: null };
    apply(s);
    return { ok: true, error: null };
  } catch (error) {
    return { ok: false, error };
  }
}

function settle(v, before, next, outcome) {
  if (v.keep) {
    v.held = next;
    v.loaded = true;
  }
  if (!v.same(before, next)) v.listeners.emit('change', next);
  return { ...outcome, value: next };
}

// Stores `value`: as JSON of its cleaned form, or, for a text value, as the text. Answers
// {ok, value (cleaned), error}.
function write(v, value) {
  const before = read(v);
  const next = v.text ? v.clean(String(value)) : v.clean(value);
  const body = v.text ? String(value) : JSON.stringify(next);
  return settle(
    v,
    before,
    next,
    change(v, (s) => s.setItem(v.key, body)),
  );
}

function remove(v) {
  const before = read(v);
  return settle(
    v,
    before,
    v.clean(null),
    change(v, (s) => s.removeItem(v.key)),
  );
}

// Whether there is a storage that takes writes at all.
function available(v) {
  try {
    return typeof v.get()?.setItem === 'function';
  } catch {
    return false;
  }
}

// Tests hand in a storage of their own and forget what was read.
function useStorage(v, next) {
  v.get = typeof next === 'function' ? next : v.storage;
  v.loaded = false;
}
