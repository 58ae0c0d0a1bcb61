// Lenses kept on this machine: the page's local storage under one key, an object from board
// identity to that board's list. Stored text that cannot be read is no lenses; a write reads
// the whole object again and replaces only this board's entry.

import { cleanLensList, withLens, withoutLens } from './lens-record.js';
import { pageValue, pageStorage } from '../settings/page-value.js';
import { messageOf } from '../app/registry.js';

export const LENS_STORAGE_KEY = 'vantrel.lenses.v1';
// Forty short lenses for each of many boards fit far below this; more than this is not ours.
export const LENS_STORED_MAX_CHARS = 4 * 1024 * 1024;

export const LENS_STORE_SENTENCES = Object.freeze({
  noIdentity: 'This board has no identity, so its lenses cannot be kept.',
  noStorage: 'This machine has no local storage available.',
  failed: (error) => `The lens could not be saved: ${messageOf(error, 'an error that cannot be described')}`,
});

const isMap = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

/** The lens store of one board identity. */
export function createLensStore({ identity, storage = pageStorage() } = {}) {
  const id = typeof identity === 'string' && identity.trim() ? identity : '';
  // The whole stored object, read afresh each time (other boards write beside this one);
  // anything unreadable is an empty one.
  const all = pageValue(LENS_STORAGE_KEY, {
    storage: () => storage,
    maxChars: LENS_STORED_MAX_CHARS,
    clean: (v) => (isMap(v) ? v : {}),
  });

  function read() {
    if (!id) return [];
    const lists = all.read();
    return Object.hasOwn(lists, id) ? cleanLensList(lists[id]) : [];
  }

  function write(list) {
    const clean = cleanLensList(list);
    if (!id) return { ok: false, reason: LENS_STORE_SENTENCES.noIdentity };
    if (!all.available()) return { ok: false, reason: LENS_STORE_SENTENCES.noStorage };
    const lists = all.read();
    if (clean.length)
      Object.defineProperty(lists, id, { value: clean, enumerable: true, writable: true, configurable: true });
    else delete lists[id];
    const saved = all.write(lists);
    if (!saved.ok) return { ok: false, reason: LENS_STORE_SENTENCES.failed(saved.error) };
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
