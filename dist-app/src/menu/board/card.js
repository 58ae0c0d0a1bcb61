// The menus of one card and of several: collapse, duplicate, a child of a type, slice, auto
// colour, arrange, the selection's command rows, align and delete. Every entry that changes the
// board is one mutation that checks again, inside it, that its cards exist.
import { defaultRegistry } from '../../tray/tray-commands.js';
import { applyCollapse, applySlice } from '../../interaction/board-commands.js';
import { spawnSeat } from '../../layout/spawn-seat.js';
import { LAYOUT_MODES } from '../../layout/layout-modes.js';
import { applyLayout, visibleSubtreeIds } from '../../layout/layout.js';
import { MODE_LABELS } from '../../layout/arrange-panel.js';
import { notify } from '../../interaction/input.js';
import * as model from '../../model/model.js';
import { DUPLICATE_OFFSET, SEP, askText, has, menuSeams } from './words.js';

// One registered command as a row (with its submenu), when it is enabled for these cards.
function commandRow(m, cmdId, ids, point) {
  const { store, renderer } = m;
  const doc = store.doc;
  const cmd = defaultRegistry.get(cmdId);
  if (!cmd) return null;
  if (cmd.availability(doc.nodes, ids, doc)?.state !== 'enabled') return null;
  const ctx = (choice) => ({ renderer, choice, point });
  const label = cmd.label(1, null, { nodes: 1, shapes: 0 });
  const sub = typeof cmd.submenu === 'function' ? cmd.submenu(doc.nodes, ids, doc) : null;
  if (sub) {
    return {
      label,
      children: sub
        .map((r) => ({
          label: r.label ?? r.id,
          hint: r.hint,
          swatch: r.swatch,
          disabled: r.disabled,
          danger: r.danger,
          separatorBefore: r.separatorBefore,
          run: () => cmd.run(store, ids, { pressed: null }, ctx(r.id)),
        }))
        .flatMap((r) => (r.separatorBefore ? [SEP, r] : [r])),
    };
  }
  return { label, danger: cmd.danger, run: () => cmd.run(store, ids, { pressed: null }, ctx(undefined)) };
}

// ------------------------------------------------------------ selection command rows
function commandRows(m, ids, point) {
  const out = [];
  for (const section of [
    ['colors.palette', 'colors.child_lines', 'view.highlight'],
    ['style.pin', 'view.focus', 'companions.give_each'],
    ['edit.attach_file', 'edit.add_link'],
  ]) {
    const rows = section.map((cmdId) => commandRow(m, cmdId, ids, point)).filter(Boolean);
    if (rows.length) out.push(SEP, ...rows);
  }
  return out;
}

function runCommand(m, id, ids, point) {
  const cmd = defaultRegistry.get(id);
  if (!cmd) return notify(`No command "${id}" is registered.`, 'bad');
  return cmd.run(m.store, ids, { pressed: null }, { renderer: m.renderer, point });
}

// ------------------------------------------------------------ card menu
// Where a new child of `type` goes under `parentId`: its spawn seat, else the parent's place.
function childSeat(m, parentId, type) {
  const doc = m.store.doc;
  m.renderer.measureAhead?.(visibleSubtreeIds(doc, parentId));
  return (
    spawnSeat(doc, parentId, 'child', { ...m.seats, type }) ?? {
      x: doc.nodes[parentId].x,
      y: doc.nodes[parentId].y,
    }
  );
}

// The media rows, when the media module has filled its seam.
export function mediaRows(m, parentId, seat) {
  if (typeof menuSeams.mediaRows !== 'function') return [];
  return menuSeams.mediaRows({ store: m.store, parentId, seat, ask: askText });
}

function addTyped(m, parentId, type) {
  const { store } = m;
  const doc = store.doc;
  if (!has(doc, parentId)) return;
  const seat = childSeat(m, parentId, type);
  let id = null;
  store.mutate(`add ${type}`, (d) => {
    if (!has(d, parentId)) return;
    id = model.makeNode(d, { type, text: '', parentId, x: seat.x, y: seat.y }).id;
  });
  if (!id) return;
  store.setSelection([id]);
  store.emit('begin-rename', { id });
}

function duplicate(m, id) {
  m.store.mutate('duplicate', (d) => {
    if (!has(d, id)) return;
    const copies = new Map();
    for (const src of model.subtreeIds(d, id)) {
      const n = d.nodes[src];
      const parentId = src === id ? (n.parentId ?? null) : (copies.get(n.parentId) ?? null);
      const top = src === id;
      // The payload goes through its cleaner, so copy and source share no markup or notes.
      const copy = model.makeNode(d, {
        type: n.type,
        text: n.text,
        parentId: parentId && has(d, parentId) ? parentId : null,
        x: (n.x ?? 0) + (top ? DUPLICATE_OFFSET : 0),
        y: (n.y ?? 0) + (top ? DUPLICATE_OFFSET : 0),
        payload: n.payload ? JSON.parse(JSON.stringify(n.payload)) : undefined,
      });
      if (n.collapsed === true) copy.collapsed = true;
      copies.set(src, copy.id);
    }
  });
}

function arrange(m, id, mode) {
  m.renderer.measureAhead?.();
  m.store.mutate(`arrange:${mode}`, (d) => {
    if (!has(d, id)) return;
    d.settings.layoutMode = mode;
    applyLayout(d, id, mode, (k) => m.renderer.measure(k));
  });
}

function addChildRow(m, id) {
  const { store } = m;
  return {
    label: 'Add child of Type',
    children: [
      { label: 'Concept', run: () => addTyped(m, id, 'concept') },
      { label: 'Comment', run: () => addTyped(m, id, 'comment') },
      ...(typeof menuSeams.mediaRows === 'function'
        ? [SEP, ...mediaRows(m, id, (type) => (has(store.doc, id) ? childSeat(m, id, type) : null))]
        : []),
    ],
  };
}

export function cardMenu(m, id, point) {
  const { store } = m;
  const doc = store.doc;
  const n = doc.nodes[id];
  const kids = Array.isArray(n.kids) ? n.kids.filter((k) => has(doc, k)) : [];
  const below = model.subtreeIds(doc, id).length - 1;
  const slice = model.sliceCount(doc, id);
  const branch = below + 1;
  return [
    kids.length
      ? {
          label: `${n.collapsed === true ? 'Expand' : 'Collapse'} ${below}`,
          run: () => applyCollapse(store, [id], 'toggle'),
        }
      : null,
    { label: 'Duplicate', run: () => duplicate(m, id) },
    addChildRow(m, id),
    SEP,
    slice > 0
      ? {
          label: slice === 1 ? 'Slice node — 1 card becomes a root' : `Slice node — ${slice} cards become roots`,
          run: () => applySlice(store, [id], { model, notify }),
        }
      : null,
    kids.length && typeof menuSeams.autoColourSubtree === 'function'
      ? { label: `Auto colour ${below}`, run: () => menuSeams.autoColourSubtree(store, id) }
      : null,
    kids.length
      ? {
          label: 'Arrange',
          children: LAYOUT_MODES.map((mode) => ({ label: MODE_LABELS[mode], run: () => arrange(m, id, mode) })),
        }
      : null,
    ...commandRows(m, [id], point),
    SEP,
    {
      label: kids.length ? `Delete branch (${branch})` : 'Delete',
      danger: true,
      run: () => runCommand(m, 'edit.delete', [id], point),
    },
  ];
}

// ------------------------------------------------------------ several cards
function align(m, ids, axis) {
  m.store.mutate(axis === 'x' ? 'align x' : 'align y', (d) => {
    const live = ids.filter((i) => has(d, i));
    if (live.length < 2) return;
    const least = Math.min(...live.map((i) => d.nodes[i][axis] ?? 0));
    const at = model.nowIso();
    for (const i of live) {
      d.nodes[i][axis] = least;
      d.nodes[i].updatedAt = at;
    }
  });
}

export function multiMenu(m, ids, point) {
  const { store } = m;
  const doc = store.doc;
  const sliceable = ids.filter((i) => model.sliceCount(doc, i) > 0);
  const becomes = sliceable.reduce((sum, i) => sum + model.sliceCount(doc, i), 0);
  return [
    { label: `${ids.length} nodes selected`, disabled: true },
    SEP,
    { label: 'Collapse all', run: () => applyCollapse(store, ids, true) },
    { label: 'Expand all', run: () => applyCollapse(store, ids, false) },
    SEP,
    { label: 'Align left', run: () => align(m, ids, 'x') },
    { label: 'Align top', run: () => align(m, ids, 'y') },
    SEP,
    sliceable.length
      ? {
          label: `Slice ${sliceable.length} ${sliceable.length === 1 ? 'node' : 'nodes'} — ${becomes === 1 ? '1 card becomes a root' : `${becomes} cards become roots`}`,
          run: () => applySlice(store, ids, { model, notify }),
        }
      : null,
    { label: `Delete ${ids.length} nodes`, danger: true, run: () => runCommand(m, 'edit.delete', ids, point) },
  ];
}
