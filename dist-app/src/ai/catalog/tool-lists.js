// The bootstrap and portal tools beside the board actions, and the two MCP tool lists built from
// them: the invited AI's (through the worker proxy) and the in-app seat's.
import { PORTAL_MESSAGE_MAX_CHARS, BRIEF_CAP } from './limits.js';
import { strict, str, int, FENCE_FIELDS } from './schema.js';
import { ACTIONS, action } from './actions.js';

function tool(name, seats, inputSchema, description) {
  return Object.freeze({ name, seats: Object.freeze(seats), description, inputSchema });
}

export const BOOTSTRAP_TOOLS = Object.freeze([
  tool(
    'vantrel_claim',
    ['invited'],
    strict({ invite: str(512, 8) }, ['invite']),
    'Claim the invite you were given, using the key inside it. Returns the opaque handle every later call must carry.',
  ),
  tool(
    'vantrel_connection_info',
    ['invited', 'resident'],
    strict({}),
    'Report this connection: board name, revision, and which verbs are enabled.',
  ),
  tool(
    'vantrel_reconnect',
    ['invited'],
    strict({ key: str(512, 8) }, ['key']),
    'Rejoin a board you were invited to before, using a naked key. A naked key is the key on its own, with no invite around it, and starts with van-reconnect-. Ask the human for one when your handle stopped working; use vantrel_claim with the key inside an invite the first time.',
  ),
]);

export const PORTAL_TOOLS = Object.freeze([
  tool(
    'vantrel_wait_for_message',
    ['invited'],
    strict({ after: int(0), seconds: int(1, 3600) }),
    "Wait for the person to type something to you in this board's chat. The call parks until a message arrives or the park ends; pass the last cursor you got as after (0 the first time) and call again at once. Choose seconds as your own tool time-out minus ten seconds; the board clamps it.",
  ),
  tool(
    'vantrel_reply',
    ['invited'],
    strict({ text: str(PORTAL_MESSAGE_MAX_CHARS, 1) }, ['text']),
    "Say something back to the person in this board's chat, where they can answer you. This is not say, which is a one-way notice.",
  ),
  tool(
    'vantrel_open_board',
    ['invited'],
    strict({ board: str(200) }),
    "List this app's boards, or open one. No argument lists the boards and the open one; an id or an exactly-matching name switches. Switching reloads the page and ends the connection, after which you reconnect and read the new board.",
  ),
]);

export function bootstrapToolsFor(seat) {
  return BOOTSTRAP_TOOLS.filter((t) => t.seats.includes(seat));
}

export function portalToolsFor(seat) {
  return PORTAL_TOOLS.filter((t) => t.seats.includes(seat));
}

// ---------------------------------------------------------------- MCP lists

export function briefOf(description) {
  const textValue = typeof description === 'string' ? description : '';
  const match = /[.!?](?=\s)/.exec(textValue);
  let first = match ? textValue.slice(0, match.index + 1) : textValue;
  if (first.length > BRIEF_CAP) {
    const cut = first.slice(0, BRIEF_CAP);
    const space = cut.lastIndexOf(' ');
    first = `${(space > 0 ? cut.slice(0, space) : cut).trimEnd()}…`;
  }
  return first;
}

export function withoutDescriptions(value) {
  if (Array.isArray(value)) return value.map(withoutDescriptions);
  if (!value || typeof value !== 'object') return value;
  const out = {};
  for (const key of Object.keys(value)) if (key !== 'description') out[key] = withoutDescriptions(value[key]);
  return out;
}

export function publishedSchema(entry) {
  const schema = entry.schema ?? entry.inputSchema;
  if (!action(entry.name)) return schema;
  return { ...schema, properties: { ...schema.properties, ...FENCE_FIELDS } };
}

function mcpEntry(entry) {
  return {
    name: entry.name,
    description: briefOf(entry.description),
    inputSchema: withoutDescriptions(publishedSchema(entry)),
  };
}

function toolListFor(seat) {
  return [...bootstrapToolsFor(seat), ...ACTIONS, ...portalToolsFor(seat)].map(mcpEntry);
}

export function workerProxyToolList() {
  return toolListFor('invited');
}

export function residentStdioToolList() {
  return toolListFor('resident');
}

export function invitedToolNames() {
  return workerProxyToolList().map((t) => t.name);
}

export function toolDetail(seat, name) {
  const offered = [...bootstrapToolsFor(seat), ...ACTIONS, ...portalToolsFor(seat)];
  const wanted = typeof name === 'string' ? name.trim() : '';
  const tools = offered.map((t) => t.name);
  if (wanted === '') return { ok: false, reason: 'Name a tool to read. Pass its exact name.', tools };
  const entry = offered.find((t) => t.name === wanted);
  if (!entry) return { ok: false, reason: `There is no tool called "${wanted}" on this board.`, tools };
  return { ok: true, name: entry.name, description: entry.description, inputSchema: publishedSchema(entry) };
}
