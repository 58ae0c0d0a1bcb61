// Reading a live board safely: its cards map, one card by id, the list a card sits in.
// A value that is not what a board holds reads as nothing, never as a throw.

import { isPlainObject, own } from '../schema.js';

export function nodesOf(doc) {
  return doc && isPlainObject(doc.nodes) ? doc.nodes : null;
}

export function cardOf(doc, id) {
  if (typeof id !== 'string') return null;
  const node = own(nodesOf(doc), id);
  return node && typeof node === 'object' ? node : null;
}

export function listOf(value) {
  return Array.isArray(value) ? value : [];
}

export function sameJson(a, b) {
  return JSON.stringify(a) === JSON.stringify(b);
}

// The list a card sits in: its parent's kids, or the roots.
export function homeListOf(doc, node) {
  if (node.parentId !== null && node.parentId !== undefined) {
    const parent = cardOf(doc, node.parentId);
    return parent ? { parent, list: listOf(parent.kids) } : { parent: null, list: [] };
  }
  if (!Array.isArray(doc.roots)) doc.roots = [];
  return { parent: null, list: doc.roots };
}

export function takeOut(list, id) {
  const i = list.indexOf(id);
  if (i >= 0) list.splice(i, 1);
  return i;
}
