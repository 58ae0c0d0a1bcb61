// Lenses of the open board: the store for its identity, the operations, the rail the search
// panel hosts, and what each receipt tells the user.

import { createLensOps, LENS_SENTENCES } from './lens-ops.js';
import { mountLensRail } from './lens-rail.js';
import { createLensStore } from './lens-store.js';
import { lensKey } from './lens-record.js';
import { dialog } from '../menu/menu-dialog.js';

const askByDialog = (request) => dialog.text(request);

/**
 * `runtime` is the search panel's (getQuery, setQuery, setDim, matchCount); `event` is the bus
 * event that hands over the rail's host; `ask` asks for a lens's name; `storage` keeps lenses.
 */
export function mountLenses({ store, runtime, event = 'lens-host-ready', ask = askByDialog, storage } = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('mountLenses needs { store }.');
  const identity = typeof store.doc?.identity?.id === 'string' ? store.doc.identity.id : '';
  const lenses = createLensStore(storage === undefined ? { identity } : { identity, storage });
  const raw = createLensOps({ store, lenses, runtime, ask });
  let active = null;
  let rail = null;

  function refresh() {
    rail?.paint({ activeName: active, hasQuery: String(runtime.getQuery() ?? '').trim() !== '' });
  }

  function heard(receipt) {
    if (receipt.ok && receipt.action === 'apply') active = receipt.name;
    if (receipt.ok && receipt.action === 'clear') active = null;
    if (receipt.ok && receipt.action === 'remove' && active !== null && lensKey(active) === lensKey(receipt.name))
      active = null;
    if (!receipt.ok && receipt.reason && receipt.reason !== LENS_SENTENCES.cancelled) {
      store.emit('notice', { text: receipt.reason, kind: 'bad' });
    }
    if (receipt.ok && receipt.action === 'save')
      store.emit('notice', { text: `Lens "${receipt.name}" saved.`, kind: 'ok' });
    refresh();
    return receipt;
  }

  // Operations from anywhere (the rail, the assistant) are heard the same way.
  const ops = Object.freeze({
    apply: (name) => heard(raw.apply(name)),
    remove: (name) => heard(raw.remove(name)),
    clear: () => heard(raw.clear()),
    save: (seed) => raw.save(seed).then(heard),
    list: () => raw.list(),
  });

  const off = store.on(event, (p) => {
    const host = p?.host;
    if (!host || typeof host.append !== 'function') return;
    rail?.destroy();
    rail = mountLensRail({ host, ops: raw, onReceipt: heard });
    refresh();
  });

  return Object.freeze({
    ops,
    refresh,
    rail: () => rail?.el ?? null,
    activeName: () => active,
    destroy() {
      off();
      rail?.destroy();
      rail = null;
    },
  });
}
