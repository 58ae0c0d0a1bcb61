// The select box: a trigger button that shows the choice, and a list surface with a filter
// field once the list is long. The choice the user made is remembered apart from the list
// model, so filtering rows away never drops a chosen row.

import { normalizeOptions, filterOptions, createListbox } from './menu-listbox.js';
import { isTabKey } from '../common/keys.js';
import {
  claimOwner,
  releaseOwnerIfHeld,
  createPositioner,
  makeSurface,
  fillRows,
  markRows,
  glyph,
} from './menu-foundation.js';

export const FILTER_FROM = 12;
const SELECT_DEFAULTS = Object.freeze({ gap: 4, minWidth: 160, maxWidth: 420, maxHeight: 460 });
// In the filter field every other key belongs to the field.
const FILTER_KEYS = new Set(['ArrowDown', 'ArrowUp', 'Home', 'End', 'PageDown', 'PageUp', 'Enter', 'Escape', 'Tab']);
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;
const text = (v) => (typeof v === 'string' ? v.replace(CONTROLS, '').trim() : '');

const noMatchRow = (query) => ({ id: 'no-match', label: `No match for \u201c${query.trim()}\u201d`, disabled: true });

/**
 * Mounts a select box in `config.mount`. Settings: `options`, `value` or `values`, `multiple`,
 * `label`, `triggerClass`, `placeholder`, `searchPlaceholder`, `ownerKey`, `placement`, `gap`,
 * `minWidth`, `maxWidth`, `maxHeight`, `onChange({id, value, ids, values})`.
 */
export function mountSelect(config = {}) {
  const mount = config.mount;
  if (!mount || typeof mount !== 'object' || mount.nodeType !== 1) {
    throw new Error('menu-foundation: mountSelect needs a mount element');
  }
  const doc = mount.ownerDocument;
  const multiple = config.multiple === true;
  // The box's state record; the free functions below take it.
  const s = {
    config,
    doc,
    multiple,
    label: text(config.label),
    all: normalizeOptions(config.options),
    remembered: [],
    model: null,
    surface: null,
    filter: null,
    rows: [],
    positioner: null,
    handle: null,
    ownerKey: null,
    dead: false,
    ...buildTrigger(doc, config),
  };
  const firstValues = multiple
    ? Array.isArray(config.values)
      ? config.values
      : config.value != null
        ? [config.value]
        : []
    : [config.value];
  s.remembered = known(s, firstValues);
  if (!multiple) s.remembered = s.remembered.slice(0, 1);
  s.model = modelFor(s, s.all);
  const { trigger } = s;
  mount.append(trigger);
  trigger.addEventListener('click', () => (s.surface ? close(s, { focus: true }) : open(s)));
  trigger.addEventListener('keydown', (event) => onKey(s, event, false));
  paintFace(s);

  return selectApi(s);
}

function buildTrigger(doc, config) {
  const trigger = doc.createElement('button');
  trigger.type = 'button';
  trigger.className = ['btn', 'menu-trigger', text(config.triggerClass)].filter(Boolean).join(' ');
  trigger.setAttribute('aria-haspopup', 'listbox');
  trigger.setAttribute('aria-expanded', 'false');
  const face = doc.createElement('span');
  face.className = 'menu-trigger-face';
  trigger.append(face, glyph(doc, 'chevron-down', 'menu-caret'));
  return { trigger, face };
}

const known = (s, ids) => ids.map((id) => String(id ?? '')).filter((id) => s.all.some((o) => o.id === id));

function modelFor(s, options, activeId = null) {
  const ids = new Set(options.map((o) => o.id));
  const chosen = s.remembered.filter((id) => ids.has(id));
  const m = createListbox({ options, multiple: s.multiple, selectedIds: chosen, selectedId: chosen[0] });
  if (activeId !== null) {
    m.open();
    const at = options.findIndex((o) => o.id === activeId);
    if (at >= 0 && !options[at].disabled) m.setActive(at);
  }
  return m;
}

function paintFace(s) {
  const { face, trigger, label } = s;
  const labels = s.remembered.map((id) => s.all.find((o) => o.id === id)?.label).filter(Boolean);
  face.textContent = labels.length ? labels.join(', ') : text(s.config.placeholder) || 'Choose';
  // The name holds the words the box shows, so a user who speaks them ("Default") reaches it.
  if (label) trigger.setAttribute('aria-label', `${label}: ${face.textContent}`);
}

function shownOptions(s) {
  const query = s.filter ? s.filter.value : '';
  const visible = filterOptions(s.all, query);
  return visible.length || !query.trim() ? visible : normalizeOptions([noMatchRow(query)]);
}

function paint(s) {
  if (!s.surface) return;
  const row = markRows(s.rows, s.model.snapshot());
  const focusHolder = s.filter ?? s.trigger;
  if (row) {
    focusHolder.setAttribute('aria-activedescendant', row.id);
    row.scrollIntoView?.({ block: 'nearest' });
  } else focusHolder.removeAttribute('aria-activedescendant');
}

function renderRows(s) {
  for (const old of s.surface.querySelectorAll('.menu-option, .menu-sep')) old.remove();
  s.rows = fillRows(s.surface, s.model.snapshot().options, s.surface.id);
  paint(s);
}

function refilter(s) {
  const snap = s.model.snapshot();
  s.model = modelFor(s, shownOptions(s), snap.activeId ?? '');
  renderRows(s);
  s.positioner?.reposition();
}

// The filter field, shown once the list is long.
function buildFilter(s) {
  const { config, label } = s;
  const filter = s.doc.createElement('input');
  filter.type = 'text';
  filter.className = 'menu-search';
  filter.placeholder = text(config.searchPlaceholder) || 'Type to filter';
  filter.setAttribute('aria-label', label ? `Filter ${label}` : 'Filter');
  filter.setAttribute('aria-controls', s.surface.id);
  filter.addEventListener('input', () => refilter(s));
  filter.addEventListener('keydown', (event) => onKey(s, event, true));
  return filter;
}

function open(s) {
  if (s.surface || s.dead) return;
  const { config, label, trigger } = s;
  if (!s.model.snapshot().open) s.model.open();
  const surface = makeSurface(s.doc, 'menu-listbox', 'listbox');
  s.surface = surface;
  surface.setAttribute('aria-label', label ? `${label} options` : 'Options');
  if (s.multiple) surface.setAttribute('aria-multiselectable', 'true');
  trigger.setAttribute('aria-controls', surface.id);
  trigger.setAttribute('aria-expanded', 'true');
  if (s.all.length >= FILTER_FROM) {
    s.filter = buildFilter(s);
    surface.append(s.filter);
  }
  // A press on a row keeps the focus where it is; the click picks.
  surface.addEventListener('pointerdown', (event) => {
    if (event.target !== s.filter) event.preventDefault();
  });
  surface.addEventListener('click', (event) => {
    const at = s.rows.indexOf(event.target?.closest?.('.menu-option'));
    if (at >= 0) choose(s, s.model.selectIndex(at));
  });
  s.ownerKey = text(config.ownerKey) || surface.id;
  s.handle = { anchor: trigger, destroy: () => close(s, { release: false }) };
  claimOwner(s.ownerKey, s.handle);
  s.positioner = createPositioner({
    anchor: trigger,
    surface,
    placement: config.placement ?? 'bottom-start',
    gap: Number.isFinite(config.gap) ? config.gap : SELECT_DEFAULTS.gap,
    minWidth: Number.isFinite(config.minWidth) ? config.minWidth : SELECT_DEFAULTS.minWidth,
    maxWidth: Number.isFinite(config.maxWidth) ? config.maxWidth : SELECT_DEFAULTS.maxWidth,
    maxHeight: Number.isFinite(config.maxHeight) ? config.maxHeight : SELECT_DEFAULTS.maxHeight,
    dismissible: true,
    isInside: (target) => trigger.contains(target),
    onDismiss: () => close(s),
    onDetach: () => close(s),
  });
  renderRows(s);
  s.positioner.open();
  s.filter?.focus();
}

function close(s, { focus = false, release = true } = {}) {
  if (!s.surface) return;
  const { trigger } = s;
  const was = { handle: s.handle, ownerKey: s.ownerKey };
  s.positioner.destroy();
  s.surface.remove();
  s.surface = null;
  s.filter = null;
  s.rows = [];
  s.positioner = null;
  s.handle = null;
  s.model = modelFor(s, s.all);
  trigger.setAttribute('aria-expanded', 'false');
  trigger.removeAttribute('aria-controls');
  trigger.removeAttribute('aria-activedescendant');
  if (release) releaseOwnerIfHeld(was.ownerKey, was.handle);
  paintFace(s);
  if (focus) trigger.focus();
}

// A choice from the list, by key or click: it becomes the remembered choice.
function choose(s, selection) {
  if (!selection?.id) return paint(s);
  const before = s.remembered.join('\u0000');
  if (s.multiple) {
    // Rows the filter hides keep their state: only the shown rows are answered by the list.
    const shown = new Set(s.model.snapshot().options.map((o) => o.id));
    const was = s.remembered;
    s.remembered = s.all
      .map((o) => o.id)
      .filter((id) => (shown.has(id) ? selection.selected.includes(id) : was.includes(id)));
  } else s.remembered = [selection.id];
  const changed = s.remembered.join('\u0000') !== before;
  paintFace(s);
  if (s.multiple) paint(s);
  else close(s, { focus: true });
  if (changed) {
    const values = s.remembered.map((id) => s.all.find((o) => o.id === id)?.value);
    s.config.onChange?.({ id: selection.id, value: selection.value, ids: [...s.remembered], values });
  }
}

function onKey(s, event, inFilter) {
  if (inFilter && !FILTER_KEYS.has(event.key) && !isTabKey(event)) {
    event.stopPropagation(); // typing in the field is no shortcut
    return;
  }
  const answer = s.model.handleKey(event, Date.now());
  if (answer.handled) {
    event.preventDefault();
    event.stopPropagation();
  }
  if (answer.action === 'select') return choose(s, answer.selection);
  // Tab from the filter field: the focus goes back to the trigger first, so it moves on from
  // there and not from a field that is about to go.
  if (answer.action === 'close') return close(s, { focus: answer.restoreFocus || inFilter });
  if (answer.open && !s.surface) return open(s);
  return paint(s);
}

// What the caller holds: the elements, open and close, a snapshot, and the setters.
function selectApi(s) {
  const { trigger, multiple } = s;
  return Object.freeze({
    anchor: trigger,
    elements: Object.freeze({
      trigger,
      get surface() {
        return s.surface;
      },
    }),
    open: () => open(s),
    close: () => close(s),
    snapshot: () =>
      Object.freeze({
        open: Boolean(s.surface),
        value: multiple ? null : (s.remembered[0] ?? null),
        values: Object.freeze([...s.remembered]),
        query: s.filter ? s.filter.value : '',
        activeId: s.surface ? s.model.snapshot().activeId : null,
        options: s.all,
        shown: s.model.snapshot().options.map((o) => o.id),
      }),
    setOptions(list) {
      s.all = normalizeOptions(list);
      s.remembered = s.remembered.filter((id) => s.all.some((o) => o.id === id));
      if (s.surface) refilter(s);
      else s.model = modelFor(s, s.all);
      paintFace(s);
    },
    setValue(value) {
      if (s.surface) return;
      const ids = known(s, multiple && Array.isArray(value) ? value : [value]);
      s.remembered = multiple ? ids : ids.slice(0, 1);
      s.model = modelFor(s, s.all);
      paintFace(s);
    },
    destroy() {
      close(s);
      trigger.remove();
      s.dead = true;
    },
  });
}
