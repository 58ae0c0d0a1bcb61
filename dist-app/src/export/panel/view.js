// The export panel painted (its rows by family, or the import box) and opened under the File
// menu's button, or closed with the focus handed back.
import { STRINGS } from '../core.js';
import { busyRing } from '../../common/busy-ring.js';
import { createPositioner } from '../../menu/menu-foundation.js';
import { dialogIsOpen } from '../../menu/menu-dialog.js';
import { EXPORT_ROWS, FAMILIES, IMPORT_ACCEPT, PANEL_GAP, PANEL_MAX_W, el, plural, sentenceOf } from './rows.js';
import { fire, importText, readFile, selectedOnBoard } from './run.js';

function exportButton(x, r, count) {
  const { doc } = x;
  const button = el(doc, 'button', 'export-row', { type: 'button', 'data-export': r.id });
  const label = el(doc, 'span', 'export-row-label');
  label.textContent = r.label;
  const text = el(doc, 'span', 'export-row-text');
  text.append(label);
  if (r.needsSelection) {
    const second = el(doc, 'span', 'export-row-note');
    second.textContent = count === 0 ? 'select cards first' : `${count} ${plural(count, 'card', 'cards')} selected`;
    text.append(second);
    button.disabled = count === 0;
  }
  const tag = el(doc, 'span', 'export-row-ext');
  tag.textContent = r.ext;
  button.append(text, busyRing(`Exporting ${r.label}`, doc), tag);
  button.addEventListener('click', () => fire(x, r.id, button));
  return button;
}

function paintExport(x) {
  const { doc } = x;
  const count = selectedOnBoard(x.store).length;
  for (const family of FAMILIES) {
    const rows = EXPORT_ROWS.filter((r) => r.family === family.id);
    if (rows.length === 0) continue;
    const group = el(doc, 'div', 'export-family', { 'data-family': family.id });
    const heading = el(doc, 'h3', 'export-family-title');
    heading.textContent = family.heading;
    group.append(heading);
    for (const r of rows) group.append(exportButton(x, r, count));
    x.ui.body.append(group);
  }
}

// A text file chosen is read into the box and imported; a refusal is told.
async function importChosen(x) {
  const { chooser } = x;
  const file = chooser.files?.[0];
  chooser.value = '';
  if (!file) return;
  try {
    const { text, truncated } = await readFile(file);
    x.area.value = text;
    const result = await importText(x, text, { truncated });
    if (result.ok) x.area.value = '';
  } catch (error) {
    x.notice(sentenceOf(error), 'bad');
  }
}

function paintImport(x) {
  const { doc } = x;
  const heading = el(doc, 'h3', 'export-family-title');
  heading.textContent = STRINGS.importTitle;
  const area = el(doc, 'textarea', 'export-import-text', {
    rows: '4',
    placeholder: 'Paste headings or a bulleted list…',
    spellcheck: 'false',
    'aria-label': STRINGS.importTitle,
  });
  const chooser = el(doc, 'input', '', { type: 'file', accept: IMPORT_ACCEPT, hidden: '' });
  x.area = area;
  x.chooser = chooser;
  const choose = el(doc, 'button', 'btn export-choose', { type: 'button' });
  choose.textContent = 'Choose a text file…';
  const go = el(doc, 'button', 'btn btn-primary export-import', { type: 'button' });
  go.textContent = 'Import';
  const actions = el(doc, 'div', 'export-import-actions');
  actions.append(choose, go);
  choose.addEventListener('click', () => chooser.click());
  go.addEventListener('click', async () => {
    const result = await importText(x, area.value);
    if (result.ok) area.value = '';
  });
  chooser.addEventListener('change', () => importChosen(x));
  x.ui.body.append(heading, area, actions, chooser);
}

export function paint(x) {
  const { title, closeButton, foot, body } = x.ui;
  const importing = x.door === 'import';
  const keep = importing && x.area ? x.area.value : '';
  body.replaceChildren();
  x.area = null;
  x.chooser = null;
  title.textContent = importing ? 'IMPORT' : STRINGS.exportTitle;
  closeButton.setAttribute('aria-label', importing ? 'Close import' : 'Close export');
  foot.textContent = importing
    ? 'import lands as one undoable step'
    : 'every row is written from the board as it stands';
  if (importing) {
    paintImport(x);
    x.area.value = keep;
  } else paintExport(x);
}

// ---------------------------------------------------------------- opening and closing

function place(x) {
  const { panel } = x.ui;
  const at = x.doc.querySelector('[data-chrome-key="menu-file"]');
  if (!at) {
    x.positioner?.destroy();
    x.positioner = null;
    panel.hidden = false;
    return;
  }
  if (!x.positioner) {
    x.positioner = createPositioner({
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
        x.positioner = null;
        if (reason === 'outside' || reason === 'detached') close(x);
      },
    });
  }
  if (x.positioner.isOpen()) x.positioner.reposition();
  else x.positioner.open();
}

export function openPanel(x, which = 'export') {
  const { doc, win } = x;
  const nextDoor = which === 'import' ? 'import' : 'export';
  if (!x.open) {
    x.returnFocus = doc.activeElement instanceof win.HTMLElement ? doc.activeElement : null;
    doc.addEventListener('keydown', x.onKey, true);
  }
  const changed = x.door !== nextDoor;
  x.door = nextDoor;
  x.open = true;
  x.ui.panel.setAttribute('data-door', x.door);
  if (changed && x.area) x.area.value = '';
  paint(x);
  x.ui.panel.hidden = false;
  place(x);
  if (x.door === 'import') x.area?.focus();
}

export function close(x) {
  if (!x.open) return;
  x.open = false;
  x.doc.removeEventListener('keydown', x.onKey, true);
  const p = x.positioner;
  x.positioner = null;
  p?.destroy();
  x.ui.panel.hidden = true;
  const back = x.returnFocus;
  x.returnFocus = null;
  if (back && back.isConnected) back.focus();
}

// Escape closes the panel, unless a dialog over it is the one it is meant for.
export function onKey(x, event) {
  if (!x.open || event.key !== 'Escape' || dialogIsOpen()) return;
  event.preventDefault();
  event.stopPropagation();
  close(x);
}
