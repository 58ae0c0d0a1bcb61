// The History panel's rows: a checkpoint (with its rename form and what changed since it), a
// step (with its report), runs of history moves folded into one row, and the list of steps
// around the "you are here" marker. Each takes the panel's record (history-panel.js).

import { changesSince, entryReport, isRestoreLabel, liveChain, reasonSentence, touchedIds } from './history.js';
import { classifyOp, deepEqual } from '../store/change.js';
import { messageOf } from '../app/registry.js';
import { deleteOne, restoreTo, reveal, rewindCheckpoint } from './history-panel-acts.js';
import {
  LIST_NAMES,
  MARK_GLYPH,
  NAME_CUT,
  REPORT_NAMES,
  changeSummary,
  counted,
  el,
  timeOf,
} from './history-panel-words.js';

const KINDS = [
  ['added', 'added'],
  ['changed', 'edited'],
  ['moved', 'moved'],
  ['removed', 'removed'],
];

function cardName(store, id) {
  const card = store.doc?.nodes?.[id];
  const text = typeof card?.text === 'string' ? card.text.trim() : '';
  return text ? Array.from(text).slice(0, NAME_CUT).join('') : id;
}

function summaryLines(doc, host, report) {
  for (const line of report) host.append(el(doc, 'div', 'hist-report-line', {}, line));
}

function namesWithMore(store, ids, limit, extra = () => '') {
  const shown = ids.slice(0, limit).map((id) => `${cardName(store, id)}${extra(id)}`);
  return shown.join(', ') + (ids.length > limit ? ', …' : '');
}

function reportLine(doc, text) {
  const box = el(doc, 'div', 'hist-report');
  box.append(el(doc, 'div', 'hist-report-line', {}, text));
  return box;
}

function checkpointSummary(p, row) {
  const { doc, store } = p;
  if (!row.reachable) return reportLine(doc, 'That point is no longer on the live chain.');
  const since = changesSince(store, row.anchorSeq);
  if (!since || since.total === 0) {
    return reportLine(
      doc,
      since && since.steps > 0
        ? `${counted(since.steps, 'step')} since, but the board is back where it was.`
        : 'Nothing has changed since this point.',
    );
  }
  const box = el(doc, 'div', 'hist-report');
  const kinds = collectKinds(store, row.index);
  const lines = [];
  for (const [kind, word] of KINDS) {
    const ids = kinds[kind];
    if (ids.length) lines.push(`${ids.length} ${word} ${namesWithMore(store, ids, LIST_NAMES)}`);
  }
  if (kinds.fields.length) lines.push(`board fields touched: ${kinds.fields.join(', ')}`);
  lines.push(`${counted(since.steps, 'step')} since this point`);
  summaryLines(doc, box, lines);
  const shown = [...kinds.added, ...kinds.changed, ...kinds.moved].filter((id) => Object.hasOwn(store.doc.nodes, id));
  const show = el(
    doc,
    'button',
    'btn hist-show',
    { type: 'button' },
    shown.length ? `Show ${shown.length} on the board` : 'Show these on the board',
  );
  show.disabled = shown.length === 0;
  show.addEventListener('click', () => {
    store.setSelection(shown);
  });
  box.append(show);
  return box;
}

// Net kinds per card from a chain index to the cursor.
function collectKinds(store, index) {
  const live = liveChain(store);
  const first = new Map();
  const last = new Map();
  const fields = new Set();
  for (let i = index + 1; i <= live.cursor; i++) {
    const entry = store.log.entryOf(live.chain[i]);
    if (!entry) continue;
    for (const id of Object.keys(entry.delta.nodes)) {
      if (!first.has(id)) first.set(id, entry.delta.nodes[id]);
      last.set(id, entry.delta.nodes[id]);
    }
    for (const key of Object.keys(entry.delta.fields)) fields.add(key);
  }
  const out = { added: [], changed: [], moved: [], removed: [], fields: [...fields] };
  for (const [id, a] of first) {
    const b = last.get(id);
    const net = { hasBefore: a.hasBefore, before: a.before, hasAfter: b.hasAfter, after: b.after };
    if (!net.hasBefore && !net.hasAfter) continue;
    if (net.hasBefore && net.hasAfter && deepEqual(net.before, net.after)) continue;
    out[classifyOp(net)].push(id);
  }
  return out;
}

// The row's name as a field, with Save and Cancel.
function renameForm(p, row, box) {
  const { doc, state } = p;
  const field = el(doc, 'input', 'hist-rename', { type: 'text', 'aria-label': `Rename checkpoint ${row.name}` });
  field.value = row.name;
  const save = el(doc, 'button', 'btn btn-primary', { type: 'button' }, 'Save');
  const cancel = el(doc, 'button', 'btn', { type: 'button' }, 'Cancel');
  const commit = () => {
    try {
      p.history.rename(row.id, field.value);
      state.renaming = null;
      p.notice(`Checkpoint renamed to "${field.value.trim()}".`, 'ok');
    } catch (error) {
      p.notice(messageOf(error), 'bad');
    }
    p.repaint();
  };
  const stop = () => {
    state.renaming = null;
    p.repaint();
  };
  field.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') commit();
    else if (e.key === 'Escape') {
      e.stopPropagation();
      stop();
    }
  });
  save.addEventListener('click', commit);
  cancel.addEventListener('click', stop);
  box.append(field, save, cancel);
  queueMicrotask(() => {
    field.focus();
    field.select();
  });
  return box;
}

// The checkpoint's name and meta; a click folds out what changed since it.
function checkpointMain(p, row) {
  const { doc, state, store } = p;
  const main = el(doc, 'button', 'hist-main', {
    type: 'button',
    title: `What has changed since "${row.name}"`,
    'aria-expanded': String(state.expandedMark === row.id),
  });
  main.append(el(doc, 'span', 'hist-glyph', {}, MARK_GLYPH), el(doc, 'span', 'hist-mark-name', {}, row.name));
  let meta = `${timeOf(row.at)} · ${counted(row.nodeCount, 'node')} · rev ${row.rev}`;
  if (!row.reachable) meta += row.reason === 'branched' ? ' · on a timeline you left' : ' · older than the log keeps';
  const metaEl = el(doc, 'span', 'hist-meta', {}, meta);
  if (!row.reachable) metaEl.title = reasonSentence(row.reason, store);
  main.append(metaEl);
  main.addEventListener('click', () => {
    state.expandedMark = state.expandedMark === row.id ? null : row.id;
    p.repaint();
  });
  return main;
}

function rewindButton(p, row) {
  const since = row.reachable ? changesSince(p.store, row.anchorSeq) : null;
  const steps = since ? since.steps : 0;
  const rewind = el(
    p.doc,
    'button',
    'btn hist-rewind',
    { type: 'button' },
    steps > 0 ? `Rewind — undo ${counted(steps, 'step')}` : 'Rewind here',
  );
  rewind.disabled = !row.reachable;
  rewind.title = row.reachable
    ? `Put the WHOLE BOARD back to how it stood at "${row.name}". ${steps > 0 ? `The ${counted(steps, 'step')} since are undone.` : 'Nothing has changed since.'} One commit, so ${p.undoKeys} brings it back.`
    : `Cannot rewind: ${reasonSentence(row.reason, p.store)}`;
  rewind.addEventListener('click', () => rewindCheckpoint(p, row));
  return rewind;
}

export function checkpointRow(p, row) {
  const { doc, state } = p;
  const box = el(doc, 'div', `hist-mark-box${row.reachable ? '' : ' hist-stale'}`, { 'data-checkpoint': row.id });
  const tick = el(doc, 'input', 'hist-tick', {
    type: 'checkbox',
    'aria-label': `Select checkpoint ${row.name}`,
    'data-chrome-key': 'hist-tick',
  });
  tick.checked = state.ticked.has(row.id);
  tick.addEventListener('change', () => {
    if (tick.checked) state.ticked.add(row.id);
    else state.ticked.delete(row.id);
    p.repaint();
  });
  box.append(tick);
  if (state.renaming === row.id) return renameForm(p, row, box);
  const main = checkpointMain(p, row);
  const rewind = rewindButton(p, row);
  const rename = el(
    doc,
    'button',
    'btn hist-rename-button',
    { type: 'button', 'aria-label': `Rename checkpoint ${row.name}` },
    'Rename',
  );
  rename.addEventListener('click', () => {
    state.renaming = row.id;
    p.repaint();
  });
  const del = el(
    doc,
    'button',
    'btn hist-delete',
    { type: 'button', 'aria-label': `Delete checkpoint ${row.name}` },
    '×',
  );
  del.addEventListener('click', () => deleteOne(p, row));
  box.append(main, rewind, rename, del);
  if (state.expandedMark === row.id) box.append(checkpointSummary(p, row));
  return box;
}

function stepReport(p, seq) {
  const { doc, store } = p;
  const report = entryReport(store, seq);
  if (!report) return reportLine(doc, 'That step is no longer in the log.');
  if (report.total === 0) return reportLine(doc, 'This step recorded no change to any card.');
  const box = el(doc, 'div', 'hist-report');
  const lines = [];
  for (const [kind, word] of KINDS) {
    const rows = report.nodes.filter((n) => n.kind === kind);
    if (!rows.length) continue;
    const byId = new Map(rows.map((n) => [n.id, n]));
    const extra = (id) => {
      const f = byId.get(id).fields.slice(0, 3);
      return f.length ? ` (${f.join(', ')})` : '';
    };
    lines.push(
      `${rows.length} ${word} ${namesWithMore(
        store,
        rows.map((n) => n.id),
        REPORT_NAMES,
        extra,
      )}`,
    );
  }
  if (report.fields.length) lines.push(`board fields: ${report.fields.join(', ')}`);
  if (report.reordered) lines.push('card order changed');
  const ids = report.nodes.map((n) => n.id);
  lines.push(ids.length ? `ids: ${ids.join(', ')}` : 'no card ids');
  summaryLines(doc, box, lines);
  return box;
}

function revealButton(p, entry) {
  const { store } = p;
  const onBoard = touchedIds(store, entry.seq).filter((id) => Object.hasOwn(store.doc.nodes, id)).length;
  const button = el(
    p.doc,
    'button',
    'btn hist-reveal',
    {
      type: 'button',
      'aria-label': `Select and fly to the ${counted(onBoard, 'card')} "${entry.label}" touched. Nothing on the board changes.`,
    },
    onBoard ? `Reveal ${onBoard}` : 'Reveal',
  );
  button.disabled = onBoard === 0;
  button.addEventListener('click', () => reveal(p, entry.seq, entry.label));
  return button;
}

// Rewind or replay the whole board to just after this step.
function travelButton(p, entry, index, live) {
  const n = Math.abs(live.cursor - index);
  const back = index < live.cursor;
  const go = el(
    p.doc,
    'button',
    'btn hist-travel-button',
    { type: 'button' },
    back ? `Rewind — undo ${counted(n, 'step')}` : `Replay — redo ${counted(n, 'step')}`,
  );
  go.title = back
    ? `Put the WHOLE BOARD back to the instant just after "${entry.label}". The ${counted(n, 'step')} after it are undone — this is not a revert of this one row. One commit, so ${p.undoKeys} brings the board back.`
    : `Put the WHOLE BOARD forward to the instant just after "${entry.label}", redoing ${counted(n, 'step')}. One commit, so ${p.undoKeys} brings the board back.`;
  go.addEventListener('click', () => restoreTo(p, entry.seq, 'after', entry.label));
  return go;
}

function stepRow(p, entry, index, live, anchored) {
  const { doc, state } = p;
  const undone = index > live.cursor;
  const travel = isRestoreLabel(entry.label);
  const wrap = el(doc, 'div', 'hist-entry', { 'data-hist-seq': String(entry.seq) });
  const row = el(doc, 'div', `hist-row${undone ? ' hist-undone' : ''}${travel ? ' hist-travel' : ''}`);
  const main = el(doc, 'button', 'hist-main', {
    type: 'button',
    title: `What "${entry.label}" changed`,
    'aria-expanded': String(state.expandedSeq === entry.seq),
  });
  main.append(
    el(doc, 'span', 'hist-time', {}, timeOf(entry.at)),
    el(doc, 'span', 'hist-label', {}, entry.label),
    el(doc, 'span', 'hist-change', {}, changeSummary(entry.counts)),
  );
  main.addEventListener('click', () => {
    state.expandedSeq = state.expandedSeq === entry.seq ? null : entry.seq;
    p.repaint();
  });
  row.append(main, revealButton(p, entry));
  if (index !== live.cursor) row.append(travelButton(p, entry, index, live));
  wrap.append(row);
  if (state.expandedSeq === entry.seq) wrap.append(stepReport(p, entry.seq));
  if (anchored.length) wrap.append(el(doc, 'div', 'hist-anchor', {}, `${MARK_GLYPH} ${anchored.join(', ')}`));
  return wrap;
}

function hereMarker(doc) {
  return el(doc, 'div', 'hist-here', {}, 'you are here');
}

// The checkpoint names on each step they anchor on (null: before the oldest step).
function anchorsOf(marks) {
  const anchoredOn = new Map();
  for (const m of marks) {
    if (!m.reachable) continue;
    const key = m.anchorSeq;
    if (!anchoredOn.has(key)) anchoredOn.set(key, []);
    anchoredOn.get(key).push(m.name);
  }
  return anchoredOn;
}

// Where a run of restores ending at i starts, newest first, stopping before the cursor's entry,
// a non-restore and any entry a checkpoint anchors on.
function runStart(p, entries, i, live, anchoredOn) {
  const opened = p.state.openedRuns;
  const entry = entries[i];
  let j = i;
  if (isRestoreLabel(entry.label) && !opened.has(entry.seq) && !anchoredOn.has(entry.seq)) {
    const joins = (k) =>
      k >= 0 &&
      k !== live.cursor &&
      entries[k] &&
      isRestoreLabel(entries[k].label) &&
      !anchoredOn.has(entries[k].seq) &&
      !opened.has(entries[k].seq);
    while (joins(j - 1)) j -= 1;
  }
  return j;
}

function runRow(p, entries, j, i) {
  const { doc } = p;
  const run = el(doc, 'div', 'hist-entry hist-run', { 'data-hist-run': String(i - j + 1) });
  const main = el(doc, 'button', 'hist-main', { type: 'button', title: 'Show these history moves one by one' });
  main.append(
    el(doc, 'span', 'hist-time', {}, timeOf(entries[i].at)),
    el(doc, 'span', 'hist-label', {}, `${i - j + 1} history moves`),
    el(doc, 'span', 'hist-change', {}, 'travelling, not editing'),
  );
  const seqs = entries.slice(j, i + 1).map((e) => e.seq);
  main.addEventListener('click', () => {
    for (const s of seqs) p.state.openedRuns.add(s);
    p.repaint();
  });
  run.append(main);
  return run;
}

// The row under the oldest step: rewind the board to before every step in the list.
function originRow(p, entries, live) {
  const { doc } = p;
  const oldest = entries[0];
  const label = oldest?.label || 'the oldest step';
  const n = live.cursor + 1;
  const origin = el(doc, 'div', 'hist-entry hist-origin');
  const row = el(doc, 'div', 'hist-row');
  row.append(el(doc, 'span', 'hist-label', {}, 'Before the oldest step in this list'));
  const go = el(doc, 'button', 'btn hist-travel-button', { type: 'button' }, `Rewind — undo ${counted(n, 'step')}`);
  go.title = `Put the WHOLE BOARD back to before "${label}", undoing every one of the ${counted(n, 'step')} in this list. One commit, so ${p.undoKeys} brings it back.`;
  go.addEventListener('click', () => restoreTo(p, oldest.seq, 'before', label));
  row.append(go);
  origin.append(row);
  return origin;
}

export function paintSteps(p, marks) {
  const { doc, store } = p;
  const { stepsBar, list } = p.parts;
  const live = liveChain(store);
  const entries = live.chain.map((seq) => store.log.entryOf(seq));
  const anchoredOn = anchorsOf(marks);
  stepsBar.textContent = `Steps — ${live.chain.length} you can walk back through, of ${counted(store.log.all().length, 'entry')} recorded`;
  list.replaceChildren();
  if (live.chain.length === 0) {
    list.append(el(doc, 'div', 'hist-empty', {}, 'Nothing recorded yet. Every edit lands here as a delta.'));
  }
  let i = live.chain.length - 1;
  while (i >= 0) {
    const entry = entries[i];
    if (i === live.cursor) list.append(hereMarker(doc));
    if (!entry) {
      i -= 1;
      continue;
    }
    const j = runStart(p, entries, i, live, anchoredOn);
    if (i - j + 1 >= 2) {
      list.append(runRow(p, entries, j, i));
      i = j - 1;
      continue;
    }
    list.append(stepRow(p, entry, i, live, anchoredOn.get(entry.seq) ?? []));
    i -= 1;
  }
  if (live.chain.length > 0 && live.cursor === -1) list.append(hereMarker(doc));
  const atStart = anchoredOn.get(null);
  if (atStart?.length) list.append(el(doc, 'div', 'hist-anchor', {}, `${MARK_GLYPH} ${atStart.join(', ')}`));
  if (live.chain.length > 0 && live.cursor >= 0) list.append(originRow(p, entries, live));
}
