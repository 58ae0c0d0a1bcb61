// The dock's declarations (its groups, the rows they leave in the More menu, the zoom cluster),
// how it packs into the room it has, and the AI activity face: who acts and what they do, by
// the journal's rows. Also the layout mode icons and the spacing steps the arrange panel shows.

import { packGroups } from './chrome-pack.js';
import { BOTTOM_HIT } from './chrome-layers.js';
import { formatKeys } from '../shortcut/shortcut-combo.js';

export const DOCK_GAP = 4;
export const DOCK_PAD = 16;
export const DOCK_MARGIN = 12;
export const DOCK_HEIGHT = 27;

const dockGroup = (key, kind, width, compactWidth, priority, required, row = null) =>
  Object.freeze({ key, kind, width, compactWidth, priority, required, row: row ? Object.freeze(row) : null });

export const DOCK_GROUPS = Object.freeze([
  dockGroup('search', 'control', BOTTOM_HIT, BOTTOM_HIT, 100, true),
  dockGroup('ai-chat', 'control', BOTTOM_HIT, BOTTOM_HIT, 99, true),
  dockGroup('ai-activity', 'control', 120, 72, 60, false, {
    id: 'ai-activity',
    label: 'AI activity…',
    icon: 'assistant',
  }),
  dockGroup('undo', 'control', BOTTOM_HIT, BOTTOM_HIT, 56, false, {
    id: 'undo',
    label: 'Undo',
    icon: 'undo',
    hint: formatKeys('Ctrl/Cmd+Z'),
  }),
  dockGroup('redo', 'control', BOTTOM_HIT, BOTTOM_HIT, 55, false, {
    id: 'redo',
    label: 'Redo',
    icon: 'redo',
    hint: formatKeys('Ctrl/Cmd+Y'),
  }),
  dockGroup('fit', 'control', BOTTOM_HIT, BOTTOM_HIT, 50, false, {
    id: 'fit',
    label: 'Fit to content',
    icon: 'fit',
    hint: '0',
  }),
  dockGroup('rule', 'divider', 9, 9, 10, true),
  dockGroup('more', 'control', BOTTOM_HIT, BOTTOM_HIT, 97, false),
  dockGroup('radar', 'control', BOTTOM_HIT, BOTTOM_HIT, 96, true),
]);

export const DOCK_MORE_ROWS = Object.freeze([]);
export const ZOOM_CLUSTER = Object.freeze({ w: 104, h: 26, inset: 8 });

/** The dock's natural width: its groups, the gaps between them and its padding. */
export function dockNaturalWidth(groups = DOCK_GROUPS) {
  return groups.reduce((s, g) => s + g.width, 0) + DOCK_GAP * (groups.length - 1) + 2 * DOCK_PAD;
}

/** The room for the dock's groups in a free area `freeWidth` wide. */
export function dockRoom(freeWidth) {
  const w = typeof freeWidth === 'number' && Number.isFinite(freeWidth) ? freeWidth : 0;
  return Math.max(0, w - 2 * DOCK_MARGIN - 2 * DOCK_PAD);
}

/**
 * Packs the dock into `room`: first without the More button; when that folds anything away,
 * again with every group, More included (it outranks the controls it stands in for).
 */
export function packDock(room, groups = DOCK_GROUPS) {
  const plain = packGroups({
    available: room,
    groups: groups.filter((g) => g.key !== 'more'),
    gap: DOCK_GAP,
    overflowWidth: 0,
  });
  if (plain.overflow.length === 0) {
    return Object.freeze({ ...plain, overflow: plain.overflow, overflowing: false, widthOf: plain.widthOf });
  }
  const full = packGroups({ available: room, groups, gap: DOCK_GAP, overflowWidth: 0 });
  const folded = full.overflow.filter((k) => k !== 'more');
  return Object.freeze({ ...full, widthOf: full.widthOf, overflowing: folded.length > 0 });
}

/** The More menu's rows for the folded groups, in dock order. */
export function moreMenuRows(overflow, { canUndo = true, canRedo = true } = {}, groups = DOCK_GROUPS) {
  const folded = new Set(overflow ?? []);
  const rows = [...DOCK_MORE_ROWS];
  for (const g of groups) {
    if (!folded.has(g.key) || !g.row) continue;
    const disabled = (g.key === 'undo' && !canUndo) || (g.key === 'redo' && !canRedo);
    rows.push(Object.freeze({ ...g.row, disabled }));
  }
  return rows;
}

/** The unread badge's text: none at 0, the count up to 99, "99+" above. */
export function unreadText(count) {
  const n = typeof count === 'number' && Number.isFinite(count) ? Math.max(0, Math.floor(count)) : 0;
  if (n === 0) return '';
  return n > 99 ? '99+' : String(n);
}

// ---------------------------------------------------------------- AI activity

const AGENTS = Object.freeze({ helper: 'Helper', worker: 'Worker', ai: 'AI' });

const VERB_ACTIONS = Object.freeze({
  adding: ['add_node', 'add_root_node', 'add_media', 'add_media_from_file', 'attach_link', 'insert_shape'],
  editing: ['edit_node', 'auto_colour', 'colour_child_lines', 'set_companion', 'set_voice', 'arrange', 'apply'],
  moving: ['move_node', 'place_node', 'make_root'],
  deleting: ['delete_subtree', 'delete_shape'],
  collapsing: ['set_collapsed'],
  remembering: ['remember', 'forget', 'recall'],
  reading: [
    'open_panel',
    'read_board',
    'read_node',
    'read_subtree',
    'search_nodes',
    'screenshot_board',
    'focus_node',
    'fit_board',
    'highlight_nodes',
    'highlight_show',
    'highlight_clear',
    'select_nodes',
    'tool_help',
    'ui_capabilities',
    'voice_capabilities',
    'vantrel_connection_info',
  ],
  working: ['say', 'run_command', 'vantrel_claim', 'vantrel_reconnect', 'turn'],
});

const VERB_OF = new Map(Object.entries(VERB_ACTIONS).flatMap(([verb, actions]) => actions.map((a) => [a, verb])));

export const AI_OFFLINE = 'AI Offline';
export const AI_IDLE = 'AI idle';

export function agentLabel(actor) {
  return typeof actor === 'string' && Object.hasOwn(AGENTS, actor) ? AGENTS[actor] : 'AI';
}

export function verbOf(action) {
  return (typeof action === 'string' && VERB_OF.get(action)) || 'working';
}

/** The activity button's face: `{working, agent, verb, title}`. */
export function activityFace({ busy, entry, connected } = {}) {
  if (!busy) {
    const title = connected ? AI_IDLE : AI_OFFLINE;
    const [agent, verb] = title.split(' ');
    return Object.freeze({ working: false, agent, verb, title });
  }
  const agent = agentLabel(entry?.actor);
  const verb = verbOf(entry?.action);
  return Object.freeze({ working: true, agent, verb, title: `${agent} ${verb}` });
}

// ---------------------------------------------------------------- layout modes and spacing

export const LAYOUT_MODE_ICONS = Object.freeze({
  wide: 'mode-wide',
  tree: 'mode-tree',
  down: 'mode-down',
  right: 'mode-right',
  outline: 'mode-outline',
  octopus: 'mode-octopus',
  circle: 'mode-circle',
});

export const SPACING_STEPS = Object.freeze([
  Object.freeze({ label: 'Tight', value: 0.5 }),
  Object.freeze({ label: 'Snug', value: 0.75 }),
  Object.freeze({ label: 'Default', value: 1 }),
  Object.freeze({ label: 'Roomy', value: 1.5 }),
  Object.freeze({ label: 'Wide', value: 2.25 }),
]);

/** "<label> · <value>x" for the nearest step (the first of two equally near); "" for no number. */
export function spacingStepLabel(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return '';
  let best = SPACING_STEPS[0];
  for (const step of SPACING_STEPS) if (Math.abs(step.value - value) < Math.abs(best.value - value)) best = step;
  return `${best.label} · ${value.toFixed(2)}x`;
}

/** Every icon the dock and the zoom cluster draw. */
export function dockIconNames() {
  return [
    'search',
    'assistant',
    'more',
    'radar',
    'zoom-in',
    'zoom-out',
    'fit',
    'undo',
    'redo',
    'theme',
    'spacing',
    ...DOCK_GROUPS.filter((g) => g.row).map((g) => g.row.icon),
    ...Object.values(LAYOUT_MODE_ICONS),
  ];
}
