// The page's controller of the in-app seat when it runs one of the command-line programs: Claude
// Code and the Codex CLI as a resident child the native side keeps, the Cursor agent CLI as one
// run per message. It keeps the stored program options, checks them with the native side's own
// sentences before a connect, and polls the resident seat's status.
//
// The stored options, the connect check and the status poll all move the one seat state its
// listeners see: the seat is one record, read and written by the named functions in cli-seat/
// (programs, control, turns).
import { nativeBridge } from '../app/native-bridge.js';
import { report } from '../app/crash-report.js';
import { createBus } from '../app/bus.js';
import { createSeatPoll } from './seat-poll.js';
import { listenForBatches, shownPieces } from './seat-stream.js';
import { BROWSER_SENTENCE, BUSY_POLL_MS, REST_POLL_MS, isDesktop } from './cli-seat/programs.js';
import { connect, disconnect, nativeCall, reconnect, refresh, snapshot } from './cli-seat/control.js';
import { send, session, signIn, steer, stop } from './cli-seat/turns.js';

export {
  BUSY_POLL_MS,
  REST_POLL_MS,
  CUSTOM_MODEL,
  UNCHOSEN,
  BROWSER_SENTENCE,
  CURSOR_NO_TURN_YET,
  SEAT_KEY,
  CLI_SEATS,
  seatById,
  listCliConfigs,
  programCount,
  programNames,
  pickAProgramSentence,
  seatCanSteer,
  isDesktop,
  seedCatalogFor,
  seatCatalog,
  effortsFor,
  readSeatKnobs,
  writeSeatKnobs,
  readActiveCliId,
  writeActiveCliId,
  activeCliConfig,
  validateSeatChoice,
  progressFrom,
  stopFrom,
  tossedFrom,
  explainTurnFailure,
} from './cli-seat/programs.js';
export { nativeCall };

const IDLE = Object.freeze({
  phase: 'idle',
  configId: '',
  configName: '',
  model: '',
  pid: null,
  exit: null,
  reason: '',
  repair: '',
  stderrTail: '',
  startedAtMs: 0,
  busy: false,
  progress: null,
  toolsFailed: '',
  stop: null,
  tossed: null,
  stopOwed: false,
  seats: null,
  lastWire: null,
  chatId: '',
});

const defaultTimers = { every: (fn, ms) => setInterval(fn, ms), cancel: (h) => clearInterval(h) };

// The native side's word between polls: each batch of a resident seat's open turn as it happens.
export const RESIDENT_STREAM_EVENT = 'resident_stream';

function seatRecord({ invoke, desktop, pollMs, timers, now, reportFault }) {
  const bridgeInvoke = invoke ?? ((command, args) => nativeBridge().invoke(command, args));
  const hasDesktop = desktop ?? isDesktop();
  const s = {
    call: (command, args) => nativeCall(bridgeInvoke, command, args),
    hasDesktop,
    restMs: Math.max(BUSY_POLL_MS, Number.isFinite(pollMs) ? pollMs : REST_POLL_MS),
    now,
    reportFault,
    state: {
      ...IDLE,
      desktop: hasDesktop,
      phase: hasDesktop ? 'idle' : 'unavailable',
      reason: hasDesktop ? '' : BROWSER_SENTENCE,
    },
    listeners: createBus({ scope: 'ai.cli-seat', line: 'RororedAdi AI: a CLI transport listener threw:' }),
  };
  s.poll = createSeatPoll({ timers, tick: () => refresh(s).catch(() => {}) });
  // The open turn as the program writes it: text, tool calls and questions go to the stream's
  // listeners at once; the turn's answer still comes with `resident_send`.
  s.stream = createBus({ scope: 'ai.cli-stream', line: 'RororedAdi AI: a stream listener threw:' });
  return s;
}

export function createCliSeat({
  invoke,
  desktop,
  listen,
  pollMs = REST_POLL_MS,
  timers = defaultTimers,
  now = () => Date.now(),
  reportFault = report,
} = {}) {
  const s = seatRecord({ invoke, desktop, pollMs, timers, now, reportFault });
  const unlisten = listenForBatches(
    RESIDENT_STREAM_EVENT,
    (batch) => {
      if (s.state.phase !== 'running') return;
      const shown = shownPieces(batch);
      if (shown.length) s.stream.emit('pieces', shown);
    },
    { listen, desktop: s.hasDesktop },
  );

  function destroy() {
    s.poll.destroy();
    s.listeners.clear();
    s.stream.clear();
    unlisten();
  }

  return {
    snapshot: () => snapshot(s),
    on: (fn) => s.listeners.on('change', fn),
    onStream: (fn) => s.stream.on('pieces', fn),
    connect: (program) => connect(s, program),
    disconnect: () => disconnect(s),
    reconnect: () => reconnect(s),
    refresh: () => refresh(s),
    send: (text, options) => send(s, text, options),
    stop: () => stop(s),
    steer: (text) => steer(s, text),
    session: () => session(s),
    signIn: (program) => signIn(s, program),
    desktop: s.hasDesktop,
    destroy,
    get pollMs() {
      return s.poll.period;
    },
  };
}
