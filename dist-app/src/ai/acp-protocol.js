// The words and rules the page applies to what the native ACP seat answers: the protocol
// version, stop reasons, the diagnoses of a failed start, the status read into plain values,
// the check before a configuration change, the board door objects, the board hand-over text,
// the summary of a Detect sweep and the splitting of an arguments line. Pure: no state, no calls.
import { PRODUCT_NAME } from '../storage/names.js';

export const PROTOCOL_VERSION = 1;
export const BOARD_SERVER_NAME = PRODUCT_NAME.toLowerCase();
export const CLAIM_TOOL = 'vantrel_claim';
export const WAIT_TOOL = 'vantrel_wait_for_message';
export const REPLY_TOOL = 'vantrel_reply';

// This system starts a program by the name it was given; nothing appends endings the way a
// Windows shell does, so a program that is not found is tried once.
export const PATHEXT_CANDIDATES = Object.freeze([]);

const trim = (v) => (typeof v === 'string' ? v.trim() : '');
const text = (v) => (typeof v === 'string' ? v : '');
const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const fill = (template, ...values) => {
  let i = 0;
  return template.replace(/\{\}/g, () => String(values[i++] ?? ''));
};

const STOP_SENTENCES = Object.freeze({
  end_turn: '',
  max_tokens: 'The agent ran out of room in its context window before it finished.',
  max_turn_requests: 'The agent used up the requests it is allowed in one turn before it finished.',
  refusal: 'The agent refused to answer this one.',
  cancelled: 'Stopped.',
});

export function stopSentence(stopReason) {
  const reason = trim(stopReason);
  return Object.hasOwn(STOP_SENTENCES, reason) ? STOP_SENTENCES[reason] : '';
}

export const turnFinished = (stopReason) => trim(stopReason) === 'end_turn';

// First matching row wins; compared without regard to letter case.
export const START_REFUSALS = Object.freeze([
  {
    fragment: 'did not complete an ACP handshake',
    signIn: false,
    diagnosis:
      'This is not an ACP agent — it ran and never spoke the protocol. Either the program is the wrong one, or it is an ACP agent that needs a different argument to enter ACP mode (most want one, such as --acp or acp).',
  },
  {
    fragment: 'did not answer initialize',
    signIn: false,
    diagnosis:
      'It started but never answered the protocol’s very first question, so it is either not an ACP agent or it is waiting on something — a sign-in prompt in another window is the usual one.',
  },
  {
    fragment: 'needs to be signed in',
    signIn: true,
    diagnosis:
      'This agent wants you to log in first. Pick one of its sign-ins below and connect again; if it lists none, it is one of the agents that has to be logged in from a terminal before this app can use it.',
  },
  {
    fragment: 'is not one of the auth methods this agent advertised',
    signIn: true,
    diagnosis: 'The sign-in remembered here is not one this agent offers any more. Pick another one below.',
  },
  {
    fragment: 'negotiated protocol version',
    signIn: false,
    diagnosis:
      'It speaks a version of ACP this build does not. Nothing you can type here fixes that — it needs a newer app or an older agent.',
  },
]);

export const NOT_FOUND_FRAGMENTS = Object.freeze(['program not found', 'cannot find the file', 'os error 2']);
// The system's own words for a program it refused to run (EACCES).
export const SPAWN_REFUSAL_FRAGMENTS = Object.freeze(['permission denied', 'os error 13']);
export const SPAWN_REFUSAL_DIAGNOSIS =
  'This system refused to run that program. Check that the file is marked executable and that its folder is not mounted noexec.';
export const NOTHING_TO_STOP = 'No ACP agent is connected.';

const holds = (haystack, fragments) => {
  const lower = text(haystack).toLowerCase();
  return fragments.some((f) => lower.includes(f.toLowerCase()));
};

export function programNotFound(reason) {
  // "os error 2" must not match "os error 20" and the like.
  const lower = text(reason).toLowerCase();
  return NOT_FOUND_FRAGMENTS.some((f) => {
    let at = lower.indexOf(f);
    while (at >= 0) {
      if (!/\d/.test(lower[at + f.length] ?? '')) return true;
      at = lower.indexOf(f, at + 1);
    }
    return false;
  });
}

export function programCandidates(command) {
  const program = trim(command);
  if (!program) return [];
  const last = program.split(/[/\\]/).at(-1);
  if (!last || /\.[^./\\]+$/.test(last)) return [];
  return PATHEXT_CANDIDATES.map((ending) => program + ending);
}

export function startFailure(reason, tried = []) {
  const said = trim(reason);
  if (!said)
    return {
      reason: 'The agent could not be started, and it gave no reason.',
      diagnosis:
        'That is a fault in this app rather than anything you typed — a refusal is supposed to arrive with a sentence.',
      signIn: false,
    };
  const row = START_REFUSALS.find((r) => holds(said, [r.fragment]));
  if (row) return { reason: said, diagnosis: row.diagnosis, signIn: row.signIn };
  if (programNotFound(said)) {
    const triedCount = (Array.isArray(tried) ? tried : []).filter((p) => trim(p) !== '').length;
    const endings =
      triedCount >= 2 && PATHEXT_CANDIDATES.length > 0
        ? fill(
            ' This app also tried it with {} on the end — that is what a shell does with PATHEXT — and none of those is there either.',
            PATHEXT_CANDIDATES.join(', '),
          )
        : '';
    return {
      reason: said,
      diagnosis: fill(
        'There is no program by that name on this machine.{} Check the spelling, and remember this box wants the program itself rather than the folder it sits in.',
        endings,
      ),
      signIn: false,
    };
  }
  if (holds(said, SPAWN_REFUSAL_FRAGMENTS)) return { reason: said, diagnosis: SPAWN_REFUSAL_DIAGNOSIS, signIn: false };
  return { reason: said, diagnosis: '', signIn: false };
}

export function stopFailure(reason) {
  const said = trim(reason) || 'The seat did not say whether it stopped the agent.';
  if (holds(said, [NOTHING_TO_STOP]))
    return {
      reason: said,
      orphan: false,
      sentence: `${said} There was nothing for this app to stop, so nothing has been left running.`,
    };
  return {
    reason: said,
    orphan: true,
    sentence: `${said} The agent may still be running; if it was started through a wrapper such as npx, close it yourself.`,
  };
}

export function negotiatedVersion(status) {
  const raw = status?.protocol;
  const version = typeof raw === 'number' ? raw : typeof raw === 'string' && raw.trim() !== '' ? Number(raw) : NaN;
  if (!Number.isFinite(version) || version <= 0)
    return { ok: false, version: 0, reason: 'The agent did not say which protocol version it speaks.' };
  if (version !== PROTOCOL_VERSION)
    return {
      ok: false,
      version,
      reason: fill('This agent speaks ACP version {} and this seat speaks {}.', version, PROTOCOL_VERSION),
    };
  return { ok: true, version, reason: '' };
}

// ---------------------------------------------------------------- status readers

export function agentFrom(status) {
  const agent = status?.agent;
  if (!isObject(agent)) return { name: '', version: '' };
  return { name: text(agent.name), version: text(agent.version) };
}

export const CAPABILITY_FLAGS = Object.freeze([
  'loadSession',
  'image',
  'audio',
  'embeddedContext',
  'mcpHttp',
  'mcpSse',
]);

export function capabilitiesFrom(status) {
  const caps = status?.capabilities;
  if (!isObject(caps)) return null;
  return Object.fromEntries(CAPABILITY_FLAGS.map((flag) => [flag, caps[flag] === true]));
}

export function authMethodsFrom(status) {
  const list = Array.isArray(status?.authMethods) ? status.authMethods : [];
  return list
    .filter(isObject)
    .map((m) => ({ id: trim(m.id), name: trim(m.name), description: trim(m.description) }))
    .filter((m) => m.id !== '');
}

function valueEntry(entry, group) {
  if (!isObject(entry)) return null;
  const value = trim(entry.value);
  if (!value) return null;
  return { value, name: trim(entry.name) || value, description: trim(entry.description), group };
}

export function configOptionsFrom(status) {
  const list = Array.isArray(status?.configOptions) ? status.configOptions : [];
  const out = [];
  for (const raw of list) {
    if (!isObject(raw)) continue;
    const id = trim(raw.id);
    if (!id) continue;
    const common = { id, name: trim(raw.name) || id, description: trim(raw.description), category: trim(raw.category) };
    if (trim(raw.type) === 'boolean') {
      out.push({ ...common, kind: 'boolean', currentValue: raw.currentValue === true, values: [] });
      continue;
    }
    const values = [];
    for (const entry of Array.isArray(raw.options) ? raw.options : []) {
      if (isObject(entry) && Array.isArray(entry.options)) {
        const group = trim(entry.name) || trim(entry.group);
        for (const inner of entry.options) {
          const read = valueEntry(inner, group);
          if (read) values.push(read);
        }
      } else {
        const read = valueEntry(entry, '');
        if (read) values.push(read);
      }
    }
    if (values.length === 0) continue;
    const current = raw.currentValue;
    out.push({
      ...common,
      kind: 'select',
      currentValue:
        typeof current === 'string' ? current : current === undefined || current === null ? '' : String(current),
      values,
    });
  }
  return out;
}

const amount = (v) => (typeof v === 'number' && Number.isFinite(v) && v >= 0 ? v : 0);

export function usageFrom(status) {
  const usage = status?.usage;
  if (!isObject(usage)) return null;
  const cost = isObject(usage.cost) ? { amount: amount(usage.cost.amount), currency: text(usage.cost.currency) } : null;
  return { used: amount(usage.used), size: amount(usage.size), cost };
}

export function workingFrom(status) {
  const line = trim(status?.working);
  if (status?.busy !== true || !line) return null;
  return { kind: 'tool', tool: line, steps: 0 };
}

export const answerFrom = (status) => text(status?.answer);

const whole = (v) => (typeof v === 'number' && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
export const permissionsFrom = (status) => whole(status?.permissions);
export const permissionsCancelledFrom = (status) => whole(status?.permissionsCancelled);

// ---------------------------------------------------------------- configuration change

export function configOptionChange(options, id, value) {
  const list = Array.isArray(options) ? options : [];
  const wanted = trim(id);
  if (!wanted) return { ok: false, changed: false, reason: 'Name the setting to change.' };
  const option = list.find((o) => o?.id === wanted);
  if (!option)
    return {
      ok: false,
      changed: false,
      reason:
        list.length > 0
          ? fill('This agent has no setting called "{}".', wanted)
          : 'This agent advertised no settings this app can change.',
    };
  if (option.kind === 'boolean')
    return {
      ok: false,
      changed: false,
      reason: fill(
        '"{}" is an on/off setting, and this build has not told the agent it can handle those — so sending one would be this app claiming something it never advertised.',
        option.name,
      ),
    };
  const chosen = trim(typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value));
  if (!(option.values ?? []).some((v) => v.value === chosen))
    return {
      ok: false,
      changed: false,
      reason: fill('"{}" is not one of the values this agent offered for "{}".', chosen, option.name),
    };
  return { ok: true, changed: chosen !== option.currentValue, reason: '', option, value: chosen };
}

// ---------------------------------------------------------------- the board door

export function boardDoor(choice = {}) {
  const kind = trim(choice?.kind);
  if (kind === '' || kind === 'none') return { ok: true, door: null, reason: '' };
  if (kind === 'http' || kind === 'sse') {
    const url = trim(choice.url);
    if (!url) return { ok: false, door: null, reason: 'Type the board door’s address, or choose chat only.' };
    const door = kind === 'sse' ? { kind: 'sse', url } : { kind: 'http', url, headers: {} };
    return { ok: true, door, reason: '' };
  }
  if (kind === 'stdio') {
    const command = trim(choice.command);
    if (!command) return { ok: false, door: null, reason: 'A stdio board door needs a program to run.' };
    return { ok: true, door: { kind: 'stdio', command, args: splitArgs(choice.args), env: {} }, reason: '' };
  }
  return { ok: false, door: null, reason: fill('"{}" is not a board door this app offers.', kind) };
}

// ---------------------------------------------------------------- the board hand-over

export const ACP_WORKING_RULES = Object.freeze([
  'How to work on this board:',
  fill(
    '- Act on the board only through the "{}" MCP tools. Never through files, a shell, or raw HTTP: the live board is the only board, and the file on disk lags it.',
    BOARD_SERVER_NAME,
  ),
  '- Act on ids like "n12", never on text you hope is unique. search_nodes turns a name into an id.',
  '- Every call in one turn is ONE undo step. Batch related edits into the same turn.',
  '- delete_subtree removes a node and everything under it. Read it first.',
  '- Make the change asked for and no more. Do not reorganise or retitle anything else.',
  '- Write one short reply saying what you changed. Do not paste the board back — the person is looking at it.',
]);

export function claimHandoff(key) {
  const k = trim(key);
  if (!k) return '';
  return [
    fill(
      'You have just been given a board: the MCP server on your list called "{}" is a live {} board, and it is the app you are talking to right now.',
      BOARD_SERVER_NAME,
      PRODUCT_NAME,
    ),
    '',
    fill('Before you do anything else, call {} once with this key:', CLAIM_TOOL),
    '',
    k,
    '',
    'It answers with a handle. Every later board call carries it, and every board tool is refused without it. The key works once and expires, so claim it now.',
    '',
    'Do not repeat the key back to me. When the claim lands, say in one short line what board you are on. Change nothing yet.',
    '',
    '',
    ...ACP_WORKING_RULES,
    '',
    fill(
      "Answer me here, in this conversation. The board's own message tools — {} and {} — are for assistants with no other way to speak, and the board refuses you those two. Everything else on it is yours to call.",
      WAIT_TOOL,
      REPLY_TOOL,
    ),
  ].join('\n');
}

const CLAIM_SENTENCES = Object.freeze({
  none: 'It was given no board door, so it has no key and cannot change anything here. That is the chosen answer, not a failure.',
  offered: 'It has been handed a single-use key to this board and has not used it yet.',
  held: 'It claimed the board: it holds a live handle, and its board calls will be accepted.',
  unused:
    'It was handed a key to this board and finished its turn without claiming. The key is still live for a few minutes — send it a message asking it to claim, or revoke the invite in the connections list.',
  refused:
    'The key never reached it, so it cannot change this board. The invite was revoked; disconnect and connect again to hand it a fresh one.',
  unreadable:
    'It was handed a key to this board and this app could not read the board’s own record of whether it was used. The invites list in Settings is the place that knows; revoke the pending one there if the agent never took it.',
  unwired:
    'This build could not give it a key for this board, so it can read nothing and change nothing here. Chat still works. This is a fault in the app rather than anything you set — the board door is the part that is missing.',
  revoked:
    'Its invite to this board has been revoked, so it can no longer read or change anything here — its next board call is refused. Chat is a separate connection and keeps working, which is why it can still answer you. Copy an invite from the connections list and paste it into the chat to give it the board back.',
});

export function boardClaimSentence(word) {
  return typeof word === 'string' && Object.hasOwn(CLAIM_SENTENCES, word) ? CLAIM_SENTENCES[word] : '';
}

// ---------------------------------------------------------------- a Detect sweep that found nothing

// The native words for an agent whose program ended before it answered, with how it ended.
const PROGRAM_ENDED = /the agent's program ended \(([^)]*)\)/;

const NO_REASON = 'It refused and gave no reason at all.';
const TYPE_IT =
  'Type the program’s path below if you have an agent somewhere else — that is what the two boxes are for, and every ACP agent works through them whether it is on the list or not.';
const STOPPED_OPENINGS = Object.freeze({
  asked: 'You stopped this sweep, so it did not get through the whole list.',
  time: 'This sweep ran out of the time it allows itself, so it did not get through the whole list.',
});

// One program Detect tried, in one short sentence: what was started, and what to do about it.
// The whole refusal (a program's error output, a stack and all) is for the "Details" below.
export function detectLine({ label, command, reason } = {}) {
  const said = trim(reason);
  const line = trim(command);
  const named = line ? `${trim(label)} (${line})` : trim(label);
  const run = line ? ` Run “${line}” in a terminal to see what it says.` : '';
  if (!said) return `${named}: ${NO_REASON}`;
  if (programNotFound(said)) return `${named} is not on this machine — install it if you want to use it.`;
  const ended = PROGRAM_ENDED.exec(said);
  if (ended) return `${named} started, but ended before it answered (${ended[1]}).${run}`;
  return `${named}: ${failureBrief(said).brief}${run}`;
}

// A sweep that found nothing: `lead`, the sentences on the sweep as a whole; `lines`, one per
// program tried (`detectLine`); `tail`, what was not tried and what to do instead.
export function detectFailure({ refusals = [], skipped = [], ending = '' } = {}) {
  const tried = (Array.isArray(refusals) ? refusals : []).filter((r) => trim(r?.label));
  const groups = [];
  for (const refusal of tried) {
    const reason = failureBrief(refusal.reason).brief || NO_REASON;
    let group = groups.find((g) => g.reason === reason);
    if (!group) groups.push((group = { reason, count: 0, notFound: programNotFound(refusal.reason) }));
    group.count += 1;
  }
  const allNotFound = groups.length > 0 && groups.every((g) => g.notFound);
  const notTried = (Array.isArray(skipped) ? skipped : []).map(trim).filter(Boolean);
  const lead = [];
  if (notTried.length === 0) {
    if (allNotFound)
      lead.push(
        'Not one of these programs is on this machine — every one of them was refused because nothing by that name could be found, so this is entirely about what is installed here.',
      );
    else if (groups.length === 1)
      lead.push(
        'None of these answered the protocol, and every one of them was refused for the same reason — so this is not about which programs are on this machine.',
      );
    else if (groups.length > 1) lead.push('None of these answered the protocol.');
  } else {
    lead.push(
      Object.hasOwn(STOPPED_OPENINGS, ending)
        ? STOPPED_OPENINGS[ending]
        : 'This sweep did not get through the whole list.',
    );
    if (tried.length === 1) lead.push('The one program it did try was refused.');
    else if (allNotFound)
      lead.push(
        fill(
          'Not one of the {} it did try is on this machine — every one was refused because nothing by that name could be found.',
          tried.length,
        ),
      );
    else if (groups.length === 1)
      lead.push(
        fill(
          'All {} it did try were refused for the same reason, so nothing here tells one of them from another.',
          tried.length,
        ),
      );
    else if (tried.length > 1) lead.push(fill('None of the {} it did try answered the protocol.', tried.length));
  }
  const lines = tried.map(detectLine);
  const tail = notTried.length > 0 ? [fill('Not tried: {}.', notTried.join(', '))] : [];
  if (lead.length + lines.length + tail.length === 0) return { lead: '', lines: [], tail: '' };
  tail.push(TYPE_IT);
  return { lead: lead.join(' '), lines, tail: tail.join(' ') };
}

// ---------------------------------------------------------------- one arguments line

export function splitArgs(line) {
  const src = trim(line);
  const out = [];
  let current = '';
  let quote = '';
  for (const ch of src) {
    if (quote) {
      if (ch === quote) quote = '';
      else current += ch;
    } else if (ch === '"' || ch === "'") quote = ch;
    else if (/\s/.test(ch)) {
      if (current !== '') out.push(current);
      current = '';
    } else current += ch;
  }
  if (current !== '') out.push(current);
  return out;
}

// A refusal as the page shows it: one short sentence, with the whole native text (which may
// carry a program's error output, a stack and all) kept for a "Details" disclosure.
const BRIEF_CHARS = 200;
export function failureBrief(reason) {
  const full = text(reason).trim();
  if (programNotFound(full))
    return { brief: 'There is no program by that name on this machine (program not found).', details: full };
  const ended = PROGRAM_ENDED.exec(full);
  if (ended) return { brief: `The agent's program ended (${ended[1]}).`, details: full };
  if (full.length <= BRIEF_CHARS && !full.includes('\n')) return { brief: full, details: '' };
  const open = full.indexOf(' (');
  const head = (open > 0 ? full.slice(0, open) : full.split('\n')[0]).slice(0, BRIEF_CHARS);
  return { brief: /[.!?…]$/.test(head) ? head : `${head}.`, details: full };
}
