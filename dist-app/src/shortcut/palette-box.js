// The palette's box: a field that filters the list as it is typed in, arrow keys that move
// through the rows (the field keeps the focus), Enter or a click that runs a row, Escape that
// closes it; the focus goes back where it was. Each is handed the palette's state record.

import { createListbox } from '../menu/menu-listbox.js';
import {
  claimOwner,
  createPositioner,
  fillRows,
  keepRowInView,
  makeSurface,
  markRows,
  pointAnchor,
  releaseOwnerIfHeld,
} from '../menu/menu-foundation.js';
import { messageOf } from '../app/registry.js';
import { filterCommands } from './palette-filter.js';
import { PALETTE_TEXTS } from './palette-commands.js';

export const PALETTE_OWNER = 'palette';
const LIST_KEYS = new Set(['ArrowDown', 'ArrowUp', 'Home', 'End', 'PageDown', 'PageUp', 'Enter']);

export function run(pl, id) {
  const c = pl.byId.get(id);
  if (!c) return Promise.resolve(undefined);
  close(pl);
  const failed = (error) => pl.say(PALETTE_TEXTS.failed(c.label, messageOf(error, 'something went wrong')), 'bad');
  try {
    return Promise.resolve(c.run()).catch(failed);
  } catch (error) {
    failed(error);
    return Promise.resolve(undefined);
  }
}

function filter(pl) {
  const { box } = pl;
  if (!box) return;
  const rows = filterCommands(pl.list, box.field.value);
  box.model.setOptions(rows);
  box.model.setActive(rows.length ? 0 : -1);
  if (rows.length === 0) {
    const empty = pl.doc.createElement('p');
    empty.className = 'palette-empty';
    empty.textContent = PALETTE_TEXTS.none;
    box.list.replaceChildren(empty);
    box.rows = [];
  } else {
    box.list.replaceChildren();
    box.rows = fillRows(box.list, box.model.snapshot().options, box.surface.id);
  }
  paintActive(box);
  box.positioner.reposition();
}

function paintActive(box) {
  const row = markRows(box.rows, box.model.snapshot());
  if (row) {
    box.list.setAttribute('aria-activedescendant', row.id);
    keepRowInView(box.list, row);
  } else {
    box.list.removeAttribute('aria-activedescendant');
  }
}

function onFieldKey(pl, event) {
  const { box } = pl;
  if (event.isComposing || !box) return;
  if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    close(pl);
    return;
  }
  if (!LIST_KEYS.has(event.key)) return;
  event.preventDefault();
  event.stopPropagation();
  const answer = box.model.handleKey(event, Date.now());
  box.model.open();
  if (answer.action === 'select' && answer.selection?.id) {
    run(pl, answer.selection.id);
    return;
  }
  paintActive(box);
}

function buildElements(doc) {
  const surface = makeSurface(doc, 'menu-palette', 'dialog');
  surface.setAttribute('aria-label', PALETTE_TEXTS.label);
  const field = doc.createElement('input');
  field.className = 'palette-field';
  field.type = 'text';
  field.placeholder = PALETTE_TEXTS.placeholder;
  field.setAttribute('aria-label', PALETTE_TEXTS.label);
  field.setAttribute('autocomplete', 'off');
  field.spellcheck = false;
  const listEl = doc.createElement('div');
  listEl.className = 'palette-list';
  listEl.setAttribute('role', 'listbox');
  listEl.setAttribute('aria-label', 'Commands');
  const foot = doc.createElement('div');
  foot.className = 'palette-foot';
  foot.textContent = PALETTE_TEXTS.foot;
  surface.append(field, listEl, foot);
  return { surface, field, listEl };
}

function build(pl) {
  const { doc, win } = pl;
  const { surface, field, listEl } = buildElements(doc);
  // The list never takes the focus: the field keeps it.
  listEl.addEventListener('pointerdown', (event) => event.preventDefault());
  listEl.addEventListener('mousedown', (event) => event.preventDefault());
  listEl.addEventListener('click', (event) => {
    const row = event.target?.closest?.('.menu-option');
    if (row && listEl.contains(row)) run(pl, row.getAttribute('data-option-id'));
  });
  field.addEventListener('input', () => filter(pl));
  field.addEventListener('keydown', (event) => onFieldKey(pl, event));
  const anchor = pointAnchor({ x: win.innerWidth / 2, y: win.innerHeight / 2 }, doc);
  const positioner = createPositioner({
    anchor,
    surface,
    placement: 'center',
    keepTop: true,
    minWidth: 320,
    maxWidth: 560,
    maxHeight: 520,
    dismissible: true,
    onDismiss: () => close(pl),
  });
  const model = createListbox({ options: [] });
  model.open();
  const handle = { anchor, destroy: () => close(pl) };
  return { surface, field, list: listEl, anchor, positioner, model, rows: [], handle, returnFocus: null };
}

export function open(pl) {
  const { doc } = pl;
  if (pl.box) {
    pl.box.field.select();
    return;
  }
  const focused = doc.activeElement;
  const box = build(pl);
  pl.box = box;
  box.returnFocus = focused && focused !== doc.body && typeof focused.focus === 'function' ? focused : null;
  claimOwner(PALETTE_OWNER, box.handle);
  box.field.value = '';
  box.positioner.open();
  filter(pl);
  box.field.focus();
}

export function close(pl) {
  if (!pl.box) return;
  const b = pl.box;
  pl.box = null;
  releaseOwnerIfHeld(PALETTE_OWNER, b.handle);
  b.model.close();
  b.positioner.destroy();
  b.surface.remove();
  b.anchor.remove();
  if (b.returnFocus && b.returnFocus.isConnected) b.returnFocus.focus();
}
