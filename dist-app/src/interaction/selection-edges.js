// Line keys: names for a tree line ("tree:" + child id) and a companion line
// ("companion:" + the smaller id + ":" + the larger), their parsing and their
// resolution against a board, and the tint stored on a companion link.
// A card id containing ":" cannot be named by a line key.

import { cleanColor } from '../model/schema.js';

export const TREE_EDGE = 'tree';
export const COMPANION_EDGE = 'companion';

const isId = (v) => typeof v === 'string' && v !== '';

function nodeOf(doc, id) {
  const nodes = doc && typeof doc === 'object' ? doc.nodes : null;
  if (!nodes || typeof nodes !== 'object' || !Object.hasOwn(nodes, id)) return null;
  const n = nodes[id];
  return n && typeof n === 'object' ? n : null;
}

function companionsOf(doc) {
  return doc && typeof doc === 'object' && Array.isArray(doc.companions) ? doc.companions : [];
}

function findLink(doc, a, b) {
  return (
    companionsOf(doc).find((l) => Array.isArray(l) && ((l[0] === a && l[1] === b) || (l[0] === b && l[1] === a))) ??
    null
  );
}

/** The key of the line from a child to its parent; null without a usable id. */
export function treeEdgeKey(childId) {
  return isId(childId) && !childId.includes(':') ? `${TREE_EDGE}:${childId}` : null;
}

/** The key of the companion line between two cards, smaller id first; null for a bad pair. */
export function companionEdgeKey(a, b) {
  if (!isId(a) || !isId(b) || a === b || a.includes(':') || b.includes(':')) return null;
  return a < b ? `${COMPANION_EDGE}:${a}:${b}` : `${COMPANION_EDGE}:${b}:${a}`;
}

/** {type "tree", childId} or {type "companion", aId, bId}; null for anything that is no key. */
export function parseEdgeKey(key) {
  if (typeof key !== 'string') return null;
  const parts = key.split(':');
  if (parts[0] === TREE_EDGE && parts.length === 2 && parts[1]) return { type: TREE_EDGE, childId: parts[1] };
  if (parts[0] === COMPANION_EDGE && parts.length === 3 && parts[1] && parts[2] && parts[1] < parts[2]) {
    return { type: COMPANION_EDGE, aId: parts[1], bId: parts[2] };
  }
  return null;
}

const visible = (isVisible, id) => typeof isVisible !== 'function' || !!isVisible(id);

/** The line a key names on this board, or null when it does not resolve (or an end is hidden). */
export function resolveEdgeKey(doc, key, isVisible) {
  const parsed = parseEdgeKey(key);
  if (!parsed) return null;
  if (parsed.type === TREE_EDGE) {
    const child = nodeOf(doc, parsed.childId);
    const parentId = child?.parentId;
    if (!isId(parentId) || !nodeOf(doc, parentId)) return null;
    if (!visible(isVisible, parsed.childId) || !visible(isVisible, parentId)) return null;
    return { type: TREE_EDGE, key, childId: parsed.childId, parentId };
  }
  const { aId, bId } = parsed;
  if (!nodeOf(doc, aId) || !nodeOf(doc, bId) || !findLink(doc, aId, bId)) return null;
  if (!visible(isVisible, aId) || !visible(isVisible, bId)) return null;
  return { type: COMPANION_EDGE, key: companionEdgeKey(aId, bId), aId, bId };
}

/** The canonical keys among `keys` that resolve. */
export function pruneEdgeKeys(doc, keys, isVisible) {
  const out = new Set();
  for (const key of keys ?? []) {
    const line = resolveEdgeKey(doc, key, isVisible);
    if (line) out.add(line.key);
  }
  return out;
}

/** Every resolvable tree line, in the board's order of cards. */
export function allEdgeKeys(doc, isVisible) {
  const nodes = doc && typeof doc === 'object' && doc.nodes && typeof doc.nodes === 'object' ? doc.nodes : {};
  const out = [];
  for (const id of Object.keys(nodes)) {
    // what resolveEdgeKey checks of a tree key, without writing and parsing it first
    const key = treeEdgeKey(id);
    const parentId = key ? nodeOf(doc, id)?.parentId : null;
    if (!isId(parentId) || !nodeOf(doc, parentId)) continue;
    if (visible(isVisible, id) && visible(isVisible, parentId)) out.push(key);
  }
  return out;
}

/** The tree lines whose child and parent are both in `ids`. */
export function edgeKeysWithin(doc, ids, isVisible) {
  const set = ids instanceof Set ? ids : new Set(ids ?? []);
  const out = [];
  for (const id of set) {
    const key = treeEdgeKey(id);
    const line = key ? resolveEdgeKey(doc, key, isVisible) : null;
    if (line && set.has(line.parentId)) out.push(key);
  }
  return out;
}

/** The tint on the link between a and b (cleaned), or null. */
export function companionColorOf(board, a, b) {
  const link = findLink(board, a, b);
  return link && link.length > 2 ? cleanColor(link[2]) : null;
}

/** Sets or clears the link's tint; true when the link changed. */
export function setCompanionColor(board, a, b, value) {
  const link = findLink(board, a, b);
  if (!link) return false;
  if (value == null || value === '') {
    if (link.length <= 2) return false;
    link.length = 2;
    return true;
  }
  const tint = cleanColor(value);
  if (tint === null || (link.length > 2 && link[2] === tint)) return false;
  link.length = 2;
  link.push(tint);
  return true;
}
