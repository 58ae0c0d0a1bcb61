// A turn of the conversation: its limits and words, the moves its state may make, its id, what
// the seat's pieces add to it as it runs, the reply it keeps, and the turns as stored per board.
import { pageValue } from '../../settings/page-value.js';
import { oneLine } from '../errors.js';

export const MAX_TURNS = 60;
export const MAX_API_MESSAGES = 80;
export const PERSIST_DEBOUNCE_MS = 400;
export const HANDOVER_WAIT_MS = 1500;
export const PICTURE_BATCH = 5;
export const CHAT_KEY_PREFIX = 'rororedadi.chat.';
export const CHAT_VERSION = 2;
export const BOARD_BLOCK_CHARS = 3600;
export const PROMPT_CHARS = 32000;
export const STOPPED = 'Stopped.';
export const INTERRUPTED = 'This turn was interrupted when the app closed.';

// Every move a turn may make; any other is a programming error.
export const TURN_STATES = Object.freeze({
  queued: Object.freeze(['running', 'cancelled', 'error']),
  running: Object.freeze(['answered', 'refused', 'cancelled', 'error']),
  answered: Object.freeze([]),
  refused: Object.freeze([]),
  cancelled: Object.freeze([]),
  error: Object.freeze([]),
});
export const TEARDOWN = Object.freeze([
  'running-turn',
  'queue',
  'persist-timer',
  'api-messages',
  'turns',
  'last-error',
]);

export function canTransition(from, to) {
  return Object.hasOwn(TURN_STATES, from) && TURN_STATES[from].includes(to);
}
export const isTerminal = (state) => Object.hasOwn(TURN_STATES, state) && TURN_STATES[state].length === 0;

export function move(turn, to) {
  if (!canTransition(turn.state, to)) throw new Error(`A turn cannot go from ${turn.state} to ${to}.`);
  turn.state = to;
}

const INSTANCE = Math.floor(Math.random() * 16777216).toString(36);
let counter = 0;
export function turnId(prefix, now = Date.now()) {
  counter += 1;
  return `${prefix}-${now.toString(36)}-${INSTANCE}-${counter.toString(36)}`;
}

export function storageKey(identity) {
  const id = typeof identity === 'string' ? identity : identity?.id;
  return CHAT_KEY_PREFIX + (typeof id === 'string' && id.trim() ? id.trim() : 'unknown');
}

const CALL_STATES = Object.freeze({ pending: 'running', in_progress: 'running', completed: 'done', failed: 'error' });
export const STREAM_REPLY_CHARS = 262144;

// Folds what the seat sent since the last batch into the running turn: text grows the reply, a
// tool call or a permission question becomes a call line at the place in the reply it came
// (`at`), and a later word about the same call changes its line. Answers whether anything changed.
export function applyPieces(turn, pieces) {
  let changed = false;
  turn.calls ??= [];
  for (const p of Array.isArray(pieces) ? pieces : []) {
    if (p?.k === 'text' && typeof p.text === 'string' && p.text) {
      const room = STREAM_REPLY_CHARS - turn.reply.length;
      if (room <= 0) continue;
      turn.reply += p.text.slice(0, room);
      changed = true;
    } else if (p?.k === 'tool') {
      const id = typeof p.id === 'string' ? p.id : '';
      const known = id ? turn.calls.find((c) => c.id === id && c.kind !== 'permission') : null;
      const call = known ?? { id, name: 'tool', state: 'running', summary: '', at: turn.reply.length };
      if (typeof p.title === 'string' && p.title.trim()) call.name = oneLine(p.title, 120);
      if (Object.hasOwn(CALL_STATES, p.status)) call.state = CALL_STATES[p.status];
      if (!known) turn.calls.push(call);
      changed = true;
    } else if (p?.k === 'permission') {
      const asked = typeof p.title === 'string' && p.title.trim() ? oneLine(p.title, 100) : 'an action';
      turn.calls.push({
        id: typeof p.id === 'string' ? p.id : '',
        kind: 'permission',
        name: 'permission',
        state: p.granted === true ? 'done' : 'error',
        summary:
          p.granted === true
            ? `asked to ${asked} — allowed`
            : `asked to ${asked} — refused: ${typeof p.why === 'string' && p.why.trim() ? oneLine(p.why, 100) : 'it offered no yes'}`,
        at: turn.reply.length,
      });
      changed = true;
    }
  }
  return changed;
}

const squashed = (text) => text.replace(/\s+/g, ' ').trim();

// The reply a finished turn keeps. What the seat said as it went stays, with its calls where the
// reader saw them, when it holds the answer (a seat's words before its answer, a sentence before
// a tool call, are part of what it said); otherwise the answer, with the calls before it.
export function settleReply(turn, answer) {
  const final = typeof answer === 'string' ? answer : '';
  const said = turn.reply ?? '';
  if (squashed(said) && squashed(said).includes(squashed(final))) return;
  turn.reply = final;
  for (const call of turn.calls ?? []) if (Number.isFinite(call.at)) call.at = 0;
}

export function recordBehind({ turns = [], stopOwed = false } = {}) {
  const reasons = [];
  if (turns.some((t) => !isTerminal(t.state))) reasons.push('a turn is still running');
  if (stopOwed) reasons.push('a request you stopped may still answer');
  if (!reasons.length) return { behind: false };
  return {
    behind: true,
    why: `Not everything is in the file yet — ${reasons.join(', and ')}. An export taken now would be missing it.`,
  };
}

// ---------------------------------------------------------------- stored chats

function storedTurn(raw) {
  if (!raw || typeof raw !== 'object' || typeof raw.id !== 'string' || !Object.hasOwn(TURN_STATES, raw.state))
    return null;
  const turn = { ...raw };
  if (!isTerminal(turn.state)) {
    turn.state = 'error';
    turn.error = INTERRUPTED;
  }
  return turn;
}

export function loadChat(key, storage) {
  const got = pageValue(key, { storage }).read();
  if (!got || typeof got !== 'object' || got.v !== CHAT_VERSION || !Array.isArray(got.turns)) return [];
  return got.turns.map(storedTurn).filter(Boolean);
}

// The turns of a chat past the cap go, oldest finished first; a running or waiting turn stays.
export function pruneTurns(turns) {
  const out = [...turns];
  while (out.length > MAX_TURNS) {
    const i = out.findIndex((t) => isTerminal(t.state));
    if (i < 0) break;
    out.splice(i, 1);
  }
  return out;
}
