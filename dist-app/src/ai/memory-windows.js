// What the inspector's Saved Memories and the Memories settings page share: the edit window,
// the bulk delete, and how a note is labelled and searched.
import { updateMemory, deleteMemories as deleteFromStore, memoryById, memoryTag } from './memory.js';
import { oneLine } from './errors.js';
import { messageOf } from '../app/registry.js';

export const UNDO_KEYS = 'Ctrl+Z';

export function bulkLabel(count) {
  return count > 0 ? `Delete ${count} selected` : 'Delete selected';
}

export function rowLabel(record) {
  const text = record.title || oneLine(record.body, 200);
  return text.length > 80 ? `${text.slice(0, 79)}…` : text;
}

export function memoryHaystack(record) {
  return [record.title, record.body, record.nodeId, memoryTag(record)].join('\n').toLowerCase();
}

export function matchesQuery(record, query) {
  const words = String(query ?? '')
    .toLowerCase()
    .split(/\s+/)
    .filter(Boolean);
  const hay = memoryHaystack(record);
  return words.every((w) => hay.includes(w));
}

// `ui` gives {form(request) → {ok, value}, confirm(request) → boolean, notice(text, kind), combo}.
export async function openMemoryWindow(store, record, ui) {
  const tag = memoryTag(record);
  const answer = await ui.form({
    kind: 'form',
    title: tag ? `Memory ${tag}` : 'Edit memory',
    okLabel: 'Save',
    fields: [
      { name: 'title', label: 'Title (optional)', value: record.title ?? '' },
      { name: 'body', label: 'Memory', value: record.body ?? '', multiline: true },
    ],
  });
  if (!answer?.ok) return false;
  const body = String(answer.value?.body ?? '').trim();
  if (body === '') {
    ui.notice('A memory needs something in it. Delete it instead if it is finished with.', 'bad');
    return false;
  }
  try {
    updateMemory(store, record.id, { title: answer.value?.title ?? '', body });
  } catch (e) {
    ui.notice(messageOf(e), 'bad');
    return false;
  }
  return true;
}

export async function deleteMemories(store, ids, ui) {
  const wanted = [...new Set((ids ?? []).map((id) => String(id).trim()).filter(Boolean))];
  const present = wanted.filter((id) => memoryById(store.doc, id));
  if (!present.length) {
    ui.notice('Those notes are already gone, so nothing was deleted.', 'bad');
    return 0;
  }
  const n = present.length;
  const combo = ui.combo ?? UNDO_KEYS;
  const yes = await ui.confirm({
    title: `Delete ${n} ${n === 1 ? 'memory' : 'memories'}?`,
    body: `They go together, and one ${combo} brings them all back.`,
    okLabel: `Delete ${n}`,
    danger: true,
  });
  if (!yes) return 0;
  const left = wanted.filter((id) => memoryById(store.doc, id));
  if (!left.length) {
    ui.notice('Those notes are already gone, so nothing was deleted.', 'bad');
    return 0;
  }
  const done = deleteFromStore(store, left, `memory: delete ${left.length}`);
  ui.notice(
    `${done} ${done === 1 ? 'note' : 'notes'} deleted. One ${combo} brings ${done === 1 ? 'it' : 'them'} all back in one step.`,
  );
  return done;
}

// The page's own dialogs, reached through the board's bus and the dialog toolkit.
export function pageUi(store, { combo = UNDO_KEYS, form = null } = {}) {
  return {
    combo,
    form: form ?? ((request) => import('../menu/menu-dialog.js').then((m) => m.dialog.form(request))),
    confirm: (request) =>
      new Promise((resolve) => {
        if (!store.hasListener?.('confirm-request')) return resolve(false);
        store.emit('confirm-request', { ...request, resolve });
      }),
    notice: (text, kind) => store.emit('notice', { text, kind }),
  };
}
