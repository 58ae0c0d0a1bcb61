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

// `more` holds the store's own members of the log's interface.
export function createLog(more) {
  const entries = new Map();
  let chain = [];
  const onChain = new Set();
  let cursor = -1;
  const pinned = new Set();
  let nextSeq = 1;
  let evicted = 0;
  const untrusted = new Set();
  let limitsSeen = limits.version;

  function syncLimits() {
    if (limitsSeen === limits.version) return;
    limitsSeen = limits.version;
    shortenChain();
    trimLog();
  }

  function shortenChain() {
    const perAuthor = new Map();
    for (const seq of chain) {
      const by = authorOf(entries.get(seq));
      perAuthor.set(by, (perAuthor.get(by) ?? 0) + 1);
    }
    const over = () => [...perAuthor.values()].some((n) => n > limits.undoDepth);
    while (chain.length > limits.undoDepth * CHAIN_AUTHORS || (chain.length > 0 && over())) {
      const seq = chain.shift();
      const by = authorOf(entries.get(seq));
      perAuthor.set(by, perAuthor.get(by) - 1);
      onChain.delete(seq);
      cursor -= 1;
    }
    if (cursor < -1) cursor = -1;
  }

  function trimLog() {
    while (entries.size > limits.logCap) {
      let victim = null;
      for (const seq of entries.keys()) {
        if (!onChain.has(seq) && !pinned.has(seq)) {
          victim = seq;
          break;
        }
      }
      if (victim === null) return;
      entries.delete(victim);
      untrusted.delete(victim);
      evicted += 1;
    }
  }

  // `by` is the author (null: the person). Steps others undid stay ready to redo after the new
  // one when they can be carried over it; the committer's own undone steps, and any that cannot
  // be carried, leave the chain with every step after them.
  function append(label, at, delta, rev, by = null) {
    const counts = countsOf(delta);
    const entry = {
      seq: nextSeq++,
      parent: cursor >= 0 ? chain[cursor] : null,
      label,
      at,
      rev,
      counts,
      delta,
    };
    if (by !== null) entry.by = by;
    entries.set(entry.seq, entry);
    const ahead = chain.splice(cursor + 1);
    const kept = carryOver(ahead, delta, by);
    for (const seq of ahead.slice(kept.length)) onChain.delete(seq);
    chain.push(entry.seq, ...kept.map((e) => e.seq));
    onChain.add(entry.seq);
    cursor = chain.length - 1 - kept.length;
    relink(cursor);
    shortenChain();
    trimLog();
    return entry;
  }

  // The undone steps ahead, each carried over the new step in turn, up to the first that is the
  // committer's own or cannot be carried. The kept entries are put in the log.
  function carryOver(ahead, delta, by) {
    const kept = [];
    let past = invertOps(delta);
    for (const seq of ahead) {
      const entry = entries.get(seq);
      if (!entry || authorOf(entry) === by) break;
      const swapped = swapSteps(past, entry.delta);
      if (!swapped) break;
      const carried = withDelta(entry, swapped.upper);
      entries.set(seq, carried);
      kept.push(carried);
      past = swapped.lower;
    }
    return kept;
  }

  // Parents follow the chain again from `from` on, after steps changed places.
  function relink(from) {
    for (let i = Math.max(0, from); i < chain.length; i++) {
      const entry = entries.get(chain[i]);
      const parent = i > 0 ? chain[i - 1] : (entry?.parent ?? null);
      if (entry && entry.parent !== parent) entries.set(chain[i], { ...entry, parent });
    }
  }

  function ownIndex(by, from, to, step) {
    for (let i = from; step < 0 ? i >= to : i <= to; i += step) {
      if (authorOf(entries.get(chain[i])) === by) return i;
    }
    return -1;
  }

  // Carries the step at `at` past the steps up to `to` (both undone, or both done), nearest
  // first. Answers the plan {entry, at, to, replaced} or null when a step is in the way.
  function carryPlan(at, to) {
    let moving = entries.get(chain[at]);
    if (!moving) return null;
    if (at === to) return { entry: moving, at, to, replaced: [] };
    const replaced = [];
    const up = to > at;
    for (let i = at + (up ? 1 : -1); up ? i <= to : i >= to; i += up ? 1 : -1) {
      const other = entries.get(chain[i]);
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
  function undoable(by = null) {
    syncLimits();
    const at = cursor < 0 ? -1 : ownIndex(by, cursor, 0, -1);
    if (at < 0) return null;
    const plan = carryPlan(at, cursor);
    return plan ? { entry: plan.entry, plan } : { blocked: entries.get(chain[at]) ?? null };
  }

  // The author's step redo would lay again, carried down to just past the cursor.
  function redoable(by = null) {
    syncLimits();
    const at = ownIndex(by, cursor + 1, chain.length - 1, 1);
    if (at < 0) return null;
    const plan = carryPlan(at, cursor + 1);
    return plan ? { entry: plan.entry, plan } : { blocked: entries.get(chain[at]) ?? null };
  }

  // Puts a carried step in its new place on the chain, the steps it passed beside it: carried up
  // (to be undone) it ends the run; carried down (to be redone) it starts it.
  function settlePlan({ entry, at, to, replaced }) {
    if (at === to) return;
    const up = to > at;
    const from = Math.min(at, to);
    const firstParent = entries.get(chain[from])?.parent ?? null;
    const passed = replaced.map((e) => e.seq);
    const placed = up ? [...passed, entry.seq] : [entry.seq, ...passed.reverse()];
    for (const e of [entry, ...replaced]) entries.set(e.seq, e);
    chain.splice(from, placed.length, ...placed);
    const first = entries.get(chain[from]);
    if (first.parent !== firstParent) entries.set(chain[from], { ...first, parent: firstParent });
    relink(from + 1);
  }

  function canUndo(by = null) {
    syncLimits();
    return cursor >= 0 && ownIndex(by, cursor, 0, -1) >= 0;
  }

  function canRedo(by = null) {
    syncLimits();
    return ownIndex(by, cursor + 1, chain.length - 1, 1) >= 0;
  }

  function clear() {
    entries.clear();
    untrusted.clear();
    chain = [];
    onChain.clear();
    pinned.clear();
    cursor = -1;
    evicted = 0;
  }

  function setLimits(next = {}) {
    const round = (v) => (typeof v === 'number' && Number.isFinite(v) ? Math.round(v) : null);
    const depth = round(next.undoDepth);
    if (depth !== null) limits.undoDepth = Math.min(UNDO_DEPTH_MAX, Math.max(1, depth));
    const cap = round(next.logCap);
    if (cap !== null) limits.logCap = cap;
    limits.logCap = Math.min(LOG_CAP_MAX, Math.max(limits.undoDepth, limits.logCap));
    limits.version += 1;
    syncLimits();
    return { undoDepth: limits.undoDepth, logCap: limits.logCap };
  }

  function durable() {
    syncLimits();
    const content = new Set();
    const list = [];
    for (const entry of entries.values()) {
      if (isContent(entry)) {
        content.add(entry.seq);
        list.push(entry);
      }
    }
    let at = -1;
    for (let i = 0; i <= cursor; i++) if (content.has(chain[i])) at += 1;
    return {
      rev: revisionOf(),
      nextSeq,
      cursor: at,
      chain: chain.filter((seq) => content.has(seq)),
      pinned: [...pinned].filter((seq) => content.has(seq)),
      evicted,
      entries: list,
    };
  }

  function nearestDurable(seq) {
    if (seq === null || seq === undefined) return null;
    const i = chain.indexOf(seq);
    if (i < 0) {
      const entry = entries.get(seq);
      return entry && isContent(entry) ? seq : null;
    }
    for (let j = i; j >= 0; j--) {
      const entry = entries.get(chain[j]);
      if (entry && isContent(entry)) return chain[j];
    }
    return null;
  }

  function hydrate(value) {
    if (!isObjectLike(value) || !Array.isArray(value.entries)) return false;
    syncLimits();
    entries.clear();
    untrusted.clear();
    let highest = 0;
    for (const raw of value.entries) {
      const entry = cleanEntry(raw);
      if (!entry || entries.has(entry.seq)) continue;
      entries.set(entry.seq, entry);
      untrusted.add(entry.seq);
      if (entry.seq > highest) highest = entry.seq;
    }
    chain = [];
    onChain.clear();
    for (const seq of Array.isArray(value.chain) ? value.chain : []) {
      if (entries.has(seq) && !onChain.has(seq)) {
        chain.push(seq);
        onChain.add(seq);
      }
    }
    cursor = Number.isSafeInteger(value.cursor) ? value.cursor : chain.length - 1;
    while (chain.length > limits.undoDepth) {
      onChain.delete(chain.shift());
      cursor -= 1;
    }
    cursor = Math.min(chain.length - 1, Math.max(-1, cursor));
    nextSeq = Math.max(wholeOr(value.nextSeq, 1), highest + 1, 1);
    pinned.clear();
    for (const seq of Array.isArray(value.pinned) ? value.pinned : []) if (entries.has(seq)) pinned.add(seq);
    evicted =
      typeof value.evicted === 'number' && Number.isSafeInteger(value.evicted) && value.evicted >= 0
        ? value.evicted
        : 0;
    trimLog();
    return true;
  }

  const { revisionOf, ...members } = more;

  const api = {
    get UNDO_DEPTH() {
      return limits.undoDepth;
    },
    get LOG_CAP() {
      return limits.logCap;
    },
    setLimits,
    all: () => (syncLimits(), [...entries.values()]),
    entryOf: (seq) => entries.get(seq) ?? null,
    chain: () => (syncLimits(), [...chain]),
    cursor: () => (syncLimits(), cursor),
    head: () => (syncLimits(), cursor >= 0 ? chain[cursor] : null),
    pin: (seq) => {
      if (typeof seq === 'number') pinned.add(seq);
    },
    unpin: (seq) => {
      pinned.delete(seq);
    },
    pinned: () => [...pinned],
    ...members,
    stats: () => {
      syncLimits();
      let ops = 0;
      let content = 0;
      for (const entry of entries.values()) {
        ops += entry.counts.total;
        if (isContent(entry)) content += 1;
      }
      return {
        entries: entries.size,
        cap: limits.logCap,
        depth: limits.undoDepth,
        chain: chain.length,
        cursor,
        ops,
        pinned: pinned.size,
        evicted,
        durable: content,
      };
    },
    durable,
    nearestDurable,
    hydrate,
  };

  return {
    api,
    syncLimits,
    append,
    undoable,
    redoable,
    settlePlan,
    // Undo and redo move the cursor once their step has landed.
    back: () => {
      cursor -= 1;
    },
    forward: () => {
      cursor += 1;
    },
    isUntrusted: (seq) => untrusted.has(seq),
    canUndo,
    canRedo,
    clear,
  };
}
