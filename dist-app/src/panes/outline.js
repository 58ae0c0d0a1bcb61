// The node browser: every card of the board in tree order with its dotted place and its
// permanent number, with a search, and the board's shapes. At most 400 rows are drawn however
// large the board, so opening it and typing in it cost about the same on any board.

import { walkPreorder } from '../identity/tree-walk.js';
import { shapeName, shapeIsLocked } from '../model/schema.js';
import { formatKeys } from '../shortcut/shortcut-combo.js';
import { unfoldAncestors } from '../chrome/chrome-unfold.js';

export const ROW_CAP = 400;
export const DEPTH_CAP = 8;
const FALLBACK_SIZE = Object.freeze({ w: 180, h: 44 });

const plural = (n, one, many) => `${n} ${n === 1 ? one : many}`;

export function cardLabel(node) {
  const text = typeof node?.text === 'string' ? node.text.trim() : '';
  return text || 'Untitled card';
}

// The walk's findings, kept per board and revision: a keystroke then only scans prepared text,
// so a search costs about the same on any board.
let cached = { doc: null, rev: undefined, index: null };

function indexOf(doc) {
  const rev = doc?.rev;
  if (cached.index && cached.doc === doc && cached.rev === rev) return cached.index;
  const index = { ids: [], depth: [], text: [], lower: [], dotted: [], ord: [], kids: [], collapsed: [] };
  walkPreorder(doc, (id, node, path) => {
    const text = cardLabel(node);
    index.ids.push(id);
    index.depth.push(path.length - 1);
    index.text.push(text);
    index.lower.push(text.toLowerCase());
    index.dotted.push(path.join('.'));
    index.ord.push(Number.isSafeInteger(node.ord) && node.ord > 0 ? node.ord : null);
    index.kids.push(Array.isArray(node.kids) ? node.kids.length : 0);
    index.collapsed.push(node.collapsed === true);
  });
  cached = { doc, rev, index };
  return index;
}

/** The rows for `query` (trimmed, lower case): `{rows, total, matched}`, at most `cap` rows. */
export function outlineRows(doc, query = '', cap = ROW_CAP) {
  const q = typeof query === 'string' ? query.trim().toLowerCase() : '';
  const x = indexOf(doc);
  const total = x.ids.length;
  const rows = [];
  let matched = 0;
  for (let i = 0; i < total; i += 1) {
    if (q && !x.lower[i].includes(q) && !x.dotted[i].includes(q) && !(x.ord[i] !== null && `#${x.ord[i]}`.includes(q)))
      continue;
    matched += 1;
    if (rows.length >= cap) continue;
    rows.push({
      id: x.ids[i],
      depth: x.depth[i],
      text: x.text[i],
      dotted: x.dotted[i],
      ord: x.ord[i],
      kids: x.kids[i],
      collapsed: x.collapsed[i],
    });
  }
  return { rows, total, matched, query: q };
}

/** The cards section's count, empty line and cut note for a listing. */
export function outlineTexts({ rows, total, matched, query }) {
  const count = query ? `${matched} of ${total}` : plural(total, 'card', 'cards');
  let empty = '';
  if (rows.length === 0) empty = query ? `No card matches "${query}".` : 'This board has no cards yet.';
  let note = '';
  if (matched > rows.length) {
    note = query
      ? `Showing the first ${rows.length} of ${matched} matches. Type more to narrow it.`
      : `Showing the first ${rows.length} of ${total}. Search above for the rest.`;
  }
  return { count, empty, note };
}

/** A row's indent in pixels: 8 more per level from 8, capped at depth 8 (72). */
export function rowIndent(depth) {
  return 8 + 8 * Math.min(Math.max(0, depth), DEPTH_CAP);
}

/** The shape rows for `query`: name, id and whether it is pinned. */
export function shapeRows(doc, query = '') {
  const q = typeof query === 'string' ? query.trim().toLowerCase() : '';
  const shapes = doc && typeof doc.shapes === 'object' && doc.shapes ? doc.shapes : {};
  const all = Object.keys(shapes).map((id) => ({
    id,
    name: shapeName(shapes[id]?.shape),
    pinned: shapeIsLocked(shapes[id]),
  }));
  const rows = q ? all.filter((s) => s.name.toLowerCase().includes(q) || s.id.toLowerCase().includes(q)) : all;
  const count = q ? `${rows.length} of ${all.length}` : plural(all.length, 'shape', 'shapes');
  return { rows, total: all.length, count, empty: rows.length === 0 && q ? `No shape matches "${q}".` : '' };
}

function make(doc, tag, className, attrs = {}) {
  const el = doc.createElement(tag);
  if (className) el.className = className;
  for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
  return el;
}

function section(doc, title) {
  const el = make(doc, 'section', 'pane-section');
  const head = make(doc, 'div', 'pane-section-head');
  const heading = make(doc, 'h3', 'pane-heading');
  heading.textContent = title;
  const count = make(doc, 'span', 'pane-count');
  head.append(heading, count);
  const list = make(doc, 'div', 'pane-list outline-list', { role: 'list' });
  const note = make(doc, 'p', 'pane-note');
  el.append(head, list, note);
  return { el, count, list, note };
}

function cardRow(doc, row) {
  const el = make(doc, 'div', 'pane-row outline-row', { role: 'listitem', 'data-node-id': row.id, tabindex: '-1' });
  el.style.paddingLeft = `${rowIndent(row.depth)}px`;
  const num = make(doc, 'span', 'outline-num');
  num.textContent = row.dotted;
  const text = make(doc, 'span', 'outline-text');
  text.textContent = row.text;
  el.append(num, text);
  const tips = [row.text, `${row.dotted} — where it sits in the tree, changes when it moves`];
  if (row.ord !== null) {
    const ord = make(doc, 'span', 'outline-ord');
    ord.textContent = `#${row.ord}`;
    el.append(ord);
    tips.push(`#${row.ord} — its permanent number, never changes`);
  }
  if (row.kids > 0) {
    const meta = make(doc, 'span', 'outline-meta');
    meta.textContent = row.collapsed ? `${row.kids} folded` : String(row.kids);
    el.append(meta);
  }
  el.title = tips.join('\n');
  return el;
}

function shapeRow(doc, s, currentShape) {
  const el = make(doc, 'div', 'pane-row outline-row outline-shape', {
    role: 'listitem',
    'data-shape-id': s.id,
    tabindex: '-1',
  });
  const text = make(doc, 'span', 'outline-text');
  text.textContent = s.name;
  const id = make(doc, 'span', 'outline-ord');
  id.textContent = s.id;
  el.append(text, id);
  const tips = [s.name, `${s.id} — its permanent id, issued once and never reused`];
  if (s.pinned) {
    const pin = make(doc, 'span', 'outline-meta');
    pin.textContent = 'pinned';
    el.append(pin);
    tips.push('Pinned: locked against moving, resizing and editing');
  }
  el.title = tips.join('\n');
  if (s.id === currentShape) el.setAttribute('aria-current', 'true');
  return el;
}

// The pane is one record (its search field, its two sections, the shape picked on the board);
// the functions below take it.
function paint(o) {
  const { doc, store, search, cards, shapes } = o;
  const d = store.doc;
  const listing = outlineRows(d, search.value);
  const texts = outlineTexts(listing);
  cards.count.textContent = texts.count;
  const frag = doc.createDocumentFragment();
  for (const row of listing.rows) frag.append(cardRow(doc, row));
  if (texts.empty) {
    const empty = make(doc, 'p', 'pane-note');
    empty.textContent = texts.empty;
    frag.append(empty);
  }
  cards.list.replaceChildren(frag);
  cards.note.textContent = texts.note;
  cards.note.hidden = texts.note === '';
  const sh = shapeRows(d, search.value);
  shapes.el.hidden = sh.total === 0;
  shapes.count.textContent = sh.count;
  shapes.list.replaceChildren(...sh.rows.map((row) => shapeRow(doc, row, o.currentShape)));
  shapes.note.textContent = sh.empty;
  shapes.note.hidden = sh.empty === '';
  markSelection(o);
}

function markSelection(o) {
  const chosen = o.store.selection ?? new Set();
  for (const el of o.cards.list.children) {
    const id = el.getAttribute('data-node-id');
    if (!id) continue;
    if (chosen.has(id)) el.setAttribute('aria-current', 'true');
    else el.removeAttribute('aria-current');
  }
}

function centreOn(o, x, y) {
  o.renderer?.centerOn?.(x, y);
}

// The card in view, its folded ancestors unfolded, and lit.
function reveal(o, id) {
  const { store, renderer } = o;
  const node = store.doc?.nodes?.[id];
  if (!node) return paint(o);
  const label = cardLabel(node);
  const n = unfoldAncestors(store, [id], `reveal "${label}"`);
  if (n > 0) {
    store.emit('notice', {
      text: `Unfolded ${n} ${n === 1 ? 'branch' : 'branches'} to show this card. ${formatKeys('Ctrl/Cmd+Z')} puts them back.`,
    });
  }
  const size = renderer?.nodeSize?.(id) ?? FALLBACK_SIZE;
  const w = Number.isFinite(size?.w) ? size.w : FALLBACK_SIZE.w;
  const h = Number.isFinite(size?.h) ? size.h : FALLBACK_SIZE.h;
  centreOn(o, node.x + w / 2, node.y + h / 2);
  store.emit('highlight', { ids: [id] });
}

// A click brings a row's card or shape into view.
function onRowClick(o, event) {
  const row = event.target.closest?.('.outline-row');
  if (!row) return;
  const id = row.getAttribute('data-node-id');
  if (id) return reveal(o, id);
  const shapeId = row.getAttribute('data-shape-id');
  const shape = o.store.doc?.shapes?.[shapeId];
  if (!shape) return paint(o);
  centreOn(o, shape.x + (shape.w ?? 0) / 2, shape.y + (shape.h ?? 0) / 2);
}

// A double click picks a row's card or shape and opens the inspector on it.
function onRowDouble(o, event) {
  const { store } = o;
  const row = event.target.closest?.('.outline-row');
  if (!row) return;
  const id = row.getAttribute('data-node-id');
  if (id) {
    if (!store.doc?.nodes?.[id]) return paint(o);
    store.setSelection([id]);
    store.emit('inspector-open', {});
    return;
  }
  const shapeId = row.getAttribute('data-shape-id');
  if (!store.doc?.shapes?.[shapeId]) return paint(o);
  store.emit('shape-pick', { id: shapeId });
  store.emit('inspector-open', {});
}

function markShape(o, id) {
  o.currentShape = id;
  for (const el of o.shapes.list.children) {
    if (el.getAttribute('data-shape-id') === o.currentShape) el.setAttribute('aria-current', 'true');
    else el.removeAttribute('aria-current');
  }
}

/** The node browser pane: `{paint, markSelection, head, teardown}`. */
export function buildOutline({ store, renderer = null, host, doc = host.ownerDocument }) {
  const search = make(doc, 'input', 'outline-search', {
    type: 'search',
    placeholder: 'Search cards',
    'aria-label': 'Search the cards on this board',
    spellcheck: 'false',
    autocomplete: 'off',
  });
  const cards = section(doc, 'Cards on this board');
  const shapes = section(doc, 'Shapes on this board');
  host.append(cards.el, shapes.el);
  const o = { store, renderer, doc, search, cards, shapes, currentShape: null };

  const onClick = (event) => onRowClick(o, event);
  const onDouble = (event) => onRowDouble(o, event);
  host.addEventListener('click', onClick);
  host.addEventListener('dblclick', onDouble);
  search.addEventListener('input', () => paint(o));
  search.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape' || search.value === '') return;
    event.preventDefault();
    event.stopPropagation();
    search.value = '';
    paint(o);
  });
  const stopShape = store.on('shape-selection', (p) => markShape(o, p?.id ?? null));

  return {
    paint: () => paint(o),
    markSelection: () => markSelection(o),
    head: search,
    search,
    teardown() {
      stopShape();
      host.removeEventListener('click', onClick);
      host.removeEventListener('dblclick', onDouble);
      host.replaceChildren();
    },
  };
}
