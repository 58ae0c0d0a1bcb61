// The undo history's log: the steps kept, the chain undo and redo walk, the
// steps pinned past the cap, and what of it is saved with the board.
//
// Treat entries handed out by the log as read-only; they are frozen.

import { countsOf, isObjectLike } from './change.js';
import { cleanEntry, wholeOr } from './saved-history.js';

export const UNDO_DEPTH_DEFAULT = 100;
export const LOG_CAP_DEFAULT = 2000;
const UNDO_DEPTH_MAX = 5000;
const LOG_CAP_MAX = 20000;

// The limits belong to the page: one change holds for every store.
const limits = { undoDepth: UNDO_DEPTH_DEFAULT, logCap: LOG_CAP_DEFAULT, version: 0 };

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
    while (chain.length > limits.undoDepth) {
      onChain.delete(chain.shift());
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

  function append(label, at, delta, rev) {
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
    entries.set(entry.seq, entry);
    for (const seq of chain.splice(cursor + 1)) onChain.delete(seq);
    chain.push(entry.seq);
    onChain.add(entry.seq);
    cursor = chain.length - 1;
    shortenChain();
    trimLog();
    return entry;
  }

  // The entry undo would take back, or null.
  function undoable() {
    syncLimits();
    if (cursor < 0) return null;
    return entries.get(chain[cursor]) ?? null;
  }

  // The entry redo would lay again, or null.
  function redoable() {
    syncLimits();
    if (cursor + 1 >= chain.length) return null;
    return entries.get(chain[cursor + 1]) ?? null;
  }

  function canUndo() {
    syncLimits();
    return cursor >= 0 && entries.has(chain[cursor]);
  }

  function canRedo() {
    syncLimits();
    return cursor + 1 < chain.length && entries.has(chain[cursor + 1]);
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
