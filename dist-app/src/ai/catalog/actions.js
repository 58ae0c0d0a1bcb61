// The board actions an agent can call: each one's kind, argument schema, description and claim
// rule, looked up by name.
//
// It is long because it is a table: every action's schema and description sit in one place, so
// the executor, the locks and the MCP lists all read one declaration.
import { LAYOUT_MODES } from '../../layout/layout-modes.js';
import {
  HIGHLIGHT_IDS,
  STATUS_VALUES,
  SHAPE_TYPES,
  LINE_COLOUR_IDS,
  MAX_DOWNLOAD_MB,
  APPLY_MAX_OPS,
  SAY_MAX_CHARS,
  SURFACES,
} from './limits.js';
import { strict, list, address, oneOfWords, bool, int, str, text, num } from './schema.js';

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
