// The History panel: the board's checkpoints and undo steps, marking, renaming, deleting and
// rewinding to checkpoints, inspecting, rewinding or replaying any step, revealing the cards a
// step touched, and the history limits with the automatic checkpoints (their form is
// history-limits.js).
//
// Mounting it is also what loads the board's history file and starts saving it, so the boot
// mounts it once whether or not it is ever opened. While closed it only keeps the last save
// report; it repaints on "history" only while open.
//
// The panel is one closure past the usual size: its rows, its painting and its actions all read
// and write the same state (what is expanded, renamed, ticked or held in view), so they stay
// together; the limits form, which needs none of it, is its own module.

import {
  applyHistoryLimits,
  attachHistoryPersistence,
  changesSince,
  createHistory,
  entryReport,
  hydrateHistory,
  isRestoreLabel,
  liveChain,
  readHistoryLimits,
  reasonSentence,
  touchedIds,
} from './history.js';
import { RETENTION, applyRetention, requestConfirm } from './snapshots.js';
import { formatCombo, platformIsMac } from '../shortcut/shortcut-combo.js';
import { cardMetric } from '../export/card-metrics.js';
import { classifyOp, deepEqual } from '../store/change.js';
import { messageOf } from '../app/registry.js';
import { paintLimitsForm } from './history-limits.js';

export const MARK_GLYPH = '◆';
const NAME_CUT = 28;
const LIST_NAMES = 6;
const REPORT_NAMES = 5;
const DELETE_NAMES = 4;

// ---------------------------------------------------------------- words

export function pluralWord(word, n) {
  if (n === 1) return word;
  return /[^aeiou]y$/.test(word) ? `${word.slice(0, -1)}ies` : `${word}s`;
}

export function counted(n, word) {
  return `${n} ${pluralWord(word, n)}`;
}

// "card or field" takes its plural on its last word.
function countedPhrase(n, phrase) {
  const words = phrase.split(' ');
  words[words.length - 1] = pluralWord(words[words.length - 1], n);
  return `${n} ${words.join(' ')}`;
}

export function changeSummary(counts) {
  if (!counts) return 'no change';
  const parts = [];
  if (counts.added) parts.push(`+${counts.added}`);
  if (counts.changed) parts.push(`~${counts.changed}`);
  if (counts.removed) parts.push(`-${counts.removed}`);
  if (counts.moved) parts.push(`${counts.moved} moved`);
  if (counts.fields) parts.push(`${counts.fields} board ${pluralWord('field', counts.fields)}`);
  return parts.length ? parts.join(' · ') : 'no change';
}

// One formatter for every row: building one per call costs more than the rest of a row.
const clock = new Intl.DateTimeFormat([], { hour: '2-digit', minute: '2-digit' });
const timeOf = (iso) => {
  const t = Date.parse(iso);
  return Number.isFinite(t) ? clock.format(t) : '';
};

function el(doc, tag, className, attrs = {}, text) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  if (text !== undefined) node.textContent = text;
  return node;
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

  applyHistoryLimits(store, undefined, storage);
  let loaded = { ok: true, fresh: true };
  let detach = () => {};
  if (identity) {
    loaded = hydrateHistory({ store, history, identity, storage });
    if (!loaded.ok && loaded.sentence) notice(loaded.sentence, 'bad');
    if (loaded.ok && !loaded.fresh && loaded.revMatch === false) {
      notice(
        `This board’s history was saved at revision ${loaded.savedRev} but the board opened at ${loaded.boardRev}, so the newest step may not undo cleanly. Everything older is intact.`,
        'bad',
      );
    }
    detach = attachHistoryPersistence({ store, history, identity, storage, doc });
  }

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

  // ---------------------------------------------------------------- skeleton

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

  // ---------------------------------------------------------------- acting

  function limitsNow() {
    return readHistoryLimits(storage);
  }

  function markCheckpoint(name) {
    let row;
    try {
      row = history.mark(name);
    } catch (error) {
      notice(messageOf(error), 'bad');
      return null;
    }
    const limits = limitsNow();
    const dropped = [];
    const reasons = [];
    const aged = history.forgetOlderThan(limits.keepDays);
    if (aged.length) {
      dropped.push(...aged);
      reasons.push(`the age limit is ${counted(limits.keepDays, 'day')}`);
    }
    const cap = limits.checkpointsKept || RETENTION.maxNamedPoints;
    const capped = applyRetention(history, { maxNamedPoints: cap });
    if (capped.length) {
      dropped.push(...capped);
      reasons.push(`the cap is ${cap}`);
    }
    const decayed = history.forgetUnreachableDecay();
    if (decayed.length) {
      dropped.push(...decayed);
      reasons.push('their steps are no longer in the log');
    }
    let text = `Marked "${row.name}".`;
    if (dropped.length) text += ` ${dropped.map((d) => `"${d.name}"`).join(', ')} dropped — ${reasons.join(' and ')}.`;
    notice(text, 'ok');
    paint();
    return row;
  }

  function cardName(id) {
    const card = store.doc?.nodes?.[id];
    const text = typeof card?.text === 'string' ? card.text.trim() : '';
    return text ? Array.from(text).slice(0, NAME_CUT).join('') : id;
  }

  function restoreTo(seq, side, label) {
    state.hold = seq;
    try {
      const done = history.restoreToEntry(seq, side);
      const where = side === 'before' ? `the point before "${label}"` : `"${label}"`;
      if (done.changed === 0) notice(`The board is already at ${where}.`, 'ok');
      else {
        notice(
          `Board rewound to ${side === 'before' ? 'before' : 'after'} "${label}" — ${countedPhrase(done.changed, 'card or field')} across ${counted(done.steps, 'step')}. ${undoKeys} brings it back.`,
          'ok',
        );
      }
    } catch (error) {
      notice(messageOf(error), 'bad');
    }
    paint();
  }

  async function rewindCheckpoint(row) {
    const since = history.since(row.id);
    const changed = since && since.total > 0;
    const ok = await requestConfirm(
      store,
      {
        title: `Rewind the board to "${row.name}"?`,
        body: changed
          ? `The board goes back ${counted(since.steps, 'step')} to how it was at ${timeOf(row.at)}: ${since.added} added, ${since.changed} edited, ${since.moved} moved and ${since.removed} removed since. That is one commit, so ${undoKeys} brings the current board back.`
          : 'Nothing has changed since that point.',
        danger: true,
      },
      win,
    );
    if (!ok) return;
    try {
      const done = history.restore(row.id);
      notice(done.changed === 0 ? `Already at "${row.name}".` : `Back at "${row.name}".`, 'ok');
    } catch (error) {
      notice(messageOf(error), 'bad');
    }
    paint();
  }

  async function deleteOne(row) {
    const ok = await requestConfirm(
      store,
      {
        title: `Delete the checkpoint "${row.name}"?`,
        body: 'The marker goes; the steps it points at stay in the log. Nothing on the board changes.',
        danger: true,
      },
      win,
    );
    if (!ok) return;
    history.forget(row.id);
    state.ticked.delete(row.id);
    notice(`Checkpoint "${row.name}" deleted.`, 'ok');
    paint();
  }

  async function deleteTickedRows() {
    const rows = history.list().filter((r) => state.ticked.has(r.id));
    if (rows.length === 0) return;
    const names = rows
      .slice(0, DELETE_NAMES)
      .map((r) => `"${r.name}"`)
      .join(', ');
    const more = rows.length > DELETE_NAMES ? `, and ${rows.length - DELETE_NAMES} more` : '';
    const ok = await requestConfirm(
      store,
      {
        title: `Delete ${counted(rows.length, 'checkpoint')}?`,
        body: `${names}${more}. The markers go; the steps they point at stay in the log, and nothing on the board changes.`,
        danger: true,
        okLabel: `Delete ${rows.length}`,
      },
      win,
    );
    if (!ok) return;
    for (const r of rows) history.forget(r.id);
    state.ticked.clear();
    notice(`${counted(rows.length, 'checkpoint')} deleted.`, 'ok');
    paint();
  }

  function reveal(seq, label) {
    const nodes = store.doc?.nodes ?? {};
    const ids = touchedIds(store, seq).filter((id) => Object.hasOwn(nodes, id));
    if (ids.length === 0) {
      notice('Those cards are not on the board right now, so there is nothing to fly to.', 'bad');
      return;
    }
    store.setSelection(ids);
    const camera = renderer?.camera;
    const port = renderer?.viewportRect?.();
    if (camera && port && typeof renderer.setCamera === 'function') {
      let x0 = Infinity;
      let y0 = Infinity;
      let x1 = -Infinity;
      let y1 = -Infinity;
      for (const id of ids) {
        const card = nodes[id];
        const size = cardMetric(card, typeof renderer.measure === 'function' ? renderer.measure(id) : null);
        const x = Number.isFinite(card.x) ? card.x : 0;
        const y = Number.isFinite(card.y) ? card.y : 0;
        x0 = Math.min(x0, x);
        y0 = Math.min(y0, y);
        x1 = Math.max(x1, x + size.w);
        y1 = Math.max(y1, y + size.h);
      }
      const s = camera.scale;
      renderer.setCamera({
        x: port.width / 2 - ((x0 + x1) / 2) * s,
        y: port.height / 2 - ((y0 + y1) / 2) * s,
        scale: s,
      });
    }
    notice(`Selected ${counted(ids.length, 'card')} from "${label}".`, 'ok');
  }

  // ---------------------------------------------------------------- painting

  function summaryLines(host, report) {
    for (const line of report) host.append(el(doc, 'div', 'hist-report-line', {}, line));
  }

  function namesWithMore(ids, limit, extra = () => '') {
    const shown = ids.slice(0, limit).map((id) => `${cardName(id)}${extra(id)}`);
    return shown.join(', ') + (ids.length > limit ? ', …' : '');
  }

  function checkpointSummary(row) {
    const box = el(doc, 'div', 'hist-report');
    if (!row.reachable) {
      box.append(el(doc, 'div', 'hist-report-line', {}, 'That point is no longer on the live chain.'));
      return box;
    }
    const since = changesSince(store, row.anchorSeq);
    if (!since || since.total === 0) {
      const text =
        since && since.steps > 0
          ? `${counted(since.steps, 'step')} since, but the board is back where it was.`
          : 'Nothing has changed since this point.';
      box.append(el(doc, 'div', 'hist-report-line', {}, text));
      return box;
    }
    const kinds = collectKinds(row.index);
    const lines = [];
    for (const [kind, word] of [
      ['added', 'added'],
      ['changed', 'edited'],
      ['moved', 'moved'],
      ['removed', 'removed'],
    ]) {
      const ids = kinds[kind];
      if (ids.length) lines.push(`${ids.length} ${word} ${namesWithMore(ids, LIST_NAMES)}`);
    }
    if (kinds.fields.length) lines.push(`board fields touched: ${kinds.fields.join(', ')}`);
    lines.push(`${counted(since.steps, 'step')} since this point`);
    summaryLines(box, lines);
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
  function collectKinds(index) {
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

  function checkpointRow(row) {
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
      paint();
    });
    box.append(tick);
    if (state.renaming === row.id) {
      const field = el(doc, 'input', 'hist-rename', { type: 'text', 'aria-label': `Rename checkpoint ${row.name}` });
      field.value = row.name;
      const save = el(doc, 'button', 'btn btn-primary', { type: 'button' }, 'Save');
      const cancel = el(doc, 'button', 'btn', { type: 'button' }, 'Cancel');
      const commit = () => {
        try {
          history.rename(row.id, field.value);
          state.renaming = null;
          notice(`Checkpoint renamed to "${field.value.trim()}".`, 'ok');
        } catch (error) {
          notice(messageOf(error), 'bad');
        }
        paint();
      };
      const stop = () => {
        state.renaming = null;
        paint();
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
    const since = row.reachable ? changesSince(store, row.anchorSeq) : null;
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
      paint();
    });
    const steps = since ? since.steps : 0;
    const rewind = el(
      doc,
      'button',
      'btn hist-rewind',
      { type: 'button' },
      steps > 0 ? `Rewind — undo ${counted(steps, 'step')}` : 'Rewind here',
    );
    rewind.disabled = !row.reachable;
    rewind.title = row.reachable
      ? `Put the WHOLE BOARD back to how it stood at "${row.name}". ${steps > 0 ? `The ${counted(steps, 'step')} since are undone.` : 'Nothing has changed since.'} One commit, so ${undoKeys} brings it back.`
      : `Cannot rewind: ${reasonSentence(row.reason, store)}`;
    rewind.addEventListener('click', () => rewindCheckpoint(row));
    const rename = el(
      doc,
      'button',
      'btn hist-rename-button',
      { type: 'button', 'aria-label': `Rename checkpoint ${row.name}` },
      'Rename',
    );
    rename.addEventListener('click', () => {
      state.renaming = row.id;
      paint();
    });
    const del = el(
      doc,
      'button',
      'btn hist-delete',
      { type: 'button', 'aria-label': `Delete checkpoint ${row.name}` },
      '×',
    );
    del.addEventListener('click', () => deleteOne(row));
    box.append(main, rewind, rename, del);
    if (state.expandedMark === row.id) box.append(checkpointSummary(row));
    return box;
  }

  function stepReport(seq) {
    const box = el(doc, 'div', 'hist-report');
    const report = entryReport(store, seq);
    if (!report) {
      box.append(el(doc, 'div', 'hist-report-line', {}, 'That step is no longer in the log.'));
      return box;
    }
    if (report.total === 0) {
      box.append(el(doc, 'div', 'hist-report-line', {}, 'This step recorded no change to any card.'));
      return box;
    }
    const lines = [];
    for (const [kind, word] of [
      ['added', 'added'],
      ['changed', 'edited'],
      ['moved', 'moved'],
      ['removed', 'removed'],
    ]) {
      const rows = report.nodes.filter((n) => n.kind === kind);
      if (!rows.length) continue;
      const byId = new Map(rows.map((n) => [n.id, n]));
      const extra = (id) => {
        const f = byId.get(id).fields.slice(0, 3);
        return f.length ? ` (${f.join(', ')})` : '';
      };
      lines.push(
        `${rows.length} ${word} ${namesWithMore(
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
    summaryLines(box, lines);
    return box;
  }

  function stepRow(entry, index, live, anchored) {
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
      paint();
    });
    const onBoard = touchedIds(store, entry.seq).filter((id) => Object.hasOwn(store.doc.nodes, id)).length;
    const revealButton = el(
      doc,
      'button',
      'btn hist-reveal',
      {
        type: 'button',
        'aria-label': `Select and fly to the ${counted(onBoard, 'card')} "${entry.label}" touched. Nothing on the board changes.`,
      },
      onBoard ? `Reveal ${onBoard}` : 'Reveal',
    );
    revealButton.disabled = onBoard === 0;
    revealButton.addEventListener('click', () => reveal(entry.seq, entry.label));
    row.append(main, revealButton);
    if (index !== live.cursor) {
      const n = Math.abs(live.cursor - index);
      const back = index < live.cursor;
      const go = el(
        doc,
        'button',
        'btn hist-travel-button',
        { type: 'button' },
        back ? `Rewind — undo ${counted(n, 'step')}` : `Replay — redo ${counted(n, 'step')}`,
      );
      go.title = back
        ? `Put the WHOLE BOARD back to the instant just after "${entry.label}". The ${counted(n, 'step')} after it are undone — this is not a revert of this one row. One commit, so ${undoKeys} brings the board back.`
        : `Put the WHOLE BOARD forward to the instant just after "${entry.label}", redoing ${counted(n, 'step')}. One commit, so ${undoKeys} brings the board back.`;
      go.addEventListener('click', () => restoreTo(entry.seq, 'after', entry.label));
      row.append(go);
    }
    wrap.append(row);
    if (state.expandedSeq === entry.seq) wrap.append(stepReport(entry.seq));
    if (anchored.length) wrap.append(el(doc, 'div', 'hist-anchor', {}, `${MARK_GLYPH} ${anchored.join(', ')}`));
    return wrap;
  }

  function hereMarker() {
    return el(doc, 'div', 'hist-here', {}, 'you are here');
  }

  function paintSteps(marks) {
    const live = liveChain(store);
    const entries = live.chain.map((seq) => store.log.entryOf(seq));
    const anchoredOn = new Map();
    for (const m of marks) {
      if (!m.reachable) continue;
      const key = m.anchorSeq;
      if (!anchoredOn.has(key)) anchoredOn.set(key, []);
      anchoredOn.get(key).push(m.name);
    }
    stepsBar.textContent = `Steps — ${live.chain.length} you can walk back through, of ${counted(store.log.all().length, 'entry')} recorded`;
    list.replaceChildren();
    if (live.chain.length === 0) {
      list.append(el(doc, 'div', 'hist-empty', {}, 'Nothing recorded yet. Every edit lands here as a delta.'));
    }
    let i = live.chain.length - 1;
    while (i >= 0) {
      const entry = entries[i];
      if (i === live.cursor) list.append(hereMarker());
      if (!entry) {
        i -= 1;
        continue;
      }
      // A run of restores, newest first, stopping before the cursor's entry, a non-restore and
      // any entry a checkpoint anchors on.
      let j = i;
      if (isRestoreLabel(entry.label) && !state.openedRuns.has(entry.seq) && !anchoredOn.has(entry.seq)) {
        const joins = (k) =>
          k >= 0 &&
          k !== live.cursor &&
          entries[k] &&
          isRestoreLabel(entries[k].label) &&
          !anchoredOn.has(entries[k].seq) &&
          !state.openedRuns.has(entries[k].seq);
        while (joins(j - 1)) j -= 1;
      }
      if (i - j + 1 >= 2) {
        const run = el(doc, 'div', 'hist-entry hist-run', { 'data-hist-run': String(i - j + 1) });
        const main = el(doc, 'button', 'hist-main', { type: 'button', title: 'Show these history moves one by one' });
        main.append(
          el(doc, 'span', 'hist-time', {}, timeOf(entry.at)),
          el(doc, 'span', 'hist-label', {}, `${i - j + 1} history moves`),
          el(doc, 'span', 'hist-change', {}, 'travelling, not editing'),
        );
        const seqs = entries.slice(j, i + 1).map((e) => e.seq);
        main.addEventListener('click', () => {
          for (const s of seqs) state.openedRuns.add(s);
          paint();
        });
        run.append(main);
        list.append(run);
        i = j - 1;
        continue;
      }
      list.append(stepRow(entry, i, live, anchoredOn.get(entry.seq) ?? []));
      i -= 1;
    }
    if (live.chain.length > 0 && live.cursor === -1) list.append(hereMarker());
    const atStart = anchoredOn.get(null);
    if (atStart?.length) list.append(el(doc, 'div', 'hist-anchor', {}, `${MARK_GLYPH} ${atStart.join(', ')}`));
    if (live.chain.length > 0 && live.cursor >= 0) {
      const oldest = entries[0];
      const label = oldest?.label || 'the oldest step';
      const n = live.cursor + 1;
      const origin = el(doc, 'div', 'hist-entry hist-origin');
      const row = el(doc, 'div', 'hist-row');
      row.append(el(doc, 'span', 'hist-label', {}, 'Before the oldest step in this list'));
      const go = el(doc, 'button', 'btn hist-travel-button', { type: 'button' }, `Rewind — undo ${counted(n, 'step')}`);
      go.title = `Put the WHOLE BOARD back to before "${label}", undoing every one of the ${counted(n, 'step')} in this list. One commit, so ${undoKeys} brings it back.`;
      go.addEventListener('click', () => restoreTo(oldest.seq, 'before', label));
      row.append(go);
      origin.append(row);
      list.append(origin);
    }
  }

  function paintLimits() {
    paintLimitsForm(limitsBox, {
      doc,
      store,
      storage,
      undoKeys,
      notice,
      paint,
      open: state.limitsOpen,
      toggle: () => {
        state.limitsOpen = !state.limitsOpen;
        paint();
      },
    });
  }

  function paintFoot(marks) {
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
    if (identity) {
      const cap = limitsNow().checkpointsKept || RETENTION.maxNamedPoints;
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

  function paint() {
    if (!state.open) return;
    const scrollMarks = pinned.scrollTop;
    const scrollSteps = list.scrollTop;
    const held = state.hold !== null ? list.querySelector(`[data-hist-seq="${state.hold}"]`) : null;
    const heldTop = held ? held.getBoundingClientRect().top : null;
    const marks = history.list();
    const ids = new Set(marks.map((m) => m.id));
    for (const id of [...state.ticked]) if (!ids.has(id)) state.ticked.delete(id);
    const cap = limitsNow().checkpointsKept || RETENTION.maxNamedPoints;
    marksTitle.textContent = marks.length ? `Checkpoints — ${marks.length} of ${cap}` : 'Checkpoints — none yet';
    tools.hidden = marks.length === 0;
    filterButton.hidden = marks.length === 0;
    tickAll.checked = marks.length > 0 && state.ticked.size === marks.length;
    tickAll.indeterminate = state.ticked.size > 0 && state.ticked.size < marks.length;
    deleteTicked.hidden = state.ticked.size === 0;
    deleteTicked.textContent = `Delete ${state.ticked.size}`;
    filterButton.setAttribute('aria-pressed', String(state.filter));
    pinned.replaceChildren(...marks.map(checkpointRow));
    stepsBar.hidden = state.filter;
    list.hidden = state.filter;
    if (!state.filter) paintSteps(marks);
    paintLimits();
    paintFoot(marks);
    pinned.scrollTop = scrollMarks;
    list.scrollTop = scrollSteps;
    if (heldTop !== null) {
      const again = list.querySelector(`[data-hist-seq="${state.hold}"]`);
      if (again) list.scrollTop += again.getBoundingClientRect().top - heldTop;
    }
    state.hold = null;
  }

  // ---------------------------------------------------------------- open and close

  function open() {
    if (state.open) {
      paint();
      return;
    }
    state.returnFocus = doc.activeElement;
    state.open = true;
    panel.hidden = false;
    store.emit('history-panel', { visible: true });
    paint();
    nameField.focus();
  }

  function close() {
    if (!state.open) return;
    state.renaming = null;
    state.open = false;
    panel.hidden = true;
    store.emit('history-panel', { visible: false });
    const back = state.returnFocus;
    state.returnFocus = null;
    if (back && back.isConnected && typeof back.focus === 'function') back.focus();
  }

  closeButton.addEventListener('click', close);
  markButton.addEventListener('click', () => {
    const name = nameField.value;
    nameField.value = '';
    markCheckpoint(name);
  });
  nameField.addEventListener('keydown', (e) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      const name = nameField.value;
      nameField.value = '';
      markCheckpoint(name);
    } else if (e.key === 'Escape') {
      e.preventDefault();
      close();
    }
  });
  filterButton.addEventListener('click', () => {
    state.filter = !state.filter;
    paint();
  });
  tickAll.addEventListener('change', () => {
    if (tickAll.checked) for (const m of history.list()) state.ticked.add(m.id);
    else state.ticked.clear();
    paint();
  });
  deleteTicked.addEventListener('click', deleteTickedRows);

  const quickName = () => `quick ${clock.format(Date.now())}`;
  const offs = [
    store.on('history-open', open),
    store.on('history-toggle', () => (state.open ? close() : open())),
    store.on('history-close', close),
    store.on('history-mark', (p) => {
      const name = typeof p?.name === 'string' && p.name.trim() !== '' ? p.name.trim() : quickName();
      markCheckpoint(name);
    }),
    store.on('history', () => {
      if (state.open) paint();
    }),
    store.on('history-saved', (report) => {
      state.saved = report;
      if (state.open) paintFoot(history.list());
    }),
  ];

  function destroy() {
    close();
    for (const off of offs) off();
    detach();
    panel.remove();
  }

  return {
    open,
    close,
    isOpen: () => state.open,
    refresh: paint,
    history,
    loaded,
    markCheckpoint,
    element: panel,
    destroy,
  };
}

export const mount = mountHistory;
