// Flyout menus: a list of rows at an anchor or the pointer, with submenus that open beside their
// row, keys that move through them, and a corridor the pointer may cross to reach a submenu.
import { corridor, pointInPolygon } from '../menu-geometry.js';
import { normalizeOptions, createListbox } from '../menu-listbox.js';
import { guard } from '../../app/registry.js';
import { claimOwner, releaseOwnerIfHeld } from './owners.js';
import { createPositioner } from './positioner.js';
import { isElement, pointAnchor, makeSurface, fillRows, markRows } from './rows.js';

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

  // The menu's state record; the free functions below take it.
  const f = {
    config,
    ownerKey,
    doc,
    sizes,
    point,
    anchor,
    levels: [],
    finished: false,
    closed: false,
    pressedAnchor: false,
    rootHandle: null,
  };
  f.rootHandle = { anchor, destroy: () => teardown(f) };
  f.onKey = (event) => onKey(f, event);
  f.onPress = (event) => {
    f.pressedAnchor = onAnchor(f, event.target);
  };
  f.onAnchorClick = (event) => onAnchorClick(f, event);

  const root = makeLevel(f, {
    depth: 0,
    options: rootOptions,
    raw: items,
    anchorEl: anchor,
    place: placement,
    key: ownerKey,
    className: config.className,
  });
  root.handle = f.rootHandle;
  // A button that opens a menu says so, and whether it is open, to a screen reader.
  if (!point) {
    if (!anchor.hasAttribute?.('aria-haspopup')) anchor.setAttribute?.('aria-haspopup', 'menu');
    anchor.setAttribute?.('aria-expanded', 'true');
    anchor.setAttribute?.('aria-controls', root.surface.id);
  }
  claimOwner(ownerKey, f.rootHandle);
  doc.addEventListener('keydown', f.onKey, true);
  doc.addEventListener('pointerdown', f.onPress, true);
  doc.addEventListener('click', f.onAnchorClick, true);
  paint(root);
  root.positioner.open();

  return Object.freeze({
    anchor,
    elements: Object.freeze({ surface: root.surface }),
    reposition: () => f.levels.forEach((l) => l.positioner.reposition()),
    destroy: () => finish(f, null),
  });
}

const insideAny = (f, target) => f.levels.some((l) => l.surface.contains(target));
const deepest = (f) => f.levels[f.levels.length - 1];
// A press on the menu's own button is no press outside: its click closes the menu, where it
// would otherwise close it on the press and open it again on the click.
const onAnchor = (f, target) => !f.point && Boolean(target?.nodeType) && f.anchor.contains(target);

function paint(level) {
  const snap = level.model.snapshot();
  const row = markRows(level.rows, snap, level.child ? level.childIndex : -1);
  if (row) level.surface.setAttribute('aria-activedescendant', row.id);
  else level.surface.removeAttribute('aria-activedescendant');
  return row;
}

function makeLevel(f, { depth, options, raw, anchorEl, place, key, className }) {
  const surface = makeSurface(f.doc, ['menu-flyout', className].filter(Boolean).join(' '), 'menu');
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
  level.handle = { anchor: anchorEl, destroy: () => destroyLevel(f, level) };
  level.positioner = createPositioner({
    anchor: anchorEl,
    surface,
    placement: place,
    ...f.sizes,
    dismissible: depth === 0,
    isInside: (target) => insideAny(f, target) || onAnchor(f, target),
    onDismiss: () => finish(f, null),
    onDetach: () => (depth === 0 ? finish(f, null) : closeLevel(f, level)),
  });
  surface.addEventListener('pointerdown', (event) => event.preventDefault()); // the focus stays with the opener
  surface.addEventListener('click', (event) => onClick(f, level, event));
  surface.addEventListener('pointermove', (event) => onMove(f, level, event));
  f.levels.push(level);
  return level;
}

function destroyLevel(f, level) {
  if (level.gone) return;
  level.gone = true;
  if (level.child) closeLevel(f, level.child);
  level.positioner.destroy();
  level.surface.remove();
  const at = f.levels.indexOf(level);
  if (at >= 0) f.levels.splice(at, 1);
  if (level.parent && level.parent.child === level) {
    level.parent.child = null;
    level.parent.childIndex = -1;
    if (!level.parent.gone) paint(level.parent);
  }
}

function closeLevel(f, level) {
  if (!releaseOwnerIfHeld(level.key, level.handle)) destroyLevel(f, level);
}

function openSub(f, level, index, withFirstRow) {
  const option = level.model.snapshot().options[index];
  if (!option?.submenu || option.disabled) return;
  if (level.child && level.childIndex === index) return;
  if (level.child) closeLevel(f, level.child);
  const options = normalizeOptions(option.submenu);
  const depth = level.depth + 1;
  const child = makeLevel(f, {
    depth,
    options,
    raw: option.submenu,
    anchorEl: level.rows[index],
    place: 'right-start',
    key: `${f.ownerKey}::sub${depth}`,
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

function onClick(f, level, event) {
  const row = event.target?.closest?.('.menu-option');
  const index = level.rows.indexOf(row);
  if (index < 0) return;
  const option = level.model.snapshot().options[index];
  if (option.disabled) return;
  if (option.submenu) openSub(f, level, index, false);
  else finish(f, option);
}

function onMove(f, level, event) {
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
  if (option.submenu && !option.disabled) openSub(f, level, index, false);
  else if (level.child) closeLevel(f, level.child);
  paint(level);
}

function stop(event) {
  event.preventDefault();
  event.stopPropagation();
  event.stopImmediatePropagation();
}

// The keys that move between levels: out with Escape or left, into a submenu with right or Enter.
// Answers whether it took the key.
function levelKey(f, level, event) {
  const snap = level.model.snapshot();
  const option = snap.activeIndex >= 0 ? snap.options[snap.activeIndex] : null;
  const key = event.key;
  if (key === 'Escape') {
    stop(event);
    if (level.depth > 0) closeLevel(f, level);
    else finish(f, null);
    return true;
  }
  if ((key === 'ArrowRight' || key === 'Enter' || key === ' ') && option?.submenu && !option.disabled) {
    stop(event);
    openSub(f, level, snap.activeIndex, true);
    return true;
  }
  if (key === 'ArrowLeft' && level.depth > 0) {
    stop(event);
    closeLevel(f, level);
    return true;
  }
  return false;
}

function onKey(f, event) {
  const level = deepest(f);
  if (f.closed || !level) return;
  if (levelKey(f, level, event)) return;
  const answer = level.model.handleKey(event, Date.now());
  if (answer.action === 'close') {
    finish(f, null); // Tab: the menu goes and the focus moves on
    return;
  }
  if (!answer.open) level.model.open(); // the list stays open as long as the menu shows
  if (!answer.handled) {
    if (MENU_ARROWS.has(event.key)) stop(event);
    return;
  }
  stop(event);
  if (answer.action === 'select' && answer.selection?.id) {
    finish(
      f,
      level.model.snapshot().options.find((o) => o.id === answer.selection.id),
    );
    return;
  }
  paint(level)?.scrollIntoView?.({ block: 'nearest' });
}

function onAnchorClick(f, event) {
  if (!f.pressedAnchor || !onAnchor(f, event.target)) return;
  stop(event);
  finish(f, null);
}

function teardown(f) {
  if (f.closed) return;
  f.closed = true;
  const { doc, point, anchor } = f;
  doc.removeEventListener('keydown', f.onKey, true);
  doc.removeEventListener('pointerdown', f.onPress, true);
  doc.removeEventListener('click', f.onAnchorClick, true);
  for (const level of [...f.levels].reverse()) closeLevel(f, level);
  point?.remove();
  if (!point) {
    anchor?.setAttribute?.('aria-expanded', 'false');
    anchor?.removeAttribute?.('aria-controls');
  }
  guard('menu.close-handler', () => f.config.onClose?.(), undefined, {
    line: "menu-foundation: a menu's close handler failed:",
  });
}

// Picking or dismissing ends the menu once: every level goes, then the pick is told.
function finish(f, option) {
  if (f.finished) return;
  f.finished = true;
  if (!releaseOwnerIfHeld(f.ownerKey, f.rootHandle)) teardown(f);
  if (option) f.config.onPick?.(option.id, option);
}
