// Lenses kept on this machine: the page's local storage under one key, an object from board
// identity to that board's list. Stored text that cannot be read is no lenses; a write reads
// the whole object again and replaces only this board's entry.

import { cleanLensList, withLens, withoutLens } from './lens-record.js';

export const LENS_STORAGE_KEY = 'vantrel.lenses.v1';
// Forty short lenses for each of many boards fit far below this; more than this is not ours.
export const LENS_STORED_MAX_CHARS = 4 * 1024 * 1024;

export const LENS_STORE_SENTENCES = Object.freeze({
  noIdentity: 'This board has no identity, so its lenses cannot be kept.',
  noStorage: 'This machine has no local storage available.',
  failed: (error) => `The lens could not be saved: ${messageOf(error)}`,
});

function messageOf(error) {
  try {
    return error && typeof error === 'object' && error.message ? String(error.message) : String(error);
  } catch {
    return 'an error that cannot be described';
  }
}

function defaultStorage() {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

const isMap = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

// The whole stored object; anything unreadable is an empty one.
function readAll(storage) {
  let text;
  try {
    text = storage?.getItem(LENS_STORAGE_KEY);
  } catch {
    return {};
  }
  if (typeof text !== 'string' || text.length > LENS_STORED_MAX_CHARS) return {};
  try {
    const value = JSON.parse(text);
    return isMap(value) ? value : {};
  } catch {
    return {};
  }
}

/** The lens store of one board identity. */
export function createLensStore({ identity, storage = defaultStorage() } = {}) {
  const id = typeof identity === 'string' && identity.trim() ? identity : '';

  function read() {
    if (!id) return [];
    const all = readAll(storage);
    return Object.hasOwn(all, id) ? cleanLensList(all[id]) : [];
  }

  function write(list) {
    const clean = cleanLensList(list);
    if (!id) return { ok: false, reason: LENS_STORE_SENTENCES.noIdentity };
    if (!storage || typeof storage.setItem !== 'function') return { ok: false, reason: LENS_STORE_SENTENCES.noStorage };
    try {
      const all = readAll(storage);
      if (clean.length) Object.defineProperty(all, id, { value: clean, enumerable: true, writable: true, configurable: true });
      else delete all[id];
      storage.setItem(LENS_STORAGE_KEY, JSON.stringify(all));
    } catch (error) {
      return { ok: false, reason: LENS_STORE_SENTENCES.failed(error) };
    }
    return { ok: true, list: clean };
  }

  return Object.freeze({
    identity: id,
    read,
    write,
    add: (lens) => write(withLens(read(), lens)),
    remove: (name) => write(withoutLens(read(), name)),
  });
}
