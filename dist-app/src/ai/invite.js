// The invitation an outside AI is handed: how to register the board's MCP server, how to claim
// with the single-use key inside, how to come back, the scope asked of it and, when the person
// asks for it, how to watch the board's chat. Only the claim key is a secret, and it lapses
// within the invitation's lifetime; nothing durable (a naked key, a handle) is ever written in.
import { watcherInstructions } from './portal.js';
import { TIMEOUTS } from './catalog.js';

export const INVITE_TTL_MS = 15 * 60 * 1000;
export const INVITED_SERVER_NAME = 'vantrel-board';
export const DEFAULT_ENDPOINT = 'http://127.0.0.1:8791/mcp';
export const CLAIM_PLACEHOLDER =
  '(the key is written in here when you press "Copy invite" — this preview never holds a live one)';
const BRANCH_ID_MAX = 64;

let endpoint = DEFAULT_ENDPOINT;

/** Takes the address the door answered; only an http(s) address replaces the current one. */
export function setInviteEndpoint(address) {
  if (typeof address === 'string' && /^https?:\/\/\S/.test(address)) endpoint = address;
  return endpoint;
}

export function inviteEndpoint() {
  return endpoint;
}

export function normalisePolicy(raw) {
  const scope = raw?.scope === 'branch' ? 'branch' : 'board';
  const branchId =
    scope === 'branch' && typeof raw?.branchId === 'string' ? raw.branchId.trim().slice(0, BRANCH_ID_MAX) : '';
  return { scope, branchId };
}

export function watchAsked(settings) {
  return settings?.inviteWatch === true;
}

export function scopeSentence(policy) {
  const { scope, branchId } = normalisePolicy(policy);
  if (scope === 'board') return 'the whole board — every node is yours to read and to change';
  const target = branchId || '(no branch chosen yet — ask the human which one)';
  return `only ${target} and everything under it. Read the rest if you need context; change nothing outside it`;
}

// Each section: its title (written in upper case) and its lines; slots in braces.
const SECTIONS = Object.freeze([
  {
    id: 'what',
    title: 'Vantrel board — MCP connection',
    lines: [
      'Board: "{boardName}" — a mind map. Cards hold text, images, video, PDFs or voice notes.',
      'Every change you make is one undo step for the human.',
      'The board briefs you when you connect. Nothing about it is repeated here.',
    ],
  },
  {
    id: 'local-only',
    title: 'Connect',
    lines: [
      'Do you hold tools with "vantrel" in the name? vantrel_read_board, mcp__vantrel__read_board and vantrel.read_board are the same tool.',
      '',
      'YES — claim below, now.',
      'NO — register the server in the next section, then tell the human to start a new conversation. Do not touch the board first.',
      "CANNOT REGISTER — you are not on their computer. Say so in one line and name your own maker's local MCP tool.",
      '',
      'Do not call {endpoint} over HTTP yourself. It answers, and the human sees none of it.',
    ],
  },
  {
    id: 'register-once',
    title: 'Register',
    lines: [
      `  name       ${INVITED_SERVER_NAME}`,
      '  transport  streamable HTTP',
      '  url        {endpoint}',
      '  auth       none',
      '',
      'If a server already points at {endpoint}, do not add a second.',
      "How you register is your client's business. Look up your own syntax rather than guessing.",
      'If only the human can add servers, ask once, in one line, naming the address.',
    ],
  },
  {
    id: 'restart',
    title: 'After registering',
    lines: [
      'MCP tools do not attach to a conversation that is already running. The human starts a new one.',
      'The key below survives that: it is spent by claiming, not by reading.',
      '',
      '  Say: "Registered. Start a new conversation and paste this invite into it."',
      '',
      'It expires {inviteMinutes} minutes after they copied it.',
    ],
  },
  {
    id: 'claim',
    title: 'Claim — first turn, before any task',
    lines: [
      'Four calls, one turn, before you are asked for anything.',
      '',
      '  1. vantrel_claim with the key. Returns a handle; every later call carries it.',
      '  2. vantrel_connection_info',
      '  3. read_board',
      '  4. ui_capabilities',
      '',
      'Then one line: connected, board name, card count. Then wait.',
      '',
      '  {claim}',
      '',
      '- Works once.',
      '- Up to {proxyTimeout} seconds per call.',
      '- Batch related edits into one turn. One turn is one undo step.',
      '- Refused over ownership means another AI holds that branch. Work elsewhere.',
    ],
  },
  {
    id: 'reconnect',
    title: 'Reconnect',
    lines: [
      'Lost your handle? Ask the human for a NAKED KEY and call vantrel_reconnect with it.',
      'It does not expire, and it is not in this message. Do not repeat it back.',
    ],
  },
  {
    id: 'asked',
    title: 'Scope',
    lines: [
      '{scope}',
      'An instruction, not a fence: the board will not stop you crossing it. The human sees every change and can undo it.',
      'The request arrives next, in chat.',
    ],
  },
  {
    id: 'limits',
    title: 'What can refuse you',
    lines: [
      'Every tool this board has is offered to you. Nothing is held back, so a refusal is specific — read it.',
      'Three things refuse: another AI holds the branch, the board moved past a revision you fenced against, or the human revoked you. None is a permission setting.',
    ],
  },
  {
    id: 'watch',
    title: "This invite also asks you to watch the board's chat",
    watch: true,
    lines: [
      'The human has an "Invited AI" window inside the app, and it is the only place they can talk to you — words you type in this conversation never reach them. Arming the watch below is part of accepting this invite; they do not have to send you anything else.',
      '',
      'THE INSTRUCTIONS FOR THE WATCH ITSELF, ENDING WITH THE ONE LINE THIS INVITE ASKS YOU TO CLOSE YOUR FIRST REPLY WITH:',
      '',
      '{watcher}',
    ],
  },
]);

export const SLOTS = Object.freeze([
  'boardName',
  'endpoint',
  'scope',
  'claim',
  'inviteMinutes',
  'proxyTimeout',
  'watcher',
]);

export function renderInvite({ boardName, endpoint: address, policy, claim, watch } = {}) {
  const name = typeof boardName === 'string' && boardName.trim() !== '' ? boardName : 'untitled';
  const key = typeof claim === 'string' ? claim.trim() : '';
  const values = {
    boardName: name,
    endpoint: typeof address === 'string' && address !== '' ? address : endpoint,
    scope: scopeSentence(policy),
    claim: key || CLAIM_PLACEHOLDER,
    inviteMinutes: String(INVITE_TTL_MS / 60000),
    proxyTimeout: String(TIMEOUTS.proxyMs / 1000),
    watcher: watch ? watcherInstructions({ boardName: name, announce: true }) : '',
  };
  const fill = (line) =>
    line.replace(/\{(\w+)\}/g, (whole, slot) => (Object.hasOwn(values, slot) ? values[slot] : whole));
  const out = [];
  for (const section of SECTIONS) {
    if (section.watch && !watch) continue;
    out.push(section.title.toUpperCase(), ...section.lines.map(fill), '');
  }
  return out.join('\n').trim();
}
