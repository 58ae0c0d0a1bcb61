// The selection frame of the picked shapes, placed once a frame after anything moved: one shape
// gets its grips and badges (hidden when it is drawn too small to grab), several get a plain
// frame each. The seat of a shape under a gesture is previewed here, and put back after.

import {
  isLineShape,
  shapeHandleAnchors,
  shapeLength,
  shapeTopAnchor,
  shapeSeatTransform,
  shapePath,
  gripCursorAxis,
} from '../shape-geometry.js';
import { HANDLE_PX } from '../node-size.js';

export const BADGE_PX = 22;
export const BADGE_GAP = 18 + BADGE_PX / 2;
export const MIN_FRAME_PX = 24;
export const MIN_GRIP_PX = 4;
export const GRIP_TITLES = Object.freeze({
  end: 'Drag this end of the line. The other end stays put, so the length and the angle both follow.',
  corner: 'Resize the shape. Hold Shift to keep its proportions.',
  side: 'Resize the shape along this edge.',
});

export const num = (v) => (typeof v === 'number' && Number.isFinite(v) ? v : 0);
const shapesOf = (sh) => sh.store.doc?.shapes ?? {};
export const shapeOf = (sh, id) =>
  typeof id === 'string' && Object.hasOwn(shapesOf(sh), id) ? shapesOf(sh)[id] : null;

function seatOf(sh, id) {
  return sh.viewport.querySelector(`.board-shape-seat[data-shape-id="${CSS.escape(id)}"]`);
}

export function schedule(sh) {
  if (sh.pending === null) sh.pending = sh.win.requestAnimationFrame(() => placeFrame(sh));
}

function boxNow(sh, id) {
  const { live } = sh;
  if (live && live.id === id && live.moved && live.box)
    return { box: live.box, rotation: live.rotation, from: live.from };
  const s = shapeOf(sh, id);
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

function hideAll(sh) {
  sh.frame.hidden = true;
  sh.rotate.hidden = true;
  sh.lock.hidden = true;
  for (const e of sh.extras) e.hidden = true;
}

function placeFrames(sh, picked) {
  const { extras, frame } = sh;
  hideAll(sh);
  const first = boxNow(sh, picked[0]);
  frame.hidden = false;
  placeAt(frame, first.box, first.rotation);
  for (const g of sh.grips) g.hidden = true;
  picked.slice(1).forEach((id, i) => {
    if (!extras[i]) {
      extras[i] = sh.page.createElement('div');
      extras[i].className = 'shape-frame';
      sh.world.append(extras[i]);
    }
    const b = boxNow(sh, id);
    extras[i].hidden = false;
    placeAt(extras[i], b.box, b.rotation);
  });
}

function placeGrips(sh, s, box, rotation, id) {
  const anchors = shapeHandleAnchors({ ...box, from: boxNow(sh, id).from }, s.shape);
  anchors.forEach((a, i) => {
    const g = sh.grips[i];
    g.hidden = s.pinned === true || !a.enabled;
    g.style.left = `${a.x}px`;
    g.style.top = `${a.y}px`;
    g.dataset.axis = gripCursorAxis(a.handle, rotation);
    if (a.end) g.dataset.end = a.end;
    else delete g.dataset.end;
    g.title = a.end ? GRIP_TITLES.end : GRIP_TITLES[a.kind];
  });
}

function placeBadges(sh, s, box, rotation, k) {
  const { rotate, lock, live } = sh;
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

function placeFrame(sh) {
  const { frame } = sh;
  sh.pending = null;
  const picked = sh.store.shapeSelection.filter((id) => shapeOf(sh, id));
  if (!picked.length) return hideAll(sh);
  const k = Math.max(1e-6, num(sh.cameraScale()));
  if (picked.length > 1) return placeFrames(sh, picked);
  for (const e of sh.extras) e.hidden = true;
  const id = picked[0];
  const s = shapeOf(sh, id);
  const { box, rotation } = boxNow(sh, id);
  const line = isLineShape(s.shape);
  const span = (line ? shapeLength(box) : box.w) * k;
  const grip = line ? Math.min(HANDLE_PX, span / 4) : Math.min(HANDLE_PX, (box.h * k) / 2, span / 4);
  if (span < MIN_FRAME_PX || grip < MIN_GRIP_PX) return hideAll(sh);
  frame.hidden = false;
  placeAt(frame, box, rotation);
  frame.classList.toggle('is-line', line);
  frame.classList.toggle('is-locked', s.pinned === true);
  frame.style.setProperty('--handle-scale', String(grip / (HANDLE_PX * k)));
  placeGrips(sh, s, box, rotation, id);
  placeBadges(sh, s, box, rotation, k);
}

export function preview(sh) {
  const { live } = sh;
  const seat = seatOf(sh, live.id);
  if (!seat || !live.box) return;
  seat.setAttribute('transform', shapeSeatTransform(live.box, live.rotation));
  if (live.kind === 'resize' || live.kind === 'end') {
    const d = shapePath(live.type, live.box.w, live.box.h, live.from);
    for (const path of seat.querySelectorAll('path')) path.setAttribute('d', d);
  }
  schedule(sh);
}

export function restoreSeat(sh, id) {
  const s = shapeOf(sh, id);
  const seat = seatOf(sh, id);
  if (!s || !seat) return;
  seat.setAttribute('transform', shapeSeatTransform(s, num(s.rotation)));
  const d = shapePath(s.shape, s.w, s.h, s.from);
  for (const path of seat.querySelectorAll('path')) path.setAttribute('d', d);
}
