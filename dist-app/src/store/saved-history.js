// The undo history read back from a file: every step cleaned as the load
// cleans a board, and the test a step read this way must pass before it is
// kept on the board, since a file may hold anything.

import { cleanNode, cleanSettings, cleanNodeMemory, identityShapeError } from '../model/cleaners.js';
import {
  cleanIdList,
  isNodeId,
  cleanShape,
  cleanText,
  cleanColor,
  copyKept,
  hasOwn,
  idMap,
  isPlainObject,
  own,
} from '../model/schema.js';
import { NON_HISTORIC, countsOf, nodesMapOf, op } from './change.js';
import { deepFreeze } from './draft.js';

export function wholeOr(value, fallback) {
  return typeof value === 'number' && Number.isSafeInteger(value) ? value : fallback;
}

const FIELD_CLEANERS = Object.freeze({
  roots: (v) => cleanIdList(v),
  settings: (v) => cleanSettings(v),
  nodeMemory: (v) => cleanNodeMemory(v).value,
  companions: (v) =>
    (Array.isArray(v) ? v : [])
      .filter((link) => Array.isArray(link) && typeof link[0] === 'string' && typeof link[1] === 'string')
      .map((link) =>
        link.length > 2 && cleanColor(link[2]) ? [link[0], link[1], cleanColor(link[2])] : [link[0], link[1]],
      ),
  shapes: (v) => {
    const out = {};
    if (isPlainObject(v))
      for (const id of Object.keys(v)) {
        const shape = cleanShape(v[id], id);
        if (shape) out[id] = shape;
      }
    return out;
  },
});

// A delta read from a file, with every value cleaned as the load cleans it;
// null when it cannot be used at all.
function cleanDelta(raw) {
  if (!isPlainObject(raw)) return null;
  const delta = { nodes: idMap(), fields: idMap() };
  const nodes = isPlainObject(raw.nodes) ? raw.nodes : {};
  for (const id of Object.keys(nodes)) {
    const o = nodes[id];
    if (!isPlainObject(o) || !isNodeId(id)) return null;
    const hb = o.hasBefore === true;
    const ha = o.hasAfter === true;
    if (!hb && !ha) continue;
    delta.nodes[id] = op(hb, hb ? cleanNode(o.before, id) : null, ha, ha ? cleanNode(o.after, id) : null);
  }
  const fields = isPlainObject(raw.fields) ? raw.fields : {};
  for (const key of Object.keys(fields)) {
    const o = fields[key];
    if (!isPlainObject(o) || key === 'nodes' || NON_HISTORIC.has(key)) return null;
    const clean = (value) => {
      if (key === 'identity') return identityShapeError(value) ? undefined : copyKept(value).value;
      if (hasOwn(FIELD_CLEANERS, key)) return FIELD_CLEANERS[key](value);
      return copyKept(value).value;
    };
    const before = o.hasBefore === true ? clean(o.before) : null;
    const after = o.hasAfter === true ? clean(o.after) : null;
    if (before === undefined || after === undefined) return null;
    if (o.hasBefore !== true && o.hasAfter !== true) continue;
    delta.fields[key] = op(o.hasBefore === true, before, o.hasAfter === true, after);
  }
  if (raw.moves !== undefined && raw.moves !== null) {
    const moves = cleanMoves(raw.moves);
    if (!moves) return null;
    if (moves.length > 0) delta.moves = moves;
  }
  if (raw.order !== undefined && raw.order !== null) {
    if (!isPlainObject(raw.order) || !Array.isArray(raw.order.before) || !Array.isArray(raw.order.after)) return null;
    delta.order = { before: cleanIdList(raw.order.before), after: cleanIdList(raw.order.after) };
  }
  return delta;
}

function cleanMoves(raw) {
  if (!Array.isArray(raw)) return null;
  const moves = [];
  for (const move of raw) {
    if (!Array.isArray(move) || !isNodeId(move[1])) return null;
    if (move[0] === '+') moves.push(['+', move[1]]);
    else if (move[0] === '-' && (move[2] === null || isNodeId(move[2]))) moves.push(['-', move[1], move[2]]);
    else return null;
  }
  return moves;
}

export function cleanEntry(raw) {
  if (!isPlainObject(raw)) return null;
  const seq = wholeOr(raw.seq, 0);
  if (seq < 1) return null;
  const delta = cleanDelta(raw.delta);
  if (!delta) return null;
  const parent = raw.parent === null ? null : wholeOr(raw.parent, null);
  const entry = {
    seq,
    parent,
    label: cleanText(raw.label, 200),
    at: cleanText(raw.at, 40),
    rev: Math.max(0, wholeOr(raw.rev, 0)),
    counts: countsOf(delta),
    delta: deepFreeze(delta),
  };
  // Whose the step is: an invited AI's steps stay out of the person's undo after a reload too.
  const by = cleanText(raw.by, 200);
  if (by) entry.by = by;
  return entry;
}

// The first way the document's tree is unsound, or null: every card must be
// reached from the roots exactly once, through a list whose owner it names as
// its parent. Linear and iterative.
export function treeFault(doc) {
  const nodes = nodesMapOf(doc);
  const ids = Object.keys(nodes);
  for (const id of ids) {
    const node = nodes[id];
    if (!isPlainObject(node) || node.id !== id || !Array.isArray(node.kids)) return `card ${id} is malformed`;
    for (const kid of node.kids) if (own(nodes, kid)?.parentId !== id) return `card ${id} lists a stranger`;
  }
  const roots = Array.isArray(doc.roots) ? doc.roots : [];
  const seen = new Set();
  const stack = [];
  for (const id of roots) {
    if (own(nodes, id)?.parentId !== null) return `root ${id} is not a root`;
    stack.push(id);
  }
  while (stack.length) {
    const id = stack.pop();
    if (seen.has(id)) return `card ${id} is reached twice`;
    seen.add(id);
    for (const kid of nodes[id].kids) stack.push(kid);
  }
  return seen.size === ids.length ? null : 'a card is not reached from any root';
}
