// The "Auto Inspector" preference: whether clicking a card opens the inspector. Kept in the
// application state, read once and remembered; written through the door's state keeper, so a
// state file that was refused at start-up is never overwritten.
import { door, keepStateKey, keptState } from '../storage/index.js';

export const AUTO_INSPECTOR_KEY = 'autoInspector';
export const AUTO_INSPECTOR_DEFAULT = true;

let remembered = null;

export function readAutoInspectorPreference(storage = door()) {
  if (remembered !== null) return remembered;
  let value = AUTO_INSPECTOR_DEFAULT;
  try {
    const stored = keptState(storage)?.[AUTO_INSPECTOR_KEY];
    if (typeof stored === 'boolean') value = stored;
  } catch {
    // An unreadable state reads as the default.
  }
  remembered = value;
  return value;
}

export function setAutoInspectorPreference(on, storage = door()) {
  const next = on === true;
  remembered = next;
  try {
    keepStateKey(AUTO_INSPECTOR_KEY, next, storage);
  } catch {
    // The preference still holds for this session.
  }
  return next;
}

// Tests start each case from what the state says.
export function forgetAutoInspectorPreference() {
  remembered = null;
}
