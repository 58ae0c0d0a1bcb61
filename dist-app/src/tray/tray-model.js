// The selection tray's model: which command sits in which seat, whether each seat is offered
// for the current pick and why not, how the shelf folds, and a self-audit of the model. Pure:
// no page, no store.
import { packGroups } from '../chrome/chrome-pack.js';
import { BOTTOM_HIT } from '../chrome/chrome-layers.js';

const seat = (id, commandId, icon, priority, kind = 'direct', extra = {}) =>
  Object.freeze({ id, commandId, icon, priority, hint: '', kind, ...extra });

export const QUICK_ACTIONS = Object.freeze([
  seat('child-lines', 'colors.child_lines', 'line-colour', 2, 'submenu'),
  seat('highlight', 'view.highlight', 'bulb', 5),
  seat('pin', 'style.pin', 'pin', 10),
  seat('focus', 'view.focus', 'focus', 20),
  seat('colors', 'colors.palette', 'palette', 30, 'submenu'),
  seat('companion', 'companions.give_each', 'companion', 40, 'submenu', { badge: 'add' }),
  seat('attach-file', 'edit.attach_file', 'attachment', 50),
  seat('add-link', 'edit.add_link', 'link', 60),
  seat('delete', 'edit.delete', 'trash', 70, 'direct', { hint: 'Delete' }),
]);
export const RESIZE_ACTIONS = Object.freeze([
  seat('size-down', 'size.scale_down', 'minus', 10, 'direct', { end: 'start' }),
  seat('size-up', 'size.scale_up', 'add', 20, 'direct', { end: 'end' }),
]);
export const RESIZE_MIN_SELECTION = 1;
export const SHAPE_SEATS = Object.freeze([
  seat('shape-smaller', 'size.scale_down', 'minus', 10),
  seat('shape-pin', 'style.pin', 'pin', 20),
  seat('shape-delete', 'edit.delete', 'trash', 30, 'direct', { hint: 'Delete' }),
  seat('shape-bigger', 'size.scale_up', 'add', 40),
]);

export const ACTION_W = BOTTOM_HIT;
export const ACTION_GAP = 2;
export const TRAY_PAD = 8;
export const TRAY_H = BOTTOM_HIT + 4;
export const TRAY_BORDER = 2;
export const JOIN = 2;
export const SHADOW_ROOM = 10;
export const SLIDE_MS = 160;

const NOT_FOR_THAT = 'This is not available for that selection.';

function eligibility(cmd, count, mode) {
  const max = cmd.maxSelection;
  if (Number.isFinite(max) && count > max)
    return max === 1 ? 'This works on one node at a time.' : `This works on at most ${max} nodes.`;
  if (!cmd.scopes.includes('single') && count < 2) return 'Select two or more nodes.';
  if (count < (cmd.minSelection ?? 1)) return `Select ${cmd.minSelection} or more nodes.`;
  if (!cmd.scopes.includes(mode)) return NOT_FOR_THAT;
  return '';
}

function buildShelf({ seats, selection, nodes, doc, registry, minimum, kinds }) {
  const ids = (selection ?? []).filter((id) => nodes && Object.hasOwn(nodes, id));
  const count = ids.length;
  const mode = count === 0 ? 'empty' : count === 1 ? 'single' : 'multi';
  const base = {
    mode,
    seatCount: seats.length,
    selection: Object.freeze(ids),
    kinds: Object.freeze({ ...kinds }),
    focusRequest: 'none',
  };
  if (count < minimum)
    return Object.freeze({ ...base, visible: false, actions: Object.freeze([]), diagnostics: Object.freeze([]) });
  const actions = [];
  const diagnostics = [];
  for (const s of seats) {
    const cmd = registry?.get?.(s.commandId) ?? null;
    if (!cmd) {
      diagnostics.push(`registry has no command "${s.commandId}"`);
      continue;
    }
    let reason = eligibility(cmd, count, mode);
    if (!reason && typeof cmd.availability === 'function') {
      const a = cmd.availability(nodes, ids, doc);
      if (a && a.state !== 'enabled') reason = a.reason || NOT_FOR_THAT;
    }
    const rows = typeof cmd.submenu === 'function' ? (cmd.submenu(nodes, ids, doc) ?? []) : [];
    if (!reason && s.kind === 'submenu' && rows.length === 0) reason = 'There is nothing to choose here yet.';
    const pressed = typeof cmd.pressedOf === 'function' ? (cmd.pressedOf(nodes, ids) ?? null) : null;
    const toggle = pressed !== null;
    actions.push(
      Object.freeze({
        id: s.id,
        commandId: s.commandId,
        label: cmd.label(count, pressed, kinds),
        icon: s.icon,
        badge: s.badge ?? '',
        hint: s.hint,
        kind: s.kind,
        submenu: Object.freeze(
          rows.map((r) =>
            Object.freeze({
              id: r.id,
              label: r.label ?? r.id,
              hint: r.hint ?? '',
              swatch: r.swatch ?? '',
              danger: r.danger === true,
              disabled: r.disabled === true,
              reason: r.reason ?? '',
              separatorBefore: r.separatorBefore === true,
            }),
          ),
        ),
        priority: s.priority,
        danger: cmd.danger === true,
        enabled: !reason,
        reason,
        toggle,
        pressed,
        selectionMode: mode,
        scopes: cmd.scopes,
        mutates: cmd.mutates,
        atomic: cmd.atomic,
        undoSteps: cmd.mutates ? 1 : 0,
        usesRegistry: true,
        end: s.end,
      }),
    );
  }
  actions.sort((a, b) => a.priority - b.priority);
  return Object.freeze({
    ...base,
    visible: true,
    actions: Object.freeze(actions),
    diagnostics: Object.freeze(diagnostics),
  });
}

const cardKinds = (ids, nodes) => ({
  shapes: 0,
  nodes: (ids ?? []).filter((id) => nodes && Object.hasOwn(nodes, id)).length,
});

/** The card shelf for {selection, nodes, doc, registry}. */
export function buildTray(input = {}) {
  return buildShelf({ seats: QUICK_ACTIONS, ...input, minimum: 1, kinds: cardKinds(input.selection, input.nodes) });
}

/** The size caps. */
export function buildResizeTray(input = {}) {
  return buildShelf({
    seats: RESIZE_ACTIONS,
    ...input,
    minimum: RESIZE_MIN_SELECTION,
    kinds: cardKinds(input.selection, input.nodes),
  });
}

/** The shape shelf: the shapes first, then the picked cards that exist. */
export function buildShapeTray({ shapes = [], nodes = {}, nodeIds = [], doc, registry } = {}) {
  const map = { ...nodes };
  const shapeIds = [];
  for (const s of shapes) {
    if (!s || typeof s.id !== 'string') continue;
    map[s.id] = s;
    shapeIds.push(s.id);
  }
  const cards = nodeIds.filter((id) => Object.hasOwn(nodes, id));
  return buildShelf({
    seats: SHAPE_SEATS,
    selection: [...shapeIds, ...cards],
    nodes: map,
    doc,
    registry,
    minimum: 1,
    kinds: { shapes: shapeIds.length, nodes: cards.length },
  });
}

/** {ok, errors}: what a sound model promises. */
export function auditTray(model) {
  const errors = [];
  if (!model) return { ok: false, errors: ['no model'] };
  if (!model.visible && model.actions.length) errors.push('empty selection exposes actions');
  if (model.visible && model.focusRequest !== 'none') errors.push('selection change steals focus');
  if (!Number.isFinite(model.seatCount)) errors.push('the model declares no seat count');
  if (model.visible && model.actions.length + model.diagnostics.length !== model.seatCount)
    errors.push('a seat vanished for this selection');
  const seen = new Set();
  for (const a of model.actions) {
    if (!a.usesRegistry) errors.push(`${a.id} bypasses the command registry`);
    if (a.mutates && (!a.atomic || a.undoSteps !== 1)) errors.push(`${a.id} is not one atomic undo step`);
    if (a.enabled && model.mode === 'multi' && !a.scopes.includes('multi'))
      errors.push(`${a.id} is unsafe for a multi selection`);
    if (a.enabled && a.kind === 'submenu' && a.submenu.length === 0)
      errors.push(`${a.id} is a submenu seat with no rows`);
    if (!a.enabled && !a.reason) errors.push(`${a.id} is disabled with no reason`);
    if (a.toggle && !['true', 'false', 'mixed'].includes(a.pressed))
      errors.push(`${a.id} is a toggle with no pressed state a stylesheet can see`);
    if (!a.toggle && a.pressed !== null) errors.push(`${a.id} is not a toggle but claims a pressed state`);
    if (seen.has(a.id)) errors.push('duplicate action id in the tray');
    seen.add(a.id);
  }
  return { ok: errors.length === 0, errors };
}

/** Width of n size caps. */
export function trayCapsWidth(n) {
  return Math.round(n) * (ACTION_W + ACTION_GAP);
}

/** Where the shelf floats: its inset above the dock, its height and the room across. */
export function anchorTray({ dock, free } = {}) {
  const freeBottom = (free?.y ?? 0) + (free?.h ?? 0);
  const clearance = Math.max(0, freeBottom - (dock?.y ?? freeBottom));
  const inset = Math.max(0, clearance - JOIN);
  return { inset, height: TRAY_H + TRAY_BORDER + SHADOW_ROOM, innerWidth: Math.max(0, (free?.w ?? 0) - 2 * inset) };
}

export const TRAY_GAP = 8;

/**
 * Where the tray stands when, centred over the dock, it would cover a panel standing on the
 * dock's line (the AI panel): just right of that panel, folding to the room there. Null while it
 * keeps clear, or when there is no room beside the panel. `top` is the tray's top edge; `left`
 * is where its left edge goes, `innerWidth` the most it may take.
 */
export function trayBeside({ free, width = 0, panel = null, top = 0 } = {}) {
  if (!free || !panel) return null;
  const centred = free.x + (free.w - width) / 2;
  if (panel.right <= centred || panel.left >= centred + width || panel.bottom <= top) return null;
  const left = panel.right + TRAY_GAP;
  const room = free.x + free.w - TRAY_GAP - left;
  if (room < TRAY_PAD * 2 + TRAY_BORDER + ACTION_W * 2 + ACTION_GAP) return null;
  return { left, innerWidth: Math.floor(room) };
}

/** Which actions stay on the shelf in `freeWidth`; the rest fold behind "more". */
export function foldTray({ actions = [], freeWidth = 0 } = {}) {
  const fixed = TRAY_PAD * 2 + TRAY_BORDER;
  const available = Math.max(ACTION_W, freeWidth - fixed);
  const packed = packGroups({
    available,
    gap: ACTION_GAP,
    overflowWidth: ACTION_W,
    groups: actions.map((a) => ({ key: a.id, width: ACTION_W, compactWidth: ACTION_W, priority: -a.priority })),
  });
  const visible = [...packed.visible];
  const overflow = [...packed.overflow];
  const n = visible.length;
  let used = n * ACTION_W + Math.max(0, n - 1) * ACTION_GAP;
  if (overflow.length) used += ACTION_GAP + ACTION_W;
  return {
    visible,
    overflow,
    moreShown: overflow.length > 0,
    rowWidth: Math.round(used),
    width: Math.round(fixed + used),
  };
}
