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
  const label = text(config.label);
  let all = normalizeOptions(config.options);
  const known = (ids) => ids.map((id) => String(id ?? '')).filter((id) => all.some((o) => o.id === id));
  const firstValues = multiple
    ? Array.isArray(config.values)
      ? config.values
      : config.value != null
        ? [config.value]
        : []
    : [config.value];
  let remembered = known(firstValues);
  if (!multiple) remembered = remembered.slice(0, 1);
  let model = modelFor(all);
  let surface = null;
  let filter = null;
  let rows = [];
  let positioner = null;
  let handle = null;
  let ownerKey = null;
  let dead = false;

  const trigger = doc.createElement('button');
  trigger.type = 'button';
  trigger.className = ['btn', 'menu-trigger', text(config.triggerClass)].filter(Boolean).join(' ');
  trigger.setAttribute('aria-haspopup', 'listbox');
  trigger.setAttribute('aria-expanded', 'false');
  const face = doc.createElement('span');
  face.className = 'menu-trigger-face';
  trigger.append(face, glyph(doc, 'chevron-down', 'menu-caret'));
  mount.append(trigger);

  function modelFor(options, activeId = null) {
    const ids = new Set(options.map((o) => o.id));
    const chosen = remembered.filter((id) => ids.has(id));
    const m = createListbox({ options, multiple, selectedIds: chosen, selectedId: chosen[0] });
    if (activeId !== null) {
      m.open();
      const at = options.findIndex((o) => o.id === activeId);
      if (at >= 0 && !options[at].disabled) m.setActive(at);
    }
    return m;
  }

  function paintFace() {
    const labels = remembered.map((id) => all.find((o) => o.id === id)?.label).filter(Boolean);
    face.textContent = labels.length ? labels.join(', ') : text(config.placeholder) || 'Choose';
    // The name holds the words the box shows, so a user who speaks them ("Default") reaches it.
    if (label) trigger.setAttribute('aria-label', `${label}: ${face.textContent}`);
  }

  function shownOptions() {
    const query = filter ? filter.value : '';
    const visible = filterOptions(all, query);
    return visible.length || !query.trim() ? visible : normalizeOptions([noMatchRow(query)]);
  }

  function paint() {
    if (!surface) return;
    const row = markRows(rows, model.snapshot());
    const focusHolder = filter ?? trigger;
    if (row) {
      focusHolder.setAttribute('aria-activedescendant', row.id);
      row.scrollIntoView?.({ block: 'nearest' });
    } else focusHolder.removeAttribute('aria-activedescendant');
  }

  function renderRows() {
    for (const old of surface.querySelectorAll('.menu-option, .menu-sep')) old.remove();
    rows = fillRows(surface, model.snapshot().options, surface.id);
    paint();
  }

  function refilter() {
    const snap = model.snapshot();
    model = modelFor(shownOptions(), snap.activeId ?? '');
    renderRows();
    positioner?.reposition();
  }

  function open() {
    if (surface || dead) return;
    if (!model.snapshot().open) model.open();
    surface = makeSurface(doc, 'menu-listbox', 'listbox');
    surface.setAttribute('aria-label', label ? `${label} options` : 'Options');
    if (multiple) surface.setAttribute('aria-multiselectable', 'true');
    trigger.setAttribute('aria-controls', surface.id);
    trigger.setAttribute('aria-expanded', 'true');
    if (all.length >= FILTER_FROM) {
      filter = doc.createElement('input');
      filter.type = 'text';
      filter.className = 'menu-search';
      filter.placeholder = text(config.searchPlaceholder) || 'Type to filter';
      filter.setAttribute('aria-label', label ? `Filter ${label}` : 'Filter');
      filter.setAttribute('aria-controls', surface.id);
      filter.addEventListener('input', refilter);
      filter.addEventListener('keydown', (event) => onKey(event, true));
      surface.append(filter);
    }
    // A press on a row keeps the focus where it is; the click picks.
    surface.addEventListener('pointerdown', (event) => {
      if (event.target !== filter) event.preventDefault();
    });
    surface.addEventListener('click', (event) => {
      const at = rows.indexOf(event.target?.closest?.('.menu-option'));
      if (at >= 0) choose(model.selectIndex(at));
    });
    ownerKey = text(config.ownerKey) || surface.id;
    handle = { anchor: trigger, destroy: () => close({ release: false }) };
    claimOwner(ownerKey, handle);
    positioner = createPositioner({
      anchor: trigger,
      surface,
      placement: config.placement ?? 'bottom-start',
      gap: Number.isFinite(config.gap) ? config.gap : SELECT_DEFAULTS.gap,
      minWidth: Number.isFinite(config.minWidth) ? config.minWidth : SELECT_DEFAULTS.minWidth,
      maxWidth: Number.isFinite(config.maxWidth) ? config.maxWidth : SELECT_DEFAULTS.maxWidth,
      maxHeight: Number.isFinite(config.maxHeight) ? config.maxHeight : SELECT_DEFAULTS.maxHeight,
      dismissible: true,
      isInside: (target) => trigger.contains(target),
      onDismiss: () => close(),
      onDetach: () => close(),
    });
    renderRows();
    positioner.open();
    filter?.focus();
  }

  function close({ focus = false, release = true } = {}) {
    if (!surface) return;
    const was = { handle, ownerKey };
    positioner.destroy();
    surface.remove();
    surface = null;
    filter = null;
    rows = [];
    positioner = null;
    handle = null;
    model = modelFor(all);
    trigger.setAttribute('aria-expanded', 'false');
    trigger.removeAttribute('aria-controls');
    trigger.removeAttribute('aria-activedescendant');
    if (release) releaseOwnerIfHeld(was.ownerKey, was.handle);
    paintFace();
    if (focus) trigger.focus();
  }

  // A choice from the list, by key or click: it becomes the remembered choice.
  function choose(selection) {
    if (!selection?.id) return paint();
    const before = remembered.join('\u0000');
    if (multiple) {
      // Rows the filter hides keep their state: only the shown rows are answered by the list.
      const shown = new Set(model.snapshot().options.map((o) => o.id));
      remembered = all
        .map((o) => o.id)
        .filter((id) => (shown.has(id) ? selection.selected.includes(id) : remembered.includes(id)));
    } else remembered = [selection.id];
    const changed = remembered.join('\u0000') !== before;
    paintFace();
    if (multiple) paint();
    else close({ focus: true });
    if (changed) {
      const values = remembered.map((id) => all.find((o) => o.id === id)?.value);
      config.onChange?.({ id: selection.id, value: selection.value, ids: [...remembered], values });
    }
  }

  function onKey(event, inFilter) {
    if (inFilter && !FILTER_KEYS.has(event.key) && !isTabKey(event)) {
      event.stopPropagation(); // typing in the field is no shortcut
      return;
    }
    const answer = model.handleKey(event, Date.now());
    if (answer.handled) {
      event.preventDefault();
      event.stopPropagation();
    }
    if (answer.action === 'select') return choose(answer.selection);
    // Tab from the filter field: the focus goes back to the trigger first, so it moves on from
    // there and not from a field that is about to go.
    if (answer.action === 'close') return close({ focus: answer.restoreFocus || inFilter });
    if (answer.open && !surface) return open();
    return paint();
  }

  trigger.addEventListener('click', () => (surface ? close({ focus: true }) : open()));
  trigger.addEventListener('keydown', (event) => onKey(event, false));
  paintFace();

  return Object.freeze({
    anchor: trigger,
    elements: Object.freeze({
      trigger,
      get surface() {
        return surface;
      },
    }),
    open,
    close: () => close(),
    snapshot: () =>
      Object.freeze({
        open: Boolean(surface),
        value: multiple ? null : (remembered[0] ?? null),
        values: Object.freeze([...remembered]),
        query: filter ? filter.value : '',
        activeId: surface ? model.snapshot().activeId : null,
        options: all,
        shown: model.snapshot().options.map((o) => o.id),
      }),
    setOptions(list) {
      all = normalizeOptions(list);
      remembered = remembered.filter((id) => all.some((o) => o.id === id));
      if (surface) refilter();
      else model = modelFor(all);
      paintFace();
    },
    setValue(value) {
      if (surface) return;
      const ids = known(multiple && Array.isArray(value) ? value : [value]);
      remembered = multiple ? ids : ids.slice(0, 1);
      model = modelFor(all);
      paintFace();
    },
    destroy() {
      close();
      trigger.remove();
      dead = true;
    },
  });
}
