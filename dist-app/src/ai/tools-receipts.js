// The answers of a wave: a mutation's receipt (kept under a byte ceiling), and the rows of an
// "apply" folded into one answer that says what ran, waited or was refused.
import { cleanText, oneLine } from './errors.js';
import { cut } from './tools-run.js';

export const RECEIPT_BYTE_CEILING = 2048;

const plural = (n, one, many = `${one}s`) => (n === 1 ? one : many);

export function receiptOf(value, fence, revBefore, extra = {}) {
  const v = value && typeof value === 'object' ? value : {};
  const ok = v.ok !== false;
  const reasonText = v.ok === false ? (v.error ?? v.reason ?? '') : (v.reason ?? v.said ?? '');
  const long = Boolean(v.long || extra.long);
  const receipt = {
    ok,
    actionKey: fence.actionKey,
    revisionBefore: revBefore,
    revisionAfter: revBefore,
    changed: (Array.isArray(v.changed) ? v.changed : []).slice(0, 40).map((id) => cut(String(id), 64)),
  };
  if (extra.state) {
    receipt.state = cut(extra.state, 16);
    receipt.queueId = cut(extra.queueId, 48);
    receipt.position = extra.position;
    receipt.total = extra.total;
  }
  receipt.reason = long ? cleanText(reasonText, 900) : oneLine(reasonText, 300);
  if (typeof v.id === 'string') receipt.id = cut(v.id, 64);
  if (typeof v.memoryId === 'string') receipt.memoryId = cut(v.memoryId, 96);
  if (v.removed !== undefined) receipt.removed = v.removed;
  if (v.count !== undefined) receipt.count = v.count;
  return receipt;
}

export function ceilReceipt(receipt) {
  if (JSON.stringify(receipt).length <= RECEIPT_BYTE_CEILING) return receipt;
  const out = {
    ok: receipt.ok,
    actionKey: cut(receipt.actionKey, 128),
    revisionBefore: receipt.revisionBefore,
    revisionAfter: receipt.revisionAfter,
    changed: [],
    reason: 'receipt trimmed to the byte ceiling',
  };
  if (receipt.count !== undefined) out.count = receipt.count;
  if (receipt.state) {
    out.state = receipt.state;
    out.queueId = receipt.queueId;
    out.position = receipt.position;
    out.total = receipt.total;
    out.reason = oneLine(receipt.reason, 300);
  }
  return out;
}

// ---------------------------------------------------------------- an apply's rows

// The rows of each apply become one row in the place of its first.
export function fold(rows, undoCombo) {
  const out = [];
  const groups = new Map();
  for (const row of rows) {
    const container = row.container ?? row.call?.container ?? null;
    if (!container) {
      out.push(row);
      continue;
    }
    if (!groups.has(container)) {
      groups.set(container, []);
      out.push({ folded: container });
    }
    if (!row.container) groups.get(container).push(row);
  }
  return out.map((row) => (row.folded ? foldOne(row.folded, groups.get(row.folded), undoCombo) : row));
}

function foldOne(container, opRows, undoCombo) {
  if (container.error) {
    return {
      id: container.id,
      name: 'apply',
      isError: true,
      result: { ok: false, ran: 0, failed: 0, ops: [], error: container.error },
    };
  }
  const n = opRows.length;
  let failed = 0;
  let queued = 0;
  let committed = 0;
  const ops = opRows.map((row) => {
    const isQueued = Boolean(row.queued);
    if (isQueued) queued += 1;
    else if (row.isError) failed += 1;
    else committed += 1;
    return { name: row.name, ok: !row.isError, state: isQueued ? 'queued' : null, result: row.result };
  });
  const inLine =
    queued === 0
      ? ''
      : ` ${queued} ${queued === 1 ? 'is' : 'are'} in line behind another AI's claim and will run when it releases.`;
  let said;
  let isError = false;
  if (failed === 0 && queued === 0)
    said = `Applied ${n} ${plural(n, 'change')} as one edit. One ${undoCombo} takes back all of them.`;
  else if (failed === 0 && committed === 0)
    said = `Nothing has been applied — the board is unchanged and there is no undo step to take back.${inLine}`;
  else if (failed === 0) said = `${committed} of ${n} applied and committed.${inLine}`;
  else if (failed === n) {
    said = `None of the ${n} ${plural(n, 'op')} ran; ${failed} refused. The board is unchanged — read the ops list.`;
    isError = true;
  } else
    said = `${committed} of ${n} applied; ${failed} refused.${inLine} The ones that ran are committed — read the ops list.`;
  const result = { ok: !isError, ran: n, failed, committed, queued, said, ops };
  if (isError) result.reason = said;
  return { id: container.id, name: 'apply', isError, result };
}
