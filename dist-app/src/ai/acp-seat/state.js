// The ACP seat's record and the one poll of `acp_status`: its snapshot as listeners see it, the
// board invite it holds (revoked with the agent), and a refresh that follows turns and notices
// an exit.
import {
  agentFrom,
  answerFrom,
  authMethodsFrom,
  capabilitiesFrom,
  configOptionsFrom,
  permissionsCancelledFrom,
  permissionsFrom,
  startFailure,
  usageFrom,
  workingFrom,
} from '../acp-protocol.js';
import { messageOf } from '../../app/registry.js';
import { ACP_SEAT_ID, ACP_SEAT_NAME, BUSY_POLL_MS, NO_STATUS, SILENT_EXIT, number, text, trim } from './choice.js';

// What the status says of the agent, as page values.
export function copiesFrom(status) {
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

export const AGENT_RESET = Object.freeze({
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

export const START = Object.freeze({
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

export const defaultTimers = {
  every: (fn, ms) => setInterval(fn, ms),
  cancel: (h) => clearInterval(h),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

// A copy of plain data (texts are shared, being immutable): listeners and callers may change what
// they are given without touching the seat's own state.
export function copyOf(value) {
  if (Array.isArray(value)) return value.map(copyOf);
  if (value === null || typeof value !== 'object') return value;
  const out = {};
  for (const key of Object.keys(value)) out[key] = copyOf(value[key]);
  return out;
}

export const isLive = (phase) => phase === 'running' || phase === 'starting';
export const nameOf = (agent) => trim(agent?.name) || ACP_SEAT_NAME;

export const snapshot = (a) => copyOf(a.state);
export function set(a, patch) {
  a.state = { ...a.state, ...patch };
  a.listeners.emit('change', snapshot(a));
}

export const ask = async (a, command, args) => a.call(command, args ?? {});
export const refused = (reason, extra = {}) => ({ ok: false, reason, ...extra });

export function ledger(a) {
  try {
    return a.invites?.() ?? null;
  } catch {
    return null;
  }
}
export function ledgerRow(a, id) {
  const l = ledger(a);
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
export function revokeInvite(a) {
  const id = a.state.boardClaimId;
  if (!id) return false;
  try {
    return Boolean(ledger(a)?.revoke?.(id));
  } catch {
    return false;
  }
}

// ---- refresh and the claim recheck

function recheckClaim(a) {
  if (a.state.boardClaim !== 'held') return;
  const { readable, row } = ledgerRow(a, a.state.boardClaimId);
  if (!readable) set(a, { boardClaim: 'unreadable' });
  else if (row?.state !== 'live') set(a, { boardClaim: 'revoked' });
}

function connected(a, status) {
  const copies = copiesFrom(status);
  const busy = status.busy === true;
  set(a, {
    ...copies,
    phase: 'running',
    busy,
    progress: workingFrom(status),
    configName: nameOf(copies.agent),
    needsSignIn: startFailure(copies.lastError).signIn,
  });
  recheckClaim(a);
  a.poll.every(busy ? BUSY_POLL_MS : a.restMs);
}

function exited(a, status) {
  a.poll.stop();
  const lastError = text(status.lastError);
  const ended = text(status.ended);
  const held = a.state.boardClaim === 'offered' || a.state.boardClaim === 'held';
  if (revokeInvite(a) && held) a.state = { ...a.state, boardClaim: 'revoked' };
  set(a, {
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
}

export async function refresh(a) {
  if (!a.hasDesktop) return snapshot(a);
  const mine = a.epoch;
  let status;
  try {
    status = await ask(a, 'acp_status');
  } catch (error) {
    if (mine !== a.epoch) return snapshot(a);
    set(a, {
      phase: 'failed',
      reason: `The status call failed (${messageOf(error)}).`,
      capabilities: null,
      configOptions: [],
    });
    return snapshot(a);
  }
  if (mine !== a.epoch) return snapshot(a);
  if (status?.ok !== true) {
    set(a, { phase: 'failed', reason: trim(status?.reason) || NO_STATUS, capabilities: null, configOptions: [] });
    return snapshot(a);
  }
  if (status.connected === true) connected(a, status);
  else if (isLive(a.state.phase)) exited(a, status);
  else set(a, { busy: false, progress: null });
  return snapshot(a);
}
