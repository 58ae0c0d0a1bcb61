// The chat's record kept and told: its snapshot, the telling of a change to its listeners and
// the chat record, the debounced write of a board's turns, the switch between boards, and the
// ending of a running turn.
import { pageValue } from '../../settings/page-value.js';
import { recordFault } from '../../app/registry.js';
import {
  CHAT_VERSION,
  PERSIST_DEBOUNCE_MS,
  STOPPED,
  TEARDOWN,
  loadChat,
  move,
  pruneTurns,
  recordBehind,
  storageKey,
} from './turns.js';

export function seatSnap(c) {
  try {
    return c.seat?.snapshot?.() ?? {};
  } catch {
    return {};
  }
}

export function servedByName(c) {
  const s = seatSnap(c);
  return s.agentName || s.configName || '';
}

export function snapshot(c) {
  const s = seatSnap(c);
  const { turns, running, queue } = c;
  return {
    turns: turns.map((t) => ({ ...t })),
    busy: running !== null,
    runningId: running?.turn.id ?? null,
    queued: queue.map((q) => ({ id: q.id, at: q.at, text: q.text, attachments: [...q.attachments] })),
    held: c.held,
    recordBehind: recordBehind({ turns, stopOwed: s.stopOwed === true }),
    lastError: c.lastError,
    scope: c.scope,
    ready: s.phase === 'running',
    claiming: s.boardClaim === 'offered',
  };
}

export function announce(c) {
  const board = c.boardOf();
  if (c.chatLog) {
    try {
      c.chatLog.setScope?.(board?.identity?.id ?? '', board?.settings?.name ?? '');
      c.chatLog.sync?.(c.turns);
    } catch (error) {
      recordFault('ai.chat-log', error, { line: 'RororedAdi AI: the chat record refused a row:' });
    }
  }
  c.listeners.emit('change', snapshot(c));
}

function clearPersist(c) {
  if (c.persistTimer !== null) c.timers.clear(c.persistTimer);
  c.persistTimer = null;
}

export function writeNow(c) {
  clearPersist(c);
  if (!c.scope) return;
  // Nothing sends the per-turn messages, and each held the board block again: kept empty so
  // a board's chat stays small in the storage every board and the seat choices share.
  pageValue(c.scope, { storage: c.storage }).write({ v: CHAT_VERSION, turns: c.turns, apiMessages: [] });
}

export function changed(c) {
  c.turns = pruneTurns(c.turns);
  if (c.persistTimer !== null) c.timers.clear(c.persistTimer);
  c.persistTimer = c.timers.set(() => writeNow(c), PERSIST_DEBOUNCE_MS);
  announce(c);
}

// Each part of the state a board switch ends, by its name in TEARDOWN.
const TEARDOWN_STEPS = {
  'running-turn': (c) => {
    if (c.running) abortRunning(c);
  },
  queue: (c) => {
    c.queue = [];
    c.held = false;
  },
  'persist-timer': (c) => clearPersist(c),
  'api-messages': () => {},
  turns: (c) => {
    c.turns = [];
  },
  'last-error': (c) => {
    c.lastError = '';
  },
};

export function teardownState(c) {
  for (const step of TEARDOWN) TEARDOWN_STEPS[step](c);
}

export function activateScope(c, key) {
  const next = key || storageKey(c.boardOf()?.identity);
  if (next === c.scope) return false;
  // The running turn is ended before the flush, so the board left keeps it as stopped rather
  // than as a turn the app lost.
  TEARDOWN_STEPS['running-turn'](c);
  if (c.scope) writeNow(c);
  teardownState(c);
  c.scope = next;
  c.turns = pruneTurns(loadChat(c.scope, c.storage));
  announce(c);
  return true;
}

// Ends the running turn at once; its answer is dropped whenever it comes. The seat is asked to
// stop too, so a turn left behind does not go on editing the board.
export function abortRunning(c) {
  const run = c.running;
  if (!run) return null;
  c.running = null;
  run.aborted = true;
  run.onAbort?.();
  run.closeHuman?.();
  if (run.turn.state === 'running') {
    move(run.turn, 'cancelled');
    run.turn.error = STOPPED;
    run.turn.ms = 0;
    for (const call of run.turn.calls ?? []) if (call.state === 'running') call.state = 'error';
  }
  Promise.resolve()
    .then(() => c.seat?.stop?.())
    .catch(() => {});
  return run;
}

export function journalSince(c, atMs) {
  if (!c.journal?.list) return [];
  return c.journal
    .list()
    .filter((r) => r.at >= atMs && r.action !== 'turn')
    .reverse();
}

// Forgets the whole conversation of the board in view, stored copy and all.
export function clear(c) {
  abortRunning(c);
  c.queue = [];
  c.held = false;
  c.turns = [];
  c.lastError = '';
  clearPersist(c);
  if (c.scope) pageValue(c.scope, { storage: c.storage }).remove();
  announce(c);
}
