// The modal picture markup editor: the picture at a chosen zoom with the drawing surface over
// it, the tool rail, options and actions. Every finished gesture is one fenced write, so one
// undo step on the board.
import { displayUrl, onAsset } from '../media-hydrate.js';
import { isAssetRef } from '../media-kinds.js';
import { createDrawSurface } from './surface.js';
import { mountMarkupTools } from './toolbar.js';

export const ZOOM_STEPS = Object.freeze([10, 25, 33, 50, 67, 75, 100, 125, 150, 200, 300, 400, 600, 800]);
const FIT_MAX = 400;
let openEditor = null;

export function fitZoom(stageW, stageH, picW, picH) {
  const z = Math.floor(Math.min((stageW - 16) / picW, (stageH - 16) / picH) * 100);
  return Math.min(FIT_MAX, Math.max(10, Number.isFinite(z) ? z : 100));
}

export function wheelZoom(zoom, direction) {
  let next = Math.round(direction > 0 ? zoom * 1.1 : zoom / 1.1);
  if (next === zoom) next = zoom + (direction > 0 ? 1 : -1);
  return Math.min(800, Math.max(10, next));
}

export function openMarkupEditor({ store, nodeId, launcher, onClose } = {}) {
  const node = store.doc.nodes?.[nodeId];
  if (!node || node.type !== 'image') return null;
  openEditor?.close();
  const dialog = document.createElement('div');
  dialog.className = 'mk-editor';
  dialog.setAttribute('role', 'dialog');
  dialog.setAttribute('aria-modal', 'true');
  dialog.setAttribute('aria-label', 'Picture markup editor');
  const head = document.createElement('header');
  const title = document.createElement('h2');
  title.textContent = 'Picture markup';
  const sub = document.createElement('span');
  sub.textContent = node.text || node.payload?.alt || '';
  head.append(title, sub);
  const body = document.createElement('div');
  body.className = 'mk-body';
  const toolHost = document.createElement('div');
  const stage = document.createElement('div');
  stage.className = 'mk-stage';
  const canvas = document.createElement('div');
  canvas.className = 'mk-canvas';
  const img = document.createElement('img');
  img.draggable = false;
  img.alt = '';
  const problem = document.createElement('p');
  problem.className = 'media-problem';
  problem.hidden = true;
  canvas.append(img);
  stage.append(canvas);
  body.append(toolHost, stage);
  const foot = document.createElement('footer');
  const zoomGroup = document.createElement('div');
  const zoomOut = document.createElement('button');
  const zoomRead = document.createElement('output');
  const zoomIn = document.createElement('button');
  const fit = document.createElement('button');
  for (const [b, label, text] of [
    [zoomOut, 'Zoom out', '−'],
    [zoomIn, 'Zoom in', '+'],
    [fit, 'Fit picture to the window', 'Fit'],
  ]) {
    b.type = 'button';
    b.title = label;
    b.setAttribute('aria-label', label);
    b.textContent = text;
  }
  zoomGroup.append(zoomOut, zoomRead, zoomIn, fit);
  const optionHost = document.createElement('div');
  const actionHost = document.createElement('div');
  foot.append(zoomGroup, optionHost, actionHost);
  dialog.append(head, body, problem, foot);

  const p = node.payload ?? {};
  let pic = { w: p.w > 0 ? p.w : 1000, h: p.h > 0 ? p.h : 1000 };
  let zoom = 100;
  let zoomed = false;

  let tools = null;
  const surface = createDrawSurface(store, nodeId, { onState: (s) => tools?.reflect(s) });
  canvas.append(surface.svg);
  surface.setAspect(pic.w, pic.h);

  function applyZoom(next, anchor) {
    const r = stage.getBoundingClientRect();
    const ax = anchor ? anchor.x - r.left : r.width / 2;
    const ay = anchor ? anchor.y - r.top : r.height / 2;
    const fx = (stage.scrollLeft + ax) / Math.max(1, canvas.offsetWidth);
    const fy = (stage.scrollTop + ay) / Math.max(1, canvas.offsetHeight);
    zoom = next;
    canvas.style.width = `${(pic.w * zoom) / 100}px`;
    canvas.style.height = `${(pic.h * zoom) / 100}px`;
    zoomRead.textContent = `${zoom}%`;
    stage.scrollLeft = fx * canvas.offsetWidth - ax;
    stage.scrollTop = fy * canvas.offsetHeight - ay;
  }
  const fitNow = () => {
    const r = stage.getBoundingClientRect();
    applyZoom(fitZoom(r.width, r.height, pic.w, pic.h));
  };
  zoomOut.addEventListener('click', () => {
    zoomed = true;
    applyZoom([...ZOOM_STEPS].reverse().find((s) => s < zoom) ?? ZOOM_STEPS[0]);
  });
  zoomIn.addEventListener('click', () => {
    zoomed = true;
    applyZoom(ZOOM_STEPS.find((s) => s > zoom) ?? ZOOM_STEPS[ZOOM_STEPS.length - 1]);
  });
  fit.addEventListener('click', fitNow);
  stage.addEventListener(
    'wheel',
    (e) => {
      e.preventDefault();
      zoomed = true;
      applyZoom(wheelZoom(zoom, e.deltaY < 0 ? 1 : -1), { x: e.clientX, y: e.clientY });
    },
    { passive: false },
  );

  img.addEventListener('load', () => {
    pic = { w: img.naturalWidth || pic.w, h: img.naturalHeight || pic.h };
    surface.setAspect(pic.w, pic.h);
    if (zoomed) applyZoom(zoom);
    else fitNow();
  });
  img.addEventListener('error', () => {
    problem.textContent = 'That picture could not be displayed.';
    problem.hidden = false;
  });
  let offAsset = () => {};
  if (isAssetRef(p.assetRef)) {
    const now = displayUrl(p.assetRef);
    if (now) img.src = now;
    offAsset = onAsset(p.assetRef, (url) => url && (img.src = url));
  } else if (p.src) img.src = p.src;

  tools = mountMarkupTools({
    toolHost,
    actionHost,
    optionHost,
    setTool: (t) => surface.arm(t),
    setSize: (v) => surface.setSize(v),
    setTextSize: (v) => surface.setTextSize(v),
    setColor: (v) => surface.setColor(v),
    onExport: () => store.emit('export-image', { nodeId }),
    onClose: () => close(),
  });

  function controls() {
    const inside = [
      ...dialog.querySelectorAll('button, input, [tabindex]'),
      ...tools.shapesSurface().querySelectorAll('button, input'),
    ];
    return inside.filter((el) => !el.disabled && !el.closest('[hidden]') && el.offsetParent !== null);
  }

  function onKey(e) {
    if (surface.typing()) return;
    if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      if (!tools.closeShapes()) close();
      return;
    }
    if (e.key === 'Tab') {
      const list = controls();
      if (list.length === 0) return;
      e.preventDefault();
      const at = list.indexOf(document.activeElement);
      const next = e.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : (at + 1) % list.length;
      list[next].focus();
      e.stopPropagation();
      return;
    }
    const mod = e.ctrlKey || e.metaKey;
    if (mod && (e.key === 'z' || e.key === 'Z')) {
      e.preventDefault();
      e.stopPropagation();
      if (e.shiftKey) store.redo();
      else store.undo();
    } else if (mod && (e.key === 'y' || e.key === 'Y')) {
      e.preventDefault();
      e.stopPropagation();
      store.redo();
    }
  }
  function onOutside(e) {
    if (dialog.contains(e.target) || tools.shapesSurface().contains(e.target)) return;
    if (e.target instanceof Element && e.target.classList.contains('mk-label-input')) return;
    close();
  }
  const offChange = store.on('change', () => {
    const live = store.doc.nodes?.[nodeId];
    if (!live || live.type !== 'image') return close();
    surface.sync(live);
  });
  document.addEventListener('keydown', onKey, true);
  document.addEventListener('pointerdown', onOutside, true);
  document.body.append(dialog);
  surface.sync(node);
  surface.arm('select');
  launcher?.setAttribute('aria-expanded', 'true');
  requestAnimationFrame(() => {
    if (!zoomed) fitNow();
  });
  tools.first().focus();

  let closed = false;
  function close() {
    if (closed) return;
    closed = true;
    offChange();
    offAsset();
    document.removeEventListener('keydown', onKey, true);
    document.removeEventListener('pointerdown', onOutside, true);
    tools.destroy();
    surface.destroy();
    dialog.remove();
    if (openEditor?.dialog === dialog) openEditor = null;
    launcher?.setAttribute('aria-expanded', 'false');
    launcher?.focus();
    onClose?.();
  }
  openEditor = { close, dialog };
  return { close, dialog, surface };
}
