// The vocabulary the AI panel, the in-app seat and the door share: the seats, each agent
// program's options, the effort words, the shipped model table, the model id shape, the storage
// keys of a seat's choices and the sorting of an agent failure into a kind the person can act on.
// Nothing here holds state beyond the page's local storage.
import { pageValue } from '../settings/page-value.js';

const freeze = (rows) => Object.freeze(rows.map((row) => Object.freeze(row)));

export const SEATS = freeze([
  {
    id: 'helper',
    label: 'Viraz EZ',
    blurb:
      'Lives in this window. The desktop build runs your own command-line agent as a child process; a browser tab talks straight to the provider with your key.',
    transports: Object.freeze(['cli-stdio', 'direct-https']),
  },
  {
    id: 'worker',
    label: 'Invited AI',
    blurb: 'An external client you invite in. It reaches the board over MCP, not over your key.',
    transport: 'mcp-invite',
  },
]);
export const DEFAULT_SEAT = 'helper';

// In the order the settings show them.
export const PROGRAM_OPTIONS = Object.freeze({
  claude: Object.freeze(['model', 'effort', 'web']),
  codex: Object.freeze(['model', 'effort', 'web']),
  cursor: Object.freeze(['model', 'mode', 'permission']),
});

export const CURSOR_MODES = Object.freeze(['ask', 'plan', 'agent']);
export const CURSOR_PERMISSIONS = Object.freeze(['force', 'auto-review', 'sandbox']);
export const CURSOR_PLAN_REFUSAL =
  'Plan mode ends every turn with a written plan and never edits the board. Pick Ask: the board tools work there and no file is written.';

export const EFFORTS = Object.freeze(['low', 'medium', 'high', 'xhigh', 'ultra', 'max']);

// Seeds Claude Code's effort ladders before the program's own list has been read.
export const MODELS = freeze([
  { id: 'claude-opus-5', label: 'Opus 5', efforts: Object.freeze(['low', 'medium', 'high', 'xhigh', 'max']) },
  { id: 'claude-sonnet-5', label: 'Sonnet 5', efforts: Object.freeze(['low', 'medium', 'high', 'xhigh', 'max']) },
  { id: 'claude-haiku-4-5', label: 'Haiku 4.5', efforts: Object.freeze([]) },
]);
const ALIASES = Object.freeze({ opus: 'claude-opus-5', sonnet: 'claude-sonnet-5', haiku: 'claude-haiku-4-5' });

export const CHOICE_PREFIX = 'rororedadi.ai.seat.';

export const FAILURE_KINDS = Object.freeze([
  'no_key',
  'not_signed_in',
  'model_refused',
  'model_unknown',
  'binary_missing',
  'transport_died',
  'rate_limited',
  'overloaded',
  'request_rejected',
  'unknown',
]);

export const SIGNED_OUT_REMEDY = Object.freeze({
  codex: Object.freeze({
    title: 'Codex is signed out.',
    action:
      'Run `codex login` in a terminal — it opens a browser to sign in to ChatGPT, and Vantrel works the moment it finishes.',
  }),
  claude: Object.freeze({
    title: 'Claude Code is signed out.',
    action:
      'Run `claude` in a terminal — it opens a browser to sign in, and Vantrel works the moment it finishes. Already inside Claude Code? `/login` does the same.',
  }),
  cursor: Object.freeze({
    title: 'Cursor is signed out.',
    action:
      'Run `cursor-agent login` in a terminal — it signs the program in, and Vantrel works the moment it finishes.',
  }),
});

const trimmed = (value) => (typeof value === 'string' ? value.trim() : '');

export function seatInfo(id) {
  return SEATS.find((seat) => seat.id === id) ?? null;
}

export function requiredOptions(program) {
  const options = Object.hasOwn(PROGRAM_OPTIONS, trimmed(program)) ? PROGRAM_OPTIONS[trimmed(program)] : [];
  return [...options];
}

export function declaresOption(program, option) {
  return requiredOptions(program).includes(option);
}

const MODEL_SHAPE = /^[a-z0-9][a-z0-9._-]{2,63}(\[[a-z0-9._-]{1,15}\])?$/;

export function isUsableModel(text) {
  return MODEL_SHAPE.test(trimmed(text));
}

export function resolveModelId(id) {
  const alias = trimmed(id).toLowerCase();
  return Object.hasOwn(ALIASES, alias) ? ALIASES[alias] : trimmed(id);
}

export function capabilities(id) {
  const resolved = resolveModelId(id);
  const row = MODELS.find((model) => model.id === resolved);
  if (row) return row;
  return { id: trimmed(id), label: trimmed(id), efforts: [], unknown: true };
}

// One stored choice: its text, "" when absent or when storage fails; an empty write removes it.
function choice(seatKey, field) {
  return pageValue(`${CHOICE_PREFIX}${seatKey}.${field}`, { text: true, clean: (raw) => raw ?? '' });
}

export function readSeatChoice(seatKey, field) {
  return choice(seatKey, field).read();
}

export function writeSeatChoice(seatKey, field, value) {
  const text = trimmed(value);
  const slot = choice(seatKey, field);
  if (text === '') slot.remove();
  else slot.write(text);
}

export function writeSeatModel(seatKey, modelId) {
  const id = trimmed(modelId);
  if (id !== '' && !isUsableModel(id))
    throw new Error(`"${id}" is not a usable model id. Ids look like claude-opus-5.`);
  writeSeatChoice(seatKey, 'model', id);
}

export function writeSeatEffort(seatKey, effort) {
  writeSeatChoice(seatKey, 'effort', EFFORTS.includes(effort) ? effort : '');
}

const SIGNED_OUT =
  /invalid x-api-key|authentication_error|invalid bearer|missing bearer|not logged in|not signed in|\bstatus\s+401\b|\bhttp\s*401\b|\b401\s+unauthorized/;
const holdsAny = (text, words) => words.some((word) => text.includes(word));

const signedOut = (f) => {
  const remedy = Object.hasOwn(SIGNED_OUT_REMEDY, f.seat) ? SIGNED_OUT_REMEDY[f.seat] : null;
  return {
    title: remedy?.title ?? 'Viraz EZ is not signed in.',
    action: remedy?.action ?? 'Open Settings and start its own sign-in.',
  };
};
const modelUnknown = (f) => ({
  title: `The provider does not know a model called ${f.model || 'that'}.`,
  action: 'Correct the model id and try again.',
});

// First rule that applies wins.
const FAILURE_RULES = [
  { kind: 'not_signed_in', when: (f) => f.status === 401 || SIGNED_OUT.test(f.text), words: signedOut },
  {
    kind: 'model_refused',
    when: (f) => f.status === 403 && holdsAny(f.text, ['model', 'tier', 'access', 'entitle']),
    words: (f) => ({
      title: `Your account is not entitled to ${f.model || 'that model'}.`,
      action: 'Retry on the next model down, or pick another in the model list.',
    }),
  },
  {
    kind: 'not_signed_in',
    when: (f) => f.status === 403,
    title: 'This key lacks permission for that call.',
    action: 'Use a key with access, then press Test key.',
  },
  { kind: 'model_unknown', when: (f) => f.status === 404 && f.text.includes('model'), words: modelUnknown },
  {
    kind: 'model_unknown',
    when: (f) => f.text.includes('not_found_error') || /model:.*not.*(found|exist)/s.test(f.text),
    words: modelUnknown,
  },
  {
    kind: 'rate_limited',
    when: (f) => f.status === 429,
    title: 'The provider is rate-limiting this key.',
    action: 'Wait for the retry, or drop to a smaller model.',
  },
  {
    kind: 'overloaded',
    when: (f) => f.status === 529 || f.text.includes('overloaded_error'),
    title: 'The provider is overloaded right now.',
    action: 'Try again shortly, or drop to a smaller model.',
  },
  {
    kind: 'request_rejected',
    when: (f) => f.status === 400 || f.status === 422,
    title: 'The provider rejected the request shape.',
    action: 'This is a bug in the app, not in your key. The exact sentence is below.',
  },
  {
    kind: 'transport_died',
    when: (f) =>
      f.code === 'network' ||
      holdsAny(f.text, [
        'failed to fetch',
        'networkerror',
        'econnrefused',
        'transport',
        'closed channel',
        'stream closed',
      ]),
    title: 'The connection to the provider dropped.',
    action: 'Check the network and send again.',
  },
  {
    kind: 'binary_missing',
    when: (f) =>
      holdsAny(f.text, [
        'enoent',
        'no such file',
        'command not found',
        'is not recognized',
        'could not be found',
        'is not installed',
      ]),
    title: 'The client program could not be found.',
    action: 'Install it, or point the app at its path.',
  },
  {
    kind: 'unknown',
    when: () => true,
    title: 'The call failed for a reason this app does not recognise.',
    action: 'The provider’s own sentence is below; send it on if it repeats.',
  },
];

export function classifyFailure({ status, code, message, model, seat } = {}) {
  const detail = typeof message === 'string' ? message : '';
  const facts = {
    status: Number.isFinite(status) ? status : 0,
    code: typeof code === 'string' ? code : '',
    text: detail.toLowerCase(),
    model: trimmed(model),
    seat: trimmed(seat),
  };
  const rule = FAILURE_RULES.find((r) => r.when(facts));
  const words = rule.words ? rule.words(facts) : rule;
  return {
    kind: rule.kind,
    title: words.title,
    action: words.action,
    model: facts.model,
    detail,
    status: facts.status === 0 ? null : facts.status,
  };
}
