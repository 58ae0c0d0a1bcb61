// The one listener of the pointer on the board viewport: presses, clicks and drags become
// selections, moves, reparenting drops and companion links; it also builds and wires the
// other board interactions (selection, rename, size grips, keys, rubber band, media drops).
// A gesture touches the board once, at release, in one mutation.
import { createSelection, isNodeVisible } from './selection.js';
import { createRenamer } from './inline-rename.js';
import { createRevealingRenamer } from './rename-into-view.js';
import { createSizeStyle, followSizes } from './size-style.js';
import { attachResize } from './resize.js';
import { createBoardCommands, applyCollapse } from './board-commands.js';
import { createShortcuts } from '../shortcut/shortcuts.js';
import { attachMarquee } from './marquee.js';
import { pastThreshold, resolveDrop, spawnPosition } from './gesture.js';
import { snapRelationship } from './snap-relationship.js';
import { MAGNET_DEFAULTS, MAGNET_REBUILD, collectNeighbours, magnetize } from './magnetism.js';
import { legalPosition, PEG_DEFAULTS } from '../grid/pegboard.js';
import { flashPinRefusal } from '../render/board-card.js';
import { clampPos } from '../model/schema.js';
import {
  radarDropTargetAt as radarTargetAt,
  radarDrop,
  radarCanvasPoint,
  radarWorldAt,
  radarDropDelta,
  RADAR_DROP_HOT,
  RADAR_CARRIED,
} from '../radar/radar-drop.js';
import { logLine } from '../app/registry.js';
import { aiDropTargetAt as aiTargetAt, AI_DROP_HOT } from '../ai/drop-zone.js';

export { MAGNET_DEFAULTS, normalizeMagnet, magnetPull, collectNeighbours, magnetize } from './magnetism.js';

export const DOUBLE_CLICK_MS = 350;
export const SEAT_WINDOW = 900;
export const SEAT_GAP = 12;
export const SEAT_RINGS = 24;
export const COMPANION_BANNER = 'Companion: click the node to wire this one to. Escape or × cancels.';

let live = null;

/** The selection of the attached input, or null. */
export function boardSelection() {
  return live;
}

const has = (doc, id) => typeof id === 'string' && Object.hasOwn(doc?.nodes ?? {}, id);
const nameOf = (node) => {
  const t = typeof node?.text === 'string' ? node.text.trim() : '';
  return t ? `"${t}"` : 'an untitled card';
};

// The frame's notices speak for the board; until they load (or when they cannot), notices go to
// the console.
let frameModule = null;
const frame = () => (frameModule ??= import('../chrome/chrome-notices.js').catch(() => null));

export function notify(text, kind) {
  frame().then((m) => {
    if (m?.notice) m.notice(text, kind);
    else logLine('warn', [text]);
  });
}

export async function confirmAction(title, body, danger, okLabel) {
  const m = await frame();
  if (!m?.confirm) return false;
  try {
    return Boolean(await m.confirm({ title, body, danger, okLabel }));
  } catch {
    return false;
  }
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
  const page = hostEl.ownerDocument;
  const win = page.defaultView;
  const selection = createSelection(store);
  live = selection;
  const renamer = createRevealingRenamer({ store, renderer, renamer: createRenamer({ store, renderer }) });
  const sizeStyle = createSizeStyle(page);
  const stopSizes = followSizes(store, sizeStyle);
  const resize = attachResize({ store, renderer, hostEl, sizeStyle });
  let ops = null;
  const opsReady = Promise.resolve(model()).then((m) => {
    ops = m;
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

  let gesture = null;
  let lastClick = null; // {id, at}
  let arming = null; // {from}
  let banner = null;
  let swallow = false;

  // Tab adds a child only while a card is picked; with none it moves the focus on to the top
  // bar, the dock and the panels, as it does everywhere else on the page.
  const focusMove = (event) => event?.key === 'Tab' && selection.activeId == null;
  const guard = (event) =>
    !focusMove(event) && !renamer.active() && !(gesture?.kind === 'card' && gesture.moved) && !resize.active();
  const shortcuts = createShortcuts({ bus: store });
  for (const [key, run] of Object.entries(commands.table)) shortcuts.register(key, () => run());
  shortcuts.assertBoot();
  const detachKeys = shortcuts.attach({ guard });

  // ---------------------------------------------------------------- companions
  function withdraw(text) {
    if (!arming) return;
    arming = null;
    store.emit('companion-arming', { from: null });
    banner?.remove?.();
    banner = null;
    frame().then((m) => {
      if (!arming) m?.clearModeBanner?.();
    });
    if (text) notify(text);
  }

  function arm(id) {
    if (!has(store.doc, id)) return;
    if (arming?.from === id) return;
    arming = { from: id };
    lastClick = null;
    selection.set([id]);
    store.emit('companion-arming', { from: id });
    frame().then((m) => {
      if (!arming || arming.from !== id || !m?.modeBanner) return;
      banner = m.modeBanner(COMPANION_BANNER, () => withdraw(null));
    });
  }

  function complete(toId) {
    const from = arming?.from;
    withdraw(null);
    const doc = store.doc;
    if (from === toId) return notify('A node cannot be its own companion.');
    if (!has(doc, from) || !has(doc, toId)) return notify('Companion cancelled: one of those nodes is gone.');
    if (!ops) return;
    if (ops.companionsOf(doc, from).includes(toId)) return notify('Those two are already companions.');
    if (ops.isParentChildPair(doc, from, toId)) {
      return notify('Those two are already parent and child — a companion link is for cards that are not.');
    }
    let linked = false;
    store.mutate('add companion', (d) => {
      linked = ops.linkCompanion(d, from, toId);
    });
    if (linked) selection.set([from, toId], { active: toId });
  }

  function onArmedCapture(event) {
    if (!arming || event.target?.closest?.('[data-mode-exit]')) return;
    event.stopPropagation();
    event.preventDefault();
    if (event.type !== 'pointerdown' || event.button !== 0) return;
    const card = event.target?.closest?.('.node[data-id]');
    if (card) complete(card.getAttribute('data-id'));
    else withdraw('Companion cancelled.');
  }

  // ---------------------------------------------------------------- gestures
  const sizeOf = (id) => (resize.boxSize ? resize.boxSize(id) : renderer.measure(id));

  function endGesture() {
    win.removeEventListener('pointermove', onMove);
    win.removeEventListener('pointerup', onUp);
    win.removeEventListener('pointercancel', onCancel);
    gesture = null;
  }

  function clearMarks(g) {
    page
      .querySelectorAll(`.drop-target, .${RADAR_CARRIED}`)
      .forEach((el) => el.classList.remove('drop-target', RADAR_CARRIED));
    if (g?.aiTarget?.el) g.aiTarget.el.classList.remove(AI_DROP_HOT);
    if (g?.radarTarget?.el) {
      g.radarTarget.el.classList.remove(RADAR_DROP_HOT);
      radar?.()?.carry?.(null);
    }
  }

  function clearDecorations(g) {
    renderer.clearDragPreview();
    clearMarks(g);
  }

  function onDown(event) {
    if (event.button !== 0 || renamer.active() || gesture) return;
    const target = event.target;
    if (target?.closest?.('.node-chevron, .node-resize-frame')) return;
    const card = target?.closest?.('.node[data-id]');
    if (!card && event.shiftKey) return;
    if (card) event.stopPropagation();
    const id = card?.getAttribute('data-id') ?? null;
    gesture = {
      kind: card ? 'card' : 'bg',
      id,
      ids: card ? (store.selection.has(id) ? [...store.selection] : [id]) : [],
      sx: event.clientX,
      sy: event.clientY,
      ctrl: event.ctrlKey || event.metaKey,
      shift: event.shiftKey,
      alt: event.altKey,
      moved: false,
      startWorlds: new Map(),
      delta: { dx: 0, dy: 0 },
      dropId: null,
      refused: false,
    };
    win.addEventListener('pointermove', onMove);
    win.addEventListener('pointerup', onUp);
    win.addEventListener('pointercancel', onCancel);
  }

  function beginDrag(g) {
    const doc = store.doc;
    const pressed = doc.nodes[g.id];
    if (pressed?.pinned === true) {
      flashPinRefusal(renderer.nodeElement?.(g.id));
      endGesture();
      return false;
    }
    if (g.shift && ops) g.ids = ops.subtreeIds(doc, g.id);
    const kept = [];
    for (const id of g.ids) {
      if (!has(doc, id)) continue;
      if (id !== g.id && doc.nodes[id].pinned === true) {
        flashPinRefusal(renderer.nodeElement?.(id));
        continue;
      }
      kept.push(id);
      g.startWorlds.set(id, { x: doc.nodes[id].x ?? 0, y: doc.nodes[id].y ?? 0 });
    }
    if (!kept.includes(g.id)) kept.unshift(g.id);
    g.ids = kept;
    collect(g, g.startWorlds.get(g.id));
    return true;
  }

  function collect(g, around) {
    g.magnetAround = { ...around };
    g.magnetBoxes = collectNeighbours({
      doc: store.doc,
      movingIds: g.ids,
      around,
      sizeOf: (id) => renderer.measure(id),
      settings: magnet,
      isVisible: (id) => isNodeVisible(store.doc, id),
    });
  }

  function dragTo(g, event) {
    const a = renderer.worldFromScreen({ x: g.sx, y: g.sy });
    const b = renderer.worldFromScreen({ x: event.clientX, y: event.clientY });
    const raw = { dx: b.x - a.x, dy: b.y - a.y };
    const start = g.startWorlds.get(g.id);
    const would = { x: start.x + raw.dx, y: start.y + raw.dy };
    if (Math.abs(would.x - g.magnetAround.x) > MAGNET_REBUILD || Math.abs(would.y - g.magnetAround.y) > MAGNET_REBUILD)
      collect(g, would);
    const size = sizeOf(g.id);
    const m = magnetize({
      anchor: { ...start, w: size.w, h: size.h },
      others: g.magnetBoxes,
      movingIds: g.ids,
      delta: raw,
      settings: magnet,
    });
    g.delta = { dx: m.dx, dy: m.dy };
    g.magnetTo = m.partnerId;
    g.magnetClicked = m.locked.x || m.locked.y;
    renderer.setDragPreview(g.ids, g.delta.dx, g.delta.dy);
    decorate(g, event);
  }

  function decorate(g, event) {
    clearMarks(g);
    g.aiTarget = null;
    g.radarTarget = null;
    g.dropId = null;
    g.refused = false;
    const under = page.elementsFromPoint(event.clientX, event.clientY);
    const top = under[0] ?? null;
    const ai = top && aiDropTargetAt ? aiDropTargetAt(top) : null;
    if (ai) {
      ai.el?.classList.add(AI_DROP_HOT);
      g.aiTarget = ai;
      return;
    }
    const rt = top && radarDropTargetAt ? radarDropTargetAt(top) : null;
    if (rt) {
      rt.el?.classList.add(RADAR_DROP_HOT);
      g.radarTarget = rt;
      for (const id of g.ids) renderer.nodeElement?.(id)?.classList.add(RADAR_CARRIED);
      const seam = radar?.();
      const box = seam?.canvasBox?.();
      g.radarPoint = box ? radarCanvasPoint(box, event.clientX, event.clientY) : null;
      if (g.radarPoint) seam.carry?.({ ...g.radarPoint, root: !store.doc.nodes[g.id]?.parentId, count: g.ids.length });
      return;
    }
    const hitEl = under
      .map((el) => el.closest?.('.node[data-id]'))
      .find((el) => el && !g.ids.includes(el.getAttribute('data-id')));
    const hitId = hitEl?.getAttribute('data-id') ?? null;
    const drop = resolveDrop({
      hitId,
      dragId: g.id,
      movedIds: g.ids,
      canReparent: ops ? (a, b) => ops.canReparent(store.doc, a, b) : null,
    });
    if (!ops && hitId) return;
    g.dropId = drop.dropId;
    g.refused = drop.refused ? hitId : false;
    if (drop.dropId) hitEl.classList.add('drop-target');
  }

  function onMove(event) {
    const g = gesture;
    if (!g) return;
    if (event.buttons === 0) return onCancel();
    if (!g.moved) {
      if (!pastThreshold(g.sx, g.sy, event.clientX, event.clientY)) return;
      g.moved = true;
      if (g.kind !== 'card') return;
      if (!beginDrag(g)) return;
    }
    if (g.kind === 'card') dragTo(g, event);
  }

  function clickCard(g) {
    const t = now();
    if (g.alt) {
      lastClick = null;
      return arm(g.id);
    }
    if (g.ctrl) {
      lastClick = null;
      return selection.toggle(g.id);
    }
    if (g.shift) {
      lastClick = null;
      return selection.add([g.id]);
    }
    if (lastClick && lastClick.id === g.id && t - lastClick.at < DOUBLE_CLICK_MS) {
      lastClick = null;
      return renamer.start(g.id);
    }
    lastClick = { id: g.id, at: t };
    return selection.set([g.id]);
  }

  function onUp() {
    const g = gesture;
    if (!g) return;
    endGesture();
    if (g.kind === 'bg') {
      if (g.moved) return;
      withdraw('Companion cancelled.');
      if (!g.ctrl) {
        selection.clear();
      }
      return;
    }
    if (!g.moved) return clickCard(g);
    swallow = true;
    clearDecorations(g);
    if (g.aiTarget) {
      const ids = g.ids.filter((id) => has(store.doc, id));
      store.emit('ai-drop', { ids, target: g.aiTarget.kind ?? 'panel' });
      return;
    }
    if (g.radarTarget) {
      const point = g.radarPoint ? radarWorldAt(radar?.()?.mapping?.(), g.radarPoint) : null;
      if (!point) return;
      g.delta = radarDropDelta(point, sizeOf(g.id), g.startWorlds, g.id);
      g.magnetTo = null;
      g.magnetClicked = false;
      return move(g);
    }
    if (g.dropId) return reparentByDrop(g);
    if (g.refused) {
      const why = ops?.reparentRefusal(store.doc, g.id, g.refused);
      return notify(why || 'That card cannot go there.');
    }
    return move(g);
  }

  function move(g) {
    const { dx, dy } = g.delta;
    if (dx === 0 && dy === 0) return;
    const stamp = new Date().toISOString();
    store.mutate(g.ids.length === 1 ? 'move node' : 'move nodes', (d) => {
      for (const id of g.ids) {
        if (!has(d, id)) continue;
        const s = g.startWorlds.get(id);
        d.nodes[id].x = clampPos(Math.round(s.x + dx));
        d.nodes[id].y = clampPos(Math.round(s.y + dy));
        d.nodes[id].updatedAt = stamp;
      }
    });
    if (g.magnetClicked && has(store.doc, g.magnetTo)) {
      store.emit('node-snap', {
        aId: g.id,
        bId: g.magnetTo,
        relationship: snapRelationship(store.doc, g.id, g.magnetTo),
      });
    }
  }

  function seatUnder(doc, targetId, movedId) {
    const base = spawnPosition(doc.nodes[targetId], 'child');
    const occupied = [];
    for (const id of Object.keys(doc.nodes)) {
      if (id === movedId) continue;
      const n = doc.nodes[id];
      if (Math.abs((n.x ?? 0) - base.x) > SEAT_WINDOW || Math.abs((n.y ?? 0) - base.y) > SEAT_WINDOW) continue;
      const s = renderer.measure(id);
      occupied.push({ x: n.x ?? 0, y: n.y ?? 0, w: s.w, h: s.h });
    }
    const seat = legalPosition(base, renderer.measure(movedId), occupied, PEG_DEFAULTS, {
      gap: SEAT_GAP,
      maxRings: SEAT_RINGS,
    });
    return { x: seat.x, y: seat.y };
  }

  async function reparentByDrop(g) {
    if (!ops) return;
    const target = g.dropId;
    const candidates = g.shift ? [g.id] : [...g.ids];
    const legalNow = () => candidates.filter((id) => has(store.doc, id) && ops.canReparent(store.doc, id, target));
    let legal = legalNow();
    if (!legal.length) {
      return notify(ops.reparentRefusal(store.doc, candidates[0], target) || 'Those cards cannot go there.');
    }
    const companions = legal.filter((id) => ops.companionsOf(store.doc, target).includes(id));
    if (companions.length) {
      const one = companions.length === 1;
      const who = one ? nameOf(store.doc.nodes[companions[0]]) : `${companions.length} of the cards you are moving`;
      const ok = await new Promise((resolve) => {
        if (!store.hasListener('confirm-request')) return resolve(false);
        store.emit('confirm-request', {
          title: one ? 'Remove the companion link?' : 'Remove the companion links?',
          body: `${who} ${one ? 'is a companion' : 'are companions'} of ${nameOf(store.doc.nodes[target])}. A card cannot be both a child of another card and its companion, so the companion ${one ? 'link' : 'links'} will be removed as part of this move. Undo takes back both.`,
          danger: false,
          okLabel: 'Move and unlink',
          resolve,
        });
      });
      if (!ok) return;
      if (!has(store.doc, target)) return notify('Move cancelled: the card you dropped onto is gone.');
      legal = legalNow();
      if (!legal.length) return notify('Move cancelled: those cards are no longer where they were.');
    }
    const stamp = new Date().toISOString();
    store.mutate('reparent node', (d) => {
      if (!has(d, target)) return;
      for (const id of legal) if (ops.companionsOf(d, target).includes(id)) ops.unlinkCompanion(d, id, target);
      for (const id of legal) {
        if (!has(d, id) || !ops.canReparent(d, id, target)) continue;
        const seat = seatUnder(d, target, id);
        if (!ops.reparent(d, id, target)) continue;
        d.nodes[id].x = clampPos(seat.x);
        d.nodes[id].y = clampPos(seat.y);
        d.nodes[id].updatedAt = stamp;
        if (g.shift && id === g.id) {
          const s = g.startWorlds.get(id);
          const ox = seat.x - s.x;
          const oy = seat.y - s.y;
          for (const other of g.ids) {
            if (other === id || !has(d, other)) continue;
            const o = g.startWorlds.get(other);
            d.nodes[other].x = clampPos(Math.round(o.x + ox));
            d.nodes[other].y = clampPos(Math.round(o.y + oy));
            d.nodes[other].updatedAt = stamp;
          }
        }
      }
    });
    const stayed = candidates.filter((id) => !legal.includes(id));
    if (stayed.length) {
      const why = ops.reparentRefusal(store.doc, stayed[0], target);
      notify(`${stayed.length} ${stayed.length === 1 ? 'card' : 'cards'} stayed put. ${why}`.trim());
    }
  }

  function onCancel() {
    const g = gesture;
    if (!g) return;
    endGesture();
    if (g.kind === 'card' && g.moved) {
      clearDecorations(g);
      swallow = true;
    }
  }

  function onSwallowReset() {
    swallow = false;
  }
  function onSwallowClick(event) {
    if (!swallow) return;
    swallow = false;
    event.stopPropagation();
    event.preventDefault();
  }

  function onChevronClick(event) {
    const chevron = event.target?.closest?.('.node-chevron');
    const card = chevron?.closest?.('.node[data-id]');
    if (!card) return;
    event.stopPropagation();
    applyCollapse(store, [card.getAttribute('data-id')], 'toggle');
  }

  function onEscape(event) {
    if (event.key !== 'Escape') return;
    let used = true;
    if (resize.active()) resize.cancel();
    else if (gesture?.kind === 'card' && gesture.moved) onCancel();
    else if (arming) withdraw('Companion cancelled.');
    else if (renamer.active()) renamer.cancel();
    else used = false;
    if (used) event.preventDefault();
  }

  const listen = (target, type, fn, opts) => {
    target.addEventListener(type, fn, opts);
    return () => target.removeEventListener(type, fn, opts);
  };
  const offs = [
    listen(hostEl, 'pointerdown', onSwallowReset, true),
    listen(hostEl, 'click', onSwallowClick, true),
    listen(hostEl, 'dblclick', onSwallowClick, true),
    listen(hostEl, 'pointerdown', onArmedCapture, true),
    listen(hostEl, 'click', onArmedCapture, true),
    listen(hostEl, 'dblclick', onArmedCapture, true),
    listen(hostEl, 'pointerdown', onDown),
    listen(hostEl, 'click', onChevronClick),
    listen(win, 'keydown', onEscape, true),
    store.on('begin-rename', (p) => {
      const id = typeof p === 'string' ? p : p?.id;
      lastClick = null;
      if (has(store.doc, id)) renamer.start(id);
    }),
    store.on('companion-begin', (p) => {
      if (gesture) return;
      arm(typeof p === 'string' ? p : p?.from);
    }),
  ];
  const detachMarquee = attachMarquee({ store, renderer, selection, hostEl });
  const detachMedia =
    typeof attachMediaDrops === 'function'
      ? attachMediaDrops({ store, renderer, hostEl, renaming: () => renamer.active() })
      : null;

  const detach = () => {
    onCancel();
    if (arming) withdraw(null);
    renamer.cancel();
    for (const off of offs) off();
    detachMarquee();
    detachMedia?.();
    detachKeys?.();
    resize();
    stopSizes();
    sizeStyle.detach?.();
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
