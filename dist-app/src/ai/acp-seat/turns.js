// The ACP seat's turns and the rest the chat asks of it: a message sent and followed to its end
// (woken by the stream's word of an end, else by the turn poll), stop, the agent's declared
// settings changed, the session report, and adopting an agent already running.
import { configOptionChange, configOptionsFrom, stopSentence, turnFinished, workingFrom } from '../acp-protocol.js';
import { messageOf } from '../../app/registry.js';
import {
  BROWSER_SENTENCE,
  BUSY_POLL_MS,
  NOT_CONNECTED,
  NO_PICTURES_SENTENCE,
  TURN_START_GRACE_MS,
  trim,
} from './choice.js';
import { ask, copiesFrom, nameOf, refresh, refused, set } from './state.js';

// Until an end is heard or the turn poll comes round, whichever is first.
function nextLook(a) {
  return new Promise((resolve) => {
    const done = () => {
      a.wake = null;
      resolve();
    };
    a.wake = done;
    Promise.resolve(a.timers.sleep(a.turnMs)).then(done);
  });
}

// Follows the turn until the agent has begun and ended it; a refusal when it stops or never begins.
async function followTurn(a, before, endsAtSend) {
  const began = a.now();
  let endsSeen = endsAtSend;
  let seenBusy = false;
  for (;;) {
    if (endsSeen === a.ends) await nextLook(a);
    endsSeen = a.ends;
    const s = await refresh(a);
    if (s.phase !== 'running') return refused(trim(s.reason) || 'The agent stopped while it was answering.');
    if (s.busy) {
      seenBusy = true;
      continue;
    }
    if (seenBusy || s.turnStartedMs !== before) return null;
    if (a.now() - began >= TURN_START_GRACE_MS)
      return refused('The agent never began the turn. Disconnect it and connect it again.');
  }
}

export async function send(a, message, { parts = [] } = {}) {
  if (!a.hasDesktop) return refused(BROWSER_SENTENCE);
  if (a.state.phase !== 'running') return refused(NOT_CONNECTED);
  const list = Array.isArray(parts) ? parts : [];
  if (list.some((p) => p?.type === 'image') && a.state.capabilities?.image !== true)
    return refused(NO_PICTURES_SENTENCE);
  const said = trim(message);
  if (!said && list.length === 0) return refused('There is nothing to send.');
  const before = a.state.turnStartedMs;
  set(a, { busy: true, progress: null, answer: '', stopReason: '' });
  a.poll.every(BUSY_POLL_MS);
  const endsSeen = a.ends;
  let queued;
  try {
    queued = await ask(a, 'acp_prompt', { text: said, parts: list });
  } catch (error) {
    set(a, { busy: false });
    return refused(`The agent did not take the message (${messageOf(error)}).`);
  }
  if (queued?.ok !== true) {
    set(a, { busy: false });
    return refused(trim(queued?.reason) || 'The seat did not say whether it sent the message.');
  }
  const stopped = await followTurn(a, before, endsSeen);
  if (stopped) return stopped;
  const s = a.state;
  if (turnFinished(s.stopReason)) return { ok: true, text: s.answer, stopReason: s.stopReason };
  return refused(
    stopSentence(s.stopReason) || trim(s.lastError) || trim(s.ended) || 'The agent ended the turn without saying why.',
    { stopReason: s.stopReason, text: s.answer, partial: s.answer !== '' },
  );
}

export async function stop(a) {
  if (!a.hasDesktop) return refused(BROWSER_SENTENCE);
  let answer;
  try {
    answer = await ask(a, 'acp_cancel', {});
  } catch (error) {
    set(a, { busy: false, progress: null });
    return refused(`The turn could not be stopped (${messageOf(error)}).`);
  }
  set(a, { busy: false, progress: null });
  if (answer?.ok !== true) return refused(trim(answer?.reason) || 'The seat did not say whether it stopped.');
  return { ok: true, stopped: true, askedTheProgram: true };
}

export async function setConfigOption(a, id, value) {
  if (!a.hasDesktop) return refused(BROWSER_SENTENCE);
  if (a.state.phase !== 'running')
    return refused(
      'No ACP agent is connected, so there are no settings to change. Pick one in Settings and connect it.',
    );
  const check = configOptionChange(a.state.configOptions, id, value);
  if (!check.ok) return refused(check.reason, { changed: false });
  if (!check.changed) return { ok: true, changed: false };
  let answer;
  try {
    answer = await ask(a, 'acp_set_config_option', { configId: check.option.id, value: check.value });
  } catch (error) {
    return refused(`The setting could not be sent (${messageOf(error)}).`);
  }
  if (answer?.ok !== true) return refused(trim(answer?.reason) || 'The seat did not say whether the setting changed.');
  set(a, { configOptions: configOptionsFrom(answer) });
  return { ok: true, changed: true };
}

export async function session(a) {
  if (!a.hasDesktop) return refused(BROWSER_SENTENCE);
  try {
    return await ask(a, 'acp_session');
  } catch (error) {
    return refused(`The connection could not be read (${messageOf(error)}).`);
  }
}

export async function adopt(a) {
  if (!a.hasDesktop) return false;
  let status;
  try {
    status = await ask(a, 'acp_status');
  } catch {
    return false;
  }
  if (status?.connected !== true) return false;
  const copies = copiesFrom(status);
  set(a, {
    ...copies,
    phase: 'running',
    busy: status.busy === true,
    progress: workingFrom(status),
    configName: nameOf(copies.agent),
    adopted: true,
  });
  a.poll.every(a.restMs);
  return true;
}
