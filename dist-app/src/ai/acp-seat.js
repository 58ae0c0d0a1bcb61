// The page side of the ACP seat: the stored launch choice, the start (with the board handed over
// as the agent's first prompt), one poll of `acp_status` that follows turns and notices an exit,
// and the same operations the chat asks of the CLI seat. All native work is behind `invoke`.
//
// It stays whole a little past the usual size: the connect, the poll, the turn loop and the
// board hand-over all move the one snapshot its listeners see.
import { CHOICE_PREFIX, readSeatChoice, writeSeatChoice } from './providers.js';
import {
  agentFrom,
  answerFrom,
  authMethodsFrom,
  boardDoor,
  capabilitiesFrom,
  claimHandoff,
  configOptionChange,
  configOptionsFrom,
  negotiatedVersion,
  permissionsCancelledFrom,
  permissionsFrom,
  programCandidates,
  programNotFound,
  splitArgs,
  startFailure,
  stopFailure,
  stopSentence,
  turnFinished,
  usageFrom,
  workingFrom,
} from './acp-protocol.js';
import { nativeBridge } from '../app/native-bridge.js';
import { createBus } from '../app/bus.js';
import { createSeatPoll } from './seat-poll.js';
import { listenForBatches, shownPieces } from './seat-stream.js';
import { messageOf } from '../app/registry.js';

export const ACP_SEAT_ID = 'acp';
export const ACP_SEAT_NAME = 'ACP agent';
export const ACP_CHOICE_KEY = 'acp';
export const ACP_CHOICE_PREFIX = `${CHOICE_PREFIX}${ACP_CHOICE_KEY}.`;
export const REST_POLL_MS = 4000;
export const MIN_POLL_MS = 1000;
export const BUSY_POLL_MS = 1000;
export const TURN_START_GRACE_MS = 15000;
export const TURN_POLL_MS = 1000;
export const NO_PICTURES_SENTENCE = 'This agent does not take pictures.';
export const BROWSER_SENTENCE =
  'Running a local program arrives with the desktop build — a browser page cannot start one. Open the desktop build to use an ACP agent.';
export const NOT_CONNECTED = 'No ACP agent is connected. Pick one in Settings and connect it.';
const NO_STATUS = 'The seat answered with no status, which is a fault in this app rather than in the agent.';
const SILENT_EXIT =
  'The agent stopped and said nothing about why. It was most likely killed from outside this app, or it crashed.';

const trim = (v) => (typeof v === 'string' ? v.trim() : '');
const text = (v) => (typeof v === 'string' ? v : '');
const number = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

// ---------------------------------------------------------------- the launch choice

const CHOICE_FIELDS = Object.freeze(['picked', 'command', 'args', 'board', 'boardUrl', 'authMethod']);
let probe = null;

export function readAcpChoice() {
  const read = (field) => readSeatChoice(ACP_CHOICE_KEY, field);
  return {
    picked: read('picked') === 'yes',
    command: read('command'),
    args: read('args'),
    board: read('board') || 'none',
    boardUrl: read('boardUrl'),
    authMethod: read('authMethod'),
  };
}

export function writeAcpChoice(fields = {}) {
  for (const field of CHOICE_FIELDS) {
    if (!Object.hasOwn(fields, field)) continue;
    const value = field === 'picked' ? (fields.picked ? 'yes' : '') : fields[field];
    writeSeatChoice(ACP_CHOICE_KEY, field, typeof value === 'string' ? value : '');
  }
}

export function validateAcpChoice(choice = {}) {
  const command = trim(choice?.command);
  if (!command) return { ok: false, reason: 'Point this at the ACP agent’s program before connecting it.' };
  const door = boardDoor({ kind: choice?.board, url: choice?.boardUrl });
  if (!door.ok) return { ok: false, reason: door.reason };
  return {
    ok: true,
    launch: { command, args: splitArgs(choice?.args), board: door.door, authMethod: trim(choice?.authMethod) },
  };
}

export const acpLaunchChoice = () => (probe ? { ...probe } : readAcpChoice());
export const probing = () => probe !== null;

export async function probeConnect({ command, args } = {}, run) {
  probe = { picked: false, command: trim(command), args: trim(args), board: 'none', boardUrl: '', authMethod: '' };
  try {
    return await run();
  } finally {
    probe = null;
  }
}

// ---------------------------------------------------------------- the seat

// What the status says of the agent, as page values.
function copiesFrom(status) {
  return {
    session: text(status?.session),
    protocol: number(status?.protocol),
    agent: agentFrom(status),
    capabilities: capabilitiesFrom(status),
    authMethods: authMethodsFrom(status),
    configOptions: configOptionsFrom(status),
    board: text(status?.board),
    turnStartedMs: number(status?.turnStartedMs),
    answer: answerFrom(status),
    stopReason: text(status?.stopReason),
    usage: usageFrom(status),
    permissions: permissionsFrom(status),
    permissionsCancelled: permissionsCancelledFrom(status),
    lastError: text(status?.lastError),
    ended: text(status?.ended),
  };
}

const AGENT_RESET = Object.freeze({
  needsSignIn: false,
  agent: Object.freeze({ name: '', version: '' }),
  session: '',
  protocol: 0,
  capabilities: null,
  configOptions: Object.freeze([]),
  board: '',
  boardClaim: '',
  boardClaimId: '',
  answer: '',
  stopReason: '',
  usage: null,
  permissions: 0,
  permissionsCancelled: 0,
  lastError: '',
  ended: '',
});

const START = Object.freeze({
  phase: 'idle',
  configId: ACP_SEAT_ID,
  configName: ACP_SEAT_NAME,
  model: '',
  reason: '',
  busy: false,
  progress: null,
  pid: null,
  exit: null,
  stderrTail: '',
  seats: null,
  stop: null,
  tossed: null,
  stopOwed: false,
  toolsFailed: '',
  startedAtMs: 0,
  adopted: false,
  authMethods: Object.freeze([]),
  turnStartedMs: 0,
  ...AGENT_RESET,
});

const defaultTimers = {
  every: (fn, ms) => setInterval(fn, ms),
  cancel: (h) => clearInterval(h),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

// A copy of plain data (texts are shared, being immutable): listeners and callers may change what
// they are given without touching the seat's own state.
function copyOf(value) {
  if (Array.isArray(value)) return value.map(copyOf);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const key of Object.keys(value)) out[key] = copyOf(value[key]);
  return out;
}

const isLive = (phase) => phase === 'running' || phase === 'starting';
const nameOf = (agent) => trim(agent?.name) || ACP_SEAT_NAME;

// The native side's word between polls: each batch of the open turn as it happens.
export const STREAM_EVENT = 'acp_stream';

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
  const call = invoke ?? ((command, args) => nativeBridge().invoke(command, args));
  const hasDesktop = desktop ?? nativeBridge() !== null;
  const restMs = Math.max(MIN_POLL_MS, Number.isFinite(pollMs) ? pollMs : REST_POLL_MS);
  const turnMs = Math.max(1, Number.isFinite(turnPollMs) ? turnPollMs : TURN_POLL_MS);
  let state = {
    ...START,
    desktop: hasDesktop,
    phase: hasDesktop ? 'idle' : 'unavailable',
    reason: hasDesktop ? '' : BROWSER_SENTENCE,
  };
  const listeners = createBus({ scope: 'ai.acp-seat', line: 'RororedAdi ACP: a seat listener threw:' });
  const poll = createSeatPoll({ timers, tick: () => refresh().catch(() => {}) });
  // Bumped by every connect and disconnect: an answer that arrives for an older one is dropped.
  let epoch = 0;

  const snapshot = () => copyOf(state);
  function set(patch) {
    state = { ...state, ...patch };
    listeners.emit('change', snapshot());
  }

  const pollEvery = (ms) => poll.every(ms);
  const stopPolling = () => poll.stop();

  // The open turn as the agent sends it: its text, tool calls and permission questions go to the
  // stream's listeners at once; the turn's end wakes the turn loop and the connection's end is
  // read at once, so neither waits for the next poll.
  const stream = createBus({ scope: 'ai.acp-stream', line: 'RororedAdi ACP: a stream listener threw:' });
  let wake = null;
  let ends = 0; // turn and connection ends heard, so one heard before the loop waits is not missed
  let dead = false;
  function heard(batch) {
    if (dead || !isLive(state.phase)) return;
    const shown = shownPieces(batch);
    if (shown.length) stream.emit('pieces', shown);
    const ended = (Array.isArray(batch.pieces) ? batch.pieces : []).some((p) => p?.k === 'end' || p?.k === 'closed');
    if (!ended) return;
    ends += 1;
    if (wake) wake();
    else refresh().catch(() => {});
  }
  const unlisten = listenForBatches(STREAM_EVENT, heard, { listen, desktop: hasDesktop });

  const ask = async (command, args) => call(command, args ?? {});
  const ledger = () => {
    try {
      return invites?.() ?? null;
    } catch {
      return null;
    }
  };
  function ledgerRow(id) {
    const l = ledger();
    let rows;
    try {
      rows = l?.list?.();
    } catch {
      rows = null;
    }
    if (!Array.isArray(rows)) return { readable: false, row: null };
    return { readable: true, row: rows.find((r) => r?.id === id) ?? null };
  }
  // A key handed to an agent must not outlive it: whatever ends the agent revokes its invite.
  function revokeInvite() {
    const id = state.boardClaimId;
    if (!id) return false;
    try {
      return Boolean(ledger()?.revoke?.(id));
    } catch {
      return false;
    }
  }

  const refused = (reason, extra = {}) => ({ ok: false, reason, ...extra });

  // ---- refresh and the claim recheck

  function recheckClaim() {
    if (state.boardClaim !== 'held') return;
    const { readable, row } = ledgerRow(state.boardClaimId);
    if (!readable) set({ boardClaim: 'unreadable' });
    else if (row?.state !== 'live') set({ boardClaim: 'revoked' });
  }

  async function refresh() {
    if (!hasDesktop) return snapshot();
    const mine = epoch;
    let status;
    try {
      status = await ask('acp_status');
    } catch (error) {
      if (mine !== epoch) return snapshot();
      set({
        phase: 'failed',
        reason: `The status call failed (${messageOf(error)}).`,
        capabilities: null,
        configOptions: [],
      });
      return snapshot();
    }
    if (mine !== epoch) return snapshot();
    if (status?.ok !== true) {
      set({ phase: 'failed', reason: trim(status?.reason) || NO_STATUS, capabilities: null, configOptions: [] });
      return snapshot();
    }
    if (status.connected === true) {
      const copies = copiesFrom(status);
      const busy = status.busy === true;
      set({
        ...copies,
        phase: 'running',
        busy,
        progress: workingFrom(status),
        configName: nameOf(copies.agent),
        needsSignIn: startFailure(copies.lastError).signIn,
      });
      recheckClaim();
      pollEvery(busy ? BUSY_POLL_MS : restMs);
    } else if (isLive(state.phase)) {
      stopPolling();
      const lastError = text(status.lastError);
      const ended = text(status.ended);
      const held = state.boardClaim === 'offered' || state.boardClaim === 'held';
      if (revokeInvite() && held) state = { ...state, boardClaim: 'revoked' };
      set({
        phase: 'exited',
        busy: false,
        progress: null,
        session: '',
        capabilities: null,
        configOptions: [],
        exit: { code: null, killed: false },
        lastError,
        ended,
        reason: trim(ended) || trim(lastError) || SILENT_EXIT,
      });
    } else set({ busy: false, progress: null });
    return snapshot();
  }

  // ---- connect

  async function startProgram(launch) {
    const args = {
      command: launch.command,
      args: launch.args,
      board: launch.board,
      authMethod: launch.authMethod || null,
    };
    const tried = [launch.command];
    let answer = await ask('acp_start', args);
    let command = launch.command;
    if (answer?.ok === true || !programNotFound(answer?.reason)) return { answer, command, tried };
    for (const candidate of programCandidates(launch.command)) {
      tried.push(candidate);
      const next = await ask('acp_start', { ...args, command: candidate });
      if (next?.ok === true || !programNotFound(next?.reason)) return { answer: next, command: candidate, tried };
      answer = next;
    }
    return { answer, command, tried };
  }

  async function connect(choice) {
    if (!hasDesktop) {
      set({ phase: 'unavailable', reason: BROWSER_SENTENCE });
      return refused(BROWSER_SENTENCE);
    }
    const checked = validateAcpChoice(choice ?? acpLaunchChoice());
    if (!checked.ok) {
      set({ phase: 'failed', reason: checked.reason });
      return refused(checked.reason);
    }
    const { launch } = checked;
    stopPolling();
    revokeInvite();
    epoch += 1;
    const mine = epoch;
    set({
      ...AGENT_RESET,
      phase: 'starting',
      configName: ACP_SEAT_NAME,
      reason: '',
      exit: null,
      busy: false,
      progress: null,
    });
    let started;
    try {
      started = await startProgram(launch);
    } catch (error) {
      const reason = `The seat could not be asked to start the agent (${messageOf(error)}). That is a fault in this app rather than in the program you chose.`;
      if (mine === epoch) set({ phase: 'failed', reason });
      return refused(reason);
    }
    const { answer, command, tried } = started;
    if (answer?.ok !== true) {
      const failure = startFailure(answer?.reason, tried);
      const reason = failure.diagnosis ? `${failure.reason} ${failure.diagnosis}` : failure.reason;
      if (mine === epoch) set({ phase: 'failed', reason, needsSignIn: failure.signIn });
      return refused(reason, { needsSignIn: failure.signIn });
    }
    const version = negotiatedVersion(answer);
    if (!version.ok) {
      let stopped = false;
      try {
        stopped = (await ask('acp_stop'))?.ok === true;
      } catch {
        stopped = false;
      }
      const reason = stopped
        ? version.reason
        : `${version.reason} It could not be stopped either, so it may still be running — close it yourself, or restart this app.`;
      if (mine === epoch) set({ phase: 'failed', reason });
      return refused(reason);
    }
    if (mine !== epoch) return refused('The agent was disconnected while it was starting.');
    if (command !== launch.command && !probing()) writeAcpChoice({ command });
    const copies = copiesFrom(answer);
    set({
      ...copies,
      phase: 'running',
      startedAtMs: now(),
      needsSignIn: false,
      configName: nameOf(copies.agent),
    });
    pollEvery(restMs);
    handOver(launch.board, mine).catch(() => {});
    return { ok: true, command, session: state.session, agent: { ...state.agent }, capabilities: state.capabilities };
  }

  async function handOver(door, mine) {
    if (!door) {
      set({ boardClaim: 'none' });
      return;
    }
    const l = ledger();
    let prepared = null;
    try {
      prepared = l?.prepare?.(undefined, 'acp') ?? null;
    } catch {
      prepared = null;
    }
    if (!l || typeof l.list !== 'function' || !trim(prepared?.token) || !trim(prepared?.id)) {
      set({ boardClaim: 'unwired' });
      return;
    }
    set({ boardClaim: 'offered', boardClaimId: prepared.id });
    const turn = await send(claimHandoff(prepared.token));
    if (mine !== epoch || state.boardClaimId !== prepared.id) return;
    const { readable, row } = ledgerRow(prepared.id);
    if (!readable) set({ boardClaim: 'unreadable' });
    else if (row?.state === 'live') set({ boardClaim: 'held' });
    else if (!turn.ok) {
      revokeInvite();
      set({ boardClaim: 'refused' });
    } else set({ boardClaim: 'unused' });
  }

  // ---- turns

  async function send(message, { parts = [] } = {}) {
    if (!hasDesktop) return refused(BROWSER_SENTENCE);
    if (state.phase !== 'running') return refused(NOT_CONNECTED);
    const list = Array.isArray(parts) ? parts : [];
    if (list.some((p) => p?.type === 'image') && state.capabilities?.image !== true)
      return refused(NO_PICTURES_SENTENCE);
    const said = trim(message);
    if (!said && list.length === 0) return refused('There is nothing to send.');
    const before = state.turnStartedMs;
    set({ busy: true, progress: null, answer: '', stopReason: '' });
    pollEvery(BUSY_POLL_MS);
    let endsSeen = ends;
    let queued;
    try {
      queued = await ask('acp_prompt', { text: said, parts: list });
    } catch (error) {
      set({ busy: false });
      return refused(`The agent did not take the message (${messageOf(error)}).`);
    }
    if (queued?.ok !== true) {
      set({ busy: false });
      return refused(trim(queued?.reason) || 'The seat did not say whether it sent the message.');
    }
    const began = now();
    let seenBusy = false;
    for (;;) {
      if (endsSeen === ends)
        await new Promise((resolve) => {
          const done = () => {
            wake = null;
            resolve();
          };
          wake = done;
          Promise.resolve(timers.sleep(turnMs)).then(done);
        });
      endsSeen = ends;
      const s = await refresh();
      if (s.phase !== 'running') return refused(trim(s.reason) || 'The agent stopped while it was answering.');
      if (s.busy) {
        seenBusy = true;
        continue;
      }
      if (seenBusy || s.turnStartedMs !== before) break;
      if (now() - began >= TURN_START_GRACE_MS)
        return refused('The agent never began the turn. Disconnect it and connect it again.');
    }
    const s = state;
    if (turnFinished(s.stopReason)) return { ok: true, text: s.answer, stopReason: s.stopReason };
    return refused(
      stopSentence(s.stopReason) ||
        trim(s.lastError) ||
        trim(s.ended) ||
        'The agent ended the turn without saying why.',
      { stopReason: s.stopReason, text: s.answer, partial: s.answer !== '' },
    );
  }

  async function stop() {
    if (!hasDesktop) return refused(BROWSER_SENTENCE);
    let answer;
    try {
      answer = await ask('acp_cancel', {});
    } catch (error) {
      set({ busy: false, progress: null });
      return refused(`The turn could not be stopped (${messageOf(error)}).`);
    }
    set({ busy: false, progress: null });
    if (answer?.ok !== true) return refused(trim(answer?.reason) || 'The seat did not say whether it stopped.');
    return { ok: true, stopped: true, askedTheProgram: true };
  }

  // ---- disconnect, reconnect, sign-in

  async function disconnect() {
    if (!hasDesktop) {
      set({ phase: 'unavailable', reason: BROWSER_SENTENCE });
      return { ok: true, stopped: false };
    }
    stopPolling();
    revokeInvite();
    epoch += 1;
    let answer;
    try {
      answer = await ask('acp_stop');
    } catch (error) {
      answer = { ok: false, reason: `The stop call itself failed (${messageOf(error)}).` };
    }
    const stopped = answer?.ok === true;
    const reason = stopped ? '' : stopFailure(answer?.reason).sentence;
    const { usage, permissions, permissionsCancelled } = state;
    set({
      ...AGENT_RESET,
      usage,
      permissions,
      permissionsCancelled,
      phase: 'idle',
      reason,
      configName: ACP_SEAT_NAME,
      busy: false,
      progress: null,
      exit: null,
    });
    return { ok: true, stopped, reason };
  }

  async function reconnect() {
    if (!hasDesktop) return refused(BROWSER_SENTENCE, { changed: false });
    if (!isLive(state.phase)) return { ok: true, changed: false };
    await disconnect();
    const answer = await connect(readAcpChoice());
    return { ...answer, changed: answer.ok === true };
  }

  async function signIn(methodId) {
    if (!hasDesktop) return refused(BROWSER_SENTENCE);
    const wanted = trim(methodId) || readAcpChoice().authMethod;
    const advertised = state.authMethods;
    if (!wanted)
      return refused(
        advertised.length > 0
          ? 'Pick one of this agent’s sign-ins in Settings first — it offers more than one and this app must not choose for you.'
          : 'This agent has not offered this app any sign-in it can perform. Agents of that kind are logged in by running their own login command in a terminal, once, before connecting them here.',
      );
    if (advertised.length > 0 && !advertised.some((m) => m.id === wanted))
      return refused(`"${wanted}" is not one of the sign-ins this agent advertised. Pick another one in Settings.`);
    writeAcpChoice({ authMethod: wanted });
    if (isLive(state.phase)) await disconnect();
    const answer = await connect({ ...readAcpChoice(), authMethod: wanted });
    return answer.ok ? { ...answer, signedIn: true, method: wanted } : answer;
  }

  // ---- configuration options and the session report

  const configOptions = () => copyOf(state.configOptions);

  async function setConfigOption(id, value) {
    if (!hasDesktop) return refused(BROWSER_SENTENCE);
    if (state.phase !== 'running')
      return refused(
        'No ACP agent is connected, so there are no settings to change. Pick one in Settings and connect it.',
      );
    const check = configOptionChange(state.configOptions, id, value);
    if (!check.ok) return refused(check.reason, { changed: false });
    if (!check.changed) return { ok: true, changed: false };
    let answer;
    try {
      answer = await ask('acp_set_config_option', { configId: check.option.id, value: check.value });
    } catch (error) {
      return refused(`The setting could not be sent (${messageOf(error)}).`);
    }
    if (answer?.ok !== true)
      return refused(trim(answer?.reason) || 'The seat did not say whether the setting changed.');
    set({ configOptions: configOptionsFrom(answer) });
    return { ok: true, changed: true };
  }

  async function session() {
    if (!hasDesktop) return refused(BROWSER_SENTENCE);
    try {
      return await ask('acp_session');
    } catch (error) {
      return refused(`The connection could not be read (${messageOf(error)}).`);
    }
  }

  async function adopt() {
    if (!hasDesktop) return false;
    let status;
    try {
      status = await ask('acp_status');
    } catch {
      return false;
    }
    if (status?.connected !== true) return false;
    const copies = copiesFrom(status);
    set({
      ...copies,
      phase: 'running',
      busy: status.busy === true,
      progress: workingFrom(status),
      configName: nameOf(copies.agent),
      adopted: true,
    });
    pollEvery(restMs);
    return true;
  }

  function destroy() {
    dead = true;
    poll.destroy();
    listeners.clear();
    stream.clear();
    unlisten();
  }

  return {
    snapshot,
    on: (fn) => listeners.on('change', fn),
    onStream: (fn) => stream.on('pieces', fn),
    connect,
    disconnect,
    reconnect,
    refresh,
    send,
    stop,
    session,
    signIn,
    setConfigOption,
    configOptions,
    adopt,
    desktop: hasDesktop,
    destroy,
    get pollMs() {
      return poll.period;
    },
  };
}
