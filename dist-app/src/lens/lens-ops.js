// What a lens can do: apply, save, remove, clear. Each answers a receipt {ok, action, name,
// query, reason, ...}; nothing here throws into the page or speaks to the user.

import { cleanLens, findLens, lensKey, LENS_COUNT_CAP } from './lens-record.js';

export const LENS_SENTENCES = Object.freeze({
  noLens: 'There is no lens by that name.',
  emptyQuery: 'There is nothing in the search box to save.',
  noIdentity: 'This board has no identity, so a lens cannot be filed against it.',
  cancelled: 'cancelled',
  boardChanged: 'The board changed while the name box was open, so the lens was not saved.',
  noName: 'A lens needs a name.',
  full: `This board already keeps ${LENS_COUNT_CAP} lenses, so this one was not saved. Forget one first.`,
});

export const NAME_BOX = Object.freeze({
  title: 'Name this lens',
  body: 'A lens is a saved search. Applying one dims everything it does not match.',
  value: '',
  placeholder: 'blocked work',
  okLabel: 'Save lens',
});

function receipt(action, fields = {}) {
  return { ok: false, action, name: '', query: '', reason: '', ...fields };
}

const identityOf = (store) => {
  const id = store.doc?.identity?.id;
  return typeof id === 'string' ? id : '';
};
const revOf = (store) => (typeof store.doc?.rev === 'number' ? store.doc.rev : null);

/**
 * `runtime` is the search panel: getQuery(), setQuery(text), setDim(on), matchCount().
 * `ask(request)` answers a promise of {ok, value} for the name box.
 */
export function createLensOps({ store, lenses, runtime, ask }) {
  function apply(name) {
    const lens = findLens(lenses.read(), name);
    if (!lens) return receipt('apply', { name: String(name ?? ''), reason: LENS_SENTENCES.noLens });
    runtime.setQuery(lens.query);
    runtime.setDim(true);
    return receipt('apply', { ok: true, name: lens.name, query: lens.query, count: runtime.matchCount(), dim: true });
  }

  function clear() {
    const query = runtime.getQuery();
    runtime.setQuery('');
    runtime.setDim(false);
    return receipt('clear', { ok: true, query, dim: false });
  }

  function remove(name) {
    const lens = findLens(lenses.read(), name);
    if (!lens) return receipt('remove', { name: String(name ?? ''), reason: LENS_SENTENCES.noLens });
    const written = lenses.remove(lens.name);
    if (!written.ok) return receipt('remove', { name: lens.name, query: lens.query, reason: written.reason });
    return receipt('remove', { ok: true, name: lens.name, query: lens.query, count: written.list.length });
  }

  async function save(seedQuery) {
    const seed = typeof seedQuery === 'string' ? seedQuery : runtime.getQuery();
    const query = String(seed ?? '').trim();
    if (!query) return receipt('save', { reason: LENS_SENTENCES.emptyQuery });
    const identity = identityOf(store);
    if (!identity) return receipt('save', { query, reason: LENS_SENTENCES.noIdentity });
    const revAtOpen = revOf(store);
    let answer;
    try {
      answer = await ask({ ...NAME_BOX });
    } catch {
      answer = null;
    }
    if (!answer || answer.ok !== true) return receipt('save', { query, reason: LENS_SENTENCES.cancelled });
    if (identityOf(store) !== identity) return receipt('save', { query, reason: LENS_SENTENCES.boardChanged });
    const lens = cleanLens({ name: answer.value, query });
    if (!lens) return receipt('save', { query, reason: LENS_SENTENCES.noName });
    // A new name past the cap would be cut off the list again: refuse it rather than say it was kept.
    const kept = lenses.read();
    const key = lensKey(lens.name);
    if (kept.length >= LENS_COUNT_CAP && !kept.some((l) => lensKey(l.name) === key)) {
      return receipt('save', { name: lens.name, query: lens.query, reason: LENS_SENTENCES.full });
    }
    const written = lenses.add(lens);
    if (!written.ok) return receipt('save', { name: lens.name, query: lens.query, reason: written.reason });
    return receipt('save', {
      ok: true,
      name: lens.name,
      query: lens.query,
      count: written.list.length,
      identity,
      revAtOpen,
      revAtWrite: revOf(store),
    });
  }

  return Object.freeze({ apply, save, remove, clear, list: () => lenses.read() });
}
