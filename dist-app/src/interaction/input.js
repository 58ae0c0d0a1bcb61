// The one listener of the pointer on the board viewport: presses, clicks and drags become
// selections, moves, reparenting drops and companion links; it also builds and wires the
// other board interactions (selection, rename, size grips, keys, rubber band, media drops).
// A gesture touches the board once, at release, in one mutation. The press and drag, the
// release and the companion wiring are in pointer/, each handed the state record made here.
import { createSelection } from './selection.js';
import { createRenamer } from './inline-rename.js';
import { createRevealingRenamer } from './rename-into-view.js';
import { createSizeStyle, followSizes } from './size-style.js';
import { attachResize } from './resize.js';
import { createBoardCommands, applyCollapse } from './board-commands.js';
import { createShortcuts } from '../shortcut/shortcuts.js';
import { attachMarquee } from './marquee.js';
import { MAGNET_DEFAULTS } from './magnetism.js';
import { radarDropTargetAt as radarTargetAt, radarDrop } from '../radar/radar-drop.js';
import { aiDropTargetAt as aiTargetAt } from '../ai/drop-zone.js';
import { confirmAction, has, notify } from './pointer/notices.js';
import { arm, onArmedCapture, withdraw } from './pointer/companions.js';
import { onCancel, onDown, onMove } from './pointer/drag.js';
import { onUp } from './pointer/drop.js';
import { isTabKey } from '../common/keys.js';

export { MAGNET_DEFAULTS, normalizeMagnet, magnetPull, collectNeighbours, magnetize } from './magnetism.js';
export { confirmAction, notify } from './pointer/notices.js';
export { COMPANION_BANNER } from './pointer/companions.js';
export { DOUBLE_CLICK_MS, SEAT_GAP, SEAT_RINGS, SEAT_WINDOW } from './pointer/drop.js';

let live = null;

/** The selection of the attached input, or null. */
export function boardSelection() {
  return live;
}

// The keys of the board: the board commands' table, kept from the board while a rename, a drag
// or a resize has them.
function attachBoardKeys(b, commands) {
  // Tab adds a child only while a card is picked; with none it moves the focus on to the top
  // bar, the dock and the panels, as it does everywhere else on the page.
  const focusMove = (event) => isTabKey(event) && b.selection.activeId == null;
  const guard = (event) =>
    !focusMove(event) && !b.renamer.active() && !(b.gesture?.kind === 'card' && b.gesture.moved) && !b.resize.active();
  const shortcuts = createShortcuts({ bus: b.store });
  for (const [key, run] of Object.entries(commands.table)) shortcuts.register(key, () => run());
  shortcuts.assertBoot();
  return { shortcuts, detachKeys: shortcuts.attach({ guard }) };
}

function onSwallowClick(b, event) {
  if (!b.swallow) return;
  b.swallow = false;
  event.stopPropagation();
  event.preventDefault();
}

function onChevronClick(b, event) {
  const chevron = event.target?.closest?.('.node-chevron');
  const card = chevron?.closest?.('.node[data-id]');
  if (!card) return;
  event.stopPropagation();
  applyCollapse(b.store, [card.getAttribute('data-id')], 'toggle');
}

function onEscape(b, event) {
  if (event.key !== 'Escape') return;
  let used = true;
  if (b.resize.active()) b.resize.cancel();
  else if (b.gesture?.kind === 'card' && b.gesture.moved) onCancel(b);
  else if (b.arming) withdraw(b, 'Companion cancelled.');
  else if (b.renamer.active()) b.renamer.cancel();
  else used = false;
  if (used) event.preventDefault();
}

const listen = (target, type, fn, opts) => {
  target.addEventListener(type, fn, opts);
  return () => target.removeEventListener(type, fn, opts);
};

// Every listener of the board input; gives the functions that take them off.
function listenBoard(b) {
  const { hostEl, win, store } = b;
  const armed = (event) => onArmedCapture(b, event);
  const swallowed = (event) => onSwallowClick(b, event);
  return [
    listen(
      hostEl,
      'pointerdown',
      () => {
        b.swallow = false;
      },
      true,
    ),
    listen(hostEl, 'click', swallowed, true),
    listen(hostEl, 'dblclick', swallowed, true),
    listen(hostEl, 'pointerdown', armed, true),
    listen(hostEl, 'click', armed, true),
    listen(hostEl, 'dblclick', armed, true),
    listen(hostEl, 'pointerdown', (event) => onDown(b, event)),
    listen(hostEl, 'click', (event) => onChevronClick(b, event)),
    listen(win, 'keydown', (event) => onEscape(b, event), true),
    store.on('begin-rename', (p) => {
      const id = typeof p === 'string' ? p : p?.id;
      b.lastClick = null;
      if (has(store.doc, id)) b.renamer.start(id);
    }),
    store.on('companion-begin', (p) => {
      if (b.gesture) return;
      arm(b, typeof p === 'string' ? p : p?.from);
    }),
  ];
}

// The board input's state record: what it was handed, the interactions it built, and the press,
// click and companion wiring under way.
function makeBoardInput(deps) {
  const { store, renderer, hostEl } = deps;
  const page = hostEl.ownerDocument;
  const sizeStyle = createSizeStyle(page);
  const b = {
    ...deps,
    page,
    win: page.defaultView,
    selection: createSelection(store),
    renamer: createRevealingRenamer({ store, renderer, renamer: createRenamer({ store, renderer }) }),
    sizeStyle,
    stopSizes: followSizes(store, sizeStyle),
    resize: attachResize({ store, renderer, hostEl, sizeStyle }),
    ops: null,
    gesture: null,
    lastClick: null, // {id, at}
    arming: null, // {from}
    banner: null,
    swallow: false,
    handlers: null,
  };
  b.handlers = { onMove: (event) => onMove(b, event), onUp: () => onUp(b), onCancel: () => onCancel(b) };
  return b;
}

/**
 * Attaches the board's input. Seams for parts that live elsewhere: `aiDropTargetAt(el)`,
 * `radarDropTargetAt(el)` and `radar` (the live radar's drop seam, `radarDrop()`),
 * `attachMediaDrops`, `model` (answers the model operations), `now` (the click clock).
 */
export function attachInput({
  store,
  renderer,
  hostEl,
  aiDropTargetAt = aiTargetAt,
  radarDropTargetAt = radarTargetAt,
  radar = radarDrop,
  attachMediaDrops = null,
  model = () => import('../model/model.js'),
  now = () => performance.now(),
  magnet = MAGNET_DEFAULTS,
}) {
  const b = makeBoardInput({ store, renderer, hostEl, aiDropTargetAt, radarDropTargetAt, radar, now, magnet });
  const { selection, renamer, resize } = b;
  live = selection;
  const opsReady = Promise.resolve(model()).then((m) => {
    b.ops = m;
    return m;
  });
  const commands = createBoardCommands({
    store,
    renderer,
    selection,
    renamer,
    notify,
    confirm: confirmAction,
    model: () => opsReady,
  });
  const { shortcuts, detachKeys } = attachBoardKeys(b, commands);
  const offs = listenBoard(b);
  const detachMarquee = attachMarquee({ store, renderer, selection, hostEl });
  const detachMedia =
    typeof attachMediaDrops === 'function'
      ? attachMediaDrops({ store, renderer, hostEl, renaming: () => renamer.active() })
      : null;

  const detach = () => {
    onCancel(b);
    if (b.arming) withdraw(b, null);
    renamer.cancel();
    for (const off of offs) off();
    detachMarquee();
    detachMedia?.();
    detachKeys?.();
    resize();
    b.stopSizes();
    b.sizeStyle.detach?.();
    selection.detach();
    if (live === selection) live = null;
  };
  detach.selection = selection;
  detach.shortcuts = shortcuts;
  detach.resize = resize;
  detach.renamer = renamer;
  detach.commands = commands;
  detach.ready = opsReady;
  return detach;
}
