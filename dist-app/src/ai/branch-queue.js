// Edits held behind another owner's claim, one line per target node, in arrival order.
export function createQueue({ deadlineMs, now } = {}) {
  if (typeof now !== 'function') throw new Error('createQueue needs the host clock injected');
  if (!(Number.isFinite(deadlineMs) && deadlineMs >= 1000))
    throw new Error('the queue deadline must be at least 1000 ms');
  const lines = new Map(); // targetId -> [entry]
  let counter = 0;

  const keyOf = (e) => `${e.owner}\u0000${e.targetId}\u0000${e.verb}\u0000${e.field}`;

  function enqueue(entry, { cascaded = false } = {}) {
    const line = lines.get(entry.targetId) ?? [];
    const same = line.findIndex((e) => keyOf(e) === keyOf(entry));
    if (same >= 0) {
      const kept = line[same];
      kept.call = entry.call;
      kept.args = entry.args;
      kept.expectedRev = entry.expectedRev;
      kept.at = now();
      return { state: 'queued', queueId: kept.id, position: same + 1, total: line.length, collapsed: true };
    }
    if (!cascaded && line.some((e) => e.owner === entry.owner)) {
      return { state: 'refused', kind: 'STOP_SENDING', targetId: entry.targetId };
    }
    counter += 1;
    const stored = { ...entry, id: `q-${Math.round(now()).toString(36)}-${counter.toString(36)}`, at: now() };
    line.push(stored);
    lines.set(entry.targetId, line);
    return { state: 'queued', queueId: stored.id, position: line.length, total: line.length, collapsed: false };
  }

  function removeWhere(test) {
    const out = [];
    for (const [target, line] of lines) {
      const keep = [];
      for (const e of line) (test(e) ? out : keep).push(e);
      if (keep.length) lines.set(target, keep);
      else lines.delete(target);
    }
    return out;
  }

  // judge(entry) → "run" | "drop-deleted" | "drop-moved" | "drop-stale" | "wait"; run(entry) → result.
  function drain(targetId, judge, run) {
    const line = lines.get(targetId);
    if (!line) return [];
    const outcomes = [];
    const keep = [];
    for (const entry of line) {
      const verdict = judge(entry);
      if (verdict === 'wait') keep.push(entry);
      else if (verdict === 'run') outcomes.push({ entry, outcome: 'ran', result: run(entry) });
      else outcomes.push({ entry, outcome: verdict });
    }
    if (keep.length) lines.set(targetId, keep);
    else lines.delete(targetId);
    return outcomes;
  }

  return {
    enqueue,
    drain,
    dropExpired: () => removeWhere((e) => now() - e.at > deadlineMs),
    dropOwner: (owner) => removeWhere((e) => e.owner === owner),
    clear: () => removeWhere(() => true),
    targets: () => [...lines.keys()],
    rowsFor: (targetId) => (lines.get(targetId) ?? []).map((e) => ({ ...e })),
    entries: () => [...lines.values()].flat(),
    get size() {
      let n = 0;
      for (const line of lines.values()) n += line.length;
      return n;
    },
    deadlineMs,
  };
}
