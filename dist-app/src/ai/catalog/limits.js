// The board tools' limits and word lists: time-outs, caps, the status words, shape types, colour
// and highlight ids, the surfaces a ui action opens, and the commands an agent may run.
import { PALETTE } from '../../highlight/highlight-palette.js';
import { NODE_COLOURS } from '../../tray/tray-commands.js';

export const TIMEOUTS = Object.freeze({ pageMs: 120000, proxyMs: 135000 });
export const MAX_DOWNLOAD_MB = 64;
export const PORTAL_MESSAGE_MAX_CHARS = 8000;
export const BRIEF_CAP = 160;
export const APPLY_MAX_OPS = 200;
export const SAY_MAX_CHARS = PORTAL_MESSAGE_MAX_CHARS;

export const STATUS_VALUES = Object.freeze(['', 'todo', 'doing', 'blocked', 'review', 'done']);
export const SHAPE_TYPES = Object.freeze([
  'rectangle',
  'rounded-rectangle',
  'ellipse',
  'circle',
  'line',
  'arc',
  'arrow',
  'double-arrow',
  'triangle',
  'diamond',
  'pentagon',
  'hexagon',
  'star',
  'check',
  'cross',
  'highlight-region',
  'redaction-region',
]);
export const LINE_COLOUR_IDS = Object.freeze([...NODE_COLOURS.map((c) => c.token), 'default']);
export const HIGHLIGHT_IDS = Object.freeze(PALETTE.map((e) => e.id));

export const SURFACES = Object.freeze([
  Object.freeze({ id: 'inspector', event: 'inspector-toggle', label: 'the inspector' }),
  Object.freeze({ id: 'search', event: 'search-open', label: 'search' }),
  Object.freeze({ id: 'palette', event: 'palette-open', label: 'the command palette' }),
]);

export const AI_COMMANDS = Object.freeze([
  'addChild',
  'addSibling',
  'rename',
  'deleteSelection',
  'toggleCollapse',
  'style.pin',
  'colors.palette',
  'companions.give_each',
  'edit.add_link',
  'selectAll',
  'selectSubtree',
  'selectSiblings',
  'selectNone',
  'navParent',
  'navChild',
  'navPrevSibling',
  'navNextSibling',
  'search.open',
  'zoomIn',
  'zoomOut',
  'fit',
  'view.focus',
  'view.inspector',
  'view.highlight',
  'view.settings',
  'view.node_browser',
  'view.arrange',
  'view.history',
  'view.assistant',
  'view.radar',
  'view.zen',
  'tidyBranch',
  'tidyBoard',
  'undo',
  'redo',
  'save',
  'palette.open',
]);
export const AI_COMMANDS_OUTSIDE_ONLY = Object.freeze(['board.boards']);
// Commands that change the board past every branch claim: an invited seat cannot be held on
// them, so it may not run them at all; the in-app seat keeps them.
export const AI_COMMANDS_INSIDE_ONLY = Object.freeze([
  'deleteSelection',
  'addChild',
  'addSibling',
  'companions.give_each',
  'undo',
  'redo',
]);

export function aiCommandsFor({ invited = false } = {}) {
  if (!invited) return [...AI_COMMANDS];
  return [...AI_COMMANDS.filter((id) => !AI_COMMANDS_INSIDE_ONLY.includes(id)), ...AI_COMMANDS_OUTSIDE_ONLY];
}

export function aiMayRunCommand(id, { invited = false } = {}) {
  return aiCommandsFor({ invited }).includes(id);
}
