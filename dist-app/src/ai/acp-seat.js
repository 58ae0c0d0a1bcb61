// The page side of the ACP seat: the stored launch choice, the start (with the board handed over
// as the agent's first prompt), one poll of `acp_status` that follows turns and notices an exit,
// and the same operations the chat asks of the CLI seat. All native work is behind `invoke`.
//
// The connect, the poll, the turn loop and the board hand-over all move the one snapshot its
// listeners see: the seat is one record, read and written by the named functions in acp-seat/
// (choice, state, connect, turns).
import { nativeBridge } from '../app/native-bridge.js';
import { createBus } from '../app/bus.js';
import { createSeatPoll } from './seat-poll.js';
import { listenForBatches, shownPieces } from './seat-stream.js';
import { BROWSER_SENTENCE, MIN_POLL_MS, REST_POLL_MS, TURN_POLL_MS } from './acp-seat/choice.js';
import { START, copyOf, defaultTimers, isLive, refresh, snapshot } from './acp-seat/state.js';
import { connect, disconnect, reconnect, signIn } from './acp-seat/connect.js';
import { adopt, send, session, setConfigOption, stop } from './acp-seat/turns.js';

export {
  ACP_SEAT_ID,
  ACP_SEAT_NAME,
  ACP_CHOICE_KEY,
  ACP_CHOICE_PREFIX,
  REST_POLL_MS,
  MIN_POLL_MS,
  BUSY_POLL_MS,
  TURN_START_GRACE_MS,
  TURN_POLL_MS,
  NO_PICTURES_SENTENCE,
  BROWSER_SENTENCE,
  NOT_CONNECTED,
  readAcpChoice,
  writeAcpChoice,
  validateAcpChoice,
  acpLaunchChoice,
  probing,
  probeConnect,
} from './acp-seat/choice.js';

// The native side's word between polls: each batch of the open turn as it happens.
export const STREAM_EVENT = 'acp_stream';

// The open turn as the agent sends it: its text, tool calls and permission questions go to the
// stream's listeners at once; the turn's end wakes the turn loop and the connection's end is
// read at once, so neither waits for the next poll.
function heard(a, batch) {
  if (a.dead || !isLive(a.state.phase)) return;
  const shown = shownPieces(batch);
  if (shown.length) a.stream.emit('pieces', shown);
  const ended = (Array.isArray(batch.pieces) ? batch.pieces : []).some((p) => p?.k === 'end' || p?.k === 'closed');
  if (!ended) return;
  a.ends += 1;
  if (a.wake) a.wake();
  else refresh(a).catch(() => {});
}

function seatRecord({ invoke, desktop, pollMs, turnPollMs, invites, timers, now }) {
  const hasDesktop = desktop ?? nativeBridge() !== null;
  const a = {
    call: invoke ?? ((command, args) => nativeBridge().invoke(command, args)),
    hasDesktop,
    restMs: Math.max(MIN_POLL_MS, Number.isFinite(pollMs) ? pollMs : REST_POLL_MS),
    turnMs: Math.max(1, Number.isFinite(turnPollMs) ? turnPollMs : TURN_POLL_MS),
    invites,
    timers,
    now,
    state: {
      ...START,
      desktop: hasDesktop,
      phase: hasDesktop ? 'idle' : 'unavailable',
      reason: hasDesktop ? '' : BROWSER_SENTENCE,
    },
    listeners: createBus({ scope: 'ai.acp-seat', line: 'RororedAdi ACP: a seat listener threw:' }),
    stream: createBus({ scope: 'ai.acp-stream', line: 'RororedAdi ACP: a stream listener threw:' }),
    // Bumped by every connect and disconnect: an answer that arrives for an older one is dropped.
    epoch: 0,
    wake: null,
    ends: 0, // turn and connection ends heard, so one heard before the loop waits is not missed
    dead: false,
  };
  a.poll = createSeatPoll({ timers, tick: () => refresh(a).catch(() => {}) });
  return a;
}

export function createAcpSeat({
  invoke,
  desktop,
  listen,
  pollMs = REST_POLL_MS,
  turnPollMs = TURN_POLL_MS,
  invites = () => null,
  timers = defaultTimers,
  now = () => Date.now(),
} = {}) {
  const a = seatRecord({ invoke, desktop, pollMs, turnPollMs, invites, timers, now });
  const unlisten = listenForBatches(STREAM_EVENT, (batch) => heard(a, batch), { listen, desktop: a.hasDesktop });

  function destroy() {
    a.dead = true;
    a.poll.destroy();
    a.listeners.clear();
    a.stream.clear();
    unlisten();
  }

  return {
    snapshot: () => snapshot(a),
    on: (fn) => a.listeners.on('change', fn),
    onStream: (fn) => a.stream.on('pieces', fn),
    connect: (choice) => connect(a, choice),
    disconnect: () => disconnect(a),
    reconnect: () => reconnect(a),
    refresh: () => refresh(a),
    send: (message, options) => send(a, message, options),
    stop: () => stop(a),
    session: () => session(a),
    signIn: (methodId) => signIn(a, methodId),
    setConfigOption: (id, value) => setConfigOption(a, id, value),
    configOptions: () => copyOf(a.state.configOptions),
    adopt: () => adopt(a),
    desktop: a.hasDesktop,
    destroy,
    get pollMs() {
      return a.poll.period;
    },
  };
}
