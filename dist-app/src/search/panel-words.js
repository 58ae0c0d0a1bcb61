// The search panel's words, limits and small makers: its texts, the count and a problem said as
// sentences, the field chips, and what counts as a press outside it.
import { FIELDS, SearchError } from './records.js';
import { QUERY_KEYS } from './query.js';

export const RESULT_CAP = 60;
export const DIM_OPACITY = '0.18';
export const PANEL_GAP = 8;
export const PANEL_MAX_W = 400;
export const PANEL_MAX_H = 540;
// A card never measured is taken at this size when the camera centres it.
export const UNMEASURED = Object.freeze({ w: 180, h: 44 });

export const SEARCH_TEXTS = Object.freeze({
  label: 'Find a node',
  placeholder: 'Find a node…',
  close: 'Close search',
  nothing: 'Nothing on this board matches.',
  start: `Type to find a card. Filters: ${QUERY_KEYS.map((k) => `${k}:`).join(' · ')}`,
  keys: '↑↓ move · ↵ go · esc close',
  dim: 'dim others',
  dimTitle: 'Fade every card that does not match. A view effect — it changes nothing about the results.',
  noMatches: 'no matches',
});

export const CHIPS = Object.freeze(FIELDS.filter((f) => f.chip));
// Presses on these are not presses outside the panel: dialogs (the lens name box), menus, notices.
export const NOT_OUTSIDE = ".modal-back, .menu-surface, [data-notice], [data-picker], [data-chrome-layer='dialog']";

export function countText(n) {
  if (n === 0) return SEARCH_TEXTS.noMatches;
  const lead = `${n} ${n === 1 ? 'match' : 'matches'}`;
  return n > RESULT_CAP ? `${lead} · showing ${RESULT_CAP}` : lead;
}

export function problemText(error) {
  if (error instanceof SearchError) return `This board cannot be searched: ${error.message} (${error.field})`;
  try {
    return error && typeof error === 'object' && error.message ? String(error.message) : String(error);
  } catch {
    return 'This board cannot be searched.';
  }
}

export function el(doc, tag, className, attrs = {}) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}

// Presses on these never take the focus from the field.
export function keepFocus(node) {
  node.addEventListener('pointerdown', (event) => event.preventDefault());
  node.addEventListener('mousedown', (event) => event.preventDefault());
}
