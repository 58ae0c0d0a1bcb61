// The search panel's list over its state record: a query run against the index (built the first
// time it is needed), the best rows painted next to the field, the cursor, the field chips, and
// the fading of every card that does not match.
import { createIndex, foldedAncestors } from './records.js';
import { searchIndex } from './query.js';
import { keepRowInView } from '../menu/menu-foundation.js';
import { DIM_OPACITY, RESULT_CAP, SEARCH_TEXTS, countText, el, problemText } from './panel-words.js';

// ---------------------------------------------------------------- dimming
function world(s) {
  return s.renderer?.viewport?.querySelector?.('.board-world') ?? s.renderer?.viewport ?? null;
}

export function undim(s) {
  for (const node of s.dimmed) node.style.removeProperty('opacity');
  s.dimmed.clear();
  s.renderer?.fadeCards?.(null);
  s.watcher?.disconnect();
  s.watcher = null;
}

export function applyDim(s) {
  const host = world(s);
  if (!s.dim || !s.open || !host) {
    undim(s);
    return;
  }
  const { dimmed } = s;
  for (const node of host.querySelectorAll('.node[data-id]')) {
    if (s.resultIds.has(node.getAttribute('data-id'))) {
      node.style.removeProperty('opacity');
      dimmed.delete(node);
    } else if (node.style.opacity !== DIM_OPACITY) {
      node.style.opacity = DIM_OPACITY;
      dimmed.add(node);
    }
  }
  for (const node of [...dimmed]) if (!node.isConnected) dimmed.delete(node);
  // cards drawn as dots on the renderer's tiles fade there
  s.renderer?.fadeCards?.(s.resultIds, Number(DIM_OPACITY));
  // Cards come and go with the view: the ones drawn later are faded as they arrive.
  if (!s.watcher && typeof s.win.MutationObserver === 'function') {
    s.watcher = new s.win.MutationObserver(() => applyDim(s));
    s.watcher.observe(host, { childList: true });
  }
}

export function setDim(s, on) {
  s.dim = Boolean(on);
  s.ui.dimBox.checked = s.dim;
  applyDim(s);
}

// ---------------------------------------------------------------- searching
export function run(s) {
  const { field, list, lensHost } = s.ui;
  const query = field.value;
  try {
    if (query.trim() !== '' && !s.index) s.index = createIndex(s.store.doc);
    s.results = s.index ? searchIndex(s.index, query, { fields: s.fields }) : [];
    s.problem = null;
  } catch (error) {
    s.index = null;
    s.results = [];
    s.problem = problemText(error);
  }
  s.resultIds = new Set(s.results.map((r) => r.id));
  s.cursor = s.results.length > 0 ? 0 : -1;
  paint(s);
  applyDim(s);
  s.lenses.refresh();
  // The panel changes size only when its rows, its lenses or its empty line do; placing it
  // again measures it, a layout pass each keystroke can spare.
  const shape = `${list.childElementCount}:${s.results.length ? '' : list.textContent}:${lensHost.textContent}`;
  if (shape !== s.placed) {
    s.placed = shape;
    s.positioner?.reposition();
  }
  paintCursor(s);
}

function rowFor(doc, hit, at, nodes) {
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

function paint(s) {
  const { list, field, count } = s.ui;
  const shown = s.results.slice(0, RESULT_CAP);
  const nodes = s.store.doc?.nodes ?? {};
  if (shown.length === 0) {
    const empty = el(s.doc, 'p', 'search-empty');
    empty.textContent = s.problem ?? (field.value.trim() ? SEARCH_TEXTS.nothing : SEARCH_TEXTS.start);
    list.replaceChildren(empty);
  } else {
    // The best result stands next to the field, at the bottom.
    list.replaceChildren(...shown.map((hit, i) => rowFor(s.doc, hit, i, nodes)).reverse());
  }
  // Before a query there are no matches to speak of: the count says nothing until one is typed.
  count.textContent = s.problem ?? (field.value.trim() ? countText(s.results.length) : '');
}

export function paintCursor(s) {
  const { list } = s.ui;
  let picked = null;
  for (const row of list.querySelectorAll('.search-row')) {
    const on = Number(row.getAttribute('data-rank')) === s.cursor;
    row.setAttribute('aria-selected', String(on));
    row.classList.toggle('on', on);
    if (on) picked = row;
  }
  if (picked) keepRowInView(list, picked);
  else list.scrollTop = list.scrollHeight;
}

export function toggleChip(s, key) {
  if (s.fields.has(key)) {
    if (s.fields.size === 1) return;
    s.fields.delete(key);
  } else {
    s.fields.add(key);
  }
  for (const [k, b] of s.ui.chipButtons) {
    b.classList.toggle('on', s.fields.has(k));
    b.setAttribute('aria-pressed', String(s.fields.has(k)));
  }
  run(s);
}
