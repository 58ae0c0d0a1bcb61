// "Find a node": the search panel that rises from the dock's search button. It ranks every card
// of the board against the query, lists the best, flies to the chosen card, can fade every
// card that does not match, and hosts the lens rail.
//
// The index is built the first time the panel searches. While the panel is closed a change
// throws it away; while it is open each change is folded in from its step in the undo log.

import { FIELDS, SearchError, createIndex, updateIndex, foldedAncestors } from './records.js';
import { QUERY_KEYS, searchIndex } from './query.js';
import { mountLenses } from '../lens/index.js';
import { createPositioner, keepRowInView } from '../menu/menu-foundation.js';
import { offerOwnHandler } from '../shortcut/shortcuts.js';
import { unfoldAncestors, unfoldedNotice } from '../chrome/chrome-unfold.js';
import { finite, hasOwn } from '../common/plain.js';

export const RESULT_CAP = 60;
export const DIM_OPACITY = '0.18';
export const PANEL_GAP = 8;
export const PANEL_MAX_W = 400;
export const PANEL_MAX_H = 540;
// A card never measured is taken at this size when the camera centres it.
const UNMEASURED = Object.freeze({ w: 180, h: 44 });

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

const CHIPS = Object.freeze(FIELDS.filter((f) => f.chip));
// Presses on these are not presses outside the panel: dialogs (the lens name box), menus, notices.
const NOT_OUTSIDE = ".modal-back, .menu-surface, [data-notice], [data-picker], [data-chrome-layer='dialog']";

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

function el(doc, tag, className, attrs = {}) {
  const node = doc.createElement(tag);
  if (className) node.className = className;
  for (const [k, v] of Object.entries(attrs)) node.setAttribute(k, v);
  return node;
}

// Presses on these never take the focus from the field.
function keepFocus(node) {
  node.addEventListener('pointerdown', (event) => event.preventDefault());
  node.addEventListener('mousedown', (event) => event.preventDefault());
}

/**
 * Mounts the panel once. From the renderer it uses `nodeElement`, `measure`, `camera`,
 * `viewport` and `setCamera`. `ask` and `storage` go to the lens mount.
 */
export function mountSearch({ store, renderer = null, doc = globalThis.document, ask, storage } = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('mountSearch needs { store }.');
  const win = doc.defaultView;
  const state = {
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
  };
  const dimmed = new Set();
  let positioner = null;
  let watcher = null;

  // ---------------------------------------------------------------- the panel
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

  const chipRow = el(doc, 'div', 'util-chips search-chips', { role: 'toolbar', 'aria-label': 'Search in' });
  const chipButtons = new Map();
  for (const c of CHIPS) {
    const b = el(doc, 'button', 'util-chip on', { type: 'button', 'data-field': c.key, 'aria-pressed': 'true' });
    b.textContent = c.chip;
    keepFocus(b);
    b.addEventListener('click', () => toggleChip(c.key));
    chipButtons.set(c.key, b);
    chipRow.append(b);
  }
  const dimLabel = el(doc, 'label', 'search-dim', { title: SEARCH_TEXTS.dimTitle });
  const dimBox = el(doc, 'input', '', { type: 'checkbox' });
  // Ticking the box keeps the focus in the field when it was there.
  let refocus = false;
  dimLabel.addEventListener('pointerdown', () => {
    refocus = doc.activeElement === field;
  });
  dimBox.addEventListener('change', () => {
    setDim(dimBox.checked);
    if (refocus && state.open) field.focus();
    refocus = false;
  });
  dimLabel.append(dimBox, doc.createTextNode(` ${SEARCH_TEXTS.dim}`));
  chipRow.append(dimLabel);

  const lensHost = el(doc, 'div', 'search-lenses');
  const list = el(doc, 'div', 'search-list', { role: 'listbox', 'aria-label': 'Matching cards' });
  // Rows never take the focus; a click on one goes to its card.
  keepFocus(list);
  list.addEventListener('click', (event) => {
    const row = event.target?.closest?.('.search-row');
    if (row && list.contains(row)) go(row.getAttribute('data-id'));
  });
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
  closeButton.addEventListener('click', () => close());
  head.append(field, closeButton);
  panel.append(foot, chipRow, lensHost, list, head);
  doc.body.append(panel);

  // ---------------------------------------------------------------- lenses
  const runtime = {
    getQuery: () => field.value,
    setQuery(text) {
      field.value = String(text ?? '');
      if (state.open) run();
      else open();
    },
    setDim: (on) => setDim(on),
    matchCount: () => state.results.length,
  };
  const lenses = mountLenses({ store, runtime, ask, ...(storage === undefined ? {} : { storage }) });
  store.emit('lens-host-ready', { host: lensHost });

  // ---------------------------------------------------------------- searching
  function run() {
    const query = field.value;
    try {
      if (query.trim() !== '' && !state.index) state.index = createIndex(store.doc);
      state.results = state.index ? searchIndex(state.index, query, { fields: state.fields }) : [];
      state.problem = null;
    } catch (error) {
      state.index = null;
      state.results = [];
      state.problem = problemText(error);
    }
    state.resultIds = new Set(state.results.map((r) => r.id));
    state.cursor = state.results.length > 0 ? 0 : -1;
    paint();
    applyDim();
    lenses.refresh();
    // The panel changes size only when its rows, its lenses or its empty line do; placing it
    // again measures it, a layout pass each keystroke can spare.
    const shape = `${list.childElementCount}:${state.results.length ? '' : list.textContent}:${lensHost.textContent}`;
    if (shape !== state.placed) {
      state.placed = shape;
      positioner?.reposition();
    }
    paintCursor();
  }

  function rowFor(hit, at, nodes) {
    const row = el(doc, 'div', 'search-row', { role: 'option', 'data-id': hit.id, 'data-rank': String(at) });
    const text = el(doc, 'div', 'search-row-text');
    text.textContent = hit.text.replace(/\s*[\r\n]+\s*/g, ' ').trim() || '(untitled)';
    const path = el(doc, 'div', 'search-row-path');
    path.textContent = hit.path.join(' › ') || 'root';
    row.append(text, path);
    if (foldedAncestors(nodes, hit.id).length > 0) {
      const tag = el(doc, 'span', 'search-row-tag');
      tag.textContent = 'folded';
      text.append(' ', tag);
    }
    return row;
  }

  function paint() {
    const shown = state.results.slice(0, RESULT_CAP);
    const nodes = store.doc?.nodes ?? {};
    if (shown.length === 0) {
      const empty = el(doc, 'p', 'search-empty');
      empty.textContent = state.problem ?? (field.value.trim() ? SEARCH_TEXTS.nothing : SEARCH_TEXTS.start);
      list.replaceChildren(empty);
    } else {
      // The best result stands next to the field, at the bottom.
      list.replaceChildren(...shown.map((hit, i) => rowFor(hit, i, nodes)).reverse());
    }
    // Before a query there are no matches to speak of: the count says nothing until one is typed.
    count.textContent = state.problem ?? (field.value.trim() ? countText(state.results.length) : '');
  }

  function paintCursor() {
    let picked = null;
    for (const row of list.querySelectorAll('.search-row')) {
      const on = Number(row.getAttribute('data-rank')) === state.cursor;
      row.setAttribute('aria-selected', String(on));
      row.classList.toggle('on', on);
      if (on) picked = row;
    }
    if (picked) keepRowInView(list, picked);
    else list.scrollTop = list.scrollHeight;
  }

  function toggleChip(key) {
    if (state.fields.has(key)) {
      if (state.fields.size === 1) return;
      state.fields.delete(key);
    } else {
      state.fields.add(key);
    }
    for (const [k, b] of chipButtons) {
      b.classList.toggle('on', state.fields.has(k));
      b.setAttribute('aria-pressed', String(state.fields.has(k)));
    }
    run();
  }

  // ---------------------------------------------------------------- going to a card
  function go(id) {
    const nodes = store.doc?.nodes ?? {};
    if (!hasOwn(nodes, id)) {
      state.index = null;
      run();
      return;
    }
    const raw = typeof nodes[id].text === 'string' ? nodes[id].text.trim() : '';
    const n = unfoldAncestors(store, [id], `reveal "${raw || 'that card'}"`);
    if (n > 0) store.emit('notice', { text: unfoldedNotice(n, 'this card'), kind: 'ok' });
    store.setSelection([id]);
    centreOn(id);
    close();
  }

  function centreOn(id) {
    if (!renderer || typeof renderer.setCamera !== 'function') return;
    const node = store.doc?.nodes?.[id];
    const size = typeof renderer.measure === 'function' ? renderer.measure(id) : null;
    const w = finite(size?.w) && size.w > 0 ? size.w : UNMEASURED.w;
    const h = finite(size?.h) && size.h > 0 ? size.h : UNMEASURED.h;
    const cx = (finite(node?.x) ? node.x : 0) + w / 2;
    const cy = (finite(node?.y) ? node.y : 0) + h / 2;
    const scale = finite(renderer.camera?.scale) ? renderer.camera.scale : 1;
    const box = renderer.viewportRect?.() ?? { width: win.innerWidth, height: win.innerHeight };
    renderer.setCamera({ x: box.width / 2 - cx * scale, y: box.height / 2 - cy * scale });
  }

  // ---------------------------------------------------------------- dimming
  function world() {
    return renderer?.viewport?.querySelector?.('.board-world') ?? renderer?.viewport ?? null;
  }

  function undim() {
    for (const node of dimmed) node.style.removeProperty('opacity');
    dimmed.clear();
    renderer?.fadeCards?.(null);
    watcher?.disconnect();
    watcher = null;
  }

  function applyDim() {
    const host = world();
    if (!state.dim || !state.open || !host) {
      undim();
      return;
    }
    for (const node of host.querySelectorAll('.node[data-id]')) {
      if (state.resultIds.has(node.getAttribute('data-id'))) {
        node.style.removeProperty('opacity');
        dimmed.delete(node);
      } else if (node.style.opacity !== DIM_OPACITY) {
        node.style.opacity = DIM_OPACITY;
        dimmed.add(node);
      }
    }
    for (const node of [...dimmed]) if (!node.isConnected) dimmed.delete(node);
    // cards drawn as dots on the renderer's tiles fade there
    renderer?.fadeCards?.(state.resultIds, Number(DIM_OPACITY));
    // Cards come and go with the view: the ones drawn later are faded as they arrive.
    if (!watcher && typeof win.MutationObserver === 'function') {
      watcher = new win.MutationObserver(() => applyDim());
      watcher.observe(host, { childList: true });
    }
  }

  function setDim(on) {
    state.dim = Boolean(on);
    dimBox.checked = state.dim;
    applyDim();
  }

  // ---------------------------------------------------------------- keys
  field.addEventListener('input', () => run());
  field.addEventListener('keydown', (event) => {
    if (event.isComposing) return;
    const shown = Math.min(state.results.length, RESULT_CAP);
    const moves = {
      ArrowUp: () => {
        state.cursor = Math.min(state.cursor + 1, shown - 1);
        paintCursor();
      },
      ArrowDown: () => {
        state.cursor = Math.max(state.cursor - 1, -1);
        paintCursor();
      },
      Enter: () => {
        const hit = state.results[state.cursor];
        if (state.cursor >= 0 && hit) go(hit.id);
      },
      Escape: () => close(),
    };
    if (!Object.hasOwn(moves, event.key)) return;
    event.preventDefault();
    event.stopPropagation();
    moves[event.key]();
  });

  // ---------------------------------------------------------------- opening and closing
  function anchor() {
    const button = doc.querySelector('[data-chrome-key="search"]');
    return button && button.isConnected && !button.hidden && button.getClientRects().length > 0 ? button : null;
  }

  function place() {
    const at = anchor();
    if (!at) return;
    state.placed = '';
    positioner = createPositioner({
      anchor: at,
      surface: panel,
      placement: 'top-start',
      gap: PANEL_GAP,
      maxWidth: PANEL_MAX_W,
      maxHeight: PANEL_MAX_H,
      dismissible: true,
      isInside: (target) => at.contains(target) || Boolean(target?.closest?.(NOT_OUTSIDE)),
      onDismiss: () => close(),
      onDetach: () => close(),
    });
    positioner.open();
  }

  function open() {
    if (state.open) {
      field.select();
      return;
    }
    const focused = doc.activeElement;
    state.returnFocus = focused && focused !== doc.body && typeof focused.focus === 'function' ? focused : null;
    state.open = true;
    panel.hidden = false;
    place();
    run();
    field.focus();
    field.select();
  }

  function close() {
    if (!state.open) return;
    state.open = false;
    undim();
    const p = positioner;
    positioner = null;
    p?.destroy();
    panel.hidden = true;
    const back = state.returnFocus;
    state.returnFocus = null;
    if (back && back.isConnected) back.focus();
  }

  function toggle() {
    if (state.open) close();
    else open();
  }

  // ---------------------------------------------------------------- the bus
  function onChange(payload) {
    if (!state.open) {
      state.index = null;
      return;
    }
    if (state.index) {
      const entry = payload && typeof payload.seq === 'number' ? store.log?.entryOf?.(payload.seq) : null;
      const changed = entry?.delta?.nodes ? Object.keys(entry.delta.nodes) : null;
      try {
        state.index = changed ? updateIndex(state.index, store.doc, changed) : null;
      } catch {
        state.index = null;
      }
    }
    run();
  }

  const stops = [
    store.on('search-open', () => open()),
    store.on('change', onChange),
    store.on('camera', () => {
      if (state.dim && state.open) applyDim();
    }),
  ];
  const withdraw = offerOwnHandler('search', 'search.open', () => toggle());

  return Object.freeze({
    open,
    close,
    toggle,
    isOpen: () => state.open,
    results: () => [...state.results],
    chips: () => CHIPS.map((c) => ({ chip: c.chip, field: c.key, on: state.fields.has(c.key) })),
    isDimming: () => state.dim,
    setDim,
    lenses,
    /** The index the panel keeps (null until it searches, or after a change threw it away). */
    index: () => state.index,
    element: panel,
    destroy() {
      close();
      withdraw?.();
      for (const stop of stops) stop();
      lenses.destroy();
      panel.remove();
    },
  });
}
