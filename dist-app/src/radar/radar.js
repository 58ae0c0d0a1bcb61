// The radar: a small resizable mini-map in a corner of the frame. Every visible card is a
// labelled symbol, the selection in the accent colour. A click flies the board camera to a
// card (and lights it when the toggle is on), a drag pans the board, a Shift-drag selects with
// a rubber band, the wheel and the buttons zoom the radar itself, and cards dragged from the
// board can be dropped onto it (through `radar-drop`). Its pure rules and painting are
// radar-map.js.
//
// The radar is one record (its size, zoom, what is open, a band, a pan, a grip, a carried marker,
// the cached cards) read and written by the named functions of radar-view.js (nodes, mapping,
// drawing), radar-state.js (zoom, open, size) and radar-pointer.js (pointer, keys, grip).

import { registerRadarDrop } from './radar-drop.js';
import { pageValue } from '../settings/page-value.js';
import { finite } from '../common/plain.js';
import {
  RADAR_DEFAULT_SIZE,
  RADAR_MIN_ZOOM,
  RADAR_NODE_ZOOM,
  SIZE_KEY,
  OPEN_KEY,
  LIGHT_KEY,
  clampRadarSize,
  readRadarSize,
  readRadarOpen,
  readRadarLight,
  zoomStep,
} from './radar-map.js';
import { buildRadarNodes, cards, draw, mapping, request } from './radar-view.js';
import { applySize, fitAll, paintZoomButtons, setOpen, setZoom } from './radar-state.js';
import {
  onDown,
  onMove,
  onUp,
  onCancelPointer,
  onKey,
  onWheel,
  onGripDown,
  onGripMove,
  onGripUp,
  onGripKey,
} from './radar-pointer.js';

function radarRecord({ store, renderer, layout, defaultSize, frameSize, doc, win }) {
  const fallback = clampRadarSize(defaultSize ?? frameSize ?? RADAR_DEFAULT_SIZE);
  const stored = {
    size: pageValue(SIZE_KEY, { text: true, clean: (raw) => readRadarSize(raw, fallback) }),
    open: pageValue(OPEN_KEY, { text: true, clean: readRadarOpen }),
    light: pageValue(LIGHT_KEY, { text: true, clean: readRadarLight }),
  };
  const lightOn = stored.light.read();
  return {
    store,
    renderer,
    layout,
    doc,
    win,
    stored,
    size: stored.size.read(),
    open: false,
    zoom: RADAR_MIN_ZOOM,
    lightOn,
    band: null, // {x0, y0, x1, y1, add}
    pan: null, // {id, sx, sy, cam, k, moved}
    grip: null, // {id, sx, sy, start}
    carried: null, // {x, y, root, count}
    frame: null,
    cache: null, // the visible cards of one board state, their labels, centres and bounds
    stamp: 0,
    base: null, // {key, canvas}: every symbol in the muted colour
    ui: buildRadarNodes(doc, lightOn),
  };
}

function toggleLight(r) {
  r.lightOn = !r.lightOn;
  r.ui.buttons.light.setAttribute('aria-pressed', String(r.lightOn));
  r.stored.light.write(r.lightOn ? 'on' : 'off');
}

// Every DOM listener the radar holds, as [target, type, fn, options], so teardown undoes them all.
function domListeners(r) {
  const { canvas, el, gripEl, buttons } = r.ui;
  const on = (fn) => (event) => fn(r, event);
  return [
    [canvas, 'pointerdown', on(onDown)],
    [canvas, 'pointermove', on(onMove)],
    [canvas, 'pointerup', on(onUp)],
    [canvas, 'pointercancel', () => onCancelPointer(r)],
    [
      canvas,
      'lostpointercapture',
      (event) => (r.pan?.id === event.pointerId || r.band?.id === event.pointerId) && onCancelPointer(r),
    ],
    [canvas, 'keydown', on(onKey)],
    [el, 'wheel', on(onWheel), { passive: false }],
    [gripEl, 'pointerdown', on(onGripDown)],
    [gripEl, 'pointermove', on(onGripMove)],
    [gripEl, 'pointerup', on(onGripUp)],
    [gripEl, 'pointercancel', on(onGripUp)],
    [gripEl, 'keydown', on(onGripKey)],
    [buttons['zoom-in'], 'click', () => setZoom(r, zoomStep(r.zoom, 1))],
    [buttons['zoom-out'], 'click', () => setZoom(r, zoomStep(r.zoom, -1))],
    [buttons.fit, 'click', () => fitAll(r)],
    [buttons.light, 'click', () => toggleLight(r)],
  ];
}

// The board's changes repaint the radar; cards carried from the board show where they would land.
function storeListeners(r) {
  const offs = [
    r.store.on('change', () => {
      r.cache = null;
      request(r);
    }),
    ...['camera', 'selection', 'chrome-layout'].map((name) => r.store.on(name, () => request(r))),
  ];
  const unregister = registerRadarDrop({
    mapping: () => mapping(r),
    canvasBox: () => r.ui.canvas.getBoundingClientRect(),
    carry(marker) {
      r.carried =
        marker && finite(marker.x) && finite(marker.y)
          ? { x: marker.x, y: marker.y, root: marker.root === true, count: finite(marker.count) ? marker.count : 1 }
          : null;
      request(r);
    },
  });
  return () => {
    offs.forEach((off) => off?.());
    unregister();
  };
}

export function mountRadar({
  store,
  renderer,
  layout = null,
  defaultSize = null,
  size: frameSize = null,
  doc = globalThis.document,
  win = globalThis.window,
} = {}) {
  if (!store || typeof store.on !== 'function') throw new Error('mountRadar needs the store');
  if (!renderer) throw new Error('mountRadar needs the renderer');
  const r = radarRecord({ store, renderer, layout, defaultSize, frameSize, doc, win });
  const { el, canvas, gripEl, column, buttons } = r.ui;
  const listeners = domListeners(r);
  for (const [target, type, fn, opts] of listeners) target.addEventListener(type, fn, opts);
  // Pressing a control never reaches the canvas, so it never starts a pan.
  column.addEventListener('pointerdown', (event) => event.stopPropagation());
  const unlisten = storeListeners(r);
  paintZoomButtons(r);
  layout?.setSize?.('radar', r.size);

  return {
    el,
    grip: gripEl,
    fit: buttons.fit,
    zoomIn: buttons['zoom-in'],
    zoomOut: buttons['zoom-out'],
    light: buttons.light,
    canvas,
    setOpen: (on, options) => setOpen(r, on, options),
    restore: () => (r.stored.open.read() ? setOpen(r, true, { persist: false }) : r.open),
    toggle: () => setOpen(r, !r.open),
    isOpen: () => r.open,
    size: () => ({ ...r.size }),
    resizeTo: (next) => applySize(r, next, true),
    zoom: () => r.zoom,
    zoomCeiling: () => RADAR_NODE_ZOOM,
    setZoom: (z) => setZoom(r, z),
    fitAll: () => fitAll(r),
    mapping: () => mapping(r),
    // What each symbol reads, by card: {id, label}.
    labels: () => cards(r).list.map((c) => ({ id: c.id, label: c.label })),
    drawNow: () => draw(r),
    teardown() {
      for (const [target, type, fn, opts] of listeners) target.removeEventListener(type, fn, opts);
      unlisten();
      if (r.frame !== null) win.cancelAnimationFrame(r.frame);
      r.frame = null;
      el.remove();
    },
  };
}
