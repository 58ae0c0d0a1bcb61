// A lens is a saved, named search of one board: {name, query}. These are its cleaning and list
// rules; nothing here reads or writes storage.

export const LENS_NAME_CAP = 60;
export const LENS_QUERY_CAP = 400;
export const LENS_COUNT_CAP = 40;

function line(value, cap) {
  let text;
  try {
    text = typeof value === 'string' ? value : value === null || value === undefined ? '' : String(value);
  } catch {
    text = '';
  }
  return text.replace(/\s+/g, ' ').trim().slice(0, cap);
}

/** The lens cleaned (one-line name and query, each cut to its cap), or null when either is empty. */
export function cleanLens(raw) {
  if (!raw || typeof raw !== 'object') return null;
  const name = line(raw.name, LENS_NAME_CAP);
  const query = line(raw.query, LENS_QUERY_CAP);
  return name && query ? { name, query } : null;
}

/** What makes two lenses the same: the cleaned name in lower case. */
export function lensKey(name) {
  return line(name, LENS_NAME_CAP).toLowerCase();
}

/** Cleaned lenses in stored order, the first of each key kept, at most LENS_COUNT_CAP. */
export function cleanLensList(list) {
  const out = [];
  const seen = new Set();
  for (const raw of Array.isArray(list) ? list : []) {
    if (out.length >= LENS_COUNT_CAP) break;
    const lens = cleanLens(raw);
    if (!lens || seen.has(lensKey(lens.name))) continue;
    seen.add(lensKey(lens.name));
    out.push(lens);
  }
  return out;
}

/** The list without any lens of the same key, with the lens at the end. */
export function withLens(list, lens) {
  const clean = cleanLens(lens);
  const kept = cleanLensList(list);
  if (!clean) return kept;
  const key = lensKey(clean.name);
  return [...kept.filter((l) => lensKey(l.name) !== key), clean];
}

/** The list without the lens of that name. */
export function withoutLens(list, name) {
  const key = lensKey(name);
  return cleanLensList(list).filter((l) => lensKey(l.name) !== key);
}

/** The lens of that name (by key), or null. */
export function findLens(list, name) {
  const key = lensKey(name);
  if (!key) return null;
  return cleanLensList(list).find((l) => lensKey(l.name) === key) ?? null;
}
