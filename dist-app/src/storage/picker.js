// The board picker: the first screen of every start. It lists the boards in the store folder,
// most recently opened first, and answers the board the user opens, creates or imports. A board
// file that cannot be read is listed with the reason and never written; a failed import leaves
// the picker as it was and saves nothing.

import * as projects from './projects.js';
import { IS_DESKTOP } from './index.js';
import { claimOwner, releaseOwner } from '../menu/menu-foundation.js';
import { dialogIsOpen } from '../menu/menu-dialog.js';
import { chooseBoardToOpen, readChosenText, readArchiveHead, restoreArchiveAssets } from './save-copy.js';
import { make as makeEl } from '../settings/settings-dom.js';

export const PICKER_OWNER = 'picker';
export const BUNDLE_SUFFIX = '.vanbundle';
export const IMPORT_ACCEPT = '.json,application/json,.vanbundle,application/zip';

export const PICKER_TEXT = Object.freeze({
  title: 'Vantrel',
  sub: 'Choose a board, or start a new one.',
  empty: 'No boards yet. Name one and press Create.',
  namePlaceholder: 'New board name',
  create: 'Create',
  start: 'Start',
  import: 'Import',
  delete: 'Delete',
  unreadFile: 'That file could not be read.',
  importedBoard: 'Imported board',
  deleteTitle: 'Delete this board?',
  deleteBody: (name) =>
    `"${name}" and its files will be deleted. This cannot be undone — export it first if you want a copy.`,
  thisBoard: 'This board',
  deletedOpen: 'That board is open, so it was not deleted.',
  deletedGone: 'That board is not on this machine any more, so nothing was deleted.',
  deleted: 'Board deleted',
  deleteFailed: (why) => `That board could not be deleted from disk: ${why}`,
  missingOne: (n) =>
    `${n} file in that bundle could not be restored, so the card that uses it will be empty. The rest of the board came through.`,
  missingMany: (n) =>
    `${n} files in that bundle could not be restored, so the cards that use them will be empty. The rest of the board came through.`,
});

const NO_TIME = '—';

// ---------------------------------------------------------------- pure pieces

// The board name a file's name gives: a bundle's without ".vanbundle", any other without a final
// ".vantrel.json", else without ".json" (any letter case); "Imported board" when nothing is left.
export function boardNameFromFile(fileName) {
  const base = String(fileName ?? '')
    .split(/[\\/]/)
    .pop();
  const lower = base.toLowerCase();
  let name = base;
  if (lower.endsWith(BUNDLE_SUFFIX)) name = base.slice(0, -BUNDLE_SUFFIX.length);
  else if (lower.endsWith('.vantrel.json')) name = base.slice(0, -'.vantrel.json'.length);
  else if (lower.endsWith('.json')) name = base.slice(0, -'.json'.length);
  name = name.trim();
  return name === '' ? PICKER_TEXT.importedBoard : name;
}

export const isBundleName = (fileName) =>
  String(fileName ?? '')
    .toLowerCase()
    .endsWith(BUNDLE_SUFFIX);

// A row's time: "—" when absent or unreadable, the time of day on today's date, else the date.
export function timeStamp(iso, now = new Date()) {
  if (typeof iso !== 'string' || iso === '') return NO_TIME;
  const at = new Date(iso);
  if (Number.isNaN(at.getTime())) return NO_TIME;
  const today =
    at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate();
  return today
    ? at.toLocaleTimeString([], { hour: 'numeric', minute: '2-digit' })
    : at.toLocaleDateString([], { day: 'numeric', month: 'short', year: 'numeric' });
}

export function rowMeta(row, now = new Date()) {
  const count = Number.isFinite(row?.nodeCount) ? row.nodeCount : 0;
  return `${count} nodes · opened ${timeStamp(row?.lastOpenedAt, now)} · created ${timeStamp(row?.createdAt, now)}`;
}

// What tells a row apart from rows that would read alike: a board whose name another row shares
// names its last change and its file; an unreadable file names its file.
export function rowApart(row, twins, now = new Date()) {
  const file = typeof row?.file === 'string' && row.file !== '' ? `file ${row.file}` : '';
  if (row?.problem) return file;
  if (!twins) return '';
  return [`changed ${timeStamp(row?.changedAt, now)}`, file].filter(Boolean).join(' · ');
}

export function missingNotice(n) {
  return n === 1 ? PICKER_TEXT.missingOne(n) : PICKER_TEXT.missingMany(n);
}

// The selection after a repaint: kept while its row is listed, else the first row, else none.
export function keptSelection(rows, selected) {
  if (rows.some((r) => r.id === selected)) return selected;
  return rows[0]?.id ?? null;
}

// Arrow Down (+1) or Up (-1) from the selected row (from the first when none), held at the ends.
export function steppedSelection(rows, selected, step) {
  if (rows.length === 0) return null;
  const at = rows.findIndex((r) => r.id === selected);
  if (at < 0) return rows[0].id;
  return rows[Math.max(0, Math.min(rows.length - 1, at + step))].id;
}

// ---------------------------------------------------------------- imports

// The seams an import goes through; tests hand in their own.
function importSeams(over = {}) {
  return {
    desktop: IS_DESKTOP,
    chooseBoardToOpen,
    readChosenText,
    readArchiveHead,
    restoreArchiveAssets,
    bundleModule: () => import('../export/bundle.js'),
    mediaModule: () => import('../media/media-store.js'),
    ...over,
  };
}

function bundleName(manifest, fileName) {
  const named = typeof manifest?.name === 'string' ? manifest.name.trim() : '';
  return named !== '' ? named : boardNameFromFile(fileName);
}

// The media trouble an import hands to the boot, which shows it over the opened board.
function troubleOf(missing) {
  const n = Array.isArray(missing) ? missing.length : 0;
  return n > 0 ? missingNotice(n) : null;
}

// A bundle inside the shell, read and restored by the native side from its path.
async function bundleFromPath(path, fileName, seams) {
  const { readBundleHead, readBundleRestored } = await seams.bundleModule();
  const { manifest, board } = readBundleHead(await seams.readArchiveHead(path));
  const doc = projects.importDoc(board);
  const { missing } = readBundleRestored(manifest, await seams.restoreArchiveAssets(path));
  return { doc, name: bundleName(manifest, fileName), trouble: troubleOf(missing) };
}

// A bundle read into the page, its files stored by the page's media store.
async function bundleFromBytes(bytes, fileName, seams) {
  const { readBundle, restoreBundleAssets } = await seams.bundleModule();
  const parts = readBundle(bytes);
  const doc = projects.importDoc(JSON.stringify(parts.doc));
  const { missing } = await restoreBundleAssets(parts, await seams.mediaModule());
  return { doc, name: bundleName(parts.manifest, fileName), trouble: troubleOf(missing) };
}

// The board the shell's open dialog answers, or null when it was closed.
export async function importThroughShell(seams) {
  const path = await seams.chooseBoardToOpen();
  if (path === null || path === undefined) return null;
  const fileName = String(path).split(/[\\/]/).pop();
  if (isBundleName(fileName)) return bundleFromPath(path, fileName, seams);
  const doc = projects.importDoc(await seams.readChosenText(path));
  return { doc, name: boardNameFromFile(fileName) };
}

// The board in a file the page's own file field gave.
export async function importFromFile(file, seams) {
  const bundle = isBundleName(file.name);
  let content;
  try {
    content = bundle ? new Uint8Array(await file.arrayBuffer()) : await file.text();
  } catch {
    throw new Error(PICKER_TEXT.unreadFile);
  }
  if (bundle) return bundleFromBytes(content, file.name, seams);
  return { doc: projects.importDoc(content), name: boardNameFromFile(file.name) };
}

// Stores the imported board under its new identity and waits until it is on disk.
export async function landImport(imported) {
  const { doc, name, trouble } = imported;
  if (doc.settings && typeof doc.settings === 'object') doc.settings.name = name;
  else doc.settings = { name };
  const saved = await projects.saveProjectSettled(doc, name);
  if (!saved.ok) throw new Error(saved.message);
  const landed = { doc, meta: { id: doc.identity.id, name: saved.name } };
  if (trouble) landed.trouble = trouble;
  return landed;
}

// ---------------------------------------------------------------- the screen

// An element with its class, attributes and (when given) its text.
function make(doc, tag, className, attrs = {}, text) {
  const el = makeEl(doc, tag, className, attrs);
  if (text !== undefined) el.textContent = text;
  return el;
}

function metaOf(row, id) {
  return row ?? { id, name: projects.projectName(id) };
}

// The picker's face: a dialog over the page with the list of boards and the action row.
function buildPicker(k) {
  const { doc } = k;
  k.back = make(doc, 'div', 'picker-back', { 'data-picker': '' });
  const panel = make(doc, 'div', 'picker', { role: 'dialog', 'aria-labelledby': 'pickerTitle' });
  const head = make(doc, 'div', 'picker-head');
  const title = make(doc, 'h1', 'picker-title', { id: 'pickerTitle' }, PICKER_TEXT.title);
  const status = projects.storageStatus();
  const sub = make(
    doc,
    'p',
    status.sentence ? 'picker-sub picker-sub-bad' : 'picker-sub',
    {},
    status.sentence || PICKER_TEXT.sub,
  );
  head.append(title, sub);
  k.list = make(doc, 'div', 'picker-list', { role: 'listbox', tabindex: '0', 'aria-label': 'Boards' });
  const actions = make(doc, 'div', 'picker-actions');
  k.nameField = make(doc, 'input', 'picker-name', {
    type: 'text',
    spellcheck: 'false',
    placeholder: PICKER_TEXT.namePlaceholder,
    'aria-label': PICKER_TEXT.namePlaceholder,
  });
  const button = (cls, text) => make(doc, 'button', cls, { type: 'button' }, text);
  k.createButton = button('btn btn-primary', PICKER_TEXT.create);
  k.startButton = button('btn', PICKER_TEXT.start);
  k.importButton = button('btn btn-quiet', PICKER_TEXT.import);
  k.deleteButton = button('btn btn-quiet btn-danger-quiet', PICKER_TEXT.delete);
  k.fileField = make(doc, 'input', '', { type: 'file', accept: IMPORT_ACCEPT, hidden: '' });
  actions.append(k.nameField, k.createButton, k.startButton, k.importButton, k.deleteButton, k.fileField);
  panel.append(head, k.list, actions);
  k.back.append(panel);
}

const rowOf = (k, id) => k.state.rows.find((r) => r.id === id) ?? null;

// One board's row; `twin` says another board has the same name.
function boardRow(k, row, twin, now) {
  const { doc } = k;
  const on = row.id === k.state.selected;
  const el = make(doc, 'div', on ? 'picker-row selected' : 'picker-row', {
    role: 'option',
    'aria-selected': String(on),
    'data-board-id': row.id,
  });
  el.append(make(doc, 'span', 'row-name', {}, row.name));
  const apart = rowApart(row, twin, now);
  if (row.problem) {
    el.classList.add('picker-row-bad');
    el.append(make(doc, 'span', 'row-problem', {}, row.problem));
    if (apart) el.append(make(doc, 'span', 'row-meta', {}, apart));
  } else {
    el.append(make(doc, 'span', 'row-meta', {}, apart ? `${rowMeta(row, now)} · ${apart}` : rowMeta(row, now)));
  }
  el.addEventListener('click', () => select(k, row.id));
  el.addEventListener('dblclick', () => openSelected(k));
  return el;
}

function paint(k) {
  const { state, list } = k;
  state.rows = projects.listProjects();
  state.selected = keptSelection(state.rows, state.selected);
  const now = new Date();
  const named = new Map();
  for (const row of state.rows) if (!row.problem) named.set(row.name, (named.get(row.name) ?? 0) + 1);
  if (state.rows.length === 0) {
    list.replaceChildren(make(k.doc, 'div', 'picker-empty', {}, PICKER_TEXT.empty));
  } else {
    list.replaceChildren(...state.rows.map((row) => boardRow(k, row, (named.get(row.name) ?? 0) > 1, now)));
    list.querySelector('.picker-row.selected')?.scrollIntoView?.({ block: 'nearest' });
  }
  k.startButton.disabled = state.selected === null;
  k.deleteButton.disabled = state.selected === null;
}

function select(k, id) {
  k.state.selected = id;
  paint(k);
}

function finish(k, result) {
  if (k.state.done) return;
  k.state.done = true;
  releaseOwner(PICKER_OWNER);
  k.resolve(result);
}

// One action at a time: a double click or a held Enter must not open or create twice.
async function act(k, run) {
  const { state } = k;
  if (state.busy || state.done) return;
  state.busy = true;
  try {
    await run();
  } catch (error) {
    k.say(error?.message || String(error), 'bad');
  } finally {
    state.busy = false;
  }
}

const openSelected = (k) =>
  act(k, async () => {
    const id = k.state.selected;
    if (id === null) return;
    const row = rowOf(k, id);
    if (row?.problem) {
      k.say(row.problem, 'bad');
      return;
    }
    const opened = projects.openProjectOutcome(id);
    if (!opened.ok) {
      k.say(opened.sentence || projects.OPEN_FAILED, 'bad');
      paint(k);
      return;
    }
    finish(k, { doc: opened.doc, meta: row ?? { id, name: opened.doc.settings?.name || projects.UNTITLED } });
  });

const create = (k) =>
  act(k, async () => {
    const made = projects.createProject(k.nameField.value);
    finish(k, { doc: made.doc, meta: made.meta });
  });

const importBoard = (k) =>
  act(k, async () => {
    if (k.imports.desktop) {
      const imported = await importThroughShell(k.imports);
      if (imported) finish(k, await landImport(imported));
      return;
    }
    k.fileField.value = '';
    k.fileField.click();
  });

const importChosenFile = (k) =>
  act(k, async () => {
    const file = k.fileField.files?.[0];
    k.fileField.value = '';
    if (!file) return;
    finish(k, await landImport(await importFromFile(file, k.imports)));
  });

const remove = (k) =>
  act(k, async () => {
    const id = k.state.selected;
    if (id === null) return;
    const name = rowOf(k, id)?.name || PICKER_TEXT.thisBoard;
    const yes = await k.ask({
      title: PICKER_TEXT.deleteTitle,
      body: PICKER_TEXT.deleteBody(name),
      danger: true,
      okLabel: PICKER_TEXT.delete,
    });
    if (!yes) return;
    const outcome = projects.deleteProject(id);
    if (!outcome.ok) {
      k.say(outcome.reason === 'attached' ? PICKER_TEXT.deletedOpen : PICKER_TEXT.deletedGone, 'bad');
      paint(k);
      return;
    }
    k.state.selected = null;
    paint(k);
    // Said once the files are gone from disk, not when the removal was queued.
    const failed = await outcome.settled;
    if (failed) k.say(PICKER_TEXT.deleteFailed(failed.message || failed.reason), 'bad');
    else k.say(PICKER_TEXT.deleted);
  });

// The arrows walk the list; Enter opens the selected board, or creates one from the name field.
function keyHandler(k) {
  return (event) => {
    const { state } = k;
    if (dialogIsOpen()) return;
    const inName = event.target === k.nameField;
    if (event.key === 'ArrowDown' || event.key === 'ArrowUp') {
      event.preventDefault();
      event.stopPropagation();
      if (state.rows.length > 0)
        select(k, steppedSelection(state.rows, state.selected, event.key === 'ArrowDown' ? 1 : -1));
      return;
    }
    if (inName) {
      event.stopPropagation();
      if (event.key === 'Enter') {
        event.preventDefault();
        create(k);
      }
      return;
    }
    if (event.key === 'Enter') {
      event.preventDefault();
      event.stopPropagation();
      openSelected(k);
    }
  };
}

// The board asked for this start, opened at once; null when there is none or it does not open.
function openAsked() {
  const asked = projects.takeRequestedOpen();
  if (!asked) return null;
  const opened = projects.openProjectOutcome(asked);
  if (!opened.ok) return null;
  const row = projects.listProjects().find((r) => r.id === asked);
  return { doc: opened.doc, meta: row ?? { id: asked, name: opened.doc.settings?.name || projects.UNTITLED } };
}

/**
 * Answers a promise of {doc, meta} for the board the user opens, creates or imports; it resolves
 * exactly once. A board asked for this start opens at once without showing anything.
 * `seams` replaces the import seams, the notice and the confirmation (tests).
 * The picker is one record (its parts and what is selected); the functions above take it.
 */
export function showPicker(seams = {}) {
  const doc = seams.doc ?? globalThis.document;
  // The frame's notice and confirmation, loaded when first needed: the picker shows before the
  // frame's modules are in.
  const say = seams.notice ?? ((text, kind) => import('../chrome/chrome-notices.js').then((c) => c.notice(text, kind)));
  const ask = seams.confirm ?? ((asked) => import('../chrome/chrome-notices.js').then((c) => c.confirm(asked)));
  const imports = importSeams(seams.imports);
  const asked = openAsked();
  if (asked) return Promise.resolve(asked);

  return new Promise((resolve) => {
    const k = { doc, say, ask, imports, resolve, state: { selected: null, rows: [], done: false, busy: false } };
    buildPicker(k);
    k.fileField.addEventListener('change', () => importChosenFile(k));
    k.createButton.addEventListener('click', () => create(k));
    k.startButton.addEventListener('click', () => openSelected(k));
    k.importButton.addEventListener('click', () => importBoard(k));
    k.deleteButton.addEventListener('click', () => remove(k));
    const onKey = keyHandler(k);
    doc.body.append(k.back);
    claimOwner(PICKER_OWNER, {
      anchor: k.back,
      destroy() {
        doc.removeEventListener('keydown', onKey, true);
        k.back.remove();
      },
    });
    doc.addEventListener('keydown', onKey, true);
    paint(k);
    k.nameField.focus();
  });
}
