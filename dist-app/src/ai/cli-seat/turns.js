// The CLI seat's turns and the rest the chat asks of it: a message sent (to the resident child,
// or as one Cursor run), stop, steer, the session report and sign-in.
import { SIGNED_OUT_REMEDY } from '../providers.js';
import { messageOf } from '../../app/registry.js';
import {
  BROWSER_SENTENCE,
  BUSY_POLL_MS,
  CURSOR_NO_TURN_YET,
  explainTurnFailure,
  readSeatKnobs,
  trim,
} from './programs.js';
import { isCursor, set } from './control.js';

function notRunning(s) {
  if (!s.hasDesktop) return { ok: false, reason: BROWSER_SENTENCE };
  if (s.state.phase !== 'running')
    return { ok: false, reason: 'Nothing is connected. Pick a program in the header and connect it.' };
  return null;
}

// Cursor runs each message as its own program, continuing its chat by id.
async function cursorSend(s, text, parts) {
  if (parts.some((p) => p?.type === 'image')) {
    set(s, { busy: false });
    return {
      ok: false,
      reason: 'Cursor takes text on its command line, so a picture cannot go with this message yet.',
    };
  }
  const knobs = readSeatKnobs('cursor');
  let answer;
  try {
    answer = await s.call('cursor_send', {
      model: knobs.model,
      effort: knobs.effort === 'none' ? '' : knobs.effort,
      fast: knobs.fast === 'on',
      mode: knobs.mode,
      permission: knobs.permission,
      chatId: s.state.chatId,
      text,
    });
  } catch (error) {
    set(s, { busy: false });
    return { ok: false, reason: `Cursor did not answer (${messageOf(error)}).` };
  }
  set(s, { busy: false, lastWire: answer?.wire ?? null, chatId: trim(answer?.sessionId) || s.state.chatId });
  if (answer?.ok !== true)
    return {
      ok: false,
      reason: explainTurnFailure('cursor', trim(answer?.reason) || 'Cursor answered with nothing.', {
        reportFault: s.reportFault,
      }),
    };
  return {
    ok: true,
    text: typeof answer.text === 'string' ? answer.text : '',
    notices: Array.isArray(answer.rejections) ? answer.rejections : [],
  };
}

export async function send(s, text, { parts = [] } = {}) {
  const refused = notRunning(s);
  if (refused) return refused;
  set(s, { busy: true, progress: null });
  if (isCursor(s)) return cursorSend(s, text, parts);
  s.poll.every(BUSY_POLL_MS);
  let answer;
  try {
    answer = await s.call('resident_send', { text, parts });
  } catch (error) {
    return { ok: false, reason: `The seat did not answer (${messageOf(error)}).` };
  }
  if (answer?.ok !== true)
    return {
      ok: false,
      reason: explainTurnFailure(s.state.configId, trim(answer?.reason) || 'The seat answered with nothing.', {
        reportFault: s.reportFault,
      }),
    };
  return { ok: true, text: typeof answer.text === 'string' ? answer.text : '' };
}

export async function stop(s) {
  if (isCursor(s))
    return {
      ok: false,
      reason:
        'Cursor runs each turn as its own program, and this build keeps no handle on it — so there is nothing here to interrupt yet.',
    };
  let answer;
  try {
    answer = await s.call('resident_stop', {});
  } catch (error) {
    return { ok: false, reason: `The seat could not be stopped (${messageOf(error)}).` };
  }
  set(s, { busy: false });
  if (answer?.ok !== true)
    return { ok: false, reason: trim(answer?.reason) || 'The seat did not say whether it stopped.' };
  return {
    ok: true,
    stopped: answer.stopped === true,
    askedTheProgram: answer.askedTheProgram === true,
    stopSeq: answer.stopSeq ?? null,
  };
}

export async function steer(s, text) {
  if (!trim(text)) return { ok: false, reason: 'There was nothing to steer with.' };
  let answer;
  try {
    answer = await s.call('resident_steer', { text });
  } catch (error) {
    return { ok: false, reason: `The turn could not be steered (${messageOf(error)}).` };
  }
  if (answer?.ok !== true)
    return { ok: false, reason: trim(answer?.reason) || 'The seat did not say whether it was steered.' };
  return { ok: true };
}

export async function session(s) {
  if (isCursor(s)) return s.state.lastWire ?? { ...CURSOR_NO_TURN_YET };
  try {
    return await s.call('resident_session', {});
  } catch (error) {
    return { ok: false, reason: `The seat could not be read (${messageOf(error)}).` };
  }
}

export async function signIn(s, program = s.state.configId) {
  if (trim(program) === 'cursor') return { ok: false, reason: SIGNED_OUT_REMEDY.cursor.action };
  let answer;
  try {
    answer = await s.call('resident_sign_in', {});
  } catch (error) {
    return { ok: false, reason: `Sign-in could not be started (${messageOf(error)}).` };
  }
  if (answer?.ok !== true) return { ok: false, reason: trim(answer?.reason) || 'Sign-in could not be started.' };
  return { ok: true, started: answer.started === true, signedIn: answer.signedIn === true };
}
