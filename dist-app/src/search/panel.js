// "Find a node": the search panel that rises from the dock's search button. It ranks every card
// of the board against the query, lists the best, flies to the chosen card, can fade every
// card that does not match, and hosts the lens rail.
//
// The index is built the first time the panel searches. While the panel is closed a change
// throws it away; while it is open each change is folded in from its step in the undo log.
//
// The panel is one record (what is open, the fields, the results, the cursor, the index, the
// faded cards) read and written by the named functions of panel-list.js (searching, painting,
// fading) and panel-open.js (opening, closing, going to a card, keys, changes).

import { mountLenses } from '../lens/index.js';
import { offerOwnHandler } from '../shortcut/shortcuts.js';
import { CHIPS, SEARCH_TEXTS, el, keepFocus } from './panel-words.js';
import { run, setDim, applyDim, toggleChip } from './panel-list.js';
import { go, onFieldKey, open, close, toggle, onChange } from './panel-open.js';

export {
  RESULT_CAP,
  DIM_OPACITY,
  PANEL_GAP,
  PANEL_MAX_W,
  PANEL_MAX_H,
  SEARCH_TEXTS,
  countText,
  problemText,
} from './panel-words.js';

function buildChips(s) {
  const { doc } = s;
  const chipRow = el(doc, 'div', 'util-chips search-chips', { role: 'toolbar', 'aria-label': 'Search in' });
  const chipButtons = new Map();
  for (const c of CHIPS) {
    const b = el(doc, 'button', 'util-chip on', { type: 'button', 'data-field': c.key, 'aria-pressed': 'true' });
    b.textContent = c.chip;
    keepFocus(b);
    b.addEventListener('click', () => toggleChip(s, c.key));
    chipButtons.set(c.key, b);
    chipRow.append(b);
  }
  const dimLabel = el(doc, 'label', 'search-dim', { title: SEARCH_TEXTS.dimTitle });
  const dimBox = el(doc, 'input', '', { type: 'checkbox' });
  // Ticking the box keeps the focus in the field when it was there.
  let refocus = false;
  dimLabel.addEventListener('pointerdown', () => {
    refocus = doc.activeElement === s.ui.field;
  });
  dimBox.addEventListener('change', () => {
    setDim(s, dimBox.checked);
    if (refocus && s.open) s.ui.field.focus();
    refocus = false;
  });
  dimLabel.append(dimBox, doc.createTextNode(` ${SEARCH_TEXTS.dim}`));
  chipRow.append(dimLabel);
  return { chipRow, chipButtons, dimBox };
}

function buildHead(s) {
  const { doc } = s;
  const head = el(doc, 'div', 'util-head search-head');
  const field = el(doc, 'input', 'search-field', {
    type: 'text',
    placeholder: SEARCH_TEXTS.placeholder,
    'aria-label': SEARCH_TEXTS.label,
    spellcheck: 'false',
    autocomplete: 'off',
  });
  const closeButton = el(doc, 'button', 'util-close search-close', {
    type: 'button',
    title: SEARCH_TEXTS.close,
    'aria-label': SEARCH_TEXTS.close,
  });
  closeButton.textContent = '×';
  closeButton.addEventListener('click', () => close(s));
  head.append(field, closeButton);
  return { head, field };
}

function buildPanel(s) {
  const { doc } = s;
  const panel = el(doc, 'section', 'util-panel search-panel', {
    'data-util-panel': 'search',
    'data-chrome-layer': 'utility',
    role: 'dialog',
    'aria-label': SEARCH_TEXTS.label,
  });
  panel.hidden = true;
  const foot = el(doc, 'div', 'util-foot search-foot');
  const count = el(doc, 'span', 'search-count', { 'aria-live': 'polite' });
  const keys = el(doc, 'span', 'search-keys');
  keys.textContent = SEARCH_TEXTS.keys;
  foot.append(count, keys);
  const chips = buildChips(s);
  const lensHost = el(doc, 'div', 'search-lenses');
  const list = el(doc, 'div', 'search-list', { role: 'listbox', 'aria-label': 'Matching cards' });
  // Rows never take the focus; a click on one goes to its card.
  keepFocus(list);
  list.addEventListener('click', (event) => {
    const row = event.target?.closest?.('.search-row');
    if (row && list.contains(row)) go(s, row.getAttribute('data-id'));
  });
  const { head, field } = buildHead(s);
  panel.append(foot, chips.chipRow, lensHost, list, head);
  doc.body.append(panel);
  return { panel, count, chipButtons: chips.chipButtons, dimBox: chips.dimBox, lensHost, list, field };
}

/**
 * Mounts the panel once. From the renderer it uses `nodeElement`, `measure`, `camera`,
 * `viewport` and `setCamera`. `ask` and `storage` go to the lens mount.
 */
export function mountSearch({ store, renderer = null, doc = globalThis.document, ask, storage } = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('mountSearch needs { store }.');
  const s = {
    store,
    renderer,
    doc,
    win: doc.defaultView,
    open: false,
    fields: new Set(CHIPS.map((c) => c.key)),
    dim: false,
    results: [],
    resultIds: new Set(),
    cursor: -1,
    index: null,
    problem: null,
    returnFocus: null,
    placed: '',
    dimmed: new Set(),
    positioner: null,
    watcher: null,
  };
  s.ui = buildPanel(s);
  const { field, panel, lensHost } = s.ui;

  // ---------------------------------------------------------------- lenses
  const runtime = {
    getQuery: () => field.value,
    setQuery(text) {
      field.value = String(text ?? '');
      if (s.open) run(s);
      else open(s);
    },
    setDim: (on) => setDim(s, on),
    matchCount: () => s.results.length,
  };
  const lenses = mountLenses({ store, runtime, ask, ...(storage === undefined ? {} : { storage }) });
  s.lenses = lenses;
  store.emit('lens-host-ready', { host: lensHost });

  field.addEventListener('input', () => run(s));
  field.addEventListener('keydown', (event) => onFieldKey(s, event));
  const stops = [
    store.on('search-open', () => open(s)),
    store.on('change', (payload) => onChange(s, payload)),
    store.on('camera', () => {
      if (s.dim && s.open) applyDim(s);
    }),
  ];
  const withdraw = offerOwnHandler('search', 'search.open', () => toggle(s));

  return Object.freeze({
    open: () => open(s),
    close: () => close(s),
    toggle: () => toggle(s),
    isOpen: () => s.open,
    results: () => [...s.results],
    chips: () => CHIPS.map((c) => ({ chip: c.chip, field: c.key, on: s.fields.has(c.key) })),
    isDimming: () => s.dim,
    setDim: (on) => setDim(s, on),
    lenses,
    /** The index the panel keeps (null until it searches, or after a change threw it away). */
    index: () => s.index,
    element: panel,
    destroy() {
      close(s);
      withdraw?.();
      for (const stop of stops) stop();
      lenses.destroy();
      panel.remove();
    },
  });
}
