// The conversation with the in-app seat: one turn at a time, what arrives meanwhile waits in a
// queue, the turns of the board in view are kept in page storage per board, and every finished
// turn is handed to the chat record. The panel only shows this; the seat only answers it.
//
// The queue, the running turn and the stored turns change together on every send, stop and board
// switch: they are one record, read and written by the named functions in chat/ (turns, context,
// state, sending, rows).
import { createBus } from '../app/bus.js';
import { HANDOVER_WAIT_MS, TEARDOWN, applyPieces, storageKey } from './chat/turns.js';
import { abortRunning, activateScope, announce, clear, snapshot, teardownState, writeNow } from './chat/state.js';
import { send, stop, takeQueued, sendQueuedNow } from './chat/sending.js';
import { post, mark, steered, recordTossedResult } from './chat/rows.js';

export {
  MAX_TURNS,
  MAX_API_MESSAGES,
  PERSIST_DEBOUNCE_MS,
  HANDOVER_WAIT_MS,
  PICTURE_BATCH,
  CHAT_KEY_PREFIX,
  CHAT_VERSION,
  BOARD_BLOCK_CHARS,
  PROMPT_CHARS,
  STOPPED,
  INTERRUPTED,
  TURN_STATES,
  TEARDOWN,
  canTransition,
  isTerminal,
  turnId,
  storageKey,
  recordBehind,
  STREAM_REPLY_CHARS,
  applyPieces,
  settleReply,
  loadChat,
  pruneTurns,
} from './chat/turns.js';
export { batchPictures, batchLine, picturePayload, turnContext } from './chat/context.js';

const defaultTimers = { set: (fn, ms) => setTimeout(fn, ms), clear: (h) => clearTimeout(h) };

// The seat's events: a change is told on, and the running turn grows as the seat speaks (its
// listeners hear which turn, and paint it).
function listenToSeat(c) {
  const offChange = c.store?.on?.('change', () => activateScope(c, storageKey(c.boardOf()?.identity)));
  const offSeat = c.seat?.on?.(() => announce(c));
  const offStream = c.seat?.onStream?.((pieces) => {
    if (c.running && applyPieces(c.running.turn, pieces)) c.listeners.emit('stream', c.running.turn.id);
  });
  return () => {
    offChange?.();
    offSeat?.();
    offStream?.();
  };
}

function destroy(c, off) {
  if (c.destroyed) return;
  abortRunning(c);
  writeNow(c);
  c.destroyed = true;
  off();
  c.listeners.clear();
}

export function createChat({
  store,
  tools = null,
  journal = null,
  seat,
  seatName = 'helper',
  chatLog = null,
  handoverMs = HANDOVER_WAIT_MS,
  timers = defaultTimers,
  now = () => Date.now(),
  storage,
  boardOf = () => store?.doc,
} = {}) {
  const c = {
    store,
    tools,
    journal,
    seat,
    seatName,
    chatLog,
    handoverMs,
    timers,
    now,
    storage,
    boardOf,
    turns: [],
    queue: [],
    held: false,
    running: null, // {turn, token, settled}
    lastError: '',
    persistTimer: null,
    scope: '',
    destroyed: false,
    listeners: createBus({ scope: 'ai.chat', line: 'RororedAdi AI: a chat listener threw:' }),
  };
  const off = listenToSeat(c);
  activateScope(c, storageKey(boardOf()?.identity));

  return {
    send: (text, options) => send(c, text, options),
    stop: () => stop(c),
    clear: () => clear(c),
    flush: () => writeNow(c),
    post: (row) => post(c, row),
    mark: (row) => mark(c, row),
    steered: (row) => steered(c, row),
    takeQueued: (id) => takeQueued(c, id),
    sendQueuedNow: (id) => sendQueuedNow(c, id),
    recordTossedResult: (row) => recordTossedResult(c, row),
    snapshot: () => snapshot(c),
    on: (fn) => c.listeners.on('change', fn),
    onStream: (fn) => c.listeners.on('stream', fn),
    turnById: (id) => c.turns.find((t) => t.id === id) ?? null,
    activateScope: (key) => activateScope(c, key),
    teardownState: () => teardownState(c),
    TEARDOWN,
    turnRunning: () => c.running !== null,
    destroy: () => destroy(c, off),
  };
}
