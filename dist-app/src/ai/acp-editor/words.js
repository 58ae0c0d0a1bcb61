// The ACP block's words and tables: the starting recipes (and which of them Detect tries), the
// board door's choices, every sentence the block says, and the hints read from a seat snapshot.
//
// It is long because it is a table of words: each sentence sits once, beside its neighbours.
import { PRODUCT_NAME } from '../../storage/names.js';
import { boardClaimSentence } from '../acp-protocol.js';

export const ACP_HOME_ZED = 'zed.dev/acp';
export const ACP_HOME_JETBRAINS = 'www.jetbrains.com/acp';
export const DETECT_BUDGET_MS = 120000;
export const CLAIM_REPAINT_MS = 1000;
export const COPIED_MS = 1400;
export const TYPED = '__typed__';
export const NONE_SAVED = '__none-saved__';
export const NO_SIGN_IN = '__none__';

const recipe = (id, label, command, args, detect, note) => Object.freeze({ id, label, command, args, detect, note });
const NPX_NOTE = 'Downloads and runs a package, so Detect leaves it alone.';

// On this system an npm-installed agent is a script that runs under node, and per-user program
// folders live under ~/.local/share.
export const ACP_RECIPES = Object.freeze([
  recipe(
    'gemini',
    'Gemini CLI',
    'gemini',
    '--acp',
    true,
    'Installs through npm, so the name is a script that node runs. If it will not start, point Program at node itself and put the agent’s own script first in Arguments.',
  ),
  recipe(
    'qwen',
    'Qwen Code',
    'qwen',
    '--acp',
    true,
    'Same npm script caveat as Gemini. Its free tier ended in April 2026, so it needs an account.',
  ),
  recipe(
    'opencode',
    'OpenCode',
    'opencode',
    'acp',
    true,
    'Ships as a native binary. It has to be logged in from a terminal first — it offers this app no sign-in of its own.',
  ),
  recipe(
    'kilo',
    'Kilo Code',
    'kilo',
    'acp',
    true,
    'A fork of OpenCode, and it wants the same terminal login before this app can use it.',
  ),
  recipe(
    'cursor',
    'Cursor CLI',
    'cursor-agent',
    'acp',
    true,
    'The name is a script that hands over to node. If it will not start, use ~/.local/share/cursor-agent/versions/<version>/node as the Program and that same folder’s index.js followed by acp as the Arguments. ⚠ That version folder is deleted whole on every Cursor update, so a path typed today rots.',
  ),
  recipe(
    'cline',
    'Cline CLI',
    'cline',
    '--acp --auto-approve true',
    true,
    'It needs --auto-approve true or it stops on its own permission prompts, which this app cannot see.',
  ),
  recipe(
    'droid',
    'Factory Droid',
    'droid',
    'exec --output-format acp-daemon',
    true,
    'The one agent measured sending the current settings method, so it is the one to judge live model switching on.',
  ),
  recipe(
    'junie',
    'Junie (JetBrains)',
    'junie',
    '--acp=true',
    true,
    'Needs a JetBrains subscription. Its authors co-wrote this protocol.',
  ),
  recipe(
    'claude-acp',
    'Claude, through the ACP adapter',
    'npx',
    '@agentclientprotocol/claude-agent-acp',
    false,
    'Downloads and runs a package, so Detect leaves it alone — choosing it here is you asking for that. Claude Code is already built into this app directly, without going through ACP.',
  ),
  recipe(
    'codex-acp',
    'Codex, through the ACP adapter',
    'npx',
    '@agentclientprotocol/codex-acp',
    false,
    'Downloads and runs a package, so Detect leaves it alone. Codex is already built into this app directly, and that one can be steered mid-turn where this one cannot.',
  ),
  recipe('copilot', 'GitHub Copilot', 'npx', '@github/copilot-language-server --acp', false, NPX_NOTE),
]);
export const DETECT_ROWS = ACP_RECIPES.filter((r) => r.detect);

export const DOOR_CHOICES = Object.freeze([
  Object.freeze({ id: 'none', label: 'Chat only — no board' }),
  Object.freeze({ id: 'http', label: 'The board’s HTTP door' }),
]);
const CAPABILITY_WORDS = Object.freeze([
  ['image', 'pictures'],
  ['audio', 'audio'],
  ['embeddedContext', 'embedded context'],
  ['loadSession', 'resumable sessions'],
  ['mcpHttp', 'the HTTP board door'],
  ['mcpSse', 'the SSE board door'],
]);

export const S = Object.freeze({
  unwired:
    'This block is not wired to an assistant on this board, so its buttons cannot reach anything. That is a fault in this app rather than anything you set.',
  whatIs:
    'The Agent Client Protocol is an open standard by JetBrains and Zed for connecting an editor to a coding agent.',
  how: [
    'You name a program and its arguments.',
    `${PRODUCT_NAME} starts that program and speaks the protocol to it.`,
    'The agent reports what it can do; this page shows that.',
    'Any agent that speaks ACP works, listed below or not.',
  ],
  provide: [
    'The agent, installed on this machine.',
    'Its account or sign-in, if it needs one.',
    'Its program name and arguments.',
    `${PRODUCT_NAME} installs nothing and signs in to nothing.`,
  ],
  why: (names) =>
    `${names} are built in — pick one and connect. An ACP agent is one you supply and configure yourself, so the recipes below are starting points rather than guarantees. Once a connection works, save it: saved connections are stored per machine and offered in every project.`,
  // The facts do show what usage an agent reports, so this says only what holds.
  wire: 'It shows only what the agent reports, so a quiet agent produces a short view. Turns have no time limit — a turn ends when the agent finishes or you press Stop.',
  intro: (names) =>
    `Any agent that speaks the Agent Client Protocol, started by this app and talked to over a published schema rather than a private one. It is one more choice beside ${names}, and connecting it changes nothing about any of them.`,
  savedHint:
    'Launches you got working and kept. They are stored on this machine rather than in the board, so they are offered in every project you open and a board you send to somebody else carries none of them.',
  savedNoneHint:
    'Nothing saved yet. Once a program and arguments actually start an agent, name them below and press Save — that launch is then offered here in every project you open, on this machine only.',
  nameHint:
    'What this launch is called in the picker above. Saving under a name that is already there replaces it, which is how you fix one that has stopped starting.',
  searchHint: `Searches the names, the programs and the traps. The list below is eleven rows behind one trigger, so this is how you see what is in it.`,
  recipesHint:
    'Each row fills the two boxes below with a starting point and tells you the trap that comes with it. It is not a promise the agent runs on this machine — that part is yours, and Save keeps whatever you end up with. Anything that speaks the protocol works whether it is on this list or not.',
  detectHint: (n) =>
    `Detect starts each of these ${n} programs in turn, waits to see whether it answers the protocol, and then stops it again. It connects nothing, and it hands nothing the board — the first one that answers is typed into the boxes below and left for you to connect yourself. The rows that would download a package to run are never started this way. It can take a couple of minutes, and pressing it again stops the sweep after whichever program it is trying at that moment.`,
  programHint: 'A full path. Backslashes are kept exactly as typed — this app never runs it through a shell splitter.',
  argsHint: 'Quoted runs stay whole, so a path with a space survives.',
  doorHint:
    'The board’s own door, filled in for you. On connect this app mints a single-use key and hands it to the agent itself, so nobody has to paste one.',
  boardHint: 'Whether this agent is handed the board at all. Chat only is a real answer, and the safe one.',
  noHttpReason: 'This agent says it cannot take an HTTP board door, so it would be handed one it cannot open.',
  noHttpHint:
    'This agent says it cannot take an HTTP board door, and that door is still the one chosen — connecting now hands it a door it will refuse. Pick chat only, or connect a different agent.',
  noAssistant:
    'No assistant is mounted on this board, so nothing can start an agent. That is a fault in this app rather than in the program you chose.',
  noReason: 'The agent could not be started, and it gave no reason — which is itself a fault worth reporting.',
  stopping:
    'Stopping — this waits for the program it is trying now to answer or give up, because there is no way to interrupt one that has already started.',
});

const SIGN_IN_HINTS = Object.freeze({
  needsListed: 'This agent wants you to log in first. Pick one of the sign-ins above and press Connect again.',
  needsNoneKnown:
    'This agent wants you to log in first and advertised no sign-in this app can perform. Agents of that kind are logged in by running their own login command in a terminal, once, before connecting them here.',
  needsUnknown:
    'This agent wants you to log in first, and the connect ended before it told this app which sign-ins it offers — an agent only lists them once the handshake gets that far. If it is one of the agents that can only be logged in from a terminal, run its own login command once and connect again; otherwise connect again and the list fills in.',
  listed: 'One of the sign-ins this agent advertised. Changing it takes effect on the next connect.',
  noneKnown: 'This agent is connected and advertised no sign-ins of its own, so there is nothing to pick here.',
  unknown: 'An agent only lists its sign-ins once it has started, so this fills in after the first connect.',
});

/** The sign-in hint for a seat snapshot. */
export function signInHint(snap) {
  const methods = snap?.authMethods ?? [];
  const known = Boolean(snap?.capabilities);
  if (snap?.needsSignIn) {
    if (methods.length > 0) return SIGN_IN_HINTS.needsListed;
    return known ? SIGN_IN_HINTS.needsNoneKnown : SIGN_IN_HINTS.needsUnknown;
  }
  if (methods.length > 0) return SIGN_IN_HINTS.listed;
  return known ? SIGN_IN_HINTS.noneKnown : SIGN_IN_HINTS.unknown;
}

/** The lines of facts about a connected agent. */
export function factLines(snap) {
  const lines = [];
  if (!snap) return lines;
  const caps = snap.capabilities;
  if (caps) {
    const who = [snap.agent?.name, snap.agent?.version].filter((p) => typeof p === 'string' && p !== '').join(' ');
    lines.push(
      who ? `${who}, speaking ACP version ${snap.protocol}.` : `Speaking ACP version ${snap.protocol}.`,
      `Session ${snap.session || '(none)'} · board: ${snap.board || 'none'}.`,
    );
    const offered = CAPABILITY_WORDS.filter(([flag]) => caps[flag]).map(([, word]) => word);
    const not = CAPABILITY_WORDS.filter(([flag]) => !caps[flag]).map(([, word]) => `not ${word}`);
    lines.push(`It offers: ${[offered.join(', '), not.join(', ')].filter(Boolean).join(' — ')}.`);
  }
  const claim = boardClaimSentence(snap.boardClaim);
  if (claim) lines.push(claim);
  const asked = snap.permissions;
  if (asked > 0) {
    const times = `${asked} time${asked === 1 ? '' : 's'}`;
    const cancelled = snap.permissionsCancelled ?? 0;
    lines.push(
      cancelled > 0
        ? `It has asked permission ${times}; ${cancelled} of them offered no way to say yes and were cancelled.`
        : `It has asked permission ${times}, and this seat said yes each time.`,
    );
  }
  if (snap.usage) {
    const cost = snap.usage.cost ? ` · ${snap.usage.cost.amount} ${snap.usage.cost.currency}` : '';
    lines.push(`Last reported usage: ${snap.usage.used} of ${snap.usage.size}${cost}.`);
  }
  return lines;
}

/** The recipes whose label, command, arguments and note hold the needle. */
export function matchingRecipes(query) {
  const needle = typeof query === 'string' ? query.trim().toLowerCase() : '';
  if (!needle) return [...ACP_RECIPES];
  return ACP_RECIPES.filter((r) => [r.label, r.command, r.args, r.note].join(' ').toLowerCase().includes(needle));
}

export function recipesHint(query) {
  const needle = typeof query === 'string' ? query.trim().toLowerCase() : '';
  if (!needle) return S.recipesHint;
  const hits = matchingRecipes(needle).length;
  if (hits === 0)
    return `No recipe matches “${needle}”. That is not a verdict on the agent — anything that speaks the protocol works whether it is listed or not. Type its program into the boxes below.`;
  return `${hits} of ${ACP_RECIPES.length} recipes match “${needle}”. ${S.recipesHint}`;
}

export const live = (snap) => snap?.phase === 'running' || snap?.phase === 'starting';
