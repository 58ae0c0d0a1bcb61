// The in-app seat's one-line status and the address of a seat's set of board tools: the owner
// name that branch claims, queued edits, journal rows and the portal hold are keyed on.
import { SEATS, seatInfo } from './providers.js';
import { formatCombo, platformIsMac } from '../shortcut/shortcut-combo.js';

export { SEATS, seatInfo };

export const SEAT_STATES = Object.freeze(['ready', 'blocked', 'connecting', 'working', 'repair']);

const PREFIX = 'Viraz EZ — ';

const undoAction = () =>
  `Every edit it makes is one ${formatCombo('Ctrl/Cmd+Z', platformIsMac(globalThis.navigator))} away.`;

const exitSentence = (reason) => {
  const text = typeof reason === 'string' ? reason.trim() : '';
  if (!text) return '';
  return /[.!?…]$/.test(text) ? text : `${text}.`;
};

// The panel offers the set-up program as one button below the conversation, named as here.
const connectBelow = (name) => `Press “Connect ${name}” below`;

// The first case that applies wins.
const STATUS_CASES = [
  {
    when: (f) => typeof f.failure?.kind === 'string' && f.failure.kind !== '' && f.failure.kind !== 'none',
    state: 'repair',
    text: (f) => PREFIX + (f.failure.title ?? ''),
    action: (f) => f.failure.action ?? '',
    detail: (f) => f.failure.detail ?? '',
  },
  {
    when: (f) => !f.cli.desktop,
    state: 'blocked',
    text: () => `${PREFIX}running a local program arrives with the desktop build`,
    action: () => 'A browser tab cannot start a program. Open the desktop build to use Viraz EZ.',
  },
  {
    when: (f) => !f.cli.configured,
    state: 'blocked',
    text: () => `${PREFIX}no local program is set up yet`,
    action: () => 'Add one in Settings: a name, the program, and its arguments.',
  },
  {
    when: (f) => Boolean(f.cli.exit),
    state: 'repair',
    text: (f) =>
      `${PREFIX}${f.name} exited on its own${Number.isInteger(f.cli.exit.code) ? ` (code ${f.cli.exit.code})` : ''}`,
    // The seat's own sentence for the exit, when it has one, comes first; then the button the
    // panel offers under the conversation.
    action: (f) =>
      [exitSentence(f.cli.exit.reason), `${connectBelow(f.name)} to start it again. Its last words are in the app log.`]
        .filter(Boolean)
        .join(' '),
  },
  {
    when: (f) => Boolean(f.cli.starting),
    state: 'connecting',
    text: (f) => `${PREFIX}starting ${f.name}`,
    action: () => 'Give it a moment.',
  },
  {
    when: (f) => f.cli.running && f.cli.claim === 'revoked',
    state: 'repair',
    text: (f) => `${PREFIX}${f.name} is connected, but its invite to this board was revoked`,
    action: () =>
      'It can still chat, but not read or change the board. Paste a fresh invite from Settings → Invited AI into the chat.',
  },
  {
    when: (f) => f.cli.running && f.busy,
    state: 'working',
    text: (f) => `${PREFIX}${f.name} is working on the board`,
    action: undoAction,
  },
  {
    when: (f) => Boolean(f.cli.running),
    state: 'ready',
    text: (f) => `${PREFIX}${f.name} is connected and holds the board tools`,
    action: undoAction,
  },
  {
    when: () => true,
    state: 'blocked',
    text: (f) => `${PREFIX}${f.name} is not connected`,
    action: (f) => `${connectBelow(f.name)} to start it.`,
  },
];

export function statusLine({ busy = false, cli = {}, failure = null } = {}) {
  const facts = {
    busy: Boolean(busy),
    cli: cli ?? {},
    failure,
    name: (typeof cli?.configName === 'string' && cli.configName) || 'the program',
  };
  const row = STATUS_CASES.find((c) => c.when(facts));
  const line = { seat: 'helper', state: row.state, text: row.text(facts), action: row.action(facts) };
  if (row.detail) line.detail = row.detail(facts);
  return line;
}

// "helper" for every seat but the invited one, whose address names its connection and epoch.
export function seatAddress(seat) {
  const id = typeof seat === 'string' ? seat : seat?.id;
  if (id !== 'worker') return 'helper';
  const consumer = typeof seat?.consumerId === 'string' ? seat.consumerId.trim() : '';
  const epoch = Number(seat?.epoch);
  return `worker:${consumer || 'unclaimed'}:${Number.isFinite(epoch) ? epoch : 0}`;
}
