// The board store: the one way a board changes, its undo history, and the
// page bus.
//
// Never change the document outside `mutate`. A mutator receives a draft: a
// thin view of the live document that notes which cards and top-level keys
// the mutator touched; during a commit `store.doc` answers the same draft.
// Reads and writes go straight through to the live document, so the
// mutator's own work is all a commit costs.
//
// Undo keeps inverted changes, not snapshots. Each step holds only the cards
// and top-level keys that changed, before and after. A commit compares the
// touched cards with the baseline (a private copy of the document as of the
// last commit, undo or redo) and moves the baseline forward by the same
// difference, so the cost of an edit is the size of the edit, not of the
// board. Changes made to the live document behind the store's back are not
// seen until a commit touches the same card or key; they then join that step.
//
// Baseline values and step values are shared and never changed in place:
// every landing on the live document writes fresh copies. Treat entries
// handed out by `log` as read-only.

import { cleanNode, cleanSettings, cleanNodeMemory, identityShapeError } from "./cleaners.js";
import { cleanIdList, isNodeId, cleanShape, cleanText, cleanColor, copyKept, hasOwn, idMap, isPlainObject, own, putOwn, textForm } from "./schema.js";
import { isoAt, nowIso } from "./model.js";

export const NON_HISTORIC_KEYS = Object.freeze(["rev", "camera", "ordSeq"]);
const NON_HISTORIC = new Set(NON_HISTORIC_KEYS);

// A card whose only differences are among these moved; every move stamps
// `updatedAt`, so a move step still counts as a move.
const CARD_GEOMETRY = new Set(["x", "y", "w", "h", "scale", "collapsed", "anchored", "updatedAt"]);
const SHAPE_GEOMETRY = new Set(["x", "y", "w", "h", "rotation", "from", "pinned", "updatedAt"]);

export const UNDO_DEPTH_DEFAULT = 100;
export const LOG_CAP_DEFAULT = 2000;
const UNDO_DEPTH_MAX = 5000;
const LOG_CAP_MAX = 20000;

// The limits belong to the page: one change holds for every store.
const limits = { undoDepth: UNDO_DEPTH_DEFAULT, logCap: LOG_CAP_DEFAULT, version: 0 };

// Picking a theme or a brightness writes the board's settings directly and is
// saved at once, outside the undo history. Those values are mapped, not
// recorded: the baseline takes the live ones before every commit, undo and
// redo, so no step records them, and a step that puts the settings back keeps
// the live ones.
const OUTSIDE_HISTORY_SETTINGS = Object.freeze(["theme", "appBrightness"]);

const LISTENER_FAILED = (event) => `RororedAdi: a listener for "${event}" threw:`;
const UNTRUSTED_STEP =
  "That step of the saved history would break the board's tree, so it was not applied. Nothing was changed.";

// ---------------------------------------------------------------- copy and compare

function isObjectLike(value) {
  return value !== null && typeof value === "object";
}

function isCopied(value) {
  return Array.isArray(value) || isPlainObject(value);
}

// Copies lists and plain objects member by member (own keys; a null
// prototype stays null), every other value as it is. Iterative.
export function cloneValue(value) {
  if (!isCopied(value)) return value;
  const fresh = (src) => (Array.isArray(src) ? new Array(src.length) : Object.getPrototypeOf(src) === null ? Object.create(null) : {});
  const root = fresh(value);
  const stack = [value, root];
  while (stack.length) {
    const dst = stack.pop();
    const src = stack.pop();
    if (Array.isArray(src)) {
      for (let i = 0; i < src.length; i++) {
        const item = src[i];
        if (isCopied(item)) {
          const copy = fresh(item);
          dst[i] = copy;
          stack.push(item, copy);
        } else dst[i] = item;
      }
    } else {
      for (const key of Object.keys(src)) {
        const item = src[key];
        if (isCopied(item)) {
          const copy = fresh(item);
          putOwn(dst, key, copy);
          stack.push(item, copy);
        } else putOwn(dst, key, item);
      }
    }
  }
  return root;
}

// Same value; or lists of equal length with equal members; or objects with
// the same number of keys, each an own key of the other with an equal value
// (key order does not matter). Plain recursion for the usual shallow values,
// an explicit stack below a fixed depth, so any depth is safe.
const RECURSE_DEPTH = 100;

export function deepEqual(a, b) {
  return equalAt(a, b, 0);
}

function equalAt(x, y, depth) {
  if (x === y) return true;
  if (!isObjectLike(x) || !isObjectLike(y)) return Number.isNaN(x) && Number.isNaN(y);
  if (depth >= RECURSE_DEPTH) return equalDeep(x, y);
  const xa = Array.isArray(x);
  if (xa !== Array.isArray(y)) return false;
  if (xa) {
    if (x.length !== y.length) return false;
    for (let i = 0; i < x.length; i++) if (!equalAt(x[i], y[i], depth + 1)) return false;
    return true;
  }
  const keys = Object.keys(x);
  if (keys.length !== Object.keys(y).length) return false;
  for (const key of keys) {
    if (!hasOwn(y, key) || !equalAt(x[key], y[key], depth + 1)) return false;
  }
  return true;
}

function equalDeep(a, b) {
  const stack = [a, b];
  while (stack.length) {
    const y = stack.pop();
    const x = stack.pop();
    if (x === y) continue;
    if (!isObjectLike(x) || !isObjectLike(y)) {
      if (Number.isNaN(x) && Number.isNaN(y)) continue;
      return false;
    }
    const xa = Array.isArray(x);
    if (xa !== Array.isArray(y)) return false;
    if (xa) {
      if (x.length !== y.length) return false;
      for (let i = 0; i < x.length; i++) stack.push(x[i], y[i]);
    } else {
      const keys = Object.keys(x);
      if (keys.length !== Object.keys(y).length) return false;
      for (const key of keys) {
        if (!hasOwn(y, key)) return false;
        stack.push(x[key], y[key]);
      }
    }
  }
  return true;
}

function differingKeys(before, after) {
  const out = [];
  if (!isPlainObject(before) || !isPlainObject(after)) return null;
  for (const key of Object.keys(before)) {
    if (!hasOwn(after, key) || !deepEqual(before[key], after[key])) out.push(key);
  }
  for (const key of Object.keys(after)) if (!hasOwn(before, key)) out.push(key);
  return out;
}

// ---------------------------------------------------------------- differences

function op(hasBefore, before, hasAfter, after) {
  return { hasBefore, before: hasBefore ? before : null, hasAfter, after: hasAfter ? after : null };
}

export function sideOf(operation, backwards) {
  return backwards
    ? { present: operation.hasBefore, value: operation.before }
    : { present: operation.hasAfter, value: operation.after };
}

export function classifyOp(operation) {
  if (!operation.hasBefore) return "added";
  if (!operation.hasAfter) return "removed";
  const keys = differingKeys(operation.before, operation.after);
  return keys && keys.every((key) => CARD_GEOMETRY.has(key)) ? "moved" : "changed";
}

function shapesMoved(operation) {
  if (!operation.hasBefore || !operation.hasAfter) return false;
  const before = operation.before;
  const after = operation.after;
  if (!isPlainObject(before) || !isPlainObject(after)) return false;
  const ids = Object.keys(before);
  if (ids.length !== Object.keys(after).length) return false;
  for (const id of ids) {
    if (!hasOwn(after, id)) return false;
    const keys = differingKeys(before[id], after[id]);
    if (!keys || !keys.every((key) => SHAPE_GEOMETRY.has(key))) return false;
  }
  return true;
}

function countsOf(delta) {
  const counts = { added: 0, changed: 0, removed: 0, moved: 0, fields: 0, reordered: 0, total: 0 };
  for (const id of Object.keys(delta.nodes)) counts[classifyOp(delta.nodes[id])] += 1;
  for (const key of Object.keys(delta.fields)) {
    if (key === "shapes" && shapesMoved(delta.fields[key])) counts.moved += 1;
    else counts.fields += 1;
  }
  counts.reordered = delta.order ? 1 : 0;
  counts.total = counts.added + counts.changed + counts.removed + counts.moved + counts.fields + counts.reordered;
  return counts;
}

function isEmptyDelta(delta) {
  return Object.keys(delta.nodes).length === 0 && Object.keys(delta.fields).length === 0 && !delta.order;
}

function nodesMapOf(doc) {
  return isObjectLike(doc) && isObjectLike(doc.nodes) ? doc.nodes : idMap();
}

function sameOrder(a, b) {
  if (a.length !== b.length) return false;
  for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return false;
  return true;
}

// The difference of two documents, card by card and key by key.
export function diffDoc(before, after) {
  const delta = { nodes: idMap(), fields: idMap() };
  const bn = nodesMapOf(before);
  const an = nodesMapOf(after);
  for (const id of Object.keys(an)) {
    if (!hasOwn(bn, id)) delta.nodes[id] = op(false, null, true, cloneValue(an[id]));
    else if (!deepEqual(bn[id], an[id])) delta.nodes[id] = op(true, cloneValue(bn[id]), true, cloneValue(an[id]));
  }
  for (const id of Object.keys(bn)) if (!hasOwn(an, id)) delta.nodes[id] = op(true, cloneValue(bn[id]), false, null);
  const keys = new Set([...Object.keys(before ?? {}), ...Object.keys(after ?? {})]);
  for (const key of keys) {
    if (key === "nodes" || NON_HISTORIC.has(key)) continue;
    const hb = hasOwn(before, key);
    const ha = hasOwn(after, key);
    if (hb && ha && deepEqual(before[key], after[key])) continue;
    delta.fields[key] = op(hb, hb ? cloneValue(before[key]) : null, ha, ha ? cloneValue(after[key]) : null);
  }
  const bk = Object.keys(bn);
  const ak = Object.keys(an);
  if (!sameOrder(bk, ak)) delta.order = { before: bk, after: ak };
  return delta;
}

// Sets each card and key of the chosen side (a copy of it unless `share`),
// deleting what that side lacks; with an order, the nodes map is rebuilt in
// the chosen side's order, then any other cards in their current order.
function applyInto(target, delta, backwards, share, newMap = share) {
  if (!isObjectLike(target.nodes)) target.nodes = idMap();
  const nodes = target.nodes;
  const take = share ? (v) => v : cloneValue;
  for (const id of Object.keys(delta.nodes)) {
    const side = sideOf(delta.nodes[id], backwards);
    if (side.present) putOwn(nodes, id, take(side.value));
    else delete nodes[id];
  }
  for (const key of Object.keys(delta.fields)) {
    const side = sideOf(delta.fields[key], backwards);
    if (side.present) putOwn(target, key, take(side.value));
    else delete target[key];
  }
  if (delta.order) {
    const wanted = backwards ? delta.order.before : delta.order.after;
    // The baseline is private, so its map is simply built anew; the live
    // map keeps its identity.
    if (newMap) target.nodes = rebuilt(nodes, wanted);
    else reorder(nodes, wanted);
  }
  return target;
}

function finalOrder(nodes, wanted, current) {
  const final = [];
  const placed = new Set();
  for (const id of wanted) {
    if (hasOwn(nodes, id) && !placed.has(id)) {
      placed.add(id);
      final.push(id);
    }
  }
  for (const id of current) if (!placed.has(id)) final.push(id);
  return final;
}

function rebuilt(nodes, wanted) {
  const out = idMap();
  for (const id of finalOrder(nodes, wanted, Object.keys(nodes))) putOwn(out, id, nodes[id]);
  return out;
}

// Rebuilds the map in the wanted order (ids not present passed over), then
// any other cards in their current order. Keys before the first misplaced one
// keep their places, so only the tail is taken out and put back.
function reorder(nodes, wanted) {
  const current = Object.keys(nodes);
  const final = finalOrder(nodes, wanted, current);
  let from = 0;
  while (from < current.length && current[from] === final[from]) from += 1;
  if (from === current.length) return;
  const held = new Map();
  for (let i = from; i < current.length; i++) {
    held.set(current[i], nodes[current[i]]);
    delete nodes[current[i]];
  }
  for (let i = from; i < final.length; i++) putOwn(nodes, final[i], held.get(final[i]));
}

export function applyDelta(target, delta, backwards) {
  return applyInto(target, delta, backwards, false);
}

// ---------------------------------------------------------------- the draft

const DRAFT_TARGET = Symbol("draft target");
const draftTargets = new WeakMap();

// The live document behind a draft (or the value itself).
export function unwrapDraft(value) {
  return isObjectLike(value) && draftTargets.has(value) ? draftTargets.get(value) : value;
}

// `created` lists the cards a commit made, in the order it made them: the
// order the live map lists them in, and so the order a step puts them back in.
function newTouched() {
  return { all: false, cards: new Set(), created: [], fields: new Set(), structural: false, deleted: false };
}

function makeDraft(doc, touched) {
  let nodesTarget = null;
  let nodesProxy = null;
  const markCard = (key) => {
    if (typeof key === "string" && !touched.all) touched.cards.add(key);
  };
  const markCreated = (target, key) => {
    if (hasOwn(target, key)) return;
    touched.structural = true;
    if (typeof key === "string") touched.created.push(key);
  };
  const nodesHandler = {
    get(target, key) {
      markCard(key);
      return target[key];
    },
    has(target, key) {
      markCard(key);
      return key in target;
    },
    getOwnPropertyDescriptor(target, key) {
      markCard(key);
      return Reflect.getOwnPropertyDescriptor(target, key);
    },
    set(target, key, value) {
      markCard(key);
      markCreated(target, key);
      putOwn(target, key, unwrapDraft(value));
      return true;
    },
    defineProperty(target, key, descriptor) {
      markCard(key);
      markCreated(target, key);
      return Reflect.defineProperty(target, key, descriptor);
    },
    deleteProperty(target, key) {
      markCard(key);
      if (hasOwn(target, key)) {
        touched.structural = true;
        touched.deleted = true;
      }
      return delete target[key];
    },
    // Listing the cards marks none: every way to reach a card from the list
    // goes through get or getOwnPropertyDescriptor, which mark it.
  };
  const nodesView = () => {
    const nodes = doc.nodes;
    if (!isObjectLike(nodes)) return nodes;
    if (nodes !== nodesTarget) {
      nodesTarget = nodes;
      nodesProxy = new Proxy(nodes, nodesHandler);
      draftTargets.set(nodesProxy, nodes);
    }
    return nodesProxy;
  };
  const markField = (key) => {
    if (typeof key !== "string") return;
    touched.fields.add(key);
    if (key === "nodes") touched.all = true;
  };
  const draft = new Proxy(doc, {
    get(target, key) {
      if (key === DRAFT_TARGET) return target;
      if (key === "nodes") return nodesView();
      if (typeof key === "string") touched.fields.add(key);
      return target[key];
    },
    getOwnPropertyDescriptor(target, key) {
      const descriptor = Reflect.getOwnPropertyDescriptor(target, key);
      if (descriptor && key === "nodes") return { ...descriptor, value: nodesView() };
      if (typeof key === "string") touched.fields.add(key);
      return descriptor;
    },
    set(target, key, value) {
      markField(key);
      putOwn(target, key, unwrapDraft(value));
      return true;
    },
    defineProperty(target, key, descriptor) {
      markField(key);
      return Reflect.defineProperty(target, key, descriptor);
    },
    deleteProperty(target, key) {
      markField(key);
      return delete target[key];
    },
  });
  draftTargets.set(draft, doc);
  return draft;
}

// The difference between the baseline and the live document over what a
// commit touched. Before sides are the baseline's own values (shared, never
// changed in place); after sides are fresh copies of the live values.
function diffTouched(baseline, doc, touched) {
  const delta = { nodes: idMap(), fields: idMap() };
  const bn = nodesMapOf(baseline);
  const an = nodesMapOf(doc);
  const ids = touched.all ? new Set([...Object.keys(bn), ...Object.keys(an)]) : new Set([...touched.created, ...touched.cards]);
  for (const id of ids) {
    const hb = hasOwn(bn, id);
    const ha = hasOwn(an, id);
    if (!hb && !ha) continue;
    if (hb && ha && deepEqual(bn[id], an[id])) continue;
    delta.nodes[id] = op(hb, hb ? bn[id] : null, ha, ha ? cloneValue(an[id]) : null);
  }
  const keys = touched.all ? new Set([...Object.keys(baseline), ...Object.keys(doc)]) : touched.fields;
  for (const key of keys) {
    if (key === "nodes" || NON_HISTORIC.has(key)) continue;
    const hb = hasOwn(baseline, key);
    const ha = hasOwn(doc, key);
    if (!hb && !ha) continue;
    if (hb && ha && deepEqual(baseline[key], doc[key])) continue;
    delta.fields[key] = op(hb, hb ? baseline[key] : null, ha, ha ? cloneValue(doc[key]) : null);
  }
  if (touched.all || touched.structural) {
    const order = orderChange(bn, an, delta, touched);
    if (order) delta.order = order;
  }
  return delta;
}

const INDEX_KEY = /^(?:0|[1-9][0-9]*)$/;

// The node order is recorded only when applying the step's cards one by one,
// as `applyInto` does (setting keeps a card's place, a new card goes last,
// deleting takes it out), would not by itself give each side's order back: a
// card deleted from the middle, a reordering. A commit that only appends new
// cards needs no list of every id on the board.
function orderChange(bn, an, delta, touched) {
  const ids = Object.keys(delta.nodes);
  if (!touched.all && !touched.deleted) {
    const added = ids.filter((id) => !delta.nodes[id].hasBefore);
    const removed = ids.some((id) => !delta.nodes[id].hasAfter);
    // The new cards went last in the order they were made, and the step
    // lists them first in that same order.
    const appended =
      added.length === touched.created.length &&
      added.every((id, i) => id === touched.created[i] && !INDEX_KEY.test(id));
    if (!removed && appended) return null;
  }
  const bk = Object.keys(bn);
  const ak = Object.keys(an);
  if (sameOrder(bk, ak)) return null;
  // The engine itself orders index-like keys, so the replay uses a map of
  // the same kind.
  const replay = (from, backwards) => {
    const sim = idMap();
    for (const id of from) putOwn(sim, id, true);
    for (const id of ids) {
      if (sideOf(delta.nodes[id], backwards).present) {
        if (!hasOwn(sim, id)) putOwn(sim, id, true);
      } else delete sim[id];
    }
    return Object.keys(sim);
  };
  if (sameOrder(replay(bk, false), ak) && sameOrder(replay(ak, true), bk)) return null;
  return { before: bk, after: ak };
}

// ---------------------------------------------------------------- history read back from a file

function wholeOr(value, fallback) {
  return typeof value === "number" && Number.isSafeInteger(value) ? value : fallback;
}

const FIELD_CLEANERS = Object.freeze({
  roots: (v) => cleanIdList(v),
  settings: (v) => cleanSettings(v),
  nodeMemory: (v) => cleanNodeMemory(v).value,
  companions: (v) =>
    (Array.isArray(v) ? v : [])
      .filter((link) => Array.isArray(link) && typeof link[0] === "string" && typeof link[1] === "string")
      .map((link) => (link.length > 2 && cleanColor(link[2]) ? [link[0], link[1], cleanColor(link[2])] : [link[0], link[1]])),
  shapes: (v) => {
    const out = {};
    if (isPlainObject(v)) for (const id of Object.keys(v)) {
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
    if (!isPlainObject(o) || key === "nodes" || NON_HISTORIC.has(key)) return null;
    const clean = (value) => {
      if (key === "identity") return identityShapeError(value) ? undefined : copyKept(value).value;
      if (hasOwn(FIELD_CLEANERS, key)) return FIELD_CLEANERS[key](value);
      return copyKept(value).value;
    };
    const before = o.hasBefore === true ? clean(o.before) : null;
    const after = o.hasAfter === true ? clean(o.after) : null;
    if (before === undefined || after === undefined) return null;
    if (o.hasBefore !== true && o.hasAfter !== true) continue;
    delta.fields[key] = op(o.hasBefore === true, before, o.hasAfter === true, after);
  }
  if (raw.order !== undefined && raw.order !== null) {
    if (!isPlainObject(raw.order) || !Array.isArray(raw.order.before) || !Array.isArray(raw.order.after)) return null;
    delta.order = { before: cleanIdList(raw.order.before), after: cleanIdList(raw.order.after) };
  }
  return delta;
}

function cleanEntry(raw) {
  if (!isPlainObject(raw)) return null;
  const seq = wholeOr(raw.seq, 0);
  if (seq < 1) return null;
  const delta = cleanDelta(raw.delta);
  if (!delta) return null;
  const parent = raw.parent === null ? null : wholeOr(raw.parent, null);
  return {
    seq,
    parent,
    label: cleanText(raw.label, 200),
    at: cleanText(raw.at, 40),
    rev: Math.max(0, wholeOr(raw.rev, 0)),
    counts: countsOf(delta),
    delta,
  };
}

// The live values a step is about to replace, as a delta whose after side
// puts exactly these objects back.
function holdWhatChanges(doc, delta) {
  const nodes = nodesMapOf(doc);
  const held = { nodes: idMap(), fields: idMap() };
  for (const id of Object.keys(delta.nodes)) {
    const present = hasOwn(nodes, id);
    held.nodes[id] = op(true, null, present, present ? nodes[id] : null);
  }
  for (const key of Object.keys(delta.fields)) {
    const present = hasOwn(doc, key);
    held.fields[key] = op(true, null, present, present ? doc[key] : null);
  }
  if (delta.order) held.order = { before: [], after: Object.keys(nodes) };
  return held;
}

// The first way the document's tree is unsound, or null: every card must be
// reached from the roots exactly once, through a list whose owner it names as
// its parent. Linear and iterative.
function treeFault(doc) {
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
  return seen.size === ids.length ? null : "a card is not reached from any root";
}

// ---------------------------------------------------------------- the store

export function createStore(document, options = {}) {
  const doc = document;
  const say = options.console ?? console;
  const stamp = typeof options.now === "function" ? () => isoAt(options.now()) : nowIso;
  let baseline = cloneValue(doc);
  let revision = typeof doc.rev === "number" && Number.isFinite(doc.rev) ? doc.rev : 0;
  const entries = new Map();
  let chain = [];
  const onChain = new Set();
  let cursor = -1;
  const pinned = new Set();
  let nextSeq = 1;
  let evicted = 0;
  const untrusted = new Set();
  let limitsSeen = limits.version;
  let running = null; // the draft of the commit under way
  let selection = new Set();
  let shapeSelection = [];
  const listeners = new Map();

  // ---------------------------------------------------------------- bus

  function on(event, listener) {
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Set()));
    set.add(listener);
    return () => {
      set.delete(listener);
    };
  }

  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set || set.size === 0) return;
    for (const listener of [...set]) {
      try {
        listener(payload);
      } catch (error) {
        try {
          say.error(LISTENER_FAILED(event), error);
        } catch {
          // A broken console must not break the bus either.
        }
      }
    }
  }

  function hasListener(event) {
    const set = listeners.get(event);
    return Boolean(set && set.size > 0);
  }

  // ---------------------------------------------------------------- selections

  function shapesMap() {
    return isObjectLike(doc.shapes) ? doc.shapes : {};
  }

  function shapePayload() {
    return { id: shapeSelection.length === 1 ? shapeSelection[0] : null, ids: [...shapeSelection] };
  }

  function setShapeSelection(ids) {
    const shapes = shapesMap();
    const out = [];
    for (const id of Array.isArray(ids) ? ids : []) {
      const key = textForm(id);
      if (hasOwn(shapes, key) && !out.includes(key)) out.push(key);
    }
    shapeSelection = out;
    emit("shape-selection", shapePayload());
  }

  function setSelection(ids) {
    const nodes = nodesMapOf(doc);
    const next = new Set();
    for (const id of Array.isArray(ids) ? ids : []) if (typeof id === "string" && hasOwn(nodes, id)) next.add(id);
    selection = next;
    if (selection.size > 0 && shapeSelection.length > 0) {
      shapeSelection = [];
      emit("shape-selection", shapePayload());
    }
    emit("selection", selection);
  }

  // ---------------------------------------------------------------- log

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

  function append(label, at, delta) {
    const counts = countsOf(delta);
    const entry = {
      seq: nextSeq++,
      parent: cursor >= 0 ? chain[cursor] : null,
      label,
      at,
      rev: revision + 1,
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

  // ---------------------------------------------------------------- landing

  function land(payload) {
    revision += 1;
    doc.rev = revision;
    baseline.rev = revision;
    const nodes = nodesMapOf(doc);
    const keptCards = [...selection].filter((id) => hasOwn(nodes, id));
    if (keptCards.length < selection.size) {
      selection = new Set(keptCards);
      emit("selection", selection);
    }
    const shapes = shapesMap();
    const keptShapes = shapeSelection.filter((id) => hasOwn(shapes, id));
    if (keptShapes.length < shapeSelection.length) {
      shapeSelection = keptShapes;
      emit("shape-selection", shapePayload());
    }
    const event = { ...payload, rev: revision };
    emit("change", event);
    emit("history", event);
  }

  // ---------------------------------------------------------------- settings outside history

  function outsideValues() {
    const settings = doc.settings;
    if (!isPlainObject(settings)) return [];
    return OUTSIDE_HISTORY_SETTINGS.filter((key) => hasOwn(settings, key)).map((key) => [key, settings[key]]);
  }

  // Baseline values are shared with steps, so the baseline's settings are
  // replaced by a copy, never changed in place.
  function mapIntoBaseline(values) {
    const settings = baseline.settings;
    if (!isPlainObject(settings)) return;
    let copy = null;
    for (const [key, value] of values) {
      if (hasOwn(settings, key) && deepEqual(settings[key], value)) continue;
      copy ??= { ...settings };
      putOwn(copy, key, cloneValue(value));
    }
    if (copy) baseline.settings = copy;
  }

  // After a step landed on the document: the live values it may have put back.
  function keepOutside(values) {
    if (values.length === 0 || !isPlainObject(doc.settings)) return;
    for (const [key, value] of values) putOwn(doc.settings, key, value);
    mapIntoBaseline(values);
  }

  // ---------------------------------------------------------------- commits

  function replaceWhole(next) {
    const src = unwrapDraft(next);
    for (const key of Object.keys(doc)) {
      if (key === "nodes" || NON_HISTORIC.has(key)) continue;
      if (!hasOwn(src, key)) delete doc[key];
    }
    for (const key of Object.keys(src)) {
      if (key === "nodes" || key === "rev" || key === "ordSeq") continue;
      putOwn(doc, key, cloneValue(src[key]));
    }
    const counter = (v) => (typeof v === "number" && Number.isSafeInteger(Math.floor(v)) && v >= 1 ? Math.floor(v) : 1);
    doc.ordSeq = Math.max(counter(doc.ordSeq), counter(src.ordSeq));
    // Copied before the live map is emptied: the new document may share its
    // map with the live one (it may even be the live document).
    const incoming = isObjectLike(src.nodes) ? Object.keys(src.nodes).map((id) => [id, cloneValue(src.nodes[id])]) : [];
    if (!isObjectLike(doc.nodes)) doc.nodes = idMap();
    const nodes = doc.nodes;
    for (const id of Object.keys(nodes)) delete nodes[id];
    for (const [id, node] of incoming) putOwn(nodes, id, node);
  }

  function mutate(label, change) {
    // The label and the time are read before anything changes, so neither a
    // label that cannot be read as text nor a broken clock can leave a change
    // in the document with no step to take it back.
    const name = textForm(label);
    if (running) {
      throw new Error(`mutate("${name}") was called from inside another mutator. One commit at a time.`);
    }
    const isFn = typeof change === "function";
    if (!isFn && !isObjectLike(change)) {
      throw new Error(`mutate("${name}") needs a mutator function or a whole document.`);
    }
    const at = stamp();
    syncLimits();
    mapIntoBaseline(outsideValues());
    const touched = newTouched();
    running = makeDraft(doc, touched);
    try {
      if (isFn) change(running);
      else {
        touched.all = true;
        replaceWhole(change);
      }
    } catch (error) {
      running = null;
      // Put the document back; non-historic keys keep what the change wrote.
      applyInto(doc, diffTouched(baseline, doc, touched), true, false);
      throw error;
    }
    running = null;
    const delta = diffTouched(baseline, doc, touched);
    if (isEmptyDelta(delta)) return null;
    applyInto(baseline, delta, false, true);
    const entry = append(name, at, delta);
    land({ label: entry.label, seq: entry.seq, counts: entry.counts });
    return entry.seq;
  }

  // Applies a step to the document and the baseline; a step read back from a
  // file is taken back again when it would break the tree.
  function step(entry, backwards) {
    const outside = outsideValues();
    mapIntoBaseline(outside);
    const held = untrusted.has(entry.seq) ? holdWhatChanges(doc, entry.delta) : null;
    applyInto(doc, entry.delta, backwards, false);
    if (held && treeFault(doc)) {
      applyInto(doc, held, false, true, false);
      emit("notice", { text: UNTRUSTED_STEP, kind: "bad" });
      return false;
    }
    applyInto(baseline, entry.delta, backwards, true);
    keepOutside(outside);
    return true;
  }

  function undo() {
    if (running) return false;
    syncLimits();
    if (cursor < 0) return false;
    const entry = entries.get(chain[cursor]);
    if (!entry || !step(entry, true)) return false;
    cursor -= 1;
    land({ label: "undo", seq: entry.seq, undid: entry.label });
    return true;
  }

  function redo() {
    if (running) return false;
    syncLimits();
    if (cursor + 1 >= chain.length) return false;
    const entry = entries.get(chain[cursor + 1]);
    if (!entry || !step(entry, false)) return false;
    cursor += 1;
    land({ label: "redo", seq: entry.seq, redid: entry.label });
    return true;
  }

  function canUndo() {
    syncLimits();
    return cursor >= 0 && entries.has(chain[cursor]);
  }

  function canRedo() {
    syncLimits();
    return cursor + 1 < chain.length && entries.has(chain[cursor + 1]);
  }

  function resetHistory() {
    entries.clear();
    untrusted.clear();
    chain = [];
    onChain.clear();
    pinned.clear();
    cursor = -1;
    evicted = 0;
    baseline = cloneValue(doc);
  }

  // ---------------------------------------------------------------- log interface

  const isContent = (entry) => {
    const c = entry.counts;
    return c.added > 0 || c.changed > 0 || c.removed > 0 || c.fields > 0 || c.reordered > 0;
  };

  function setLimits(next = {}) {
    const round = (v) => (typeof v === "number" && Number.isFinite(v) ? Math.round(v) : null);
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
      rev: revision,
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
    evicted = typeof value.evicted === "number" && Number.isSafeInteger(value.evicted) && value.evicted >= 0 ? value.evicted : 0;
    trimLog();
    return true;
  }

  const log = {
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
      if (typeof seq === "number") pinned.add(seq);
    },
    unpin: (seq) => {
      pinned.delete(seq);
    },
    pinned: () => [...pinned],
    baselineIsInStep: () => {
      mapIntoBaseline(outsideValues());
      for (const key of new Set([...Object.keys(doc), ...Object.keys(baseline)])) {
        if (NON_HISTORIC.has(key)) continue;
        if (hasOwn(doc, key) !== hasOwn(baseline, key) || !deepEqual(doc[key], baseline[key])) return false;
      }
      return true;
    },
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

  const store = {
    get doc() {
      return running ?? doc;
    },
    mutate,
    undo,
    redo,
    canUndo,
    canRedo,
    get selection() {
      return selection;
    },
    setSelection,
    get shapeSelection() {
      return shapeSelection;
    },
    setShapeSelection,
    on,
    emit,
    hasListener,
    log,
    resetHistory,
  };
  return store;
}
