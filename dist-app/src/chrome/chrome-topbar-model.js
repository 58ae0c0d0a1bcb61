// What the top bar and the tool pad hold: their groups with widths and ranks, the menu buttons,
// the panel launchers (from the pane registry), the view toggles and the File and Insert menus.
// Declarations and pure rules only; chrome-topbar.js builds them.

import { barSeats } from '../panes/registry.js';
import { BOARD_SHAPES } from '../interaction/shape-geometry.js';
import { formatKeys } from '../shortcut/shortcut-combo.js';

export const TOPBAR_PAD = 16;
export const TOPBAR_GAP = 4;
export const NAME_MAX = 190;

const group = (key, width, priority) => Object.freeze({ key, width, priority, required: true });

// Every group is required: the bar never drops one, it only reports that it does not fit.
export const TOPBAR_GROUPS = Object.freeze([
  group('status', 18, 100),
  group('identity', 62, 100),
  group('tools', 68, 100),
  group('count', 70, 100),
  group('menus', 26, 95),
  group('name', 52, 90),
  group('panels', 306, 75),
]);

export const MENU_BUTTONS = Object.freeze([
  Object.freeze({ id: 'file', label: 'File', kind: 'menu', iconOnly: false, icon: null, event: null, where: 'tools' }),
  Object.freeze({
    id: 'insert',
    label: 'Insert',
    kind: 'menu',
    iconOnly: true,
    icon: 'shape',
    event: null,
    where: 'toolpad',
  }),
  Object.freeze({
    id: 'settings',
    label: 'Settings',
    kind: 'command',
    iconOnly: true,
    icon: 'settings',
    event: 'settings-open',
    where: 'tools',
  }),
  Object.freeze({
    id: 'checkpoint',
    label: 'Mark a checkpoint here',
    kind: 'command',
    iconOnly: true,
    icon: 'snapshot',
    event: 'history-mark',
    where: 'menus',
  }),
]);

const LAUNCHER_GAP = 4;

/** The top bar's launchers, in registry order. */
export const PANEL_SEATS = Object.freeze(
  barSeats().map((p) =>
    Object.freeze({
      key: p.key,
      kind: p.kind,
      label: p.label,
      hint: p.hint,
      icon: p.icon,
      event: p.event,
      follows: p.signal,
      width: p.width,
      iconOnly: p.iconOnly,
      seatId: p.seatId,
    }),
  ),
);

/** The launchers' group width: their widths and 4 pixels between each two. */
export function panelsWidth(seats = PANEL_SEATS) {
  return seats.reduce((sum, s) => sum + s.width, 0) + LAUNCHER_GAP * Math.max(0, seats.length - 1);
}

const toggle = (id, setting, label, iconName, def, tooltip) =>
  Object.freeze({
    id,
    setting,
    label,
    icon: iconName,
    attr: `data-view-${id}`,
    default: def,
    tooltip: tooltip ?? label,
  });

export const VIEW_TOGGLES = Object.freeze([
  toggle('grid', 'showGrid', 'Grid background', 'grid', false, 'Grid Toggle/RightClickToEdit'),
  toggle('merge-lines', 'mergeChildLines', 'Merge child lines', 'lines', false),
  toggle('companions', 'showCompanionLinks', 'Show companion links', 'companion', true),
  toggle('ortho-cables', 'orthogonalCables', 'Straight cable routing', 'route', false),
]);

/** A toggle's state on a board: its default while the key is absent, else on unless false. */
export function viewToggleOn(settings, viewToggle) {
  const s = settings && typeof settings === 'object' ? settings : {};
  if (!Object.hasOwn(s, viewToggle.setting) || s[viewToggle.setting] === undefined) return viewToggle.default;
  return s[viewToggle.setting] !== false;
}

export const ORTHO_DOT_NOTICE =
  'Straight routing needs to be zoomed in a little — this far out, a right angle and a curve are the same pixel. The setting is on.';

export const FILE_MENU = Object.freeze([
  Object.freeze({ id: 'save-now', label: 'Save now', hint: formatKeys('Ctrl/Cmd+S'), icon: 'save' }),
  Object.freeze({ id: 'export-board', label: 'Export board…', icon: 'export' }),
  Object.freeze({ id: 'export-as', label: 'Export as…', icon: 'export' }),
  Object.freeze({ id: 'import-board', label: 'Import board…', icon: 'import' }),
  Object.freeze({ id: 'intro', label: 'Run intro again', icon: 'play', separatorBefore: true }),
  Object.freeze({ id: 'back', label: 'Back to projects…', icon: 'back', separatorBefore: true }),
]);

/** One row per shape category, with a submenu of that category's shapes. */
export function insertMenu(shapes = BOARD_SHAPES) {
  const categories = [];
  for (const s of shapes) if (!categories.includes(s.category)) categories.push(s.category);
  return Object.freeze(
    categories.map((c) =>
      Object.freeze({
        id: `category-${c.toLowerCase()}`,
        label: c,
        submenu: Object.freeze(
          shapes.filter((s) => s.category === c).map((s) => Object.freeze({ id: s.id, label: s.label })),
        ),
      }),
    ),
  );
}

export const INSERT_MENU = insertMenu();

/** Every icon the bar and the pad draw. */
export function topbarIconNames() {
  return [
    'eye-off',
    ...FILE_MENU.map((r) => r.icon),
    ...VIEW_TOGGLES.map((t) => t.icon),
    ...MENU_BUTTONS.map((b) => b.icon).filter(Boolean),
    ...PANEL_SEATS.map((s) => s.icon),
  ];
}

/**
 * The top bar's groups with the launchers' width taken from the seats, and the node count's
 * from the width its text takes (`countText`, in pixels): never less than the declared 70, so a
 * count of tens of thousands is read whole ("20000 nodes" was cut to "20000 no…").
 */
export function topbarGroups(seats = PANEL_SEATS, countText = 0) {
  const countWidth = (g) => Math.max(g.width, Number.isFinite(countText) ? Math.ceil(countText) : 0);
  return TOPBAR_GROUPS.map((g) =>
    g.key === 'panels'
      ? Object.freeze({ ...g, width: panelsWidth(seats) })
      : g.key === 'count'
        ? Object.freeze({ ...g, width: countWidth(g) })
        : g,
  );
}

/**
 * The centred name field's width for a bar of `barWidth` whose visible groups sum to `left`
 * and `right` pixels (each group's width plus the gap) on either side of the name.
 */
export function nameFieldWidth(barWidth, left, right) {
  const side = Math.max(left, right);
  return Math.min(NAME_MAX, Math.max(0, barWidth - 2 * (TOPBAR_PAD + side + TOPBAR_GAP)));
}

/** The side widths of a pack answer: groups before and after the name. */
export function sideWidths(visible, groups = topbarGroups()) {
  const at = groups.findIndex((g) => g.key === 'name');
  let left = 0;
  let right = 0;
  groups.forEach((g, i) => {
    if (g.key === 'name' || !visible.includes(g.key)) return;
    if (i < at) left += g.width + TOPBAR_GAP;
    else right += g.width + TOPBAR_GAP;
  });
  return { left, right };
}

/** "<n> node" or "<n> nodes", and its tooltip. */
export function nodeCountText(n) {
  const count = Number.isSafeInteger(n) && n >= 0 ? n : 0;
  return {
    text: `${count} ${count === 1 ? 'node' : 'nodes'}`,
    title: `${count} ${count === 1 ? 'node' : 'nodes'} on this board`,
  };
}
