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

function adopt(pl, rows) {
  for (const row of Array.isArray(rows) ? rows : []) {
    if (!Number.isInteger(row?.id)) continue;
    pl.done.add(row.id);
    pl.highest = Math.max(pl.highest, row.id);
  }
}

function sync(pl, rows, identifier) {
  if (!pl.enabled()) {
    adopt(pl, rows);
    return 0;
  }
  let count = 0;
  for (const row of Array.isArray(rows) ? rows : []) {
    if (!Number.isInteger(row?.id) || pl.done.has(row.id)) continue;
    pl.done.add(row.id);
    if (!pl.scope.board) continue;
    if (row.id > pl.highest + 1 && pl.highest > 0) pl.lost += row.id - pl.highest - 1;
    pl.highest = Math.max(pl.highest, row.id);
    pl.written += 1;
    pl.file.append(portalLogRecord(row, identifier));
    count += 1;
  }
  return count;
}

function state(pl) {
  const { file } = pl;
  return {
    channel: 'portal',
    board: pl.scope.board,
    name: file.name,
    lines: file.lines,
    written: pl.written,
    bytes: file.bytes,
    highest: pl.highest,
    lost: pl.lost,
    failed: file.failed,
    enabled: pl.enabled(),
  };
}

export function createPortalLog({
  substrate = () => door().substrate,
  native = IS_DESKTOP ? callNative : null,
  stamp = recordStamp,
  now = () => Date.now(),
  enabled = chatLogEnabled,
} = {}) {
  const pl = { enabled, done: new Set(), highest: 0, lost: 0, written: 0, file: null, scope: null };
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
      pl.done = new Set();
      pl.highest = 0;
    },
  });
  pl.file = record.file;
  pl.scope = record.scope;

  return {
    setScope: record.setScope,
    adopt: (rows) => adopt(pl, rows),
    sync: (rows, identifier) => sync(pl, rows, identifier),
    collect: record.collect,
    purge: record.purge,
    state: () => state(pl),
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
