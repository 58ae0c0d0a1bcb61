// Small checks on plain values that many modules share: a finite number, a record (an object
// that is not an array), and a map's own entries (never one inherited from Object.prototype,
// so a card called "constructor" does not find the Object function).

export const finite = (v) => typeof v === 'number' && Number.isFinite(v);

export const isRecord = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);

export function hasOwn(map, key) {
  return map !== null && typeof map === 'object' && Object.prototype.hasOwnProperty.call(map, key);
}

export function own(map, key) {
  return hasOwn(map, key) ? map[key] : undefined;
}

// A text without its outer white space; anything that is not a text reads as the empty text.
export const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');
