// The keyboard and choice model of every list of the page (menus, select boxes): rows, the
// active row, the chosen rows, paging and typeahead. Every list answers the same keys the same
// way because they all answer them here. Pure: the caller passes the time of each key.

import { isTabKey } from '../common/keys.js';

export const PAGE_SIZE_DEFAULT = 8;
export const TYPEAHEAD_MS_DEFAULT = 700;
const TYPEAHEAD_MS_MIN = 100;
const TYPEAHEAD_MS_MAX = 5000;

// Control characters (C0, DEL, C1) never reach an id or a label.
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;
const clean = (v) => String(v).replace(CONTROLS, '').trim();
const textOrEmpty = (v) => (typeof v === 'string' || typeof v === 'number' ? clean(v) : '');

/** Lower case with accents removed by compatibility decomposition. */
export function fold(text) {
  return String(text ?? '')
    .normalize('NFKD')
    .replace(/\p{M}/gu, '')
    .toLowerCase();
}

function cleanOption(raw, index) {
  const bare = raw === null || typeof raw !== 'object';
  const row = bare ? { id: raw, label: raw } : raw;
  const id = row.id === undefined || row.id === null ? '' : textOrEmpty(row.id);
  if (!id) throw new Error(`menu-listbox: option ${index} needs a stable id`);
  const label = textOrEmpty(row.label);
  return Object.freeze({
    id,
    value: bare ? raw : 'value' in row && row.value !== undefined ? row.value : id,
    label: label || id,
    hint: textOrEmpty(row.hint),
    icon: textOrEmpty(row.icon),
    swatch: textOrEmpty(row.swatch),
    danger: row.danger === true,
    disabled: row.disabled === true,
    separatorBefore: row.separatorBefore === true && index > 0,
    submenu: Array.isArray(row.submenu) ? Object.freeze(row.submenu.slice()) : null,
    reason: textOrEmpty(row.reason),
  });
}

/** The rows of a list, cleaned; a row without an id or a repeated id is a programming error. */
export function normalizeOptions(list) {
  const out = (Array.isArray(list) ? list : []).map(cleanOption);
  const seen = new Set();
  for (const o of out) {
    if (seen.has(o.id)) throw new Error(`menu-listbox: duplicate option id "${o.id}"`);
    seen.add(o.id);
  }
  return Object.freeze(out);
}

/** The rows whose label or id holds the folded, trimmed query; an empty query keeps every row. */
export function filterOptions(options, query) {
  const q = fold(query).trim();
  const rows = Array.isArray(options) ? options : [];
  if (!q) return rows.slice();
  return rows.filter((o) => fold(o.label).includes(q) || fold(o.id).includes(q));
}

const isPrintable = (event) =>
  typeof event?.key === 'string' && [...event.key].length === 1 && !event.ctrlKey && !event.metaKey && !event.altKey;

/**
 * A list model. Options: `options`, `multiple`, `selectedId` / `selectedIds`, `pageSize`
 * (default 8), `typeaheadMs` (default 700, kept between 100 and 5000).
 */
export function createListbox(config = {}) {
  const multiple = config.multiple === true;
  // The list's state record; the free functions below take it.
  const m = {
    multiple,
    pageSize: Math.max(1, Math.floor(Number.isFinite(config.pageSize) ? config.pageSize : PAGE_SIZE_DEFAULT)),
    typeaheadMs: Math.min(
      TYPEAHEAD_MS_MAX,
      Math.max(TYPEAHEAD_MS_MIN, Number.isFinite(config.typeaheadMs) ? config.typeaheadMs : TYPEAHEAD_MS_DEFAULT),
    ),
    options: normalizeOptions(config.options),
    open: false,
    active: -1,
    buffer: '',
    lastKeyAt: -Infinity,
    chosen: new Set(),
  };
  const wanted = multiple
    ? (config.selectedIds ?? (config.selectedId != null ? [config.selectedId] : []))
    : [config.selectedId];
  for (const id of Array.isArray(wanted) ? wanted : []) {
    const row = m.options.find((o) => o.id === textOrEmpty(id));
    if (!row) continue;
    if (!multiple) m.chosen = new Set();
    m.chosen.add(row.id);
    if (!multiple) break;
  }

  return Object.freeze({
    open: () => (doOpen(m), snapshot(m)),
    close: () => (doClose(m), snapshot(m)),
    move: (delta) => move(m, delta),
    page: (delta) => page(m, delta),
    selectIndex: (i) => selectIndex(m, i),
    selectId: (id) =>
      selectIndex(
        m,
        m.options.findIndex((o) => o.id === id),
      ),
    typeahead: (chars, at) => typeahead(m, chars, at),
    setOptions: (list) => setOptions(m, list),
    handleKey: (event, at) => handleKey(m, event, at),
    snapshot: () => snapshot(m),
    setActive: (index) => setActive(m, index),
  });
}

const enabledIndices = (m) => m.options.flatMap((o, i) => (o.disabled ? [] : [i]));
const usable = (m, i) => i >= 0 && i < m.options.length && !m.options[i].disabled;
const firstChosen = (m) => m.options.findIndex((o) => m.chosen.has(o.id) && !o.disabled);

function snapshot(m) {
  const { open, multiple, active, options, chosen, pageSize, typeaheadMs } = m;
  return Object.freeze({
    open,
    multiple,
    activeIndex: active,
    activeId: active >= 0 ? options[active].id : null,
    selectedIds: Object.freeze(options.filter((o) => chosen.has(o.id)).map((o) => o.id)),
    options,
    pageSize,
    typeaheadMs,
  });
}

function doOpen(m) {
  const was = m.open;
  m.open = true;
  if (!usable(m, m.active)) {
    const c = firstChosen(m);
    m.active = c >= 0 ? c : (enabledIndices(m)[0] ?? -1);
  }
  return !was;
}

function doClose(m) {
  const was = m.open;
  m.open = false;
  return was;
}

function move(m, delta) {
  const enabled = enabledIndices(m);
  if (!enabled.length || !delta) return snapshot(m);
  const at = enabled.indexOf(m.active);
  const n = enabled.length;
  const steps = Math.trunc(delta);
  const next = at < 0 ? (steps > 0 ? steps - 1 : n + steps) : at + steps;
  m.active = enabled[((next % n) + n) % n];
  return snapshot(m);
}

function page(m, delta) {
  const enabled = enabledIndices(m);
  if (!enabled.length || !delta) return snapshot(m);
  const at = enabled.indexOf(m.active);
  if (at < 0) m.active = delta > 0 ? enabled[0] : enabled[enabled.length - 1];
  else m.active = enabled[Math.min(enabled.length - 1, Math.max(0, at + Math.sign(delta) * m.pageSize))];
  return snapshot(m);
}

function setActive(m, index) {
  m.active = usable(m, index) ? index : -1;
  return snapshot(m);
}

function selectIndex(m, i) {
  if (!usable(m, i))
    return Object.freeze({ changed: false, selected: snapshot(m).selectedIds, id: null, value: undefined });
  const row = m.options[i];
  const before = [...m.chosen].sort().join('\u0000');
  if (m.multiple) {
    if (m.chosen.has(row.id)) m.chosen.delete(row.id);
    else m.chosen.add(row.id);
  } else {
    m.chosen = new Set([row.id]);
    m.open = false;
  }
  m.active = i;
  const changed = [...m.chosen].sort().join('\u0000') !== before;
  return Object.freeze({ changed, selected: snapshot(m).selectedIds, id: row.id, value: row.value });
}

function search(m, query, from) {
  const { options } = m;
  const n = options.length;
  for (let k = 0; k < n; k += 1) {
    const i = (from + k) % n;
    if (!options[i].disabled && fold(options[i].label).startsWith(query)) return i;
  }
  return -1;
}

function typeahead(m, chars, at = Date.now()) {
  let found = -1;
  for (const ch of [...String(chars ?? '')]) {
    const c = fold(ch);
    if (!c) continue;
    if (!(at - m.lastKeyAt <= m.typeaheadMs)) m.buffer = '';
    m.lastKeyAt = at;
    m.buffer += c;
    const repeated = [...m.buffer].every((x) => x === c);
    const query = repeated ? c : m.buffer;
    // One character looks past the active row, so pressing it again cycles; a longer query
    // may still be answered by the active row itself ("br" stays on "Bread").
    const start = query.length > c.length && m.active >= 0 ? m.active : m.active + 1;
    found = search(m, query, Math.max(0, start));
    if (found < 0 && query.length > c.length) {
      m.buffer = c;
      found = search(m, c, m.active + 1);
    }
    if (found >= 0) m.active = found;
  }
  return Object.freeze({ found: found >= 0, index: found, buffer: m.buffer, snapshot: snapshot(m) });
}

function setOptions(m, list) {
  const activeId = m.active >= 0 ? m.options[m.active].id : null;
  m.options = normalizeOptions(list);
  const ids = new Set(m.options.map((o) => o.id));
  const kept = m.options.filter((o) => m.chosen.has(o.id)).map((o) => o.id);
  m.chosen = new Set(m.multiple ? kept : kept.slice(0, 1));
  const again = m.options.findIndex((o) => o.id === activeId);
  m.active = activeId !== null && ids.has(activeId) && usable(m, again) ? again : -1;
  if (m.open && m.active < 0) {
    const c = firstChosen(m);
    m.active = c >= 0 ? c : (enabledIndices(m)[0] ?? -1);
  }
  return snapshot(m);
}

function answer(m, handled, action, { openChanged = false, restoreFocus = false, selection = null } = {}) {
  return Object.freeze({ handled, action, open: m.open, openChanged, restoreFocus, selection, snapshot: snapshot(m) });
}

function openOnto(m, pick) {
  doOpen(m);
  const c = firstChosen(m);
  const enabled = enabledIndices(m);
  m.active = c >= 0 ? c : (pick(enabled) ?? -1);
}

// Keys of a closed list: what opens it and where the active row lands.
const CLOSED_KEYS = {
  ArrowDown: (m) => openOnto(m, (e) => e[0]),
  ArrowUp: (m) => openOnto(m, (e) => e[e.length - 1]),
  Enter: (m) => doOpen(m),
  ' ': (m) => doOpen(m),
};
// Keys of an open list.
const OPEN_KEYS = {
  ArrowDown: (m) => move(m, 1),
  ArrowUp: (m) => move(m, -1),
  Home: (m) => setActive(m, enabledIndices(m)[0] ?? -1),
  End: (m) => setActive(m, enabledIndices(m).at(-1) ?? -1),
  PageDown: (m) => page(m, 1),
  PageUp: (m) => page(m, -1),
};

function closedKey(m, event, at) {
  const key = event?.key;
  if (Object.hasOwn(CLOSED_KEYS, key)) {
    CLOSED_KEYS[key](m);
    return answer(m, true, 'open', { openChanged: true });
  }
  if (isPrintable(event)) {
    doOpen(m);
    typeahead(m, key, at);
    return answer(m, true, 'open', { openChanged: true });
  }
  return answer(m, false, 'none');
}

function handleKey(m, event, at = Date.now()) {
  const key = event?.key;
  if (!m.open) return closedKey(m, event, at);
  if (Object.hasOwn(OPEN_KEYS, key)) {
    OPEN_KEYS[key](m);
    return answer(m, true, 'move');
  }
  if (key === 'Enter' || key === ' ') {
    const selection = selectIndex(m, m.active);
    return answer(m, true, 'select', { selection, openChanged: !m.open });
  }
  if (key === 'Escape') {
    doClose(m);
    return answer(m, true, 'close', { openChanged: true, restoreFocus: true });
  }
  if (isTabKey(event)) {
    doClose(m);
    return answer(m, false, 'close', { openChanged: true });
  }
  if (isPrintable(event)) {
    typeahead(m, key, at);
    return answer(m, true, 'typeahead');
  }
  return answer(m, false, 'none');
}
