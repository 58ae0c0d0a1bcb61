// The page's controller of the in-app seat when it runs one of the command-line programs: Claude
// Code and the Codex CLI as a resident child the native side keeps, the Cursor agent CLI as one
// run per message. It keeps the stored program options, checks them with the native side's own
// sentences before a connect, and polls the resident seat's status.
//
// It stays whole a little past the usual size: the stored options, the connect check and the status
// poll all move the one seat state its listeners see.
import {
  CURSOR_MODES,
  CURSOR_PERMISSIONS,
  CURSOR_PLAN_REFUSAL,
  EFFORTS,
  SIGNED_OUT_REMEDY,
  capabilities,
  classifyFailure,
  declaresOption,
  isUsableModel,
  readSeatChoice,
  requiredOptions,
  writeSeatChoice,
  writeSeatModel,
} from './providers.js';
import { catalogForSeat, effortsForModel, silentEffortFor } from './seat-catalog.js';
import { nativeBridge } from '../app/native-bridge.js';
import { report } from '../app/crash-report.js';
import { createBus } from '../app/bus.js';
import { createSeatPoll } from './seat-poll.js';
import { listenForBatches, shownPieces } from './seat-stream.js';
import { messageOf } from '../app/registry.js';

export const BUSY_POLL_MS = 1000;
export const REST_POLL_MS = 4000;
export const CUSTOM_MODEL = '__custom__';
export const UNCHOSEN = '__unchosen__';
export const BROWSER_SENTENCE =
  'Running a local program arrives with the desktop build — a browser page cannot start one. Open the desktop build to use Viraz EZ.';
export const CURSOR_NO_TURN_YET = Object.freeze({ ok: true, connected: false, provider: 'cursor' });
export const SEAT_KEY = 'helper';
const SHIPPED_NOTE =
  'This is the list this app shipped with. It is replaced the first time a model list is read off this machine, and never used again after that.';

const LADDER_FIVE = Object.freeze(['low', 'medium', 'high', 'xhigh', 'max']);
const m = (id, label, efforts) => ({ id, label: label ?? id, ...(efforts ? { efforts } : {}) });

export const CLI_SEATS = Object.freeze(
  [
    {
      id: 'claude',
      name: 'Claude Code',
      ladder: LADDER_FIVE,
      models: [
        m('fable', 'Fable 5'),
        m('opus', 'Opus 5'),
        m('sonnet', 'Sonnet 5'),
        m('haiku', 'Haiku 4.5'),
        m('claude-opus-4-8', 'Opus 4.8'),
        m('claude-opus-4-7', 'Opus 4.7'),
        m('claude-opus-4-6', 'Opus 4.6'),
        m('claude-sonnet-4-6', 'Sonnet 4.6'),
      ],
    },
    {
      id: 'codex',
      name: 'Codex',
      ladder: Object.freeze(['low', 'medium', 'high', 'xhigh', 'ultra', 'max']),
      models: [m('gpt-5.5'), m('gpt-5.6-sol'), m('gpt-5.6-terra')],
    },
    {
      id: 'cursor',
      name: 'Cursor',
      ladder: LADDER_FIVE,
      models: [
        m('auto', null, []),
        m('claude-opus-5', null, ['low', 'medium']),
        m('claude-opus-5-thinking', null, ['high']),
        m('claude-sonnet-5-thinking', null, ['high', 'xhigh']),
        m('claude-fable-5-thinking', 'claude-fable-5-thinking (NO ZDR)', ['high', 'xhigh']),
        m('gpt-5.3-codex', null, ['low', 'high', 'xhigh']),
        m('cursor-grok-4.6', null, ['low', 'medium', 'high', 'xhigh']),
        m('gemini-3.7-flash', null, ['high']),
        m('composer-2.5', null, []),
        m('gpt-5.2', null, []),
      ],
    },
  ].map((seat) => Object.freeze({ ...seat, models: Object.freeze(seat.models.map(Object.freeze)) })),
);

const trim = (v) => (typeof v === 'string' ? v.trim() : '');

export function seatById(id) {
  return CLI_SEATS.find((s) => s.id === trim(id)) ?? null;
}
export const listCliConfigs = () => CLI_SEATS.map((s) => ({ id: s.id, name: s.name }));
export const programCount = () => CLI_SEATS.length;
export function programNames(joiner = 'or') {
  const names = CLI_SEATS.map((s) => s.name);
  return names.length < 2 ? names.join('') : `${names.slice(0, -1).join(', ')} ${joiner} ${names.at(-1)}`;
}
export const pickAProgramSentence = () => `Pick ${programNames()} first.`;
export const seatCanSteer = (program) => trim(program) === 'codex';
export const isDesktop = () => nativeBridge() !== null;

export function seedCatalogFor(program) {
  const seat = seatById(program);
  if (!seat) return null;
  const efforts = (model) => {
    if (model.efforts) return [...model.efforts];
    if (seat.id === 'claude') {
      const known = capabilities(model.id);
      if (!known.unknown) return [...known.efforts];
    }
    return [...seat.ladder];
  };
  return {
    seat: seat.id,
    source: '',
    fetchedAt: '',
    models: seat.models.map((x) => ({ id: x.id, label: x.label, efforts: efforts(x), fast: false })),
    notes: [SHIPPED_NOTE],
  };
}

export function seatCatalog(program) {
  return catalogForSeat(trim(program), seedCatalogFor(program));
}

// The levels a model takes: the list's own for a model it declares, else the program's ladder.
export function effortsFor(model, program) {
  const listed = effortsForModel(seatCatalog(program).catalog, model);
  return listed ?? [...(seatById(program)?.ladder ?? [])];
}

// An older build stored web access as "true" and "false"; those read as the switch they meant.
const WEB_WORDS = { true: 'on', false: 'off' };

export function readSeatKnobs(program) {
  const key = `${SEAT_KEY}.${trim(program)}`;
  const read = (field) => readSeatChoice(key, field);
  const web = read('web');
  return {
    model: read('model'),
    effort: read('effort'),
    web: WEB_WORDS[web] ?? web,
    fast: read('fast'),
    mode: read('mode'),
    permission: read('permission'),
  };
}

export function writeSeatKnobs(program, knobs = {}) {
  const key = `${SEAT_KEY}.${trim(program)}`;
  let modelRefused = '';
  for (const [field, value] of Object.entries(knobs)) {
    const text = value === UNCHOSEN ? '' : trim(value);
    if (field === 'model') {
      try {
        writeSeatModel(key, text);
      } catch (error) {
        modelRefused = messageOf(error);
      }
    } else if (['effort', 'web', 'fast', 'mode', 'permission'].includes(field)) writeSeatChoice(key, field, text);
  }
  return { modelRefused };
}

export const readActiveCliId = () => readSeatChoice(SEAT_KEY, 'provider');
export function writeActiveCliId(id) {
  writeSeatChoice(SEAT_KEY, 'provider', seatById(id) ? trim(id) : '');
}
export const activeCliConfig = () => seatById(readActiveCliId());

export function validateSeatChoice(program, knobs = {}) {
  const seat = seatById(program);
  if (!seat) return { ok: false, reason: pickAProgramSentence() };
  if (!requiredOptions(seat.id).length)
    return { ok: false, reason: `${seat.name} declares no options, so there is nothing this app can connect it with.` };
  const model = trim(knobs.model);
  if (!model) return { ok: false, reason: 'No model was chosen. Pick one before connecting.' };
  if (!isUsableModel(model))
    return { ok: false, reason: `"${model}" is not a usable model id. Ids look like claude-opus-5.` };
  const levels = effortsFor(model, seat.id);
  const stored = trim(knobs.effort);
  const effort = stored === 'none' ? '' : stored;
  if (!stored && levels.length)
    return { ok: false, reason: 'No effort was chosen. Pick a level, or "none" for a model that takes none.' };
  // A model that takes no effort ignores a stored one (it is not sent), rather than failing
  // with a list of levels that is empty.
  if (effort && levels.length) {
    if (!EFFORTS.includes(effort) && !seat.ladder.includes(effort) && !levels.includes(effort))
      return { ok: false, reason: `"${effort}" is not an effort level. The levels are ${EFFORTS.join(', ')}.` };
    if (!levels.includes(effort))
      return {
        ok: false,
        reason: `"${model}" does not take the effort "${effort}". It takes ${levels.join(', ')}. Left alone, ${silentEffortFor(seat.id)}.`,
      };
  }
  const choice = { provider: seat.id, model, effort: levels.length ? effort : '' };
  if (declaresOption(seat.id, 'web')) {
    const web = WEB_WORDS[trim(knobs.web)] ?? trim(knobs.web);
    if (web !== 'on' && web !== 'off')
      return { ok: false, reason: 'Web access was not chosen. Decide whether Viraz EZ may reach the web.' };
    choice.web = web;
  }
  if (declaresOption(seat.id, 'mode')) {
    const mode = trim(knobs.mode);
    if (!mode)
      return {
        ok: false,
        reason:
          'No mode was chosen. Ask edits the board through its tools and writes no files; Agent may also write files and run commands.',
      };
    if (!CURSOR_MODES.includes(mode))
      return { ok: false, reason: `"${mode}" is not a mode. The modes are ask, plan, agent.` };
    if (mode === 'plan') return { ok: false, reason: CURSOR_PLAN_REFUSAL };
    choice.mode = mode;
  }
  if (declaresOption(seat.id, 'permission')) {
    const permission = trim(knobs.permission);
    if (!permission)
      return {
        ok: false,
        reason: 'No permission level was chosen. Decide how much rope this program gets before connecting.',
      };
    if (!CURSOR_PERMISSIONS.includes(permission))
      return {
        ok: false,
        reason: `"${permission}" is not a permission level. The levels are force, auto-review, sandbox.`,
      };
    choice.permission = permission;
  }
  return { ok: true, choice };
}

const whole = (v) => (Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0);

export function progressFrom(status) {
  const p = status?.progress;
  if (status?.busy !== true || !p || typeof p !== 'object' || !trim(p.kind)) return null;
  return {
    kind: trim(p.kind),
    steps: whole(p.steps),
    tool: trim(p.tool),
    thinkingTokens: whole(p.thinkingTokens),
    limitResetsAtS: whole(p.limitResetsAtS),
    serversReady: whole(p.serversReady),
    serversTotal: whole(p.serversTotal),
    atMs: whole(p.atMs),
  };
}

export function stopFrom(value) {
  return value && typeof value.seq === 'number' && value.seq > 0
    ? { seq: value.seq, askedTheProgram: value.askedTheProgram === true }
    : null;
}

export function tossedFrom(value) {
  if (!value || typeof value.seq !== 'number' || value.seq <= 0) return null;
  const text = typeof value.text === 'string' ? value.text : '';
  const reason = typeof value.reason === 'string' ? value.reason : '';
  if (!text.trim() && !reason.trim()) return null;
  return { seq: value.seq, ok: value.ok === true, text, reason };
}

export function explainTurnFailure(program, text, { reportFault = report } = {}) {
  const failure = classifyFailure({ message: text, seat: program });
  if (failure.kind !== 'not_signed_in') return text;
  try {
    reportFault('ai-cli-signed-out', `${trim(program)}: ${text}`);
  } catch {
    // crash reporting never stands in the way of the sentence
  }
  return `${failure.title} ${failure.action}`;
}

export async function nativeCall(invoke, command, args) {
  return invoke(command, args ?? {});
}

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

export function createCliSeat({
  invoke,
  desktop,
  listen,
  pollMs = REST_POLL_MS,
  timers = defaultTimers,
  now = () => Date.now(),
  reportFault = report,
} = {}) {
  const bridgeInvoke = invoke ?? ((command, args) => nativeBridge().invoke(command, args));
  const hasDesktop = desktop ?? isDesktop();
  const restMs = Math.max(BUSY_POLL_MS, Number.isFinite(pollMs) ? pollMs : REST_POLL_MS);
  let state = {
    ...IDLE,
    desktop: hasDesktop,
    phase: hasDesktop ? 'idle' : 'unavailable',
    reason: hasDesktop ? '' : BROWSER_SENTENCE,
  };
  const listeners = createBus({ scope: 'ai.cli-seat', line: 'RororedAdi AI: a CLI transport listener threw:' });
  const poll = createSeatPoll({ timers, tick: () => refresh().catch(() => {}) });

  const call = (command, args) => nativeCall(bridgeInvoke, command, args);
  const snapshot = () => ({ ...state });

  // The open turn as the program writes it: text, tool calls and questions go to the stream's
  // listeners at once; the turn's answer still comes with `resident_send`.
  const stream = createBus({ scope: 'ai.cli-stream', line: 'RororedAdi AI: a stream listener threw:' });
  const unlisten = listenForBatches(
    RESIDENT_STREAM_EVENT,
    (batch) => {
      if (state.phase !== 'running') return;
      const shown = shownPieces(batch);
      if (shown.length) stream.emit('pieces', shown);
    },
    { listen, desktop: hasDesktop },
  );

  function set(patch) {
    state = { ...state, ...patch };
    listeners.emit('change', snapshot());
  }

  const pollEvery = (ms) => poll.every(ms);
  const stopPolling = () => poll.stop();

  const isCursor = () => state.configId === 'cursor';

  async function connect(program) {
    if (!hasDesktop) {
      set({ phase: 'unavailable', reason: BROWSER_SENTENCE });
      return { ok: false, reason: BROWSER_SENTENCE };
    }
    const seat = seatById(program);
    if (!seat) {
      set({ phase: 'failed', reason: pickAProgramSentence() });
      return { ok: false, reason: pickAProgramSentence() };
    }
    const knobs = readSeatKnobs(seat.id);
    const checked = validateSeatChoice(seat.id, knobs);
    if (!checked.ok) {
      set({ phase: 'failed', configId: seat.id, configName: seat.name, reason: checked.reason });
      return { ok: false, reason: checked.reason };
    }
    stopPolling();
    set({
      phase: 'starting',
      configId: seat.id,
      configName: seat.name,
      model: checked.choice.model,
      pid: null,
      exit: null,
      reason: '',
      repair: '',
      stderrTail: '',
      progress: null,
      toolsFailed: '',
      chatId: '',
      busy: false,
    });
    if (seat.id === 'cursor') {
      writeActiveCliId(seat.id);
      set({ phase: 'running', startedAtMs: now(), lastWire: null });
      return { ok: true };
    }
    let answer;
    try {
      // The native side takes web access as a switch.
      answer = await call('resident_connect', {
        ...checked.choice,
        web: checked.choice.web === 'on',
        fast: knobs.fast === 'on',
      });
    } catch (error) {
      const reason = `The seat could not be started (${messageOf(error)}).`;
      set({ phase: 'failed', reason });
      return { ok: false, reason };
    }
    if (answer?.ok !== true) {
      const reason = trim(answer?.reason) || 'The seat could not be started, and the bridge gave no reason.';
      set({ phase: 'failed', reason, repair: trim(answer?.repair) });
      return { ok: false, reason, repair: trim(answer?.repair) };
    }
    writeActiveCliId(seat.id);
    set({ phase: 'running', pid: typeof answer.pid === 'number' ? answer.pid : null, startedAtMs: now() });
    pollEvery(restMs);
    return { ok: true, pid: state.pid };
  }

  async function disconnect() {
    stopPolling();
    if (isCursor()) {
      set({ phase: 'idle', lastWire: null, chatId: '', busy: false, progress: null });
      return { ok: true, stopped: false };
    }
    let stopped = false;
    try {
      const answer = await call('resident_disconnect', {});
      stopped = answer?.stopped === true;
    } catch {
      // the seat is left either way
    }
    set({ phase: 'idle', busy: false, progress: null, pid: null });
    return { ok: true, stopped };
  }

  async function reconnect() {
    if (state.phase !== 'running' && state.phase !== 'starting') return { ok: true, changed: false };
    const answer = await connect(readActiveCliId() || state.configId);
    return answer.ok ? { ok: true, changed: true } : answer;
  }

  async function refresh() {
    if (isCursor() || !hasDesktop) return { ok: true };
    let status;
    try {
      status = await call('resident_status', {});
    } catch (error) {
      const reason = `The status call failed (${messageOf(error)}).`;
      set({ phase: 'failed', reason });
      return { ok: false, reason };
    }
    if (status?.ok !== true) {
      const reason = trim(status?.reason) || 'The bridge answered with no status.';
      set({ phase: 'failed', reason });
      return { ok: false, reason };
    }
    const shared = {
      seats: status.seats ?? null,
      stderrTail: typeof status.stderrTail === 'string' ? status.stderrTail : '',
      stop: stopFrom(status.stop),
      tossed: tossedFrom(status.tossed),
      stopOwed: status.stopOwed === true,
    };
    if (status.connected === true) {
      const busy = status.busy === true;
      const seat = seatById(status.provider);
      const named = seat && !state.configId ? { configId: seat.id, configName: seat.name } : {};
      set({
        ...shared,
        ...named,
        phase: 'running',
        pid: typeof status.pid === 'number' ? status.pid : state.pid,
        busy,
        progress: progressFrom(status),
        toolsFailed: trim(status.toolsFailed),
      });
      pollEvery(busy ? BUSY_POLL_MS : restMs);
    } else if (state.phase === 'running' || state.phase === 'starting') {
      stopPolling();
      // Its last error when it had one, else how its program ended.
      const how = trim(status.endedHow);
      const ended = how ? `${state.configName || 'The seat'}’s program ended (${how}).` : '';
      set({
        ...shared,
        phase: 'exited',
        exit: { code: null, killed: false },
        reason: trim(status.lastError) || ended,
        model: '',
        busy: false,
        progress: null,
      });
    } else set({ ...shared, progress: null });
    return { ok: true, status };
  }

  const notRunning = () => {
    if (!hasDesktop) return { ok: false, reason: BROWSER_SENTENCE };
    if (state.phase !== 'running')
      return { ok: false, reason: 'Nothing is connected. Pick a program in the header and connect it.' };
    return null;
  };

  async function send(text, { parts = [] } = {}) {
    const refused = notRunning();
    if (refused) return refused;
    set({ busy: true, progress: null });
    if (isCursor()) {
      if (parts.some((p) => p?.type === 'image')) {
        set({ busy: false });
        return {
          ok: false,
          reason: 'Cursor takes text on its command line, so a picture cannot go with this message yet.',
        };
      }
      const knobs = readSeatKnobs('cursor');
      let answer;
      try {
        answer = await call('cursor_send', {
          model: knobs.model,
          effort: knobs.effort === 'none' ? '' : knobs.effort,
          fast: knobs.fast === 'on',
          mode: knobs.mode,
          permission: knobs.permission,
          chatId: state.chatId,
          text,
        });
      } catch (error) {
        set({ busy: false });
        return { ok: false, reason: `Cursor did not answer (${messageOf(error)}).` };
      }
      set({ busy: false, lastWire: answer?.wire ?? null, chatId: trim(answer?.sessionId) || state.chatId });
      if (answer?.ok !== true)
        return {
          ok: false,
          reason: explainTurnFailure('cursor', trim(answer?.reason) || 'Cursor answered with nothing.', {
            reportFault,
          }),
        };
      return {
        ok: true,
        text: typeof answer.text === 'string' ? answer.text : '',
        notices: Array.isArray(answer.rejections) ? answer.rejections : [],
      };
    }
    pollEvery(BUSY_POLL_MS);
    let answer;
    try {
      answer = await call('resident_send', { text, parts });
    } catch (error) {
      return { ok: false, reason: `The seat did not answer (${messageOf(error)}).` };
    }
    if (answer?.ok !== true)
      return {
        ok: false,
        reason: explainTurnFailure(state.configId, trim(answer?.reason) || 'The seat answered with nothing.', {
          reportFault,
        }),
      };
    return { ok: true, text: typeof answer.text === 'string' ? answer.text : '' };
  }

  async function stop() {
    if (isCursor())
      return {
        ok: false,
        reason:
          'Cursor runs each turn as its own program, and this build keeps no handle on it — so there is nothing here to interrupt yet.',
      };
    let answer;
    try {
      answer = await call('resident_stop', {});
    } catch (error) {
      return { ok: false, reason: `The seat could not be stopped (${messageOf(error)}).` };
    }
    set({ busy: false });
    if (answer?.ok !== true)
      return { ok: false, reason: trim(answer?.reason) || 'The seat did not say whether it stopped.' };
    return {
      ok: true,
      stopped: answer.stopped === true,
      askedTheProgram: answer.askedTheProgram === true,
      stopSeq: answer.stopSeq ?? null,
    };
  }

  async function steer(text) {
    if (!trim(text)) return { ok: false, reason: 'There was nothing to steer with.' };
    let answer;
    try {
      answer = await call('resident_steer', { text });
    } catch (error) {
      return { ok: false, reason: `The turn could not be steered (${messageOf(error)}).` };
    }
    if (answer?.ok !== true)
      return { ok: false, reason: trim(answer?.reason) || 'The seat did not say whether it was steered.' };
    return { ok: true };
  }

  async function session() {
    if (isCursor()) return state.lastWire ?? { ...CURSOR_NO_TURN_YET };
    try {
      return await call('resident_session', {});
    } catch (error) {
      return { ok: false, reason: `The seat could not be read (${messageOf(error)}).` };
    }
  }

  async function signIn(program = state.configId) {
    if (trim(program) === 'cursor') return { ok: false, reason: SIGNED_OUT_REMEDY.cursor.action };
    let answer;
    try {
      answer = await call('resident_sign_in', {});
    } catch (error) {
      return { ok: false, reason: `Sign-in could not be started (${messageOf(error)}).` };
    }
    if (answer?.ok !== true) return { ok: false, reason: trim(answer?.reason) || 'Sign-in could not be started.' };
    return { ok: true, started: answer.started === true, signedIn: answer.signedIn === true };
  }

  function on(fn) {
    return listeners.on('change', fn);
  }

  function destroy() {
    poll.destroy();
    listeners.clear();
    stream.clear();
    unlisten();
  }

  return {
    snapshot,
    on,
    onStream: (fn) => stream.on('pieces', fn),
    connect,
    disconnect,
    reconnect,
    refresh,
    send,
    stop,
    steer,
    session,
    signIn,
    desktop: hasDesktop,
    destroy,
    get pollMs() {
      return poll.period;
    },
  };
}
