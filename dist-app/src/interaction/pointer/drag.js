// A press on the board and the drag that may follow: the gesture record, the cards carried
// (pinned ones stay), the magnet pull towards neighbours, and the marks that show where a drop
// would land (the agent panel, the radar, a card to become the parent). Each is handed the board
// input's state record.

import { isNodeVisible } from '../selection.js';
import { pastThreshold, resolveDrop } from '../gesture.js';
import { MAGNET_REBUILD, collectNeighbours, magnetize } from '../magnetism.js';
import { flashPinRefusal } from '../../render/board-card.js';
import { radarCanvasPoint, RADAR_DROP_HOT, RADAR_CARRIED } from '../../radar/radar-drop.js';
import { AI_DROP_HOT } from '../../ai/drop-zone.js';
import { has } from './notices.js';

export const sizeOf = (b, id) => (b.resize.boxSize ? b.resize.boxSize(id) : b.renderer.measure(id));

export function endGesture(b) {
  b.win.removeEventListener('pointermove', b.handlers.onMove);
  b.win.removeEventListener('pointerup', b.handlers.onUp);
  b.win.removeEventListener('pointercancel', b.handlers.onCancel);
  b.gesture = null;
}

function clearMarks(b, g) {
  b.page
    .querySelectorAll(`.drop-target, .${RADAR_CARRIED}`)
    .forEach((el) => el.classList.remove('drop-target', RADAR_CARRIED));
  if (g?.aiTarget?.el) g.aiTarget.el.classList.remove(AI_DROP_HOT);
  if (g?.radarTarget?.el) {
    g.radarTarget.el.classList.remove(RADAR_DROP_HOT);
    b.radar?.()?.carry?.(null);
  }
}

export function clearDecorations(b, g) {
  b.renderer.clearDragPreview();
  clearMarks(b, g);
}

export function onDown(b, event) {
  if (event.button !== 0 || b.renamer.active() || b.gesture) return;
  const target = event.target;
  if (target?.closest?.('.node-chevron, .node-resize-frame')) return;
  const card = target?.closest?.('.node[data-id]');
  if (!card && event.shiftKey) return;
  if (card) event.stopPropagation();
  const id = card?.getAttribute('data-id') ?? null;
  b.gesture = {
    kind: card ? 'card' : 'bg',
    id,
    ids: card ? (b.store.selection.has(id) ? [...b.store.selection] : [id]) : [],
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
  b.win.addEventListener('pointermove', b.handlers.onMove);
  b.win.addEventListener('pointerup', b.handlers.onUp);
  b.win.addEventListener('pointercancel', b.handlers.onCancel);
}

function beginDrag(b, g) {
  const { renderer, ops } = b;
  const doc = b.store.doc;
  const pressed = doc.nodes[g.id];
  if (pressed?.pinned === true) {
    flashPinRefusal(renderer.nodeElement?.(g.id));
    endGesture(b);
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
  collect(b, g, g.startWorlds.get(g.id));
  return true;
}

function collect(b, g, around) {
  g.magnetAround = { ...around };
  g.magnetBoxes = collectNeighbours({
    doc: b.store.doc,
    movingIds: g.ids,
    around,
    sizeOf: (id) => b.renderer.measure(id),
    settings: b.magnet,
    isVisible: (id) => isNodeVisible(b.store.doc, id),
  });
}

function dragTo(b, g, event) {
  const { renderer } = b;
  const a = renderer.worldFromScreen({ x: g.sx, y: g.sy });
  const p = renderer.worldFromScreen({ x: event.clientX, y: event.clientY });
  const raw = { dx: p.x - a.x, dy: p.y - a.y };
  const start = g.startWorlds.get(g.id);
  const would = { x: start.x + raw.dx, y: start.y + raw.dy };
  if (Math.abs(would.x - g.magnetAround.x) > MAGNET_REBUILD || Math.abs(would.y - g.magnetAround.y) > MAGNET_REBUILD)
    collect(b, g, would);
  const size = sizeOf(b, g.id);
  const m = magnetize({
    anchor: { ...start, w: size.w, h: size.h },
    others: g.magnetBoxes,
    movingIds: g.ids,
    delta: raw,
    settings: b.magnet,
  });
  g.delta = { dx: m.dx, dy: m.dy };
  g.magnetTo = m.partnerId;
  g.magnetClicked = m.locked.x || m.locked.y;
  renderer.setDragPreview(g.ids, g.delta.dx, g.delta.dy);
  decorate(b, g, event);
}

// The radar under the pointer: the carried cards are marked and the radar shows where they
// would land.
function decorateRadar(b, g, rt, event) {
  rt.el?.classList.add(RADAR_DROP_HOT);
  g.radarTarget = rt;
  for (const id of g.ids) b.renderer.nodeElement?.(id)?.classList.add(RADAR_CARRIED);
  const seam = b.radar?.();
  const box = seam?.canvasBox?.();
  g.radarPoint = box ? radarCanvasPoint(box, event.clientX, event.clientY) : null;
  if (g.radarPoint) seam.carry?.({ ...g.radarPoint, root: !b.store.doc.nodes[g.id]?.parentId, count: g.ids.length });
}

function decorate(b, g, event) {
  const { ops, store } = b;
  clearMarks(b, g);
  g.aiTarget = null;
  g.radarTarget = null;
  g.dropId = null;
  g.refused = false;
  const under = b.page.elementsFromPoint(event.clientX, event.clientY);
  const top = under[0] ?? null;
  const ai = top && b.aiDropTargetAt ? b.aiDropTargetAt(top) : null;
  if (ai) {
    ai.el?.classList.add(AI_DROP_HOT);
    g.aiTarget = ai;
    return;
  }
  const rt = top && b.radarDropTargetAt ? b.radarDropTargetAt(top) : null;
  if (rt) return decorateRadar(b, g, rt, event);
  const hitEl = under
    .map((el) => el.closest?.('.node[data-id]'))
    .find((el) => el && !g.ids.includes(el.getAttribute('data-id')));
  const hitId = hitEl?.getAttribute('data-id') ?? null;
  const drop = resolveDrop({
    hitId,
    dragId: g.id,
    movedIds: g.ids,
    canReparent: ops ? (x, y) => ops.canReparent(store.doc, x, y) : null,
  });
  if (!ops && hitId) return;
  g.dropId = drop.dropId;
  g.refused = drop.refused ? hitId : false;
  if (drop.dropId) hitEl.classList.add('drop-target');
}

export function onMove(b, event) {
  const g = b.gesture;
  if (!g) return;
  if (event.buttons === 0) return onCancel(b);
  if (!g.moved) {
    if (!pastThreshold(g.sx, g.sy, event.clientX, event.clientY)) return;
    g.moved = true;
    if (g.kind !== 'card') return;
    if (!beginDrag(b, g)) return;
  }
  if (g.kind === 'card') dragTo(b, g, event);
}

export function onCancel(b) {
  const g = b.gesture;
  if (!g) return;
  endGesture(b);
  if (g.kind === 'card' && g.moved) {
    clearDecorations(b, g);
    b.swallow = true;
  }
}
