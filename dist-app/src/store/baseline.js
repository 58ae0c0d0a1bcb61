// What the last commit, undo or redo left of the document's top-level keys:
// the shared keys' frozen values, and private copies of the small keys. A
// commit finds which keys changed by comparing the live document with these.
// The cards need no copy: the live ones are frozen, and a commit notes each
// card's value before it changes.

import { hasOwn, isPlainObject, putOwn } from '../model/schema.js';
import { NON_HISTORIC, cloneValue, deepEqual, op, sideOf } from './change.js';
import { SHARED_KEYS, deepFreeze } from './draft.js';

// Picking a theme or a brightness writes the board's settings directly and is
// saved at once, outside the undo history; so is the ledger of highlight
// colours the agents claim, which the user never made. Those values are mapped,
// not recorded: the settings copy takes the live ones before every commit, undo
// and redo, so no step records them, and a step that puts the settings back
// keeps the live ones.
const OUTSIDE_HISTORY_SETTINGS = Object.freeze(['theme', 'appBrightness', 'highlightClaims']);

const baseOf = (B, key) => (SHARED_KEYS.has(key) ? B.shared : B.small);

// Takes the document's keys as they stand.
function reset(B) {
  B.shared.clear();
  B.small.clear();
  for (const key of Object.keys(B.doc)) {
    if (key === 'nodes' || NON_HISTORIC.has(key)) continue;
    if (SHARED_KEYS.has(key)) B.shared.set(key, deepFreeze(B.doc[key]));
    else B.small.set(key, deepFreeze(cloneValue(B.doc[key])));
  }
}

function topKeys(B) {
  const keys = new Set([...Object.keys(B.doc), ...B.shared.keys(), ...B.small.keys()]);
  keys.delete('nodes');
  for (const key of NON_HISTORIC) keys.delete(key);
  return keys;
}

// Notes in the delta every key a commit changed, and takes its new value.
function settleFields(B, delta) {
  for (const key of topKeys(B)) {
    const has = hasOwn(B.doc, key);
    const base = baseOf(B, key);
    const had = base.has(key);
    const before = base.get(key);
    if (had && has) {
      const live = B.doc[key];
      if (live === before) continue;
      if (deepEqual(before, live)) {
        if (base === B.shared) {
          putOwn(B.doc, key, before);
          deepFreeze(live);
        }
        continue;
      }
    }
    if (!had && !has) continue;
    let after = null;
    if (has) {
      after = deepFreeze(base === B.shared ? B.doc[key] : cloneValue(B.doc[key]));
      base.set(key, after);
    } else base.delete(key);
    delta.fields[key] = op(had, had ? before : null, has, after);
  }
}

// Puts the keys back as they were; non-historic keys keep what they hold.
function restore(B) {
  for (const key of topKeys(B)) {
    const base = baseOf(B, key);
    if (!base.has(key)) delete B.doc[key];
    else if (base === B.shared) {
      if (B.doc[key] !== base.get(key)) deepFreeze(B.doc[key]);
      putOwn(B.doc, key, base.get(key));
    } else if (!hasOwn(B.doc, key) || !deepEqual(B.doc[key], base.get(key)))
      putOwn(B.doc, key, cloneValue(base.get(key)));
  }
}

// After a step landed: its side of every key it holds.
function update(B, delta, backwards) {
  for (const key of Object.keys(delta.fields)) {
    const side = sideOf(delta.fields[key], backwards);
    const base = baseOf(B, key);
    if (side.present) base.set(key, side.value);
    else base.delete(key);
  }
}

// Whether every key of the document equals what is kept.
function matches(B) {
  for (const key of topKeys(B)) {
    const base = baseOf(B, key);
    if (hasOwn(B.doc, key) !== base.has(key)) return false;
    if (base.has(key) && B.doc[key] !== base.get(key) && !deepEqual(B.doc[key], base.get(key))) return false;
  }
  return true;
}

function outsideValues(B) {
  const settings = B.doc.settings;
  if (!isPlainObject(settings)) return [];
  return OUTSIDE_HISTORY_SETTINGS.filter((key) => hasOwn(settings, key)).map((key) => [key, settings[key]]);
}

// The settings copy is shared with steps, so it is replaced, never changed.
function mapIn(B, values) {
  const settings = B.small.get('settings');
  if (!isPlainObject(settings)) return;
  let copy = null;
  for (const [key, value] of values) {
    if (hasOwn(settings, key) && deepEqual(settings[key], value)) continue;
    copy ??= { ...settings };
    putOwn(copy, key, cloneValue(value));
  }
  if (copy) B.small.set('settings', deepFreeze(copy));
}

// Takes the live settings outside the history before a commit, undo or redo; answers them.
function mapOutside(B) {
  const values = outsideValues(B);
  mapIn(B, values);
  return values;
}

// After a step landed on the document: the live values it may have put back.
function keepOutside(B, values) {
  if (values.length === 0 || !isPlainObject(B.doc.settings)) return;
  for (const [key, value] of values) putOwn(B.doc.settings, key, value);
  mapIn(B, values);
}

// The baseline is one record ({doc, shared, small}: the live document and the kept values of its
// shared and its small keys); the functions above take it, and `createBaseline` hands them out
// bound to it.
export function createBaseline(doc) {
  const B = { doc, shared: new Map(), small: new Map() };
  return {
    reset: () => reset(B),
    settleFields: (delta) => settleFields(B, delta),
    restore: () => restore(B),
    update: (delta, backwards) => update(B, delta, backwards),
    matches: () => matches(B),
    mapOutside: () => mapOutside(B),
    keepOutside: (values) => keepOutside(B, values),
  };
}
