// The selection tray: a shelf of the selection commands that slides up from the dock while
// cards or shapes are picked. Its model is rebuilt at every paint; buttons are made once per
// action and kept. It never takes focus when the pick changes.
import { icon } from '../chrome/chrome-icons.js';
import { openFlyout, releaseOwner } from '../menu/menu-foundation.js';
import { offerOwnHandler } from '../shortcut/shortcuts.js';
import { defaultRegistry } from './tray-commands.js';
import {
  buildTray,
  buildResizeTray,
  buildShapeTray,
  auditTray,
  anchorTray,
  foldTray,
  trayBeside,
  trayCapsWidth,
  SLIDE_MS,
  TRAY_BORDER,
  TRAY_H,
  TRAY_PAD,
  ACTION_GAP,
  ACTION_W,
} from './tray-model.js';
import { notify } from '../interaction/input.js';
import { logLine } from '../app/registry.js';

export const TRAY_OWNER = 'tray-menu';
export const PICKING_TIP = 'Pick a companion: click the other node. Escape cancels.';
const SHORTCUT_IDS = [
  'style.pin',
  'colors.palette',
  'companions.give_each',
  'edit.attach_file',
  'edit.add_link',
  'view.focus',
  'size.scale_up',
  'size.scale_down',
];
const FIRST_WIDTH = TRAY_PAD * 2 + 2 + ACTION_W;

/** Ids of cards or shapes on the board. */
export function focusableIds(doc, ids) {
  return (ids ?? []).filter((id) => Object.hasOwn(doc?.nodes ?? {}, id) || Object.hasOwn(doc?.shapes ?? {}, id));
}

export function mountTray({
  store,
  layout,
  renderer,
  registry = defaultRegistry,
  boardFocus = () => null,
  doc: page = globalThis.document,
}) {
  if (!renderer || typeof renderer.measure !== 'function')
    throw new Error('tray: needs the renderer (camera + card sizes)');
  if (!layout || typeof layout.register !== 'function') throw new Error('tray: needs the WP5.2 layout authority');
  if (!layout.has('dock'))
    throw new Error('tray: the dock must be registered before the tray — the tray is anchored to it');

  const make = (tag, className, attrs = {}) => {
    const el = page.createElement(tag);
    if (className) el.className = className;
    for (const [k, v] of Object.entries(attrs)) el.setAttribute(k, v);
    return el;
  };
  const slot = make('div', 'tray-slot', { 'data-open': 'false' });
  slot.hidden = true;
  const strip = make('div', 'tray', { role: 'toolbar', 'aria-label': 'Selection actions' });
  strip.style.setProperty('--tray-h', '29px');
  strip.style.setProperty('--tray-join', '2px');
  strip.style.setProperty('--tray-slide', `${SLIDE_MS}ms`);
  const row = make('div', 'tray-actions');
  const more = make('button', 'btn btn-quiet tray-action tray-more', {
    type: 'button',
    'data-chrome-key': 'tray-more',
    'aria-haspopup': 'menu',
  });
  more.append(icon('more', { doc: page }));
  more.hidden = true;
  row.append(more);
  strip.append(row);
  slot.append(strip);
  page.body.append(slot);

  const buttons = new Map();
  const caps = new Map();
  let current = null;
  let resizeModel = null;
  let folded = { visible: [], overflow: [] };
  let anchor = { inset: -1, height: 0, innerWidth: 0 };
  // Its distance from the right edge while it stands beside the AI panel rather than centred
  // over the dock, and the panel's place it was worked out for.
  let besideInset = null;
  let besideOf = '';
  let width = FIRST_WIDTH;
  let open = false;
  let closeTimer = null;
  let picking = null;

  let registering = false;
  function register() {
    // The authority publishes while the shelf re-registers; that echo is not a new anchor.
    registering = true;
    try {
      registerNow();
    } finally {
      registering = false;
    }
  }
  function registerNow() {
    if (layout.has('tray')) layout.unregister('tray');
    layout.register({
      role: 'tray',
      edge: 'float',
      layer: 'bar',
      priority: 100,
      claims: false,
      alignX: besideInset === null ? 'center' : 'end',
      alignY: 'end',
      inset: besideInset ?? anchor.inset,
      insetY: anchor.inset,
      insetBottom: Math.max(0, anchor.inset),
      size: () => ({ w: width, h: anchor.height }),
      open,
    });
    layout.bind('tray', slot);
  }

  function reanchor() {
    const next = anchorTray({ dock: layout.rect('dock'), free: layout.free() });
    if (next.inset === anchor.inset && next.height === anchor.height && next.innerWidth === anchor.innerWidth)
      return false;
    const moved = next.inset !== anchor.inset || next.height !== anchor.height;
    anchor = next;
    if (moved) register();
    return true;
  }

  const chatRect = () => (layout.has('chat') && layout.isOpen('chat') ? layout.rect('chat') : null);
  const rectKey = (r) => (r ? `${r.left},${r.right},${r.bottom}` : '');

  // Centred over the dock, unless that covers the AI panel: then right of it, folded to the room.
  function place(capsWidth) {
    const fold = (inner) => {
      folded = foldTray({ actions: current.actions, freeWidth: Math.max(0, inner - capsWidth) });
      width = Math.min(folded.width + capsWidth, inner || folded.width + capsWidth);
    };
    fold(anchor.innerWidth);
    const panel = chatRect();
    besideOf = rectKey(panel);
    const dock = layout.rect('dock');
    const beside = trayBeside({
      free: layout.free(),
      width,
      panel,
      top: (dock?.top ?? 0) - TRAY_H - TRAY_BORDER,
    });
    if (beside) fold(beside.innerWidth);
    // Beside the panel it is held from the right edge, which keeps its width whole in the solver.
    const free = layout.free();
    const inset = beside ? Math.max(0, Math.floor(free.x + free.w - beside.left - width)) : null;
    if (inset !== besideInset) {
      besideInset = inset;
      register();
    }
  }

  function setOpen(next) {
    if (next === open) return;
    open = next;
    clearTimeout(closeTimer);
    layout.setOpen('tray', open);
    if (open) {
      slot.hidden = false;
      void slot.offsetWidth; // so the slide runs
      slot.setAttribute('data-open', 'true');
    } else {
      slot.setAttribute('data-open', 'false');
      closeTimer = setTimeout(() => {
        if (!open) slot.hidden = true;
      }, SLIDE_MS);
    }
  }

  function buttonFor(action, isCap) {
    const map = isCap ? caps : buttons;
    let b = map.get(action.id);
    if (b) return b;
    const cls = isCap ? `btn btn-quiet tray-action tray-cap tray-cap-${action.end}` : 'btn btn-quiet tray-action';
    b = make('button', cls, { type: 'button', 'data-chrome-key': `tray-${action.id}`, 'data-action': action.id });
    b.append(icon(action.icon, { doc: page, badge: action.badge || undefined }));
    if (action.kind === 'submenu') b.setAttribute('aria-haspopup', 'menu');
    b.addEventListener('click', () => (isCap ? activateResize(action.id) : activate(action.id, { anchor: b })));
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

  function liveShapes() {
    const shapes = store.doc?.shapes ?? {};
    return [...store.shapeSelection].filter((id) => Object.hasOwn(shapes, id)).map((id) => shapes[id]);
  }

  function buildModel() {
    const doc = store.doc;
    const shapes = liveShapes();
    const nodeIds = [...store.selection];
    if (shapes.length) return buildShapeTray({ shapes, nodes: doc.nodes, nodeIds, doc, registry });
    return buildTray({ selection: nodeIds, nodes: doc.nodes, doc, registry });
  }

  function paintCaps(withShapes) {
    resizeModel = withShapes
      ? null
      : buildResizeTray({ selection: [...store.selection], nodes: store.doc.nodes, doc: store.doc, registry });
    const shown = [];
    for (const b of caps.values()) b.hidden = true;
    if (!resizeModel?.visible) return 0;
    for (const a of resizeModel.actions) {
      if (a.end !== 'start' && a.end !== 'end') {
        logLine('warn', [`tray: no end declared for size action "${a.id}"`]);
        continue;
      }
      const b = buttonFor(a, true);
      if (!b.isConnected) a.end === 'start' ? strip.prepend(b) : strip.append(b);
      b.hidden = false;
      dress(b, a);
      shown.push(b);
    }
    return trayCapsWidth(shown.length);
  }

  function paint() {
    const focused = slot.contains(page.activeElement) ? page.activeElement : null;
    const focusedAction = focused?.getAttribute?.('data-action') ?? null;
    current = buildModel();
    const audit = auditTray(current);
    if (!audit.ok) logLine('error', [`tray: audit failed — ${audit.errors.join('; ')}`]);
    const capsWidth = paintCaps(liveShapes().length > 0);
    if (!current.visible) {
      setOpen(false);
      for (const b of buttons.values()) b.hidden = true;
      more.hidden = true;
      releaseOwner(TRAY_OWNER);
      if (focused) (boardFocus() ?? page.body).focus?.();
      return;
    }
    reanchor();
    const order = current.actions.map((a) => buttonFor(a, false));
    for (const [i, a] of current.actions.entries()) dress(order[i], a);
    const inRow = [...row.children].filter((el) => el !== more);
    if (inRow.length !== order.length || inRow.some((el, i) => el !== order[i])) row.replaceChildren(...order, more);
    for (const [id, b] of buttons) if (!current.actions.some((a) => a.id === id)) b.hidden = true;
    place(capsWidth);
    for (const a of current.actions) buttons.get(a.id).hidden = !folded.visible.includes(a.id);
    more.hidden = !folded.moreShown;
    const n = folded.overflow.length;
    const moreLabel = `${n} more ${n === 1 ? 'action' : 'actions'}`;
    more.title = moreLabel;
    more.setAttribute('aria-label', moreLabel);
    layout.setSize('tray', { w: width, h: anchor.height });
    paintPicking();
    setOpen(true);
    if (focused && focused.hidden) {
      const target =
        (focusedAction && buttons.get(focusedAction) && !buttons.get(focusedAction).hidden
          ? buttons.get(focusedAction)
          : null) ??
        [...buttons.values()].find((b) => !b.hidden && b.isConnected) ??
        (more.hidden ? null : more);
      (target ?? boardFocus() ?? page.body).focus?.();
    }
  }

  function paintPicking() {
    const b = buttons.get('companion');
    strip.classList.toggle('picking', Boolean(picking));
    if (!b) return;
    b.classList.toggle('picking', Boolean(picking));
    const a = current?.actions.find((x) => x.id === 'companion');
    if (picking) {
      b.setAttribute('aria-pressed', 'true');
      b.title = PICKING_TIP;
    } else if (a) dress(b, a);
  }

  async function run(model, id, options = {}) {
    const action = model?.actions.find((a) => a.id === id);
    if (!action) return { ok: false, reason: 'That action is not available for this selection.' };
    if (!action.enabled) return { ok: false, reason: action.reason };
    const button = buttons.get(id) ?? caps.get(id);
    if (action.kind === 'submenu' && options.choice === undefined) {
      const at = button && !button.hidden ? button : more;
      openFlyout({
        ownerKey: TRAY_OWNER,
        anchor: at,
        placement: 'top-start',
        className: 'tray-flyout',
        doc: page,
        items: action.submenu.map((r) => ({
          id: r.id,
          label: r.label,
          hint: r.hint,
          swatch: r.swatch,
          danger: r.danger,
          disabled: r.disabled,
          reason: r.reason,
          separatorBefore: r.separatorBefore,
        })),
        onPick: (choice) => activate(id, { choice, anchor: button }),
      });
      return { ok: true, opened: 'submenu' };
    }
    const cmd = registry.get(action.commandId);
    if (!cmd) {
      notify(`No command "${action.commandId}" is registered.`, 'bad');
      return { ok: false };
    }
    await cmd.run(
      store,
      [...model.selection],
      { pressed: action.pressed },
      {
        renderer,
        free: () => layout.free(),
        choice: options.choice,
        anchor: options.anchor ?? button,
      },
    );
    return { ok: true };
  }

  const activate = (id, options) => run(current, id, options);
  const activateResize = (id) => run(resizeModel, id, {});

  more.addEventListener('click', () => {
    const actions = current?.actions.filter((a) => folded.overflow.includes(a.id)) ?? [];
    openFlyout({
      ownerKey: TRAY_OWNER,
      anchor: more,
      placement: 'top-end',
      className: 'tray-flyout',
      doc: page,
      items: actions.map((a) => ({
        id: a.id,
        label: a.label,
        hint: a.hint,
        icon: a.icon,
        danger: a.danger,
        disabled: !a.enabled,
        reason: a.reason,
      })),
      onPick: (id) => activate(id, { anchor: more }),
    });
  });

  strip.addEventListener('keydown', (event) => {
    if (event.key !== 'ArrowLeft' && event.key !== 'ArrowRight') return;
    const list = [...strip.querySelectorAll('button')].filter((b) => !b.hidden && !b.disabled);
    const at = list.indexOf(page.activeElement);
    if (at < 0 || !list.length) return;
    event.preventDefault();
    list[(at + (event.key === 'ArrowRight' ? 1 : -1) + list.length) % list.length].focus();
  });

  function shortcut(commandId) {
    return () => {
      const shapes = liveShapes();
      if (shapes.length) {
        const model = current;
        const action = model?.actions.find((a) => a.commandId === commandId);
        if (!action) {
          const label = registry.get(commandId)?.label(1, null, { nodes: 1, shapes: 0 }) ?? commandId;
          notify(
            `${label} works on cards. The shelf a shape brings up offers smaller, pin, delete and bigger — the four acts both kinds share.`,
            'bad',
          );
          return;
        }
        activate(action.id).then((r) => {
          if (r && r.ok === false && r.reason) notify(r.reason, 'bad');
        });
        return;
      }
      const ids = [...store.selection];
      if (!ids.length) return notify('Select a node first.', 'bad');
      const cmd = registry.get(commandId);
      if (!cmd) return notify(`No command "${commandId}" is registered.`, 'bad');
      cmd.run(store, ids, { pressed: null }, { renderer });
    };
  }
  const withdraws = [];
  for (const id of SHORTCUT_IDS) {
    const withdraw = offerOwnHandler('tray', id, shortcut(id));
    if (withdraw) withdraws.push(withdraw);
  }

  const offs = [
    ...['selection', 'change', 'shape-selection'].map((e) => store.on(e, paint)),
    store.on('companion-arming', (p) => {
      picking = p?.from ?? null;
      paintPicking();
    }),
    store.on('chrome-layout', () => {
      if (registering) return;
      const moved = reanchor();
      if ((moved || besideOf !== rectKey(chatRect())) && open) paint();
    }),
    store.on('card-mark', async (p) => {
      if (p?.press !== 'unpin' || !Object.hasOwn(store.doc?.nodes ?? {}, p.id) || store.doc.nodes[p.id].pinned !== true)
        return;
      const ok = await new Promise((resolve) => {
        if (!store.hasListener('confirm-request')) return resolve(false);
        store.emit('confirm-request', {
          title: 'Remove pin?',
          body: 'This card will be free to move again, and layouts will move it. Undo puts the pin back.',
          okLabel: 'Remove pin',
          resolve,
        });
      });
      if (!ok) return;
      const cmd = registry.get('style.pin');
      if (!cmd) return notify('No command "style.pin" is registered.', 'bad');
      cmd.run(store, [p.id], { pressed: 'true' }, { renderer });
    }),
    store.on('focus-ids', (p) => {
      const ids = focusableIds(store.doc, p?.ids);
      if (!ids.length) return;
      const cmd = registry.get('view.focus');
      if (!cmd) return notify('No command "view.focus" is registered.', 'bad');
      cmd.run(store, ids, { pressed: null }, { renderer, free: () => layout.free() });
    }),
  ];
  register();
  paint();

  return {
    element: slot,
    strip,
    model: () => current,
    fold: () => folded,
    isOpen: () => open,
    anchor: () => ({ ...anchor }),
    activate,
    paint,
    audit: () => auditTray(current),
    resizeModel: () => resizeModel,
    capButtons: () => [...caps.values()],
    activateResize,
    controls: () => (open ? [...strip.querySelectorAll('button')].filter((b) => !b.hidden) : []),
    teardown() {
      for (const off of offs) off();
      for (const w of withdraws) w();
      releaseOwner(TRAY_OWNER);
      clearTimeout(closeTimer);
      if (layout.has('tray')) layout.unregister('tray');
      slot.remove();
    },
  };
}
