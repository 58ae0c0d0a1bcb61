// Starting, ending and reading the CLI seat: the connect (its options checked first; Cursor has
// no resident child to start), disconnect, reconnect, and one poll of `resident_status` that
// follows a turn and notices the program ending.
import { messageOf } from '../../app/registry.js';
import {
  BROWSER_SENTENCE,
  BUSY_POLL_MS,
  pickAProgramSentence,
  progressFrom,
  readActiveCliId,
  readSeatKnobs,
  seatById,
  stopFrom,
  tossedFrom,
  trim,
  validateSeatChoice,
  writeActiveCliId,
} from './programs.js';

export async function nativeCall(invoke, command, args) {
  return invoke(command, args ?? {});
}

export const snapshot = (s) => ({ ...s.state });
export function set(s, patch) {
  s.state = { ...s.state, ...patch };
  s.listeners.emit('change', snapshot(s));
}
export const isCursor = (s) => s.state.configId === 'cursor';

// The resident child started with the checked options; the native side takes web access as a switch.
async function startResident(s, checked, knobs) {
  let answer;
  try {
    answer = await s.call('resident_connect', {
      ...checked.choice,
      web: checked.choice.web === 'on',
      fast: knobs.fast === 'on',
    });
  } catch (error) {
    const reason = `The seat could not be started (${messageOf(error)}).`;
    set(s, { phase: 'failed', reason });
    return { ok: false, reason };
  }
  if (answer?.ok !== true) {
    const reason = trim(answer?.reason) || 'The seat could not be started, and the bridge gave no reason.';
    set(s, { phase: 'failed', reason, repair: trim(answer?.repair) });
    return { ok: false, reason, repair: trim(answer?.repair) };
  }
  writeActiveCliId(checked.seat.id);
  set(s, { phase: 'running', pid: typeof answer.pid === 'number' ? answer.pid : null, startedAtMs: s.now() });
  s.poll.every(s.restMs);
  return { ok: true, pid: s.state.pid };
}

export async function connect(s, program) {
  if (!s.hasDesktop) {
    set(s, { phase: 'unavailable', reason: BROWSER_SENTENCE });
    return { ok: false, reason: BROWSER_SENTENCE };
  }
  const seat = seatById(program);
  if (!seat) {
    set(s, { phase: 'failed', reason: pickAProgramSentence() });
    return { ok: false, reason: pickAProgramSentence() };
  }
  const knobs = readSeatKnobs(seat.id);
  const checked = validateSeatChoice(seat.id, knobs);
  if (!checked.ok) {
    set(s, { phase: 'failed', configId: seat.id, configName: seat.name, reason: checked.reason });
    return { ok: false, reason: checked.reason };
  }
  s.poll.stop();
  set(s, {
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
    set(s, { phase: 'running', startedAtMs: s.now(), lastWire: null });
    return { ok: true };
  }
  return startResident(s, { ...checked, seat }, knobs);
}

export async function disconnect(s) {
  s.poll.stop();
  if (isCursor(s)) {
    set(s, { phase: 'idle', lastWire: null, chatId: '', busy: false, progress: null });
    return { ok: true, stopped: false };
  }
  let stopped = false;
  try {
    const answer = await s.call('resident_disconnect', {});
    stopped = answer?.stopped === true;
  } catch {
    // the seat is left either way
  }
  set(s, { phase: 'idle', busy: false, progress: null, pid: null });
  return { ok: true, stopped };
}

export async function reconnect(s) {
  if (s.state.phase !== 'running' && s.state.phase !== 'starting') return { ok: true, changed: false };
  const answer = await connect(s, readActiveCliId() || s.state.configId);
  return answer.ok ? { ok: true, changed: true } : answer;
}

function running(s, status, shared) {
  const busy = status.busy === true;
  const seat = seatById(status.provider);
  const named = seat && !s.state.configId ? { configId: seat.id, configName: seat.name } : {};
  set(s, {
    ...shared,
    ...named,
    phase: 'running',
    pid: typeof status.pid === 'number' ? status.pid : s.state.pid,
    busy,
    progress: progressFrom(status),
    toolsFailed: trim(status.toolsFailed),
  });
  s.poll.every(busy ? BUSY_POLL_MS : s.restMs);
}

function exited(s, status, shared) {
  s.poll.stop();
  // Its last error when it had one, else how its program ended.
  const how = trim(status.endedHow);
  const ended = how ? `${s.state.configName || 'The seat'}’s program ended (${how}).` : '';
  set(s, {
    ...shared,
    phase: 'exited',
    exit: { code: null, killed: false },
    reason: trim(status.lastError) || ended,
    model: '',
    busy: false,
    progress: null,
  });
}

export async function refresh(s) {
  if (isCursor(s) || !s.hasDesktop) return { ok: true };
  let status;
  try {
    status = await s.call('resident_status', {});
  } catch (error) {
    const reason = `The status call failed (${messageOf(error)}).`;
    set(s, { phase: 'failed', reason });
    return { ok: false, reason };
  }
  if (status?.ok !== true) {
    const reason = trim(status?.reason) || 'The bridge answered with no status.';
    set(s, { phase: 'failed', reason });
    return { ok: false, reason };
  }
  const shared = {
    seats: status.seats ?? null,
    stderrTail: typeof status.stderrTail === 'string' ? status.stderrTail : '',
    stop: stopFrom(status.stop),
    tossed: tossedFrom(status.tossed),
    stopOwed: status.stopOwed === true,
  };
  if (status.connected === true) running(s, status, shared);
  else if (s.state.phase === 'running' || s.state.phase === 'starting') exited(s, status, shared);
  else set(s, { ...shared, progress: null });
  return { ok: true, status };
}
