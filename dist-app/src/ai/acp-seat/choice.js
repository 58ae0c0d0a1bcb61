// The ACP seat's words and limits, and its stored launch choice: which program, its arguments,
// the board door and the sign-in, checked before a start; a Detect probe stands in for it while
// it runs.
import { CHOICE_PREFIX, readSeatChoice, writeSeatChoice } from '../providers.js';
import { boardDoor, splitArgs } from '../acp-protocol.js';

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
export const NO_STATUS = 'The seat answered with no status, which is a fault in this app rather than in the agent.';
export const SILENT_EXIT =
  'The agent stopped and said nothing about why. It was most likely killed from outside this app, or it crashed.';

export const trim = (v) => (typeof v === 'string' ? v.trim() : '');
export const text = (v) => (typeof v === 'string' ? v : '');
export const number = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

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
