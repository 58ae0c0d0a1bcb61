// The tray painted from a model rebuilt at every paint: one button per action, made once and
// kept, the size caps at its ends, what does not fit folded behind "more", and the focus kept on
// the action it was on.
import { icon } from '../chrome/chrome-icons.js';
import { releaseOwner } from '../menu/menu-foundation.js';
import { buildTray, buildResizeTray, buildShapeTray, auditTray, trayCapsWidth } from './tray-model.js';
import { logLine } from '../app/registry.js';
import { make, place, reanchor, setOpen } from './tray-shelf.js';

export const TRAY_OWNER = 'tray-menu';
export const PICKING_TIP = 'Pick a companion: click the other node. Escape cancels.';

function buttonFor(t, action, isCap) {
  const map = isCap ? t.caps : t.buttons;
  let b = map.get(action.id);
  if (b) return b;
  const cls = isCap ? `btn btn-quiet tray-action tray-cap tray-cap-${action.end}` : 'btn btn-quiet tray-action';
  b = make(t.page, 'button', cls, { type: 'button', 'data-chrome-key': `tray-${action.id}`, 'data-action': action.id });
  b.append(icon(action.icon, { doc: t.page, badge: action.badge || undefined }));
  if (action.kind === 'submenu') b.setAttribute('aria-haspopup', 'menu');
  b.addEventListener('click', () => (isCap ? t.activateResize(action.id) : t.activate(action.id, { anchor: b })));
  map.set(action.id, b);
  return b;
}

function dress(b, a) {
  b.disabled = !a.enabled;
  b.title = a.enabled ? a.label : `${a.label} — ${a.reason}`;
  b.setAttribute('aria-label', a.label);
  b.classList.toggle('danger', a.danger);
  if (a.toggle) b.setAttribute('aria-pressed', a.pressed);
  else b.removeAttribute('aria-pressed');
}

export function liveShapes(store) {
  const shapes = store.doc?.shapes ?? {};
  return [...store.shapeSelection].filter((id) => Object.hasOwn(shapes, id)).map((id) => shapes[id]);
}

function buildModel(t) {
  const { store, registry } = t;
  const doc = store.doc;
  const shapes = liveShapes(store);
  const nodeIds = [...store.selection];
  if (shapes.length) return buildShapeTray({ shapes, nodes: doc.nodes, nodeIds, doc, registry });
  return buildTray({ selection: nodeIds, nodes: doc.nodes, doc, registry });
}

function paintCaps(t, withShapes) {
  const { store } = t;
  t.resizeModel = withShapes
    ? null
    : buildResizeTray({
        selection: [...store.selection],
        nodes: store.doc.nodes,
        doc: store.doc,
        registry: t.registry,
      });
  const shown = [];
  for (const b of t.caps.values()) b.hidden = true;
  if (!t.resizeModel?.visible) return 0;
  for (const a of t.resizeModel.actions) {
    if (a.end !== 'start' && a.end !== 'end') {
      logLine('warn', [`tray: no end declared for size action "${a.id}"`]);
      continue;
    }
    const b = buttonFor(t, a, true);
    if (!b.isConnected) a.end === 'start' ? t.ui.strip.prepend(b) : t.ui.strip.append(b);
    b.hidden = false;
    dress(b, a);
    shown.push(b);
  }
  return trayCapsWidth(shown.length);
}

// Nothing picked: the shelf slides away and gives up any focus it held.
function shut(t, focused) {
  setOpen(t, false);
  for (const b of t.buttons.values()) b.hidden = true;
  t.ui.more.hidden = true;
  releaseOwner(TRAY_OWNER);
  if (focused) (t.boardFocus() ?? t.page.body).focus?.();
}

// The row in the model's order, the folded ones hidden, and "more" saying how many it holds.
function paintRow(t, capsWidth) {
  const { row, more } = t.ui;
  const { current, buttons } = t;
  const order = current.actions.map((a) => buttonFor(t, a, false));
  for (const [i, a] of current.actions.entries()) dress(order[i], a);
  const inRow = [...row.children].filter((el) => el !== more);
  if (inRow.length !== order.length || inRow.some((el, i) => el !== order[i])) row.replaceChildren(...order, more);
  for (const [id, b] of buttons) if (!current.actions.some((a) => a.id === id)) b.hidden = true;
  place(t, capsWidth);
  for (const a of current.actions) buttons.get(a.id).hidden = !t.folded.visible.includes(a.id);
  more.hidden = !t.folded.moreShown;
  const n = t.folded.overflow.length;
  const moreLabel = `${n} more ${n === 1 ? 'action' : 'actions'}`;
  more.title = moreLabel;
  more.setAttribute('aria-label', moreLabel);
}

// A focused button the paint hid hands the focus to its own action, else the first shown.
function keepFocus(t, focused, focusedAction) {
  const { buttons } = t;
  const { more } = t.ui;
  const target =
    (focusedAction && buttons.get(focusedAction) && !buttons.get(focusedAction).hidden
      ? buttons.get(focusedAction)
      : null) ??
    [...buttons.values()].find((b) => !b.hidden && b.isConnected) ??
    (more.hidden ? null : more);
  (target ?? t.boardFocus() ?? t.page.body).focus?.();
}

export function paint(t) {
  const { page } = t;
  const focused = t.ui.slot.contains(page.activeElement) ? page.activeElement : null;
  const focusedAction = focused?.getAttribute?.('data-action') ?? null;
  t.current = buildModel(t);
  const audit = auditTray(t.current);
  if (!audit.ok) logLine('error', [`tray: audit failed — ${audit.errors.join('; ')}`]);
  const capsWidth = paintCaps(t, liveShapes(t.store).length > 0);
  if (!t.current.visible) return shut(t, focused);
  reanchor(t);
  paintRow(t, capsWidth);
  t.layout.setSize('tray', { w: t.width, h: t.anchor.height });
  paintPicking(t);
  setOpen(t, true);
  if (focused && focused.hidden) keepFocus(t, focused, focusedAction);
}

export function paintPicking(t) {
  const b = t.buttons.get('companion');
  t.ui.strip.classList.toggle('picking', Boolean(t.picking));
  if (!b) return;
  b.classList.toggle('picking', Boolean(t.picking));
  const a = t.current?.actions.find((x) => x.id === 'companion');
  if (t.picking) {
    b.setAttribute('aria-pressed', 'true');
    b.title = PICKING_TIP;
  } else if (a) dress(b, a);
}
