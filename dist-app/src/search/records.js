// The search index: one record per card, with the card's searchable texts normalised once.
//
// A card's place in the tree (its depth and the texts of its ancestors) is not copied into its
// record. Every card has one link {text, norm, parent, depth} that points at its parent's link,
// so the ancestors of every card are shared: a chain of n cards costs n links, not n²/2 texts.
// A record reads its path through its link when asked. Renaming a card changes its one link,
// which every descendant already reads; moving a card re-counts the depths below it.

import { lineToPlain, markdownToPlain } from '../inspector/markdown.js';
import { hasOwn } from '../common/plain.js';

// The most steps of any walk up or down the tree.
export const WALK_GUARD = 4096;
export const UNTITLED = '(untitled)';

/** Searched fields with the weight added to a match's tier; meta has no chip and is always on. */
export const FIELDS = Object.freeze([
  Object.freeze({ key: 'text', weight: 0, chip: 'name' }),
  Object.freeze({ key: 'files', weight: 2, chip: 'files' }),
  Object.freeze({ key: 'body', weight: 4, chip: 'body' }),
  Object.freeze({ key: 'meta', weight: 6, chip: null }),
]);
(function checkFields() {
  const keys = new Set(FIELDS.map((f) => f.key));
  if (keys.size !== FIELDS.length || !keys.has('meta') || FIELDS.some((f) => !Number.isInteger(f.weight))) {
    throw new Error('search: the field table is malformed');
  }
})();

/** A board search cannot read: `field` says where it is malformed. */
export class SearchError extends Error {
  constructor(message, field) {
    super(message);
    this.name = 'SearchError';
    this.field = field;
  }
}

const isObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const str = (v) => (typeof v === 'string' ? v : '');
const MARKS = /[\u0300-\u036f]/g;
const SPACES = /\s+/g;
const NOT_ASCII = /[^\u0000-\u007f]/;

/** Lower case, accents taken off ("é" is "e"), white space runs made one space, trimmed. */
export function normalizeText(value) {
  const text = typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);
  let out = text.toLowerCase();
  // Plain ASCII has nothing to decompose.
  if (NOT_ASCII.test(out)) out = out.normalize('NFD').replace(MARKS, '');
  return out.replace(SPACES, ' ').trim();
}

/** The board as it is when search can read it; otherwise throws `SearchError`. */
export function normalizeBoard(doc) {
  if (!isObject(doc)) throw new SearchError('The board handed to search is not an object.', 'doc');
  if (!isObject(doc.nodes)) throw new SearchError('The board handed to search has no nodes map.', 'doc.nodes');
  if (!Array.isArray(doc.roots)) throw new SearchError('The board handed to search has no roots array.', 'doc.roots');
  for (const id of Object.keys(doc.nodes)) checkNode(doc.nodes, id);
  return doc;
}

function checkNode(nodes, id) {
  const node = nodes[id];
  if (!isObject(node)) throw new SearchError(`Board node "${id}" is not an object.`, `nodes.${id}`);
  if (node.id !== id) throw new SearchError(`Board node "${id}" carries a mismatched id.`, `nodes.${id}.id`);
  if (hasOwn(node, 'kids') && !Array.isArray(node.kids)) {
    throw new SearchError(`Board node "${id}" has a kids field that is not an array.`, `nodes.${id}.kids`);
  }
}

const parentOf = (nodes, node) => {
  const p = node?.parentId;
  return typeof p === 'string' && hasOwn(nodes, p) && isObject(nodes[p]) ? p : null;
};

// The ancestors of a card, nearest first: at most WALK_GUARD of them, none twice.
function ancestorIds(nodes, node) {
  const out = [];
  const seen = new Set([node?.id]);
  let cur = parentOf(nodes, node);
  while (cur !== null && out.length < WALK_GUARD && !seen.has(cur)) {
    seen.add(cur);
    out.push(cur);
    cur = parentOf(nodes, nodes[cur]);
  }
  return out;
}

const plainLine = (node) => lineToPlain(str(node?.text));

/** A card's line as it stands in a path: plain, trimmed, or "(untitled)". */
export function pathText(node, plain = plainLine(node)) {
  return plain.trim() || UNTITLED;
}

/** The texts of a card's ancestors from the root down. */
export function ancestorPath(nodes, node) {
  return ancestorIds(nodes, node)
    .reverse()
    .map((id) => pathText(nodes[id]));
}

/** The ids of the card's collapsed ancestors, root first. */
export function foldedAncestors(nodes, id) {
  if (!hasOwn(nodes, id)) return [];
  return ancestorIds(nodes, nodes[id])
    .filter((a) => nodes[a].collapsed === true)
    .reverse();
}

/** The file name of an address: empty for none, "data:" and "blob:"; percent-decoded when it can be. */
export function fileNameOf(src) {
  const text = str(src).trim();
  if (!text || /^(?:data|blob):/i.test(text)) return '';
  const bare = text.split(/[?#]/, 1)[0];
  const last = bare.split(/[\\/]/).pop() ?? '';
  try {
    return decodeURIComponent(last);
  } catch {
    return last;
  }
}

/** The names of a card's attachments and of its payload's files. */
export function attachmentNames(node) {
  const out = [];
  const add = (name) => {
    if (name) out.push(name);
  };
  for (const row of Array.isArray(node?.attach) ? node.attach : []) {
    if (!isObject(row)) continue;
    const name = str(row.name).trim();
    add(name);
    const file = fileNameOf(row.href);
    if (file !== name) add(file);
  }
  const payload = isObject(node?.payload) ? node.payload : null;
  if (payload) {
    const name = str(payload.name).trim();
    add(name);
    const file = fileNameOf(payload.src);
    if (file !== name) add(file);
    add(fileNameOf(payload.poster));
  }
  return out;
}

// ---------------------------------------------------------------- links

/** One card's place in the tree; `parent` is its parent's link. */
function makeLink(node, plain) {
  const text = pathText(node, plain);
  return { text, norm: normalizeText(text), parent: null, parentId: null, depth: 0 };
}

function setLinkText(link, node, plain) {
  link.text = pathText(node, plain);
  link.norm = normalizeText(link.text);
}

// The nearest `link.depth` ancestors' links, nearest first.
function linksAbove(link) {
  const out = [];
  let cur = link.parent;
  while (cur && out.length < link.depth) {
    out.push(cur);
    cur = cur.parent;
  }
  return out;
}

// A private chain for a card on its own (no index): the guarded walk's ancestors as links.
function chainFor(nodes, node) {
  const ids = ancestorIds(nodes, node);
  let parent = null;
  for (let i = ids.length - 1; i >= 0; i -= 1) {
    const link = makeLink(nodes[ids[i]]);
    link.parent = parent;
    link.depth = ids.length - 1 - i;
    parent = link;
  }
  const self = makeLink(node);
  self.parent = parent;
  self.depth = ids.length;
  return self;
}

// Depth of every card: the number of ancestors a guarded walk finds, computed once per card.
// A walk that meets a loop counts the loop's other cards, as the guarded walk does.
function assignDepths(nodes, links) {
  const done = new Set();
  for (const start of links.keys()) {
    if (done.has(start)) continue;
    const stack = [];
    const onStack = new Map();
    let cur = start;
    while (cur !== null && !done.has(cur) && !onStack.has(cur)) {
      onStack.set(cur, stack.length);
      stack.push(cur);
      cur = parentOf(nodes, nodes[cur]);
    }
    let end = stack.length;
    if (cur !== null && onStack.has(cur)) {
      // A loop: each of its cards has the loop's other cards above it.
      const at = onStack.get(cur);
      for (let i = at; i < stack.length; i += 1) {
        links.get(stack[i]).depth = Math.min(stack.length - at - 1, WALK_GUARD);
        done.add(stack[i]);
      }
      end = at;
    }
    // Below the place the walk stopped, each card has one ancestor more than its parent.
    let base = cur === null ? -1 : links.get(cur).depth;
    for (let i = end - 1; i >= 0; i -= 1) {
      base = Math.min(base + 1, WALK_GUARD);
      links.get(stack[i]).depth = base;
      done.add(stack[i]);
    }
  }
}

// ---------------------------------------------------------------- records

/** One card's searchable texts. `path`, `haystackPath` and `depth` are read through its link. */
export class SearchRecord {
  #link;

  constructor(node, link, plain = plainLine(node)) {
    this.#link = link;
    const payload = isObject(node.payload) ? node.payload : null;
    const tags = Array.isArray(node.tags) ? node.tags.filter((t) => typeof t === 'string') : [];
    const body = str(node.body);
    this.id = node.id;
    this.type = str(node.type);
    this.status = str(node.status);
    this.source = str(node.source);
    this.due = str(node.due);
    this.kidCount = Array.isArray(node.kids) ? node.kids.length : 0;
    this.hasBody = body.trim() !== '';
    this.hasMedia = payload !== null;
    this.text = plain;
    this.tags = tags;
    this.files = attachmentNames(node);
    this.hay = {
      text: normalizeText(this.text),
      body: normalizeText([body ? markdownToPlain(body) : '', str(payload?.alt), str(payload?.transcript)].join(' ')),
      files: normalizeText(this.files.join(' ')),
      meta: normalizeText([this.status, this.type, ...tags].join(' ')),
    };
  }

  get depth() {
    return this.#link.depth;
  }

  get path() {
    return linksAbove(this.#link)
      .reverse()
      .map((l) => l.text);
  }

  get haystackPath() {
    return joinNorms(linksAbove(this.#link).reverse());
  }

  /** The card's link (shared with its descendants' paths). */
  link() {
    return this.#link;
  }
}

function joinNorms(links) {
  let out = '';
  for (const l of links) {
    if (!l.norm) continue;
    out = out ? `${out} ${l.norm}` : l.norm;
  }
  return out;
}

/** The record of one card of `nodes`. */
export function createRecord(nodes, node) {
  return new SearchRecord(node, chainFor(nodes, node));
}

/** Every card's record, by id. Throws `SearchError` for a malformed board. */
export function createIndex(doc) {
  const { nodes } = normalizeBoard(doc);
  const links = new Map();
  const plains = new Map();
  for (const id of Object.keys(nodes)) {
    const plain = plainLine(nodes[id]);
    plains.set(id, plain);
    links.set(id, makeLink(nodes[id], plain));
  }
  for (const [id, link] of links) {
    const p = parentOf(nodes, nodes[id]);
    link.parentId = p;
    link.parent = p === null ? null : links.get(p);
  }
  assignDepths(nodes, links);
  const index = new Map();
  for (const [id, link] of links) index.set(id, new SearchRecord(nodes[id], link, plains.get(id)));
  return index;
}

// Counts depths again below each moved card, level by level, at most WALK_GUARD levels down
// (deeper cards already sit at the guard).
function recountBelow(nodes, index, id) {
  let level = [id];
  for (let steps = 0; level.length > 0 && steps < WALK_GUARD; steps += 1) {
    const next = [];
    for (const at of level) {
      const link = index.get(at).link();
      for (const kid of Array.isArray(nodes[at].kids) ? nodes[at].kids : []) {
        const rec = index.get(kid);
        if (!rec || parentOf(nodes, nodes[kid]) !== at) continue;
        const depth = Math.min(link.depth + 1, WALK_GUARD);
        if (rec.link().depth === depth) continue;
        rec.link().depth = depth;
        next.push(kid);
      }
    }
    level = next;
  }
}

// Whether a walk up from `id` meets a card twice.
function loopsAbove(nodes, id) {
  const seen = new Set([id]);
  let cur = parentOf(nodes, nodes[id]);
  for (let steps = 0; cur !== null && steps < WALK_GUARD; steps += 1) {
    if (seen.has(cur)) return true;
    seen.add(cur);
    cur = parentOf(nodes, nodes[cur]);
  }
  return false;
}

/**
 * Folds the cards `changedIds` into `index` after a change of `doc`: each is recorded again (its
 * descendants read its new text through its link and have their depths counted again when it
 * moved), or removed when it is gone. Answers the index, or a new one when the board holds a
 * loop that only a whole count can follow. Throws `SearchError` for a malformed board.
 */
export function updateIndex(index, doc, changedIds) {
  const { nodes } = normalizeBoard(doc);
  const live = [];
  for (const id of new Set(changedIds)) {
    if (!hasOwn(nodes, id)) {
      index.delete(id);
      continue;
    }
    const old = index.get(id);
    const plain = plainLine(nodes[id]);
    const link = old ? old.link() : makeLink(nodes[id], plain);
    setLinkText(link, nodes[id], plain);
    index.set(id, new SearchRecord(nodes[id], link, plain));
    live.push(id);
  }
  const moved = [];
  for (const id of live) {
    const link = index.get(id).link();
    const p = parentOf(nodes, nodes[id]);
    const parent = p === null ? null : (index.get(p)?.link() ?? null);
    if (p !== null && !parent) return createIndex(doc);
    if (link.parentId === p && link.parent === parent) continue;
    link.parentId = p;
    link.parent = parent;
    moved.push(id);
  }
  for (const id of moved) if (loopsAbove(nodes, id)) return createIndex(doc);
  for (const id of moved) {
    const link = index.get(id).link();
    link.depth = link.parent ? Math.min(link.parent.depth + 1, WALK_GUARD) : 0;
    recountBelow(nodes, index, id);
  }
  return index;
}
