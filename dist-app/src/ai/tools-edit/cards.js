// The tools that make, edit, move and remove cards and shapes, and fold a branch.
import * as model from '../../model/model.js';
import { cleanField, cleanDue, shapeName } from '../../model/schema.js';
import { cleanText } from '../errors.js';
import { own, has, stamp, newCard } from './common.js';
import { colourRefusal } from './place.js';

// ---------------------------------------------------------------- cards

export function add_node(args, { doc, seat }) {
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

export function add_root_node(args, { doc, seat }) {
  const node = newCard(
    doc,
    null,
    { type: args.type === 'comment' ? 'comment' : 'concept', text: cleanText(args.text, 4000) },
    seat?.renderer,
  );
  return { ok: true, id: node.id, changed: [node.id] };
}

export function make_root(args, { doc }) {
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

export function edit_node(args, { doc }) {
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

// ---------------------------------------------------------------- structure

export function move_node(args, { doc }) {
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

export function delete_subtree(args, { doc }) {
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

export function insert_shape(args, { doc }) {
  const called = shapeName(args.shape);
  const style = colourRefusal(args, args.shape, called);
  if (style) return { ok: false, error: style, long: true };
  const options = { shape: args.shape, x: args.x, y: args.y, w: 160, h: 120, border: 2 };
  for (const f of ['w', 'h', 'border', 'rotation', 'above']) if (has(args, f)) options[f] = args[f];
  if (has(args, 'color')) options.color = args.color.trim().toLowerCase() || null;
  const shape = model.makeShape(doc, options);
  return { ok: true, id: shape.id, changed: [] };
}

export function delete_shape(args, { doc }) {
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

export function set_collapsed(args, { doc }) {
  const id = args.id.trim();
  const node = own(doc.nodes, id);
  if (!node) return { ok: false, error: `There is no node "${id}".` };
  node.collapsed = args.collapsed === true;
  stamp(node);
  return { ok: true, id, changed: [id] };
}
