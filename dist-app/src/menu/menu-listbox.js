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
  const pageSize = Math.max(1, Math.floor(Number.isFinite(config.pageSize) ? config.pageSize : PAGE_SIZE_DEFAULT));
  const typeaheadMs = Math.min(
    TYPEAHEAD_MS_MAX,
    Math.max(TYPEAHEAD_MS_MIN, Number.isFinite(config.typeaheadMs) ? config.typeaheadMs : TYPEAHEAD_MS_DEFAULT),
  );
  let options = normalizeOptions(config.options);
  let open = false;
  let active = -1;
  let buffer = '';
  let lastKeyAt = -Infinity;
  let chosen = new Set();

  const wanted = multiple
    ? (config.selectedIds ?? (config.selectedId != null ? [config.selectedId] : []))
    : [config.selectedId];
  for (const id of Array.isArray(wanted) ? wanted : []) {
    const row = options.find((o) => o.id === textOrEmpty(id));
    if (!row) continue;
    if (!multiple) chosen = new Set();
    chosen.add(row.id);
    if (!multiple) break;
  }

  const enabledIndices = () => options.flatMap((o, i) => (o.disabled ? [] : [i]));
  const usable = (i) => i >= 0 && i < options.length && !options[i].disabled;
  const firstChosen = () => options.findIndex((o) => chosen.has(o.id) && !o.disabled);

  function snapshot() {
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

  function doOpen() {
    const was = open;
    open = true;
    if (!usable(active)) {
      const c = firstChosen();
      active = c >= 0 ? c : (enabledIndices()[0] ?? -1);
    }
    return !was;
  }

  function doClose() {
    const was = open;
    open = false;
    return was;
  }

  function move(delta) {
    const enabled = enabledIndices();
    if (!enabled.length || !delta) return snapshot();
    const at = enabled.indexOf(active);
    const n = enabled.length;
    const steps = Math.trunc(delta);
    const next = at < 0 ? (steps > 0 ? steps - 1 : n + steps) : at + steps;
    active = enabled[((next % n) + n) % n];
    return snapshot();
  }

  function page(delta) {
    const enabled = enabledIndices();
    if (!enabled.length || !delta) return snapshot();
    const at = enabled.indexOf(active);
    if (at < 0) active = delta > 0 ? enabled[0] : enabled[enabled.length - 1];
    else active = enabled[Math.min(enabled.length - 1, Math.max(0, at + Math.sign(delta) * pageSize))];
    return snapshot();
  }

  function setActive(index) {
    active = usable(index) ? index : -1;
    return snapshot();
  }

  function selectIndex(i) {
    if (!usable(i))
      return Object.freeze({ changed: false, selected: snapshot().selectedIds, id: null, value: undefined });
    const row = options[i];
    const before = [...chosen].sort().join('\u0000');
    if (multiple) {
      if (chosen.has(row.id)) chosen.delete(row.id);
      else chosen.add(row.id);
    } else {
      chosen = new Set([row.id]);
      open = false;
    }
    active = i;
    const changed = [...chosen].sort().join('\u0000') !== before;
    return Object.freeze({ changed, selected: snapshot().selectedIds, id: row.id, value: row.value });
  }

  function selectId(id) {
    return selectIndex(options.findIndex((o) => o.id === id));
  }

  function search(query, from) {
    const n = options.length;
    for (let k = 0; k < n; k += 1) {
      const i = (from + k) % n;
      if (!options[i].disabled && fold(options[i].label).startsWith(query)) return i;
    }
    return -1;
  }

  function typeahead(chars, at = Date.now()) {
    let found = -1;
    for (const ch of [...String(chars ?? '')]) {
      const c = fold(ch);
      if (!c) continue;
      if (!(at - lastKeyAt <= typeaheadMs)) buffer = '';
      lastKeyAt = at;
      buffer += c;
      const repeated = [...buffer].every((x) => x === c);
      const query = repeated ? c : buffer;
      // One character looks past the active row, so pressing it again cycles; a longer query
      // may still be answered by the active row itself ("br" stays on "Bread").
      const start = query.length > c.length && active >= 0 ? active : active + 1;
      found = search(query, Math.max(0, start));
      if (found < 0 && query.length > c.length) {
        buffer = c;
        found = search(c, active + 1);
      }
      if (found >= 0) active = found;
    }
    return Object.freeze({ found: found >= 0, index: found, buffer, snapshot: snapshot() });
  }

  function setOptions(list) {
    const activeId = active >= 0 ? options[active].id : null;
    options = normalizeOptions(list);
    const ids = new Set(options.map((o) => o.id));
    const kept = options.filter((o) => chosen.has(o.id)).map((o) => o.id);
    chosen = new Set(multiple ? kept : kept.slice(0, 1));
    const again = options.findIndex((o) => o.id === activeId);
    active = activeId !== null && ids.has(activeId) && usable(again) ? again : -1;
    if (open && active < 0) {
      const c = firstChosen();
      active = c >= 0 ? c : (enabledIndices()[0] ?? -1);
    }
    return snapshot();
  }

  function answer(handled, action, { openChanged = false, restoreFocus = false, selection = null } = {}) {
    return Object.freeze({ handled, action, open, openChanged, restoreFocus, selection, snapshot: snapshot() });
  }

  function openOnto(pick) {
    doOpen();
    const c = firstChosen();
    const enabled = enabledIndices();
    active = c >= 0 ? c : (pick(enabled) ?? -1);
  }

  // Keys of a closed list: what opens it and where the active row lands.
  const CLOSED_KEYS = {
    ArrowDown: () => openOnto((e) => e[0]),
    ArrowUp: () => openOnto((e) => e[e.length - 1]),
    Enter: () => doOpen(),
    ' ': () => doOpen(),
  };
  // Keys of an open list.
  const OPEN_KEYS = {
    ArrowDown: () => ['move', move(1)],
    ArrowUp: () => ['move', move(-1)],
    Home: () => ['move', setActive(enabledIndices()[0] ?? -1)],
    End: () => ['move', setActive(enabledIndices().at(-1) ?? -1)],
    PageDown: () => ['move', page(1)],
    PageUp: () => ['move', page(-1)],
  };

  function handleKey(event, at = Date.now()) {
    const key = event?.key;
    if (!open) {
      if (Object.hasOwn(CLOSED_KEYS, key)) {
        CLOSED_KEYS[key]();
        return answer(true, 'open', { openChanged: true });
      }
      if (isPrintable(event)) {
        doOpen();
        typeahead(key, at);
        return answer(true, 'open', { openChanged: true });
      }
      return answer(false, 'none');
    }
    if (Object.hasOwn(OPEN_KEYS, key)) {
      OPEN_KEYS[key]();
      return answer(true, 'move');
    }
    if (key === 'Enter' || key === ' ') {
      const selection = selectIndex(active);
      return answer(true, 'select', { selection, openChanged: !open });
    }
    if (key === 'Escape') {
      doClose();
      return answer(true, 'close', { openChanged: true, restoreFocus: true });
    }
    if (isTabKey(event)) {
      doClose();
      return answer(false, 'close', { openChanged: true });
    }
    if (isPrintable(event)) {
      typeahead(key, at);
      return answer(true, 'typeahead');
    }
    return answer(false, 'none');
  }

  return Object.freeze({
    open: () => (doOpen(), snapshot()),
    close: () => (doClose(), snapshot()),
    move,
    page,
    selectIndex,
    selectId,
    typeahead,
    setOptions,
    handleKey,
    snapshot,
    setActive,
  });
}
