// The floating surfaces of the page (menus, select lists, dialogs): who holds each owner key,
// where a surface goes, its rows, and flyout menus with their submenus.
//
// It stays one module a little past the usual size because owners, positioning and rows are the one
// base every menu, select list and dialog builds on, and the flyouts use all three.

import { solveFloating, workArea, corridor, pointInPolygon } from './menu-geometry.js';
import { normalizeOptions, createListbox } from './menu-listbox.js';
import { icon, hasIcon } from '../chrome/chrome-icons.js';
import { guard } from '../app/registry.js';

// ---------------------------------------------------------------- owners

// One surface per owner key: claiming a key closes whatever held it before.
const owners = new Map();

function destroyQuietly(key, owner) {
  guard('menu.owner-close', () => owner?.destroy?.(), undefined, {
    line: `menu-foundation: closing the owner of "${key}" failed:`,
  });
}

function anchorGone(owner) {
  const anchor = owner?.anchor;
  return Boolean(anchor) && typeof anchor === 'object' && 'isConnected' in anchor && !anchor.isConnected;
}

/** Releases every owner whose anchor has left the document. */
export function sweepOwners() {
  for (const [key, owner] of [...owners]) {
    if (owners.get(key) === owner && anchorGone(owner)) releaseOwner(key);
  }
}

/** Makes `owner` the holder of `key`, closing the previous holder and any owner left without an anchor. */
export function claimOwner(key, owner) {
  sweepOwners();
  releaseOwner(key);
  owners.set(key, owner);
  return owner;
}

/** Removes and destroys the holder of `key`; false when the key was free. */
export function releaseOwner(key) {
  if (!owners.has(key)) return false;
  const owner = owners.get(key);
  // Forgotten before it is destroyed, so a destroy that releases its own key finds it free.
  owners.delete(key);
  destroyQuietly(key, owner);
  return true;
}

export function releaseAllOwners() {
  for (const key of [...owners.keys()]) releaseOwner(key);
}

export function hasOwner(key) {
  return owners.has(key);
}

export function getOwner(key) {
  return owners.get(key) ?? null;
}

// Releases `key` only while `owner` still holds it: a surface closing itself must never close
// the one that replaced it under the same key.
export function releaseOwnerIfHeld(key, owner) {
  return owners.get(key) === owner ? releaseOwner(key) : false;
}

// ---------------------------------------------------------------- the frame's layout

// The frame's layout authority: its reserved edges and open surfaces are kept clear.
let authority = null;

export function useLayoutAuthority(layout) {
  authority = layout && typeof layout === 'object' ? layout : null;
}

const NO_INSETS = Object.freeze({ top: 0, right: 0, bottom: 0, left: 0 });
const reservedInsets = () => authority?.reservedInsets?.() ?? NO_INSETS;
const openFrameRects = () => authority?.avoidRects?.() ?? [];

const isElement = (v) => Boolean(v) && typeof v === 'object' && v.nodeType === 1;

// ---------------------------------------------------------------- positioner

const SURFACE_VARS = ['--surface-x', '--surface-y', '--surface-w', '--surface-max-w', '--surface-max-h'];
const px = (v) => `${v}px`;

/** True unless the scroll happened inside the surface itself. */
export function scrollRepositions(surface, target) {
  return !(isElement(target) && surface?.contains?.(target));
}

/**
 * Places `surface` by `anchor` and keeps it placed while it is open; see the settings in the
 * module's documentation of floating surfaces.
 */
export function createPositioner(config = {}) {
  const { anchor, surface } = config;
  if (!isElement(anchor) || !isElement(surface)) {
    throw new Error('menu-foundation: a positioner needs an anchor and a surface element');
  }
  const doc = surface.ownerDocument;
  const win = doc.defaultView;
  const centred = config.placement === 'center';
  const inStyle = config.writeRect === 'style';
  let open = false;
  let dead = false;
  let last = null;
  // A centred surface with `keepTop` stays where it first opened while its content shrinks or
  // grows (a list being filtered must not jump under the pointer); a resize centres it again.
  let pinnedTop = null;

  const onResize = () => {
    pinnedTop = null;
    position();
  };
  const onScroll = (event) => {
    if (scrollRepositions(surface, event.target)) position();
  };
  const onPress = (event) => {
    const target = event.target;
    if (!open || surface.contains(target) || config.isInside?.(target)) return;
    if (typeof config.onDismiss === 'function') config.onDismiss(event);
    else close('outside');
  };

  function clearLimits() {
    if (inStyle) {
      for (const p of ['left', 'top', 'width', 'maxWidth', 'maxHeight']) surface.style[p] = '';
    } else {
      for (const v of SURFACE_VARS) surface.style.removeProperty(v);
    }
  }

  function write(layout) {
    if (inStyle) {
      Object.assign(surface.style, {
        position: 'fixed',
        left: px(layout.x),
        top: px(layout.y),
        maxWidth: px(layout.maxWidth),
        maxHeight: px(layout.maxHeight),
      });
    } else {
      const values = [layout.x, layout.y, layout.width, layout.maxWidth, layout.maxHeight];
      SURFACE_VARS.forEach((v, i) => surface.style.setProperty(v, px(values[i])));
    }
    surface.setAttribute('data-side', layout.side);
    surface.setAttribute('data-scroll', layout.scrollY ? 'y' : 'n');
  }

  function solve(natural) {
    const viewport = { width: win.innerWidth, height: win.innerHeight };
    const common = {
      size: natural,
      viewport,
      reservedInsets: reservedInsets(),
      safeMargin: config.safeMargin,
      minWidth: config.minWidth,
      maxWidth: config.maxWidth,
      maxHeight: config.maxHeight,
    };
    if (centred) {
      const work = workArea(common);
      const h = Math.min(natural.height, config.maxHeight ?? Infinity, work.height);
      let top = work.top + (work.height - h) / 2;
      if (config.keepTop) {
        // It may rise to make room as it grows, never sink back as it shrinks.
        pinnedTop = pinnedTop === null ? top : Math.min(pinnedTop, top);
        top = Math.max(work.top, Math.min(pinnedTop, work.bottom - h));
      }
      const mid = { left: work.left + work.width / 2, top, width: 0, height: 0 };
      return solveFloating({ ...common, anchor: mid, placement: 'bottom-center', gap: 0, avoid: [] });
    }
    const anchorRect = typeof config.anchorRect === 'function' ? config.anchorRect() : anchor.getBoundingClientRect();
    return solveFloating({
      ...common,
      anchor: anchorRect,
      placement: config.placement,
      gap: config.gap,
      avoid: openFrameRects(),
    });
  }

  function position() {
    if (!open) return null;
    if (!anchor.isConnected || !surface.isConnected) {
      close('detached');
      config.onDetach?.();
      return null;
    }
    const scrollTop = surface.scrollTop;
    // Measured unconstrained and invisible, so the natural size is the content's own.
    surface.setAttribute('data-measuring', 'true');
    clearLimits();
    const box = surface.getBoundingClientRect();
    const layout = solve({ width: box.width, height: Math.max(box.height, surface.scrollHeight) });
    write(layout);
    surface.removeAttribute('data-measuring');
    surface.hidden = false;
    surface.scrollTop = scrollTop;
    titleCutRows(surface);
    last = layout;
    config.onLayout?.(layout);
    return layout;
  }

  function listen(on) {
    const method = on ? 'addEventListener' : 'removeEventListener';
    win[method]('resize', onResize);
    doc[method]('scroll', onScroll, true);
    if (config.dismissible) doc[method]('pointerdown', onPress, true);
  }

  function openIt() {
    if (open || dead) return;
    open = true;
    surface.hidden = false;
    listen(true);
    position();
  }

  function close(reason = 'close') {
    if (!open) return;
    open = false;
    listen(false);
    surface.hidden = true;
    config.onClose?.(reason);
  }

  function destroy() {
    close('destroy');
    dead = true;
  }

  return Object.freeze({ open: openIt, close, destroy, reposition: position, isOpen: () => open, layout: () => last });
}

// ---------------------------------------------------------------- surfaces and rows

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
function titleCutRows(surface) {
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

// A menu widens to its labels up to the work area's width before it cuts one (no cap of its own).
const FLYOUT_DEFAULTS = Object.freeze({ gap: 4, minWidth: 180, maxWidth: Infinity, maxHeight: 520 });
// Arrows belong to an open menu even where it has no use for them (left at the top level, right
// on a row without a submenu): the focus stays on the opener, so they would reach the board.
const MENU_ARROWS = new Set(['ArrowLeft', 'ArrowRight']);

// Every nested list is checked when the menu opens, so a broken submenu stops the caller there
// instead of failing later under the pointer. A list met twice is checked once.
function checkSubmenus(items, seen = new Set()) {
  for (const row of items) {
    const sub = row && typeof row === 'object' ? row.submenu : null;
    if (!Array.isArray(sub) || seen.has(sub)) continue;
    seen.add(sub);
    normalizeOptions(sub);
    checkSubmenus(sub, seen);
  }
}

function firstEnabled(snap) {
  return snap.options.findIndex((o) => !o.disabled);
}

/**
 * Opens a menu with submenus at `anchor` (an element) or `at` (a point). Settings: `ownerKey`
 * ("flyout"), `items`, `placement`, `className`, `gap`, `minWidth`, `maxWidth`, `maxHeight`,
 * `onPick(id, option)`, `onClose()`. Answers {anchor, elements: {surface}, reposition, destroy}.
 */
export function openFlyout(config = {}) {
  const ownerKey = typeof config.ownerKey === 'string' && config.ownerKey.trim() ? config.ownerKey.trim() : 'flyout';
  const items = Array.isArray(config.items) ? config.items : [];
  const rootOptions = normalizeOptions(items); // a broken list stops here, before anything is built
  checkSubmenus(items);
  const doc = config.doc ?? (isElement(config.anchor) ? config.anchor.ownerDocument : globalThis.document);
  const sizes = {};
  for (const [k, v] of Object.entries(FLYOUT_DEFAULTS)) sizes[k] = Number.isFinite(config[k]) ? config[k] : v;
  const point = isElement(config.anchor) ? null : pointAnchor(config.at, doc);
  const anchor = point ?? config.anchor;
  const placement = config.placement ?? (point ? 'right-start' : 'bottom-start');

  const levels = [];
  let finished = false;
  let closed = false;
  const rootHandle = { anchor, destroy: () => teardown() };

  const insideAny = (target) => levels.some((l) => l.surface.contains(target));
  const deepest = () => levels[levels.length - 1];
  // A press on the menu's own button is no press outside: its click closes the menu, where it
  // would otherwise close it on the press and open it again on the click.
  const onAnchor = (target) => !point && Boolean(target?.nodeType) && anchor.contains(target);
  let pressedAnchor = false;

  function paint(level) {
    const snap = level.model.snapshot();
    const row = markRows(level.rows, snap, level.child ? level.childIndex : -1);
    if (row) level.surface.setAttribute('aria-activedescendant', row.id);
    else level.surface.removeAttribute('aria-activedescendant');
    return row;
  }

  function makeLevel({ depth, options, raw, anchorEl, place, key, className }) {
    const surface = makeSurface(doc, ['menu-flyout', className].filter(Boolean).join(' '), 'menu');
    if (depth > 0) surface.setAttribute('data-submenu-depth', String(depth));
    const marked = options
      .filter((o, i) => raw[i] && typeof raw[i] === 'object' && raw[i].selected === true)
      .map((o) => o.id);
    const model = createListbox({ options, multiple: marked.length > 1, selectedIds: marked, selectedId: marked[0] });
    model.open();
    const level = {
      depth,
      key,
      surface,
      model,
      rows: fillRows(
        surface,
        options,
        surface.id,
        (i) => raw[i] && typeof raw[i] === 'object' && typeof raw[i].selected === 'boolean',
      ),
      child: null,
      childIndex: -1,
      parent: null,
    };
    level.handle = { anchor: anchorEl, destroy: () => destroyLevel(level) };
    level.positioner = createPositioner({
      anchor: anchorEl,
      surface,
      placement: place,
      ...sizes,
      dismissible: depth === 0,
      isInside: (target) => insideAny(target) || onAnchor(target),
      onDismiss: () => finish(null),
      onDetach: () => (depth === 0 ? finish(null) : closeLevel(level)),
    });
    surface.addEventListener('pointerdown', (event) => event.preventDefault()); // the focus stays with the opener
    surface.addEventListener('click', (event) => onClick(level, event));
    surface.addEventListener('pointermove', (event) => onMove(level, event));
    levels.push(level);
    return level;
  }

  function destroyLevel(level) {
    if (level.gone) return;
    level.gone = true;
    if (level.child) closeLevel(level.child);
    level.positioner.destroy();
    level.surface.remove();
    const at = levels.indexOf(level);
    if (at >= 0) levels.splice(at, 1);
    if (level.parent && level.parent.child === level) {
      level.parent.child = null;
      level.parent.childIndex = -1;
      if (!level.parent.gone) paint(level.parent);
    }
  }

  function closeLevel(level) {
    if (!releaseOwnerIfHeld(level.key, level.handle)) destroyLevel(level);
  }

  function openSub(level, index, withFirstRow) {
    const option = level.model.snapshot().options[index];
    if (!option?.submenu || option.disabled) return;
    if (level.child && level.childIndex === index) return;
    if (level.child) closeLevel(level.child);
    const options = normalizeOptions(option.submenu);
    const depth = level.depth + 1;
    const child = makeLevel({
      depth,
      options,
      raw: option.submenu,
      anchorEl: level.rows[index],
      place: 'right-start',
      key: `${ownerKey}::sub${depth}`,
    });
    child.parent = level;
    level.child = child;
    level.childIndex = index;
    claimOwner(child.key, child.handle);
    child.model.setActive(withFirstRow ? firstEnabled(child.model.snapshot()) : -1);
    paint(level);
    paint(child);
    child.positioner.open();
  }

  function onClick(level, event) {
    const row = event.target?.closest?.('.menu-option');
    const index = level.rows.indexOf(row);
    if (index < 0) return;
    const option = level.model.snapshot().options[index];
    if (option.disabled) return;
    if (option.submenu) openSub(level, index, false);
    else finish(option);
  }

  function onMove(level, event) {
    const row = event.target?.closest?.('.menu-option');
    const index = level.rows.indexOf(row);
    if (index < 0 || level.gone) return;
    // On the way to an open submenu the pointer crosses other rows: those moves do not count.
    if (level.child && index !== level.childIndex) {
      const from = level.rows[level.childIndex]?.getBoundingClientRect();
      const path = from ? corridor(from, level.child.surface.getBoundingClientRect()) : null;
      if (path && pointInPolygon({ x: event.clientX, y: event.clientY }, path)) return;
    }
    level.model.setActive(index);
    const option = level.model.snapshot().options[index];
    if (option.submenu && !option.disabled) openSub(level, index, false);
    else if (level.child) closeLevel(level.child);
    paint(level);
  }

  function stop(event) {
    event.preventDefault();
    event.stopPropagation();
    event.stopImmediatePropagation();
  }

  function onKey(event) {
    const level = deepest();
    if (closed || !level) return;
    const snap = level.model.snapshot();
    const option = snap.activeIndex >= 0 ? snap.options[snap.activeIndex] : null;
    const key = event.key;
    if (key === 'Escape') {
      stop(event);
      if (level.depth > 0) closeLevel(level);
      else finish(null);
      return;
    }
    if ((key === 'ArrowRight' || key === 'Enter' || key === ' ') && option?.submenu && !option.disabled) {
      stop(event);
      openSub(level, snap.activeIndex, true);
      return;
    }
    if (key === 'ArrowLeft' && level.depth > 0) {
      stop(event);
      closeLevel(level);
      return;
    }
    const answer = level.model.handleKey(event, Date.now());
    if (answer.action === 'close') {
      finish(null); // Tab: the menu goes and the focus moves on
      return;
    }
    if (!answer.open) level.model.open(); // the list stays open as long as the menu shows
    if (!answer.handled) {
      if (MENU_ARROWS.has(key)) stop(event);
      return;
    }
    stop(event);
    if (answer.action === 'select' && answer.selection?.id) {
      finish(level.model.snapshot().options.find((o) => o.id === answer.selection.id));
      return;
    }
    paint(level)?.scrollIntoView?.({ block: 'nearest' });
  }

  function onPress(event) {
    pressedAnchor = onAnchor(event.target);
  }

  function onAnchorClick(event) {
    if (!pressedAnchor || !onAnchor(event.target)) return;
    stop(event);
    finish(null);
  }

  function teardown() {
    if (closed) return;
    closed = true;
    doc.removeEventListener('keydown', onKey, true);
    doc.removeEventListener('pointerdown', onPress, true);
    doc.removeEventListener('click', onAnchorClick, true);
    for (const level of [...levels].reverse()) closeLevel(level);
    point?.remove();
    if (!point) {
      anchor?.setAttribute?.('aria-expanded', 'false');
      anchor?.removeAttribute?.('aria-controls');
    }
    guard('menu.close-handler', () => config.onClose?.(), undefined, {
      line: "menu-foundation: a menu's close handler failed:",
    });
  }

  // Picking or dismissing ends the menu once: every level goes, then the pick is told.
  function finish(option) {
    if (finished) return;
    finished = true;
    if (!releaseOwnerIfHeld(ownerKey, rootHandle)) teardown();
    if (option) config.onPick?.(option.id, option);
  }

  const root = makeLevel({
    depth: 0,
    options: rootOptions,
    raw: items,
    anchorEl: anchor,
    place: placement,
    key: ownerKey,
    className: config.className,
  });
  root.handle = rootHandle;
  // A button that opens a menu says so, and whether it is open, to a screen reader.
  if (!point) {
    if (!anchor.hasAttribute?.('aria-haspopup')) anchor.setAttribute?.('aria-haspopup', 'menu');
    anchor.setAttribute?.('aria-expanded', 'true');
    anchor.setAttribute?.('aria-controls', root.surface.id);
  }
  claimOwner(ownerKey, rootHandle);
  doc.addEventListener('keydown', onKey, true);
  doc.addEventListener('pointerdown', onPress, true);
  doc.addEventListener('click', onAnchorClick, true);
  paint(root);
  root.positioner.open();

  return Object.freeze({
    anchor,
    elements: Object.freeze({ surface: root.surface }),
    reposition: () => levels.forEach((l) => l.positioner.reposition()),
    destroy: () => finish(null),
  });
}
