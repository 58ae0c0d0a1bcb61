// The card panel's size boxes and the text-area handles beside Display: a width or height typed
// in commits at once (or says why it cannot be); a handle dragged sizes the card live, and the
// release commits the size, then fits the text.

import { ratioRefusal } from '../../model/model.js';
import { SIZE_LIMITS, textAreaLimits, fitScaleFor, readScale, isAspectLocked } from '../../interaction/node-size.js';
import { shownSize, sizeRefusal, boxChars, lockedHeightSentence } from '../size-row.js';
import { isTyping, nodeOf, ownerOf, track } from './record.js';
import { TITLES } from './text-fields.js';

const SCALE_STEP = 0.03;

const sizeBox = (f, label, axis) =>
  f.make('input', 'insp-size-box', { type: 'text', inputmode: 'numeric', 'aria-label': label, 'data-axis': axis });

export function buildSizeBoxes(f) {
  f.widthBox = sizeBox(f, 'Card width in pixels', 'boxW');
  f.heightBox = sizeBox(f, 'Card height in pixels', 'boxH');
  f.sizeEl = f.make('span', 'insp-size');
  f.sizeEl.append(f.widthBox, f.make('span', 'insp-size-x', {}, '×'), f.heightBox);
  f.previewed = null; // {w, h} while something else previews this card's size
  for (const box of [f.widthBox, f.heightBox]) {
    track(f, box);
    box.addEventListener('input', () => typedSize(f, box));
    box.addEventListener('keydown', (event) => {
      if (event.key === 'Enter') {
        event.preventDefault();
        box.blur();
      } else if (event.key === 'Escape') {
        event.preventDefault();
        box.blur();
      }
    });
    box.addEventListener('blur', () => paintSize(f, f.currentId()));
  }
  dragHandle(f, f.handleW, 'boxW');
  dragHandle(f, f.handleH, 'boxH');
}

function setBox(box, value) {
  box.value = String(Math.round(value));
  box.size = boxChars(box.value);
}

function unmark(box) {
  box.classList.remove('is-refusing');
  box.removeAttribute('aria-invalid');
}

export function paintSize(f, id) {
  const { widthBox, heightBox } = f;
  const n = nodeOf(f, id);
  if (!n) return;
  const size = f.previewed ?? shownSize(n, f.measure(id));
  const locked = isAspectLocked(n);
  for (const [box, value] of [
    [widthBox, size.w],
    [heightBox, size.h],
  ]) {
    if (isTyping(box)) continue;
    setBox(box, value);
    unmark(box);
  }
  widthBox.title = TITLES.width;
  heightBox.disabled = locked;
  heightBox.title = locked ? lockedHeightSentence(n) : TITLES.height;
}

function typedSize(f, box) {
  const id = ownerOf(f, box);
  const axis = box.dataset.axis;
  box.value = box.value.replace(/\D+/g, '');
  box.size = boxChars(box.value);
  const n = nodeOf(f, id);
  if (!n) return;
  const value = box.value === '' ? 0 : Number(box.value);
  const refusal =
    sizeRefusal(n, axis, box.value, f.measure(id)) ||
    (value > 0 ? (ratioRefusal(f.store.doc, id, { [axis]: value }) ?? '') : '');
  if (refusal) {
    box.classList.add('is-refusing');
    box.setAttribute('aria-invalid', 'true');
    box.title = refusal;
    return;
  }
  unmark(box);
  box.title = axis === 'boxW' ? TITLES.width : TITLES.height;
  f.draft.edit(id, axis, value);
  f.draft.save(id, axis);
}

// One drag of a handle: the card's size at the press, the limits of its text area, and the
// size the pointer has reached.
function startHandleDrag(f, event, axis) {
  const id = f.currentId();
  const n = nodeOf(f, id);
  if (!n || event.button !== 0) return null;
  event.preventDefault();
  const start = shownSize(n, f.measure(id));
  const el = f.cardEl(id);
  const text = el?.querySelector?.('.node-text');
  return {
    id,
    axis,
    el,
    start,
    limits: textAreaLimits(start, text ? { w: text.scrollWidth, h: text.scrollHeight } : null),
    scale: Math.max(0.05, Number(f.cameraScale()) || 1),
    from: { x: event.clientX, y: event.clientY },
    size: { ...start },
  };
}

function dragHandleTo(f, drag, e) {
  const { start, limits, scale, from, el } = drag;
  const w = Math.round(start.w + (e.clientX - from.x) / scale);
  const h = Math.round(start.h + (e.clientY - from.y) / scale);
  drag.size =
    drag.axis === 'boxW'
      ? { w: Math.min(limits.maxW, Math.max(SIZE_LIMITS.minW, w)), h: start.h }
      : { w: start.w, h: Math.min(limits.maxH, Math.max(SIZE_LIMITS.minH, h)) };
  const size = drag.size;
  f.emit('size-preview', { id: drag.id, w: size.w, h: size.h });
  if (el) {
    el.style.width = `${size.w}px`;
    el.style.minWidth = `${size.w}px`;
    el.style.maxWidth = `${size.w}px`;
    el.style.minHeight = `${size.h}px`;
  }
}

function releaseHandle(f, drag) {
  const { id, axis, el, start, size } = drag;
  f.emit('size-preview', { id: null, w: 0, h: 0 });
  const value = axis === 'boxW' ? size.w : size.h;
  const current = nodeOf(f, id);
  const fine =
    current &&
    !sizeRefusal(current, axis, String(value), f.measure(id)) &&
    !ratioRefusal(f.store.doc, id, { [axis]: value });
  if (fine && value !== (axis === 'boxW' ? start.w : start.h)) {
    f.draft.edit(id, axis, value);
    f.draft.save(id, axis);
  }
  f.frame(() => {
    if (el) for (const p of ['width', 'minWidth', 'maxWidth', 'minHeight']) el.style[p] = '';
    f.frame(() => fitText(f, id));
  });
}

// Dragging a handle sizes the card live; the release commits the size, then fits the text.
function dragHandle(f, handle, axis) {
  handle.addEventListener('pointerdown', (event) => {
    const drag = startHandleDrag(f, event, axis);
    if (!drag) return;
    handle.setPointerCapture?.(event.pointerId);
    const move = (e) => dragHandleTo(f, drag, e);
    const up = () => {
      handle.removeEventListener('pointermove', move);
      handle.removeEventListener('pointerup', up);
      handle.removeEventListener('pointercancel', up);
      releaseHandle(f, drag);
    };
    handle.addEventListener('pointermove', move);
    handle.addEventListener('pointerup', up);
    handle.addEventListener('pointercancel', up);
  });
}

// The largest text scale at which the card keeps its height, written when it moved by 3 % or more.
function fitText(f, id) {
  const el = f.cardEl(id);
  const n = nodeOf(f, id);
  if (!el || !n || !el.isConnected) return;
  const height = el.offsetHeight;
  const before = el.style.getPropertyValue('--node-scale');
  const found = fitScaleFor((scale) => {
    el.style.setProperty('--node-scale', String(scale));
    return el.offsetHeight <= height + 1;
  });
  if (before) el.style.setProperty('--node-scale', before);
  else el.style.removeProperty('--node-scale');
  const was = readScale(n);
  if (found === null || Math.abs(found - was) / was < SCALE_STEP) return;
  f.draft.edit(id, 'boxScale', found);
  f.draft.save(id, 'boxScale');
}

export function previewSize(f, p) {
  const id = f.currentId();
  if (p?.id && p.id === id) {
    f.previewed = { w: p.w, h: p.h };
    paintSize(f, id);
  } else if (f.previewed) {
    f.previewed = null;
    f.frame(() => paintSize(f, f.currentId()));
  }
}
