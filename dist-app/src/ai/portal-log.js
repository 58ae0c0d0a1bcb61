// The record of the invited AI's chat: every line of the portal's transcript, written beside
// the board as it appears, in the same files and format family as the in-app chat's record.
import { door, IS_DESKTOP, callNative, documentNameFor } from '../storage/index.js';
import { createBoardRecord, recordStamp, RECORD_SCHEMA } from './record-file.js';
import { chatLogEnabled, scrubBytes } from './chat-log.js';

export const PORTAL_LOG_INFIX = '.portal.chatlog-';

export function portalLogPrefixFor(identity) {
  return documentNameFor(identity) + PORTAL_LOG_INFIX;
}

export function portalLogNameFor(identity, stamp) {
  return portalLogPrefixFor(identity) + stamp;
}

export function isPortalLogName(name, identity) {
  const prefix = portalLogPrefixFor(identity);
  return typeof name === 'string' && name.length > prefix.length && name.startsWith(prefix);
}

const iso = (ms) => new Date(Number.isFinite(ms) ? ms : Date.now()).toISOString();
const str = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

export function portalLogRecord(row, identifier) {
  const r = { at: iso(row.at), kind: 'portal', who: str(row.role), id: String(row.id), text: scrubBytes(row.text) };
  if (row.role === 'ai') r.from = scrubBytes(str(identifier));
  return r;
}

export function createPortalLog({
  substrate = () => door().substrate,
  native = IS_DESKTOP ? callNative : null,
  stamp = recordStamp,
  now = () => Date.now(),
  enabled = chatLogEnabled,
} = {}) {
  let done = new Set();
  let highest = 0;
  let lost = 0;
  let written = 0;
  const record = createBoardRecord({
    substrate,
    native,
    stamp,
    prefixFor: portalLogPrefixFor,
    header: ({ board, boardName }) => ({
      at: iso(now()),
      kind: 'session',
      schema: RECORD_SCHEMA,
      channel: 'portal',
      board,
      boardName,
    }),
    onScope: () => {
      done = new Set();
      highest = 0;
    },
  });
  const { file, scope } = record;

  function adopt(rows) {
    for (const row of Array.isArray(rows) ? rows : []) {
      if (!Number.isInteger(row?.id)) continue;
      done.add(row.id);
      highest = Math.max(highest, row.id);
    }
  }

  function sync(rows, identifier) {
    if (!enabled()) {
      adopt(rows);
      return 0;
    }
    let count = 0;
    for (const row of Array.isArray(rows) ? rows : []) {
      if (!Number.isInteger(row?.id) || done.has(row.id)) continue;
      done.add(row.id);
      if (!scope.board) continue;
      if (row.id > highest + 1 && highest > 0) lost += row.id - highest - 1;
      highest = Math.max(highest, row.id);
      written += 1;
      file.append(portalLogRecord(row, identifier));
      count += 1;
    }
    return count;
  }

  function state() {
    return {
      channel: 'portal',
      board: scope.board,
      name: file.name,
      lines: file.lines,
      written,
      bytes: file.bytes,
      highest,
      lost,
      failed: file.failed,
      enabled: enabled(),
    };
  }

  return {
    setScope: record.setScope,
    adopt,
    sync,
    collect: record.collect,
    purge: record.purge,
    state,
    settled: record.settled,
  };
}

let shared = null;

/** The page's one portal record writer. */
export function portalLog() {
  if (!shared) shared = createPortalLog();
  return shared;
}

// Every change of the portal is written to the open board's record; rows seen while another
// board was open, or while the record is off, are only marked as done.
export function mountPortalLog({ store, log = portalLog() }) {
  let lastBoard = null;
  return store.on('ai-portal-changed', (snapshot) => {
    const identity = str(store.doc?.identity?.id);
    const name = str(store.doc?.settings?.name);
    const switched = lastBoard !== null && lastBoard !== identity;
    lastBoard = identity;
    log.setScope(identity, name);
    const rows = Array.isArray(snapshot?.transcript) ? snapshot.transcript : [];
    if (switched) log.adopt(rows);
    else log.sync(rows, snapshot?.identifier);
  });
}
