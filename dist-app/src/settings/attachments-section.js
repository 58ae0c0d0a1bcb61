// The Settings "Attachments" pane: every file attached anywhere on the open board, whether this
// machine holds its bytes, and what can be done with it (fly to its card, save a copy, copy a
// link or a path, export the held ones as one zip).
import { hasAsset, getAsset } from '../media/media-store.js';
import { decodeDataUrl } from '../media/media-attach.js';
import { isAssetRef } from '../media/media-kinds.js';
import { saveNameFor, locateActionOf } from '../inspector/attachments.js';
import {
  boardAttachments,
  matchesAttachment,
  sizeLabel,
  zipEntryName,
  exportAllLabel,
  summaryLine,
  carriesBytes,
} from './attachments-model.js';
import { writeExport, MAX_EXPORT_BYTES, exportFilename, boardName } from '../export/core.js';
import { zipStore } from '../export/zip.js';
import { canSaveCopy, saveArchiveAs, saveCopyAs, splitDataUri } from '../storage/save-copy.js';

const WORK_TYPES = new Set(['concept', 'comment', 'image', 'video', 'pdf', 'voice']);

function el(tag, cls, text) {
  const n = document.createElement(tag);
  if (cls) n.className = cls;
  if (text !== undefined) n.textContent = text;
  return n;
}

const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

function foldedAbove(doc, id) {
  const out = [];
  let at = doc.nodes?.[id]?.parentId;
  const seen = new Set();
  while (at && doc.nodes?.[at] && !seen.has(at)) {
    seen.add(at);
    if (doc.nodes[at].collapsed) out.push(at);
    at = doc.nodes[at].parentId;
  }
  return out;
}

// Stored in the media store under a reference (not carried inside the board as a "data:" URL).
const byReference = (row) => (row.origin === 'asset' || row.origin === 'stored') && isAssetRef(row.ref);

export function buildAttachmentsSection({
  store,
  undoCombo = 'Ctrl+Z',
  carriesWorkFields = (t) => WORK_TYPES.has(t),
} = {}) {
  // The pane's state record; the free functions below take it.
  const a = {
    store,
    undoCombo,
    carriesWorkFields,
    ...buildFrame(),
    holds: new Map(), // ref -> true | false
    destroyed: false,
    settling: false,
    rows: [],
    busy: '',
  };
  a.exportBtn.addEventListener('click', () => exportAll(a));
  a.search.addEventListener('input', () => paint(a));
  a.search.addEventListener('keydown', (e) => e.stopPropagation());
  const offChange = store.on('change', () => {
    if (a.root.isConnected) paint(a);
  });
  paint(a);

  return {
    el: a.root,
    reveal() {
      for (const [ref, yes] of [...a.holds]) if (!yes) a.holds.delete(ref);
      paint(a);
    },
    destroy() {
      a.destroyed = true;
      offChange();
      a.root.remove();
    },
  };
}

// Laid out as the other settings pages are: a heading, a bar with the search and its action,
// a summary line, then the rows.
function buildFrame() {
  const root = el('section', 'settings-group settings-attachments');
  root.append(el('h3', 'settings-heading', 'Attachments'));
  const search = el('input', 'settings-search attach-search');
  search.type = 'search';
  search.placeholder = 'Search attachments…';
  search.setAttribute('aria-label', 'Search attachments…');
  const exportBtn = el('button', 'btn attach-export');
  exportBtn.type = 'button';
  const bar = el('div', 'settings-buttons attach-bar');
  bar.append(search, exportBtn);
  const summary = el('p', 'settings-hint attach-summary');
  const hint = el('p', 'settings-hint attach-hint');
  const list = el('ul', 'settings-list attach-list');
  root.append(bar, summary, hint, list);
  return { root, search, exportBtn, summary, hint, list };
}

const say = (a, text, kind = 'ok') => a.store.emit('notice', { text, kind });

function held(a, row) {
  if (row.origin === 'embedded') return true;
  if (row.origin === 'asset' || row.origin === 'stored') return a.holds.has(row.ref) ? a.holds.get(row.ref) : null;
  return false;
}

async function settle(a) {
  if (a.settling) return;
  a.settling = true;
  try {
    for (;;) {
      const next = a.rows.find((r) => (r.origin === 'asset' || r.origin === 'stored') && !a.holds.has(r.ref));
      if (!next || a.destroyed) break;
      const yes = await hasAsset(next.ref);
      if (a.destroyed) return;
      a.holds.set(next.ref, yes);
    }
  } finally {
    a.settling = false;
  }
  if (!a.destroyed) paint(a);
}

function rowEl(a, row) {
  const li = el('li', 'attach-row');
  li.append(el('span', 'attach-name', row.name));
  const facts = [row.kind, row.mime, sizeLabel(row.size)].filter(Boolean).join(' · ');
  const state = held(a, row);
  let note = '';
  if (carriesBytes(row) && state === null) note = 'checking the media store…';
  else if (carriesBytes(row) && state === false) note = 'not in this machine’s media store';
  li.append(el('span', 'attach-facts', note ? `${facts}${facts ? ' · ' : ''}${note}` : facts));
  const fly = el('button', 'btn attach-fly', `${row.where.label || 'card'} · ${row.where.nodeId}`);
  fly.type = 'button';
  fly.title = 'Fly to the card holding this file';
  fly.addEventListener('click', () => flyTo(a, row));
  li.append(fly);
  const action = rowAction(a, row, state);
  if (action) {
    action.type = 'button';
    li.append(action);
  }
  return li;
}

// Save as for a file this machine holds; copy the link or path of one it points at.
function rowAction(a, row, state) {
  if (carriesBytes(row) && state !== false) {
    const action = el('button', 'btn attach-save', a.busy === row.key ? 'Saving…' : 'Save as…');
    action.title = 'Write a copy of this file where you choose. The board keeps its own.';
    action.addEventListener('click', () => saveOne(a, row));
    return action;
  }
  if (row.origin !== 'remote' && row.origin !== 'path') return null;
  const how = locateActionOf({ ...row, entryKind: row.kind }, { canReveal: false });
  const action = el('button', 'btn attach-copy', row.origin === 'remote' ? 'Copy link' : 'Copy path');
  action.title = how?.title ?? '';
  action.addEventListener('click', () =>
    navigator.clipboard?.writeText(row.origin === 'remote' ? row.href : row.name).catch(() => {}),
  );
  return action;
}

function paint(a) {
  if (a.destroyed) return;
  const { search, list, hint, summary, exportBtn } = a;
  const rows = boardAttachments(a.store.doc);
  a.rows = rows;
  const isHeld = (r) => held(a, r);
  const query = search.value;
  const shown = rows.filter((r) => matchesAttachment(r, query));
  list.replaceChildren(...shown.map((r) => rowEl(a, r)));
  hint.textContent =
    rows.length === 0
      ? 'Nothing is attached anywhere on this board yet.'
      : shown.length === 0
        ? `Nothing matches "${query.trim()}".`
        : '';
  hint.hidden = hint.textContent === '';
  summary.textContent = summaryLine(rows, shown, isHeld);
  const heldShown = shown.filter((r) => carriesBytes(r) && isHeld(r) === true);
  const heldAll = rows.filter((r) => carriesBytes(r) && isHeld(r) === true);
  const unsettled = rows.some((r) => carriesBytes(r) && isHeld(r) === null);
  if (a.busy !== 'export') exportBtn.textContent = exportAllLabel(heldShown.length, heldAll.length);
  exportBtn.disabled = unsettled || heldShown.length === 0 || a.busy !== '';
  if (unsettled) settle(a);
}

function flyTo(a, row) {
  const { store } = a;
  const id = row.where.nodeId;
  const card = store.doc.nodes?.[id];
  if (!card) return say(a, 'That card is not on this board any more.', 'bad');
  const folded = foldedAbove(store.doc, id);
  if (folded.length > 0) {
    store.mutate(`reveal "${row.where.label}"`, (doc) => {
      for (const f of folded) doc.nodes[f].collapsed = false;
    });
    say(
      a,
      `Unfolded ${folded.length} branch${folded.length === 1 ? '' : 'es'} to show this card. ${a.undoCombo} puts them back.`,
    );
  }
  store.emit('settings-close');
  store.setSelection([id]);
  store.emit('inspector-open');
  store.emit('focus-ids', { ids: [id], from: 'attachments' });
  store.emit('highlight', { ids: [id], fields: [], source: 'attachments' });
  if (!a.carriesWorkFields(card.type)) {
    say(
      a,
      `A ${card.type} card has no Attachments section in the Inspector, so this file cannot be shown there. Save as, here, still writes it out.`,
    );
  }
}

async function bytesOf(row) {
  if (row.origin === 'embedded') return decodeDataUrl(row.href)?.bytes ?? null;
  return (await getAsset(row.ref))?.bytes ?? null;
}

async function saveOne(a, row) {
  a.busy = row.key;
  paint(a);
  const name = saveNameFor(row.name, row.mime);
  try {
    if (canSaveCopy()) {
      const source =
        row.origin === 'embedded'
          ? { base64: splitDataUri(row.href)?.base64 ?? '', mime: row.mime }
          : { ref: row.ref, mime: row.mime };
      const out = await saveCopyAs(source, name);
      if (out) say(a, `Saved a copy to "${out.path}". The board still has its own.`);
    } else {
      const bytes = await bytesOf(row);
      if (!bytes)
        return say(a, `"${row.name}" is not in this machine’s media store, so there was nothing to copy.`, 'bad');
      const out = await writeExport({ name, mime: row.mime || 'application/octet-stream', bytes });
      if (out?.via !== 'cancelled') say(a, `Saved a copy of "${out?.name ?? name}". The board still has its own.`);
    }
  } catch (error) {
    say(a, error?.message ?? String(error), 'bad');
  } finally {
    a.busy = '';
    paint(a);
  }
}

async function exportAll(a) {
  const shown = a.rows.filter((r) => matchesAttachment(r, a.search.value) && carriesBytes(r) && held(a, r) === true);
  if (shown.length === 0)
    return say(a, 'None of these attachments have bytes this app holds, so there is nothing to archive.', 'bad');
  const total = shown.reduce((s, r) => s + r.size, 0);
  // Only the native writer streams from the store; a zip the page builds holds every byte.
  const byNativeWriter = canSaveCopy() && shown.every(byReference);
  if (!byNativeWriter && total > MAX_EXPORT_BYTES) {
    return say(
      a,
      `Those ${shown.length} attachments come to ${sizeLabel(total)} and one export is ` +
        `capped at ${MAX_EXPORT_BYTES / 1048576} MB. Search for the ones you want and ` +
        'export those, or use Save as on the large ones.',
      'bad',
    );
  }
  a.busy = 'export';
  a.exportBtn.textContent = 'Gathering…';
  a.exportBtn.disabled = true;
  try {
    // On the desktop, files the store holds by reference are streamed into the archive by the
    // native writer: nothing is gathered into the page, and no size cap applies.
    if (byNativeWriter) return await exportByReference(a, shown);
    await exportGathered(a, shown);
  } catch (error) {
    say(a, error?.message ?? String(error), 'bad');
  } finally {
    a.busy = '';
    paint(a);
  }
}

// The page gathers every byte and builds the zip itself.
async function exportGathered(a, shown) {
  const taken = new Set();
  const entries = [];
  let missing = 0;
  for (const row of shown) {
    const bytes = await bytesOf(row);
    if (!bytes) {
      missing += 1;
      continue;
    }
    const name = zipEntryName(saveNameFor(row.name, row.mime), taken);
    taken.add(name);
    entries.push({ name, bytes });
  }
  if (entries.length === 0)
    return say(a, 'None of those files are in this machine’s media store, so nothing was written.', 'bad');
  a.exportBtn.textContent = 'Saving…';
  const out = await writeExport({
    name: exportFilename(`${boardName(a.store.doc)} attachments`, 'zip'),
    mime: 'application/zip',
    bytes: zipStore(entries),
  });
  if (out?.via === 'cancelled') return;
  let text = `${plural(entries.length, 'attachment')} written to ${out?.path || out?.name || 'the file you chose'}.`;
  if (missing > 0)
    text += ` ${missing} ${missing === 1 ? 'file was' : 'files were'} not in this machine’s media store and could not be included.`;
  say(a, text, missing > 0 ? 'warn' : 'ok');
}

async function exportByReference(a, shown) {
  const taken = new Set();
  const entries = shown.map((row) => {
    const name = zipEntryName(saveNameFor(row.name, row.mime), taken);
    taken.add(name);
    return { name, assetRef: row.ref };
  });
  a.exportBtn.textContent = 'Saving…';
  const out = await saveArchiveAs(entries, exportFilename(`${boardName(a.store.doc)} attachments`, 'zip'));
  if (out === null) return;
  const written = Number.isInteger(out.entries) ? out.entries : entries.length;
  const missing = Array.isArray(out.missing) ? out.missing.length : 0;
  let text = `${plural(written, 'attachment')} written.`;
  if (missing > 0) text += ` ${missing} were not on this machine.`;
  say(a, text, missing > 0 ? 'warn' : 'ok');
}
