// The History panel: the board's checkpoints and undo steps, marking, renaming, deleting and
// rewinding to checkpoints, inspecting, rewinding or replaying any step, revealing the cards a
// step touched, and the history limits with the automatic checkpoints (their form is
// history-limits.js).
//
// Mounting it is also what loads the board's history file and starts saving it, so the boot
// mounts it once whether or not it is ever opened. While closed it only keeps the last save
// report; it repaints on "history" only while open.
//
// The panel is one record (what is expanded, renamed, ticked or held in view, and its parts);
// its rows (history-panel-rows.js) and its actions (history-panel-acts.js) are free functions
// that take it and repaint through it. This module builds it, paints it, and opens and closes it.

import {
  applyHistoryLimits,
  attachHistoryPersistence,
  createHistory,
  hydrateHistory,
  readHistoryLimits,
} from './history.js';
import { RETENTION } from './snapshots.js';
import { formatCombo, platformIsMac } from '../shortcut/shortcut-combo.js';
import { paintLimitsForm } from './history-limits.js';
import { clock, counted, el } from './history-panel-words.js';
import { deleteTickedRows, markCheckpoint } from './history-panel-acts.js';
import { checkpointRow, paintSteps } from './history-panel-rows.js';

export { MARK_GLYPH, changeSummary, counted, pluralWord } from './history-panel-words.js';

// ---------------------------------------------------------------- loading

// Loads the board's history file and starts saving it; a board with no identity keeps its
// history for this session only.
function loadHistory({ store, history, identity, storage, doc }, notice) {
  applyHistoryLimits(store, undefined, storage);
  if (!identity) return { loaded: { ok: true, fresh: true }, detach: () => {} };
  const loaded = hydrateHistory({ store, history, identity, storage });
  if (!loaded.ok && loaded.sentence) notice(loaded.sentence, 'bad');
  if (loaded.ok && !loaded.fresh && loaded.revMatch === false) {
    notice(
      `This board’s history was saved at revision ${loaded.savedRev} but the board opened at ${loaded.boardRev}, so the newest step may not undo cleanly. Everything older is intact.`,
      'bad',
    );
  }
  return { loaded, detach: attachHistoryPersistence({ store, history, identity, storage, doc }) };
}

// ---------------------------------------------------------------- skeleton

function buildParts(doc) {
  const panel = el(doc, 'section', 'util-panel hist-panel', {
    'data-util-panel': 'history',
    'data-chrome-layer': 'utility',
    'aria-label': 'History',
  });
  panel.hidden = true;
  const head = el(doc, 'div', 'util-head hist-head');
  const title = el(doc, 'h2', 'util-title', {}, 'History');
  const closeButton = el(doc, 'button', 'util-close', { type: 'button', 'aria-label': 'Close history' }, '×');
  head.append(title, closeButton);
  const limitsBox = el(doc, 'div', 'hist-limits');
  const markRow = el(doc, 'div', 'hist-mark');
  const nameField = el(doc, 'input', 'hist-name', {
    type: 'text',
    placeholder: 'Name this point…',
    'aria-label': 'Name this point',
  });
  const markButton = el(doc, 'button', 'btn btn-primary', { type: 'button' }, 'Mark');
  const filterButton = el(
    doc,
    'button',
    'btn hist-filter',
    { type: 'button', 'aria-pressed': 'false' },
    'Checkpoints only',
  );
  markRow.append(nameField, markButton, filterButton);
  const marksBar = el(doc, 'div', 'hist-section hist-section-bar');
  const marksTitle = el(doc, 'span', 'hist-section-title');
  const tickAll = el(doc, 'input', 'hist-tick-all', {
    type: 'checkbox',
    'aria-label': 'Select every checkpoint',
    'data-chrome-key': 'hist-tick-all',
  });
  const deleteTicked = el(doc, 'button', 'btn btn-danger hist-delete-ticked', {
    type: 'button',
    'aria-label': 'Delete the selected checkpoints',
  });
  const tools = el(doc, 'span', 'hist-tools');
  tools.append(tickAll, deleteTicked);
  marksBar.append(marksTitle, tools);
  const pinned = el(doc, 'div', 'hist-pinned');
  const stepsBar = el(doc, 'div', 'hist-section hist-section-bar hist-steps-bar');
  const list = el(doc, 'div', 'util-list hist-list');
  const foot = el(doc, 'div', 'util-foot hist-foot');
  panel.append(head, limitsBox, markRow, marksBar, pinned, stepsBar, list, foot);
  doc.body.append(panel);
  const parts = { panel, closeButton, limitsBox, nameField, markButton, filterButton, marksTitle, tickAll };
  return Object.assign(parts, { deleteTicked, tools, pinned, stepsBar, list, foot });
}

// ---------------------------------------------------------------- painting

function checkpointCap(p) {
  return readHistoryLimits(p.storage).checkpointsKept || RETENTION.maxNamedPoints;
}

function paintLimits(p) {
  paintLimitsForm(p.parts.limitsBox, {
    doc: p.doc,
    store: p.store,
    storage: p.storage,
    undoKeys: p.undoKeys,
    notice: p.notice,
    paint: p.repaint,
    open: p.state.limitsOpen,
    toggle: () => {
      p.state.limitsOpen = !p.state.limitsOpen;
      p.repaint();
    },
  });
}

function paintFoot(p, marks) {
  const { doc, store, state } = p;
  const { foot } = p.parts;
  foot.replaceChildren();
  const stats = store.log.stats();
  const all = store.log.all();
  const recorded = all.reduce((sum, e) => sum + (e.counts?.total ?? 0), 0);
  foot.append(
    el(
      doc,
      'div',
      'hist-foot-line',
      {},
      `${counted(stats.entries, 'entry')} · ${counted(recorded, 'recorded change')} · undo ${stats.depth} deep`,
    ),
  );
  if (p.identity) {
    const cap = checkpointCap(p);
    const parts = ['kept with the project', `cap ${stats.cap} steps`, `${marks.length} of ${cap} checkpoints`];
    const notKept = stats.entries - stats.durable;
    if (notKept > 0) parts.push(`${counted(notKept, 'move')} not kept`);
    if (stats.evicted > 0) parts.push(`${stats.evicted} oldest dropped`);
    if (state.saved?.dropped > 0) parts.push(`${state.saved.dropped} dropped for size`);
    foot.append(
      el(
        doc,
        'div',
        'hist-foot-line',
        {
          title:
            'The log lives beside the project file. Steps that only moved or folded cards are undoable in this session but are not written to it.',
        },
        parts.join(' · '),
      ),
    );
  } else {
    foot.append(
      el(doc, 'div', 'hist-foot-line', {}, 'this session only — this board has no identity to file it under'),
    );
  }
}

// The checkpoints' bar: their count, the tick-all box and the delete-ticked button.
function paintMarksBar(p, marks) {
  const { state } = p;
  const { marksTitle, tools, filterButton, tickAll, deleteTicked } = p.parts;
  const ids = new Set(marks.map((m) => m.id));
  for (const id of [...state.ticked]) if (!ids.has(id)) state.ticked.delete(id);
  const cap = checkpointCap(p);
  marksTitle.textContent = marks.length ? `Checkpoints — ${marks.length} of ${cap}` : 'Checkpoints — none yet';
  tools.hidden = marks.length === 0;
  filterButton.hidden = marks.length === 0;
  tickAll.checked = marks.length > 0 && state.ticked.size === marks.length;
  tickAll.indeterminate = state.ticked.size > 0 && state.ticked.size < marks.length;
  deleteTicked.hidden = state.ticked.size === 0;
  deleteTicked.textContent = `Delete ${state.ticked.size}`;
  filterButton.setAttribute('aria-pressed', String(state.filter));
}

function paint(p) {
  const { state } = p;
  const { pinned, list, stepsBar } = p.parts;
  if (!state.open) return;
  const scrollMarks = pinned.scrollTop;
  const scrollSteps = list.scrollTop;
  const held = state.hold !== null ? list.querySelector(`[data-hist-seq="${state.hold}"]`) : null;
  const heldTop = held ? held.getBoundingClientRect().top : null;
  const marks = p.history.list();
  paintMarksBar(p, marks);
  pinned.replaceChildren(...marks.map((row) => checkpointRow(p, row)));
  stepsBar.hidden = state.filter;
  list.hidden = state.filter;
  if (!state.filter) paintSteps(p, marks);
  paintLimits(p);
  paintFoot(p, marks);
  pinned.scrollTop = scrollMarks;
  list.scrollTop = scrollSteps;
  if (heldTop !== null) {
    const again = list.querySelector(`[data-hist-seq="${state.hold}"]`);
    if (again) list.scrollTop += again.getBoundingClientRect().top - heldTop;
  }
  state.hold = null;
}

// ---------------------------------------------------------------- open and close

function open(p) {
  const { state } = p;
  if (state.open) {
    paint(p);
    return;
  }
  state.returnFocus = p.doc.activeElement;
  state.open = true;
  p.parts.panel.hidden = false;
  p.store.emit('history-panel', { visible: true });
  paint(p);
  p.parts.nameField.focus();
}

function close(p) {
  const { state } = p;
  if (!state.open) return;
  state.renaming = null;
  state.open = false;
  p.parts.panel.hidden = true;
  p.store.emit('history-panel', { visible: false });
  const back = state.returnFocus;
  state.returnFocus = null;
  if (back && back.isConnected && typeof back.focus === 'function') back.focus();
}

function wireControls(p) {
  const { state, history } = p;
  const { closeButton, markButton, nameField, filterButton, tickAll, deleteTicked } = p.parts;
  const markNamed = () => {
    const name = nameField.value;
    nameField.value = '';
    markCheckpoint(p, name);
  };
  closeButton.addEventListener('click', () => close(p));
  markButton.addEventListener('click', markNamed);
  nameField.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      markNamed();
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close(p);
    }
  });
  filterButton.addEventListener('click', () => {
    state.filter = !state.filter;
    paint(p);
  });
  tickAll.addEventListener('change', () => {
    if (tickAll.checked) for (const m of history.list()) state.ticked.add(m.id);
    else state.ticked.clear();
    paint(p);
  });
  deleteTicked.addEventListener('click', () => deleteTickedRows(p));
}

function subscribe(p) {
  const { store, state } = p;
  const quickName = () => `quick ${clock.format(Date.now())}`;
  return [
    store.on('history-open', () => open(p)),
    store.on('history-toggle', () => (state.open ? close(p) : open(p))),
    store.on('history-close', () => close(p)),
    store.on('history-mark', (payload) => {
      const name = typeof payload?.name === 'string' && payload.name.trim() !== '' ? payload.name.trim() : quickName();
      markCheckpoint(p, name);
    }),
    store.on('history', () => {
      if (state.open) paint(p);
    }),
    store.on('history-saved', (report) => {
      state.saved = report;
      if (state.open) paintFoot(p, p.history.list());
    }),
  ];
}

// ---------------------------------------------------------------- the panel

export function mountHistory(ctx = {}) {
  const { store, renderer } = ctx;
  if (!store) throw new Error('mountHistory needs { store }.');
  const doc = ctx.doc ?? globalThis.document;
  const win = doc.defaultView;
  const history = ctx.history ?? createHistory(store);
  const identity = ctx.identity ?? store.doc?.identity?.id ?? '';
  const storage = ctx.storage;
  const undoKeys = formatCombo('Ctrl+Z', platformIsMac(win?.navigator));
  const notice = (text, kind) => store.emit('notice', { text, kind });
  const { loaded, detach } = loadHistory({ store, history, identity, storage, doc }, notice);

  const state = {
    open: false,
    expandedMark: null,
    expandedSeq: null,
    renaming: null,
    filter: false,
    ticked: new Set(),
    returnFocus: null,
    saved: null,
    limitsOpen: false,
    openedRuns: new Set(),
    hold: null,
  };
  const p = { doc, win, store, renderer, history, identity, storage, undoKeys, notice, state };
  p.parts = buildParts(doc);
  p.repaint = () => paint(p);
  wireControls(p);
  const offs = subscribe(p);

  function destroy() {
    close(p);
    for (const off of offs) off();
    detach();
    p.parts.panel.remove();
  }

  return {
    open: () => open(p),
    close: () => close(p),
    isOpen: () => state.open,
    refresh: p.repaint,
    history,
    loaded,
    markCheckpoint: (name) => markCheckpoint(p, name),
    element: p.parts.panel,
    destroy,
  };
}

export const mount = mountHistory;
