// The radar under the pointer and the keys: a click flies to a card, a drag pans the board, a
// Shift-drag selects with a band, the wheel and keys zoom, and the grip resizes the radar.
import { pastThreshold } from '../interaction/gesture.js';
import { nodesInRect, normalizeRect } from '../interaction/selection-hittest.js';
import { finite } from '../common/plain.js';
import { RADAR_CLICK_HIT_R, KEY_STEP, WHEEL_K, RADAR_LABEL, zoomStep } from './radar-map.js';
import { cards, mapping, request, worldAt } from './radar-view.js';
import { applySize, fitAll, setZoom } from './radar-state.js';
import { isTabKey } from '../common/keys.js';

const canvasPoint = (r, event) => {
  const b = r.ui.canvas.getBoundingClientRect();
  return { x: event.clientX - b.left, y: event.clientY - b.top };
};

function flyTo(r, id) {
  const { store, renderer } = r;
  if (!Object.hasOwn(store.doc?.nodes ?? {}, id)) return;
  const n = store.doc.nodes[id];
  const s = renderer.measure(id);
  const cx = (finite(n.x) ? n.x : 0) + s.w / 2;
  const cy = (finite(n.y) ? n.y : 0) + s.h / 2;
  const v = renderer.viewportRect();
  const scale = renderer.camera.scale;
  renderer.setCamera({ x: v.width / 2 - cx * scale, y: v.height / 2 - cy * scale });
  if (r.lightOn) store.emit('highlight', { ids: [id] });
}

function nearestAt(r, m, point) {
  const at = worldAt(m, point);
  const reach = RADAR_CLICK_HIT_R / m.k;
  let best = null;
  let bestD = Infinity;
  for (const c of cards(r).list) {
    const dx = c.cx - at.x;
    const dy = c.cy - at.y;
    if (Math.abs(dx) > reach || Math.abs(dy) > reach) continue;
    const d = dx * dx + dy * dy;
    if (d < bestD) {
      best = c.id;
      bestD = d;
    }
  }
  return best;
}

export function onDown(r, event) {
  if (event.button !== 0) return;
  const { canvas } = r.ui;
  const m = mapping(r);
  if (!m) return;
  const p = canvasPoint(r, event);
  try {
    canvas.setPointerCapture(event.pointerId);
  } catch {
    // an uncapturable pointer still works while it stays over the radar
  }
  event.preventDefault();
  canvas.focus({ preventScroll: true });
  if (event.shiftKey)
    r.band = { id: event.pointerId, x0: p.x, y0: p.y, x1: p.x, y1: p.y, add: event.ctrlKey || event.metaKey };
  else
    r.pan = {
      id: event.pointerId,
      sx: event.clientX,
      sy: event.clientY,
      cam: r.renderer.camera,
      k: m.k,
      moved: false,
      p,
    };
}

export function onMove(r, event) {
  const { band, pan } = r;
  if (band && event.pointerId === band.id) {
    const p = canvasPoint(r, event);
    band.x1 = p.x;
    band.y1 = p.y;
    request(r);
    return;
  }
  if (!pan || event.pointerId !== pan.id) return nameUnder(r, event);
  if (!pan.moved && !pastThreshold(pan.sx, pan.sy, event.clientX, event.clientY)) return;
  pan.moved = true;
  const s = pan.cam.scale;
  r.renderer.setCamera({
    x: pan.cam.x + ((event.clientX - pan.sx) / pan.k) * s,
    y: pan.cam.y + ((event.clientY - pan.sy) / pan.k) * s,
  });
}

// Hovering a symbol names its card in full in the tooltip: a label may be cut short.
function nameUnder(r, event) {
  const { canvas } = r.ui;
  const m = mapping(r);
  const id = m ? nearestAt(r, m, canvasPoint(r, event)) : null;
  const text = id ? String(r.store.doc?.nodes?.[id]?.text ?? '').trim() : '';
  const title = text || RADAR_LABEL;
  if (canvas.title !== title) canvas.title = title;
}

// A band let go selects the cards under it (added to the selection with Ctrl).
function endBand(r) {
  const b = r.band;
  r.band = null;
  const m = mapping(r);
  if (m) {
    const box = normalizeRect(worldAt(m, { x: b.x0, y: b.y0 }), worldAt(m, { x: b.x1, y: b.y1 }));
    const list = cards(r)
      .list.map((c) => c.node)
      .filter(Boolean);
    const hit = nodesInRect(list, box, { sizeOf: (id) => r.renderer.measure(id) });
    r.store.setSelection(b.add ? [...new Set([...(r.store.selection ?? []), ...hit])] : hit);
  }
  request(r);
}

export function onUp(r, event) {
  if (r.band && event.pointerId === r.band.id) return endBand(r);
  if (!r.pan || event.pointerId !== r.pan.id) return;
  const done = r.pan;
  r.pan = null;
  if (done.moved) return;
  const m = mapping(r);
  const id = m ? nearestAt(r, m, done.p) : null;
  if (id) flyTo(r, id);
}

export function onCancelPointer(r) {
  r.band = null;
  r.pan = null;
  request(r);
}

export function onKey(r, event) {
  // Tab moves the focus on as usual, but no board key hears it.
  if (isTabKey(event)) {
    event.stopPropagation();
    return;
  }
  if (event.ctrlKey || event.metaKey || event.altKey) return;
  const act = {
    '+': () => setZoom(r, zoomStep(r.zoom, 1)),
    '=': () => setZoom(r, zoomStep(r.zoom, 1)),
    '-': () => setZoom(r, zoomStep(r.zoom, -1)),
    _: () => setZoom(r, zoomStep(r.zoom, -1)),
    0: () => fitAll(r),
  }[event.key];
  if (!act) return;
  event.preventDefault();
  event.stopPropagation();
  act();
}

export function onWheel(r, event) {
  event.preventDefault();
  event.stopPropagation();
  setZoom(r, r.zoom * Math.exp(-event.deltaY * WHEEL_K));
}

// ------------------------------------------------------------ the grip

export function onGripDown(r, event) {
  if (event.button !== 0) return;
  event.preventDefault();
  event.stopPropagation();
  r.grip = { id: event.pointerId, sx: event.clientX, sy: event.clientY, start: { ...r.size } };
  try {
    r.ui.gripEl.setPointerCapture(event.pointerId);
  } catch {
    // see onDown
  }
}
export function onGripMove(r, event) {
  const { grip } = r;
  if (!grip || event.pointerId !== grip.id) return;
  applySize(r, { w: grip.start.w - (event.clientX - grip.sx), h: grip.start.h - (event.clientY - grip.sy) }, false);
}
export function onGripUp(r, event) {
  if (!r.grip || event.pointerId !== r.grip.id) return;
  r.grip = null;
  applySize(r, r.size, true);
}
export function onGripKey(r, event) {
  const d = {
    ArrowLeft: [KEY_STEP, 0],
    ArrowUp: [0, KEY_STEP],
    ArrowRight: [-KEY_STEP, 0],
    ArrowDown: [0, -KEY_STEP],
  }[event.key];
  if (!d) return;
  event.preventDefault();
  event.stopPropagation();
  applySize(r, { w: r.size.w + d[0], h: r.size.h + d[1] }, true);
}
