// The undo history's log: the steps kept, the chain undo and redo walk, the
// steps pinned past the cap, and what of it is saved with the board.
//
// Treat entries handed out by the log as read-only; they are frozen.

import { countsOf, isObjectLike } from './change.js';
import { cleanEntry, wholeOr } from './saved-history.js';
import { authorOf, invertOps, swapSteps, withDelta } from './authors.js';

export const UNDO_DEPTH_DEFAULT = 100;
export const LOG_CAP_DEFAULT = 2000;
const UNDO_DEPTH_MAX = 5000;
const LOG_CAP_MAX = 20000;

// The limits belong to the page: one change holds for every store.
const limits = { undoDepth: UNDO_DEPTH_DEFAULT, logCap: LOG_CAP_DEFAULT, version: 0 };

// The chain keeps up to the undo depth of steps for each author, and at most this many times the
// depth in all, so eight agents' edits do not push the person's own steps out of reach.
const CHAIN_AUTHORS = 8;

const isContent = (entry) => {
  const c = entry.counts;
  return c.added > 0 || c.changed > 0 || c.removed > 0 || c.fields > 0 || c.reordered > 0;
};

// The log is one record (its entries, the chain and the cursor on it, what is pinned, the next
// number, what was dropped and what came from a file); the functions below take it, the way the
// store's transactions do, and `createLog` hands out the log's interface bound to it.

function syncLimits(L) {
  if (L.limitsSeen === limits.version) return;
  L.limitsSeen = limits.version;
  shortenChain(L);
  trimLog(L);
}

function shortenChain(L) {
  const perAuthor = new Map();
  for (const seq of L.chain) {
    const by = authorOf(L.entries.get(seq));
    perAuthor.set(by, (perAuthor.get(by) ?? 0) + 1);
  }
  const over = () => [...perAuthor.values()].some((n) => n > limits.undoDepth);
  while (L.chain.length > limits.undoDepth * CHAIN_AUTHORS || (L.chain.length > 0 && over())) {
    const seq = L.chain.shift();
    const by = authorOf(L.entries.get(seq));
    perAuthor.set(by, perAuthor.get(by) - 1);
    L.onChain.delete(seq);
    L.cursor -= 1;
  }
  if (L.cursor < -1) L.cursor = -1;
}

function trimLog(L) {
  while (L.entries.size > limits.logCap) {
    let victim = null;
    for (const seq of L.entries.keys()) {
      if (!L.onChain.has(seq) && !L.pinned.has(seq)) {
        victim = seq;
        break;
      }
    }
    if (victim === null) return;
    L.entries.delete(victim);
    L.untrusted.delete(victim);
    L.evicted += 1;
  }
}

// `by` is the author (null: the person). Steps others undid stay ready to redo after the new
// one when they can be carried over it; the committer's own undone steps, and any that cannot
// be carried, leave the chain with every step after them.
function append(L, label, at, delta, rev, by = null) {
  const counts = countsOf(delta);
  const entry = {
    seq: L.nextSeq++,
    parent: L.cursor >= 0 ? L.chain[L.cursor] : null,
    label,
    at,
    rev,
    counts,
    delta,
  };
  if (by !== null) entry.by = by;
  L.entries.set(entry.seq, entry);
  const ahead = L.chain.splice(L.cursor + 1);
  const kept = carryOver(L, ahead, delta, by);
  for (const seq of ahead.slice(kept.length)) L.onChain.delete(seq);
  L.chain.push(entry.seq, ...kept.map((e) => e.seq));
  L.onChain.add(entry.seq);
  L.cursor = L.chain.length - 1 - kept.length;
  relink(L, L.cursor);
  shortenChain(L);
  trimLog(L);
  return entry;
}

// The undone steps ahead, each carried over the new step in turn, up to the first that is the
// committer's own or cannot be carried. The kept entries are put in the log.
function carryOver(L, ahead, delta, by) {
  const kept = [];
  let past = invertOps(delta);
  for (const seq of ahead) {
    const entry = L.entries.get(seq);
    if (!entry || authorOf(entry) === by) break;
    const swapped = swapSteps(past, entry.delta);
    if (!swapped) break;
    const carried = withDelta(entry, swapped.upper);
    L.entries.set(seq, carried);
    kept.push(carried);
    past = swapped.lower;
  }
  return kept;
}

// Parents follow the chain again from `from` on, after steps changed places.
function relink(L, from) {
  for (let i = Math.max(0, from); i < L.chain.length; i++) {
    const entry = L.entries.get(L.chain[i]);
    const parent = i > 0 ? L.chain[i - 1] : (entry?.parent ?? null);
    if (entry && entry.parent !== parent) L.entries.set(L.chain[i], { ...entry, parent });
  }
}

function ownIndex(L, by, from, to, step) {
  for (let i = from; step < 0 ? i >= to : i <= to; i += step) {
    if (authorOf(L.entries.get(L.chain[i])) === by) return i;
  }
  return -1;
}

// Carries the step at `at` past the steps up to `to` (both undone, or both done), nearest
// first. Answers the plan {entry, at, to, replaced} or null when a step is in the way.
function carryPlan(L, at, to) {
  let moving = L.entries.get(L.chain[at]);
  if (!moving) return null;
  if (at === to) return { entry: moving, at, to, replaced: [] };
  const replaced = [];
  const up = to > at;
  for (let i = at + (up ? 1 : -1); up ? i <= to : i >= to; i += up ? 1 : -1) {
    const other = L.entries.get(L.chain[i]);
    if (!other) return null;
    const swapped = up ? swapSteps(moving.delta, other.delta) : swapSteps(other.delta, moving.delta);
    if (!swapped) return null;
    // Up the chain the passed step goes first; down it, the carried one does.
    replaced.push(withDelta(other, up ? swapped.upper : swapped.lower));
    moving = withDelta(moving, up ? swapped.lower : swapped.upper);
  }
  return { entry: moving, at, to, replaced };
}

// The author's step undo would take back: {entry, plan} with the carry to make once the step
// has landed; {blocked} when a later step of another changed the same thing; null for none.
function undoable(L, by = null) {
  syncLimits(L);
  const at = L.cursor < 0 ? -1 : ownIndex(L, by, L.cursor, 0, -1);
  if (at < 0) return null;
  const plan = carryPlan(L, at, L.cursor);
  return plan ? { entry: plan.entry, plan } : { blocked: L.entries.get(L.chain[at]) ?? null };
}

// The author's step redo would lay again, carried down to just past the cursor.
function redoable(L, by = null) {
  syncLimits(L);
  const at = ownIndex(L, by, L.cursor + 1, L.chain.length - 1, 1);
  if (at < 0) return null;
  const plan = carryPlan(L, at, L.cursor + 1);
  return plan ? { entry: plan.entry, plan } : { blocked: L.entries.get(L.chain[at]) ?? null };
}

// Puts a carried step in its new place on the chain, the steps it passed beside it: carried up
// (to be undone) it ends the run; carried down (to be redone) it starts it.
function settlePlan(L, { entry, at, to, replaced }) {
  if (at === to) return;
  const up = to > at;
  const from = Math.min(at, to);
  const firstParent = L.entries.get(L.chain[from])?.parent ?? null;
  const passed = replaced.map((e) => e.seq);
  const placed = up ? [...passed, entry.seq] : [entry.seq, ...passed.reverse()];
  for (const e of [entry, ...replaced]) L.entries.set(e.seq, e);
  L.chain.splice(from, placed.length, ...placed);
  const first = L.entries.get(L.chain[from]);
  if (first.parent !== firstParent) L.entries.set(L.chain[from], { ...first, parent: firstParent });
  relink(L, from + 1);
}

function canUndo(L, by = null) {
  syncLimits(L);
  return L.cursor >= 0 && ownIndex(L, by, L.cursor, 0, -1) >= 0;
}

function canRedo(L, by = null) {
  syncLimits(L);
  return ownIndex(L, by, L.cursor + 1, L.chain.length - 1, 1) >= 0;
}

function clear(L) {
  L.entries.clear();
  L.untrusted.clear();
  L.chain = [];
  L.onChain.clear();
  L.pinned.clear();
  L.cursor = -1;
  L.evicted = 0;
}

function setLimits(L, next = {}) {
  const round = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : null);
  const depth = round(next.undoDepth);
  if (depth !== null) limits.undoDepth = Math.min(UNDO_DEPTH_MAX, Math.max(1, depth));
  const cap = round(next.logCap);
  if (cap !== null) limits.logCap = cap;
  limits.logCap = Math.min(LOG_CAP_MAX, Math.max(limits.undoDepth, limits.logCap));
  limits.version += 1;
  syncLimits(L);
  return { undoDepth: limits.undoDepth, logCap: limits.logCap };
}

function durable(L) {
  syncLimits(L);
  const content = new Set();
  const list = [];
  for (const entry of L.entries.values()) {
    if (isContent(entry)) {
      content.add(entry.seq);
      list.push(entry);
    }
  }
  let at = -1;
  for (let i = 0; i <= L.cursor; i++) if (content.has(L.chain[i])) at += 1;
  return {
    rev: L.revisionOf(),
    nextSeq: L.nextSeq,
    cursor: at,
    chain: L.chain.filter((seq) => content.has(seq)),
    pinned: [...L.pinned].filter((seq) => content.has(seq)),
    evicted: L.evicted,
    entries: list,
  };
}

function nearestDurable(L, seq) {
  if (seq === null || seq === undefined) return null;
  const i = L.chain.indexOf(seq);
  if (i < 0) {
    const entry = L.entries.get(seq);
    return entry && isContent(entry) ? seq : null;
  }
  for (let j = i; j >= 0; j--) {
    const entry = L.entries.get(L.chain[j]);
    if (entry && isContent(entry)) return L.chain[j];
  }
  return null;
}

function hydrate(L, value) {
  if (!isObjectLike(value) || !Array.isArray(value.entries)) return false;
  syncLimits(L);
  L.entries.clear();
  L.untrusted.clear();
  let highest = 0;
  for (const raw of value.entries) {
    const entry = cleanEntry(raw);
    if (!entry || L.entries.has(entry.seq)) continue;
    L.entries.set(entry.seq, entry);
    L.untrusted.add(entry.seq);
    if (entry.seq > highest) highest = entry.seq;
  }
  L.chain = [];
  L.onChain.clear();
  for (const seq of Array.isArray(value.chain) ? value.chain : []) {
    if (L.entries.has(seq) && !L.onChain.has(seq)) {
      L.chain.push(seq);
      L.onChain.add(seq);
    }
  }
  L.cursor = Number.isSafeInteger(value.cursor) ? value.cursor : L.chain.length - 1;
  while (L.chain.length > limits.undoDepth) {
    L.onChain.delete(L.chain.shift());
    L.cursor -= 1;
  }
  L.cursor = Math.min(L.chain.length - 1, Math.max(-1, L.cursor));
  L.nextSeq = Math.max(wholeOr(value.nextSeq, 1), highest + 1, 1);
  L.pinned.clear();
  for (const seq of Array.isArray(value.pinned) ? value.pinned : []) if (L.entries.has(seq)) L.pinned.add(seq);
  L.evicted =
    typeof value.evicted === 'number' && Number.isSafeInteger(value.evicted) && value.evicted >= 0 ? value.evicted : 0;
  trimLog(L);
  return true;
}

function stats(L) {
  syncLimits(L);
  let ops = 0;
  let content = 0;
  for (const entry of L.entries.values()) {
    ops += entry.counts.total;
    if (isContent(entry)) content += 1;
  }
  return {
    entries: L.entries.size,
    cap: limits.logCap,
    depth: limits.undoDepth,
    chain: L.chain.length,
    cursor: L.cursor,
    ops,
    pinned: L.pinned.size,
    evicted: L.evicted,
    durable: content,
  };
}

// `more` holds the store's own members of the log's interface.
export function createLog(more) {
  const { revisionOf, ...members } = more;
  const L = {
    entries: new Map(),
    chain: [],
    onChain: new Set(),
    cursor: -1,
    pinned: new Set(),
    nextSeq: 1,
    evicted: 0,
    untrusted: new Set(),
    limitsSeen: limits.version,
    revisionOf,
  };

  const api = {
    get UNDO_DEPTH() {
      return limits.undoDepth;
    },
    get LOG_CAP() {
      return limits.logCap;
    },
    setLimits: (next) => setLimits(L, next),
    all: () => (syncLimits(L), [...L.entries.values()]),
    entryOf: (seq) => L.entries.get(seq) ?? null,
    chain: () => (syncLimits(L), [...L.chain]),
    cursor: () => (syncLimits(L), L.cursor),
    head: () => (syncLimits(L), L.cursor >= 0 ? L.chain[L.cursor] : null),
    pin: (seq) => {
      if (typeof seq === 'number') L.pinned.add(seq);
    },
    unpin: (seq) => {
      L.pinned.delete(seq);
    },
    pinned: () => [...L.pinned],
    ...members,
    stats: () => stats(L),
    durable: () => durable(L),
    nearestDurable: (seq) => nearestDurable(L, seq),
    hydrate: (value) => hydrate(L, value),
  };

  return {
    api,
    syncLimits: () => syncLimits(L),
    append: (label, at, delta, rev, by) => append(L, label, at, delta, rev, by),
    undoable: (by) => undoable(L, by),
    redoable: (by) => redoable(L, by),
    settlePlan: (plan) => settlePlan(L, plan),
    // Undo and redo move the cursor once their step has landed.
    back: () => {
      L.cursor -= 1;
    },
    forward: () => {
      L.cursor += 1;
    },
    isUntrusted: (seq) => L.untrusted.has(seq),
    canUndo: (by) => canUndo(L, by),
    canRedo: (by) => canRedo(L, by),
    clear: () => clear(L),
  };
}
