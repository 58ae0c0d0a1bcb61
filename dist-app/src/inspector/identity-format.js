// How the inspector shows a card's and a shape's addresses: the full form to copy, and a shown
// form cut to fit its chip. Every answer is {full, shown, truncated, empty}.

export const NONE = '—';
export const ELLIPSIS = '....';

const isMissing = (value) => value === null || value === undefined || String(value).trim() === '';

function nothing() {
  return { full: '', shown: NONE, truncated: false, empty: true };
}

function cut(full, head, rest, max) {
  const truncated = rest.length > max;
  return { full, shown: head + (truncated ? rest.slice(0, max) + ELLIPSIS : rest), truncated, empty: false };
}

// A dotted path keeps its first `max` segments.
export function formatLocation(dotted, max = 6) {
  if (isMissing(dotted)) return nothing();
  const full = String(dotted).trim();
  const parts = full.split('.');
  const truncated = parts.length > max;
  return { full, shown: truncated ? parts.slice(0, max).join('.') + ELLIPSIS : full, truncated, empty: false };
}

function prefixed(id, strip, head, max) {
  if (isMissing(id)) return nothing();
  const full = String(id).trim();
  const rest = full.toLowerCase().startsWith(strip) ? full.slice(strip.length) : full;
  return cut(full, head, rest, max);
}

// "n123456789" shows as "N12345678....".
export function formatKey(id, max = 8) {
  return prefixed(id, 'n', 'N', max);
}

export function formatInsKey(id, max = 8) {
  return prefixed(id, 'ins', 'INS', max);
}

export function formatOrdinal(ordinal, max = 6) {
  if (isMissing(ordinal)) return nothing();
  const digits = String(ordinal).trim();
  return cut(`OR${digits}`, 'OR', digits, max);
}
