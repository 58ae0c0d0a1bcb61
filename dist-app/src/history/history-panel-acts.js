// What the History panel's buttons do: mark a checkpoint (and drop what the limits no longer
// keep), rewind or replay the board to a step or a checkpoint, delete checkpoints, and reveal
// the cards a step touched. Each takes the panel's record (history-panel.js) and repaints
// through it.

import { readHistoryLimits, touchedIds } from './history.js';
import { RETENTION, applyRetention, requestConfirm } from './snapshots.js';
import { cardMetric } from '../export/card-metrics.js';
import { messageOf } from '../app/registry.js';
import { DELETE_NAMES, counted, countedPhrase, timeOf } from './history-panel-words.js';

// Each limit that drops checkpoints after a mark, with the reason the notice gives for it.
function dropAfterMark(history, limits) {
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
  return { dropped, reasons };
}

export function markCheckpoint(p, name) {
  let row;
  try {
    row = p.history.mark(name);
  } catch (error) {
    p.notice(messageOf(error), 'bad');
    return null;
  }
  const { dropped, reasons } = dropAfterMark(p.history, readHistoryLimits(p.storage));
  let text = `Marked "${row.name}".`;
  if (dropped.length) text += ` ${dropped.map((d) => `"${d.name}"`).join(', ')} dropped — ${reasons.join(' and ')}.`;
  p.notice(text, 'ok');
  p.repaint();
  return row;
}

export function restoreTo(p, seq, side, label) {
  p.state.hold = seq;
  try {
    const done = p.history.restoreToEntry(seq, side);
    const where = side === 'before' ? `the point before "${label}"` : `"${label}"`;
    if (done.changed === 0) p.notice(`The board is already at ${where}.`, 'ok');
    else {
      p.notice(
        `Board rewound to ${side === 'before' ? 'before' : 'after'} "${label}" — ${countedPhrase(done.changed, 'card or field')} across ${counted(done.steps, 'step')}. ${p.undoKeys} brings it back.`,
        'ok',
      );
    }
  } catch (error) {
    p.notice(messageOf(error), 'bad');
  }
  p.repaint();
}

export async function rewindCheckpoint(p, row) {
  const since = p.history.since(row.id);
  const changed = since && since.total > 0;
  const ok = await requestConfirm(
    p.store,
    {
      title: `Rewind the board to "${row.name}"?`,
      body: changed
        ? `The board goes back ${counted(since.steps, 'step')} to how it was at ${timeOf(row.at)}: ${since.added} added, ${since.changed} edited, ${since.moved} moved and ${since.removed} removed since. That is one commit, so ${p.undoKeys} brings the current board back.`
        : 'Nothing has changed since that point.',
      danger: true,
    },
    p.win,
  );
  if (!ok) return;
  try {
    const done = p.history.restore(row.id);
    p.notice(done.changed === 0 ? `Already at "${row.name}".` : `Back at "${row.name}".`, 'ok');
  } catch (error) {
    p.notice(messageOf(error), 'bad');
  }
  p.repaint();
}

export async function deleteOne(p, row) {
  const ok = await requestConfirm(
    p.store,
    {
      title: `Delete the checkpoint "${row.name}"?`,
      body: 'The marker goes; the steps it points at stay in the log. Nothing on the board changes.',
      danger: true,
    },
    p.win,
  );
  if (!ok) return;
  p.history.forget(row.id);
  p.state.ticked.delete(row.id);
  p.notice(`Checkpoint "${row.name}" deleted.`, 'ok');
  p.repaint();
}

export async function deleteTickedRows(p) {
  const rows = p.history.list().filter((r) => p.state.ticked.has(r.id));
  if (rows.length === 0) return;
  const names = rows
    .slice(0, DELETE_NAMES)
    .map((r) => `"${r.name}"`)
    .join(', ');
  const more = rows.length > DELETE_NAMES ? `, and ${rows.length - DELETE_NAMES} more` : '';
  const ok = await requestConfirm(
    p.store,
    {
      title: `Delete ${counted(rows.length, 'checkpoint')}?`,
      body: `${names}${more}. The markers go; the steps they point at stay in the log, and nothing on the board changes.`,
      danger: true,
      okLabel: `Delete ${rows.length}`,
    },
    p.win,
  );
  if (!ok) return;
  for (const r of rows) p.history.forget(r.id);
  p.state.ticked.clear();
  p.notice(`${counted(rows.length, 'checkpoint')} deleted.`, 'ok');
  p.repaint();
}

// The box around the cards, in board units.
function boundsOf(nodes, ids, renderer) {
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
  return { x0, y0, x1, y1 };
}

export function reveal(p, seq, label) {
  const { store, renderer } = p;
  const nodes = store.doc?.nodes ?? {};
  const ids = touchedIds(store, seq).filter((id) => Object.hasOwn(nodes, id));
  if (ids.length === 0) {
    p.notice('Those cards are not on the board right now, so there is nothing to fly to.', 'bad');
    return;
  }
  store.setSelection(ids);
  const camera = renderer?.camera;
  const port = renderer?.viewportRect?.();
  if (camera && port && typeof renderer.setCamera === 'function') {
    const { x0, y0, x1, y1 } = boundsOf(nodes, ids, renderer);
    const s = camera.scale;
    renderer.setCamera({
      x: port.width / 2 - ((x0 + x1) / 2) * s,
      y: port.height / 2 - ((y0 + y1) / 2) * s,
      scale: s,
    });
  }
  p.notice(`Selected ${counted(ids.length, 'card')} from "${label}".`, 'ok');
}
