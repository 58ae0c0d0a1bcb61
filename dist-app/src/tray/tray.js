// The selection tray: a shelf of the selection commands that slides up from the dock while
// cards or shapes are picked. Its model is rebuilt at every paint; buttons are made once per
// action and kept. It never takes focus when the pick changes.
//
// The tray is one record (its nodes, model, fold, anchor, whether it is open) read and written by
// the named functions of tray-shelf.js (nodes, layout, place, slide), tray-paint.js (the model
// painted) and tray-run.js (what its actions and keys do).
import { offerOwnHandler } from '../shortcut/shortcuts.js';
import { defaultRegistry } from './tray-commands.js';
import { auditTray, TRAY_PAD, ACTION_W } from './tray-model.js';
import { notify } from '../interaction/input.js';
import { releaseOwner } from '../menu/menu-foundation.js';
import { buildShelf, chatRect, reanchor, rectKey, register } from './tray-shelf.js';
import { TRAY_OWNER, paint, paintPicking } from './tray-paint.js';
import { askUnpin, onStripKey, openMore, run, shortcut } from './tray-run.js';

export { TRAY_OWNER, PICKING_TIP } from './tray-paint.js';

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

function trayRecord({ store, layout, renderer, registry, boardFocus, page }) {
  const t = {
    store,
    layout,
    renderer,
    registry,
    boardFocus,
    page,
    ui: buildShelf(page),
    buttons: new Map(),
    caps: new Map(),
    current: null,
    resizeModel: null,
    folded: { visible: [], overflow: [] },
    anchor: { inset: -1, height: 0, innerWidth: 0 },
    // Its distance from the right edge while it stands beside the AI panel rather than centred
    // over the dock, and the panel's place it was worked out for.
    besideInset: null,
    besideOf: '',
    width: FIRST_WIDTH,
    open: false,
    closeTimer: null,
    picking: null,
    registering: false,
  };
  t.activate = (id, options) => run(t, t.current, id, options);
  t.activateResize = (id) => run(t, t.resizeModel, id, {});
  return t;
}

function focusIds(t, p) {
  const ids = focusableIds(t.store.doc, p?.ids);
  if (!ids.length) return;
  const cmd = t.registry.get('view.focus');
  if (!cmd) return notify('No command "view.focus" is registered.', 'bad');
  cmd.run(t.store, ids, { pressed: null }, { renderer: t.renderer, free: () => t.layout.free() });
}

function listenToStore(t) {
  const { store } = t;
  return [
    ...['selection', 'change', 'shape-selection'].map((e) => store.on(e, () => paint(t))),
    store.on('companion-arming', (p) => {
      t.picking = p?.from ?? null;
      paintPicking(t);
    }),
    store.on('chrome-layout', () => {
      if (t.registering) return;
      const moved = reanchor(t);
      if ((moved || t.besideOf !== rectKey(chatRect(t))) && t.open) paint(t);
    }),
    store.on('card-mark', (p) => askUnpin(t, p)),
    store.on('focus-ids', (p) => focusIds(t, p)),
  ];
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

  const t = trayRecord({ store, layout, renderer, registry, boardFocus, page });
  const { slot, strip, more } = t.ui;
  more.addEventListener('click', () => openMore(t));
  strip.addEventListener('keydown', (event) => onStripKey(t, event));
  const withdraws = [];
  for (const id of SHORTCUT_IDS) {
    const withdraw = offerOwnHandler('tray', id, shortcut(t, id));
    if (withdraw) withdraws.push(withdraw);
  }
  const offs = listenToStore(t);
  register(t);
  paint(t);

  return {
    element: slot,
    strip,
    model: () => t.current,
    fold: () => t.folded,
    isOpen: () => t.open,
    anchor: () => ({ ...t.anchor }),
    activate: t.activate,
    paint: () => paint(t),
    audit: () => auditTray(t.current),
    resizeModel: () => t.resizeModel,
    capButtons: () => [...t.caps.values()],
    activateResize: t.activateResize,
    controls: () => (t.open ? [...strip.querySelectorAll('button')].filter((b) => !b.hidden) : []),
    teardown() {
      for (const off of offs) off();
      for (const w of withdraws) w();
      releaseOwner(TRAY_OWNER);
      clearTimeout(t.closeTimer);
      if (layout.has('tray')) layout.unregister('tray');
      slot.remove();
    },
  };
}
