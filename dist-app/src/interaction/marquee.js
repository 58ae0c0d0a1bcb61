// The rubber band: a Shift-drag on the empty board picks every card (and shape) it touches.
// The band repaints at most once a frame; the pick reaches the store only when the pointer
// rests and at release. Cards are looked for through the renderer's index of boxes, and a
// paint touches only the cards that entered or left the band.
import { normalizeRect, nodesInRect, shapesInRect } from './selection-hittest.js';
import { createStillness } from '../common/stillness.js';

const BOARD_LAYERS = ['board-viewport', 'board-world', 'board-plate', 'edge-layer'];

export function attachMarquee({
  store,
  renderer,
  selection,
  hostEl,
  hitMode = 'intersect',
  stillness = createStillness(),
}) {
  const win = hostEl.ownerDocument.defaultView;
  // The band's state record; the free functions below take it.
  const m = {
    store,
    renderer,
    selection,
    hostEl,
    hitMode,
    stillness,
    page: hostEl.ownerDocument,
    win,
    band: null,
    drag: null,
    frame: null,
    preview: new Map(),
  };
  m.onDown = (event) => onDown(m, event);
  m.onMove = (event) => onMove(m, event);
  m.onUp = (event) => onUp(m, event);
  m.onCancel = () => stop(m);

  const offSettle = stillness.onSettle?.(() => {
    if (m.drag) commit(m);
  });
  win.addEventListener('pointerdown', m.onDown, true);
  const detach = () => {
    stop(m);
    win.removeEventListener('pointerdown', m.onDown, true);
    offSettle?.();
    m.band?.remove();
  };
  detach.active = () => Boolean(m.drag);
  return detach;
}

const isBoardLayer = (m, t) => t === m.hostEl || (t?.classList && BOARD_LAYERS.some((c) => t.classList.contains(c)));

function bandEl(m) {
  if (m.band?.isConnected) return m.band;
  m.band = m.page.createElement('div');
  m.band.className = 'marquee';
  m.band.hidden = true;
  m.page.body.append(m.band);
  return m.band;
}

// The cards and shapes under the band; `ordered` puts the cards in board order, which
// decides the active card of a pick.
function hits(m, ordered) {
  const { renderer, drag } = m;
  const a = renderer.worldFromScreen({ x: drag.ax, y: drag.ay });
  const b = renderer.worldFromScreen({ x: drag.bx, y: drag.by });
  const rect = normalizeRect(a, b);
  const doc = m.store.doc;
  const nodes = doc?.nodes ?? {};
  const near =
    typeof renderer.cardsInRect === 'function'
      ? renderer
          .cardsInRect(rect)
          .filter((id) => Object.hasOwn(nodes, id))
          .map((id) => nodes[id])
      : nodes;
  let cards = nodesInRect(near, rect, {
    mode: m.hitMode,
    sizeOf: (id) => renderer.measure(id),
    isVisible: (id) => Boolean(renderer.cardShown ? renderer.cardShown(id) : renderer.nodeElement?.(id)),
  });
  if (ordered && near !== nodes) {
    const hit = new Set(cards);
    cards = Object.keys(nodes).filter((id) => hit.has(id));
  }
  return { cards, shapes: shapesInRect(doc?.shapes ?? {}, rect) };
}

function paint(m) {
  m.frame = null;
  const { drag, renderer } = m;
  if (!drag) return;
  const el = bandEl(m);
  el.hidden = false;
  Object.assign(el.style, {
    left: `${Math.min(drag.ax, drag.bx)}px`,
    top: `${Math.min(drag.ay, drag.by)}px`,
    width: `${Math.abs(drag.bx - drag.ax)}px`,
    height: `${Math.abs(drag.by - drag.ay)}px`,
  });
  // preview: card id -> the element that wears the mark (a card redrawn since has a new one)
  const now = new Map();
  for (const id of hits(m, false).cards) now.set(id, renderer.nodeElement?.(id) ?? null);
  for (const [id, mark] of m.preview) if (now.get(id) !== mark) mark?.classList.remove('marquee-hit');
  for (const [id, mark] of now) if (m.preview.get(id) !== mark) mark?.classList.add('marquee-hit');
  m.preview = now;
}

function clearPreview(m) {
  for (const [id, el] of m.preview) {
    el?.classList.remove('marquee-hit');
    m.renderer.nodeElement?.(id)?.classList.remove('marquee-hit');
  }
  m.preview = new Map();
  if (m.band) m.band.hidden = true;
}

function commit(m) {
  if (!m.drag) return;
  const { cards, shapes } = hits(m, true);
  if (m.drag.additive) {
    m.selection.add(cards);
    m.store.setShapeSelection([...m.drag.shapesBefore, ...shapes]);
  } else {
    m.selection.set(cards);
    m.store.setShapeSelection(shapes);
  }
}

function onDown(m, event) {
  if (event.button !== 0 || !event.shiftKey || !isBoardLayer(m, event.target)) return;
  if (!m.hostEl.contains(event.target)) return;
  event.preventDefault();
  event.stopPropagation();
  m.drag = {
    ax: event.clientX,
    ay: event.clientY,
    bx: event.clientX,
    by: event.clientY,
    additive: event.ctrlKey || event.metaKey,
    shapesBefore: [...m.store.shapeSelection],
  };
  m.win.addEventListener('pointermove', m.onMove, true);
  m.win.addEventListener('pointerup', m.onUp, true);
  m.win.addEventListener('pointercancel', m.onCancel, true);
}

function onMove(m, event) {
  if (!m.drag) return;
  m.drag.bx = event.clientX;
  m.drag.by = event.clientY;
  m.stillness.mark?.();
  if (m.frame === null) m.frame = m.win.requestAnimationFrame(() => paint(m));
}

function stop(m) {
  const { win } = m;
  win.removeEventListener('pointermove', m.onMove, true);
  win.removeEventListener('pointerup', m.onUp, true);
  win.removeEventListener('pointercancel', m.onCancel, true);
  if (m.frame !== null) win.cancelAnimationFrame(m.frame);
  m.frame = null;
  clearPreview(m);
  m.drag = null;
}

function onUp(m, event) {
  if (!m.drag) return;
  m.drag.bx = event.clientX;
  m.drag.by = event.clientY;
  commit(m);
  stop(m);
}
