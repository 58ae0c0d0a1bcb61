// Save locks: a small file beside a board, {owner, at}, claimed for the length of one save so
// two windows on the same folder never write the same board at once. A claim younger than
// 15 s held by another page is respected; an older one, or one dated in the future (a clock
// that jumped, or a hand-made file), is stale and taken over. The page also remembers which
// keys it holds right now, which catches a save started inside another save of the same board.
// A substrate whose writes compare and replace on their own (the desktop's) needs no lock file.
import { messageOf } from '../app/registry.js';

export const LOCK_SUFFIX = '.vantrel-savelock';
export const STALE_MS = 15000;

function drawOwner() {
  let n;
  const random = globalThis.crypto;
  if (random && typeof random.getRandomValues === 'function') {
    const word = new Uint32Array(1);
    random.getRandomValues(word);
    n = word[0] % 16777215;
  } else {
    n = Math.floor(Math.random() * 16777215);
  }
  return `${Date.now().toString(36)}-${n.toString(36)}`;
}

const OWNER = drawOwner();
const held = new Set();

export function lockOwner() {
  return OWNER;
}

export function canonicalKey(name) {
  return String(name).replace(/\\/g, '/').replace(/\/+$/, '').toLowerCase();
}

export function lockNameFor(name) {
  return canonicalKey(name) + LOCK_SUFFIX;
}

export function isHeldHere(name) {
  return held.has(canonicalKey(name));
}

function readLock(substrate, lockName) {
  let text;
  try {
    text = substrate.read(lockName);
  } catch {
    return null;
  }
  if (typeof text !== 'string') return null;
  try {
    const value = JSON.parse(text);
    if (value && typeof value === 'object' && typeof value.owner === 'string' && typeof value.at === 'number') {
      return { owner: value.owner, at: value.at };
    }
  } catch {
    // Not JSON: no lock.
  }
  return null;
}

// Runs `work` under the save lock of `name` and answers its answer, or a lock refusal.
// `options.now` is the clock (milliseconds since 1970).
export function withSaveLock(substrate, name, work, options = {}) {
  const now = typeof options.now === 'function' ? options.now : Date.now;
  const key = canonicalKey(name);
  if (held.has(key)) return { ok: false, reason: 'lock-reentered', key };
  held.add(key);
  if (substrate && substrate.guardsWrites === true) {
    // The native write compares and replaces in one call, so no lock file is needed to keep
    // windows apart, and none can outlive a page that was closed mid-save.
    try {
      return work();
    } finally {
      held.delete(key);
    }
  }
  try {
    const lockName = key + LOCK_SUFFIX;
    const at = now();
    const holder = readLock(substrate, lockName);
    if (holder && holder.owner !== OWNER) {
      const age = at - holder.at;
      if (age >= 0 && age < STALE_MS) return { ok: false, reason: 'busy', key, since: holder.at };
    }
    try {
      substrate.write(lockName, JSON.stringify({ owner: OWNER, at }));
    } catch (error) {
      return { ok: false, reason: 'lock-write-failed', key, message: messageOf(error) };
    }
    const claimed = readLock(substrate, lockName);
    if (!claimed || claimed.owner !== OWNER)
      return { ok: false, reason: 'busy', key, since: claimed ? claimed.at : at };
    try {
      return work();
    } finally {
      const after = readLock(substrate, lockName);
      if (!after || after.owner === OWNER) {
        try {
          substrate.remove(lockName);
        } catch {
          // A lock left behind goes stale in 15 s.
        }
      }
    }
  } finally {
    held.delete(key);
  }
}

const SENTENCES = Object.freeze({
  busy: () => 'Another window is saving this board right now. Nothing was lost — try again in a moment.',
  'lock-reentered': () =>
    'A save was started while another save of the same board was still running. That is a fault in Vantrel, not something you did.',
  'lock-write-failed': (o) => `The save lock could not be taken: ${o.message}`,
});

export function lockSentence(outcome) {
  const reason = outcome && typeof outcome === 'object' ? outcome.reason : undefined;
  return typeof reason === 'string' && Object.hasOwn(SENTENCES, reason) ? SENTENCES[reason](outcome) : '';
}
