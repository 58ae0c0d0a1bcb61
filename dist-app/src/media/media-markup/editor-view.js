// The markup editor's view: the dialog with its head, the tool rail, the stage holding the
// picture at the chosen zoom, the problem line and the foot (zoom, options, actions); the zoom
// steps, the wheel and fitting the picture to the window; and the picture loaded into it. Each
// is handed the editor's record.

import { displayUrl, onAsset } from '../media-hydrate.js';
import { isAssetRef } from '../media-kinds.js';

export const ZOOM_STEPS = Object.freeze([10, 25, 33, 50, 67, 75, 100, 125, 150, 200, 300, 400, 600, 800]);
const FIT_MAX = 400;

export function fitZoom(stageW, stageH, picW, picH) {
  const z = Math.floor(Math.min((stageW - 16) / picW, (stageH - 16) / picH) * 100);
  return Math.min(FIT_MAX, Math.max(10, Number.isFinite(z) ? z : 100));
}

export function wheelZoom(zoom, direction) {
  let next = Math.round(direction > 0 ? zoom * 1.1 : zoom / 1.1);
  if (next === zoom) next = zoom + (direction > 0 ? 1 : -1);
  return Math.min(800, Math.max(10, next));
}

const el = (tag, className) => {
  const e = document.createElement(tag);
  if (className) e.className = className;
  return e;
};

function buildFoot(ed) {
  const foot = document.createElement('footer');
  const zoomGroup = el('div');
  ed.zoomOut = el('button');
  ed.zoomRead = document.createElement('output');
  ed.zoomIn = el('button');
  ed.fit = el('button');
  for (const [b, label, text] of [
    [ed.zoomOut, 'Zoom out', '−'],
    [ed.zoomIn, 'Zoom in', '+'],
    [ed.fit, 'Fit picture to the window', 'Fit'],
  ]) {
    b.type = 'button';
    b.title = label;
    b.setAttribute('aria-label', label);
    b.textContent = text;
  }
  zoomGroup.append(ed.zoomOut, ed.zoomRead, ed.zoomIn, ed.fit);
  ed.optionHost = el('div');
  ed.actionHost = el('div');
  foot.append(zoomGroup, ed.optionHost, ed.actionHost);
  return foot;
}

export function buildDialog(ed, node) {
  const dialog = el('div', 'mk-editor');
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-label', 'Picture markup editor');
  const head = document.createElement('header');
  const title = document.createElement('h2');
  title.textContent = 'Picture markup';
  const sub = document.createElement('span');
  sub.textContent = node.text || node.payload?.alt || '';
  head.append(title, sub);
  const body = el('div', 'mk-body');
  ed.toolHost = el('div');
  ed.stage = el('div', 'mk-stage');
  ed.canvas = el('div', 'mk-canvas');
  ed.img = el('img');
  ed.img.draggable = false;
  ed.img.alt = '';
  ed.problem = el('p', 'media-problem');
  ed.problem.hidden = true;
  ed.canvas.append(ed.img);
  ed.stage.append(ed.canvas);
  body.append(ed.toolHost, ed.stage);
  const foot = buildFoot(ed);
  dialog.append(head, body, ed.problem, foot);
  ed.dialog = dialog;
}

function applyZoom(ed, next, anchor) {
  const { stage, canvas, pic } = ed;
  const r = stage.getBoundingClientRect();
  const ax = anchor ? anchor.x - r.left : r.width / 2;
  const ay = anchor ? anchor.y - r.top : r.height / 2;
  const fx = (stage.scrollLeft + ax) / Math.max(1, canvas.offsetWidth);
  const fy = (stage.scrollTop + ay) / Math.max(1, canvas.offsetHeight);
  ed.zoom = next;
  canvas.style.width = `${(pic.w * ed.zoom) / 100}px`;
  canvas.style.height = `${(pic.h * ed.zoom) / 100}px`;
  ed.zoomRead.textContent = `${ed.zoom}%`;
  stage.scrollLeft = fx * canvas.offsetWidth - ax;
  stage.scrollTop = fy * canvas.offsetHeight - ay;
}

export function fitNow(ed) {
  const r = ed.stage.getBoundingClientRect();
  applyZoom(ed, fitZoom(r.width, r.height, ed.pic.w, ed.pic.h));
}

export function wireZoom(ed) {
  ed.zoomOut.addEventListener('click', () => {
    ed.zoomed = true;
    applyZoom(ed, [...ZOOM_STEPS].reverse().find((s) => s < ed.zoom) ?? ZOOM_STEPS[0]);
  });
  ed.zoomIn.addEventListener('click', () => {
    ed.zoomed = true;
    applyZoom(ed, ZOOM_STEPS.find((s) => s > ed.zoom) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1]);
  });
  ed.fit.addEventListener('click', () => fitNow(ed));
  ed.stage.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      ed.zoomed = true;
      applyZoom(ed, wheelZoom(ed.zoom, e.deltaY < 0 ? 1 : -1), { x: e.clientX, y: e.clientY });
    },
    { passive: false },
  );
}

// The picture: its own size sets the surface's aspect and the zoom; gives the function that
// stops following a stored picture.
export function loadPicture(ed, p) {
  const { img, surface } = ed;
  img.addEventListener('load', () => {
    ed.pic = { w: img.naturalWidth || ed.pic.w, h: img.naturalHeight || ed.pic.h };
    surface.setAspect(ed.pic.w, ed.pic.h);
    if (ed.zoomed) applyZoom(ed, ed.zoom);
    else fitNow(ed);
  });
  img.addEventListener('error', () => {
    ed.problem.textContent = 'That picture could not be displayed.';
    ed.problem.hidden = false;
  });
  if (isAssetRef(p.assetRef)) {
    const now = displayUrl(p.assetRef);
    if (now) img.src = now;
    return onAsset(p.assetRef, (url) => url && (img.src = url));
  }
  if (p.src) img.src = p.src;
  return () => {};
}
