// Unsaved card edits, per card and field, committed together as one undo step. A field is
// dirty while its cleaned value differs from the stored one; drafts live only in memory.
import { cleanField, readField, hasOwn } from '../model/schema.js';
import { setField } from '../model/model.js';
import { commitLabel } from './words.js';
import { createBus } from '../app/bus.js';

const json = (v) => JSON.stringify(v ?? null);

export function createDraft({ store, onChange } = {}) {
  const drafts = new Map(); // card id -> Map(field -> raw value)
  const bus = createBus({ scope: 'inspector.draft', line: 'inspector: a draft listener failed:' });
  bus.on('change', onChange);
  const changed = () => bus.emit('change');

  const cardOf = (id) => {
    const nodes = store.doc?.nodes;
    return typeof id === 'string' && nodes && hasOwn(nodes, id) ? nodes[id] : null;
  };
  const differs = (node, name, raw) => json(cleanField(name, raw)) !== json(readField(node ?? {}, name));

  function edit(id, name, value) {
    if (typeof id !== 'string' || typeof name !== 'string') return;
    let fields = drafts.get(id);
    if (differs(cardOf(id), name, value)) {
      if (!fields) drafts.set(id, (fields = new Map()));
      fields.set(name, value);
    } else if (fields) {
      fields.delete(name);
      if (fields.size === 0) drafts.delete(id);
    }
    changed();
  }

  function value(id, name) {
    const fields = drafts.get(id);
    if (fields?.has(name)) return fields.get(name);
    const node = cardOf(id);
    return node ? readField(node, name) : undefined;
  }

  const dirtyFields = (id) => [...(drafts.get(id)?.keys() ?? [])];
  const isDirty = (id) => drafts.has(id);
  const pendingIds = () => [...drafts.keys()];

  function save(id, only) {
    const fields = drafts.get(id);
    if (!fields) return false;
    let taken;
    if (only !== undefined) {
      if (!fields.has(only)) return false;
      taken = [[only, fields.get(only)]];
      fields.delete(only);
      if (fields.size === 0) drafts.delete(id);
    } else {
      taken = [...fields];
      drafts.delete(id);
    }
    const node = cardOf(id);
    const kept = node ? taken.filter(([name, raw]) => differs(node, name, raw)) : [];
    if (kept.length === 0) {
      changed();
      return false;
    }
    store.mutate(commitLabel(kept.map(([name]) => name)), (doc) => {
      for (const [name, raw] of kept) setField(doc, id, name, raw);
    });
    changed();
    return true;
  }

  function saveAll() {
    let saved = 0;
    for (const id of pendingIds()) if (save(id)) saved += 1;
    return saved;
  }

  function revert(id) {
    const had = drafts.delete(id);
    changed();
    return had;
  }

  return { edit, value, dirtyFields, isDirty, pendingIds, save, saveAll, revert };
}
