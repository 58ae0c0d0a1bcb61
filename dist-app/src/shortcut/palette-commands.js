// The palette's own commands: layout modes, the view, undo and redo, adding a child or a sibling
// beside the selected card, deleting the selection (asking first when it is more than one
// thing), saving (said only once the write has landed), a snapshot, the exports and the search.
// Each is handed the palette's state record.

import { LAYOUT_MODES } from '../layout/layout-modes.js';
import { formatKeys, platformIsMac } from './shortcut-combo.js';
import { makeNode, removeShape, removeSubtree, subtreeIds } from '../model/model.js';
import { nextTheme } from '../theme/themes.js';
import { cycleTheme } from '../theme/theme-apply.js';
import { messageOf } from '../app/registry.js';
import { finite, hasOwn } from '../common/plain.js';
import { dedupeCommands } from './palette-filter.js';

export const ZOOM_FACTOR = 1.2;
// Where new cards go, in world pixels, and a card's height when it was never measured.
const CHILD_DX = 24;
const CHILD_GAP = 32;
const CHILD_STEP = 40;
const SIBLING_GAP = 16;
const UNMEASURED_H = 44;

export const PALETTE_TEXTS = Object.freeze({
  label: 'Command palette',
  placeholder: 'Type a command…',
  foot: '↑↓ move · ↵ run · esc close',
  none: 'No command by that name.',
  nothingToUndo: 'Nothing left to undo.',
  nothingToRedo: 'Nothing to redo.',
  childNeedsParent: 'Select a card first — a child needs a parent.',
  siblingNeedsCard: 'Select a card first — a sibling needs one to sit beside.',
  nothingSelected: 'Nothing is selected.',
  saved: 'Saved.',
  failed: (label, message) => `"${label}" failed: ${message}`,
});

const keysFor = (binding) => formatKeys(binding, platformIsMac());
const plural = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;

function anchorCard(store) {
  const nodes = store.doc?.nodes ?? {};
  for (const id of store.selection ?? []) if (hasOwn(nodes, id)) return id;
  const roots = Array.isArray(store.doc?.roots) ? store.doc.roots : [];
  return roots.find((id) => hasOwn(nodes, id)) ?? null;
}

function heightOf(pl, id) {
  const size = typeof pl.renderer?.measure === 'function' ? pl.renderer.measure(id) : null;
  return finite(size?.h) && size.h > 0 ? size.h : UNMEASURED_H;
}

function addCard(pl, kind) {
  const { store } = pl;
  const at = anchorCard(store);
  if (at === null) {
    pl.say(kind === 'child' ? PALETTE_TEXTS.childNeedsParent : PALETTE_TEXTS.siblingNeedsCard);
    return null;
  }
  const card = store.doc.nodes[at];
  const x = finite(card.x) ? card.x : 0;
  const y = finite(card.y) ? card.y : 0;
  const kids = Array.isArray(card.kids) ? card.kids.length : 0;
  const seat =
    kind === 'child'
      ? { parentId: at, x: x + CHILD_DX, y: y + heightOf(pl, at) + CHILD_GAP + CHILD_STEP * kids }
      : {
          parentId: hasOwn(store.doc.nodes, card.parentId) ? card.parentId : null,
          x,
          y: y + heightOf(pl, at) + SIBLING_GAP,
        };
  let id = null;
  store.mutate(kind === 'child' ? 'add child' : 'add sibling', (d) => {
    id = makeNode(d, { type: 'concept', text: '', ...seat }).id;
  });
  if (id !== null) store.setSelection([id]);
  return id;
}

// The selected cards with their branches, and the picked shapes.
async function deleteSelection(pl) {
  const { store } = pl;
  const board = store.doc;
  const nodes = board?.nodes ?? {};
  const shapes = board?.shapes ?? {};
  const cards = [...(store.selection ?? [])].filter((id) => hasOwn(nodes, id));
  const picked = [...(store.shapeSelection ?? [])].filter((id) => hasOwn(shapes, id));
  if (cards.length === 0 && picked.length === 0) {
    pl.say(PALETTE_TEXTS.nothingSelected);
    return false;
  }
  const branch = new Set();
  for (const id of cards) for (const k of subtreeIds(board, id)) branch.add(k);
  if (branch.size + picked.length > 1) {
    const what =
      picked.length === 0
        ? plural(branch.size, 'card')
        : branch.size === 0
          ? plural(picked.length, 'shape')
          : `${plural(branch.size, 'card')} and ${plural(picked.length, 'shape')}`;
    const yes = await pl.confirm({
      title: `Delete ${what}?`,
      body: `The selection and everything under it goes. ${keysFor('Ctrl/Cmd+Z')} puts it back.`,
      danger: true,
    });
    if (!yes) return false;
  }
  store.mutate('delete selection', (d) => {
    for (const id of cards) if (hasOwn(d.nodes, id)) removeSubtree(d, id);
    for (const id of picked) removeShape(d, id);
  });
  store.setSelection([]);
  store.setShapeSelection?.([]);
  return true;
}

// Said "Saved." only once the write has landed; a failure is said as it is.
async function saveNow(pl) {
  const { store, say } = pl;
  let outcome;
  try {
    outcome = await pl.save(store.doc);
  } catch (error) {
    outcome = { ok: false, message: messageOf(error, 'something went wrong') };
  }
  if (!outcome || outcome.ok !== true) {
    say(outcome?.message || 'This board could not be saved.', 'bad');
    return false;
  }
  store.emit('saved', { at: new Date().toISOString() });
  say(PALETTE_TEXTS.saved, 'ok');
  return true;
}

function theme(store) {
  if (store.hasListener?.('theme-pick')) store.emit('theme-pick', { theme: nextTheme(store.doc?.settings?.theme) });
  else cycleTheme(store.doc);
}

const cmd = (id, label, group, hint, run) => ({ id, label, group, hint, run });

// The palette's list: the commands handed in first, then the layout rows, the palette's own and
// the export rows, without repeats.
export function paletteCommands(pl) {
  const { store, renderer, onLayout, exporter, commands, say } = pl;
  const emit =
    (event, payload = {}) =>
    () =>
      store.emit(event, payload);
  const layoutRows =
    typeof onLayout === 'function'
      ? LAYOUT_MODES.map((mode) => cmd(`layout.${mode}`, `Layout: ${mode}`, 'Layout', '', () => onLayout(mode)))
      : [];
  const exportRows = typeof exporter?.commands === 'function' ? exporter.commands() : [];
  return dedupeCommands([
    ...(Array.isArray(commands) ? commands : []),
    ...layoutRows,
    cmd('view.fit', 'Fit to screen', 'View', '0', () => renderer?.fit?.()),
    cmd('view.zoomIn', 'Zoom in', 'View', '+', () => renderer?.zoomBy?.(ZOOM_FACTOR)),
    cmd('view.zoomOut', 'Zoom out', 'View', '-', () => renderer?.zoomBy?.(1 / ZOOM_FACTOR)),
    cmd('view.theme', 'Next theme', 'View', '', () => theme(store)),
    cmd('edit.undo', 'Undo', 'Edit', keysFor('Ctrl/Cmd+Z'), () => {
      if (!store.undo() && !store.canUndo()) say(PALETTE_TEXTS.nothingToUndo);
    }),
    cmd('edit.redo', 'Redo', 'Edit', keysFor('Ctrl/Cmd+Y'), () => {
      if (!store.redo() && !store.canRedo()) say(PALETTE_TEXTS.nothingToRedo);
    }),
    cmd('node.addChild', 'Add child node', 'Node', 'Tab', () => addCard(pl, 'child')),
    cmd('node.addSibling', 'Add sibling node', 'Node', 'Enter', () => addCard(pl, 'sibling')),
    cmd('node.delete', 'Delete selection', 'Node', 'Del', () => deleteSelection(pl)),
    cmd('file.save', 'Save now', 'File', keysFor('Ctrl/Cmd+S'), () => saveNow(pl)),
    // Nothing takes a checkpoint on "snapshot-take": the row also asks the history for one.
    cmd('file.snapshot', 'Take a snapshot', 'File', '', () => {
      store.emit('snapshot-take', {});
      store.emit('history-mark', {});
    }),
    ...exportRows,
    cmd('export.panel', 'Export…', 'Export', '', emit('export-open')),
    cmd('open.search', 'Find a node', 'Open', keysFor('Ctrl/Cmd+F'), emit('search-open')),
  ]);
}
