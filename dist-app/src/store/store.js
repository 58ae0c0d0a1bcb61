// The board store: the one way a board changes, its undo history, and the
// page bus.
//
// Never change the document outside `mutate`. Its cards and its large
// top-level values (roots, links, shapes, memories) are frozen: a write that
// goes around the store fails at once instead of changing the board with no
// step to take it back. A mutator receives a draft, a thin view of the live
// document; during a commit `store.doc` answers the same draft. A frozen card
// or value read through the draft comes as a view that reads the frozen
// value; the first write into it puts a writable copy in the document, so
// the mutator changes it in place, and the commit learns what it touched. A
// card that is only read costs no copy.
//
// Undo keeps inverted changes, not snapshots. A step holds only the cards and
// top-level keys that changed, before and after, and how the keys of the
// nodes map moved. The values are the frozen objects themselves, shared by
// the live document and every step that holds them, so neither a commit nor
// the store copies the board: the cost of an edit is the size of the edit.
// The small top-level values (settings above all, which a theme pick writes
// directly) stay writable and are compared with a private copy at every
// commit.
//
// This module ties the parts together: the change algebra (store/change.js),
// the draft (store/draft.js), the end of a commit (store/commit.js), steps
// laid on the live document (store/live-step.js), the kept top-level values
// (store/baseline.js), the log (store/log.js) with the history read back from
// a file (store/saved-history.js), and the selections (store/selection.js).
//
// Treat entries handed out by `log` as read-only; they are frozen.

import { hasOwn, idMap, textForm } from '../model/schema.js';
import { isoAt, nowIso } from '../model/model.js';
import { createBus } from '../app/bus.js';
import { createOrder, isEmptyDelta, isIndexKey, isObjectLike } from './change.js';
import { closeViews, deepFreeze, isSettled, makeDraft, newTouched } from './draft.js';
import { replaceWhole, rollback, settle } from './commit.js';
import { applyLive, holdLive, restoreHeld } from './live-step.js';
import { createBaseline } from './baseline.js';
import { createLog } from './log.js';
import { treeFault } from './saved-history.js';
import { createSelection } from './selection.js';

const LISTENER_FAILED = (event) => `RororedAdi: a listener for "${event}" threw:`;
const UNTRUSTED_STEP =
  "That step of the saved history would break the board's tree, so it was not applied. Nothing was changed.";
const TANGLED = {
  undo: 'Your last edit was changed since by an invited AI, so it cannot be taken back on its own. Nothing was changed.',
  redo: 'What you undid was changed since by an invited AI, so it cannot be laid again on its own. Nothing was changed.',
};

// Cards frozen as the store is made; a larger board's others are frozen SETTLE_SLICE a task.
export const SETTLE_AT_ONCE = 2000;
export const SETTLE_SLICE = 500;

/**
 * What a change event's own step changed (its history entry's delta, with `nodes` an object
 * keyed by the cards it touched), or null when it has none to tell: a re-based change, or one
 * not written as a step. Listeners that follow a board by its steps look at those cards alone.
 */
export function stepDelta(store, payload) {
  if (payload?.rebased || typeof payload?.seq !== 'number') return null;
  const delta = store?.log?.entryOf?.(payload.seq)?.delta;
  return delta && typeof delta.nodes === 'object' && delta.nodes !== null ? delta : null;
}

/**
 * A step's card operations [id, {hasBefore, before, hasAfter, after}] the way the change ran:
 * an undo runs its step backwards, so what the step added the undo takes away.
 */
export function stepOps(delta, payload) {
  const backwards = Object.hasOwn(payload ?? {}, 'undid');
  return Object.entries(delta.nodes).map(([id, op]) => [
    id,
    backwards ? { hasBefore: op?.hasAfter, before: op?.after, hasAfter: op?.hasBefore, after: op?.before } : op,
  ]);
}

// The store is one record (the live document, what the history starts from, the log, the commit
// under way, the cards still to freeze); the functions below take it, and `createStore` hands
// out the store's face bound to it.

// Takes the document as it stands as what the history starts from. The cards of a large board
// are frozen a slice at a time after this, so it is drawn before all of it is frozen: freezing
// tens of thousands of cards holds the page for a second or more. Whatever changes or checks the
// board (a commit, a step, the baseline check) freezes the rest first, so none of them ever
// meets a card that is not frozen.
function settleSlice(S, end) {
  const nodes = S.doc.nodes;
  for (; S.settledUpTo < end; S.settledUpTo++) {
    const id = S.unsettled[S.settledUpTo];
    if (hasOwn(nodes, id)) deepFreeze(nodes[id]);
  }
  if (S.settledUpTo >= S.unsettled.length) S.unsettled = [];
}

function settleSoon(S) {
  if (S.settling || !S.unsettled.length) return;
  S.settling = S.later(() => {
    S.settling = null;
    settleSlice(S, Math.min(S.unsettled.length, S.settledUpTo + SETTLE_SLICE));
    settleSoon(S);
  });
}

function settleRest(S) {
  if (S.unsettled.length) settleSlice(S, S.unsettled.length);
}

function settleAll(S) {
  const ids = Object.keys(S.doc.nodes);
  S.unsettled = ids;
  S.settledUpTo = 0;
  settleSlice(S, Math.min(ids.length, SETTLE_AT_ONCE));
  settleSoon(S);
  S.order.reset(ids);
  S.baseline.reset();
}

function land(S, payload) {
  S.revision += 1;
  S.doc.rev = S.revision;
  S.picks.keepPresent();
  const event = { ...payload, rev: S.revision };
  S.emit('change', event);
  S.emit('history', event);
}

// ---------------------------------------------------------------- commits

// `options.by` names the author of the step: an invited AI's owner text; the person's own
// edits (and their in-app assistant's) carry none. Each author undoes their own steps only.
function mutate(S, label, change, options = {}) {
  const by = typeof options?.by === 'string' && options.by !== '' ? options.by : null;
  return commit(S, label, change, S.unrecordedDepth === 0, by);
}

// While `act` runs, every change is re-based instead of recorded (see `rebase`): a
// demonstration that is put back afterwards (the quick intro's) leaves no step behind, so
// undo never takes back something the user did not do.
function unrecorded(S, act) {
  S.unrecordedDepth += 1;
  try {
    return act();
  } finally {
    S.unrecordedDepth -= 1;
  }
}

// A change the history starts from instead of a step: no undo step, no new
// revision (a board laid out as it opens has nothing to take back). Steps
// already in the log stay as they were recorded. Listeners hear a "change"
// with `rebased` true, so what is drawn follows. With `save`, the change is
// the board's all the same and is written to its file (a clip's still, made
// by the app and not by the person, belongs in the file but not in undo).
function rebase(S, label, change, { save = false } = {}) {
  return commit(S, label, change, false, null, save === true);
}

// Runs the mutator on a draft and settles what it touched; a mutator that throws leaves the
// document as it was. Answers the draft's delta, or throws.
function runDraft(S, change) {
  const isFn = typeof change === 'function';
  const touched = newTouched(S.doc, S.order);
  S.running = makeDraft(touched);
  try {
    if (isFn) change(S.running);
    else replaceWhole(touched, change);
  } catch (error) {
    S.running = null;
    closeViews(touched);
    rollback(touched, S.baseline);
    throw error;
  }
  S.running = null;
  closeViews(touched);
  return settle(touched, S.baseline);
}

function commit(S, label, change, recorded, by = null, save = false) {
  // The label and the time are read before anything changes, so neither a
  // label that cannot be read as text nor a broken clock can leave a change
  // in the document with no step to take it back.
  const name = textForm(label);
  if (S.running) {
    throw new Error(`mutate("${name}") was called from inside another mutator. One commit at a time.`);
  }
  if (typeof change !== 'function' && !isObjectLike(change)) {
    throw new Error(`mutate("${name}") needs a mutator function or a whole document.`);
  }
  const at = S.stamp();
  settleRest(S);
  S.history.syncLimits();
  S.baseline.mapOutside();
  const delta = runDraft(S, change);
  if (isEmptyDelta(delta)) return null;
  if (!recorded) {
    S.emit(
      'change',
      save
        ? { label: name, rebased: true, save: true, rev: S.revision }
        : { label: name, rebased: true, rev: S.revision },
    );
    return null;
  }
  const entry = S.history.append(name, at, delta, S.revision + 1, by);
  land(S, { label: entry.label, seq: entry.seq, counts: entry.counts });
  return entry.seq;
}

// ---------------------------------------------------------------- undo and redo

// Applies a step; a step read back from a file, or one carried past others' steps, is taken
// back again when it would break the tree.
function step(S, entry, backwards, checked) {
  const { doc, order, baseline } = S;
  settleRest(S);
  const outside = baseline.mapOutside();
  const held = checked || S.history.isUntrusted(entry.seq) ? holdLive(doc, entry.delta) : null;
  applyLive(doc, order, entry.delta, backwards);
  if (held && treeFault(doc)) {
    restoreHeld(doc, order, held);
    S.emit('notice', { text: UNTRUSTED_STEP, kind: 'bad' });
    return false;
  }
  baseline.update(entry.delta, backwards);
  baseline.keepOutside(outside);
  return true;
}

// Takes back (or lays again) the author's own latest step; others' later steps stay.
function travel(S, by, backwards) {
  const { history } = S;
  if (S.running) return false;
  const author = typeof by === 'string' && by !== '' ? by : null;
  const found = backwards ? history.undoable(author) : history.redoable(author);
  if (!found) return false;
  if (found.blocked) {
    if (author === null) S.emit('notice', { text: backwards ? TANGLED.undo : TANGLED.redo, kind: 'bad' });
    return false;
  }
  const { entry, plan } = found;
  if (!step(S, entry, backwards, plan.at !== plan.to)) return false;
  history.settlePlan(plan);
  if (backwards) history.back();
  else history.forward();
  land(
    S,
    backwards
      ? { label: 'undo', seq: entry.seq, undid: entry.label }
      : { label: 'redo', seq: entry.seq, redid: entry.label },
  );
  return true;
}

function resetHistory(S) {
  S.history.clear();
  settleRest(S);
  settleAll(S);
}

// Whether the document holds nothing a commit has not recorded. Walks the
// cards: every one must be frozen and in the kept order.
function baselineIsInStep(S) {
  settleRest(S);
  S.baseline.mapOutside();
  if (!S.baseline.matches()) return false;
  const nodes = S.doc.nodes;
  let listed = 0;
  for (const id of Object.keys(nodes)) {
    if (!isSettled(nodes[id])) return false;
    if (isIndexKey(id)) continue;
    if (!S.order.has(id)) return false;
    listed += 1;
  }
  return listed === S.order.size;
}

export function createStore(document, options = {}) {
  const doc = document;
  const bus = createBus({ scope: (event) => `store.${event}`, line: LISTENER_FAILED, console: options.console });
  const { on, emit } = bus;
  const S = {
    doc,
    emit,
    stamp: typeof options.now === 'function' ? () => isoAt(options.now()) : nowIso,
    baseline: createBaseline(doc),
    order: createOrder(),
    revision: typeof doc.rev === 'number' && Number.isFinite(doc.rev) ? doc.rev : 0,
    running: null, // the draft of the commit under way
    unrecordedDepth: 0,
    unsettled: [],
    settledUpTo: 0,
    settling: null,
    later: typeof options.later === 'function' ? options.later : (fn) => setTimeout(fn, 0),
  };
  S.history = createLog({ revisionOf: () => S.revision, baselineIsInStep: () => baselineIsInStep(S) });
  S.picks = createSelection(doc, emit);
  if (!isObjectLike(doc.nodes)) doc.nodes = idMap();
  settleAll(S);
  const { history, picks } = S;

  const store = {
    get doc() {
      return S.running ?? doc;
    },
    mutate: (label, change, opts) => mutate(S, label, change, opts),
    rebase: (label, change, opts) => rebase(S, label, change, opts),
    unrecorded: (act) => unrecorded(S, act),
    undo: (by = null) => travel(S, by, true),
    redo: (by = null) => travel(S, by, false),
    canUndo: history.canUndo,
    canRedo: history.canRedo,
    get selection() {
      return picks.cards;
    },
    setSelection: picks.setSelection,
    get shapeSelection() {
      return picks.shapes;
    },
    setShapeSelection: picks.setShapeSelection,
    on,
    emit,
    hasListener: bus.has,
    log: history.api,
    resetHistory: () => resetHistory(S),
  };
  return store;
}
