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
  const page = hostEl.ownerDocument;
  const win = page.defaultView;
  let band = null;
  let drag = null;
  let frame = null;
  let preview = new Map();

  const isBoardLayer = (t) => t === hostEl || (t?.classList && BOARD_LAYERS.some((c) => t.classList.contains(c)));

  function bandEl() {
    if (band?.isConnected) return band;
    band = page.createElement('div');
    band.className = 'marquee';
    band.hidden = true;
    page.body.append(band);
    return band;
  }

  // The cards and shapes under the band; `ordered` puts the cards in board order, which
  // decides the active card of a pick.
  function hits(ordered) {
    const a = renderer.worldFromScreen({ x: drag.ax, y: drag.ay });
    const b = renderer.worldFromScreen({ x: drag.bx, y: drag.by });
    const rect = normalizeRect(a, b);
    const doc = store.doc;
    const nodes = doc?.nodes ?? {};
    const near =
      typeof renderer.cardsInRect === 'function'
        ? renderer
            .cardsInRect(rect)
            .filter((id) => Object.hasOwn(nodes, id))
            .map((id) => nodes[id])
        : nodes;
    let cards = nodesInRect(near, rect, {
      mode: hitMode,
      sizeOf: (id) => renderer.measure(id),
      isVisible: (id) => Boolean(renderer.cardShown ? renderer.cardShown(id) : renderer.nodeElement?.(id)),
    });
    if (ordered && near !== nodes) {
      const hit = new Set(cards);
      cards = Object.keys(nodes).filter((id) => hit.has(id));
    }
    return { cards, shapes: shapesInRect(doc?.shapes ?? {}, rect) };
  }

  function paint() {
    frame = null;
    if (!drag) return;
    const el = bandEl();
    el.hidden = false;
    Object.assign(el.style, {
      left: `${Math.min(drag.ax, drag.bx)}px`,
      top: `${Math.min(drag.ay, drag.by)}px`,
      width: `${Math.abs(drag.bx - drag.ax)}px`,
      height: `${Math.abs(drag.by - drag.ay)}px`,
    });
    // preview: card id -> the element that wears the mark (a card redrawn since has a new one)
    const now = new Map();
    for (const id of hits(false).cards) now.set(id, renderer.nodeElement?.(id) ?? null);
    for (const [id, el] of preview) if (now.get(id) !== el) el?.classList.remove('marquee-hit');
    for (const [id, el] of now) if (preview.get(id) !== el) el?.classList.add('marquee-hit');
    preview = now;
  }

  function clearPreview() {
    for (const [id, el] of preview) {
      el?.classList.remove('marquee-hit');
      renderer.nodeElement?.(id)?.classList.remove('marquee-hit');
    }
    preview = new Map();
    if (band) band.hidden = true;
  }

  function commit() {
    if (!drag) return;
    const { cards, shapes } = hits(true);
    if (drag.additive) {
      selection.add(cards);
      store.setShapeSelection([...drag.shapesBefore, ...shapes]);
    } else {
      selection.set(cards);
      store.setShapeSelection(shapes);
    }
  }

  function onDown(event) {
    if (event.button !== 0 || !event.shiftKey || !isBoardLayer(event.target)) return;
    if (!hostEl.contains(event.target)) return;
    event.preventDefault();
    event.stopPropagation();
    drag = {
      ax: event.clientX,
      ay: event.clientY,
      bx: event.clientX,
      by: event.clientY,
      additive: event.ctrlKey || event.metaKey,
      shapesBefore: [...store.shapeSelection],
    };
    win.addEventListener('pointermove', onMove, true);
    win.addEventListener('pointerup', onUp, true);
    win.addEventListener('pointercancel', onCancel, true);
  }

  function onMove(event) {
    if (!drag) return;
    drag.bx = event.clientX;
    drag.by = event.clientY;
    stillness.mark?.();
    if (frame === null) frame = win.requestAnimationFrame(paint);
  }

  function stop() {
    win.removeEventListener('pointermove', onMove, true);
    win.removeEventListener('pointerup', onUp, true);
    win.removeEventListener('pointercancel', onCancel, true);
    if (frame !== null) win.cancelAnimationFrame(frame);
    frame = null;
    clearPreview();
    drag = null;
  }

  function onUp(event) {
    if (!drag) return;
    drag.bx = event.clientX;
    drag.by = event.clientY;
    commit();
    stop();
  }

  function onCancel() {
    stop();
  }

  const offSettle = stillness.onSettle?.(() => {
    if (drag) commit();
  });
  win.addEventListener('pointerdown', onDown, true);
  const detach = () => {
    stop();
    win.removeEventListener('pointerdown', onDown, true);
    offSettle?.();
    band?.remove();
  };
  detach.active = () => Boolean(drag);
  return detach;
}
