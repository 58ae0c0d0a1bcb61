// The reading tools and the interface tools of the board executor. Each takes resolved
// arguments and the wave's context and answers a plain value; none writes the board.
import { walkPreorder, documentOrderIds } from '../identity/tree-walk.js';
import { shapeName } from '../model/schema.js';
import { commandById } from '../shortcut/command-registry.js';
import { QUICK_ACTIONS, RESIZE_ACTIONS, SHAPE_SEATS } from '../tray/tray-model.js';
import { defaultRegistry } from '../tray/tray-commands.js';
import { SURFACES, aiCommandsFor, toolDetail } from './catalog.js';
import { createAddressBook, isShapeId } from './node-address.js';
import { REACH, readReach } from './reach.js';
import { cleanText, oneLine } from './errors.js';
import { listForNode, listBoardScoped } from './memory.js';

export const BOARD_NODE_CAP = 500;
export const BOARD_SHAPE_CAP = 200;
export const SUBTREE_NODE_CAP = 300;
export const SEARCH_CAP = 40;
export const TEXT_CAP = 4000;

const own = (map, key) => (map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined);
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const STATE_KEYS = ['status', 'due', 'judgment', 'tags', 'color', 'edgeColor', 'nodeStyle', 'pinned', 'transcribed'];
const isUnset = (v) => v === null || v === undefined || v === '' || v === false || (Array.isArray(v) && v.length === 0);

function nodeRow(doc, book, id, textCap) {
  const n = doc.nodes[id];
  const where = book.triple(id);
  const row = {
    id,
    location: where.location,
    or: where.or,
    text: oneLine(n.text ?? '', textCap),
    type: n.type,
    parent: n.parentId ?? null,
    kids: Array.isArray(n.kids) ? n.kids.length : 0,
    collapsed: n.collapsed === true,
    x: num(n.x),
    y: num(n.y),
  };
  for (const key of STATE_KEYS) if (!isUnset(n[key])) row[key] = n[key];
  const attach = Array.isArray(n.attach) ? n.attach.length : 0;
  if (attach > 0) row.attach = attach;
  return row;
}

function shapeRow(shape) {
  return {
    name: shapeName(shape.shape),
    id: shape.id,
    shape: shape.shape,
    x: num(shape.x),
    y: num(shape.y),
    w: num(shape.w),
    h: num(shape.h),
    pinned: shape.pinned === true,
    above: shape.above === true,
    rotation: num(shape.rotation),
  };
}

function shapesOf(doc) {
  const shapes = doc.shapes && typeof doc.shapes === 'object' ? doc.shapes : {};
  return Object.keys(shapes)
    .map((id) => shapes[id])
    .filter((s) => s && typeof s === 'object');
}

function read_board(args, { doc }) {
  const book = createAddressBook(doc);
  const ids = documentOrderIds(doc);
  const shapes = shapesOf(doc);
  return {
    ok: true,
    rev: doc.rev,
    roots: Array.isArray(doc.roots) ? [...doc.roots] : [],
    count: ids.length,
    truncated: ids.length > BOARD_NODE_CAP,
    nodes: ids.slice(0, BOARD_NODE_CAP).map((id) => nodeRow(doc, book, id, 160)),
    shapeCount: shapes.length,
    shapesTruncated: shapes.length > BOARD_SHAPE_CAP,
    shapes: shapes.slice(0, BOARD_SHAPE_CAP).map(shapeRow),
  };
}

function safePayload(payload) {
  const out = {};
  for (const key of Object.keys(payload)) {
    const v = payload[key];
    if (key === 'src' && typeof v === 'string') {
      if (v.startsWith('data:')) {
        const rest = v.slice(5);
        const semi = rest.indexOf(';');
        out.src = `[embedded ${semi >= 0 ? rest.slice(0, semi) : rest.slice(0, 15)}, ${v.length} chars]`;
      } else out.src = v.slice(0, 200);
    } else if (key === 'poster' && typeof v === 'string' && v.startsWith('data:')) out.poster = '[embedded poster]';
    else if (key === 'markup' && Array.isArray(v)) out.markup = `[${v.length} marks]`;
    else out[key] = v;
  }
  return out;
}

const SHAPE_FIELDS = [
  'id',
  'shape',
  'x',
  'y',
  'w',
  'h',
  'color',
  'border',
  'pinned',
  'from',
  'above',
  'rotation',
  'createdAt',
  'updatedAt',
];

function read_node(args, { doc }) {
  const id = args.id.trim();
  const n = own(doc.nodes, id);
  if (!n) {
    if (isShapeId(doc, id)) {
      const shape = own(doc.shapes, id);
      if (!shape)
        return {
          ok: false,
          error: `There is no shape "${id}" on this board. INS ids are issued once and never reused, so a deleted shape's id stays gone — read_board lists the shapes there are.`,
        };
      const out = { name: shapeName(shape.shape) };
      for (const key of SHAPE_FIELDS) out[key] = shape[key] ?? null;
      return { ok: true, rev: doc.rev, shape: out };
    }
    return { ok: false, error: `There is no node "${id}" on this board.` };
  }
  const where = createAddressBook(doc).triple(id);
  const node = {
    id,
    location: where.location,
    or: where.or,
    type: n.type,
    parent: n.parentId ?? null,
    kids: Array.isArray(n.kids) ? [...n.kids] : [],
    text: cleanText(n.text ?? '', TEXT_CAP),
    collapsed: n.collapsed === true,
  };
  for (const key of STATE_KEYS) node[key] = isUnset(n[key]) ? null : n[key];
  node.body = isUnset(n.body) ? null : cleanText(n.body, TEXT_CAP);
  node.attach = Array.isArray(n.attach) ? n.attach.length : 0;
  node.boxW = num(n.boxW);
  node.boxH = num(n.boxH);
  node.boxScale = num(n.boxScale);
  node.x = num(n.x);
  node.y = num(n.y);
  node.createdAt = n.createdAt ?? null;
  node.updatedAt = n.updatedAt ?? null;
  if (n.payload && typeof n.payload === 'object') node.payload = safePayload(n.payload);
  return { ok: true, rev: doc.rev, node };
}

function read_subtree(args, { doc }) {
  const rootId = args.id.trim();
  if (!own(doc.nodes, rootId)) return { ok: false, error: `There is no node "${rootId}" on this board.` };
  const maxDepth = Number.isSafeInteger(args.maxDepth) ? args.maxDepth : 32;
  const book = createAddressBook(doc);
  const nodes = [];
  const seen = new Set();
  const stack = [[rootId, 0]];
  while (stack.length && nodes.length < SUBTREE_NODE_CAP) {
    const [id, depth] = stack.pop();
    if (seen.has(id) || !own(doc.nodes, id)) continue;
    seen.add(id);
    if (depth > maxDepth) continue;
    nodes.push({ ...nodeRow(doc, book, id, 400), depth });
    const kids = Array.isArray(doc.nodes[id].kids) ? doc.nodes[id].kids : [];
    for (let i = kids.length - 1; i >= 0; i--) stack.push([kids[i], depth + 1]);
  }
  return { ok: true, rev: doc.rev, rootId, count: nodes.length, nodes };
}

export function foldForSearch(value) {
  return String(value ?? '')
    .toLowerCase()
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '')
    .replace(/\s+/g, ' ')
    .trim();
}

function search_nodes(args, { doc }) {
  const query = foldForSearch(args.query);
  if (query === '') return { ok: false, error: 'search_nodes needs a non-empty query.' };
  const limit = Math.min(SEARCH_CAP, Number.isSafeInteger(args.limit) ? args.limit : SEARCH_CAP);
  const book = createAddressBook(doc);
  const hits = [];
  const stopAt = limit * 3;
  let order = 0;
  for (const id of documentOrderIds(doc)) {
    const n = doc.nodes[id];
    const folded = foldForSearch(n.text ?? '');
    const at = folded.indexOf(query);
    if (at < 0) continue;
    const path = [];
    const seen = new Set([id]);
    for (
      let p = n.parentId;
      typeof p === 'string' && own(doc.nodes, p) && !seen.has(p) && path.length < 64;
      p = doc.nodes[p].parentId
    ) {
      seen.add(p);
      path.unshift(oneLine(doc.nodes[p].text ?? '', 40) || '(untitled)');
    }
    const where = book.triple(id);
    hits.push({
      id,
      location: where.location,
      or: where.or,
      text: oneLine(n.text ?? '', 160),
      type: n.type,
      path,
      exact: folded === query,
      at,
      order: order++,
    });
    if (hits.length >= stopAt) break;
  }
  hits.sort((a, b) => Number(b.exact) - Number(a.exact) || a.at - b.at || a.order - b.order);
  return { ok: true, rev: doc.rev, count: hits.length, matches: hits.slice(0, limit).map(({ order: _o, ...h }) => h) };
}

function recall(args, { doc }) {
  const id = typeof args.id === 'string' ? args.id.trim() : '';
  if (id !== '' && !own(doc.nodes, id)) return { ok: false, error: `There is no node "${id}" on this board.` };
  const records = id === '' ? listBoardScoped(doc) : listForNode(doc, id);
  const book = createAddressBook(doc);
  const notes = records.map((r) => {
    const note = { memoryId: r.id, scope: r.scope, node: r.nodeId };
    if (own(doc.nodes, r.nodeId)) {
      const where = book.triple(r.nodeId);
      note.location = where.location;
      note.or = where.or;
    }
    return { ...note, title: r.title, body: r.body, tags: r.tags, author: r.author };
  });
  return { ok: true, count: notes.length, notes };
}

function voice_capabilities(args, { seat }) {
  let facts = null;
  try {
    facts = typeof seat.voice?.capabilities === 'function' ? seat.voice.capabilities() : null;
  } catch {
    facts = null;
  }
  if (!facts || typeof facts !== 'object') return { ok: true, available: false };
  return { ...facts, ok: true, available: facts.ok === true };
}

function tool_help(args, { seat }) {
  const detail = toolDetail(seat.human ? 'resident' : 'invited', args.name);
  return detail.ok ? detail : { ok: false, error: detail.reason, tools: detail.tools };
}

const TRAY_NOTE =
  'runCommand:false means the shortcut dispatcher cannot press that seat — several of them have a verb of their own in your tool list. Look there before telling the human it is theirs alone. A seat carrying "when" is hidden from the human outside that condition; the command itself is still legal whenever runCommand says so. The shape shelf\'s four seats DO have verbs: place_node writes an inserted shape\'s w/h for smaller and bigger and its `pinned` for the pin, and delete_shape is the delete. Every one of them takes an INS id.';
const REACH_NOTE =
  'These are switches the human owns and you cannot change. `on:true` means the matching verb will work right now — call it. `on:false` means the refusal will name the Settings row to point them at.';
const NOT_REPORTED =
  'The board (read_board), saved notes (recall) and your voice (voice_capabilities) have their own verbs. Key bindings are not reported at all: the human can rebind every key on the shortcuts page, so any keystroke named here would be wrong on their machine the day they do.';

function trayRow(seatRow, when, invited) {
  const id = seatRow.commandId ?? seatRow.id;
  const command = defaultRegistry.get(id);
  const label = command ? (typeof command.label === 'function' ? command.label(1) : command.label) : null;
  const row = {
    button: id,
    does: label ?? `(no command registered for ${id})`,
    runCommand: aiCommandsFor({ invited }).includes(id),
  };
  if (when) row.when = when;
  return row;
}

function ui_capabilities(args, { seat }) {
  const invited = !seat.human;
  const reach = readReach();
  const tray = [
    ...QUICK_ACTIONS.map((r) => trayRow(r, null, invited)),
    ...RESIZE_ACTIONS.map((r) => trayRow(r, 'only on the board when a card is selected', invited)),
    ...SHAPE_SEATS.map((r) =>
      trayRow(
        r,
        'the four-seat shelf that appears whenever an inserted SHAPE is in the selection, cards alongside it or not — the same command as the card seat of the same name, applied to both kinds in one undo step',
        invited,
      ),
    ),
  ];
  return {
    ok: true,
    panels: SURFACES.map((s) => ({ id: s.id, opens: s.label })),
    tray,
    trayNote: TRAY_NOTE,
    reach: REACH.map((r) => ({ id: r.id, allows: r.label, on: reach[r.id] === true })),
    reachNote: REACH_NOTE,
    commands: {
      count: aiCommandsFor({ invited }).length,
      how: 'run_command with list:true returns them with their labels — not repeated here.',
    },
    notReportedHere: NOT_REPORTED,
  };
}

// ---------------------------------------------------------------- interface tools

function say(args, { store, owner }) {
  const text = typeof args.text === 'string' ? args.text.trim() : '';
  if (text === '') return { ok: false, error: 'A note needs something in it.' };
  const event = {
    from: typeof args.from === 'string' ? oneLine(args.from, 80) : '',
    session: owner,
    text,
    posted: false,
  };
  store.emit?.('ai-post', event);
  if (!event.posted)
    return { ok: false, error: 'The human has no chat window open on this board, so the note was not delivered.' };
  return {
    ok: true,
    said: 'Posted a note to the human. They cannot reply here — expect their answer in your own chat.',
  };
}

function set_voice(args, { seat }) {
  let answer = null;
  try {
    answer = typeof seat.voice?.apply === 'function' ? seat.voice.apply(args.setting, args.value) : null;
  } catch {
    answer = null;
  }
  if (!answer || answer.ok !== true)
    return { ok: false, error: answer?.reason || 'That voice setting could not be changed.' };
  return { ok: true, said: answer.said || 'Voice setting changed.' };
}

export function unaskedLayout(act, { seat, tidyId }) {
  const panel = commandById('view.arrange')?.label ?? 'Open the arrange panel';
  const selfServe = commandById(tidyId)?.label ?? 'Tidy the whole board';
  const lines = [
    'Nobody asked for this.',
    `${act} moves cards the human placed by hand, so it runs only inside a turn where they asked for it — never on your own initiative.`,
  ];
  if (seat.human)
    lines.push(`No turn is open right now: do it when they next ask, or run_command "${panel}" and let them pick.`);
  else {
    lines.push(
      'This seat can never be inside one — your human is talking to you in another program, so this board never hears them and cannot tell a request from your own idea.',
      `Two things that do work: run_command "${panel}" puts the Arrange panel on their screen, and say tells them it is open and which shape you would pick;`,
      `or ask them to run "${selfServe}" themselves. Either way the move is theirs, which is the point.`,
    );
  }
  return { ok: false, error: lines.join('\n'), long: true };
}

const OWN_STEP_NONE = Object.freeze({
  undo: 'No edit of yours can be undone now: undo takes back your own edits only, and the last one was changed since or there is none. Nothing was run.',
  redo: 'No undone edit of yours can be redone now. Nothing was run.',
});

function run_command(args, ctx) {
  const { seat } = ctx;
  const invited = !seat.human;
  const allowed = aiCommandsFor({ invited });
  if (args.list === true) {
    return {
      ok: true,
      commands: allowed
        .map(commandById)
        .filter(Boolean)
        .map((c) => ({ id: c.id, label: c.label, group: c.group, needsAsking: c.group === 'Layout' })),
    };
  }
  const id = typeof args.id === 'string' ? args.id.trim() : '';
  if (id === '') return { ok: false, error: 'Name a command id, or pass list: true to see them.' };
  const command = commandById(id);
  if (!allowed.includes(id) || !command) {
    const head = command ? `"${id}" exists but is not one an assistant may run.` : `There is no command "${id}".`;
    return { ok: false, error: `${head} Pass list: true to see what you may run.` };
  }
  if (command.group === 'Layout' && !seat.turnOpen)
    return unaskedLayout(`"${command.label}"`, { seat, tidyId: id === 'tidyBranch' ? 'tidyBranch' : 'tidyBoard' });
  let ran = false;
  try {
    // An invited AI's undo and redo take back its own edits, never the person's.
    const own = !seat.human && (id === 'undo' || id === 'redo');
    if (own) {
      if (ctx.store[id](seat.owner) === true) return { ok: true, said: `Ran ${command.label} on your own last edit.` };
      return { ok: false, error: OWN_STEP_NONE[id] };
    }
    ran = seat.runCommand(id) === true;
  } catch {
    ran = false;
  }
  if (!ran) return { ok: false, error: `"${id}" is not answering right now — nothing was run.` };
  return { ok: true, said: `Ran ${command.label} for the human.` };
}

function open_panel(args, { store }) {
  const surface = SURFACES.find((s) => s.id === args.panel);
  store.emit?.(surface.event, {});
  return { ok: true, said: `Opened ${surface.label} for the human.` };
}

function focus_node(args, { doc, store }) {
  const id = args.id.trim();
  if (own(doc.nodes, id)) {
    store.setSelection?.([id]);
    store.emit?.('focus-ids', { ids: [id], from: 'ai' });
    return { ok: true, said: `Selected ${id} and framed it on the human's screen.` };
  }
  if (isShapeId(doc, id) && own(doc.shapes, id)) {
    store.emit?.('focus-ids', { ids: [id], from: 'ai' });
    return { ok: true, said: `Framed ${id} on the human's screen. A shape is not a card, so nothing was selected.` };
  }
  return { ok: false, error: `There is no node or inserted shape "${id}" to look at.` };
}

function fit_board(args, { seat, store }) {
  if (typeof seat.renderer?.fit === 'function') seat.renderer.fit();
  else store.emit?.('fit', {});
  return { ok: true, said: 'Zoomed out to the whole board.' };
}

function select_nodes(args, { doc, store }) {
  const ids = args.ids.map((id) => (typeof id === 'string' ? id.trim() : ''));
  if (ids.length === 0) {
    store.setSelection?.([]);
    return { ok: true, said: "Cleared the human's selection." };
  }
  const found = [];
  for (const id of ids) if (own(doc.nodes, id) && !found.includes(id)) found.push(id);
  if (!found.length)
    return {
      ok: false,
      error: `None of those ${ids.length} ids are on this board, so the selection was left as it was.`,
    };
  store.setSelection?.(found);
  const missing = ids.filter((id) => !own(doc.nodes, id)).length;
  return {
    ok: true,
    said: `Selected ${found.length} card${found.length === 1 ? '' : 's'} for the human${missing ? `; ${missing} of the ids you sent are not on this board` : ''}.`,
  };
}

function assistantOf(args, seat) {
  const declared = typeof seat.assistantName === 'string' ? seat.assistantName.trim() : '';
  if (declared) return declared;
  const as = typeof args.as === 'string' ? args.as.trim() : '';
  return as || (seat.owner.startsWith('worker') ? 'Desktop AI' : 'Viraz EZ');
}

function highlight_nodes(args, { store, seat }) {
  const ids = Array.isArray(args.ids) ? args.ids : [];
  const family = typeof args.family === 'string' && args.family.trim() !== '' ? args.family.trim() : null;
  if (!ids.length && !family)
    return {
      ok: false,
      error:
        'Name the nodes to light: pass ids, or family with one node id to light it, its direct children and the cables between them.',
    };
  const event = {
    source: 'ai',
    assistant: assistantOf(args, seat),
    ids,
    family,
    colour: args.colour,
    durationMs: args.durationMs,
    flashes: args.flashes,
    replace: args.replace,
  };
  if (args.dim === true) event.dim = true;
  store.emit?.('highlight', event);
  const count = family ? `${family} and its direct children` : `${ids.length} node${ids.length === 1 ? '' : 's'}`;
  return { ok: true, said: `Lit ${count} on the human's board${args.dim === true ? ', and dimmed the rest' : ''}.` };
}

function highlight_show(args, { store, seat }) {
  const steps = Array.isArray(args.steps) ? args.steps : [];
  if (!steps.length) return { ok: false, error: 'A light show needs at least one step.' };
  const assistant = assistantOf(args, seat);
  store.emit?.('highlight', { steps: steps.map((s) => ({ ...s, source: 'ai', assistant })) });
  return { ok: true, said: `Running a ${steps.length}-step highlight on the human's board.` };
}

function highlight_clear(args, { store }) {
  store.emit?.('highlight', { clear: true });
  return { ok: true, said: 'Put every highlight out and undimmed the board.' };
}

export const READ_TOOLS = Object.freeze({
  read_board,
  read_node,
  read_subtree,
  search_nodes,
  recall,
  voice_capabilities,
  tool_help,
  ui_capabilities,
  say,
  set_voice,
  run_command,
  open_panel,
  focus_node,
  fit_board,
  select_nodes,
  highlight_nodes,
  highlight_show,
  highlight_clear,
});
