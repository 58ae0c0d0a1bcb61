// The inspector's "Saved Memories": the selected card's own notes, each read and edited in its
// window, deleted one by one or in bulk, and a row to add a note to the card or its branch.
// Every change is one undo step.
// Its view and its actions are in memory-section/, each handed the record made here.
import { pageUi } from '../ai/memory-windows.js';
import { buildMemorySection, refresh } from './memory-section/view.js';
import { wireMemoryActions } from './memory-section/actions.js';

export function buildInspectorMemory({ store, doc = globalThis.document, ui = pageUi(store) } = {}) {
  const m = { store, doc, ui, cardId: '', shown: [], ticked: new Set(), rows: new Map() };
  buildMemorySection(m);
  wireMemoryActions(m);
  store.on?.('change', () => {
    if (m.cardId) refresh(m, m.cardId);
  });
  refresh(m, '');
  return {
    el: m.section,
    add: m.add,
    refresh: (id) => refresh(m, id),
    rowFor: (id) => m.rows.get(id) ?? null,
    input: m.input,
  };
}
