// The shape pointer's gestures: a press on the rotate badge, a grip, the board while a shape is
// armed for insertion, or a shape's seat starts one; the drag previews it; the release makes it
// one step on the board. Each is handed the shape pointer's record.

import {
  BOARD_SHAPES,
  isLineShape,
  isRatioLocked,
  placementBox,
  resizeRotatedBox,
  rotationForDrag,
  lineBoxFromEnds,
  lineReach,
  shapeHandleWorld,
  shapeCentre,
  shapePath,
  lineEndHandles,
} from '../shape-geometry.js';
import { pastThreshold } from '../gesture.js';
import { clampPos } from '../../model/schema.js';
import { makeShape, nowIso } from '../../model/model.js';
import { num, preview, restoreSeat, schedule, shapeOf } from './frame.js';

export const nameOf = (type) => BOARD_SHAPES.find((s) => s.id === type)?.label ?? type;

export function pick(sh, id) {
  const { store } = sh;
  if (id == null || !shapeOf(sh, id)) {
    if (store.shapeSelection.length) store.setShapeSelection([]);
    return;
  }
  if (store.shapeSelection.length !== 1 || store.shapeSelection[0] !== id) store.setShapeSelection([id]);
  if (store.selection.size) store.setSelection([]);
}

export function disarm(sh, text) {
  sh.armed = null;
  sh.viewport.classList.remove('is-placing-shape');
  if (text) sh.notify(text);
}

function begin(sh, kind, event, extra) {
  sh.live = { kind, sx: event.clientX, sy: event.clientY, moved: false, ...extra };
  event.preventDefault();
  event.stopPropagation();
  sh.win.addEventListener('pointermove', sh.handlers.onMove);
  sh.win.addEventListener('pointerup', sh.handlers.onUp);
  sh.win.addEventListener('pointercancel', sh.handlers.onCancel);
}

function startOn(sh, kind, s, event, extra = {}) {
  const box = { x: s.x, y: s.y, w: s.w, h: s.h };
  begin(sh, kind, event, {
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

export function framed(sh) {
  const picked = sh.store.shapeSelection.filter((id) => shapeOf(sh, id));
  return picked.length === 1 ? shapeOf(sh, picked[0]) : null;
}

// A press on a grip of the framed shape: a line's end, or a resize.
function pressGrip(sh, grip, event) {
  const s = framed(sh);
  if (!s || s.pinned === true) return;
  if (isLineShape(s.shape)) {
    const end = grip.dataset.end;
    const ends = lineEndHandles(s);
    const fixedHandle = end === 'tail' ? ends.head.handle : ends.tail.handle;
    return startOn(sh, 'end', s, event, { end, fixed: shapeHandleWorld(s, fixedHandle, num(s.rotation)) });
  }
  return startOn(sh, 'resize', s, event, { handle: grip.dataset.handle, locked: isRatioLocked(s.shape) });
}

function pressToPlace(sh, event) {
  const { ghost, armed } = sh;
  const at = sh.worldFromScreen({ x: event.clientX, y: event.clientY });
  begin(sh, 'place', event, { type: armed, from: at, at });
  ghost.style.display = '';
  ghost.setAttribute('d', 'M0 0');
  ghost.setAttribute('transform', `translate(${at.x} ${at.y})`);
  if (isLineShape(armed)) ghost.dataset.line = 'nw';
}

function pressSeat(sh, seat, event) {
  const s = shapeOf(sh, seat.getAttribute('data-shape-id'));
  if (!s) return;
  pick(sh, s.id);
  if (s.pinned === true) {
    event.preventDefault();
    event.stopPropagation();
    return;
  }
  return startOn(sh, 'move', s, event);
}

export function onDown(sh, event) {
  const { rotate, viewport, store } = sh;
  if (event.button !== 0) {
    if (sh.armed) disarm(sh, 'Insert cancelled.');
    return;
  }
  if (sh.live) return;
  const t = event.target;
  if (!rotate.hidden && rotate.contains(t)) {
    const s = framed(sh);
    if (!s || s.pinned === true) return;
    return startOn(sh, 'rotate', s, event, {
      centre: shapeCentre(s),
      grabbed: sh.worldFromScreen({ x: event.clientX, y: event.clientY }),
    });
  }
  const grip = t?.closest?.('.shape-grip');
  if (grip && !grip.hidden && sh.frame.contains(grip)) return pressGrip(sh, grip, event);
  if (sh.armed) {
    if (!viewport.contains(t)) return;
    return pressToPlace(sh, event);
  }
  const seat = t?.closest?.('.board-shape-seat');
  if (seat && viewport.contains(seat)) return pressSeat(sh, seat, event);
  if (viewport.contains(t) && store.shapeSelection.length) store.setShapeSelection([]);
}

function dragPlace(sh, live, pt) {
  const { ghost } = sh;
  const box = placementBox(live.at, pt, live.type);
  live.box = box;
  if (box) {
    ghost.setAttribute('transform', `translate(${box.x} ${box.y})`);
    ghost.setAttribute('d', shapePath(live.type, box.w, box.h, box.from));
    if (isLineShape(live.type)) ghost.dataset.line = box.from;
  }
}

export function onMove(sh, event) {
  const { live } = sh;
  if (!live) return;
  if (event.buttons === 0) return onCancel(sh);
  if (!live.moved) {
    if (!pastThreshold(live.sx, live.sy, event.clientX, event.clientY)) return;
    live.moved = true;
  }
  const pt = sh.worldFromScreen({ x: event.clientX, y: event.clientY });
  const a = sh.worldFromScreen({ x: live.sx, y: live.sy });
  const delta = { x: pt.x - a.x, y: pt.y - a.y };
  if (live.kind === 'place') return dragPlace(sh, live, pt);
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
  preview(sh);
}

function end(sh) {
  sh.win.removeEventListener('pointermove', sh.handlers.onMove);
  sh.win.removeEventListener('pointerup', sh.handlers.onUp);
  sh.win.removeEventListener('pointercancel', sh.handlers.onCancel);
  const g = sh.live;
  sh.live = null;
  return g;
}

// The release of an insertion: the shape dragged out is made, or the person is told why not.
function releasePlace(sh, g) {
  sh.ghost.style.display = 'none';
  const name = nameOf(g.type);
  if (!g.moved || !g.box) {
    return disarm(
      sh,
      isLineShape(g.type)
        ? `Nothing placed — a ${name} is drawn by dragging at least 12 pixels from one end to the other.`
        : `Nothing placed — a ${name} is drawn by dragging a box at least 12 pixels across.`,
    );
  }
  let id = null;
  sh.store.mutate(`insert ${name}`, (d) => {
    id = makeShape(d, {
      shape: g.type,
      x: clampPos(g.box.x),
      y: clampPos(g.box.y),
      w: g.box.w,
      h: g.box.h,
      from: g.box.from,
    }).id;
  });
  disarm(sh, null);
  pick(sh, id);
}

const STEP_LABELS = { rotate: 'rotate shape', move: 'move shape', resize: 'resize shape', end: 'reshape line' };

export function onUp(sh) {
  const g = end(sh);
  if (!g) return;
  if (g.kind === 'place') return releasePlace(sh, g);
  if (!g.moved) return schedule(sh);
  sh.store.mutate(STEP_LABELS[g.kind], (d) => {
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
  restoreSeat(sh, g.id);
  schedule(sh);
}

export function onCancel(sh) {
  const g = end(sh);
  if (!g) return;
  sh.ghost.style.display = 'none';
  if (g.kind !== 'place') restoreSeat(sh, g.id);
  schedule(sh);
}

// A double click on the rotate badge sets the shape upright.
export function onDouble(sh, event) {
  const { rotate } = sh;
  if (rotate.hidden || !rotate.contains(event.target)) return;
  const s = framed(sh);
  if (!s || s.pinned === true) return;
  event.preventDefault();
  event.stopPropagation();
  if (!num(s.rotation)) return sh.notify(`${nameOf(s.shape)} is already upright.`);
  sh.store.mutate('straighten shape', (d) => {
    if (!Object.hasOwn(d.shapes ?? {}, s.id)) return;
    d.shapes[s.id].rotation = 0;
    d.shapes[s.id].updatedAt = nowIso();
  });
}
