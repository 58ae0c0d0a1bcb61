// The command palette: a centred box that finds a command by typing part of its name and runs
// it: layout modes, the view, undo and redo, adding and deleting cards, saving, a snapshot,
// every export and the search. It opens through the shortcut command "palette.open" and the
// bus event "palette-open".

import { LAYOUT_MODES } from '../layout/layout-modes.js';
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
import { offerOwnHandler } from './shortcuts.js';
import { formatKeys, platformIsMac } from './shortcut-combo.js';
import { makeNode, removeShape, removeSubtree, subtreeIds } from '../model/model.js';
import { nextTheme } from '../theme/themes.js';
import { cycleTheme } from '../theme/theme-apply.js';
import { requestConfirm } from '../history/snapshots.js';
import { messageOf } from '../app/registry.js';
import { finite, hasOwn } from '../common/plain.js';

export const PALETTE_OWNER = 'palette';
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

// "..." and "…" read alike: a user types three full stops for the ellipsis every "Export…" ends in.
function norm(text) {
  return String(text ?? '')
    .toLowerCase()
    .replace(/\u2026/g, '...')
    .replace(/\s+/g, ' ')
    .trim();
}

/**
 * Lower is better; null when a word of the query is missing. Each word adds its first place in
 * the haystack, less 8 when the haystack starts with it. No words: 0.
 */
export function scoreCommand(haystack, query) {
  const hay = norm(haystack);
  const words = norm(query).split(' ').filter(Boolean);
  let score = 0;
  for (const word of words) {
    const at = hay.indexOf(word);
    if (at < 0) return null;
    score += at - (hay.startsWith(word) ? 8 : 0);
  }
  return score;
}

/** Commands with a label and a run, the first of each id and of each label. */
export function dedupeCommands(commands) {
  const ids = new Set();
  const labels = new Set();
  const out = [];
  for (const c of Array.isArray(commands) ? commands : []) {
    if (!c || typeof c !== 'object' || typeof c.run !== 'function') continue;
    const label = typeof c.label === 'string' ? c.label.trim() : '';
    if (!label) continue;
    const key = typeof c.id === 'string' && c.id ? c.id : norm(label);
    if (ids.has(key) || labels.has(norm(label))) continue;
    ids.add(key);
    labels.add(norm(label));
    out.push({
      id: key,
      label,
      group: typeof c.group === 'string' ? c.group : '',
      hint: typeof c.hint === 'string' ? c.hint : '',
      run: c.run,
    });
  }
  return out;
}

/** The rows of the list for a query: matches best first (in list order without a query). */
export function filterCommands(commands, query) {
  const q = String(query ?? '').trim();
  const scored = [];
  commands.forEach((c, i) => {
    const score = scoreCommand(`${c.label} ${c.group}`, q);
    if (score !== null) scored.push({ c, score, i });
  });
  if (q) scored.sort((a, b) => a.score - b.score || a.c.label.localeCompare(b.c.label));
  let group = null;
  return scored.map(({ c }, at) => {
    const row = { id: c.id, label: q && c.group ? `${c.label}  ·  ${c.group}` : c.label, hint: c.hint };
    if (!q && c.group && c.group !== group && at > 0) row.separatorBefore = true;
    group = c.group;
    return row;
  });
}

async function saveByProjects(doc) {
  const { saveProjectSettled, UNTITLED } = await import('../storage/projects.js');
  const name =
    typeof doc?.settings?.name === 'string' && doc.settings.name.trim() ? doc.settings.name.trim() : UNTITLED;
  return saveProjectSettled(doc, name);
}

/**
 * Mounts the palette. `onLayout(mode)` runs the page's layout action; `commands` come first in
 * the list; `exporter` lists the export rows (`commands()`); `save(doc)` answers {ok, message}
 * once the board's write has landed or failed; `confirm(request)` asks before a large delete.
 */
export function mountPalette({
  store,
  renderer = null,
  onLayout = null,
  commands = [],
  exporter = null,
  save = saveByProjects,
  confirm = (request) => requestConfirm(store, request),
  doc = globalThis.document,
} = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('mountPalette needs { store }.');
  const win = doc.defaultView;
  const say = (text, kind) => store.emit('notice', kind ? { text, kind } : { text });

  // ---------------------------------------------------------------- the commands
  function anchorCard() {
    const nodes = store.doc?.nodes ?? {};
    for (const id of store.selection ?? []) if (hasOwn(nodes, id)) return id;
    const roots = Array.isArray(store.doc?.roots) ? store.doc.roots : [];
    return roots.find((id) => hasOwn(nodes, id)) ?? null;
  }

  function heightOf(id) {
    const size = typeof renderer?.measure === 'function' ? renderer.measure(id) : null;
    return finite(size?.h) && size.h > 0 ? size.h : UNMEASURED_H;
  }

  function addCard(kind) {
    const at = anchorCard();
    if (at === null) {
      say(kind === 'child' ? PALETTE_TEXTS.childNeedsParent : PALETTE_TEXTS.siblingNeedsCard);
      return null;
    }
    const card = store.doc.nodes[at];
    const x = finite(card.x) ? card.x : 0;
    const y = finite(card.y) ? card.y : 0;
    const kids = Array.isArray(card.kids) ? card.kids.length : 0;
    const seat =
      kind === 'child'
        ? { parentId: at, x: x + CHILD_DX, y: y + heightOf(at) + CHILD_GAP + CHILD_STEP * kids }
        : {
            parentId: hasOwn(store.doc.nodes, card.parentId) ? card.parentId : null,
            x,
            y: y + heightOf(at) + SIBLING_GAP,
          };
    let id = null;
    store.mutate(kind === 'child' ? 'add child' : 'add sibling', (d) => {
      id = makeNode(d, { type: 'concept', text: '', ...seat }).id;
    });
    if (id !== null) store.setSelection([id]);
    return id;
  }

  // The selected cards with their branches, and the picked shapes.
  async function deleteSelection() {
    const board = store.doc;
    const nodes = board?.nodes ?? {};
    const shapes = board?.shapes ?? {};
    const cards = [...(store.selection ?? [])].filter((id) => hasOwn(nodes, id));
    const picked = [...(store.shapeSelection ?? [])].filter((id) => hasOwn(shapes, id));
    if (cards.length === 0 && picked.length === 0) {
      say(PALETTE_TEXTS.nothingSelected);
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
      const yes = await confirm({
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
  async function saveNow() {
    let outcome;
    try {
      outcome = await save(store.doc);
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

  function theme() {
    if (store.hasListener?.('theme-pick')) store.emit('theme-pick', { theme: nextTheme(store.doc?.settings?.theme) });
    else cycleTheme(store.doc);
  }

  const emit =
    (event, payload = {}) =>
    () =>
      store.emit(event, payload);
  const cmd = (id, label, group, hint, run) => ({ id, label, group, hint, run });
  const layoutRows =
    typeof onLayout === 'function'
      ? LAYOUT_MODES.map((mode) => cmd(`layout.${mode}`, `Layout: ${mode}`, 'Layout', '', () => onLayout(mode)))
      : [];
  const exportRows = typeof exporter?.commands === 'function' ? exporter.commands() : [];
  const list = dedupeCommands([
    ...(Array.isArray(commands) ? commands : []),
    ...layoutRows,
    cmd('view.fit', 'Fit to screen', 'View', '0', () => renderer?.fit?.()),
    cmd('view.zoomIn', 'Zoom in', 'View', '+', () => renderer?.zoomBy?.(ZOOM_FACTOR)),
    cmd('view.zoomOut', 'Zoom out', 'View', '-', () => renderer?.zoomBy?.(1 / ZOOM_FACTOR)),
    cmd('view.theme', 'Next theme', 'View', '', theme),
    cmd('edit.undo', 'Undo', 'Edit', keysFor('Ctrl/Cmd+Z'), () => {
      if (!store.undo() && !store.canUndo()) say(PALETTE_TEXTS.nothingToUndo);
    }),
    cmd('edit.redo', 'Redo', 'Edit', keysFor('Ctrl/Cmd+Y'), () => {
      if (!store.redo() && !store.canRedo()) say(PALETTE_TEXTS.nothingToRedo);
    }),
    cmd('node.addChild', 'Add child node', 'Node', 'Tab', () => addCard('child')),
    cmd('node.addSibling', 'Add sibling node', 'Node', 'Enter', () => addCard('sibling')),
    cmd('node.delete', 'Delete selection', 'Node', 'Del', () => deleteSelection()),
    cmd('file.save', 'Save now', 'File', keysFor('Ctrl/Cmd+S'), () => saveNow()),
    // Nothing takes a checkpoint on "snapshot-take": the row also asks the history for one.
    cmd('file.snapshot', 'Take a snapshot', 'File', '', () => {
      store.emit('snapshot-take', {});
      store.emit('history-mark', {});
    }),
    ...exportRows,
    cmd('export.panel', 'Export…', 'Export', '', emit('export-open')),
    cmd('open.search', 'Find a node', 'Open', keysFor('Ctrl/Cmd+F'), emit('search-open')),
  ]);
  const byId = new Map(list.map((c) => [c.id, c]));

  // ---------------------------------------------------------------- running
  function run(id) {
    const c = byId.get(id);
    if (!c) return Promise.resolve(undefined);
    close();
    const failed = (error) => say(PALETTE_TEXTS.failed(c.label, messageOf(error, 'something went wrong')), 'bad');
    try {
      return Promise.resolve(c.run()).catch(failed);
    } catch (error) {
      failed(error);
      return Promise.resolve(undefined);
    }
  }

  // ---------------------------------------------------------------- the box
  let box = null;

  function filter() {
    if (!box) return;
    const rows = filterCommands(list, box.field.value);
    box.model.setOptions(rows);
    box.model.setActive(rows.length ? 0 : -1);
    if (rows.length === 0) {
      const empty = doc.createElement('p');
      empty.className = 'palette-empty';
      empty.textContent = PALETTE_TEXTS.none;
      box.list.replaceChildren(empty);
      box.rows = [];
    } else {
      box.list.replaceChildren();
      box.rows = fillRows(box.list, box.model.snapshot().options, box.surface.id);
    }
    paintActive();
    box.positioner.reposition();
  }

  function paintActive() {
    const row = markRows(box.rows, box.model.snapshot());
    if (row) {
      box.list.setAttribute('aria-activedescendant', row.id);
      keepRowInView(box.list, row);
    } else {
      box.list.removeAttribute('aria-activedescendant');
    }
  }

  const LIST_KEYS = new Set(['ArrowDown', 'ArrowUp', 'Home', 'End', 'PageDown', 'PageUp', 'Enter']);

  function onFieldKey(event) {
    if (event.isComposing || !box) return;
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      close();
      return;
    }
    if (!LIST_KEYS.has(event.key)) return;
    event.preventDefault();
    event.stopPropagation();
    const answer = box.model.handleKey(event, Date.now());
    box.model.open();
    if (answer.action === 'select' && answer.selection?.id) {
      run(answer.selection.id);
      return;
    }
    paintActive();
  }

  function build() {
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
    // The list never takes the focus: the field keeps it.
    listEl.addEventListener('pointerdown', (event) => event.preventDefault());
    listEl.addEventListener('mousedown', (event) => event.preventDefault());
    listEl.addEventListener('click', (event) => {
      const row = event.target?.closest?.('.menu-option');
      if (row && listEl.contains(row)) run(row.getAttribute('data-option-id'));
    });
    field.addEventListener('input', () => filter());
    field.addEventListener('keydown', onFieldKey);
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
      onDismiss: () => close(),
    });
    const model = createListbox({ options: [] });
    model.open();
    const handle = { anchor, destroy: () => close() };
    return { surface, field, list: listEl, anchor, positioner, model, rows: [], handle, returnFocus: null };
  }

  function open() {
    if (box) {
      box.field.select();
      return;
    }
    const focused = doc.activeElement;
    box = build();
    box.returnFocus = focused && focused !== doc.body && typeof focused.focus === 'function' ? focused : null;
    claimOwner(PALETTE_OWNER, box.handle);
    box.field.value = '';
    box.positioner.open();
    filter();
    box.field.focus();
  }

  function close() {
    if (!box) return;
    const b = box;
    box = null;
    releaseOwnerIfHeld(PALETTE_OWNER, b.handle);
    b.model.close();
    b.positioner.destroy();
    b.surface.remove();
    b.anchor.remove();
    if (b.returnFocus && b.returnFocus.isConnected) b.returnFocus.focus();
  }

  const stop = store.on('palette-open', () => open());
  const withdraw = offerOwnHandler('palette', 'palette.open', () => open());

  return Object.freeze({
    open,
    close,
    toggle: () => (box ? close() : open()),
    isOpen: () => box !== null,
    element: () => box?.surface ?? null,
    commands: () => list.map(({ id, label, group }) => ({ id, label, group })),
    run,
    destroy() {
      close();
      stop();
      withdraw?.();
    },
  });
}
