// Starting and ending the ACP agent: the start (trying the program where it is commonly put when
// it is not found), the protocol version agreed, the board handed over as its first prompt,
// disconnect, reconnect and sign-in.
import {
  claimHandoff,
  negotiatedVersion,
  programCandidates,
  programNotFound,
  startFailure,
  stopFailure,
} from '../acp-protocol.js';
import { messageOf } from '../../app/registry.js';
import {
  ACP_SEAT_NAME,
  BROWSER_SENTENCE,
  acpLaunchChoice,
  probing,
  readAcpChoice,
  trim,
  validateAcpChoice,
  writeAcpChoice,
} from './choice.js';
import {
  AGENT_RESET,
  ask,
  copiesFrom,
  isLive,
  ledger,
  ledgerRow,
  nameOf,
  refused,
  revokeInvite,
  set,
} from './state.js';
import { send } from './turns.js';

async function startProgram(a, launch) {
  const args = {
    command: launch.command,
    args: launch.args,
    board: launch.board,
    authMethod: launch.authMethod || null,
  };
  const tried = [launch.command];
  let answer = await ask(a, 'acp_start', args);
  const command = launch.command;
  if (answer?.ok === true || !programNotFound(answer?.reason)) return { answer, command, tried };
  for (const candidate of programCandidates(launch.command)) {
    tried.push(candidate);
    const next = await ask(a, 'acp_start', { ...args, command: candidate });
    if (next?.ok === true || !programNotFound(next?.reason)) return { answer: next, command: candidate, tried };
    answer = next;
  }
  return { answer, command, tried };
}

// An agent that speaks no version this app knows is stopped again; the reason says if it could not be.
async function versionRefused(a, version, mine) {
  let stopped = false;
  try {
    stopped = (await ask(a, 'acp_stop'))?.ok === true;
  } catch {
    stopped = false;
  }
  const reason = stopped
    ? version.reason
    : `${version.reason} It could not be stopped either, so it may still be running — close it yourself, or restart this app.`;
  if (mine === a.epoch) set(a, { phase: 'failed', reason });
  return refused(reason);
}

// A fresh start: polls stopped, the old invite revoked, the snapshot reset to starting.
function beginStart(a) {
  a.poll.stop();
  revokeInvite(a);
  a.epoch += 1;
  set(a, {
    ...AGENT_RESET,
    phase: 'starting',
    configName: ACP_SEAT_NAME,
    reason: '',
    exit: null,
    busy: false,
    progress: null,
  });
  return a.epoch;
}

export async function connect(a, choice) {
  if (!a.hasDesktop) {
    set(a, { phase: 'unavailable', reason: BROWSER_SENTENCE });
    return refused(BROWSER_SENTENCE);
  }
  const checked = validateAcpChoice(choice ?? acpLaunchChoice());
  if (!checked.ok) {
    set(a, { phase: 'failed', reason: checked.reason });
    return refused(checked.reason);
  }
  const { launch } = checked;
  const mine = beginStart(a);
  let started;
  try {
    started = await startProgram(a, launch);
  } catch (error) {
    const reason = `The seat could not be asked to start the agent (${messageOf(error)}). That is a fault in this app rather than in the program you chose.`;
    if (mine === a.epoch) set(a, { phase: 'failed', reason });
    return refused(reason);
  }
  const { answer, command, tried } = started;
  if (answer?.ok !== true) {
    const failure = startFailure(answer?.reason, tried);
    const reason = failure.diagnosis ? `${failure.reason} ${failure.diagnosis}` : failure.reason;
    if (mine === a.epoch) set(a, { phase: 'failed', reason, needsSignIn: failure.signIn });
    return refused(reason, { needsSignIn: failure.signIn });
  }
  const version = negotiatedVersion(answer);
  if (!version.ok) return versionRefused(a, version, mine);
  if (mine !== a.epoch) return refused('The agent was disconnected while it was starting.');
  if (command !== launch.command && !probing()) writeAcpChoice({ command });
  const copies = copiesFrom(answer);
  set(a, { ...copies, phase: 'running', startedAtMs: a.now(), needsSignIn: false, configName: nameOf(copies.agent) });
  a.poll.every(a.restMs);
  handOver(a, launch.board, mine).catch(() => {});
  const { state } = a;
  return { ok: true, command, session: state.session, agent: { ...state.agent }, capabilities: state.capabilities };
}

async function handOver(a, door, mine) {
  if (!door) {
    set(a, { boardClaim: 'none' });
    return;
  }
  const l = ledger(a);
  let prepared = null;
  try {
    prepared = l?.prepare?.(undefined, 'acp') ?? null;
  } catch {
    prepared = null;
  }
  if (!l || typeof l.list !== 'function' || !trim(prepared?.token) || !trim(prepared?.id)) {
    set(a, { boardClaim: 'unwired' });
    return;
  }
  set(a, { boardClaim: 'offered', boardClaimId: prepared.id });
  const turn = await send(a, claimHandoff(prepared.token));
  if (mine !== a.epoch || a.state.boardClaimId !== prepared.id) return;
  const { readable, row } = ledgerRow(a, prepared.id);
  if (!readable) set(a, { boardClaim: 'unreadable' });
  else if (row?.state === 'live') set(a, { boardClaim: 'held' });
  else if (!turn.ok) {
    revokeInvite(a);
    set(a, { boardClaim: 'refused' });
  } else set(a, { boardClaim: 'unused' });
}

export async function disconnect(a) {
  if (!a.hasDesktop) {
    set(a, { phase: 'unavailable', reason: BROWSER_SENTENCE });
    return { ok: true, stopped: false };
  }
  a.poll.stop();
  revokeInvite(a);
  a.epoch += 1;
  let answer;
  try {
    answer = await ask(a, 'acp_stop');
  } catch (error) {
    answer = { ok: false, reason: `The stop call itself failed (${messageOf(error)}).` };
  }
  const stopped = answer?.ok === true;
  const reason = stopped ? '' : stopFailure(answer?.reason).sentence;
  const { usage, permissions, permissionsCancelled } = a.state;
  set(a, {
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

export async function reconnect(a) {
  if (!a.hasDesktop) return refused(BROWSER_SENTENCE, { changed: false });
  if (!isLive(a.state.phase)) return { ok: true, changed: false };
  await disconnect(a);
  const answer = await connect(a, readAcpChoice());
  return { ...answer, changed: answer.ok === true };
}

export async function signIn(a, methodId) {
  if (!a.hasDesktop) return refused(BROWSER_SENTENCE);
  const wanted = trim(methodId) || readAcpChoice().authMethod;
  const advertised = a.state.authMethods;
  if (!wanted)
    return refused(
      advertised.length > 0
        ? 'Pick one of this agent’s sign-ins in Settings first — it offers more than one and this app must not choose for you.'
        : 'This agent has not offered this app any sign-in it can perform. Agents of that kind are logged in by running their own login command in a terminal, once, before connecting them here.',
    );
  if (advertised.length > 0 && !advertised.some((m) => m.id === wanted))
    return refused(`"${wanted}" is not one of the sign-ins this agent advertised. Pick another one in Settings.`);
  writeAcpChoice({ authMethod: wanted });
  if (isLive(a.state.phase)) await disconnect(a);
  const answer = await connect(a, { ...readAcpChoice(), authMethod: wanted });
  return answer.ok ? { ...answer, signedIn: true, method: wanted } : answer;
}
