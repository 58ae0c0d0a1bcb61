// Settings › Memories: every board and node memory of the board, side by side and searchable,
// read, edited and deleted here; a node note can fly the board to its card. Every change is one
// undo step.
import { listAll, addMemory, deleteMemory, memoryTag } from '../ai/memory.js';
import { bulkLabel, deleteMemories, matchesQuery, openMemoryWindow, pageUi, rowLabel } from '../ai/memory-windows.js';
import { make, textEl, section, button } from './settings-dom.js';
import { carriesWorkFields } from '../inspector/sections.js';

function listPane(doc, { title, placeholder, empty, withAdd }) {
  const el = section(doc, title);
  el.classList.add('memories-pane');
  const search = make(doc, 'input', 'memories-search', { type: 'search', placeholder, 'aria-label': placeholder });
  const bar = make(doc, 'div', 'memories-bar');
  const allTick = make(doc, 'input', 'memories-all', { type: 'checkbox' });
  const allLabel = make(doc, 'label', 'memories-all-label');
  allLabel.append(allTick);
  const bulk = button(doc, bulkLabel(0), `memories-bulk:${title}`, 'btn btn-quiet memories-bulk');
  bar.append(allLabel, bulk);
  const add = withAdd ? button(doc, 'Add', 'memories-add', 'btn memories-add') : null;
  if (add) bar.append(add);
  const list = make(doc, 'div', 'memories-list');
  el.append(search, bar, list);
  return { el, search, allTick, allLabel, bulk, add, list, empty, ticked: new Set(), shown: [] };
}

export function buildMemoriesSection({ store, doc = globalThis.document, ui = pageUi(store) } = {}) {
  const el = make(doc, 'div', 'settings-columns memories-section');
  // The page's state record; the free functions below take it.
  const s = {
    store,
    doc,
    ui,
    boards: listPane(doc, {
      title: 'Board memories',
      placeholder: 'Search board memories…',
      empty: 'No board memories yet.',
      withAdd: true,
    }),
    nodes: listPane(doc, {
      title: 'Node memories',
      placeholder: 'Search node memories…',
      empty: 'No node memories yet.',
      withAdd: false,
    }),
  };
  el.append(s.boards.el, s.nodes.el);
  for (const pane of [s.boards, s.nodes]) wirePane(s, pane);
  s.boards.add.addEventListener('click', () => addBoardMemory(s));

  const refresh = () => refreshAll(s);
  const stops = [
    store.on?.('change', refresh),
    store.on?.('memories-filter', (p) => {
      s.nodes.search.value = typeof p?.query === 'string' ? p.query : '';
      refresh();
    }),
  ].filter(Boolean);
  refresh();
  return {
    el,
    refresh,
    reveal: refresh,
    destroy: () => stops.forEach((stop) => stop()),
  };
}

function rowOf(s, pane, record, isNode) {
  const { doc } = s;
  const row = make(doc, 'div', 'memories-row', { 'data-memory-id': record.id });
  const tick = make(doc, 'input', 'memories-tick', { type: 'checkbox', 'aria-label': 'Select for bulk delete' });
  tick.checked = pane.ticked.has(record.id);
  tick.addEventListener('change', () => {
    if (tick.checked) pane.ticked.add(record.id);
    else pane.ticked.delete(record.id);
    paintBar(pane);
  });
  row.append(tick);
  const tag = memoryTag(record);
  if (tag) row.append(textEl(doc, 'span', 'memories-tag', tag));
  row.append(textEl(doc, 'span', 'memories-label', rowLabel(record) || '(empty)'));
  if (isNode) {
    const fly = make(doc, 'button', 'btn btn-quiet memories-fly', {
      type: 'button',
      title: 'Fly to this node and light this note',
    });
    fly.textContent = record.nodeId;
    fly.addEventListener('click', () => flyTo(s, record));
    row.append(fly);
  }
  row.append(...rowButtons(s, record));
  return row;
}

// Edit and delete, each followed by a fresh paint.
function rowButtons(s, record) {
  const { doc, store, ui } = s;
  const edit = make(doc, 'button', 'btn btn-quiet memories-edit', {
    type: 'button',
    title: 'Edit this memory',
    'aria-label': 'Edit this memory',
  });
  edit.textContent = 'Edit';
  edit.addEventListener('click', async () => {
    await openMemoryWindow(store, record, ui);
    refreshAll(s);
  });
  const del = make(doc, 'button', 'btn btn-quiet memories-del', {
    type: 'button',
    title: 'Delete this memory',
    'aria-label': 'Delete this memory',
  });
  del.textContent = '×';
  del.addEventListener('click', async () => {
    const yes = await ui.confirm({ title: 'Delete this memory?', body: rowLabel(record), danger: true });
    if (yes) deleteMemory(store, record.id);
    refreshAll(s);
  });
  return [edit, del];
}

function paintBar(pane) {
  const n = pane.shown.length;
  const t = pane.shown.filter((r) => pane.ticked.has(r.id)).length;
  pane.allTick.disabled = n === 0;
  pane.allTick.checked = n > 0 && t === n;
  pane.allTick.indeterminate = t > 0 && t < n;
  pane.allLabel.title = n > 0 && t === n ? `Clear all ${n}` : `Select all ${n} shown`;
  pane.allTick.setAttribute('aria-label', pane.allLabel.title);
  pane.bulk.textContent = bulkLabel(t);
  pane.bulk.disabled = t === 0;
}

function paint(s, pane, records, isNode) {
  const { doc } = s;
  const query = pane.search.value.trim();
  pane.shown = records.filter((r) => matchesQuery(r, query));
  for (const id of [...pane.ticked]) if (!pane.shown.some((r) => r.id === id)) pane.ticked.delete(id);
  if (!records.length) pane.list.replaceChildren(textEl(doc, 'p', 'settings-hint', pane.empty));
  else if (!pane.shown.length)
    pane.list.replaceChildren(textEl(doc, 'p', 'settings-hint', `Nothing matches "${query}".`));
  else pane.list.replaceChildren(...pane.shown.map((r) => rowOf(s, pane, r, isNode)));
  paintBar(pane);
}

function refreshAll(s) {
  const all = listAll(s.store.doc);
  paint(
    s,
    s.boards,
    all.filter((r) => r.scope === 'board'),
    false,
  );
  paint(
    s,
    s.nodes,
    all.filter((r) => r.scope !== 'board'),
    true,
  );
}

// The search, the tick for every shown row, and the bulk delete of one pane.
function wirePane(s, pane) {
  pane.search.addEventListener('input', () => refreshAll(s));
  pane.search.addEventListener('keydown', (e) => e.stopPropagation());
  pane.allTick.addEventListener('change', () => {
    const all = pane.shown.every((r) => pane.ticked.has(r.id));
    for (const r of pane.shown)
      if (all) pane.ticked.delete(r.id);
      else pane.ticked.add(r.id);
    refreshAll(s);
  });
  pane.bulk.addEventListener('click', async () => {
    await deleteMemories(
      s.store,
      pane.shown.filter((r) => pane.ticked.has(r.id)).map((r) => r.id),
      s.ui,
    );
    refreshAll(s);
  });
}

async function addBoardMemory(s) {
  const { store, ui } = s;
  const answer = await ui.form({
    kind: 'form',
    title: 'New board memory',
    body: 'Every AI turn on this board sees this.',
    okLabel: 'Add',
    fields: [
      { name: 'title', label: 'Title (optional)', placeholder: 'A short name' },
      {
        name: 'body',
        label: 'Memory',
        placeholder: 'Something that should still be true next session…',
        multiline: true,
      },
    ],
  });
  if (!answer?.ok) return;
  const body = String(answer.value?.body ?? '').trim();
  if (body === '') return ui.notice('A memory needs something in it.', 'bad');
  try {
    addMemory(store, { scope: 'board', nodeId: '*', title: answer.value?.title ?? '', body, author: 'human' });
  } catch (e) {
    ui.notice(e?.message ?? String(e), 'bad');
  }
  refreshAll(s);
}

function flyTo(s, record) {
  const { store, ui } = s;
  const d = store.doc;
  const card = d.nodes?.[record.nodeId];
  if (!card) return ui.notice('That node is not on this board any more.', 'bad');
  const folded = [];
  const seen = new Set();
  for (let p = card.parentId; typeof p === 'string' && d.nodes[p] && !seen.has(p); p = d.nodes[p].parentId) {
    seen.add(p);
    if (d.nodes[p].collapsed === true) folded.push(p);
  }
  if (folded.length) {
    const what = card.text ? card.text.replace(/\s+/g, ' ').trim().slice(0, 60) : 'that card';
    store.mutate(`reveal "${what}"`, (draft) => {
      for (const id of folded) draft.nodes[id].collapsed = false;
    });
    ui.notice(
      `Unfolded ${folded.length} ${folded.length === 1 ? 'branch' : 'branches'} to show this card. ${ui.combo} puts them back.`,
    );
  }
  store.emit('settings-close', {});
  store.setSelection?.([record.nodeId]);
  const full = carriesWorkFields(card.type);
  if (full) store.emit('memory-reveal', { id: record.id });
  else {
    store.emit('inspector-open', {});
    ui.notice(
      `A ${card.type} card has no Saved Memories section, so this note cannot be shown in the Inspector. Read and edit it from Settings › Memories.`,
    );
  }
  store.emit('focus-ids', { ids: [record.nodeId], from: 'memories' });
  store.emit('highlight', {
    ids: [record.nodeId],
    fields: full ? ['memory', `memory:${record.id}`] : [],
    source: 'user',
  });
}
