// The export panel: every export row grouped by family, running a row, the bundle row's consent,
// the outline import box, and the bus events and palette commands that reach them.
//
// Every export is built from the board as it stands and handed to `writeExport`; nothing here
// changes the board except an import, which lands as one undoable step.

import { STRINGS, exportFilename, boardName, writeExport } from './core.js';
import { toMarkdown, toMermaid, toOPML, toCSV } from './text.js';
import { toSVG, toPNGBlob, toSelectionPNGBlob, exportImagePNG } from './raster.js';
import { toHTML, printBoard } from './html.js';
import { DOCX_MIME, toDocxBytes } from './docx.js';
import { parseOutline, applyOutline, importedText } from './outline.js';
import { requestConfirm } from '../history/snapshots.js';
import { busyRing, setBusy } from '../common/busy-ring.js';
import { createPositioner } from '../menu/menu-foundation.js';
import { dialogIsOpen } from '../menu/menu-dialog.js';
import { hasOwn, makeRecord } from '../model/schema.js';
import { messageOf } from '../app/registry.js';

export const FAMILIES = Object.freeze([
  Object.freeze({ id: 'text', heading: 'Text' }),
  Object.freeze({ id: 'raster', heading: 'Image' }),
  Object.freeze({ id: 'document', heading: 'Document' }),
  Object.freeze({ id: 'bundle', heading: 'Bundle' }),
]);

const row = (id, family, label, ext, mime, kind, make, extra = {}) =>
  Object.freeze({ id, family, label, ext, mime, kind, make, ...extra });

export const GENERATORS = Object.freeze([
  row('markdown', 'text', 'Markdown outline', 'md', 'text/markdown', 'text', (board) => toMarkdown(board)),
  row('mermaid', 'text', 'Mermaid graph', 'mmd', 'text/plain', 'text', (board) => toMermaid(board)),
  row('opml', 'text', 'OPML outline', 'opml', 'text/x-opml', 'text', (board) => toOPML(board)),
  row('csv', 'text', 'CSV table', 'csv', 'text/csv', 'text', (board) => toCSV(board)),
  row('svg', 'raster', 'Vector image (SVG)', 'svg', 'image/svg+xml', 'text', (board, o) => toSVG(board, o)),
  row('png', 'raster', 'Raster image (PNG)', 'png', 'image/png', 'blob', (board, o) => toPNGBlob(board, o)),
  row(
    'selection-png',
    'raster',
    'Selection screenshot (PNG)',
    'png',
    'image/png',
    'blob',
    (board, o) => toSelectionPNGBlob(board, o.only, o),
    {
      needsSelection: true,
    },
  ),
  row('html', 'document', 'Standalone HTML viewer', 'html', 'text/html', 'text', (board, o) => toHTML(board, o)),
  row('docx', 'document', 'Word document (DOCX)', 'docx', DOCX_MIME, 'bytes', (board) => toDocxBytes(board)),
  row('bundle', 'bundle', 'Bundle — board and its files', 'vanbundle', 'application/zip', 'consent', null),
]);

export const PRINT_ROW = Object.freeze({
  id: 'print',
  family: 'document',
  label: 'Print — save as PDF from the dialog',
  ext: 'print',
  mime: '',
  kind: 'print',
  make: null,
});

export const EXPORT_ROWS = Object.freeze(
  FAMILIES.flatMap((f) => [
    ...GENERATORS.filter((r) => r.family === f.id),
    ...(PRINT_ROW.family === f.id ? [PRINT_ROW] : []),
  ]),
);

export const IMPORT_CHAR_CAP = 200000;
export const IMPORT_CONFIRM_OVER = 200;
export const PANEL_GAP = 6;
export const PANEL_MAX_W = 420;
export const IMPORT_ACCEPT = '.md,.markdown,.txt,.opml,text/plain,text/markdown';
const BOARD_FILE = /\.(?:json|vantrel|vanbundle)$/i;
// Bytes enough for IMPORT_CHAR_CAP characters of UTF-8, plus one, so a longer file is seen.
const IMPORT_BYTE_CAP = IMPORT_CHAR_CAP * 4 + 4;

const ROW_BY_ID = new Map(EXPORT_ROWS.map((r) => [r.id, r]));
const panels = new WeakMap();

const plural = (n, one, many) => (n === 1 ? one : many);

function sentenceOf(error) {
  return messageOf(error, 'That did not work.');
}

// Shown for an import cut at the import cap: the user must know the rest is missing.
function truncationNote() {
  return ` The file was longer than ${IMPORT_CHAR_CAP.toLocaleString('en-US')} characters, so the rest of it was left out.`;
}

function el(doc, tag, className, attrs = {}) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}

export function mountExport({ store, renderer, bundle = null, doc = globalThis.document } = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('mountExport needs { store }.');
  if (panels.has(store)) return panels.get(store);
  const win = doc.defaultView;
  const measure = typeof renderer?.measure === 'function' ? (id) => renderer.measure(id) : null;
  const notice = (text, kind) => store.emit('notice', kind ? { text, kind } : { text });

  let open = false;
  let door = 'export';
  let returnFocus = null;
  let positioner = null;

  const panel = el(doc, 'section', 'export-panel', {
    'data-chrome-layer': 'utility',
    role: 'dialog',
    'aria-labelledby': 'export-title',
  });
  panel.hidden = true;
  const head = el(doc, 'div', 'export-head');
  const title = el(doc, 'h2', 'export-title', { id: 'export-title' });
  const closeButton = el(doc, 'button', 'export-close', { type: 'button', 'aria-label': 'Close export' });
  closeButton.textContent = '×';
  head.append(title, closeButton);
  const body = el(doc, 'div', 'export-body');
  const foot = el(doc, 'p', 'export-foot');
  panel.append(head, body, foot);
  doc.body.append(panel);

  // ---------------------------------------------------------------- running a row

  function selectedOnBoard() {
    const nodes = store.doc?.nodes ?? {};
    return [...(store.selection ?? [])].filter((id) => hasOwn(nodes, id));
  }

  async function run(id) {
    // Cards never drawn yet are read first, so every picture draws each card at its board size.
    renderer?.measureAhead?.();
    const r = ROW_BY_ID.get(id);
    if (r === PRINT_ROW) return printBoard(store.doc, { measure, window: win });
    if (!r) throw new Error(`There is no "${id}" export.`);
    if (r.kind === 'consent') return runBundle();
    const options = { measure, window: win };
    if (r.needsSelection) {
      options.only = selectedOnBoard();
      if (options.only.length === 0) throw new Error('Select the cards you want in the picture first.');
    }
    const board = store.doc;
    const made = await r.make(board, options);
    const payload = r.kind === 'text' ? { text: made } : { bytes: made };
    return writeExport({ name: exportFilename(boardName(board), r.ext), mime: r.mime, ...payload });
  }

  // The bundle needs the bundle plan and writer; a build without them says so.
  async function runBundle() {
    if (!bundle || typeof bundle.run !== 'function') {
      throw new Error('Bundles are not part of this build yet, so nothing was written.');
    }
    return bundle.run({ store, confirm: (request) => requestConfirm(store, request, win) });
  }

  async function fire(id, button) {
    const r = ROW_BY_ID.get(id);
    const host = button ?? null;
    setBusy(host, true);
    try {
      const result = await run(id);
      if (result?.via === 'cancelled' || result?.cancelled) return result;
      if (r === PRINT_ROW) notice('Print dialog opened — choose "Save as PDF" there.', 'ok');
      else notice(`${r.label} written.`, 'ok');
      return result;
    } catch (error) {
      notice(sentenceOf(error), 'bad');
      return { ok: false, error: sentenceOf(error) };
    } finally {
      setBusy(host, false);
    }
  }

  // ---------------------------------------------------------------- import

  async function importText(text, options = {}) {
    try {
      const items = parseOutline(String(text ?? ''));
      if (items.length === 0) throw new Error('There was nothing in that text to import.');
      const boardBefore = store.doc;
      const identityBefore = JSON.stringify(boardBefore?.identity ?? null);
      const revBefore = boardBefore?.rev;
      if (items.length > IMPORT_CONFIRM_OVER) {
        const ok = await requestConfirm(
          store,
          { title: `Import ${items.length} cards?`, body: 'They arrive as one undoable step under the selected card.' },
          win,
        );
        if (!ok) return { ok: false, cancelled: true };
        if (store.doc !== boardBefore || JSON.stringify(store.doc?.identity ?? null) !== identityBefore) {
          throw new Error('A different board is open now, so nothing was imported.');
        }
        if (store.doc.rev !== revBefore) {
          throw new Error('The board changed while that dialog was open — check the target card and import again.');
        }
      }
      const nodes = store.doc.nodes ?? {};
      const parentId =
        typeof options.parentId === 'string' && options.parentId !== ''
          ? options.parentId
          : (selectedOnBoard()[0] ??
            (Array.isArray(store.doc.roots) ? store.doc.roots.find((id) => hasOwn(nodes, id)) : undefined));
      if (parentId === undefined) throw new Error('There is no card to import under.');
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
      notice(options.truncated ? done + truncationNote() : done, 'ok');
      return { ok: true, ids };
    } catch (error) {
      notice(sentenceOf(error), 'bad');
      return { ok: false, error: sentenceOf(error) };
    }
  }

  async function readFile(file) {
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

  // ---------------------------------------------------------------- painting

  let area = null;
  let chooser = null;

  function paintExport() {
    const count = selectedOnBoard().length;
    for (const family of FAMILIES) {
      const rows = EXPORT_ROWS.filter((r) => r.family === family.id);
      if (rows.length === 0) continue;
      const group = el(doc, 'div', 'export-family', { 'data-family': family.id });
      const heading = el(doc, 'h3', 'export-family-title');
      heading.textContent = family.heading;
      group.append(heading);
      for (const r of rows) {
        const button = el(doc, 'button', 'export-row', { type: 'button', 'data-export': r.id });
        const label = el(doc, 'span', 'export-row-label');
        label.textContent = r.label;
        const text = el(doc, 'span', 'export-row-text');
        text.append(label);
        if (r.needsSelection) {
          const second = el(doc, 'span', 'export-row-note');
          second.textContent =
            count === 0 ? 'select cards first' : `${count} ${plural(count, 'card', 'cards')} selected`;
          text.append(second);
          button.disabled = count === 0;
        }
        const tag = el(doc, 'span', 'export-row-ext');
        tag.textContent = r.ext;
        button.append(text, busyRing(`Exporting ${r.label}`, doc), tag);
        button.addEventListener('click', () => fire(r.id, button));
        group.append(button);
      }
      body.append(group);
    }
  }

  function paintImport() {
    const heading = el(doc, 'h3', 'export-family-title');
    heading.textContent = STRINGS.importTitle;
    area = el(doc, 'textarea', 'export-import-text', {
      rows: '4',
      placeholder: 'Paste headings or a bulleted list…',
      spellcheck: 'false',
      'aria-label': STRINGS.importTitle,
    });
    chooser = el(doc, 'input', '', { type: 'file', accept: IMPORT_ACCEPT, hidden: '' });
    const choose = el(doc, 'button', 'btn export-choose', { type: 'button' });
    choose.textContent = 'Choose a text file…';
    const go = el(doc, 'button', 'btn btn-primary export-import', { type: 'button' });
    go.textContent = 'Import';
    const actions = el(doc, 'div', 'export-import-actions');
    actions.append(choose, go);
    choose.addEventListener('click', () => chooser.click());
    go.addEventListener('click', async () => {
      const result = await importText(area.value);
      if (result.ok) area.value = '';
    });
    chooser.addEventListener('change', async () => {
      const file = chooser.files?.[0];
      chooser.value = '';
      if (!file) return;
      try {
        const { text, truncated } = await readFile(file);
        area.value = text;
        const result = await importText(text, { truncated });
        if (result.ok) area.value = '';
      } catch (error) {
        notice(sentenceOf(error), 'bad');
      }
    });
    body.append(heading, area, actions, chooser);
  }

  function paint() {
    const keep = door === 'import' && area ? area.value : '';
    body.replaceChildren();
    area = null;
    chooser = null;
    title.textContent = door === 'import' ? 'IMPORT' : STRINGS.exportTitle;
    closeButton.setAttribute('aria-label', door === 'import' ? 'Close import' : 'Close export');
    foot.textContent =
      door === 'import' ? 'import lands as one undoable step' : 'every row is written from the board as it stands';
    if (door === 'import') {
      paintImport();
      area.value = keep;
    } else paintExport();
  }

  // ---------------------------------------------------------------- opening and closing

  const onKey = (event) => {
    if (!open || event.key !== 'Escape' || dialogIsOpen()) return;
    event.preventDefault();
    event.stopPropagation();
    close();
  };

  function anchor() {
    return doc.querySelector('[data-chrome-key="menu-file"]');
  }

  function place() {
    const at = anchor();
    if (!at) {
      positioner?.destroy();
      positioner = null;
      panel.hidden = false;
      return;
    }
    if (!positioner) {
      positioner = createPositioner({
        anchor: at,
        surface: panel,
        placement: 'bottom-start',
        gap: PANEL_GAP,
        maxWidth: PANEL_MAX_W,
        dismissible: true,
        isInside: (target) =>
          Boolean(
            target?.closest?.(".modal-back, .menu-surface, [data-notice], [data-picker], [data-chrome-layer='dialog']"),
          ),
        onClose: (reason) => {
          positioner = null;
          if (reason === 'outside' || reason === 'detached') close();
        },
      });
    }
    if (positioner.isOpen()) positioner.reposition();
    else positioner.open();
  }

  function openPanel(which = 'export') {
    const nextDoor = which === 'import' ? 'import' : 'export';
    if (!open) {
      returnFocus = doc.activeElement instanceof win.HTMLElement ? doc.activeElement : null;
      doc.addEventListener('keydown', onKey, true);
    }
    const changed = door !== nextDoor;
    door = nextDoor;
    open = true;
    panel.setAttribute('data-door', door);
    if (changed && area) area.value = '';
    paint();
    panel.hidden = false;
    place();
    if (door === 'import') area?.focus();
  }

  function close() {
    if (!open) return;
    open = false;
    doc.removeEventListener('keydown', onKey, true);
    const p = positioner;
    positioner = null;
    p?.destroy();
    panel.hidden = true;
    const back = returnFocus;
    returnFocus = null;
    if (back && back.isConnected) back.focus();
  }

  // ---------------------------------------------------------------- bus and commands

  closeButton.addEventListener('click', () => close());

  const unsubscribe = [
    store.on('export-open', () => openPanel('export')),
    store.on('import-open', () => openPanel('import')),
    store.on('export-run', (p) => {
      if (typeof p?.id === 'string') fire(p.id, body.querySelector(`[data-export="${CSS.escape(p.id)}"]`));
    }),
    store.on('import-text', (p) => importText(p?.text, { parentId: p?.parentId })),
    store.on('export-image', async (p) => {
      try {
        const { pictureExportMedia } = await import('../media/media-picture-export.js');
        const result = await exportImagePNG(store, p?.nodeId, pictureExportMedia(), win);
        if (result?.via === 'cancelled') return;
        notice(result?.name ? `${result.name} written.` : 'Picture PNG written.', 'ok');
      } catch (error) {
        notice(sentenceOf(error), 'bad');
      }
    }),
    store.on('selection', () => {
      if (open && door === 'export') {
        paint();
        positioner?.reposition();
      }
    }),
  ];

  function commands() {
    const list = EXPORT_ROWS.map((r) => ({
      id: `export.${r.id}`,
      label: r === PRINT_ROW ? r.label : `Export: ${r.label}`,
      group: 'Export',
      hint: r.ext,
      run: () => fire(r.id, null),
    }));
    list.push({
      id: 'import.outline',
      label: STRINGS.importTitle,
      group: 'Import',
      run: () => store.emit('import-open'),
    });
    return list;
  }

  function destroy() {
    close();
    for (const off of unsubscribe) off();
    panel.remove();
    panels.delete(store);
  }

  const api = Object.freeze({
    element: panel,
    open: openPanel,
    close,
    isOpen: () => open,
    run,
    fire,
    runBundle,
    importText,
    commands,
    destroy,
  });
  panels.set(store, api);
  return api;
}

export const mount = mountExport;
