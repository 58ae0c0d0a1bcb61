// New card and shape ids: the next free number past the board's counter, which is kept ahead
// of every id in use.

import { hasOwn, idMap, isPlainObject } from '../schema.js';
import { highestIdNumber } from '../cleaners.js';

function settingsOf(doc) {
  if (!isPlainObject(doc.settings)) doc.settings = {};
  return doc.settings;
}

function storedCounter(value) {
  if (typeof value !== 'number') return 0;
  const n = Math.floor(value);
  return Number.isSafeInteger(n) && n > 0 ? n : 0;
}

// The first free "<prefix><number>" from `start`. A count that would leave
// the safe integers starts again at 1, so the search always ends: the map is
// finite.
function freeNumber(start, prefix, isTaken) {
  let k = Number.isSafeInteger(start) && start > 0 ? start : 1;
  while (isTaken(`${prefix}${k}`)) {
    k += 1;
    if (!Number.isSafeInteger(k)) k = 1;
  }
  return k;
}

export function mintId(doc) {
  const settings = settingsOf(doc);
  if (!isPlainObject(doc.nodes)) doc.nodes = idMap();
  const nodes = doc.nodes;
  const start = storedCounter(settings.nextId) || highestIdNumber(Object.keys(nodes), 'n') + 1;
  const k = freeNumber(start, 'n', (id) => hasOwn(nodes, id));
  settings.nextId = k + 1;
  return `n${k}`;
}

export function mintInsId(doc) {
  const settings = settingsOf(doc);
  if (!isPlainObject(doc.shapes)) doc.shapes = {};
  const shapes = doc.shapes;
  const ids = Object.keys(shapes);
  const start = storedCounter(settings.nextInsId) || highestIdNumber(ids, 'INS') + 1;
  // The counter should be ahead of every shape; a new shape is still checked
  // to be free, so a stale counter can never overwrite one.
  const k = freeNumber(start, 'INS', (id) => hasOwn(shapes, id));
  settings.nextInsId = k + 1;
  return `INS${k}`;
}
