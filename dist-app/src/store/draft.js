// The draft a mutator writes into, and the frozen values behind it.
//
// Cards and the large top-level values are frozen in the live document and
// shared with the steps that hold them. A mutator receives a draft, a thin
// view of the live document: a frozen card or value read through it comes as
// a view that reads the frozen value, and the first write into it puts a
// writable copy in the document, so the mutator changes it in place and the
// commit learns what it touched. A card that is only read costs no copy.

import { hasOwn, putOwn } from '../model/schema.js';
import { cloneValue, createOrder, isCopied, isIndexKey, isObjectLike, replayMoves } from './change.js';

// ---------------------------------------------------------------- frozen values

// Cards and the large top-level values are frozen in the live document and
// shared with the steps that hold them: a write that goes around the store
// fails at once instead of changing the board with no step to take it back.
// A view left inside a value is replaced by what it shows.
export function deepFreeze(value) {
  if (!isCopied(value) || Object.isFrozen(value) || viewState(value)) return value;
  const stack = [value];
  while (stack.length) {
    const item = stack.pop();
    for (const key of Object.keys(item)) {
      let inner = item[key];
      const state = viewState(inner);
      if (state) {
        inner = showing(state);
        putOwn(item, key, inner);
      }
      if (isCopied(inner) && !Object.isFrozen(inner)) stack.push(inner);
    }
    Object.freeze(item);
  }
  return value;
}

export function isSettled(value) {
  return !isObjectLike(value) || Object.isFrozen(value);
}

// The top-level keys whose values are frozen and shared. The others (the
// settings above all, which a theme pick writes directly) stay writable and
// are compared with a private copy at every commit; they are small.
export const SHARED_KEYS = new Set(['roots', 'companions', 'shapes', 'nodeMemory']);

// ---------------------------------------------------------------- the draft

const DRAFT_TARGET = Symbol('draft target');
const draftTargets = new WeakMap();

// A frozen card (or shared value) read through a draft is handed out as a
// view: reads go to the frozen value, and the first write anywhere inside it
// swaps the value for a writable copy in the document, which the view (and
// every view of a value inside it) reads and writes from then on. A card the
// mutator only reads costs no copy, and the commit finds it unchanged by
// identity. Once the commit has ended a view still reads, but refuses writes.
const VIEW = Symbol('view');

// The state behind a view, or undefined for any other value.
function viewState(value) {
  return isObjectLike(value) ? value[VIEW] : undefined;
}

// The value a view shows: its root's copy, or the frozen value, at its path.
function showing(state) {
  let value = state.root.copy ?? state.root.frozen;
  for (const key of state.path) {
    if (!isObjectLike(value)) return undefined;
    value = value[key];
  }
  return value;
}

// The live document behind a draft, or the value behind a view (or the value
// itself).
export function unwrapDraft(value) {
  if (!isObjectLike(value)) return value;
  if (draftTargets.has(value)) return draftTargets.get(value);
  const state = viewState(value);
  return state ? showing(state) : value;
}

function unwrapDescriptor(descriptor) {
  return hasOwn(descriptor, 'value') ? { ...descriptor, value: settled(descriptor.value) } : descriptor;
}

// A value about to be stored in the document: unwrapped, and so is every view or draft
// inside a new array or object built around them (`[...card.attach, row]`), so no view
// ever lands in the document. Frozen values come from the document and hold none; the walk
// costs only the new value's own size.
function settled(value) {
  const top = unwrapDraft(value);
  if (!isObjectLike(top) || Object.isFrozen(top)) return top;
  const todo = [top];
  const seen = new Set(todo);
  while (todo.length > 0) {
    const at = todo.pop();
    for (const key of Object.keys(at)) {
      const inner = at[key];
      if (!isObjectLike(inner)) continue;
      const plain = unwrapDraft(inner);
      if (plain !== inner) at[key] = plain;
      if (!Object.isFrozen(plain) && !seen.has(plain)) {
        seen.add(plain);
        todo.push(plain);
      }
    }
  }
  return top;
}

const ENDED =
  'That value was read inside a commit that has ended, so it cannot be changed. Every change to a board goes through store.mutate.';

// A root is one frozen card or shared value of the document; `install` puts
// its copy where the frozen value stands. `closed` ends its views.
function newRoot(frozen, install) {
  const root = { frozen, copy: null, install, views: null, closed: false };
  root.view = makeView(root, [], Array.isArray(frozen));
  return root;
}

function makeView(root, path, list) {
  const shell = list ? [] : {};
  shell[VIEW] = { root, path, list };
  return new Proxy(shell, VIEW_TRAPS);
}

// One view per value inside a root, so a value read twice is the same view.
function viewAt(root, path, value) {
  const key = path.join('\u0000');
  const list = Array.isArray(value);
  root.views ??= new Map();
  const known = root.views.get(key);
  if (known && known[VIEW].list === list) return known;
  const view = makeView(root, path, list);
  root.views.set(key, view);
  return view;
}

function writableAt(state) {
  const root = state.root;
  if (root.closed) throw new TypeError(ENDED);
  if (root.copy === null) {
    root.copy = cloneValue(root.frozen);
    root.install(root);
  }
  const target = showing(state);
  if (!isObjectLike(target)) throw new TypeError(ENDED);
  return target;
}

function innerOf(state, target, key) {
  const value = target[key];
  if (typeof key !== 'string' || !isCopied(value) || !hasOwn(target, key)) return value;
  return viewAt(state.root, [...state.path, key], value);
}

// The traps every view shares; the state lives on the proxy's own target. A
// list keeps its length as a property that cannot be removed, and the view
// says the same of its own.
const VIEW_TRAPS = Object.freeze({
  get(shell, key) {
    const state = shell[VIEW];
    if (key === VIEW) return state;
    const target = showing(state);
    return isObjectLike(target) ? innerOf(state, target, key) : undefined;
  },
  has(shell, key) {
    const target = showing(shell[VIEW]);
    return isObjectLike(target) && key in target;
  },
  ownKeys(shell) {
    const state = shell[VIEW];
    const target = showing(state);
    return isObjectLike(target) ? Reflect.ownKeys(target) : state.list ? ['length'] : [];
  },
  getOwnPropertyDescriptor(shell, key) {
    const state = shell[VIEW];
    const target = showing(state);
    const found = isObjectLike(target) ? Reflect.getOwnPropertyDescriptor(target, key) : undefined;
    if (!found) return undefined;
    const fixed = state.list && key === 'length';
    return { value: innerOf(state, target, key), writable: true, enumerable: found.enumerable, configurable: !fixed };
  },
  getPrototypeOf(shell) {
    const target = showing(shell[VIEW]);
    return isObjectLike(target) ? Object.getPrototypeOf(target) : Object.prototype;
  },
  set(shell, key, value) {
    putOwn(writableAt(shell[VIEW]), key, settled(value));
    return true;
  },
  defineProperty(shell, key, descriptor) {
    return Reflect.defineProperty(writableAt(shell[VIEW]), key, unwrapDescriptor(descriptor));
  },
  deleteProperty(shell, key) {
    return delete writableAt(shell[VIEW])[key];
  },
  preventExtensions: () => false,
  setPrototypeOf: () => false,
});

// ---------------------------------------------------------------- one commit's draft

const UNTRACKED = (id) =>
  `Card "${id}" was changed outside a commit, so this commit was refused. Every change to a board goes through store.mutate.`;

// What one commit touched: each card's value when first touched (`had`
// false when it was not on the board), the moves of the map's keys, and,
// once the whole map is replaced, every card and the key order as they
// were before the commit.
export function newTouched(doc, order) {
  return { doc, order, cards: new Map(), moves: [], start: null, cardRoots: new Map(), topRoots: new Map() };
}

// Views held past their commit read on, refuse writes, and keep nothing of
// the commit alive.
export function closeViews(t) {
  for (const roots of [t.cardRoots, t.topRoots]) {
    for (const made of roots.values()) {
      made.closed = true;
      made.install = null;
    }
  }
}

// The view of a live value: the one handed out before while the value is
// still its frozen original or that original's copy; a value the commit
// made itself is handed out as it is.
function viewOf(roots, key, live, install) {
  const known = roots.get(key);
  if (known && (live === known.frozen || live === known.copy)) return known.view;
  if (!isCopied(live) || !Object.isFrozen(live)) return live;
  const made = newRoot(live, install);
  roots.set(key, made);
  return made.view;
}

// A card changed around the store (added, replaced or taken out through the
// live map) is taken as it is, and the commit that meets it fails loudly.
function touchCard(t, id) {
  const { doc, order } = t;
  if (typeof id !== 'string' || t.start || t.cards.has(id)) return;
  const nodes = doc.nodes;
  const had = hasOwn(nodes, id);
  const value = had ? nodes[id] : undefined;
  const listed = isIndexKey(id) ? had : order.has(id);
  if (listed !== had || !isSettled(value)) {
    deepFreeze(value);
    if (!had) order.remove(id);
    else if (!listed) order.append(id);
    throw new Error(UNTRACKED(id));
  }
  t.cards.set(id, { had, before: value });
}

function addKey(t, target, key) {
  const order = t.order;
  if (typeof key !== 'string' || hasOwn(target, key) || t.start || isIndexKey(key)) return;
  order.append(key);
  t.moves.push(['+', key]);
}

// Every card and the key order as they were when the commit began.
export function startOf(t) {
  const { doc, order } = t;
  const nodes = doc.nodes;
  const cards = new Map();
  for (const id of Object.keys(nodes)) if (!t.cards.has(id)) cards.set(id, nodes[id]);
  for (const [id, rec] of t.cards) if (rec.had) cards.set(id, rec.before);
  const replay = createOrder();
  replay.reset(order.list());
  replayMoves(replay, t.moves, true);
  const index = [...cards.keys()].filter(isIndexKey).sort((a, b) => Number(a) - Number(b));
  return { cards, keys: [...index, ...replay.list()] };
}

// The live map keeps its identity: it is emptied and filled with copies.
export function replaceNodes(t, src) {
  const doc = t.doc;
  if (!t.start) t.start = startOf(t);
  const from = unwrapDraft(src);
  const incoming = isObjectLike(from) ? Object.keys(from).map((id) => [id, cloneValue(from[id])]) : [];
  const nodes = doc.nodes;
  for (const id of Object.keys(nodes)) delete nodes[id];
  for (const [id, node] of incoming) putOwn(nodes, id, node);
}

export function makeDraft(t) {
  const { doc, order } = t;
  const nodes = doc.nodes;
  const nodesProxy = new Proxy(nodes, {
    get(target, key) {
      if (typeof key !== 'string') return target[key];
      touchCard(t, key);
      if (!hasOwn(target, key)) return target[key];
      return viewOf(t.cardRoots, key, target[key], (made) => {
        if (hasOwn(nodes, key) && nodes[key] === made.frozen) putOwn(nodes, key, made.copy);
      });
    },
    has(target, key) {
      touchCard(t, key);
      return key in target;
    },
    // Listing the cards (Object.keys asks for each descriptor) copies none;
    // every way to a card's value goes through get, which does.
    set(target, key, value) {
      touchCard(t, key);
      addKey(t, target, key);
      putOwn(target, key, settled(value));
      return true;
    },
    defineProperty(target, key, descriptor) {
      touchCard(t, key);
      addKey(t, target, key);
      return Reflect.defineProperty(target, key, unwrapDescriptor(descriptor));
    },
    deleteProperty(target, key) {
      touchCard(t, key);
      if (typeof key === 'string' && hasOwn(target, key) && !t.start && !isIndexKey(key)) {
        t.moves.push(['-', key, order.remove(key)]);
      }
      return delete target[key];
    },
  });
  draftTargets.set(nodesProxy, nodes);
  const draft = new Proxy(doc, {
    get(target, key) {
      if (key === DRAFT_TARGET) return target;
      if (key === 'nodes') return target.nodes === nodes ? nodesProxy : target.nodes;
      if (typeof key === 'string' && SHARED_KEYS.has(key) && hasOwn(target, key)) {
        return viewOf(t.topRoots, key, target[key], (made) => {
          if (hasOwn(doc, key) && doc[key] === made.frozen) putOwn(doc, key, made.copy);
        });
      }
      return target[key];
    },
    set(target, key, value) {
      if (key === 'nodes') replaceNodes(t, value);
      else putOwn(target, key, settled(value));
      return true;
    },
    defineProperty(target, key, descriptor) {
      if (key !== 'nodes') return Reflect.defineProperty(target, key, unwrapDescriptor(descriptor));
      replaceNodes(t, descriptor.value);
      return true;
    },
    deleteProperty(target, key) {
      if (key === 'nodes') replaceNodes(t, null);
      else delete target[key];
      return true;
    },
  });
  draftTargets.set(draft, doc);
  return draft;
}

// ---------------------------------------------------------------- commits
