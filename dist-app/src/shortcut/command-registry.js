// The registry of every command a key, a mouse button or the wheel can trigger. It names
// commands and describes them; it runs nothing. Whoever can run a command offers a handler
// for its id to the shortcut service (shortcuts.js).

export const COMMAND_GROUPS = Object.freeze([
  'Create',
  'Node',
  'Selection',
  'Navigate',
  'View',
  'Layout',
  'History',
  'Board',
]);
export const COMMAND_SCOPES = Object.freeze(['board', 'single', 'multi']);

// Scope and selection shapes the rows share.
const ON_BOARD_OR_ONE = { scopes: ['board', 'single'], minSelection: 0 };
const ON_ONE = { scopes: ['single'], minSelection: 1 };
const ON_PICKED = { scopes: ['single', 'multi'], minSelection: 1 };
const ANYWHERE = { scopes: ['board', 'single', 'multi'], minSelection: 0 };
const NO_RULES = {};

// [id, group, label, icon, shape, mutates, rules]
const ROWS = [
  ['addChild', 'Create', 'Add child node', 'add', ON_BOARD_OR_ONE, true],
  ['addSibling', 'Create', 'Add sibling node', 'add', ON_BOARD_OR_ONE, true],
  ['rename', 'Node', 'Rename node', 'rename', ON_ONE, true],
  ['sliceNode', 'Node', 'Slice node', 'slice', ON_PICKED, true],
  ['deleteSelection', 'Node', 'Delete selection', 'trash', ON_PICKED, true],
  ['toggleCollapse', 'Node', 'Collapse or expand', 'chevron-down', ON_PICKED, true],
  ['style.pin', 'Node', 'Pin', 'pin', ON_PICKED, true],
  ['colors.palette', 'Node', 'Colours', 'palette', ON_PICKED, true],
  ['companions.give_each', 'Node', 'Give each a companion', 'companion', ON_PICKED, true],
  ['edit.attach_file', 'Node', 'Attach a file', 'attachment', ON_PICKED, true],
  ['edit.add_link', 'Node', 'Add a link', 'link', ON_PICKED, true],
  ['size.scale_up', 'Node', 'Make the selection bigger', 'add', ON_PICKED, true],
  ['size.scale_down', 'Node', 'Make the selection smaller', 'minus', ON_PICKED, true],
  ['selectAll', 'Selection', 'Select all', 'check', ANYWHERE, false],
  ['selectSubtree', 'Selection', 'Select branch', 'lines', ON_PICKED, false],
  ['selectSiblings', 'Selection', 'Select siblings', 'link', ON_PICKED, false],
  ['selectNone', 'Selection', 'Clear selection', 'dot', ON_PICKED, false],
  ['navParent', 'Navigate', 'Go to parent', 'back', ON_ONE, false],
  ['navChild', 'Navigate', 'Go to first child', 'chevron-down', ON_ONE, false],
  ['navPrevSibling', 'Navigate', 'Go to previous sibling', 'chevron', ON_ONE, false],
  ['navNextSibling', 'Navigate', 'Go to next sibling', 'chevron', ON_ONE, false],
  ['search.open', 'Navigate', 'Find a node', 'search', ANYWHERE, false],
  ['zoomIn', 'View', 'Zoom in', 'zoom-in', ANYWHERE, false],
  ['zoomOut', 'View', 'Zoom out', 'zoom-out', ANYWHERE, false],
  ['fit', 'View', 'Fit to content', 'fit', ANYWHERE, false],
  [
    'view.pan_modifier',
    'View',
    'Hold to pan the board',
    'view',
    ANYWHERE,
    false,
    { held: true, event: 'pan-modifier' },
  ],
  ['view.focus', 'View', 'Focus on this', 'focus', ON_PICKED, false],
  ['view.inspector', 'View', 'Open the inspector', 'inspector', ON_PICKED, false],
  ['view.highlight', 'View', 'Highlight', 'bulb', ON_PICKED, false],
  ['view.settings', 'View', 'Open settings', 'settings', ANYWHERE, false],
  ['view.node_browser', 'View', 'Open the node browser', 'mode-outline', ANYWHERE, false],
  ['view.arrange', 'View', 'Open the arrange panel', 'layout', ANYWHERE, false],
  ['view.history', 'View', 'Open history', 'history', ANYWHERE, false],
  ['view.assistant', 'View', 'Open the assistant', 'assistant', ANYWHERE, false],
  ['view.radar', 'View', 'Show or hide the radar', 'radar', ANYWHERE, false],
  ['view.zen', 'View', 'Hide the interface', 'eye-off', ANYWHERE, false],
  ['tidyBranch', 'Layout', 'Tidy this branch', 'layout', ON_PICKED, true],
  ['tidyBoard', 'Layout', 'Tidy the whole board', 'layout', ANYWHERE, true],
  ['undo', 'History', 'Undo', 'undo', ANYWHERE, false],
  ['redo', 'History', 'Redo', 'redo', ANYWHERE, false],
  ['history.checkpoint', 'History', 'Mark a checkpoint here', 'snapshot', ANYWHERE, false],
  ['save', 'Board', 'Save now', 'save', ANYWHERE, false],
  ['palette.open', 'Board', 'Command palette', 'command', ANYWHERE, false],
  [
    'board.boards',
    'Board',
    'Leave this board for the board picker',
    'folder',
    ANYWHERE,
    false,
    { assistantOnly: true },
  ],
  ['board.export', 'Board', 'Export the board', 'export', ANYWHERE, false],
  ['board.export_as', 'Board', 'Export as…', 'export', ANYWHERE, false],
  ['board.import', 'Board', 'Import a board', 'import', ANYWHERE, false],
];

const freezeCommand = ([id, group, label, iconName, shape, mutates, rules = NO_RULES]) =>
  Object.freeze({
    id,
    group,
    label,
    icon: iconName,
    scopes: Object.freeze([...shape.scopes]),
    minSelection: shape.minSelection,
    mutates,
    rules: Object.freeze({ ...rules }),
  });

/** Every command, in registry order. */
export const COMMAND_LIST = Object.freeze(ROWS.map(freezeCommand));

/** `{ok, problems}` for a list of command rows (the registry's own by default). */
export function auditRegistryShape(list = COMMAND_LIST) {
  const problems = [];
  const seen = new Set();
  for (const row of list) {
    const id = typeof row?.id === 'string' ? row.id.trim() : '';
    if (!id) {
      problems.push(`a row has no id (${row?.label ?? ''})`);
      continue;
    }
    if (seen.has(id)) problems.push(`duplicate id "${id}"`);
    seen.add(id);
    if (!COMMAND_GROUPS.includes(row.group)) problems.push(`"${id}" has an unknown group "${row.group}"`);
    if (typeof row.label !== 'string' || !row.label.trim()) problems.push(`"${id}" has no label`);
    if (typeof row.icon !== 'string' || !row.icon.trim()) problems.push(`"${id}" declares no icon name`);
    if (!Array.isArray(row.scopes) || row.scopes.length === 0) problems.push(`"${id}" declares no scopes`);
    else
      for (const s of row.scopes)
        if (!COMMAND_SCOPES.includes(s)) problems.push(`"${id}" declares an unknown scope "${s}"`);
    if (!Number.isInteger(row.minSelection) || row.minSelection < 0) problems.push(`"${id}" has no minSelection`);
    if (typeof row.mutates !== 'boolean') problems.push(`"${id}" has no mutating flag`);
    if (!row.rules || typeof row.rules !== 'object') problems.push(`"${id}" has no rules object`);
    else if (row.rules.held === true && (typeof row.rules.event !== 'string' || !row.rules.event)) {
      problems.push(`"${id}" is a held binding but names no bus event`);
    }
  }
  return { ok: problems.length === 0, problems };
}

const audit = auditRegistryShape();
if (!audit.ok) throw new Error(`command-registry: ${audit.problems.join('; ')}`);

const BY_ID = new Map(COMMAND_LIST.map((c) => [c.id, c]));
const groupRank = (c) => COMMAND_GROUPS.indexOf(c.group);
const IN_GROUP_ORDER = Object.freeze(
  COMMAND_LIST.map((c, i) => [c, i])
    .filter(([c]) => !c.rules.assistantOnly)
    .sort((a, b) => groupRank(a[0]) - groupRank(b[0]) || a[1] - b[1])
    .map(([c]) => c),
);

/** The command of that id, or null. */
export function commandById(id) {
  return BY_ID.get(id) ?? null;
}

export function hasCommand(id) {
  return BY_ID.has(id);
}

/** Every id, in registry order. */
export function commandIds() {
  return COMMAND_LIST.map((c) => c.id);
}

/** The icon names the registry declares, each once. */
export function commandIconNames() {
  return [...new Set(COMMAND_LIST.map((c) => c.icon))];
}

/** The commands that act while their key is held. */
export function heldCommands() {
  return COMMAND_LIST.filter((c) => c.rules.held === true);
}

/** Every command people can bind, by group and then by registry order. */
export function commandsInGroupOrder() {
  return [...IN_GROUP_ORDER];
}
