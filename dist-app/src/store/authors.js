// Whose a step is, and carrying one step past another's. The person and each invited AI undo
// their own edits only: with agents editing the board, the person's Ctrl+Z must not take back
// whatever an agent happened to commit last. So an author's step is carried over the later steps
// of others before it is taken back, which works when the two touched different things, or
// different fields of one card (a rename under an agent's added child, say).
//
// `swapSteps` answers the two steps the other way round: for a lower step L (s0 to s1) and an
// upper step U (s1 to s2), U' (s0 to s0') and L' (s0' to s2), so laying U' then L' leaves the
// board as L then U did. Null when they do not part cleanly: both changed one field, one added
// or removed a card the other changed, or a step reordered the whole map of cards.

import { hasOwn, isPlainObject } from '../model/schema.js';
import { countsOf, deepEqual, op } from './change.js';
import { deepFreeze } from './draft.js';

/** The author of a step: an invited AI's owner text, or null for the person. */
export function authorOf(entry) {
  return typeof entry?.by === 'string' && entry.by !== '' ? entry.by : null;
}

// Fields either step may both write: the later value stands (a change time, an id counter that
// must stay ahead of every id handed out).
const LATEST = new Set(['updatedAt', 'nextId', 'nextInsId']);
// Lists of ids merged by what each step put in and took out.
const ID_LISTS = new Set(['kids', 'roots']);

const CONFLICT = Symbol('conflict');

function sameAt(x, y, key) {
  const hx = hasOwn(x, key);
  if (hx !== hasOwn(y, key)) return false;
  return !hx || x[key] === y[key] || deepEqual(x[key], y[key]);
}

function without(list, gone) {
  return list.filter((id) => !gone.has(id));
}

function sameList(a, b) {
  return a.length === b.length && a.every((v, i) => v === b[i]);
}

// The id list a held, with what the upper step did to b (giving c) done to it instead.
function mergeIds(a, b, c) {
  if (![a, b, c].every((l) => Array.isArray(l) && l.every((id) => typeof id === 'string'))) return CONFLICT;
  const [sa, sb, sc] = [new Set(a), new Set(b), new Set(c)];
  const lowerTouched = new Set([...b.filter((id) => !sa.has(id)), ...a.filter((id) => !sb.has(id))]);
  const upAdded = new Set(c.filter((id) => !sb.has(id)));
  const upRemoved = new Set(b.filter((id) => !sc.has(id)));
  for (const id of [...upAdded, ...upRemoved]) if (lowerTouched.has(id)) return CONFLICT;
  // A step that reordered what it kept is not a set of adds and removes.
  if (!sameList(without(c, upAdded), without(b, upRemoved))) return CONFLICT;
  if (!sameList(without(b, lowerTouched), without(a, lowerTouched))) return CONFLICT;
  const out = without(a, upRemoved);
  c.forEach((id, i) => {
    if (!upAdded.has(id)) return;
    let at = 0;
    for (let j = i - 1; j >= 0; j--) {
      const k = out.indexOf(c[j]);
      if (k >= 0) {
        at = k + 1;
        break;
      }
    }
    out.splice(at, 0, id);
  });
  return out;
}

// a with the upper step's change (b to c) laid on it, field by field; `depth` 1 goes one level
// into a map of records (the shapes), each taken whole.
function mergeRecord(a, b, c, depth = 0) {
  if (!isPlainObject(a) || !isPlainObject(b) || !isPlainObject(c)) return CONFLICT;
  const out = {};
  const keys = new Set([...Object.keys(a), ...Object.keys(b), ...Object.keys(c)]);
  for (const key of keys) {
    const upper = !sameAt(b, c, key);
    if (!upper) {
      if (hasOwn(a, key)) out[key] = a[key];
      continue;
    }
    if (sameAt(a, b, key) || LATEST.has(key)) {
      if (hasOwn(c, key)) out[key] = c[key];
      continue;
    }
    if (!(hasOwn(a, key) && hasOwn(b, key) && hasOwn(c, key))) return CONFLICT;
    const merged = ID_LISTS.has(key)
      ? mergeIds(a[key], b[key], c[key])
      : depth > 0
        ? mergeRecord(a[key], b[key], c[key], depth - 1)
        : CONFLICT;
    if (merged === CONFLICT) return CONFLICT;
    out[key] = merged;
  }
  return out;
}

const FIELD_DEPTH = Object.freeze({ settings: 0, shapes: 1 });

function mergeField(key, a, b, c) {
  if (ID_LISTS.has(key)) return mergeIds(a, b, c);
  if (hasOwn(FIELD_DEPTH, key)) return mergeRecord(a, b, c, FIELD_DEPTH[key]);
  return CONFLICT;
}

// Swaps the operations of one map (cards or top-level fields); false on a conflict.
function swapOps(lowerOps, upperOps, merge, outLower, outUpper) {
  for (const id of Object.keys(upperOps)) {
    const u = upperOps[id];
    if (!hasOwn(lowerOps, id)) {
      outUpper[id] = u;
      continue;
    }
    const l = lowerOps[id];
    if (!(l.hasBefore && l.hasAfter && u.hasBefore && u.hasAfter)) return false;
    const moved = merge(id, l.before, l.after, u.after);
    if (moved === CONFLICT) return false;
    const between = deepFreeze(moved);
    outUpper[id] = op(true, l.before, true, between);
    outLower[id] = op(true, between, true, u.after);
  }
  for (const id of Object.keys(lowerOps)) if (!hasOwn(outLower, id)) outLower[id] = lowerOps[id];
  return true;
}

function deltaOf(nodes, fields, moves) {
  const delta = { nodes, fields };
  if (moves) delta.moves = moves;
  return delta;
}

/**
 * The two steps' deltas the other way round, {upper, lower}: `upper` laid first, then `lower`,
 * leave the board as `lower` then `upper` did. Null when they do not part cleanly.
 */
export function swapSteps(lower, upper) {
  if (lower.order || upper.order) return null;
  const nodes = [Object.create(null), Object.create(null)];
  const fields = [Object.create(null), Object.create(null)];
  const card = (_id, a, b, c) => mergeRecord(a, b, c);
  if (!swapOps(lower.nodes, upper.nodes, card, nodes[0], nodes[1])) return null;
  if (!swapOps(lower.fields, upper.fields, mergeField, fields[0], fields[1])) return null;
  return {
    upper: deltaOf(nodes[1], fields[1], upper.moves),
    lower: deltaOf(nodes[0], fields[0], lower.moves),
  };
}

/**
 * A step's card and field operations backwards, to carry a later redo step over a new commit.
 * Its key moves are left out: only the operations are swapped, never laid on the board.
 */
export function invertOps(delta) {
  const flip = (ops) => {
    const out = Object.create(null);
    for (const id of Object.keys(ops)) {
      const o = ops[id];
      out[id] = op(o.hasAfter, o.after, o.hasBefore, o.before);
    }
    return out;
  };
  const out = { nodes: flip(delta.nodes), fields: flip(delta.fields) };
  if (delta.order) out.order = delta.order;
  return out;
}

/** A step entry with a new delta (and parent). */
export function withDelta(entry, delta, parent = entry.parent) {
  return { ...entry, parent, counts: countsOf(delta), delta: deepFreeze(delta) };
}
