// Four corner grips around the one selected card; a drag on one scales the whole card, text
// included, and lands as one "scale node" change. The drag previews through the renderer's
// drag preview (the moving corner) and the size style sheet (the new size).
import { scaleBox, readBox, readScale, isAspectLocked, contentAreaOf, handleAnchors, HANDLE_PX } from './node-size.js';
import { pastThreshold } from './gesture.js';
import { clampPos } from '../model/schema.js';
import { nowIso } from '../model/model.js';
import { finite } from '../common/plain.js';

export const GRIP_TITLE = 'Scale the whole card — the text grows with it.';
const MIN_SCREEN_W = 40;
const MIN_GRIP = 5;

export function attachResize({ store, renderer, hostEl, sizeStyle }) {
  const doc = hostEl.ownerDocument;
  const win = doc.defaultView;
  // The grips' state record; the free functions below take it.
  const r = { store, renderer, sizeStyle, win, ...buildFrame(doc), gesture: null, pending: null };
  renderer.viewport.querySelector('.board-world').append(r.frameEl);
  r.onDown = (event) => onDown(r, event);
  r.onMove = (event) => onMove(r, event);
  r.onUp = () => onUp(r);
  r.onCancel = () => teardown(r);
  const place = () => schedule(r);

  win.addEventListener('pointerdown', r.onDown, true);
  const offs = ['change', 'selection', 'drag-preview', 'camera', 'card-sizes'].map((name) => store.on(name, place));
  place();

  const detach = () => {
    if (r.gesture) teardown(r);
    win.removeEventListener('pointerdown', r.onDown, true);
    for (const off of offs) off();
    if (r.pending !== null) win.cancelAnimationFrame(r.pending);
    r.frameEl.remove();
  };
  detach.active = () => Boolean(r.gesture?.moved);
  detach.cancel = () => {
    if (r.gesture) teardown(r);
  };
  detach.boxSize = (id) => boxSize(r, id);
  detach.contentArea = (id, pad) => {
    const node = nodeOf(r, id);
    const box = boxSize(r, id);
    return contentAreaOf({ x: node?.x ?? 0, y: node?.y ?? 0, ...box }, pad);
  };
  return detach;
}

function buildFrame(doc) {
  const frameEl = doc.createElement('div');
  frameEl.className = 'node-resize-frame';
  frameEl.hidden = true;
  const grips = handleAnchors({ w: 0, h: 0 }).map(({ handle, kind }) => {
    const g = doc.createElement('div');
    g.className = 'node-resize-handle';
    g.setAttribute('data-handle', handle);
    g.setAttribute('data-kind', kind);
    g.title = GRIP_TITLE;
    frameEl.append(g);
    return g;
  });
  return { frameEl, grips };
}

const nodeOf = (r, id) => (id != null && Object.hasOwn(r.store.doc?.nodes ?? {}, id) ? r.store.doc.nodes[id] : null);

function targetId(r) {
  if (r.gesture) return r.gesture.id;
  const sel = r.store.selection;
  if (!sel || sel.size !== 1) return null;
  const [id] = sel;
  return nodeOf(r, id) ? id : null;
}

function boxSize(r, id) {
  if (r.gesture && r.gesture.id === id) return { ...r.gesture.box };
  const node = nodeOf(r, id);
  const m = r.renderer.measure(id);
  const a = readBox(node);
  return { w: a.w > 0 ? a.w : m.w, h: Math.max(a.h, m.h) };
}

function placeNow(r) {
  r.pending = null;
  const { frameEl, renderer } = r;
  const id = targetId(r);
  const node = nodeOf(r, id);
  if (!node) {
    frameEl.hidden = true;
    return;
  }
  const box = boxSize(r, id);
  const scale = renderer.camera.scale;
  const k = finite(scale) && scale > 0 ? scale : 1;
  const sw = box.w * k;
  const sh = box.h * k;
  const grip = Math.min(HANDLE_PX, sh / 2, sw / 4);
  if (sw < MIN_SCREEN_W || grip < MIN_GRIP) {
    frameEl.hidden = true;
    return;
  }
  let at;
  if (r.gesture) at = r.gesture.origin;
  else {
    const off = renderer.dragOffset(id);
    at = { x: (finite(node.x) ? node.x : 0) + off.x, y: (finite(node.y) ? node.y : 0) + off.y };
  }
  frameEl.hidden = false;
  frameEl.style.transform = `translate(${at.x}px, ${at.y}px)`;
  frameEl.style.setProperty('--handle-scale', String(grip / (HANDLE_PX * k)));
  const anchors = handleAnchors(box);
  r.grips.forEach((g, i) => {
    g.style.left = `${anchors[i].x}px`;
    g.style.top = `${anchors[i].y}px`;
  });
}

function schedule(r) {
  if (r.pending === null) r.pending = r.win.requestAnimationFrame(() => placeNow(r));
}

function teardown(r) {
  const { win } = r;
  win.removeEventListener('pointermove', r.onMove, true);
  win.removeEventListener('pointerup', r.onUp, true);
  win.removeEventListener('pointercancel', r.onCancel, true);
  r.frameEl.classList.remove('is-resizing');
  const g = r.gesture;
  r.gesture = null;
  if (g?.previewed) r.renderer.clearDragPreview();
  r.sizeStyle?.setPreview(null);
  r.store.emit('size-preview', { id: null, w: 0, h: 0 });
  schedule(r);
  return g;
}

function onDown(r, event) {
  if (event.button !== 0 || r.gesture || r.frameEl.hidden) return;
  const grip = event.target?.closest?.('.node-resize-handle');
  if (!grip || !r.frameEl.contains(grip)) return;
  const id = targetId(r);
  const node = nodeOf(r, id);
  if (!node) return;
  event.preventDefault();
  event.stopPropagation();
  const box = boxSize(r, id);
  const start = {
    x: finite(node.x) ? node.x : 0,
    y: finite(node.y) ? node.y : 0,
    w: box.w,
    h: box.h,
    scale: readScale(node),
  };
  r.gesture = {
    id,
    handle: grip.getAttribute('data-handle'),
    locked: isAspectLocked(node),
    pointer: { x: event.clientX, y: event.clientY },
    moved: false,
    start,
    scale: start.scale,
    box: { w: box.w, h: box.h },
    origin: { x: start.x, y: start.y },
    next: null,
    previewed: false,
  };
  r.frameEl.classList.add('is-resizing');
  r.win.addEventListener('pointermove', r.onMove, true);
  r.win.addEventListener('pointerup', r.onUp, true);
  r.win.addEventListener('pointercancel', r.onCancel, true);
}

function onMove(r, event) {
  if (!r.gesture) return;
  if (event.buttons === 0) {
    teardown(r);
    return;
  }
  const { renderer } = r;
  const g = r.gesture;
  if (!g.moved && !pastThreshold(g.pointer.x, g.pointer.y, event.clientX, event.clientY)) return;
  g.moved = true;
  const a = renderer.worldFromScreen(g.pointer);
  const b = renderer.worldFromScreen({ x: event.clientX, y: event.clientY });
  const s = scaleBox(g.start, g.handle, { x: b.x - a.x, y: b.y - a.y });
  g.next = { w: s.w, h: g.locked ? 0 : s.h, scale: s.scale };
  g.box = { w: s.w, h: s.h };
  g.origin = { x: s.x, y: s.y };
  g.scale = s.scale;
  renderer.setDragPreview([g.id], s.x - g.start.x, s.y - g.start.y);
  g.previewed = true;
  r.sizeStyle?.setPreview(g.id, g.next);
  placeNow(r);
  r.store.emit('size-preview', { id: g.id, w: s.w, h: s.h });
}

function onUp(r) {
  const g = teardown(r);
  if (!g || !g.moved || !g.next) return;
  const next = g.next;
  r.store.mutate('scale node', (d) => {
    const n = d.nodes[g.id];
    if (!n) return;
    n.boxW = Math.round(next.w);
    n.boxH = Math.round(next.h);
    n.boxScale = next.scale;
    n.x = clampPos(Math.round(g.origin.x));
    n.y = clampPos(Math.round(g.origin.y));
    n.updatedAt = nowIso();
  });
}
