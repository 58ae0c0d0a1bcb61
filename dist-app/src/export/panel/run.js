// Running the export panel's rows and its import over the panel's record: a row built from the
// board as it stands and written, the bundle behind its consent, and an outline imported under
// the selected card as one undoable step (a large one asked first).
import { exportFilename, boardName, writeExport } from '../core.js';
import { printBoard } from '../html.js';
import { parseOutline, applyOutline, importedText } from '../outline.js';
import { requestConfirm } from '../../history/snapshots.js';
import { setBusy } from '../../common/busy-ring.js';
import { hasOwn, makeRecord } from '../../model/schema.js';
import {
  BOARD_FILE,
  IMPORT_BYTE_CAP,
  IMPORT_CHAR_CAP,
  IMPORT_CONFIRM_OVER,
  PRINT_ROW,
  ROW_BY_ID,
  plural,
  sentenceOf,
  truncationNote,
} from './rows.js';

export function selectedOnBoard(store) {
  const nodes = store.doc?.nodes ?? {};
  return [...(store.selection ?? [])].filter((id) => hasOwn(nodes, id));
}

export async function run(x, id) {
  const { store, renderer, measure, win } = x;
  // Cards never drawn yet are read first, so every picture draws each card at its board size.
  renderer?.measureAhead?.();
  const r = ROW_BY_ID.get(id);
  if (r === PRINT_ROW) return printBoard(store.doc, { measure, window: win });
  if (!r) throw new Error(`There is no "${id}" export.`);
  if (r.kind === 'consent') return runBundle(x);
  const options = { measure, window: win };
  if (r.needsSelection) {
    options.only = selectedOnBoard(store);
    if (options.only.length === 0) throw new Error('Select the cards you want in the picture first.');
  }
  const board = store.doc;
  const made = await r.make(board, options);
  const payload = r.kind === 'text' ? { text: made } : { bytes: made };
  return writeExport({ name: exportFilename(boardName(board), r.ext), mime: r.mime, ...payload });
}

// The bundle needs the bundle plan and writer; a build without them says so.
export async function runBundle(x) {
  const { bundle, store, win } = x;
  if (!bundle || typeof bundle.run !== 'function') {
    throw new Error('Bundles are not part of this build yet, so nothing was written.');
  }
  return bundle.run({ store, confirm: (request) => requestConfirm(store, request, win) });
}

export async function fire(x, id, button) {
  const r = ROW_BY_ID.get(id);
  const host = button ?? null;
  setBusy(host, true);
  try {
    const result = await run(x, id);
    if (result?.via === 'cancelled' || result?.cancelled) return result;
    if (r === PRINT_ROW) x.notice('Print dialog opened — choose "Save as PDF" there.', 'ok');
    else x.notice(`${r.label} written.`, 'ok');
    return result;
  } catch (error) {
    x.notice(sentenceOf(error), 'bad');
    return { ok: false, error: sentenceOf(error) };
  } finally {
    setBusy(host, false);
  }
}

// ---------------------------------------------------------------- import

// A large import is asked first; the board must still be the one, unchanged, when the user agrees.
async function confirmLarge(x, count) {
  const { store, win } = x;
  const boardBefore = store.doc;
  const identityBefore = JSON.stringify(boardBefore?.identity ?? null);
  const revBefore = boardBefore?.rev;
  const ok = await requestConfirm(
    store,
    { title: `Import ${count} cards?`, body: 'They arrive as one undoable step under the selected card.' },
    win,
  );
  if (!ok) return false;
  if (store.doc !== boardBefore || JSON.stringify(store.doc?.identity ?? null) !== identityBefore) {
    throw new Error('A different board is open now, so nothing was imported.');
  }
  if (store.doc.rev !== revBefore) {
    throw new Error('The board changed while that dialog was open — check the target card and import again.');
  }
  return true;
}

// The card an import lands under: the one asked for, else the selected one, else the first root.
function importParent(store, options) {
  const nodes = store.doc.nodes ?? {};
  const parentId =
    typeof options.parentId === 'string' && options.parentId !== ''
      ? options.parentId
      : (selectedOnBoard(store)[0] ??
        (Array.isArray(store.doc.roots) ? store.doc.roots.find((id) => hasOwn(nodes, id)) : undefined));
  if (parentId === undefined) throw new Error('There is no card to import under.');
  return parentId;
}

export async function importText(x, text, options = {}) {
  const { store, renderer, measure } = x;
  try {
    const items = parseOutline(String(text ?? ''));
    if (items.length === 0) throw new Error('There was nothing in that text to import.');
    if (items.length > IMPORT_CONFIRM_OVER && !(await confirmLarge(x, items.length)))
      return { ok: false, cancelled: true };
    const parentId = importParent(store, options);
    // The new cards are read off screen as they will be drawn, so they land clear of each
    // other and of the cards already there.
    const probes = items.map((item, k) =>
      Object.assign(makeRecord('concept'), { id: `import-probe-${k}`, text: importedText(item) }),
    );
    const sizes = typeof renderer?.sizesOf === 'function' ? renderer.sizesOf(probes) : null;
    if (typeof renderer?.measureAhead === 'function') renderer.measureAhead();
    const ids = applyOutline(store, parentId, items, {
      sizeOf: sizes ? (item, k) => sizes.get(`import-probe-${k}`) : null,
      measure,
    });
    store.setSelection([ids[0]]);
    const done = `Imported ${ids.length} ${plural(ids.length, 'card', 'cards')}.`;
    x.notice(options.truncated ? done + truncationNote() : done, 'ok');
    return { ok: true, ids };
  } catch (error) {
    x.notice(sentenceOf(error), 'bad');
    return { ok: false, error: sentenceOf(error) };
  }
}

export async function readFile(file) {
  if (BOARD_FILE.test(file.name ?? '')) {
    throw new Error(
      'A board file or a bundle is opened from the project picker, not imported here — File ▸ Back to projects…, then Import.',
    );
  }
  const decoded = await file.slice(0, IMPORT_BYTE_CAP).text();
  const chars = Array.from(
    decoded.length > IMPORT_CHAR_CAP * 2 + 2 ? decoded.slice(0, IMPORT_CHAR_CAP * 2 + 2) : decoded,
  );
  const truncated = file.size > IMPORT_BYTE_CAP || chars.length > IMPORT_CHAR_CAP;
  return { text: chars.slice(0, IMPORT_CHAR_CAP).join(''), truncated };
}
