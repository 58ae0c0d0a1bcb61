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
  const world = renderer.viewport.querySelector('.board-world');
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
  world.append(frameEl);

  let gesture = null;
  let pending = null;

  const nodeOf = (id) => (id != null && Object.hasOwn(store.doc?.nodes ?? {}, id) ? store.doc.nodes[id] : null);

  function targetId() {
    if (gesture) return gesture.id;
    const sel = store.selection;
    if (!sel || sel.size !== 1) return null;
    const [id] = sel;
    return nodeOf(id) ? id : null;
  }

  function boxSize(id) {
    if (gesture && gesture.id === id) return { ...gesture.box };
    const node = nodeOf(id);
    const m = renderer.measure(id);
    const a = readBox(node);
    return { w: a.w > 0 ? a.w : m.w, h: Math.max(a.h, m.h) };
  }

  function placeNow() {
    pending = null;
    const id = targetId();
    const node = nodeOf(id);
    if (!node) {
      frameEl.hidden = true;
      return;
    }
    const box = boxSize(id);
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
    if (gesture) at = gesture.origin;
    else {
      const off = renderer.dragOffset(id);
      at = { x: (finite(node.x) ? node.x : 0) + off.x, y: (finite(node.y) ? node.y : 0) + off.y };
    }
    frameEl.hidden = false;
    frameEl.style.transform = `translate(${at.x}px, ${at.y}px)`;
    frameEl.style.setProperty('--handle-scale', String(grip / (HANDLE_PX * k)));
    const anchors = handleAnchors(box);
    grips.forEach((g, i) => {
      g.style.left = `${anchors[i].x}px`;
      g.style.top = `${anchors[i].y}px`;
    });
  }

  function place() {
    if (pending === null) pending = win.requestAnimationFrame(placeNow);
  }

  function teardown() {
    win.removeEventListener('pointermove', onMove, true);
    win.removeEventListener('pointerup', onUp, true);
    win.removeEventListener('pointercancel', onCancel, true);
    frameEl.classList.remove('is-resizing');
    const g = gesture;
    gesture = null;
    if (g?.previewed) renderer.clearDragPreview();
    sizeStyle?.setPreview(null);
    store.emit('size-preview', { id: null, w: 0, h: 0 });
    place();
    return g;
  }

  function onDown(event) {
    if (event.button !== 0 || gesture || frameEl.hidden) return;
    const grip = event.target?.closest?.('.node-resize-handle');
    if (!grip || !frameEl.contains(grip)) return;
    const id = targetId();
    const node = nodeOf(id);
    if (!node) return;
    event.preventDefault();
    event.stopPropagation();
    const box = boxSize(id);
    const start = {
      x: finite(node.x) ? node.x : 0,
      y: finite(node.y) ? node.y : 0,
      w: box.w,
      h: box.h,
      scale: readScale(node),
    };
    gesture = {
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
    frameEl.classList.add('is-resizing');
    win.addEventListener('pointermove', onMove, true);
    win.addEventListener('pointerup', onUp, true);
    win.addEventListener('pointercancel', onCancel, true);
  }

  function onMove(event) {
    if (!gesture) return;
    if (event.buttons === 0) {
      teardown();
      return;
    }
    const g = gesture;
    if (!g.moved && !pastThreshold(g.pointer.x, g.pointer.y, event.clientX, event.clientY)) return;
    g.moved = true;
    const a = renderer.worldFromScreen(g.pointer);
    const b = renderer.worldFromScreen({ x: event.clientX, y: event.clientY });
    const r = scaleBox(g.start, g.handle, { x: b.x - a.x, y: b.y - a.y });
    g.next = { w: r.w, h: g.locked ? 0 : r.h, scale: r.scale };
    g.box = { w: r.w, h: r.h };
    g.origin = { x: r.x, y: r.y };
    g.scale = r.scale;
    renderer.setDragPreview([g.id], r.x - g.start.x, r.y - g.start.y);
    g.previewed = true;
    sizeStyle?.setPreview(g.id, g.next);
    placeNow();
    store.emit('size-preview', { id: g.id, w: r.w, h: r.h });
  }

  function onUp() {
    const g = teardown();
    if (!g || !g.moved || !g.next) return;
    const next = g.next;
    store.mutate('scale node', (d) => {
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

  function onCancel() {
    teardown();
  }

  win.addEventListener('pointerdown', onDown, true);
  const offs = ['change', 'selection', 'drag-preview', 'camera', 'card-sizes'].map((name) => store.on(name, place));
  place();

  const detach = () => {
    if (gesture) teardown();
    win.removeEventListener('pointerdown', onDown, true);
    for (const off of offs) off();
    if (pending !== null) win.cancelAnimationFrame(pending);
    frameEl.remove();
  };
  detach.active = () => Boolean(gesture?.moved);
  detach.cancel = () => {
    if (gesture) teardown();
  };
  detach.boxSize = boxSize;
  detach.contentArea = (id, pad) => {
    const node = nodeOf(id);
    const box = boxSize(id);
    return contentAreaOf({ x: node?.x ?? 0, y: node?.y ?? 0, ...box }, pad);
  };
  return detach;
}
