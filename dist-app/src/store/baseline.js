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

export function createBaseline(doc) {
  const shared = new Map();
  const small = new Map();
  const baseOf = (key) => (SHARED_KEYS.has(key) ? shared : small);

  // Takes the document's keys as they stand.
  function reset() {
    shared.clear();
    small.clear();
    for (const key of Object.keys(doc)) {
      if (key === 'nodes' || NON_HISTORIC.has(key)) continue;
      if (SHARED_KEYS.has(key)) shared.set(key, deepFreeze(doc[key]));
      else small.set(key, deepFreeze(cloneValue(doc[key])));
    }
  }

  function topKeys() {
    const keys = new Set([...Object.keys(doc), ...shared.keys(), ...small.keys()]);
    keys.delete('nodes');
    for (const key of NON_HISTORIC) keys.delete(key);
    return keys;
  }

  // Notes in the delta every key a commit changed, and takes its new value.
  function settleFields(delta) {
    for (const key of topKeys()) {
      const has = hasOwn(doc, key);
      const base = baseOf(key);
      const had = base.has(key);
      const before = base.get(key);
      if (had && has) {
        const live = doc[key];
        if (live === before) continue;
        if (deepEqual(before, live)) {
          if (base === shared) {
            putOwn(doc, key, before);
            deepFreeze(live);
          }
          continue;
        }
      }
      if (!had && !has) continue;
      let after = null;
      if (has) {
        after = deepFreeze(base === shared ? doc[key] : cloneValue(doc[key]));
        base.set(key, after);
      } else base.delete(key);
      delta.fields[key] = op(had, had ? before : null, has, after);
    }
  }

  // Puts the keys back as they were; non-historic keys keep what they hold.
  function restore() {
    for (const key of topKeys()) {
      const base = baseOf(key);
      if (!base.has(key)) delete doc[key];
      else if (base === shared) {
        if (doc[key] !== base.get(key)) deepFreeze(doc[key]);
        putOwn(doc, key, base.get(key));
      } else if (!hasOwn(doc, key) || !deepEqual(doc[key], base.get(key))) putOwn(doc, key, cloneValue(base.get(key)));
    }
  }

  // After a step landed: its side of every key it holds.
  function update(delta, backwards) {
    for (const key of Object.keys(delta.fields)) {
      const side = sideOf(delta.fields[key], backwards);
      const base = baseOf(key);
      if (side.present) base.set(key, side.value);
      else base.delete(key);
    }
  }

  // Whether every key of the document equals what is kept.
  function matches() {
    for (const key of topKeys()) {
      const base = baseOf(key);
      if (hasOwn(doc, key) !== base.has(key)) return false;
      if (base.has(key) && doc[key] !== base.get(key) && !deepEqual(doc[key], base.get(key))) return false;
    }
    return true;
  }

  function outsideValues() {
    const settings = doc.settings;
    if (!isPlainObject(settings)) return [];
    return OUTSIDE_HISTORY_SETTINGS.filter((key) => hasOwn(settings, key)).map((key) => [key, settings[key]]);
  }

  // The settings copy is shared with steps, so it is replaced, never changed.
  function mapIn(values) {
    const settings = small.get('settings');
    if (!isPlainObject(settings)) return;
    let copy = null;
    for (const [key, value] of values) {
      if (hasOwn(settings, key) && deepEqual(settings[key], value)) continue;
      copy ??= { ...settings };
      putOwn(copy, key, cloneValue(value));
    }
    if (copy) small.set('settings', deepFreeze(copy));
  }

  // Takes the live settings outside the history before a commit, undo or redo; answers them.
  function mapOutside() {
    const values = outsideValues();
    mapIn(values);
    return values;
  }

  // After a step landed on the document: the live values it may have put back.
  function keepOutside(values) {
    if (values.length === 0 || !isPlainObject(doc.settings)) return;
    for (const [key, value] of values) putOwn(doc.settings, key, value);
    mapIn(values);
  }

  return { reset, settleFields, restore, update, matches, mapOutside, keepOutside };
}
