// The Saved Memories section's view: its elements (the bar with select-all, bulk delete and the
// memory browser; the list; the Add Memory row) and the rows of the card's notes, each ticked,
// opened or deleted on its own. Each is handed the section's record.

import { listAll, deleteMemory, memoryTag } from '../../ai/memory.js';
import { bulkLabel, openMemoryWindow } from '../../ai/memory-windows.js';
import { oneLine } from '../../ai/errors.js';
import { el } from '../../common/dom.js';

const NO_NOTES = 'No notes on this node yet. A note travels in the project file and the assistant reads it every turn.';

export { el };

function buildBar(m) {
  const { doc } = m;
  m.bar = el(doc, 'div', 'insp-memory-bar');
  m.allTick = el(doc, 'input', 'insp-memory-all', { type: 'checkbox' });
  m.allLabel = el(doc, 'label', 'insp-memory-all-label');
  m.allLabel.append(m.allTick);
  m.bulk = el(doc, 'button', 'btn btn-quiet insp-memory-bulk', { type: 'button' }, bulkLabel(0));
  m.browser = el(
    doc,
    'button',
    'btn btn-quiet insp-memory-browser',
    { type: 'button', title: 'Open the memory browser, filtered to this node' },
    'Memory browser',
  );
  m.bar.append(m.allLabel, m.bulk, m.browser);
}

function buildAdd(m) {
  const { doc } = m;
  m.add = el(doc, 'div', 'insp-memory-add');
  const addTitle = el(doc, 'span', 'insp-memory-add-title', {}, 'Add Memory');
  m.input = el(doc, 'textarea', 'insp-memory-input', {
    rows: '2',
    placeholder: 'Something that should still be true next session…',
    'aria-label': 'Add Memory',
  });
  m.scope = el(doc, 'select', 'insp-memory-scope', { 'aria-label': 'Note scope', title: 'Note scope' });
  m.scope.append(
    el(doc, 'option', null, { value: 'node' }, 'this node'),
    el(doc, 'option', null, { value: 'branch' }, 'this branch'),
  );
  m.addButton = el(doc, 'button', 'btn insp-memory-add-btn', { type: 'button' }, 'Add');
  m.add.append(addTitle, m.input, m.scope, m.addButton);
  // Typing a note is not a board shortcut.
  for (const type of ['keydown', 'keyup', 'keypress']) m.input.addEventListener(type, (e) => e.stopPropagation());
}

export function buildMemorySection(m) {
  const { doc } = m;
  m.section = el(doc, 'details', 'insp-section insp-memory', { 'data-section': 'memory' });
  m.summary = el(doc, 'summary', 'insp-section-summary', {}, 'Saved Memories');
  const body = el(doc, 'div', 'insp-section-body');
  buildBar(m);
  m.list = el(doc, 'div', 'insp-memory-list');
  body.append(m.bar, m.list);
  m.section.append(m.summary, body);
  buildAdd(m);
}

export function paintBar(m) {
  const { shown, ticked, allTick, allLabel, bulk } = m;
  const n = shown.length;
  const t = shown.filter((r) => ticked.has(r.id)).length;
  m.bar.hidden = n === 0;
  allTick.checked = n > 0 && t === n;
  allTick.indeterminate = t > 0 && t < n;
  allLabel.title = t === n && n > 0 ? `Clear all ${n}` : `Select all ${n} ${n === 1 ? 'note' : 'notes'} listed here`;
  allTick.setAttribute('aria-label', allLabel.title);
  bulk.textContent = bulkLabel(t);
  bulk.disabled = t === 0;
}

function rowFor(m, record) {
  const { doc, store, ui, ticked } = m;
  const row = el(doc, 'div', 'insp-memory-row', { 'data-memory-id': record.id });
  const tick = el(doc, 'input', 'insp-memory-tick', {
    type: 'checkbox',
    title: 'Select for bulk delete',
    'aria-label': 'Select for bulk delete',
  });
  tick.checked = ticked.has(record.id);
  tick.addEventListener('change', () => {
    if (tick.checked) ticked.add(record.id);
    else ticked.delete(record.id);
    paintBar(m);
  });
  const open = el(
    doc,
    'button',
    'btn btn-quiet insp-memory-open',
    { type: 'button', title: 'Read and edit this note' },
    memoryTag(record) || record.id,
  );
  open.addEventListener('click', async () => {
    await openMemoryWindow(store, record, ui);
    refresh(m, m.cardId);
  });
  const text = el(doc, 'span', 'insp-memory-text', {}, oneLine(record.title || record.body, 120));
  row.append(tick, open, text);
  if (record.author === 'ai') row.append(el(doc, 'span', 'insp-memory-by', {}, 'by the AI'));
  const del = el(
    doc,
    'button',
    'btn btn-quiet insp-memory-del',
    { type: 'button', title: 'Delete this note', 'aria-label': 'Delete this note' },
    '×',
  );
  del.addEventListener('click', async () => {
    const yes = await ui.confirm({ title: 'Delete this note?', body: oneLine(record.body, 160), danger: true });
    if (!yes) return;
    if (deleteMemory(store, record.id)) ui.notice(`Note deleted. ${ui.combo} puts it back.`);
    refresh(m, m.cardId);
  });
  row.append(del);
  return row;
}

export function refresh(m, id) {
  const { ticked, rows } = m;
  m.cardId = typeof id === 'string' ? id : '';
  m.section.hidden = m.cardId === '';
  m.shown = m.cardId ? listAll(m.store.doc).filter((r) => r.scope === 'node' && r.nodeId === m.cardId) : [];
  const { shown } = m;
  for (const t of [...ticked]) if (!shown.some((r) => r.id === t)) ticked.delete(t);
  m.summary.textContent = shown.length ? `Saved Memories (${shown.length})` : 'Saved Memories';
  rows.clear();
  if (!shown.length) m.list.replaceChildren(el(m.doc, 'p', 'insp-note', {}, NO_NOTES));
  else {
    m.list.replaceChildren(
      ...shown.map((r) => {
        const row = rowFor(m, r);
        rows.set(r.id, row);
        return row;
      }),
    );
  }
  paintBar(m);
}
