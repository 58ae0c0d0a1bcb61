// The structure the board repair mends: card ids (new ones for keys that are no
// legal id, and every reference to them), parent cycles, and the companion links
// between cards.

import { cleanColor, hasOwn, isNodeId, isPlainObject } from '../schema.js';

function idNumber(id, prefix) {
  if (!id.startsWith(prefix)) return 0;
  const digits = id.slice(prefix.length);
  if (!/^[0-9]+$/.test(digits)) return 0;
  const n = Number(digits);
  // Numbers past the safe integers cannot be counted past; they are ignored
  // when the counters are raised (a minted id is always checked to be free).
  return Number.isSafeInteger(n) ? n : 0;
}

export function highestIdNumber(ids, prefix) {
  let high = 0;
  for (const id of ids) {
    const n = idNumber(id, prefix);
    if (n > high) high = n;
  }
  return high;
}

export function byCodeUnits(a, b) {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function renameBadKeys(keys) {
  const legal = new Set();
  const bad = [];
  for (const key of keys) {
    if (isNodeId(key)) legal.add(key);
    else bad.push(key);
  }
  const rename = new Map();
  let next = highestIdNumber(legal, 'n') + 1;
  for (const key of bad) {
    while (legal.has(`n${next}`)) next += 1;
    rename.set(key, `n${next}`);
    legal.add(`n${next}`);
    next += 1;
  }
  return rename;
}

export function renamed(rename, value) {
  return typeof value === 'string' && rename.has(value) ? rename.get(value) : value;
}

export function renameRefs(raw, rename) {
  if (rename.size === 0 || !isPlainObject(raw)) return raw;
  const copy = { ...raw };
  if (hasOwn(raw, 'parentId')) copy.parentId = renamed(rename, raw.parentId);
  if (Array.isArray(raw.kids)) copy.kids = raw.kids.map((k) => renamed(rename, k));
  return copy;
}

// Breaks every parent cycle at the cycle's own card that comes first in map
// order; a card hanging below a cycle keeps its parent. Linear: each card is

export function renameLink(entry, rename) {
  if (rename.size === 0) return entry;
  if (Array.isArray(entry)) return entry.map((end, i) => (i < 2 ? renamed(rename, end) : end));
  if (isPlainObject(entry)) return { ...entry, from: renamed(rename, entry.from), to: renamed(rename, entry.to) };
  return entry;
}

export function breakCycles(nodes, ids) {
  let index = null; // map order, needed only once a cycle is met
  const state = new Map(); // 1 on the current walk, 2 settled
  let cycles = 0;
  for (const start of ids) {
    if (state.has(start)) continue;
    const path = [];
    let cur = start;
    while (cur !== null && !state.has(cur)) {
      state.set(cur, 1);
      path.push(cur);
      cur = nodes[cur].parentId;
    }
    if (cur !== null && state.get(cur) === 1) {
      if (index === null) {
        index = new Map();
        ids.forEach((id, i) => index.set(id, i));
      }
      let cut = cur;
      for (let i = path.indexOf(cur); i < path.length; i++) {
        if (index.get(path[i]) < index.get(cut)) cut = path[i];
      }
      nodes[cut].parentId = null;
      cycles += 1;
    }
    for (const id of path) state.set(id, 2);
  }
  return cycles;
}

// `options.adopt`: the input is the repair's to take over (a board just read from its text), so
// its cards that are already clean become the board's as they are, and the repair goes on to

export function cleanCompanions(value, nodes) {
  const warnings = [];
  if (value === undefined || value === null) return { links: [], warnings };
  if (!Array.isArray(value)) {
    warnings.push('Companion links were not a list, so none were kept.');
    return { links: [], warnings };
  }
  const links = [];
  const seen = new Set();
  let dropped = 0;
  for (const entry of value) {
    let a;
    let b;
    let tint = null;
    if (Array.isArray(entry)) {
      [a, b] = entry;
      if (entry.length > 2) tint = cleanColor(entry[2]);
    } else if (isPlainObject(entry)) {
      a = entry.from;
      b = entry.to;
    }
    if (typeof a !== 'string' || typeof b !== 'string' || a === b || !hasOwn(nodes, a) || !hasOwn(nodes, b)) {
      dropped += 1;
      continue;
    }
    if (b < a) [a, b] = [b, a];
    const key = `${a}\u0000${b}`;
    if (seen.has(key)) {
      dropped += 1;
      continue;
    }
    seen.add(key);
    links.push(tint ? [a, b, tint] : [a, b]);
  }
  links.sort((x, y) => byCodeUnits(x[0], y[0]) || byCodeUnits(x[1], y[1]));
  if (dropped > 0) {
    warnings.push(`${dropped} companion link(s) named a node that is not here, or repeated one that is.`);
  }
  return { links, warnings };
}

// Ids for cards whose stored key is not a legal id: "n" and the next free
