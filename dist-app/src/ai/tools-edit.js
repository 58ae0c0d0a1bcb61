// The editing tools of the board executor. Each runs inside the wave's one store commit, after
// the guards, on the draft board; each answers {ok, id, changed, ...} or {ok: false, error}.
//
// It is long because it is the list of editing tools the executor dispatches through, each a short
// function of its arguments and the draft board, with the media preparations they wait on; split,
// the one list would be scattered.
import * as model from '../model/model.js';
import { cleanField, cleanShape, cleanDue, HEX_RE, shapeName } from '../model/schema.js';
import { drawnSize, isAspectLocked, pushesPastCeiling } from '../interaction/node-size.js';
import { spawnSeat, rootSpawnSeat, stagedModeOf, seatSourcesOf } from '../layout/spawn-seat.js';
import { autoColourPlan, liveSurfaces } from '../theme/auto-colour.js';
import { childLineIds } from '../model/child-lines.js';
import { NODE_COLOURS } from '../tray/tray-commands.js';
import {
  layoutBoard,
  organizeBranch,
  writePatches,
  resolveSpacing,
  validLayoutMode,
  LAYOUT_MODES,
} from '../layout/layout.js';
import { captureBlob } from '../export/capture.js';
import { cleanText, oneLine } from './errors.js';
import {
  applyAddMemory,
  applyAddMemoryToNodes,
  applyDeleteMemory,
  memoryById,
  planBranchMemory,
  BRANCH_NOTE_CAP,
} from './memory.js';
import { reachRefusal } from './reach.js';
import { unaskedLayout } from './tools-read.js';
import { captureKey } from '../export/capture.js';
import { messageOf } from '../app/registry.js';
import { unwrapDraft } from '../store/draft.js';

const own = (map, key) => (map && Object.prototype.hasOwnProperty.call(map, key) ? map[key] : undefined);
const has = (args, key) => Object.prototype.hasOwnProperty.call(args, key) && args[key] !== undefined;
const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');
const plural = (n, one, many = `${one}s`) => (n === 1 ? one : many);
const TOKENS = NODE_COLOURS.map((c) => c.token);
const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);

function stamp(node) {
  node.updatedAt = model.nowIso();
}

// The seat is found as the page's own add finds it: among the cards the renderer knows near it
// and at the sizes they are drawn at, not by a walk of the whole board; and on the board as the
// wave has left it so far, read plainly: through the wave's draft every card read is a view, and
// the layout of the parent's branch read that way cost a new card a fifth of a second in the
// window.
function newCard(doc, parentId, { type, text, payload, body }, renderer = null) {
  let seat = null;
  try {
    const sources = seatSourcesOf(renderer);
    const board = unwrapDraft(doc);
    seat = parentId
      ? spawnSeat(board, parentId, 'child', { ...sources, type })
      : rootSpawnSeat(board, { mounted: sources.mounted, type });
  } catch {
    seat = null;
  }
  if (!seat) seat = parentId ? { x: doc.nodes[parentId].x ?? 0, y: doc.nodes[parentId].y ?? 0 } : { x: 0, y: 0 };
  const options = {
    parentId: parentId ?? null,
    type,
    text,
    x: Math.round(seat.x),
    y: Math.round(seat.y),
    source: 'ai',
  };
  if (payload) options.payload = payload;
  if (body) options.body = body;
  return model.makeNode(doc, options);
}

// ---------------------------------------------------------------- cards

function add_node(args, { doc, seat }) {
  const parentId = args.parentId.trim();
  const parent = own(doc.nodes, parentId);
  if (!parent) return { ok: false, error: `There is no node "${parentId}" to add under.` };
  parent.collapsed = false;
  const node = newCard(
    doc,
    parentId,
    { type: args.type === 'comment' ? 'comment' : 'concept', text: cleanText(args.text, 4000) },
    seat?.renderer,
  );
  return { ok: true, id: node.id, changed: [node.id, parentId] };
}

function add_root_node(args, { doc, seat }) {
  const node = newCard(
    doc,
    null,
    { type: args.type === 'comment' ? 'comment' : 'concept', text: cleanText(args.text, 4000) },
    seat?.renderer,
  );
  return { ok: true, id: node.id, changed: [node.id] };
}

function make_root(args, { doc }) {
  const id = args.id.trim();
  const node = own(doc.nodes, id);
  if (!node) return { ok: false, error: `There is no node "${id}" to lift to the top level.` };
  if (node.parentId === null || node.parentId === undefined)
    return { ok: false, error: `"${id}" is already a top-level node — it has no parent to detach from.` };
  const parentId = node.parentId;
  if (!model.makeRoot(doc, id)) return { ok: false, error: `"${id}" could not be lifted to the top level.` };
  return { ok: true, id, changed: [id, parentId] };
}

const EDIT_FIELDS = ['text', 'body', 'status', 'due', 'judgment', 'tags', 'color'];

function edit_node(args, { doc }) {
  const id = args.id.trim();
  const node = own(doc.nodes, id);
  if (!node) return { ok: false, error: `There is no node "${id}" to edit.` };
  if (!EDIT_FIELDS.some((f) => has(args, f)))
    return {
      ok: false,
      error: 'Nothing to change. Send at least one of: text, body, status, due, judgment, tags, color.',
    };
  if (has(args, 'due') && args.due.trim() !== '' && cleanDue(args.due) === '') {
    return { ok: false, error: `"${args.due}" is not a date. Use YYYY-MM-DD, or an empty string to clear it.` };
  }
  const before = JSON.stringify(EDIT_FIELDS.map((f) => node[f] ?? null));
  for (const f of EDIT_FIELDS) {
    if (!has(args, f)) continue;
    let value = args[f];
    if (f === 'text' || f === 'body' || f === 'judgment') value = cleanText(value, 4000);
    if (f === 'status') value = value.trim().toLowerCase();
    node[f] = cleanField(f, value);
  }
  if (JSON.stringify(EDIT_FIELDS.map((f) => node[f] ?? null)) === before) return { ok: true, id, changed: [] };
  stamp(node);
  return { ok: true, id, changed: [id] };
}

// ---------------------------------------------------------------- placing

const CARD_ROW_WORDS = {
  color:
    'A card wears its colour too, through `color` on edit_node — that verb carries every row a card WEARS, and this one carries where it sits.',
  border:
    'A card has a `border` column of its own and it is a different thing wearing the same word — a COLOUR rather than a thickness, and nothing on the card paints it yet, so no verb here writes it. On a shape this is an outline width in pixels.',
  rotation: "Nothing on this board turns a card: `rotation` is an inserted shape's row and a card has none.",
  above:
    'A card cannot be above or below itself: `above` says which side of the CARDS an inserted shape is painted on, so the cards are what it is measured against and only a shape can carry it.',
};
const FLOORS = { boxW: 72, boxH: 28, boxScale: 0.01 };

function shownSize(v) {
  return Number.isFinite(v) ? Math.round(v) : '—';
}

function placeCard(args, doc, id) {
  const node = doc.nodes[id];
  for (const name of ['w', 'h']) {
    if (has(args, name))
      return {
        ok: false,
        error: `\`${name}\` is an inserted shape's size row, and "${id}" is a card. A card is sized with boxW, boxH, boxScale — read_node reports all three.`,
      };
  }
  for (const name of ['color', 'border', 'rotation', 'above']) {
    if (has(args, name))
      return {
        ok: false,
        error: `\`${name}\` is an inserted shape's row, and "${id}" is a card. ${CARD_ROW_WORDS[name]}`,
        long: true,
      };
  }
  if (!['x', 'y', 'pinned', 'boxW', 'boxH', 'boxScale'].some((f) => has(args, f))) {
    return { ok: false, error: 'Nothing to change. Send at least one of: x, y, pinned, boxW, boxH, boxScale.' };
  }
  const sizes = {};
  for (const name of ['boxW', 'boxH', 'boxScale']) {
    if (!has(args, name)) continue;
    const raw = args[name];
    const value = name === 'boxScale' ? raw : Math.round(raw);
    if (!Number.isFinite(raw)) return { ok: false, error: `A ${name} of ${raw} is not a number a card can hold.` };
    if (Math.abs(raw) > Number.MAX_SAFE_INTEGER)
      return {
        ok: false,
        error: `A ${name} of ${raw} is past the largest whole number this app can store. That is not a size limit talking — it is simply not a number a card can hold.`,
      };
    if (value > 0 && value < FLOORS[name]) {
      return {
        ok: false,
        error: `A ${name} of ${raw} is under ${FLOORS[name]}, which is as small as the human's own resize grips go. Send ${FLOORS[name]} or more, or send 0 to hand it back to the card so it measures itself.`,
      };
    }
    sizes[name] = value;
  }
  if (Object.keys(sizes).length) {
    const before = drawnSize(node, {});
    const after = drawnSize(node, sizes);
    if (pushesPastCeiling(before, after)) {
      return {
        ok: false,
        error: `That would draw the card at ${shownSize(after.w)} by ${shownSize(after.h)}, over the 10000 by 10000 a card may be. The box and the content scale multiply, so each one can be legal on its own and the card still past the maximum. Lower one of them.`,
      };
    }
    if (after.w < 72 || (Number.isFinite(after.h) && after.h < 28)) {
      return {
        ok: false,
        error: `That would draw the card at ${shownSize(after.w)} by ${shownSize(after.h)}, under the 72 by 28 the human's own resize grips stop at. The box and the content scale multiply, so each one can be legal on its own and the card still too small to read. Raise one of them, or send 0 to hand that axis back to the card so it measures itself.`,
      };
    }
    if (sizes.boxH > 0 && isAspectLocked(node)) {
      return {
        ok: false,
        error: `"${id}" is a ${node.type} card with media in it, so its own picture decides its height — there is no height to set here, exactly as the Inspector's height controls are refused on it for the human. Send boxW to make it wider or boxScale to scale the whole card; the height follows on its own.`,
        long: true,
      };
    }
  }
  let changed = false;
  if (Object.keys(sizes).length) {
    const out = model.setSize(doc, id, sizes);
    if (out.refusal) return { ok: false, error: out.refusal };
    changed = out.changed;
  }
  for (const axis of ['x', 'y']) {
    if (!has(args, axis)) continue;
    const value = cleanField(axis, Math.round(args[axis]));
    if (node[axis] !== value) {
      node[axis] = value;
      changed = true;
    }
  }
  if (has(args, 'pinned')) {
    const value = args.pinned === true;
    if ((node.pinned === true) !== value) {
      node.pinned = value;
      changed = true;
    }
  }
  if (!changed) return { ok: true, id, changed: [] };
  stamp(node);
  return { ok: true, id, changed: [id] };
}

function colourRefusal(args, shape, called) {
  if (has(args, 'color')) {
    const c = args.color.trim().toLowerCase();
    if (c !== '' && !HEX_RE.test(c) && !TOKENS.includes(c)) {
      return `"${args.color.slice(0, 40)}" is not a colour this board can paint. Name one of accent, state-danger, state-ok, state-dirty, text-muted, or send a hex written #rgb or #rrggbb, or "" to put it back on the board's own default. Those are the same rows the human picks from.`;
    }
  }
  if (has(args, 'border') && shape === 'redaction-region') {
    return `A ${called} draws no outline at all — it is a solid slab, which is what a censor bar is — so \`border\` would be stored on it and painted nowhere. The human has no Border box on this shape either. Its \`color\` is its fill and that one does move it, and \`w\`, \`h\`, \`x\`, \`y\`, \`rotation\` and \`above\` all work as usual.`;
  }
  return null;
}

const SHAPE_ROWS = ['x', 'y', 'w', 'h', 'pinned', 'color', 'border', 'rotation', 'above'];

function placeShape(args, doc, id) {
  const shape = own(doc.shapes, id);
  if (!shape)
    return {
      ok: false,
      error: `There is no shape "${id}" to place. INS ids are issued once and never reused, so a deleted shape's id stays gone — read_board lists the shapes there are.`,
    };
  const called = shapeName(shape.shape);
  for (const name of ['boxW', 'boxH', 'boxScale']) {
    if (has(args, name))
      return {
        ok: false,
        error: `"${id}" is a ${called}, not a card: it has no text box to widen and nothing inside it to scale, so \`${name}\` means nothing here. Send \`w\` and \`h\` — its width and height in board pixels. read_node reports both.`,
      };
  }
  const given = SHAPE_ROWS.filter((f) => has(args, f));
  if (!given.length) {
    return {
      ok: false,
      long: true,
      error:
        "Nothing to change. On a shape, send at least one of: x, y, w, h, pinned, color, border, rotation, above. `color` takes one of accent, state-danger, state-ok, state-dirty, text-muted, a hex like #4488ff, or \"\" for the board's default; `border` is its outline thickness in whole pixels, 0 for no outline and 24 at most; `rotation` is degrees clockwise about the shape's own centre; `above` is true to paint it over the cards and false to put it under them. The one row read_node reports and this verb does not write is the shape TYPE — that one is the human's, in the Inspector.",
    };
  }
  const style = colourRefusal(args, shape.shape, called);
  if (style) return { ok: false, error: style, long: true };
  if (shape.pinned === true && !(given.length === 1 && given[0] === 'pinned' && args.pinned !== true)) {
    return {
      ok: false,
      error: `"${id}" is pinned, and on a shape that is a FULL lock: nothing moves, resizes or changes until it is unpinned. Send place_node with pinned:false and nothing else, then send the change. Put the two calls in one \`apply\` and the human still gets one undo step.`,
      long: true,
    };
  }
  const merged = { ...shape };
  for (const f of given)
    merged[f] =
      f === 'color'
        ? args.color.trim().toLowerCase() || null
        : f === 'pinned' || f === 'above'
          ? args[f] === true
          : args[f];
  const next = cleanShape(merged, id);
  if (SHAPE_ROWS.every((f) => same(next[f], shape[f]))) return { ok: true, id, changed: [] };
  next.updatedAt = model.nowIso();
  doc.shapes[id] = next;
  return { ok: true, id, changed: [id] };
}

function place_node(args, { doc }) {
  const id = args.id.trim();
  if (own(doc.nodes, id)) return placeCard(args, doc, id);
  return placeShape(args, doc, id);
}

// ---------------------------------------------------------------- structure

function move_node(args, { doc }) {
  const id = args.id.trim();
  const to = args.newParentId.trim();
  if (!own(doc.nodes, id)) return { ok: false, error: `There is no node "${id}" to move.` };
  if (!own(doc.nodes, to)) return { ok: false, error: `There is no node "${to}" to move it under.` };
  if (id === to) return { ok: false, error: `Moving "${id}" under "${to}" would put a branch inside itself.` };
  if (model.companionsOf(doc, id).includes(to)) {
    return {
      ok: false,
      error: `"${id}" and "${to}" are companions, and a card cannot be both a child and a companion of the same card. Call set_companion with linked:false on the two of them first, then move it.`,
    };
  }
  if (!model.reparent(doc, id, to)) return { ok: false, error: 'The move was refused.' };
  return { ok: true, id, changed: [id, to] };
}

function delete_subtree(args, { doc }) {
  const id = args.id.trim();
  const node = own(doc.nodes, id);
  if (!node) return { ok: false, error: `There is no node "${id}" to delete.` };
  const roots = Array.isArray(doc.roots) ? doc.roots : [];
  const isRoot = node.parentId === null || node.parentId === undefined;
  if (isRoot && roots.length <= 1)
    return {
      ok: false,
      error: "That is the board's only root. Deleting it would leave an empty board; add another root first.",
    };
  const parentId = isRoot ? null : node.parentId;
  const removed = model.removeSubtree(doc, id);
  return { ok: true, id, removed: removed.length, changed: parentId ? [parentId] : [] };
}

function insert_shape(args, { doc }) {
  const called = shapeName(args.shape);
  const style = colourRefusal(args, args.shape, called);
  if (style) return { ok: false, error: style, long: true };
  const options = { shape: args.shape, x: args.x, y: args.y, w: 160, h: 120, border: 2 };
  for (const f of ['w', 'h', 'border', 'rotation', 'above']) if (has(args, f)) options[f] = args[f];
  if (has(args, 'color')) options.color = args.color.trim().toLowerCase() || null;
  const shape = model.makeShape(doc, options);
  return { ok: true, id: shape.id, changed: [] };
}

function delete_shape(args, { doc }) {
  const id = args.id.trim();
  if (own(doc.nodes, id))
    return {
      ok: false,
      error: `"${id}" is a card, not an inserted shape, and delete_shape removes shapes only. Deleting a card takes its children with it, so it has its own verb: delete_subtree.`,
    };
  if (!model.removeShape(doc, id))
    return {
      ok: false,
      error: `There is no shape "${id}" to delete. INS ids are issued once and never reused, so a deleted shape's id stays gone — read_board lists the shapes there are.`,
    };
  return { ok: true, id, changed: [] };
}

function set_collapsed(args, { doc }) {
  const id = args.id.trim();
  const node = own(doc.nodes, id);
  if (!node) return { ok: false, error: `There is no node "${id}".` };
  node.collapsed = args.collapsed === true;
  stamp(node);
  return { ok: true, id, changed: [id] };
}

// ---------------------------------------------------------------- colour

function colour_child_lines(args, { doc }) {
  const id = args.id.trim();
  if (!own(doc.nodes, id)) return { ok: false, error: `There is no node "${id}" whose child lines could be coloured.` };
  if (has(args, 'colour') && has(args, 'hex'))
    return {
      ok: false,
      error: 'You sent both `colour` and `hex`. Send one: `colour` for a named swatch, `hex` for anything else.',
    };
  if (!has(args, 'colour') && !has(args, 'hex'))
    return {
      ok: false,
      error:
        'Name a colour. `colour` takes one of accent, state-danger, state-ok, state-dirty, text-muted, default, or send `hex` like #4488ff.',
    };
  let value;
  if (has(args, 'colour')) value = args.colour === 'default' ? null : args.colour;
  else {
    value = args.hex.trim().toLowerCase();
    if (!HEX_RE.test(value))
      return {
        ok: false,
        error: `"${args.hex}" is not a hex colour. Write it #rgb or #rrggbb, or name one of accent, state-danger, state-ok, state-dirty, text-muted, default in \`colour\` instead.`,
      };
  }
  const kids = childLineIds(doc, [id]);
  if (!kids.length)
    return {
      ok: false,
      error: `"${id}" has no children, so there are no lines to colour. This only ever touches a node's own children — to reach deeper, call it again on each parent further down.`,
    };
  const changed = [];
  for (const kid of kids) if (model.setField(doc, kid, 'edgeColor', value)) changed.push(kid);
  const total = kids.length;
  const said = changed.length
    ? `Coloured ${changed.length} of the ${total} ${plural(total, 'line')} to ${id}'s own children.`
    : `Those ${total} ${total === 1 ? 'line was' : 'lines were'} already that colour, so nothing changed.`;
  return { ok: true, id, changed, count: changed.length, said };
}

function auto_colour(args, { doc, seat }) {
  const id = args.id.trim();
  const plan = own(doc.nodes, id) ? autoColourPlan(doc, id, seat.surfaces ?? liveSurfaces()) : [];
  if (!plan.length)
    return {
      ok: false,
      error: `"${id}" has nothing under it, so there are no branches to colour. Auto colour gives each branch BELOW a node its own colour — name a node that has children.`,
    };
  const changed = [];
  for (const [nodeId, hex] of plan) {
    const a = model.setField(doc, nodeId, 'color', hex);
    const b = model.setField(doc, nodeId, 'edgeColor', hex);
    if (a || b) changed.push(nodeId);
  }
  const said = changed.length
    ? `Coloured ${changed.length} ${plural(changed.length, 'card')} under ${id}, one colour per branch.`
    : `Everything under ${id} was already wearing those colours, so nothing changed.`;
  return { ok: true, id, changed, count: changed.length, said };
}

// ---------------------------------------------------------------- notes

function remember(args, { doc }) {
  const id = trimmed(args.id);
  const scope = ['node', 'board', 'branch'].includes(args.scope) ? args.scope : id !== '' ? 'node' : 'board';
  const input = { body: args.body, title: args.title, tags: args.tags, author: 'ai' };
  const empty = { ok: false, error: 'That note had no usable body once control characters were stripped.' };
  if (scope === 'branch') {
    if (!own(doc.nodes, id))
      return {
        ok: false,
        error: `A branch note needs the id of a node that exists. "${id || '(none)'}" is not on this board.`,
      };
    const plan = planBranchMemory(doc, id);
    if (plan.nodeIds.length > BRANCH_NOTE_CAP) {
      return {
        ok: false,
        error: `That branch has ${plan.nodeIds.length} nodes, and a branch note is copied onto every one of them; ${BRANCH_NOTE_CAP} is the most one call writes. Name a smaller branch, or write one board note instead.`,
      };
    }
    const written = applyAddMemoryToNodes(doc, plan.nodeIds, input);
    if (!written.length) return empty;
    return { ok: true, scope: 'branch', count: written.length, changed: plan.nodeIds.slice(0, written.length) };
  }
  if (scope === 'node' && !own(doc.nodes, id))
    return { ok: false, error: `A node note needs the id of a node that exists. "${id}" is not on this board.` };
  const record = applyAddMemory(doc, { ...input, scope, nodeId: scope === 'board' ? '*' : id });
  if (!record) return empty;
  return { ok: true, memoryId: record.id, scope, changed: scope === 'board' ? [] : [id] };
}

function forget(args, { doc }) {
  const id = args.memoryId.trim();
  if (!memoryById(doc, id) || !applyDeleteMemory(doc, id))
    return { ok: false, error: `There is no memory note called "${id}".` };
  return { ok: true, memoryId: id, changed: [] };
}

// ---------------------------------------------------------------- links and companions

function attach_link(args, { doc, seat }) {
  const refused = reachRefusal('web');
  if (refused) return refused;
  const id = args.id.trim();
  const node = own(doc.nodes, id);
  if (!node) return { ok: false, error: `There is no node "${id}" to attach to.` };
  const url = args.url.trim();
  if (!/^https?:\/\//i.test(url)) {
    return {
      ok: false,
      error: `"${url.slice(0, 80)}" is not a web link — an attachment entry holds an http:// or https:// address. The paperclip that holds a FILE is theirs to add, from their own button. The board card is yours: use add_media_from_file, which copies the bytes in.`,
    };
  }
  const name = trimmed(args.name) || nameOfAddress(url) || url;
  const before = Array.isArray(node.attach) ? node.attach : [];
  const next = cleanField('attach', [...before, { name, href: url, kind: 'link', size: 0 }]);
  if (next.length !== before.length + 1)
    return { ok: false, error: 'That attachment was refused by the card — it may already carry the maximum number.' };
  node.attach = next;
  stamp(node);
  return { ok: true, id, changed: [id] };
}

function nameOfAddress(href) {
  try {
    const url = new URL(href);
    const segs = url.pathname.split('/').filter(Boolean);
    const last = segs.length ? decodeURIComponent(segs[segs.length - 1]).trim() : '';
    return (last || url.hostname).slice(0, 120);
  } catch {
    return '';
  }
}

function set_companion(args, { doc }) {
  const a = args.id.trim();
  const b = args.otherId.trim();
  for (const id of [a, b]) if (!own(doc.nodes, id)) return { ok: false, error: `There is no node "${id}".` };
  if (a === b) return { ok: false, error: 'A card cannot be its own companion.' };
  if (args.linked === true) {
    if (model.isParentChildPair(doc, a, b))
      return {
        ok: false,
        error: `"${a}" and "${b}" are already parent and child. A companion link is for two cards that are NOT one under the other — they would be wearing two cables saying two different things.`,
      };
    if (!model.linkCompanion(doc, a, b)) return { ok: false, error: `"${a}" and "${b}" are already companions.` };
  } else if (!model.unlinkCompanion(doc, a, b))
    return { ok: false, error: `"${a}" and "${b}" are not companions, so there was nothing to unlink.` };
  return { ok: true, id: a, changed: [a, b] };
}

// ---------------------------------------------------------------- layout

function arrange(args, { doc, seat }) {
  const id = trimmed(args.id);
  if (!seat.turnOpen) return unaskedLayout('Arranging', { seat, tidyId: id ? 'tidyBranch' : 'tidyBoard' });
  if (!validLayoutMode(args.mode))
    return { ok: false, error: `"${args.mode}" is not a layout shape. Accepted: ${LAYOUT_MODES.join(', ')}.` };
  if (id && !own(doc.nodes, id)) return { ok: false, error: `There is no node "${id}" to arrange.` };
  let patches;
  try {
    const options = { spacing: resolveSpacing(doc.settings?.nodeSpacing), measure: seat.renderer?.measure };
    patches = id ? organizeBranch(doc, id, args.mode, options) : layoutBoard(doc, args.mode, options);
  } catch (e) {
    return { ok: false, error: `That layout could not be computed: ${messageOf(e).slice(0, 120)}` };
  }
  const entries = patches instanceof Map ? [...patches] : Object.entries(patches ?? {});
  const moved = entries
    .filter(
      ([nodeId, p]) =>
        own(doc.nodes, nodeId) &&
        p &&
        (Math.round(p.x) !== doc.nodes[nodeId].x || Math.round(p.y) !== doc.nodes[nodeId].y),
    )
    .map(([nodeId]) => nodeId);
  if (!moved.length && stagedModeOf(doc) === args.mode) {
    return {
      ok: true,
      changed: [],
      said: `${id ? 'That branch' : 'The board'} is already tidy in ${args.mode} — nothing moved.`,
    };
  }
  if (!doc.settings || typeof doc.settings !== 'object') doc.settings = {};
  doc.settings.layoutMode = args.mode;
  writePatches(doc, patches);
  return { ok: true, id: id || undefined, changed: moved };
}

// ---------------------------------------------------------------- media cards

const NOT_PREPARED = {
  add_media_from_file:
    'Nothing was read from that path. A file has to be fetched before the board can hold it, and that did not happen.',
  add_media: 'Nothing was downloaded from that address, so there is nothing to put on the board.',
  screenshot_board:
    'No picture was rendered, so there is nothing to put on the board. Ask for one screenshot at a time — two identical requests in one turn share a render, and the second finds it already used.',
};

export function sourceKeyOf(entry, args) {
  if (entry.prepare === 'capture') return captureKey(args);
  if (entry.prepare === 'media-file') return `file:${String(args.path ?? '')}`;
  return `url:${String(args.url ?? '')}`;
}

function mediaCard(name) {
  return (args, { doc, seat, prepared }) => {
    const key = sourceKeyOf(
      { prepare: name === 'screenshot_board' ? 'capture' : name === 'add_media' ? 'media-download' : 'media-file' },
      args,
    );
    const ready = prepared.get(key);
    prepared.delete(key);
    if (!ready) return { ok: false, error: NOT_PREPARED[name] };
    const parentId = trimmed(args.parentId);
    if (parentId && !own(doc.nodes, parentId))
      return { ok: false, error: `There is no node "${parentId}" to add this under.` };
    const source =
      name === 'add_media_from_file'
        ? String(args.path ?? '')
            .split(/[\\/]/)
            .pop()
        : name === 'add_media'
          ? nameOfAddress(String(args.url ?? ''))
          : '';
    const text = trimmed(args.text) || ready.name || source || ready.type;
    let node;
    try {
      node = newCard(
        doc,
        parentId || null,
        { type: ready.type, text, payload: ready.payload, body: ready.body },
        seat.renderer,
      );
    } catch {
      return { ok: false, error: 'The card could not be created.' };
    }
    if (ready.type === 'image' && ready.payload?.assetRef) {
      seat.notePicture({
        nodeId: node.id,
        assetRef: ready.payload.assetRef,
        kind: 'image',
        mime: ready.payload.mime ?? '',
        label: oneLine(text, 200) || 'picture',
      });
    }
    return {
      ok: true,
      id: node.id,
      changed: parentId ? [node.id, parentId] : [node.id],
      said: [ready.said, ready.warning].filter(Boolean).join(' '),
    };
  };
}

// ---------------------------------------------------------------- preparations (before the wave)

async function mediaModule(seat) {
  const fixed = { captureBlob, ...seat.media };
  if (fixed.importLocalFile && fixed.putBytes && fixed.payloadFor && fixed.videoEmbedUrl) return fixed;
  return {
    ...(await import('../media/media-store.js')),
    ...(await import('../media/media.js')),
    ...(await import('../media/media-url.js')),
    ...fixed,
  };
}

function nodeTypeOf(kind) {
  return kind === 'audio' ? 'voice' : kind;
}

async function storedPayload(m, stored, name, url) {
  const type = nodeTypeOf(stored.kind);
  if (!['image', 'video', 'pdf', 'voice'].includes(type)) return null;
  const ref = stored.ref ?? stored.assetRef;
  const payload = await m.payloadFor(
    type,
    { ref, kind: stored.kind, mime: stored.mime, byteLength: stored.byteLength },
    name,
    url,
  );
  return { type, payload };
}

export async function runPreparation(kind, args, { seat, doc }) {
  const m = await mediaModule(seat);
  if (kind === 'media-file') {
    const refused = reachRefusal('local');
    if (refused) return refused;
    const path = String(args.path ?? '').trim();
    const got = await m.importLocalFile(path);
    if (!got || got.ok === false)
      return { ok: false, error: got?.reason ?? got?.sentence ?? 'That file could not be added.' };
    const name = path.split(/[\\/]/).pop() || path;
    const made = await storedPayload(m, got, name, null);
    if (!made) return { ok: false, error: `The board has no card that shows ${got.kind} files.` };
    return { ok: true, ...made, said: '', warning: got.warning ?? '' };
  }
  if (kind === 'media-download') {
    const refused = reachRefusal('download');
    if (refused) return refused;
    const url = String(args.url ?? '').trim();
    const text = trimmed(args.text);
    if (m.videoEmbedUrl(url)) {
      const check = m.checkMediaUrl(url);
      if (!check.ok) return { ok: false, error: check.text };
      return {
        ok: true,
        type: 'video',
        payload: m.urlPayloadFor('video', check.url, text || check.url),
        body: check.url,
        said: 'That address is a video page this app is allowed to embed, so the card holds the link and plays it in a sandboxed frame. Nothing was downloaded and no copy is stored in the board.',
        warning: '',
      };
    }
    const got = await m.importFromDownload(url);
    if (!got || got.ok === false)
      return { ok: false, error: got?.reason ?? got?.sentence ?? 'That address could not be downloaded.' };
    const finalUrl = got.finalUrl || url;
    const made = await storedPayload(m, got, text || finalUrl, null);
    if (!made) return { ok: false, error: `The board has no card that shows ${got.kind} files.` };
    const warning = [got.warning, finalUrl !== url ? `That address redirected to ${finalUrl}.` : '']
      .filter(Boolean)
      .join(' ');
    return { ok: true, ...made, said: '', warning };
  }
  // capture
  let plan;
  try {
    plan = await m.captureBlob(doc, seat.renderer?.measure, args);
  } catch (e) {
    return {
      ok: false,
      error: `The board could not be turned into a picture here — ${messageOf(e).slice(0, 200)}`,
    };
  }
  if (!plan || plan.ok === false) return plan ?? { ok: false, error: 'No picture was rendered.' };
  const bytes = new Uint8Array(await plan.blob.arrayBuffer());
  const stored = await m.putBytes(bytes, 'image/png');
  if (!stored || stored.ok === false) return { ok: false, error: stored?.reason ?? 'The picture could not be stored.' };
  let url = null;
  try {
    url = typeof URL.createObjectURL === 'function' ? URL.createObjectURL(plan.blob) : null;
  } catch {
    url = null;
  }
  try {
    const made = await storedPayload(m, { ...stored, kind: 'image' }, plan.name, url);
    if (!made)
      return { ok: false, error: 'The board has no card that shows a picture, so the screenshot had nowhere to land.' };
    return { ok: true, ...made, name: plan.name, said: plan.said, warning: stored.warning ?? '' };
  } finally {
    if (url) URL.revokeObjectURL(url);
  }
}

export const EDIT_TOOLS = Object.freeze({
  add_node,
  add_root_node,
  make_root,
  edit_node,
  place_node,
  move_node,
  delete_subtree,
  insert_shape,
  delete_shape,
  set_collapsed,
  colour_child_lines,
  auto_colour,
  remember,
  forget,
  attach_link,
  set_companion,
  arrange,
  add_media: mediaCard('add_media'),
  add_media_from_file: mediaCard('add_media_from_file'),
  screenshot_board: mediaCard('screenshot_board'),
});
