// Every board action of every agent, newest last, for the activity list and the chat.
import { oneLine } from './errors.js';
import { createBus } from '../app/bus.js';

export const JOURNAL_MAX = 400;
const OUTCOMES = ['ok', 'failed', 'refused'];

export function safeId(value, fallback = '') {
  const out = (typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value))
    .replace(/[^A-Za-z0-9_:.\-]/g, '')
    .slice(0, 64);
  return out === '' ? fallback : out;
}

const copyRow = (r) => ({ ...r, nodes: [...r.nodes] });

// One journal row from what an agent's action reported, every field cleaned and bounded.
function journalRow(event, seq, at) {
  const nodes = [];
  for (const id of Array.isArray(event.nodes) ? event.nodes : []) {
    const clean = safeId(id);
    if (clean !== '' && !nodes.includes(clean) && nodes.length < 24) nodes.push(clean);
  }
  return {
    seq,
    at,
    actor: safeId(event.actor, 'ai'),
    action: safeId(event.action, 'unknown'),
    outcome: OUTCOMES.includes(event.outcome) ? event.outcome : 'ok',
    nodes,
    actionKey: safeId(event.actionKey),
    rev: typeof event.rev === 'number' && Number.isFinite(event.rev) ? event.rev : null,
    reason: oneLine(event.reason ?? '', 300),
  };
}

// The rows newest first, those of one action key folded into one entry with their count.
function groupRows(rows, limit) {
  const out = [];
  const byKey = new Map();
  for (let i = rows.length - 1; i >= 0; i--) {
    const row = rows[i];
    if (row.actionKey !== '' && byKey.has(row.actionKey)) {
      const entry = byKey.get(row.actionKey);
      entry.count += 1;
      for (const id of row.nodes) if (!entry.nodes.includes(id)) entry.nodes.push(id);
      continue;
    }
    if (out.length >= limit) continue;
    const entry = {
      key: row.actionKey !== '' ? row.actionKey : `${row.action}:${row.seq}`,
      at: row.at,
      actor: row.actor,
      action: row.action,
      outcome: row.outcome,
      nodes: [...row.nodes],
      count: 1,
    };
    out.push(entry);
    if (row.actionKey !== '') byKey.set(row.actionKey, entry);
  }
  return out;
}

export function createJournal({ now = () => Date.now(), max = JOURNAL_MAX } = {}) {
  const cap = Math.max(10, Number.isSafeInteger(max) ? max : JOURNAL_MAX);
  let rows = [];
  let seq = 0;
  const listeners = createBus({ scope: 'ai.journal' });

  function tell() {
    listeners.emit('rows', rows.map(copyRow));
  }

  function append(event = {}) {
    seq += 1;
    const row = journalRow(event, seq, now());
    rows.push(row);
    if (rows.length > cap) rows = rows.slice(rows.length - cap);
    tell();
    return row;
  }

  function list(limit = cap) {
    const n = Math.max(1, Math.min(cap, Number.isSafeInteger(limit) ? limit : cap));
    return rows.slice(-n).reverse().map(copyRow);
  }

  function nodeState(nodeId, sinceMs = 0) {
    for (let i = rows.length - 1; i >= 0; i--) {
      const row = rows[i];
      if (row.at < sinceMs) break;
      if (row.nodes.includes(nodeId)) return row.outcome === 'ok' ? 'touched' : 'attention';
    }
    return '';
  }

  function touchedNodes(sinceMs = 0, actor) {
    const out = new Set();
    for (const row of rows)
      if (row.at >= sinceMs && (!actor || row.actor === actor)) for (const id of row.nodes) out.add(id);
    return [...out];
  }

  return {
    append,
    list,
    group: (limit = 50) => groupRows(rows, limit),
    nodeState,
    touchedNodes,
    on: (fn) => listeners.on('rows', fn),
    clear() {
      rows = [];
      tell();
    },
    get size() {
      return rows.length;
    },
  };
}

// The ids a tool result names: what it changed, else the id it reports.
export function journalTargets(doc, value) {
  const nodes = doc?.nodes ?? {};
  const shapes = doc?.shapes ?? {};
  const known = (id) =>
    typeof id === 'string' &&
    (Object.prototype.hasOwnProperty.call(nodes, id) || Object.prototype.hasOwnProperty.call(shapes, id));
  const changed = Array.isArray(value?.changed) ? value.changed : [];
  const ids = changed.length ? changed : [value?.id];
  return ids.filter(known);
}
