// The export panel: every export row grouped by family, running a row, the bundle row's consent,
// the outline import box, and the bus events and palette commands that reach them.
//
// Every export is built from the board as it stands and handed to `writeExport`; nothing here
// changes the board except an import, which lands as one undoable step.
//
// The panel is one record (what is open, which door, its nodes, the import box) read and written
// by the named functions in panel/: the rows table, running rows and imports, and the view.

import { exportImagePNG } from './raster.js';
import { STRINGS } from './core.js';
import { EXPORT_ROWS, PRINT_ROW, el, panels, sentenceOf } from './panel/rows.js';
import { fire, importText, run, runBundle } from './panel/run.js';
import { close, onKey, openPanel, paint } from './panel/view.js';

export {
  FAMILIES,
  GENERATORS,
  PRINT_ROW,
  EXPORT_ROWS,
  IMPORT_CHAR_CAP,
  IMPORT_CONFIRM_OVER,
  PANEL_GAP,
  PANEL_MAX_W,
  IMPORT_ACCEPT,
} from './panel/rows.js';

function buildPanel(doc) {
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
  return { panel, title, closeButton, body, foot };
}

async function exportImage(x, p) {
  try {
    const { pictureExportMedia } = await import('../media/media-picture-export.js');
    const result = await exportImagePNG(x.store, p?.nodeId, pictureExportMedia(), x.win);
    if (result?.via === 'cancelled') return;
    x.notice(result?.name ? `${result.name} written.` : 'Picture PNG written.', 'ok');
  } catch (error) {
    x.notice(sentenceOf(error), 'bad');
  }
}

function listen(x) {
  const { store } = x;
  const { body } = x.ui;
  return [
    store.on('export-open', () => openPanel(x, 'export')),
    store.on('import-open', () => openPanel(x, 'import')),
    store.on('export-run', (p) => {
      if (typeof p?.id === 'string') fire(x, p.id, body.querySelector(`[data-export="${CSS.escape(p.id)}"]`));
    }),
    store.on('import-text', (p) => importText(x, p?.text, { parentId: p?.parentId })),
    store.on('export-image', (p) => exportImage(x, p)),
    store.on('selection', () => {
      if (x.open && x.door === 'export') {
        paint(x);
        x.positioner?.reposition();
      }
    }),
  ];
}

function commands(x) {
  const list = EXPORT_ROWS.map((r) => ({
    id: `export.${r.id}`,
    label: r === PRINT_ROW ? r.label : `Export: ${r.label}`,
    group: 'Export',
    hint: r.ext,
    run: () => fire(x, r.id, null),
  }));
  list.push({
    id: 'import.outline',
    label: STRINGS.importTitle,
    group: 'Import',
    run: () => x.store.emit('import-open'),
  });
  return list;
}

export function mountExport({ store, renderer, bundle = null, doc = globalThis.document } = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('mountExport needs { store }.');
  if (panels.has(store)) return panels.get(store);
  const x = {
    store,
    renderer,
    bundle,
    doc,
    win: doc.defaultView,
    measure: typeof renderer?.measure === 'function' ? (id) => renderer.measure(id) : null,
    notice: (text, kind) => store.emit('notice', kind ? { text, kind } : { text }),
    open: false,
    door: 'export',
    returnFocus: null,
    positioner: null,
    area: null,
    chooser: null,
    ui: buildPanel(doc),
  };
  x.onKey = (event) => onKey(x, event);
  x.ui.closeButton.addEventListener('click', () => close(x));
  const unsubscribe = listen(x);

  function destroy() {
    close(x);
    for (const off of unsubscribe) off();
    x.ui.panel.remove();
    panels.delete(store);
  }

  const api = Object.freeze({
    element: x.ui.panel,
    open: (which) => openPanel(x, which),
    close: () => close(x),
    isOpen: () => x.open,
    run: (id) => run(x, id),
    fire: (id, button) => fire(x, id, button),
    runBundle: () => runBundle(x),
    importText: (text, options) => importText(x, text, options),
    commands: () => commands(x),
    destroy,
  });
  panels.set(store, api);
  return api;
}

export const mount = mountExport;
