// The pointer side of the free shapes: inserting one by dragging, picking, moving, resizing,
// dragging a line's ends, turning and straightening, with the selection frame, its grips and
// badges. Nothing of a gesture reaches the board before release; each release is one step.
import {
  BOARD_SHAPES,
  isLineShape,
  isRatioLocked,
  placementBox,
  shapeHandleAnchors,
  resizeRotatedBox,
  rotationForDrag,
  lineBoxFromEnds,
  lineReach,
  shapeHandleWorld,
  shapeLength,
  shapeCentre,
  shapeTopAnchor,
  shapeSeatTransform,
  shapePath,
  gripCursorAxis,
  lineEndHandles,
  rotateVector,
} from './shape-geometry.js';
import { HANDLE_PX } from './node-size.js';
import { pastThreshold } from './gesture.js';
import { clampPos } from '../model/schema.js';
import { makeShape, nowIso } from '../model/model.js';
import { icon } from '../chrome/chrome-icons.js';
import { logLine } from '../app/registry.js';

export const BADGE_PX = 22;
export const BADGE_GAP = 18 + BADGE_PX / 2;
export const MIN_FRAME_PX = 24;
export const MIN_GRIP_PX = 4;
const ROTATE_PATH = 'M12 4A8 8 0 1 1 4 12M9.2 1.6L12 4L9.2 6.4';
const SVG_NS = 'http://www.w3.org/2000/svg';
export const GRIP_TITLES = Object.freeze({
  end: 'Drag this end of the line. The other end stays put, so the length and the angle both follow.',
  corner: 'Resize the shape. Hold Shift to keep its proportions.',
  side: 'Resize the shape along this edge.',
});

const nameOf = (type) => BOARD_SHAPES.find((s) => s.id === type)?.label ?? type;
const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);

export function attachShapes({ store, world, viewport, worldFromScreen, cameraScale, notify = () => {} }) {
  const page = viewport.ownerDocument;
  const win = page.defaultView;
  const shapesOf = () => store.doc?.shapes ?? {};
  const shapeOf = (id) => (typeof id === 'string' && Object.hasOwn(shapesOf(), id) ? shapesOf()[id] : null);

  // ------------------------------------------------------------ elements
  const make = (tag, cls) => {
    const el = page.createElement(tag);
    el.className = cls;
    el.hidden = true;
    return el;
  };
  const ghostSvg = page.createElementNS(SVG_NS, 'svg');
  ghostSvg.setAttribute('class', 'shape-ghost-layer');
  ghostSvg.setAttribute(
    'style',
    'position:absolute;left:0;top:0;overflow:visible;width:1px;height:1px;pointer-events:none',
  );
  const ghost = page.createElementNS(SVG_NS, 'path');
  ghost.setAttribute('class', 'shape-ghost');
  ghost.style.display = 'none';
  ghostSvg.append(ghost);
  const frame = make('div', 'shape-frame');
  const grips = shapeHandleAnchors({ w: 0, h: 0 }, 'rectangle').map((h) => {
    const g = make('div', 'shape-grip');
    g.hidden = false;
    g.dataset.handle = h.handle;
    g.dataset.kind = h.kind;
    frame.append(g);
    return g;
  });
  const rotate = make('div', 'shape-rotate');
  const svg = page.createElementNS(SVG_NS, 'svg');
  svg.setAttribute('viewBox', '0 0 24 24');
  svg.setAttribute('fill', 'none');
  svg.setAttribute('stroke', 'currentColor');
  svg.setAttribute('stroke-width', '1.6');
  svg.setAttribute('stroke-linecap', 'round');
  svg.setAttribute('stroke-linejoin', 'round');
  const p = page.createElementNS(SVG_NS, 'path');
  p.setAttribute('d', ROTATE_PATH);
  svg.append(p);
  rotate.append(svg);
  const lock = make('div', 'shape-lock');
  lock.append(icon('pin', { doc: page }));
  const extras = [];
  world.append(ghostSvg, frame, rotate, lock);

  let live = null;
  let armed = null;
  let pending = null;

  function seatOf(id) {
    return viewport.querySelector(`.board-shape-seat[data-shape-id="${CSS.escape(id)}"]`);
  }

  function pick(id) {
    if (id == null || !shapeOf(id)) {
      if (store.shapeSelection.length) store.setShapeSelection([]);
      return;
    }
    if (store.shapeSelection.length !== 1 || store.shapeSelection[0] !== id) store.setShapeSelection([id]);
    if (store.selection.size) store.setSelection([]);
  }

  function disarm(text) {
    armed = null;
    viewport.classList.remove('is-placing-shape');
    if (text) notify(text);
  }

  // ------------------------------------------------------------ frame
  function schedule() {
    if (pending === null) pending = win.requestAnimationFrame(placeFrame);
  }

  function boxNow(id) {
    if (live && live.id === id && live.moved && live.box)
      return { box: live.box, rotation: live.rotation, from: live.from };
    const s = shapeOf(id);
    return s ? { box: { x: s.x, y: s.y, w: s.w, h: s.h }, rotation: num(s.rotation), from: s.from } : null;
  }

  function placeAt(el, box, rotation) {
    el.style.left = `${box.x}px`;
    el.style.top = `${box.y}px`;
    el.style.width = `${box.w}px`;
    el.style.height = `${box.h}px`;
    el.style.transformOrigin = 'center';
    el.style.transform = rotation ? `rotate(${rotation}deg)` : '';
  }

  function placeFrame() {
    pending = null;
    const picked = store.shapeSelection.filter((id) => shapeOf(id));
    const hideAll = () => {
      frame.hidden = true;
      rotate.hidden = true;
      lock.hidden = true;
      for (const e of extras) e.hidden = true;
    };
    if (!picked.length) return hideAll();
    const k = Math.max(1e-6, num(cameraScale()));
    if (picked.length > 1) {
      hideAll();
      const first = boxNow(picked[0]);
      frame.hidden = false;
      placeAt(frame, first.box, first.rotation);
      for (const g of grips) g.hidden = true;
      picked.slice(1).forEach((id, i) => {
        if (!extras[i]) {
          extras[i] = page.createElement('div');
          extras[i].className = 'shape-frame';
          world.append(extras[i]);
        }
        const b = boxNow(id);
        extras[i].hidden = false;
        placeAt(extras[i], b.box, b.rotation);
      });
      return;
    }
    for (const e of extras) e.hidden = true;
    const id = picked[0];
    const s = shapeOf(id);
    const { box, rotation } = boxNow(id);
    const line = isLineShape(s.shape);
    const span = (line ? shapeLength(box) : box.w) * k;
    const grip = line ? Math.min(HANDLE_PX, span / 4) : Math.min(HANDLE_PX, (box.h * k) / 2, span / 4);
    if (span < MIN_FRAME_PX || grip < MIN_GRIP_PX) return hideAll();
    frame.hidden = false;
    placeAt(frame, box, rotation);
    frame.classList.toggle('is-line', line);
    frame.classList.toggle('is-locked', s.pinned === true);
    frame.style.setProperty('--handle-scale', String(grip / (HANDLE_PX * k)));
    const anchors = shapeHandleAnchors({ ...box, from: boxNow(id).from }, s.shape);
    anchors.forEach((a, i) => {
      const g = grips[i];
      g.hidden = s.pinned === true || !a.enabled;
      g.style.left = `${a.x}px`;
      g.style.top = `${a.y}px`;
      g.dataset.axis = gripCursorAxis(a.handle, rotation);
      if (a.end) g.dataset.end = a.end;
      else delete g.dataset.end;
      g.title = a.end ? GRIP_TITLES.end : GRIP_TITLES[a.kind];
    });
    const at = shapeTopAnchor(box, rotation, BADGE_GAP / k);
    for (const badge of [rotate, lock]) {
      badge.style.left = `${at.x}px`;
      badge.style.top = `${at.y}px`;
      badge.style.setProperty('--handle-scale', String(1 / k));
    }
    const otherGesture = live && live.moved && live.kind !== 'rotate';
    rotate.hidden = s.pinned === true || Boolean(otherGesture);
    rotate.title = `Rotated ${Math.round(rotation)}° — drag to turn. Hold Shift to snap to 15°. Double-click to set it upright.`;
    lock.hidden = s.pinned !== true;
  }

  // ------------------------------------------------------------ preview
  function preview() {
    const seat = seatOf(live.id);
    if (!seat || !live.box) return;
    seat.setAttribute('transform', shapeSeatTransform(live.box, live.rotation));
    if (live.kind === 'resize' || live.kind === 'end') {
      const d = shapePath(live.type, live.box.w, live.box.h, live.from);
      for (const path of seat.querySelectorAll('path')) path.setAttribute('d', d);
    }
    schedule();
  }

  function restoreSeat(id) {
    const s = shapeOf(id);
    const seat = seatOf(id);
    if (!s || !seat) return;
    seat.setAttribute('transform', shapeSeatTransform(s, num(s.rotation)));
    const d = shapePath(s.shape, s.w, s.h, s.from);
    for (const path of seat.querySelectorAll('path')) path.setAttribute('d', d);
  }

  // ------------------------------------------------------------ gestures
  function begin(kind, event, extra) {
    live = { kind, sx: event.clientX, sy: event.clientY, moved: false, ...extra };
    event.preventDefault();
    event.stopPropagation();
    win.addEventListener('pointermove', onMove);
    win.addEventListener('pointerup', onUp);
    win.addEventListener('pointercancel', onCancel);
  }

  function startOn(kind, s, event, extra = {}) {
    const box = { x: s.x, y: s.y, w: s.w, h: s.h };
    begin(kind, event, {
      id: s.id,
      type: s.shape,
      start: { ...box },
      box: { ...box },
      rotation: num(s.rotation),
      startRotation: num(s.rotation),
      from: s.from,
      ...extra,
    });
  }

  function framed() {
    const picked = store.shapeSelection.filter((id) => shapeOf(id));
    return picked.length === 1 ? shapeOf(picked[0]) : null;
  }

  function onDown(event) {
    if (event.button !== 0) {
      if (armed) disarm('Insert cancelled.');
      return;
    }
    if (live) return;
    const t = event.target;
    if (!rotate.hidden && rotate.contains(t)) {
      const s = framed();
      if (!s || s.pinned === true) return;
      const c = shapeCentre(s);
      return startOn('rotate', s, event, {
        centre: c,
        grabbed: worldFromScreen({ x: event.clientX, y: event.clientY }),
      });
    }
    const grip = t?.closest?.('.shape-grip');
    if (grip && !grip.hidden && frame.contains(grip)) {
      const s = framed();
      if (!s || s.pinned === true) return;
      if (isLineShape(s.shape)) {
        const end = grip.dataset.end;
        const ends = lineEndHandles(s);
        const fixedHandle = end === 'tail' ? ends.head.handle : ends.tail.handle;
        return startOn('end', s, event, { end, fixed: shapeHandleWorld(s, fixedHandle, num(s.rotation)) });
      }
      return startOn('resize', s, event, { handle: grip.dataset.handle, locked: isRatioLocked(s.shape) });
    }
    if (armed) {
      if (!viewport.contains(t)) return;
      const at = worldFromScreen({ x: event.clientX, y: event.clientY });
      begin('place', event, { type: armed, from: at, at });
      ghost.style.display = '';
      ghost.setAttribute('d', 'M0 0');
      ghost.setAttribute('transform', `translate(${at.x} ${at.y})`);
      if (isLineShape(armed)) ghost.dataset.line = 'nw';
      return;
    }
    const seat = t?.closest?.('.board-shape-seat');
    if (seat && viewport.contains(seat)) {
      const s = shapeOf(seat.getAttribute('data-shape-id'));
      if (!s) return;
      pick(s.id);
      if (s.pinned === true) {
        event.preventDefault();
        event.stopPropagation();
        return;
      }
      return startOn('move', s, event);
    }
    if (viewport.contains(t) && store.shapeSelection.length) store.setShapeSelection([]);
  }

  function onMove(event) {
    if (!live) return;
    if (event.buttons === 0) return onCancel();
    if (!live.moved) {
      if (!pastThreshold(live.sx, live.sy, event.clientX, event.clientY)) return;
      live.moved = true;
    }
    const pt = worldFromScreen({ x: event.clientX, y: event.clientY });
    const a = worldFromScreen({ x: live.sx, y: live.sy });
    const delta = { x: pt.x - a.x, y: pt.y - a.y };
    if (live.kind === 'place') {
      const box = placementBox(live.at, pt, live.type);
      live.box = box;
      if (box) {
        ghost.setAttribute('transform', `translate(${box.x} ${box.y})`);
        ghost.setAttribute('d', shapePath(live.type, box.w, box.h, box.from));
        if (isLineShape(live.type)) ghost.dataset.line = box.from;
      }
      return;
    }
    if (live.kind === 'move')
      live.box = { ...live.start, x: Math.round(live.start.x + delta.x), y: Math.round(live.start.y + delta.y) };
    else if (live.kind === 'end') {
      const moved = lineReach(live.fixed, pt);
      const next =
        live.end === 'tail'
          ? lineBoxFromEnds(moved, live.fixed, live.rotation)
          : lineBoxFromEnds(live.fixed, moved, live.rotation);
      live.box = { x: next.x, y: next.y, w: next.w, h: next.h };
      live.from = next.from;
    } else if (live.kind === 'rotate')
      live.rotation = rotationForDrag(live.centre, live.grabbed, pt, live.startRotation, event.shiftKey);
    else if (live.kind === 'resize')
      live.box = resizeRotatedBox(live.start, live.handle, delta, live.rotation, live.locked || event.shiftKey);
    preview();
  }

  function end() {
    win.removeEventListener('pointermove', onMove);
    win.removeEventListener('pointerup', onUp);
    win.removeEventListener('pointercancel', onCancel);
    const g = live;
    live = null;
    return g;
  }

  function onUp() {
    const g = end();
    if (!g) return;
    if (g.kind === 'place') {
      ghost.style.display = 'none';
      const name = nameOf(g.type);
      if (!g.moved || !g.box) {
        return disarm(
          isLineShape(g.type)
            ? `Nothing placed — a ${name} is drawn by dragging at least 12 pixels from one end to the other.`
            : `Nothing placed — a ${name} is drawn by dragging a box at least 12 pixels across.`,
        );
      }
      let id = null;
      store.mutate(`insert ${name}`, (d) => {
        id = makeShape(d, {
          shape: g.type,
          x: clampPos(g.box.x),
          y: clampPos(g.box.y),
          w: g.box.w,
          h: g.box.h,
          from: g.box.from,
        }).id;
      });
      disarm(null);
      pick(id);
      return;
    }
    if (!g.moved) return schedule();
    const labels = { rotate: 'rotate shape', move: 'move shape', resize: 'resize shape', end: 'reshape line' };
    store.mutate(labels[g.kind], (d) => {
      const s = Object.hasOwn(d.shapes ?? {}, g.id) ? d.shapes[g.id] : null;
      if (!s) return;
      if (g.kind === 'rotate') s.rotation = g.rotation;
      else {
        // Shapes keep to the board's coordinate range as cards do.
        s.x = clampPos(g.box.x);
        s.y = clampPos(g.box.y);
        s.w = g.box.w;
        s.h = g.box.h;
        if (g.kind === 'end') s.from = g.from;
      }
      s.updatedAt = nowIso();
    });
    restoreSeat(g.id);
    schedule();
  }

  function onCancel() {
    const g = end();
    if (!g) return;
    ghost.style.display = 'none';
    if (g.kind !== 'place') restoreSeat(g.id);
    schedule();
  }

  function onDouble(event) {
    if (rotate.hidden || !rotate.contains(event.target)) return;
    const s = framed();
    if (!s || s.pinned === true) return;
    event.preventDefault();
    event.stopPropagation();
    if (!num(s.rotation)) return notify(`${nameOf(s.shape)} is already upright.`);
    store.mutate('straighten shape', (d) => {
      if (!Object.hasOwn(d.shapes ?? {}, s.id)) return;
      d.shapes[s.id].rotation = 0;
      d.shapes[s.id].updatedAt = nowIso();
    });
  }

  const offs = [
    store.on('shape-insert', (p) => {
      const type = p?.shape;
      if (!BOARD_SHAPES.some((s) => s.id === type)) {
        logLine('warn', ['shape lane: no such board shape:', type]);
        return;
      }
      armed = type;
      viewport.classList.add('is-placing-shape');
      const name = nameOf(type);
      notify(
        isLineShape(type)
          ? `${name} — drag on the board from one end to the other. A click without a drag cancels.`
          : `${name} — drag a box on the board to place it. A click without a drag cancels.`,
      );
    }),
    store.on('shape-pick', (p) => pick(p?.id ?? null)),
    ...['change', 'shape-selection', 'camera'].map((e) => store.on(e, schedule)),
  ];
  win.addEventListener('pointerdown', onDown, true);
  win.addEventListener('dblclick', onDouble, true);
  schedule();

  return {
    pick,
    armed: () => armed,
    active: () => Boolean(live?.moved),
    detach() {
      onCancel();
      for (const off of offs) off();
      win.removeEventListener('pointerdown', onDown, true);
      win.removeEventListener('dblclick', onDouble, true);
      for (const el of [ghostSvg, frame, rotate, lock, ...extras]) el.remove();
    },
  };
}
