// The inspector's "Saved Memories": the selected card's own notes, each read and edited in its
// window, deleted one by one or in bulk, and a row to add a note to the card or its branch.
// Every change is one undo step.
import {
  listAll,
  addMemory,
  addMemoryToBranch,
  planBranchMemory,
  branchWarning,
  deleteMemory,
  memoryTag,
} from '../ai/memory.js';
import { bulkLabel, deleteMemories, openMemoryWindow, pageUi } from '../ai/memory-windows.js';
import { oneLine } from '../ai/errors.js';

function el(doc, tag, className, attrs = {}, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  if (text !== undefined) node.textContent = text;
  return node;
}

export function buildInspectorMemory({ store, doc = globalThis.document, ui = pageUi(store) } = {}) {
  const section = el(doc, 'details', 'insp-section insp-memory', { 'data-section': 'memory' });
  const summary = el(doc, 'summary', 'insp-section-summary', {}, 'Saved Memories');
  const body = el(doc, 'div', 'insp-section-body');
  const bar = el(doc, 'div', 'insp-memory-bar');
  const allTick = el(doc, 'input', 'insp-memory-all', { type: 'checkbox' });
  const allLabel = el(doc, 'label', 'insp-memory-all-label');
  allLabel.append(allTick);
  const bulk = el(doc, 'button', 'btn btn-quiet insp-memory-bulk', { type: 'button' }, bulkLabel(0));
  const browser = el(
    doc,
    'button',
    'btn btn-quiet insp-memory-browser',
    { type: 'button', title: 'Open the memory browser, filtered to this node' },
    'Memory browser',
  );
  bar.append(allLabel, bulk, browser);
  const list = el(doc, 'div', 'insp-memory-list');
  body.append(bar, list);
  section.append(summary, body);

  const add = el(doc, 'div', 'insp-memory-add');
  const addTitle = el(doc, 'span', 'insp-memory-add-title', {}, 'Add Memory');
  const input = el(doc, 'textarea', 'insp-memory-input', {
    rows: '2',
    placeholder: 'Something that should still be true next session…',
    'aria-label': 'Add Memory',
  });
  const scope = el(doc, 'select', 'insp-memory-scope', { 'aria-label': 'Note scope', title: 'Note scope' });
  scope.append(
    el(doc, 'option', null, { value: 'node' }, 'this node'),
    el(doc, 'option', null, { value: 'branch' }, 'this branch'),
  );
  const addButton = el(doc, 'button', 'btn insp-memory-add-btn', { type: 'button' }, 'Add');
  add.append(addTitle, input, scope, addButton);
  // Typing a note is not a board shortcut.
  for (const type of ['keydown', 'keyup', 'keypress']) input.addEventListener(type, (e) => e.stopPropagation());

  let cardId = '';
  let shown = [];
  const ticked = new Set();
  const rows = new Map();

  function paintBar() {
    const n = shown.length;
    const t = shown.filter((r) => ticked.has(r.id)).length;
    bar.hidden = n === 0;
    allTick.checked = n > 0 && t === n;
    allTick.indeterminate = t > 0 && t < n;
    allLabel.title = t === n && n > 0 ? `Clear all ${n}` : `Select all ${n} ${n === 1 ? 'note' : 'notes'} listed here`;
    allTick.setAttribute('aria-label', allLabel.title);
    bulk.textContent = bulkLabel(t);
    bulk.disabled = t === 0;
  }

  function rowFor(record) {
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
      paintBar();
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
      refresh(cardId);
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
      refresh(cardId);
    });
    row.append(del);
    return row;
  }

  function refresh(id) {
    cardId = typeof id === 'string' ? id : '';
    section.hidden = cardId === '';
    shown = cardId ? listAll(store.doc).filter((r) => r.scope === 'node' && r.nodeId === cardId) : [];
    for (const t of [...ticked]) if (!shown.some((r) => r.id === t)) ticked.delete(t);
    summary.textContent = shown.length ? `Saved Memories (${shown.length})` : 'Saved Memories';
    rows.clear();
    if (!shown.length)
      list.replaceChildren(
        el(
          doc,
          'p',
          'insp-note',
          {},
          'No notes on this node yet. A note travels in the project file and the assistant reads it every turn.',
        ),
      );
    else {
      list.replaceChildren(
        ...shown.map((r) => {
          const row = rowFor(r);
          rows.set(r.id, row);
          return row;
        }),
      );
    }
    paintBar();
  }

  allTick.addEventListener('change', () => {
    const all = shown.every((r) => ticked.has(r.id));
    for (const r of shown)
      if (all) ticked.delete(r.id);
      else ticked.add(r.id);
    refresh(cardId);
  });
  bulk.addEventListener('click', async () => {
    await deleteMemories(
      store,
      shown.filter((r) => ticked.has(r.id)).map((r) => r.id),
      ui,
    );
    refresh(cardId);
  });
  browser.addEventListener('click', () => {
    store.emit('settings-open', { section: 'memories' });
    store.emit('memories-filter', { query: cardId });
  });
  addButton.addEventListener('click', async () => {
    const text = input.value;
    if (scope.value === 'branch') {
      const plan = planBranchMemory(store.doc, cardId);
      if (!plan.nodeIds.length) return ui.notice('That card is no longer on the board.', 'bad');
      const yes = await ui.confirm(branchWarning(plan.nodeIds.length));
      if (!yes) return;
      try {
        const out = addMemoryToBranch(store, plan, { body: text, author: 'human' });
        if (!out.written) return ui.notice('That branch is no longer on the board, so nothing was written.', 'bad');
        ui.notice(
          `${out.written} ${out.written === 1 ? 'note' : 'notes'} added, one per node in this branch. ${ui.combo} takes all of them back in one step.`,
        );
        input.value = '';
      } catch (e) {
        ui.notice(e?.message ?? String(e), 'bad');
      }
    } else {
      try {
        addMemory(store, { nodeId: cardId, scope: 'node', body: text, author: 'human' });
        ui.notice('Note added. It travels with the project file.');
        input.value = '';
      } catch (e) {
        ui.notice(e?.message ?? String(e), 'bad');
      }
    }
    refresh(cardId);
  });
  store.on?.('change', () => {
    if (cardId) refresh(cardId);
  });
  refresh('');
  return { el: section, add, refresh, rowFor: (id) => rows.get(id) ?? null, input };
}
