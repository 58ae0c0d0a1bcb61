// Writes a leaving page hands to the next page of its window.
//
// A write sent as the page goes away may reach the native side after the next page has read
// the folder, or never: a browser refuses requests that outlive their page once they exceed
// its budget for them. So the leaving page also keeps its last unanswered crash-safe write of
// each name in the window's session storage, which outlives a reload. The next page writes
// each one again before it reads the folder, only over the copies that write expected or over
// its own text, so whichever of the two copies arrives second changes nothing.

export const HANDOVER_PREFIX = 'vantrel.handover.';
// A page knows a handful of copies of a file; more than this is not a list it made.
const MAX_EXPECTED = 64;

export function windowSession() {
  try {
    return globalThis.sessionStorage ?? null;
  } catch {
    return null;
  }
}

function quietly(fn, fallback) {
  try {
    return fn();
  } catch {
    return fallback;
  }
}

// Keeps one write {name, kind, text, expect (the tokens it may replace, or null)}; false when
// the storage is missing or full.
export function handOver(storage, entry) {
  if (!storage) return false;
  return quietly(() => {
    storage.setItem(HANDOVER_PREFIX + entry.name, JSON.stringify(entry));
    return true;
  }, false);
}

export function withdraw(storage, name) {
  if (storage) quietly(() => storage.removeItem(HANDOVER_PREFIX + name));
}

function keysOf(storage) {
  return quietly(() => {
    const keys = [];
    for (let i = 0; i < storage.length; i++) {
      const key = storage.key(i);
      if (typeof key === 'string' && key.startsWith(HANDOVER_PREFIX)) keys.push(key);
    }
    return keys;
  }, []);
}

export function withdrawAll(storage) {
  if (!storage) return;
  for (const key of keysOf(storage)) quietly(() => storage.removeItem(key));
}

function entryOf(key, raw) {
  let entry;
  try {
    entry = JSON.parse(raw);
  } catch {
    return null;
  }
  if (!entry || typeof entry !== 'object') return null;
  const { name, kind, text, expect } = entry;
  if (
    typeof name !== 'string' ||
    HANDOVER_PREFIX + name !== key ||
    typeof text !== 'string' ||
    typeof kind !== 'string'
  )
    return null;
  const guarded = Array.isArray(expect) && expect.length <= MAX_EXPECTED && expect.every((t) => typeof t === 'string');
  if (expect !== null && !guarded) return null;
  return { name, kind, text, expect };
}

// The writes a leaving page handed over, in the order of their names; an entry that does not
// read as one is dropped.
export function handedOver(storage) {
  if (!storage) return [];
  const out = [];
  for (const key of keysOf(storage).sort()) {
    const entry = entryOf(
      key,
      quietly(() => storage.getItem(key), null),
    );
    if (entry) out.push(entry);
    else withdraw(storage, key.slice(HANDOVER_PREFIX.length));
  }
  return out;
}
