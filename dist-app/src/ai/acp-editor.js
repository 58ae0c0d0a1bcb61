// The ACP block of the AI settings: which agent program to start and with which arguments,
// saved launches, starting recipes with a search and a Detect sweep, the board door and the
// sign-in, Connect and Disconnect, and a few facts about the connected agent. It reaches the
// seat only through the page bus ("ai-acp-status", "ai-acp-connect", "ai-acp-disconnect").
//
// It stays whole a little past the usual size: every control repaints from the one stored
// choice and the one seat snapshot, and Detect drives the same boxes.
import { mountSelect } from '../menu/menu-select.js';
import { icon } from '../chrome/chrome-icons.js';
import { make } from '../settings/settings-dom.js';
import { callNative } from '../storage/desktop.js';
import { nativeBridge } from '../app/native-bridge.js';
import { PRODUCT_NAME } from '../storage/names.js';
import { messageOf } from '../app/registry.js';
import { programNames } from './cli-seat.js';
import { mountDoorStatus } from './door-status.js';
import { boardClaimSentence, detectFailure, failureBrief } from './acp-protocol.js';
import { probeConnect, readAcpChoice, validateAcpChoice, writeAcpChoice } from './acp-seat.js';
import { connectionById, deleteConnection, readConnections, saveConnection } from './acp-connections.js';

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
const DETECT_ROWS = ACP_RECIPES.filter((r) => r.detect);

const DOOR_CHOICES = Object.freeze([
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

const S = Object.freeze({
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

const live = (snap) => snap?.phase === 'running' || snap?.phase === 'starting';

export function buildAcpEditor({
  store,
  onChange = () => {},
  doc = globalThis.document,
  desktop = nativeBridge() !== null,
  call = callNative,
  clipboard = () => globalThis.navigator?.clipboard,
  now = () => Date.now(),
  detectBudgetMs = DETECT_BUDGET_MS,
} = {}) {
  const root = make(doc, 'div', 'acp-editor', { 'data-block': 'acp' });
  const el = (tag, className, text, attrs) => {
    const node = make(doc, tag, className, attrs);
    if (text !== undefined) node.textContent = text;
    return node;
  };
  const btn = (label, key, className = 'btn') => el('button', className, label, { type: 'button', 'data-acp': key });
  const box = (key, placeholder, label) =>
    el('input', 'acp-box', undefined, {
      type: 'text',
      'data-acp': key,
      placeholder,
      'aria-label': label,
      spellcheck: 'false',
      autocomplete: 'off',
    });
  function row(key, label, control, hintText) {
    const line = el('div', 'settings-row acp-row', undefined, { 'data-acp-row': key });
    line.append(el('span', 'settings-label', label));
    if (control) line.append(control);
    const hintEl = el('p', 'settings-hint acp-hint', hintText ?? '');
    line.append(hintEl);
    root.append(line);
    return { line, hintEl };
  }
  const selectMount = () => el('span', 'acp-select');

  // 1-2. The wiring warning, the label and the explanation's button.
  const warning = el('p', 'settings-hint acp-warning is-bad', S.unwired);
  const whatBtn = btn('What is ACP?', 'what');
  const head = el('div', 'settings-row acp-head');
  head.append(el('span', 'settings-label', 'Advanced'), whatBtn);
  // 3. The explanation.
  const explain = el('div', 'acp-explain');
  explain.hidden = true;
  const homes = el('p', 'settings-hint acp-homes', `${ACP_HOME_ZED} · ${ACP_HOME_JETBRAINS}`);
  const copyHomes = make(doc, 'button', 'btn btn-quiet btn-icon acp-copy-homes', {
    type: 'button',
    title: 'Copy both addresses',
    'aria-label': 'Copy both addresses',
    'data-acp': 'copy-homes',
  });
  copyHomes.append(icon('copy', { doc }));
  homes.append(' ', copyHomes);
  const list = (title, items) => {
    const wrap = el('div', 'acp-list');
    const ul = el('ul', 'settings-hint');
    for (const item of items) ul.append(el('li', null, item));
    wrap.append(el('h4', 'settings-subheading', title), ul);
    return wrap;
  };
  explain.append(
    el('p', 'settings-hint', S.whatIs),
    homes,
    list('How it works here', S.how),
    list('What you provide', S.provide),
    el('h4', 'settings-subheading', 'Why this is marked Advanced'),
    el('p', 'settings-hint', S.why(programNames('and'))),
    el('h4', 'settings-subheading', 'The wire view'),
    el('p', 'settings-hint', S.wire),
  );
  root.append(warning, head, explain, el('p', 'settings-hint acp-intro', S.intro(programNames('and'))));

  // 5-6. Saved connections and the name.
  const savedMount = selectMount();
  const saved = row('saved', 'Saved connections', savedMount, S.savedHint);
  const nameBox = box('name', 'What you want to call this launch', 'Name');
  row('name', 'Name', nameBox, S.nameHint);
  const saveBtn = btn('Save this connection', 'save');
  const deleteBtn = btn('Delete', 'delete');
  const saveLine = el('div', 'settings-row acp-buttons');
  saveLine.append(saveBtn, deleteBtn);
  const savedNote = el('p', 'settings-hint acp-saved-note', '', { 'aria-live': 'polite' });
  root.append(saveLine, savedNote);
  // 7-8. The recipe search and the recipes.
  const searchBox = box('search', 'Type part of a name, a program, or a trap', 'Find a recipe');
  row('search', 'Find a recipe', searchBox, S.searchHint);
  const matches = el('div', 'settings-hint acp-matches');
  root.append(matches);
  const recipeMount = selectMount();
  const recipes = row('recipes', 'Recipes', recipeMount, S.recipesHint);
  const recipeNote = el('p', 'settings-hint acp-recipe-note', '');
  root.append(recipeNote);
  // 9. Detect.
  const detectBtn = btn('Detect', 'detect');
  row('detect', '', detectBtn, S.detectHint(DETECT_ROWS.length));
  // 10-11. The two boxes.
  const programBox = box('program', 'The agent’s program, exactly as it sits on this machine', 'Program');
  row('program', 'Program', programBox, S.programHint);
  const argsBox = box('args', 'Arguments, separated by spaces', 'Arguments');
  row('args', 'Arguments', argsBox, S.argsHint);
  // 12-14. The board door, the door status and the door address.
  const boardMount = selectMount();
  const board = row('board', 'Board', boardMount, S.boardHint);
  let doorStatus = null;
  const doorBox = box('door', '', 'Door address');
  const copyDoor = btn('Copy', 'copy-door');
  const doorLine = el('span', 'acp-door');
  doorLine.append(doorBox);
  if (desktop) doorLine.append(copyDoor);
  // 15-16. Sign-in, the buttons, the note and the facts.
  const signInMount = selectMount();
  const connectBtn = btn('Connect', 'connect', 'btn btn-primary');
  const disconnectBtn = btn('Disconnect', 'disconnect');
  const buttons = el('div', 'settings-row acp-buttons');
  buttons.append(connectBtn, disconnectBtn);
  const note = el('p', 'settings-hint acp-note', '', { 'aria-live': 'polite' });
  // A sweep that found nothing: one line per program tried under the note, then what to do.
  const noteLines = el('ul', 'settings-hint acp-note-lines');
  const noteTail = el('p', 'settings-hint acp-note-tail');
  noteLines.hidden = true;
  noteTail.hidden = true;
  // What a refusal said in full (a program's error output among it) waits behind "Details".
  const details = el('details', 'acp-details');
  const detailsText = el('pre', 'acp-details-text');
  details.append(el('summary', null, 'Details'), detailsText);
  details.hidden = true;
  const facts = el('div', 'settings-hint acp-facts');

  const fillAddress = (address) => {
    if (typeof address !== 'string' || address.trim() === '') return;
    doorBox.placeholder = address.trim();
    if (doorBox.value.trim() === '') {
      doorBox.value = address.trim();
      writeAcpChoice({ boardUrl: address.trim() });
    }
  };
  doorStatus = mountDoorStatus({ invoke: desktop ? call : null, desktop, doc, onAddress: fillAddress });
  root.append(doorStatus.el);
  const door = row('door', 'Door address', doorLine, S.doorHint);
  const signIn = row('sign-in', 'Sign-in', signInMount, '');
  root.append(buttons, note, noteLines, noteTail, details, facts);

  const selects = {
    saved: mountSelect({
      mount: savedMount,
      label: 'Saved connections',
      options: [{ id: NONE_SAVED, label: 'None chosen' }],
      value: NONE_SAVED,
      onChange: ({ id }) => chooseSaved(id),
    }),
    recipe: mountSelect({
      mount: recipeMount,
      label: 'Recipes',
      options: [{ id: TYPED, label: 'Typed by hand' }],
      value: TYPED,
      onChange: ({ id }) => chooseRecipe(id),
    }),
    board: mountSelect({
      mount: boardMount,
      label: 'Board door',
      options: DOOR_CHOICES,
      value: 'none',
      onChange: ({ id }) => changed({ board: id }),
    }),
    signIn: mountSelect({
      mount: signInMount,
      label: 'Sign-in',
      options: [{ id: NO_SIGN_IN, label: 'None' }],
      value: NO_SIGN_IN,
      onChange: ({ id }) => changed({ authMethod: id === NO_SIGN_IN ? '' : id }),
    }),
  };

  let source = ''; // the saved connection the boxes were last filled from
  let chosenSaved = '';
  let sweeping = false;
  let stopAsked = false;
  let handshake = null; // {program, mcpHttp} of the last agent seen with capabilities
  let repaintTimer = null;
  let destroyed = false;

  const say = (target, text, kind = 'good', more = '', { lines = [], tail = '' } = {}) => {
    target.textContent = text;
    target.classList.toggle('is-bad', kind === 'bad');
    target.dataset.kind = text ? kind : '';
    if (target !== note) return;
    noteLines.replaceChildren(...lines.map((line) => el('li', null, line)));
    noteLines.hidden = lines.length === 0;
    noteTail.textContent = tail;
    noteTail.hidden = !tail;
    detailsText.textContent = more;
    details.hidden = !more;
    if (!more) details.open = false;
  };
  const seatSnapshot = () => {
    const bag = {};
    store?.emit?.('ai-acp-status', bag);
    return bag.snapshot ?? null;
  };
  function emitConnect() {
    const bag = {};
    store?.emit?.('ai-acp-connect', bag);
    if (!bag.result) return Promise.resolve({ ok: false, reason: S.noAssistant, unmounted: true });
    return Promise.resolve(bag.result).catch((error) => ({ ok: false, reason: messageOf(error) }));
  }
  function emitDisconnect() {
    const bag = {};
    store?.emit?.('ai-acp-disconnect', bag);
    if (!bag.result) return Promise.resolve({ ok: true, stopped: true });
    return Promise.resolve(bag.result).catch((error) => ({ ok: true, stopped: false, reason: messageOf(error) }));
  }

  // A select whose menu is open, or whose options did not change, keeps its options; a repaint
  // writes only what changed, so the claim's repaint every second costs next to nothing.
  const shownOptions = new Map();
  function setOptions(key, options) {
    const select = selects[key];
    const text = JSON.stringify(options);
    if (select.snapshot().open || shownOptions.get(key) === text) return;
    shownOptions.set(key, text);
    select.setOptions(options);
  }
  function setValue(key, value) {
    const shown = selects[key].snapshot();
    if (shown.value === value || shown.open) return;
    selects[key].setValue(value);
  }
  const setText = (node, text) => {
    if (node.textContent !== text) node.textContent = text;
  };

  function changed(fields) {
    writeAcpChoice(fields);
    if ('command' in fields || 'args' in fields) source = '';
    paint();
    onChange();
  }

  function chooseSaved(id) {
    if (id === NONE_SAVED) {
      chosenSaved = '';
      source = '';
      say(savedNote, '');
      paint();
      return;
    }
    const entry = connectionById(id);
    if (!entry) {
      paint();
      return;
    }
    writeAcpChoice({ command: entry.command, args: entry.args });
    programBox.value = entry.command;
    argsBox.value = entry.args;
    nameBox.value = entry.name;
    chosenSaved = entry.id;
    source = entry.id;
    say(recipeNote, '');
    say(
      savedNote,
      `Filled in from “${entry.name}”. Press Connect, or fix the boxes below and save it again under the same name.`,
    );
    paint();
    onChange();
  }

  function chooseRecipe(id) {
    const r = ACP_RECIPES.find((x) => x.id === id);
    if (!r) return;
    writeAcpChoice({ command: r.command, args: r.args });
    programBox.value = r.command;
    argsBox.value = r.args;
    recipeNote.textContent = r.note;
    source = '';
    say(note, `Filled in for ${r.label}. Check the two boxes below, then connect.`);
    paint();
    onChange();
  }

  function save() {
    const answer = saveConnection({ name: nameBox.value, command: programBox.value, args: argsBox.value });
    if (!answer.ok) {
      say(savedNote, answer.reason, 'bad');
      return;
    }
    const name = connectionById(answer.id)?.name ?? nameBox.value.trim();
    say(
      savedNote,
      answer.replaced
        ? `“${name}” now points at what is in the boxes. It is kept on this machine, so it is offered in every project you open.`
        : `Saved as “${name}”. It is kept on this machine rather than in this board, so it is offered in every project you open — and a board you send someone carries none of it.`,
    );
    chosenSaved = answer.id;
    source = answer.id;
    paint();
    onChange();
  }

  function remove() {
    const entry = connectionById(chosenSaved);
    const answer = deleteConnection(chosenSaved);
    if (!answer.ok) {
      say(savedNote, answer.reason, 'bad');
      return;
    }
    say(
      savedNote,
      `“${entry?.name ?? chosenSaved}” is no longer saved on this machine. What is in the boxes is untouched.`,
    );
    if (source === chosenSaved) source = '';
    chosenSaved = '';
    paint();
    onChange();
  }

  async function connect() {
    const checked = validateAcpChoice(readAcpChoice());
    if (!checked.ok) {
      say(note, checked.reason, 'bad');
      return;
    }
    say(note, 'Starting the agent and reading what it can do…');
    const from = source ? connectionById(source) : null;
    const pending = emitConnect();
    paint();
    const answer = await pending;
    if (destroyed) return;
    programBox.value = readAcpChoice().command;
    if (answer?.ok) say(note, `${seatSnapshot()?.configName || 'The agent'} connected.`);
    else {
      const { brief, details: more } = failureBrief(answer?.unmounted ? answer.reason : answer?.reason || S.noReason);
      say(
        note,
        from
          ? `The saved connection “${from.name}” did not start. ${brief} Fix the program or the arguments below and save it again under the same name, or delete it.`
          : brief,
        'bad',
        more,
      );
    }
    paint();
  }

  async function disconnect() {
    const answer = await emitDisconnect();
    if (destroyed) return;
    if (answer?.stopped === false && answer?.reason) say(note, answer.reason, 'bad');
    else say(note, 'The ACP agent was disconnected.');
    paint();
  }

  async function detect() {
    if (sweeping) {
      stopAsked = true;
      say(note, S.stopping);
      paint();
      return;
    }
    sweeping = true;
    stopAsked = false;
    paint();
    const began = now();
    const refusals = [];
    const skipped = [];
    let ending = '';
    let found = null;
    for (const [at, r] of DETECT_ROWS.entries()) {
      if (!ending && stopAsked) ending = 'asked';
      if (!ending && now() - began >= detectBudgetMs) ending = 'time';
      if (ending) {
        skipped.push(r.label);
        continue;
      }
      say(note, `Trying ${r.label} (${at + 1} of ${DETECT_ROWS.length})…`);
      const answer = await probeConnect({ command: r.command, args: r.args }, emitConnect);
      if (answer?.ok) {
        const name = seatSnapshot()?.configName || r.label;
        found = { row: r, command: answer.command || r.command, name, stopped: await emitDisconnect() };
        break;
      }
      refusals.push({ label: r.label, command: [r.command, r.args].join(' ').trim(), reason: answer?.reason ?? '' });
    }
    sweeping = false;
    stopAsked = false;
    if (destroyed) return;
    if (found) {
      writeAcpChoice({ command: found.command, args: found.row.args });
      programBox.value = found.command;
      argsBox.value = found.row.args;
      recipeNote.textContent = found.row.note;
      searchBox.value = '';
      setValue('recipe', found.row.id);
      source = '';
      const trouble = found.stopped?.stopped === false && found.stopped?.reason ? ` ${found.stopped.reason}` : '';
      say(
        note,
        `${found.name} answered the protocol, and Detect stopped it again — nothing is connected and nothing was handed the board. Its program and arguments are filled in below; press Connect when you want to start it for real.${trouble}`,
        trouble ? 'bad' : 'good',
      );
    } else {
      const told = detectFailure({ refusals, skipped, ending });
      const more = refusals.map((r) => `${r.label} (${r.command}):\n${r.reason.trim() || S.noReason}`).join('\n\n');
      say(note, told.lead, 'bad', more, told);
    }
    // The sweep's word sits below the buttons: it is brought into view where the button was pressed.
    note.scrollIntoView?.({ block: 'nearest' });
    paint();
    onChange();
  }

  async function copyText(text) {
    const board = clipboard();
    if (!board || typeof board.writeText !== 'function') throw new Error('no clipboard');
    await board.writeText(text);
  }

  // ---- painting

  let shownFacts = '';
  function paintFacts(snap) {
    const lines = factLines(snap);
    const joined = lines.join('\n');
    if (joined !== shownFacts) {
      shownFacts = joined;
      facts.replaceChildren(...lines.map((line) => el('p', null, line)));
    }
    const claim = snap?.boardClaim;
    const ticking = claim === 'offered' || claim === 'held';
    if (ticking && repaintTimer === null && !destroyed) repaintTimer = setInterval(paint, CLAIM_REPAINT_MS);
    if (!ticking && repaintTimer !== null) {
      clearInterval(repaintTimer);
      repaintTimer = null;
    }
  }

  function paint() {
    if (destroyed) return;
    const choice = readAcpChoice();
    const snap = seatSnapshot();
    const wired = snap !== null;
    const isLive = live(snap);
    warning.hidden = wired;
    setText(whatBtn, explain.hidden ? 'What is ACP?' : 'Hide the explanation');

    const connections = readConnections();
    if (chosenSaved && !connections.some((c) => c.id === chosenSaved)) chosenSaved = '';
    setOptions('saved', [
      { id: NONE_SAVED, label: connections.length ? 'None chosen' : 'Nothing saved yet' },
      ...connections.map((c) => ({ id: c.id, label: c.name })),
    ]);
    setValue('saved', chosenSaved || NONE_SAVED);
    setText(saved.hintEl, connections.length ? S.savedHint : S.savedNoneHint);

    const needle = searchBox.value.trim().toLowerCase();
    const found = matchingRecipes(needle);
    matches.replaceChildren(
      ...(needle ? found.map((r) => el('p', null, `${r.label} — ${r.command} ${r.args}`.trim())) : []),
    );
    setOptions('recipe', [{ id: TYPED, label: 'Typed by hand' }, ...found.map((r) => ({ id: r.id, label: r.label }))]);
    const shownRecipe = ACP_RECIPES.find((r) => r.command === choice.command && r.args === choice.args);
    setValue('recipe', shownRecipe && found.includes(shownRecipe) ? shownRecipe.id : TYPED);
    setText(recipes.hintEl, recipesHint(needle));

    if (snap?.capabilities) handshake = { program: choice.command, mcpHttp: snap.capabilities.mcpHttp === true };
    const refusesHttp = snap?.capabilities
      ? snap.capabilities.mcpHttp === false
      : Boolean(handshake && handshake.program && handshake.program === choice.command && handshake.mcpHttp === false);
    setOptions(
      'board',
      DOOR_CHOICES.map((c) =>
        c.id === 'http' && refusesHttp ? { ...c, disabled: true, reason: S.noHttpReason } : { ...c },
      ),
    );
    const boardWord = choice.board === 'http' ? 'http' : 'none';
    setValue('board', boardWord);
    setText(board.hintEl, refusesHttp && boardWord === 'http' ? S.noHttpHint : S.boardHint);
    door.line.hidden = boardWord !== 'http';

    const methods = snap?.authMethods ?? [];
    const signOptions = [
      { id: NO_SIGN_IN, label: 'None' },
      ...methods.map((m) => ({ id: m.id, label: m.name || m.id })),
    ];
    if (choice.authMethod && !methods.some((m) => m.id === choice.authMethod))
      signOptions.push({ id: choice.authMethod, label: `${choice.authMethod} — this agent does not offer it` });
    setOptions('signIn', signOptions);
    setValue('signIn', choice.authMethod || NO_SIGN_IN);
    setText(signIn.hintEl, signInHint(snap));

    setText(connectBtn, isLive ? 'Connected' : 'Connect');
    connectBtn.disabled = isLive || sweeping || !wired;
    disconnectBtn.disabled = !isLive || sweeping;
    setText(detectBtn, sweeping ? (stopAsked ? 'Stopping…' : 'Stop detecting') : 'Detect');
    detectBtn.disabled = !sweeping && (isLive || !wired);
    for (const b of [programBox, argsBox, doorBox]) b.disabled = isLive;
    for (const key of ['board', 'recipe', 'saved']) selects[key].elements.trigger.disabled = isLive;
    nameBox.disabled = sweeping;
    saveBtn.disabled = sweeping;
    deleteBtn.disabled = isLive || sweeping || !chosenSaved;
    paintFacts(snap);
  }

  function loadBoxes() {
    const choice = readAcpChoice();
    programBox.value = choice.command;
    argsBox.value = choice.args;
    doorBox.value = choice.boardUrl;
  }

  function askAddress() {
    if (!desktop) return;
    Promise.resolve()
      .then(() => call('board_door_address', {}))
      .then(fillAddress)
      .catch(() => {});
  }

  // ---- wiring

  whatBtn.addEventListener('click', () => {
    explain.hidden = !explain.hidden;
    paint();
  });
  copyHomes.addEventListener('click', () =>
    copyText(`https://${ACP_HOME_ZED}\nhttps://${ACP_HOME_JETBRAINS}`).then(
      () => store?.emit?.('notice', { text: 'The two ACP addresses were copied.', kind: 'ok' }),
      () => store?.emit?.('notice', { text: 'The clipboard refused the addresses.', kind: 'bad' }),
    ),
  );
  programBox.addEventListener('input', () => changed({ command: programBox.value }));
  argsBox.addEventListener('input', () => changed({ args: argsBox.value }));
  doorBox.addEventListener('input', () => changed({ boardUrl: doorBox.value }));
  searchBox.addEventListener('input', () => paint());
  for (const b of [programBox, argsBox, doorBox, nameBox, searchBox])
    b.addEventListener('keydown', (event) => event.stopPropagation());
  copyDoor.addEventListener('click', () => {
    copyText(doorBox.value.trim() || doorBox.placeholder).then(
      () => {
        copyDoor.textContent = 'Copied';
        setTimeout(() => {
          copyDoor.textContent = 'Copy';
        }, COPIED_MS);
      },
      () => {},
    );
  });
  saveBtn.addEventListener('click', save);
  deleteBtn.addEventListener('click', remove);
  detectBtn.addEventListener('click', () => detect());
  connectBtn.addEventListener('click', () => connect());
  disconnectBtn.addEventListener('click', () => disconnect());

  const offClaims = store?.on?.('ai-claim-changed', () => paint());
  loadBoxes();
  askAddress();
  paint();

  return {
    el: root,
    refresh() {
      loadBoxes();
      doorStatus.refresh();
      askAddress();
      paint();
    },
    destroy() {
      destroyed = true;
      offClaims?.();
      for (const select of Object.values(selects)) select.destroy();
      if (repaintTimer !== null) clearInterval(repaintTimer);
      repaintTimer = null;
    },
  };
}
