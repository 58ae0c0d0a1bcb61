// The one declaration of every board tool an agent can call: the board actions with their
// kind, argument schema and claim rule, the bootstrap and portal tools, and the two MCP tool
// lists built from them. The executor implements exactly these; the locks read the claim rules.
//
// It is long because it is a table: every tool's schema and description sit in one place, so the
// executor, the locks and the MCP lists all read one declaration.
import { PALETTE } from '../highlight/highlight-palette.js';
import { NODE_COLOURS } from '../tray/tray-commands.js';
import { LAYOUT_MODES } from '../layout/layout-modes.js';

export const TIMEOUTS = Object.freeze({ pageMs: 120000, proxyMs: 135000 });
export const MAX_DOWNLOAD_MB = 64;
export const PORTAL_MESSAGE_MAX_CHARS = 8000;
export const BRIEF_CAP = 160;
export const APPLY_MAX_OPS = 200;
export const SAY_MAX_CHARS = PORTAL_MESSAGE_MAX_CHARS;

export const STATUS_VALUES = Object.freeze(['', 'todo', 'doing', 'blocked', 'review', 'done']);
export const SHAPE_TYPES = Object.freeze([
  'rectangle',
  'rounded-rectangle',
  'ellipse',
  'circle',
  'line',
  'arc',
  'arrow',
  'double-arrow',
  'triangle',
  'diamond',
  'pentagon',
  'hexagon',
  'star',
  'check',
  'cross',
  'highlight-region',
  'redaction-region',
]);
export const LINE_COLOUR_IDS = Object.freeze([...NODE_COLOURS.map((c) => c.token), 'default']);
export const HIGHLIGHT_IDS = Object.freeze(PALETTE.map((e) => e.id));

export const SURFACES = Object.freeze([
  Object.freeze({ id: 'inspector', event: 'inspector-toggle', label: 'the inspector' }),
  Object.freeze({ id: 'search', event: 'search-open', label: 'search' }),
  Object.freeze({ id: 'palette', event: 'palette-open', label: 'the command palette' }),
]);

export const AI_COMMANDS = Object.freeze([
  'addChild',
  'addSibling',
  'rename',
  'deleteSelection',
  'toggleCollapse',
  'style.pin',
  'colors.palette',
  'companions.give_each',
  'edit.add_link',
  'selectAll',
  'selectSubtree',
  'selectSiblings',
  'selectNone',
  'navParent',
  'navChild',
  'navPrevSibling',
  'navNextSibling',
  'search.open',
  'zoomIn',
  'zoomOut',
  'fit',
  'view.focus',
  'view.inspector',
  'view.highlight',
  'view.settings',
  'view.node_browser',
  'view.arrange',
  'view.history',
  'view.assistant',
  'view.radar',
  'view.zen',
  'tidyBranch',
  'tidyBoard',
  'undo',
  'redo',
  'save',
  'palette.open',
]);
export const AI_COMMANDS_OUTSIDE_ONLY = Object.freeze(['board.boards']);
// Commands that change the board past every branch claim: an invited seat cannot be held on
// them, so it may not run them at all; the in-app seat keeps them.
export const AI_COMMANDS_INSIDE_ONLY = Object.freeze([
  'deleteSelection',
  'addChild',
  'addSibling',
  'companions.give_each',
  'undo',
  'redo',
]);

export function aiCommandsFor({ invited = false } = {}) {
  if (!invited) return [...AI_COMMANDS];
  return [...AI_COMMANDS.filter((id) => !AI_COMMANDS_INSIDE_ONLY.includes(id)), ...AI_COMMANDS_OUTSIDE_ONLY];
}

export function aiMayRunCommand(id, { invited = false } = {}) {
  return aiCommandsFor({ invited }).includes(id);
}

// ---------------------------------------------------------------- schema builders

const ADDRESS = new WeakMap(); // rule -> "node" | "node+shape" | "shape"
const ADDRESS_NOTE = 'A node named by ID (n766), Location (8.2.2) or permanent OR number (OR76).';

export function strict(properties, required = []) {
  return { type: 'object', properties, required, additionalProperties: false };
}

function address(kind, required, note = ADDRESS_NOTE) {
  const rule = { type: 'string' };
  if (required) rule.minLength = 1;
  rule.maxLength = 64;
  rule.description =
    kind === 'shape'
      ? "An inserted shape's INS id."
      : kind === 'node+shape'
        ? `${note} Or an inserted shape's INS id.`
        : note;
  ADDRESS.set(rule, kind);
  return rule;
}

export function addressKind(rule) {
  return rule && typeof rule === 'object' ? (ADDRESS.get(rule) ?? null) : null;
}

const str = (max, min) =>
  min === undefined ? { type: 'string', maxLength: max } : { type: 'string', minLength: min, maxLength: max };
const text = (max) => (max === undefined ? { type: 'string' } : { type: 'string', maxLength: max });
const num = (min, max) => {
  const rule = { type: 'number' };
  if (min !== undefined) rule.minimum = min;
  if (max !== undefined) rule.maximum = max;
  return rule;
};
const int = (min, max) => {
  const rule = { type: 'integer' };
  if (min !== undefined) rule.minimum = min;
  if (max !== undefined) rule.maximum = max;
  return rule;
};
const bool = () => ({ type: 'boolean' });
const oneOfWords = (words) => ({ type: 'string', enum: [...words] });
const list = (items, max, min) => {
  const rule = { type: 'array', items };
  if (min !== undefined) rule.minItems = min;
  if (max !== undefined) rule.maxItems = max;
  return rule;
};

export const FENCE_FIELDS = Object.freeze({
  actionKey: { type: 'string', maxLength: 128, description: 'Your own id for this call, so a retry is recognisable.' },
  expectedRev: { type: 'integer', minimum: 0, description: 'The board revision you believe you are writing against.' },
});

// ---------------------------------------------------------------- actions

function act(name, kind, schema, description, extra = {}) {
  return Object.freeze({ name, kind, target: name, description, schema, ...extra });
}
const named = (writes, extra = {}) => ({ mode: 'named', field: 'id', writes, ...extra });

const highlightStep = strict({
  ids: list(address('node', false), 60),
  family: address('node', false),
  colour: oneOfWords(HIGHLIGHT_IDS),
  dim: bool(),
  clear: bool(),
  replace: bool(),
  durationMs: int(450, 60000),
  flashes: int(1, 12),
  waitMs: int(0, 30000),
});

export const ACTIONS = Object.freeze([
  act(
    'read_board',
    'read',
    strict({}),
    'Read the whole board as a compact tree, one row per node. Every node has three addresses — ID (n766), Location (8.2.2) and permanent OR number (OR76) — and any verb that takes a node accepts any of them; quote back the one the person used. OR is permanent; Location changes when cards move. Rows carry x and y in board pixels, the same numbers place_node takes. State keys are present only when set. Inserted shapes come as their own list with INS ids, their only address; a shape reports above (false: painted under the cards) and rotation (degrees clockwise about its centre, 0 to just under 360; x, y, w, h describe the upright box; on a line, arc or arrow the turn adds to the slope of its own box). border is not on these rows.',
  ),
  act(
    'read_node',
    'read',
    strict({ id: address('node+shape', true) }, ['id']),
    'Read one node in full. You get its full text, child ids, boxW, boxH and boxScale (0 means the card measures itself), and every state key, null when unset. An INS id reads the shape under `shape`; its rows go straight back to place_node, except its type.',
  ),
  act(
    'read_subtree',
    'read',
    strict({ id: address('node', true), maxDepth: int(1, 32) }, ['id']),
    'Read a node and everything under it, as a flat depth-tagged list in tree order. Depth 0 is the node itself; at most 300 rows.',
  ),
  act(
    'search_nodes',
    'read',
    strict({ query: str(200, 1), limit: int(1, 40) }, ['query']),
    'Find nodes whose text contains a substring. The search ignores case and accents; each hit carries its ancestor path.',
  ),
  act(
    'recall',
    'read',
    strict({ id: address('node', false) }),
    'List the memory notes attached to a node, plus every board-wide note. Nothing is inherited from parents; without an id you get only the board-wide notes.',
  ),
  act(
    'add_node',
    'mutation',
    strict({ parentId: address('node', true), text: text(4000), type: oneOfWords(['concept', 'comment']) }, [
      'parentId',
      'text',
    ]),
    'Add one new child node under an existing node. Several calls in one turn become one undo step.',
    { claim: { mode: 'created', field: 'parentId' } },
  ),
  act(
    'add_root_node',
    'mutation',
    strict({ text: text(4000), type: oneOfWords(['concept', 'comment']) }, ['text']),
    'Start a NEW tree: add one node at the top level of the board, with no parent. Use add_node to add under an existing card.',
    { claim: { mode: 'created' } },
  ),
  act(
    'make_root',
    'mutation',
    strict({ id: address('node', true) }, ['id']),
    'Detach one node so it becomes a top-level tree, carrying everything under it.',
    { claim: named(['parentId', 'kids'], { verb: 'makeRoot' }) },
  ),
  act(
    'edit_node',
    'mutation',
    strict(
      {
        id: address('node', true),
        text: text(4000),
        body: text(),
        status: oneOfWords(STATUS_VALUES),
        due: text(),
        judgment: text(),
        tags: list(text()),
        color: text(),
      },
      ['id'],
    ),
    'Change one node. Only the fields you send change; text replaces the title whole; an empty string (or an empty list for tags) clears a field.',
    { claim: named(['text', 'body', 'status', 'due', 'judgment', 'tags', 'color']) },
  ),
  act(
    'place_node',
    'mutation',
    strict(
      {
        id: address('node+shape', true),
        x: num(),
        y: num(),
        pinned: bool(),
        w: num(12, 10000),
        h: num(12, 10000),
        color: str(32),
        border: num(0, 24),
        rotation: num(),
        above: bool(),
        boxW: num(0, 10000),
        boxH: num(0, 10000),
        boxScale: num(0),
      },
      ['id'],
    ),
    'Move one node to a position, set its size, and optionally pin it. Size is two acts: the box (boxW, boxH, board pixels) and the scale (boxScale, 1 normal); 0 hands an axis back to the card. A card may be at most 10000 by 10000 as drawn (box times scale) and at least 72 wide, 28 tall, scale 0.01; values outside are refused, not clamped. Picture, clip and PDF cards take no boxH. On a shape send w, h (12 to 10000), color (a node colour token, #rgb or #rrggbb, or "" for the board default), border (0 to 24 whole pixels; refused on a redaction), rotation and above; a pinned shape is fully locked until pinned false is sent alone.',
    { claim: named(['x', 'y', 'pinned', 'boxW', 'boxH', 'boxScale']) },
  ),
  act(
    'move_node',
    'mutation',
    strict({ id: address('node', true), newParentId: address('node', true) }, ['id', 'newParentId']),
    'Re-hang one node (and everything under it) beneath a different parent. Refused if it would make a cycle.',
    { claim: named(['parentId'], { verb: 'move' }) },
  ),
  act(
    'delete_subtree',
    'mutation',
    strict({ id: address('node', true) }, ['id']),
    'Delete one node and everything under it. This is irreversible except by undo.',
    { claim: named(['parentId', 'kids'], { verb: 'delete' }) },
  ),
  act(
    'insert_shape',
    'mutation',
    strict(
      {
        shape: oneOfWords(SHAPE_TYPES),
        x: num(),
        y: num(),
        w: num(12, 10000),
        h: num(12, 10000),
        color: text(),
        border: num(0, 24),
        rotation: num(),
        above: bool(),
      },
      ['shape', 'x', 'y'],
    ),
    'Add one shape to the board: the drawn objects a human gets from the Insert menu. w and h default to 160 by 120; a redaction starts above the cards, every other shape below; one call is one undo step.',
    { claim: { mode: 'none' } },
  ),
  act(
    'delete_shape',
    'mutation',
    strict({ id: address('shape', true) }, ['id']),
    'Delete one inserted shape from the board by its INS id. It takes only a shape; a pinned shape can still be deleted; INS ids are never reused.',
    { claim: { mode: 'none' } },
  ),
  act(
    'set_collapsed',
    'mutation',
    strict({ id: address('node', true), collapsed: bool() }, ['id', 'collapsed']),
    'Fold or unfold one node so its children are hidden or shown.',
    { claim: named(['collapsed']) },
  ),
  act(
    'colour_child_lines',
    'mutation',
    strict({ id: address('node', true), colour: oneOfWords(LINE_COLOUR_IDS), hex: str(7) }, ['id']),
    'Colour every line from one node down to its own children. Direct children only; send colour or hex, never both.',
    { claim: named(['edgeColor']) },
  ),
  act(
    'auto_colour',
    'mutation',
    strict({ id: address('node', true) }, ['id']),
    'Give every branch under one node its own colour, in one call. Each direct child branch gets its own hue and deeper levels change lightness only; card and incoming line are both coloured; the named node keeps its colour; one undo step.',
    { claim: named(['color', 'edgeColor']) },
  ),
  act(
    'remember',
    'mutation',
    strict(
      {
        body: str(8000, 1),
        scope: oneOfWords(['node', 'board', 'branch']),
        id: address('node', false),
        title: str(240),
        tags: list(str(80), 16),
      },
      ['body'],
    ),
    'Attach a durable note to the board so it is in scope on later turns. Scopes: node, board, branch (branch writes the same note on the node and every node under it, at most 200 nodes). The note travels with the board file.',
    { claim: { mode: 'none' } },
  ),
  act(
    'forget',
    'mutation',
    strict({ memoryId: str(96, 1) }, ['memoryId']),
    'Delete one memory note by its memory id. A memory id looks like "nm:n4:1".',
    { claim: named([], { field: 'memoryId', from: 'memory', klass: 'content' }) },
  ),
  act(
    'add_media',
    'mutation',
    strict({ url: text(), parentId: address('node', false), text: text() }, ['url']),
    `Put a picture, clip, PDF or audio file on the board from an https address. A watch link of one of the two supported video sites becomes a video card that holds the link and plays in a sandboxed frame (nothing downloaded, no size limit); any other address is downloaded natively, following redirects, and a copy is kept; over ${MAX_DOWNLOAD_MB} MB is refused; a web page is not a file. Send the first media call alone, not inside apply. Governed by the person's switch "Download a file and put it on the board".`,
    { claim: { mode: 'created', field: 'parentId' }, prepare: 'media-download' },
  ),
  act(
    'add_media_from_file',
    'mutation',
    strict({ path: text(), parentId: address('node', false), text: text() }, ['path']),
    'Put a file from this machine on the board, by its full path. The file is copied into the board. Governed by the person\'s switch "Add a file from this computer".',
    { claim: { mode: 'created', field: 'parentId' }, prepare: 'media-file' },
  ),
  act(
    'screenshot_board',
    'mutation',
    strict({
      scope: oneOfWords(['board', 'nodes', 'trees']),
      ids: list(address('node', false), 200),
      tile: int(1, 24),
      parentId: address('node', false),
      text: str(240),
    }),
    'Photograph the canvas and put it on the board as an image card. Scopes: board, nodes (exactly the ids and the cables between them), trees (each id and everything under it). Shapes are drawn only in a whole-board picture that fits one image. You never see the picture, only a receipt; large regions are tiled and you call again with tile.',
    { claim: { mode: 'created', field: 'parentId' }, prepare: 'capture' },
  ),
  act(
    'attach_link',
    'mutation',
    strict({ id: address('node', true), url: str(2000, 1), name: str(240) }, ['id', 'url']),
    'Attach a web link to a node. The url must be http(s). Governed by the person\'s switch "Attach a web link to a card", on unless turned off.',
    { claim: named(['attach']) },
  ),
  act(
    'set_companion',
    'mutation',
    strict({ id: address('node', true), otherId: address('node', true), linked: bool() }, ['id', 'otherId', 'linked']),
    'Link or unlink two cards as companions, drawn as a helix. A pair that is already parent and child is refused.',
    { claim: named([], { klass: 'content' }) },
  ),
  act(
    'select_nodes',
    'ui',
    strict({ ids: list(address('node', false), 200) }, ['ids']),
    "Set the human's selection to these cards. An empty list clears the selection.",
    { surface: 'selection' },
  ),
  act(
    'arrange',
    'mutation',
    strict({ mode: oneOfWords(LAYOUT_MODES), id: address('node', false) }, ['mode']),
    "Tidy the board, or one branch of it, into a shape. It remembers the shape as the board's layout mode and moves cards the person placed, so it runs only when the person asked for it in the turn being answered; an invited AI is always refused. Shapes never move.",
    { claim: named(['x', 'y']) },
  ),
  act(
    'apply',
    'batch',
    strict(
      {
        ops: list(
          { type: 'object', properties: { name: { type: 'string' }, input: { type: 'object' } }, required: ['name'] },
          APPLY_MAX_OPS,
        ),
      },
      ['ops'],
    ),
    `Apply several changes as ONE edit. Every op runs in one commit and one undo step; ops run in order, each checked as if sent alone; a refused op does not roll back those that ran. At most ${APPLY_MAX_OPS} ops.`,
  ),
  act(
    'say',
    'ui',
    strict({ text: str(SAY_MAX_CHARS), from: text() }, ['text']),
    "Post one short attributed note into the human's chat window. It is a one-way notice; the person answers in your own chat.",
    { surface: 'panel' },
  ),
  act(
    'voice_capabilities',
    'read',
    strict({}),
    'Report your voice settings and the speakers on this machine. Call it before set_voice; it lists the accepted values.',
  ),
  act(
    'set_voice',
    'ui',
    strict(
      {
        setting: oneOfWords(['setSpeaker', 'setSpeed', 'setReadCap']),
        value: { anyOf: [{ type: 'string' }, { type: 'number' }] },
      },
      ['setting'],
    ),
    "Change one of your own voice settings: setSpeaker, setSpeed or setReadCap. It refuses rather than rounding; speech on or off, loudness, the microphone and downloads are the person's.",
    { surface: 'voice' },
  ),
  act(
    'tool_help',
    'read',
    strict({ name: str(64) }, ['name']),
    'Read the full instructions for one tool. A name that does not match answers every name.',
  ),
  act(
    'ui_capabilities',
    'read',
    strict({}),
    'Report what the human interface offers you right now: panels, tray buttons, and the three reach switches.',
  ),
  act(
    'run_command',
    'ui',
    strict({ id: str(40), list: bool() }),
    'Run one of the app own commands — the same things a keyboard shortcut does. list true lists the commands; nothing that writes a file, edits the checkpoint record or leaves the open board is on the list.',
    { surface: 'command' },
  ),
  act(
    'open_panel',
    'ui',
    strict({ panel: oneOfWords(SURFACES.map((s) => s.id)) }, ['panel']),
    "Open one of the app's side panels for the human: inspector, search, palette.",
    { surface: 'panel' },
  ),
  act(
    'focus_node',
    'ui',
    strict({ id: address('node+shape', true) }, ['id']),
    "Select one node and frame it on the human's screen. The camera moves and zooms; an INS id frames a shape without selecting.",
    { surface: 'camera' },
  ),
  act('fit_board', 'ui', strict({}), 'Zoom the camera out until the whole board is on screen.', { surface: 'camera' }),
  act(
    'highlight_nodes',
    'ui',
    strict({
      ids: list(address('node', false), 60),
      family: address('node', false),
      as: str(40),
      colour: oneOfWords(HIGHLIGHT_IDS),
      durationMs: int(450, 60000),
      flashes: int(1, 12),
      dim: bool(),
      replace: bool(),
    }),
    "Light nodes up on the human's screen so they can see what you are talking about. Nodes breathe and settle into a faint glow tagged with your name; family lights a node, its direct children and the cables; the first colour you use becomes your own and no other assistant can take it; as is your own name, two or three words, ignored when the client declared a name; dim lifts itself two minutes after the last step.",
    { surface: 'highlight' },
  ),
  act(
    'highlight_show',
    'ui',
    strict({ as: str(40), steps: list(highlightStep, 40, 1) }, ['steps']),
    'Run a sequence of highlights with pauses between them — "look here, then look here". Each step takes ids or family, colour, dim, clear, replace, durationMs, flashes and waitMs.',
    { surface: 'highlight' },
  ),
  act('highlight_clear', 'ui', strict({}), 'Put every highlight out and undim the board.', { surface: 'highlight' }),
]);

export const ACTION_NAMES = Object.freeze(ACTIONS.map((a) => a.name));
const BY_NAME = new Map(ACTIONS.map((a) => [a.name, a]));

export function action(name) {
  return typeof name === 'string' ? (BY_NAME.get(name) ?? null) : null;
}

export function isMutation(name) {
  return action(name)?.kind === 'mutation';
}

// ---------------------------------------------------------------- bootstrap and portal tools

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

function portalToolsFor(seat) {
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
  if (!BY_NAME.has(entry.name)) return schema;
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

// ---------------------------------------------------------------- fence

let minted = 0;

export function mintActionKey(nowMs = Date.now()) {
  minted += 1;
  return `host-${Math.round(nowMs).toString(36)}-${minted.toString(36)}`;
}

export function resolveFence(input, board, nowMs) {
  const source = input && typeof input === 'object' && !Array.isArray(input) ? input : {};
  const args = {};
  for (const key of Object.keys(source)) if (key !== 'actionKey' && key !== 'expectedRev') args[key] = source[key];
  const liveRev = typeof board?.rev === 'number' && Number.isFinite(board.rev) ? board.rev : 0;
  const key = source.actionKey;
  let actionKey;
  let actionKeySource;
  if (key === undefined || key === null) [actionKey, actionKeySource] = [mintActionKey(nowMs), 'host'];
  else if (typeof key === 'string' && key.trim() !== '' && key.length <= 128)
    [actionKey, actionKeySource] = [key, 'caller'];
  else [actionKey, actionKeySource] = [mintActionKey(nowMs), 'host-repair'];
  const rev = source.expectedRev;
  let expectedRev;
  let expectedRevSource;
  if (rev === undefined || rev === null) [expectedRev, expectedRevSource] = [liveRev, 'host'];
  else if (Number.isSafeInteger(rev) && rev >= 0) [expectedRev, expectedRevSource] = [rev, 'caller'];
  else [expectedRev, expectedRevSource] = [liveRev, 'host-repair'];
  return { args, actionKey, actionKeySource, expectedRev, expectedRevSource };
}

// ---------------------------------------------------------------- address paths

export const EACH = '[]';
const PATHS = new Map();
const SHAPE_PATHS = new Map();

function walkAddresses(schema, path, out, inList) {
  if (!schema || typeof schema !== 'object') return;
  const kind = addressKind(schema);
  if (kind) {
    out.push({ path, kind, inList });
    return;
  }
  if (schema.type === 'array' && schema.items) walkAddresses(schema.items, [...path, EACH], out, true);
  if (schema.type === 'object' && schema.properties) {
    for (const key of Object.keys(schema.properties))
      walkAddresses(schema.properties[key], [...path, key], out, inList);
  }
}

function allAddresses(entry) {
  const out = [];
  walkAddresses(entry.schema, [], out, false);
  return out;
}

export function addressPathsFor(entry) {
  if (!entry) return [];
  if (!PATHS.has(entry.name))
    PATHS.set(
      entry.name,
      allAddresses(entry).map((a) => a.path),
    );
  return PATHS.get(entry.name);
}

export function shapeAddressPathsFor(entry) {
  if (!entry) return [];
  if (!SHAPE_PATHS.has(entry.name)) {
    const found = allAddresses(entry).filter((a) => a.kind !== 'node');
    const listed = found.find((a) => a.inList);
    if (listed) throw new Error(`${entry.name}: a shape address may not sit inside a list (${listed.path.join('.')}).`);
    SHAPE_PATHS.set(
      entry.name,
      found.map((a) => a.path),
    );
  }
  return SHAPE_PATHS.get(entry.name);
}

// ---------------------------------------------------------------- consistency

const KINDS = ['read', 'mutation', 'ui', 'batch'];
const CLAIM_MODES = ['none', 'created', 'named'];
const ADDRESS_NAMES = ['id', 'ids', 'parentId', 'newParentId', 'otherId', 'family'];
const CONSENT_WORDS = ['human', 'consent', 'asked', 'behalf', 'permission', 'approv', 'authoris', 'authoriz'];
const PORTAL_NAMES = ['vantrel_wait_for_message', 'vantrel_reply', 'vantrel_open_board'];

function declaresType(rule) {
  return rule && typeof rule === 'object' && ['type', 'enum', 'const', 'anyOf', 'oneOf'].some((k) => k in rule);
}

function propertyNames(schema, out = []) {
  if (!schema || typeof schema !== 'object') return out;
  if (schema.properties) {
    for (const key of Object.keys(schema.properties)) {
      out.push(key);
      propertyNames(schema.properties[key], out);
    }
  }
  if (schema.items) propertyNames(schema.items, out);
  return out;
}

function isClosed(schema) {
  return schema && schema.type === 'object' && schema.additionalProperties === false && schema.properties;
}

export function catalogProblems(implementations, tables = {}) {
  const problems = [];
  const implemented = new Set(Object.keys(implementations ?? {}));
  const actions = tables.actions ?? ACTIONS;
  const names = actions.map((a) => a.name);
  for (const a of actions) {
    if (a.name !== 'apply' && !implemented.has(a.name)) problems.push(`${a.name}: declared but not implemented`);
    if (!KINDS.includes(a.kind)) problems.push(`${a.name}: unknown kind "${a.kind}"`);
    if (a.kind === 'batch' && a.claim) problems.push(`${a.name}: a batch carries no claim`);
    if (!isClosed(a.schema) && a.schema?.type !== 'object') problems.push(`${a.name}: schema is not an object schema`);
    if (a.target !== a.name) problems.push(`${a.name}: target "${a.target}" differs from the name`);
    if (typeof a.description !== 'string' || a.description.length < 20)
      problems.push(`${a.name}: description under 20 characters`);
    for (const [key, rule] of Object.entries(a.schema?.properties ?? {})) {
      if (!declaresType(rule)) problems.push(`${a.name}.${key}: declares no type`);
      const isCommandId = a.name === 'run_command' && key === 'id';
      if (ADDRESS_NAMES.includes(key) && !isCommandId && !addressKind(rule) && !addressKind(rule?.items)) {
        problems.push(`${a.name}.${key}: must be a node address argument`);
      }
    }
    for (const key of propertyNames(a.schema)) {
      if (CONSENT_WORDS.some((w) => key.toLowerCase().includes(w)))
        problems.push(`${a.name}.${key}: an argument may not assert consent`);
    }
    if (a.kind === 'ui' && !a.surface) problems.push(`${a.name}: a ui action names no surface`);
    if (a.kind === 'mutation') {
      if (!a.claim || !CLAIM_MODES.includes(a.claim.mode))
        problems.push(`${a.name}: a mutation needs a claim with a known mode`);
      else if (a.claim.mode === 'named' && !(a.claim.writes?.length || a.claim.klass))
        problems.push(`${a.name}: a named claim names no written fields and no class`);
    }
    if ((a.kind === 'read' || a.kind === 'ui') && a.claim)
      problems.push(`${a.name}: reads and ui actions carry no claim`);
  }
  for (const key of Object.keys(FENCE_FIELDS)) {
    if (CONSENT_WORDS.some((w) => key.toLowerCase().includes(w)))
      problems.push(`fence ${key}: an argument may not assert consent`);
  }
  for (const name of implemented) if (!names.includes(name)) problems.push(`${name}: implemented but not declared`);
  const invited = (tables.invitedList ?? workerProxyToolList()).map((t) => t.name);
  const resident = (tables.residentList ?? residentStdioToolList()).map((t) => t.name);
  const offered = new Set([...BOOTSTRAP_TOOLS, ...PORTAL_TOOLS].map((t) => t.name));
  for (const [label, listed] of [
    ['invited', invited],
    ['in-app', resident],
  ]) {
    for (const n of names) if (!listed.includes(n)) problems.push(`${label} list lacks ${n}`);
    for (const n of listed)
      if (!names.includes(n) && !offered.has(n)) problems.push(`${label} list offers undeclared ${n}`);
  }
  if (JSON.stringify(invited) === JSON.stringify(resident)) problems.push('the two tool lists are the same');
  for (const t of BOOTSTRAP_TOOLS) {
    if (!t.seats.every((s) => s === 'invited' || s === 'resident')) problems.push(`${t.name}: unknown seat`);
    if (t.seats.includes('resident') && /invite|claim|handle|reconnect/i.test(t.description))
      problems.push(`${t.name}: in-app bootstrap talks of invitations`);
  }
  const portal = PORTAL_TOOLS.map((t) => t.name);
  if (JSON.stringify([...portal].sort()) !== JSON.stringify([...PORTAL_NAMES].sort()))
    problems.push('the portal tools are not the three portal names');
  for (const t of PORTAL_TOOLS) {
    if (t.seats.join() !== 'invited') problems.push(`${t.name}: a portal tool is for the invited seat only`);
    if (!isClosed(t.inputSchema)) problems.push(`${t.name}: schema is not closed`);
    if (t.description.length < 20) problems.push(`${t.name}: description under 20 characters`);
    if (names.includes(t.name) || BOOTSTRAP_TOOLS.some((b) => b.name === t.name) || implemented.has(t.name))
      problems.push(`${t.name}: a portal tool is neither an action nor a bootstrap tool`);
    if (resident.includes(t.name)) problems.push(`${t.name}: a portal tool on the in-app list`);
  }
  const timeouts = tables.timeouts ?? TIMEOUTS;
  if (!(timeouts.proxyMs > timeouts.pageMs))
    problems.push(
      'timeout ladder inverted: the proxy must wait strictly longer than the page, or it reports a false timeout',
    );
  if (
    LINE_COLOUR_IDS.filter((id) => id === 'default').length !== 1 ||
    NODE_COLOURS.some((c) => c.token === 'default')
  ) {
    problems.push('a node colour token may not be called "default"');
  }
  return problems;
}

export function assertTargetsResolve(implementations, tables) {
  const problems = catalogProblems(implementations, tables);
  if (problems.length) throw new Error(`RororedAdi AI catalog drift:\n${problems.join('\n')}`);
  return true;
}
