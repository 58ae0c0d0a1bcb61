// The surfaces and their rows: a hidden floating block on the menu layer, a point to open at, and
// option rows with their mark column, state and cut labels.
import { icon, hasIcon } from '../../chrome/chrome-icons.js';

export const isElement = (v) => Boolean(v) && typeof v === 'object' && v.nodeType === 1;
export const px = (v) => `${v}px`;

let surfaceCount = 0;

/** A hidden floating block on the menu layer, appended to the body. */
export function makeSurface(doc, className, role) {
  const el = doc.createElement('div');
  el.className = ['menu-surface', className].filter(Boolean).join(' ');
  surfaceCount += 1;
  el.id = `vansurface-${surfaceCount}`;
  el.hidden = true;
  el.tabIndex = -1;
  el.setAttribute('data-chrome-layer', 'menu');
  el.setAttribute('role', role || 'menu');
  doc.body.append(el);
  return el;
}

/** An invisible 1 x 1 element at a point, for surfaces opened at the pointer. */
export function pointAnchor(point, doc = globalThis.document) {
  const el = doc.createElement('div');
  el.className = 'menu-point-anchor';
  el.setAttribute('aria-hidden', 'true');
  const x = Number.isFinite(point?.x) ? point.x : 0;
  const y = Number.isFinite(point?.y) ? point.y : 0;
  Object.assign(el.style, { left: px(x), top: px(y) });
  doc.body.append(el);
  return el;
}

/** An icon of the set in a span of `className`; no name leaves the span empty. */
export function glyph(doc, name, className) {
  const el = doc.createElement('span');
  el.className = className;
  el.setAttribute('aria-hidden', 'true');
  if (name) el.append(icon(name, { doc }));
  return el;
}

// A row whose label the room left cut short carries its whole label as its tooltip (with the
// reason it is off, when it is); a row shown in full keeps only its reason.
export function titleCutRows(surface) {
  for (const label of surface.querySelectorAll('.menu-option-label')) {
    const row = label.parentElement;
    const reason = row.getAttribute('data-reason') ?? '';
    const cut = label.scrollWidth > label.clientWidth + 0.5;
    const title = cut ? [label.textContent, reason].filter(Boolean).join(' — ') : reason;
    if (title) row.title = title;
    else row.removeAttribute('title');
  }
}

// The mark column: the check when chosen, else the row's own icon when the set holds it, else
// the row's colour swatch (a colour row shows the paint it names).
function setMark(row, selected, iconName, swatch = '') {
  const mark = row.querySelector('.menu-check');
  if (!mark) return;
  const name = selected ? 'check' : hasIcon(iconName) ? iconName : swatch ? 'swatch' : '';
  if ((mark.getAttribute('data-mark') ?? '') === name) return;
  mark.setAttribute('data-mark', name);
  if (name === 'swatch') {
    const chip = row.ownerDocument.createElement('span');
    chip.className = 'menu-swatch';
    chip.style.background = swatch;
    mark.replaceChildren(chip);
    return;
  }
  mark.replaceChildren(...(name ? [icon(name, { doc: row.ownerDocument })] : []));
}

// A row's state attribute by its role: a list's option is selected, a menu's check row checked,
// and a plain menu row has none.
const STATE_ATTRIBUTE = Object.freeze({ option: 'aria-selected', menuitemcheckbox: 'aria-checked', menuitem: null });
function markState(row, on) {
  const attr = STATE_ATTRIBUTE[row.getAttribute('role')];
  if (attr) row.setAttribute(attr, String(on));
}

/**
 * One option row: mark, label, hint (a chevron for a submenu). `role` is the row's role: "option"
 * in a list, "menuitem" or "menuitemcheckbox" in a menu.
 */
export function rowElement(doc, option, index, idPrefix, role = 'option') {
  const row = doc.createElement('div');
  row.className = option.danger ? 'menu-option danger' : 'menu-option';
  row.id = `${idPrefix}-o${index}`;
  row.setAttribute('data-option-id', option.id);
  row.setAttribute('role', role);
  markState(row, option.selected === true);
  row.setAttribute('aria-disabled', String(option.disabled === true));
  if (option.submenu) {
    row.setAttribute('data-submenu', '');
    row.setAttribute('aria-haspopup', 'menu');
    row.setAttribute('aria-expanded', String(option.expanded === true));
  }
  if (option.active) row.setAttribute('data-active', 'true');
  if (option.disabled && option.reason) {
    row.title = option.reason;
    row.setAttribute('data-reason', option.reason);
  }
  const label = doc.createElement('span');
  label.className = 'menu-option-label';
  label.textContent = option.label;
  const hint = option.submenu ? glyph(doc, 'chevron', 'menu-hint') : doc.createElement('span');
  if (!option.submenu) {
    hint.className = 'menu-hint';
    hint.textContent = option.hint ?? '';
  }
  row.append(glyph(doc, null, 'menu-check'), label, hint);
  setMark(row, option.selected === true, option.icon, option.swatch);
  return row;
}

/**
 * Scrolls `list` just enough to show `row`. Only the list moves: the element's own
 * scrollIntoView would also scroll every scrollable ancestor and costs a full layout pass.
 */
export function keepRowInView(list, row) {
  if (!list || !row) return;
  const box = list.getBoundingClientRect();
  const at = row.getBoundingClientRect();
  if (at.top < box.top) list.scrollTop -= box.top - at.top;
  else if (at.bottom > box.bottom) list.scrollTop += at.bottom - box.bottom;
}

export function optionRows(surface) {
  return surface ? [...surface.querySelectorAll('.menu-option')] : [];
}

// Builds the rows of `options` into `host` (with the rules before them); answers the rows. In a
// menu a row is a menu item, or a check item when `checkable(i)` says it carries a check.
export function fillRows(host, options, idPrefix, checkable = () => false) {
  const doc = host.ownerDocument;
  const inMenu = host.getAttribute?.('role') === 'menu';
  return options.map((option, i) => {
    if (option.separatorBefore) {
      const rule = doc.createElement('div');
      rule.className = 'menu-sep';
      rule.setAttribute('role', 'separator');
      host.append(rule);
    }
    const role = !inMenu ? 'option' : checkable(i) && !option.submenu ? 'menuitemcheckbox' : 'menuitem';
    const row = rowElement(doc, option, i, idPrefix, role);
    host.append(row);
    return row;
  });
}

// Brings the rows' state marks up to date with a list model's snapshot.
export function markRows(rows, snap, expandedIndex = -1) {
  const chosen = new Set(snap.selectedIds);
  rows.forEach((row, i) => {
    const option = snap.options[i];
    if (!option) return;
    const selected = chosen.has(option.id);
    markState(row, selected);
    setMark(row, selected, option.icon, option.swatch);
    if (i === snap.activeIndex) row.setAttribute('data-active', 'true');
    else row.removeAttribute('data-active');
    if (option.submenu) row.setAttribute('aria-expanded', String(i === expandedIndex));
  });
  return rows[snap.activeIndex] ?? null;
}

// ---------------------------------------------------------------- flyout menus
