// The board command table: the actions behind the board's keys. Each entry that changes the
// board does so in one store mutation, so one key press is one undo step.
import { spawnSeat, seatSourcesOf, stagedModeOf, NEW_NODE_TYPE } from '../layout/spawn-seat.js';
import { organizeBranch, layoutBoard, writePatches, resolveSpacing, visibleSubtreeIds } from '../layout/layout.js';
import { formatCombo, platformIsMac } from '../shortcut/shortcut-combo.js';
import { nowIso } from '../model/model.js';

export const ZOOM_STEP = 1.2;
export const NEW_NODE_TEXT = 'New idea';

export const BOARD_COMMAND_KEYS = Object.freeze([
  'addChild',
  'addSibling',
  'rename',
  'deleteSelection',
  'sliceNode',
  'toggleCollapse',
  'selectAll',
  'selectSubtree',
  'selectSiblings',
  'selectNone',
  'navParent',
  'navChild',
  'navPrevSibling',
  'navNextSibling',
  'zoomIn',
  'zoomOut',
  'fit',
  'tidyBranch',
  'tidyBoard',
  'undo',
  'redo',
  'save',
]);

const has = (doc, id) => Object.hasOwn(doc?.nodes ?? {}, id);
const undoKey = () => formatCombo('Ctrl/Cmd+Z', platformIsMac());

/** Collapses (true), expands (false) or flips ("toggle") the cards with children; the count changed. */
export function applyCollapse(store, ids, next) {
  const doc = store.doc;
  const list = [...new Set(ids ?? [])].filter((id) => {
    const n = has(doc, id) ? doc.nodes[id] : null;
    if (!n || !Array.isArray(n.kids) || n.kids.length === 0) return false;
    return next === 'toggle' || (n.collapsed === true) !== Boolean(next);
  });
  if (!list.length) return 0;
  const base = next === 'toggle' ? 'toggle collapse' : next ? 'collapse' : 'expand';
  let changed = 0;
  store.mutate(list.length > 1 ? `${base} many` : base, (d) => {
    const at = nowIso();
    for (const id of list) {
      if (!has(d, id)) continue;
      const n = d.nodes[id];
      n.collapsed = next === 'toggle' ? n.collapsed !== true : Boolean(next);
      n.updatedAt = at;
      changed += 1;
    }
  });
  return changed;
}

/** Slices every card that has something to slice off; the number of cards made roots. */
export function applySlice(store, ids, { model, notify } = {}) {
  if (!model) return 0;
  const list = [...new Set(ids ?? [])].filter((id) => model.sliceCount(store.doc, id) > 0);
  if (!list.length) return 0;
  let made = 0;
  store.mutate(list.length > 1 ? 'slice nodes' : 'slice node', (d) => {
    for (const id of list) if (has(d, id)) made += model.sliceNode(d, id);
  });
  const lead = made === 1 ? '1 card is a root now' : `${made} cards are roots now`;
  notify?.(`${lead} — branches, comments and companions all came along. ${undoKey()} puts it back.`, 'ok');
  return made;
}

export function createBoardCommands({ store, renderer, selection, renamer, notify, confirm, model }) {
  // The commands' state record; the free functions below take it. `ops` is the board model,
  // null until it has loaded.
  const c = {
    store,
    renderer,
    selection,
    renamer,
    notify,
    confirm,
    ops: null,
    // Cards near the new one are read before the seat is sought, so it lands clear of them at
    // the sizes they are drawn at.
    seats: seatSourcesOf(renderer),
  };
  Promise.resolve(typeof model === 'function' ? model() : model).then((m) => {
    c.ops = m ?? null;
  });
  const nav = (direction) => () => selection.navigate(direction);
  const toggleCollapse = (ids) => applyCollapse(store, ids ?? [...store.selection], 'toggle');

  const table = {
    addChild: () => addCard(c, 'child'),
    addSibling: () => addCard(c, 'sibling'),
    rename: () => {
      if (selection.activeId != null) renamer.start(selection.activeId);
    },
    deleteSelection: () => deleteSelection(c),
    sliceNode: () => applySlice(store, [...store.selection], { model: c.ops, notify }),
    toggleCollapse: () => toggleCollapse(),
    selectAll: () => selection.selectAll(),
    selectSubtree: () => selection.selectSubtree(),
    selectSiblings: () => selection.selectSiblings(),
    selectNone: () => {
      selection.clear();
      store.setShapeSelection([]);
    },
    navParent: nav('parent'),
    navChild: nav('child'),
    navPrevSibling: nav('prev'),
    navNextSibling: nav('next'),
    zoomIn: () => renderer.zoomBy(ZOOM_STEP),
    zoomOut: () => renderer.zoomBy(1 / ZOOM_STEP),
    fit: () => renderer.fit(),
    tidyBranch: () => tidy(c, 'branch'),
    tidyBoard: () => tidy(c, 'board'),
    undo: () => store.undo(),
    redo: () => store.redo(),
    save: () => store.emit('save-now', {}),
  };
  return { table, toggleCollapse, deleteSelection: () => deleteSelection(c) };
}

function addCard(c, kind) {
  const { store, renderer, selection, ops } = c;
  const active = selection.activeId;
  if (!ops || active == null || !has(store.doc, active)) return;
  const parent = kind === 'child' ? active : store.doc.nodes[active].parentId;
  renderer.measureAhead?.(has(store.doc, parent) ? visibleSubtreeIds(store.doc, parent) : [active]);
  const seat = spawnSeat(store.doc, active, kind, { ...c.seats, type: NEW_NODE_TYPE });
  if (!seat) return;
  let id = null;
  store.mutate(kind === 'child' ? 'add child' : 'add sibling', (d) => {
    if (!has(d, active)) return;
    const parentId = kind === 'child' ? active : (d.nodes[active].parentId ?? null);
    id = ops.makeNode(d, { type: NEW_NODE_TYPE, text: NEW_NODE_TEXT, parentId, x: seat.x, y: seat.y }).id;
  });
  if (!id) return;
  selection.set([id]);
  c.renamer.startWhenReady(id, 12);
}

async function deleteSelection(c) {
  const { store, ops } = c;
  if (!ops) return;
  const doc = store.doc;
  const cards = [...store.selection].filter((id) => has(doc, id));
  const shapes = [...store.shapeSelection].filter((id) => Object.hasOwn(doc.shapes ?? {}, id));
  if (!cards.length && !shapes.length) return;
  const branch = new Set();
  for (const id of cards) for (const k of ops.subtreeIds(doc, id)) branch.add(k);
  const total = branch.size + shapes.length;
  if (total > 1) {
    const s = (n, word) => `${n} ${word}${n === 1 ? '' : 's'}`;
    const what = !shapes.length
      ? `${total} nodes`
      : !cards.length
        ? s(shapes.length, 'shape')
        : `${s(branch.size, 'node')} and ${s(shapes.length, 'shape')}`;
    const body = cards.length
      ? 'This removes the selected branch and every node under it.'
      : 'Undo will bring them back.';
    if (!(await c.confirm(`Delete ${what}?`, body, true, 'Delete'))) return;
  }
  store.mutate(total > 1 ? 'delete branch' : 'delete node', (d) => {
    for (const id of cards) if (has(d, id)) ops.removeSubtree(d, id);
    for (const id of shapes) if (Object.hasOwn(d.shapes ?? {}, id)) ops.removeShape(d, id);
  });
  c.selection.clear();
  store.setShapeSelection([]);
}

function tidy(c, scope) {
  const { store, renderer, notify } = c;
  const doc = store.doc;
  const active = c.selection.activeId;
  if (scope === 'branch' && (active == null || !has(doc, active))) {
    notify('Select a node first — tidy works on the selected branch.');
    return;
  }
  const mode = stagedModeOf(doc);
  renderer.measureAhead?.();
  const options = { measure: (id) => renderer.measure(id), spacing: resolveSpacing(doc.settings?.nodeSpacing) };
  const patches = scope === 'branch' ? organizeBranch(doc, active, mode, options) : layoutBoard(doc, mode, options);
  const moves = [...patches].some(
    ([id, p]) => has(doc, id) && (doc.nodes[id].x !== Math.round(p.x) || doc.nodes[id].y !== Math.round(p.y)),
  );
  if (!moves) {
    notify(
      scope === 'branch'
        ? 'This branch is already tidy — nothing moved.'
        : 'The board is already tidy — nothing moved.',
    );
    if (doc.settings?.layoutMode === mode) return;
  }
  store.mutate(scope === 'branch' ? 'tidy branch' : 'tidy board', (d) => {
    d.settings.layoutMode = mode;
    writePatches(d, patches);
  });
}
