// The record of a board's chat with the in-app seat: every finished turn, written to files
// beside the board as it becomes terminal, kept after the chat window is cleared, read by the
// memory sweeps. Embedded bytes are replaced by a short reference before they reach a file.
import { pageValue } from '../settings/page-value.js';
import { door, IS_DESKTOP, callNative, documentNameFor } from '../storage/index.js';
import { CHATLOG_INFIX, KEY_PREFIX_ROOT } from '../storage/names.js';
import { createBoardRecord, recordStamp, RECORD_ROLL_LINES, RECORD_SCHEMA } from './record-file.js';

export { CHATLOG_INFIX };
export const CHATLOG_STORAGE = `${KEY_PREFIX_ROOT}ai.chatlog`;
export const CHATLOG_SCHEMA = RECORD_SCHEMA;
export const CHATLOG_ROLL_LINES = RECORD_ROLL_LINES;
export const BLOB_RUN = /[A-Za-z0-9+/=]{1024,}/g;
const DATA_URI = /data:([a-z0-9.+-]+\/[a-z0-9.+-]+)?((?:;[a-z0-9=.+-]+)*),([A-Za-z0-9+/=%._~-]{64,})/gi;
const TERMINAL = new Set(['answered', 'refused', 'cancelled', 'error']);

const switchValue = pageValue(CHATLOG_STORAGE, { text: true, clean: (raw) => raw !== 'off' });

export function chatLogEnabled() {
  return switchValue.read();
}

export function setChatLogEnabled(on) {
  return switchValue.write(on ? 'on' : 'off');
}

export function onChatLogSwitch(fn) {
  return switchValue.on(fn);
}

export const chatLogStamp = recordStamp;

export function chatLogPrefixFor(identity) {
  return documentNameFor(identity) + CHATLOG_INFIX;
}

export function chatLogNameFor(identity, stamp) {
  return chatLogPrefixFor(identity) + stamp;
}

export function isChatLogName(name, identity) {
  const prefix = chatLogPrefixFor(identity);
  return typeof name === 'string' && name.length > prefix.length && name.startsWith(prefix);
}

/** Embedded data URIs and long encoded runs become references naming their length. */
export function scrubBytes(text) {
  const raw = typeof text === 'string' ? text : text === undefined || text === null ? '' : String(text);
  return raw
    .replace(
      DATA_URI,
      (_, mime, __, payload) =>
        `[embedded ${mime || 'data'} attachment — ${payload.length} encoded characters, kept as this reference and not stored]`,
    )
    .replace(
      BLOB_RUN,
      (run) => `[embedded data — ${run.length} encoded characters, kept as this reference and not stored]`,
    );
}

const iso = (ms) => new Date(Number.isFinite(ms) ? ms : Date.now()).toISOString();
const str = (v) => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));
const free = (v) => scrubBytes(str(v));
const num = (v) => (Number.isFinite(v) ? v : 0);

function head(turn, kind) {
  return { at: iso(turn.at), kind, state: str(turn.state), seat: str(turn.seat), id: str(turn.id) };
}

// The record of one terminal turn, keys in the order readers expect.
const RECORDS = {
  turn(t) {
    const r = { ...head(t, 'turn'), ms: num(t.ms), ask: free(t.prompt), reply: free(t.reply) };
    if (t.error) r.error = free(t.error);
    if (t.model) r.model = str(t.model);
    if (t.servedBy) r.servedBy = str(t.servedBy);
    return r;
  },
  steer: (t) => ({ ...head(t, 'steer'), steeredTo: free(t.steeredTo) }),
  mark: (t) => ({ ...head(t, 'mark'), helper: free(t.label), why: free(t.why) }),
  tossed(t) {
    const tossed = t.tossed && typeof t.tossed === 'object' ? t.tossed : {};
    const r = {
      ...head(t, 'tossed'),
      ofTurn: str(t.ofTurn),
      ask: free(tossed.ask),
      tossed: free(tossed.text),
      ms: num(tossed.ms),
    };
    if (tossed.error) r.error = free(tossed.error);
    if (Array.isArray(tossed.did) && tossed.did.length > 0) {
      r.did = tossed.did.map((d) => ({
        action: str(d?.action),
        outcome: str(d?.outcome),
        nodes: Array.isArray(d?.nodes) ? d.nodes.map(str) : [],
      }));
    }
    return r;
  },
  post: (t) => ({
    ...head(t, 'post'),
    from: free(t.from),
    session: str(t.session),
    text: free(typeof t.text === 'string' ? t.text : t.reply),
  }),
};

export function chatLogRecord(turn) {
  const kind = Object.hasOwn(RECORDS, turn?.kind) ? turn.kind : 'turn';
  return RECORDS[kind](turn ?? {});
}

function append(cl, ...records) {
  if (!cl.scope.board) return false;
  cl.written += records.length;
  return cl.file.append(...records);
}

function adopt(cl, turns) {
  for (const t of Array.isArray(turns) ? turns : []) if (TERMINAL.has(t?.state) && t.id) cl.done.add(t.id);
}

// One finished turn's line, after a handover line when another agent now serves the chat.
function logTurn(cl, t) {
  const { file } = cl;
  const line = chatLogRecord(t);
  const agent = str(t.servedBy);
  const handover = (ended) => {
    const h = { at: iso(cl.now()), kind: 'handover', started: agent };
    if (ended) h.ended = ended;
    return h;
  };
  const changed = agent !== '' && agent !== cl.servedBy;
  let group = changed ? [handover(cl.servedBy), line] : [line];
  // A handover and its turn share a file, and a new file names who serves again.
  if (file.opensFor(...group)) {
    if (agent && !changed) group = [handover(''), line];
    if (!agent) cl.servedBy = '';
  }
  if (agent) cl.servedBy = agent;
  append(cl, ...group);
}

function sync(cl, turns) {
  if (!cl.enabled()) {
    adopt(cl, turns);
    return 0;
  }
  let count = 0;
  for (const t of Array.isArray(turns) ? turns : []) {
    if (!TERMINAL.has(t?.state) || !t.id || cl.done.has(t.id)) continue;
    cl.done.add(t.id);
    if (!cl.scope.board) continue;
    logTurn(cl, t);
    count += 1;
  }
  return count;
}

function state(cl) {
  const { file } = cl;
  return {
    board: cl.scope.board,
    name: file.name,
    lines: file.lines,
    written: cl.written,
    bytes: file.bytes,
    failed: file.failed,
    enabled: cl.enabled(),
  };
}

// `substrate`: the storage substrate (the storage door's by default); `native`: the store
// commands on the desktop, null elsewhere; `stamp`: the file stamp maker.
export function createChatLog({
  substrate = () => door().substrate,
  native = IS_DESKTOP ? callNative : null,
  stamp = chatLogStamp,
  now = () => Date.now(),
  enabled = chatLogEnabled,
} = {}) {
  const cl = { now, enabled, servedBy: '', written: 0, done: new Set(), file: null, scope: null };
  const record = createBoardRecord({
    substrate,
    native,
    stamp,
    prefixFor: chatLogPrefixFor,
    header: ({ board, boardName }) => ({ at: iso(now()), kind: 'session', schema: CHATLOG_SCHEMA, board, boardName }),
    onScope: () => {
      cl.servedBy = '';
      cl.done = new Set();
    },
  });
  cl.file = record.file;
  cl.scope = record.scope;

  return {
    setScope: record.setScope,
    adopt: (turns) => adopt(cl, turns),
    sync: (turns) => sync(cl, turns),
    collect: record.collect,
    purge: record.purge,
    state: () => state(cl),
    settled: record.settled,
  };
}

let shared = null;

/** The page's one chat log, made on first use. */
export function chatLog() {
  if (!shared) shared = createChatLog();
  return shared;
}
