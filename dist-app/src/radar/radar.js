// The radar: a small resizable mini-map in a corner of the frame. Every visible card is a
// labelled symbol, the selection in the accent colour. A click flies the board camera to a
// card (and lights it when the toggle is on), a drag pans the board, a Shift-drag selects with
// a rubber band, the wheel and the buttons zoom the radar itself, and cards dragged from the
// board can be dropped onto it (through `radar-drop`). Its pure rules and painting are
// radar-map.js.

import { visibleIds } from '../render/render.js';
import { pastThreshold } from '../interaction/gesture.js';
import { nodesInRect, normalizeRect } from '../interaction/selection-hittest.js';
import { icon } from '../chrome/chrome-icons.js';
import { registerRadarDrop } from './radar-drop.js';
import { pageValue } from '../settings/page-value.js';
import { finite } from '../common/plain.js';
import {
  RADAR_LABEL_PX,
  RADAR_DEFAULT_SIZE,
  RADAR_MIN_ZOOM,
  RADAR_NODE_ZOOM,
  RADAR_CLICK_HIT_R,
  KEY_STEP,
  WHEEL_K,
  SIZE_KEY,
  OPEN_KEY,
  LIGHT_KEY,
  RADAR_LABEL,
  clamp,
  clampRadarSize,
  readRadarSize,
  readRadarOpen,
  readRadarLight,
  zoomStep,
  radarLabelFor,
  radarLabelBox,
  radarMapping,
  paintRadarSymbol,
  paintRadarSymbols,
} from './radar-map.js';
import { isTabKey } from '../common/keys.js';

// The controls to the right of the radar: [key, label, icon].
const CONTROLS = Object.freeze([
  Object.freeze(['zoom-in', 'Zoom the radar in', 'zoom-in']),
  Object.freeze(['zoom-out', 'Zoom the radar out', 'zoom-out']),
  Object.freeze(['fit', 'Fit every node on screen', 'fit']),
  Object.freeze(['light', 'Highlight the node you click', 'bulb']),
]);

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
  const fallback = clampRadarSize(defaultSize ?? frameSize ?? RADAR_DEFAULT_SIZE);
  const stored = {
    size: pageValue(SIZE_KEY, { text: true, clean: (raw) => readRadarSize(raw, fallback) }),
    open: pageValue(OPEN_KEY, { text: true, clean: readRadarOpen }),
    light: pageValue(LIGHT_KEY, { text: true, clean: readRadarLight }),
  };
  let size = stored.size.read();
  let open = false;
  let zoom = RADAR_MIN_ZOOM;
  let lightOn = stored.light.read();
  let band = null; // {x0, y0, x1, y1, add}
  let pan = null; // {id, sx, sy, cam, k, moved}
  let grip = null; // {id, sx, sy, start}
  let carried = null; // {x, y, root, count}
  let frame = null;
  let cache = null; // the visible cards of one board state, their labels, centres and bounds
  let stamp = 0;
  let base = null; // {key, canvas}: every symbol in the muted colour

  const el = doc.createElement('div');
  el.className = 'radar';
  el.hidden = true;
  el.setAttribute('data-chrome-key', 'radar-map');
  const canvas = doc.createElement('canvas');
  canvas.className = 'radar-canvas';
  canvas.tabIndex = 0;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-label', RADAR_LABEL);
  const gripEl = doc.createElement('button');
  gripEl.type = 'button';
  gripEl.className = 'radar-grip';
  gripEl.title = 'Resize the radar';
  gripEl.setAttribute('aria-label', 'Resize the radar');
  gripEl.setAttribute('data-chrome-key', 'radar-grip');
  const column = doc.createElement('div');
  column.className = 'radar-controls';
  column.setAttribute('role', 'toolbar');
  column.setAttribute('aria-label', 'Radar');
  const buttons = {};
  for (const [key, label, name] of CONTROLS) {
    const b = doc.createElement('button');
    b.type = 'button';
    b.className = 'btn btn-quiet btn-icon radar-btn';
    b.title = label;
    b.setAttribute('aria-label', label);
    b.setAttribute('data-chrome-key', `radar-${key}`);
    b.append(icon(name, { doc }));
    buttons[key] = b;
    column.append(b);
  }
  buttons.light.setAttribute('aria-pressed', String(lightOn));
  el.append(canvas, gripEl, column);
  doc.body.append(el);

  // ------------------------------------------------------------ the map
  // The visible cards of one board state with their labels, centres and bounds, worked out
  // once per change (and when the radar opens, so sizes measured meanwhile are taken in).
  function cards() {
    if (cache) return cache;
    const d = store.doc;
    const nodes = d?.nodes ?? {};
    const roots = new Map();
    (Array.isArray(d?.roots) ? d.roots : []).forEach((id, i) => {
      if (!roots.has(id)) roots.set(id, i);
    });
    let bounds = null;
    let longest = '';
    const list = visibleIds(d).map((id) => {
      const node = nodes[id];
      const root = node?.parentId == null;
      const s = renderer.measure(id);
      const x = finite(node?.x) ? node.x : 0;
      const y = finite(node?.y) ? node.y : 0;
      if (!bounds) bounds = { minX: x, minY: y, maxX: x + s.w, maxY: y + s.h };
      else {
        bounds.minX = Math.min(bounds.minX, x);
        bounds.minY = Math.min(bounds.minY, y);
        bounds.maxX = Math.max(bounds.maxX, x + s.w);
        bounds.maxY = Math.max(bounds.maxY, y + s.h);
      }
      const label = radarLabelFor(id, root ? roots.get(id) : undefined, node?.text);
      if (label.length > longest.length) longest = label;
      return { id, node, root, label, cx: x + s.w / 2, cy: y + s.h / 2 };
    });
    stamp += 1;
    cache = { list, bounds, longest, box: null, font: '', stamp };
    return cache;
  }

  function rect() {
    const r = layout?.rect?.('radar');
    if (r && r.w > 0 && r.h > 0) return { w: r.w, h: r.h };
    return open ? { w: size.w, h: size.h } : null;
  }

  function viewRect() {
    const v = renderer.viewportRect?.();
    if (!v || !(v.width > 0) || !(v.height > 0)) return null;
    const a = renderer.worldFromScreen({ x: v.left, y: v.top });
    const b = renderer.worldFromScreen({ x: v.right, y: v.bottom });
    return { minX: a.x, minY: a.y, maxX: Math.max(a.x + 1, b.x), maxY: Math.max(a.y + 1, b.y) };
  }

  function mapping() {
    const r = rect();
    const view = viewRect();
    if (!r || !view) return null;
    return radarMapping({ rect: r, view, bounds: cards().bounds, zoom });
  }

  const worldAt = (m, p) => ({ x: (p.x - m.origin.x) / m.k, y: (p.y - m.origin.y) / m.k });

  // ------------------------------------------------------------ drawing
  function request() {
    if (!open || frame !== null) return;
    frame = win.requestAnimationFrame(() => {
      frame = null;
      draw();
    });
  }

  // Every card's symbol in the muted colour, kept as a bitmap while the board and the mapping
  // hold: a pan, a selection, a band or a carried marker only draws over it.
  function paintBase(c, m, r, dpr, colours) {
    const key = `${c.stamp}|${m.k}|${m.origin.x}|${m.origin.y}|${canvas.width}x${canvas.height}|${colours.muted}|${colours.ink}|${colours.font}`;
    if (base?.key === key) return base.canvas;
    const layer = base?.canvas ?? doc.createElement('canvas');
    layer.width = canvas.width;
    layer.height = canvas.height;
    const ctx = layer.getContext('2d');
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    ctx.clearRect(0, 0, r.w, r.h);
    paintRadarSymbols(ctx, c.list, m, r, { ...c.box, fill: colours.muted, ink: colours.ink, font: colours.font, dpr });
    base = { key, canvas: layer };
    return layer;
  }

  function draw() {
    if (!open) return false;
    const r = rect();
    const m = mapping();
    const ctx = canvas.getContext('2d');
    if (!r || !m || !ctx) return false;
    const dpr = win.devicePixelRatio || 1;
    const pw = Math.round(r.w * dpr);
    const ph = Math.round(r.h * dpr);
    if (canvas.width !== pw || canvas.height !== ph) {
      canvas.width = pw;
      canvas.height = ph;
    }
    const style = win.getComputedStyle(el);
    const colours = {
      ink: style.getPropertyValue('--radar-ground').trim() || '#000',
      muted: style.getPropertyValue('--text-muted').trim() || '#888',
      accent: style.getPropertyValue('--accent').trim() || '#f4b13c',
      font: `${RADAR_LABEL_PX}px ${style.getPropertyValue('--font-mono').trim() || 'monospace'}`,
    };
    const c = cards();
    if (!c.box || c.font !== colours.font) {
      ctx.font = colours.font;
      c.font = colours.font;
      c.box = radarLabelBox(c.longest ? ctx.measureText(c.longest).width : 0);
    }
    const { w, h } = c.box;
    const layer = paintBase(c, m, r, dpr, colours);
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.clearRect(0, 0, pw, ph);
    ctx.drawImage(layer, 0, 0);
    ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
    const selected = store.selection ?? new Set();
    if (selected.size)
      paintRadarSymbols(
        ctx,
        c.list.filter((card) => selected.has(card.id)),
        m,
        r,
        { w, h, fill: colours.accent, ink: colours.ink, font: colours.font, dpr },
      );
    const accent = colours.accent;
    if (band) {
      const b = normalizeRect({ x: band.x0, y: band.y0 }, { x: band.x1, y: band.y1 });
      ctx.save();
      ctx.setLineDash([3, 2]);
      ctx.strokeStyle = accent;
      ctx.lineWidth = 1;
      ctx.strokeRect(b.x1 + 0.5, b.y1 + 0.5, b.x2 - b.x1, b.y2 - b.y1);
      ctx.restore();
    }
    if (carried) {
      paintRadarSymbol(ctx, {
        x: carried.x,
        y: carried.y,
        w,
        h,
        root: carried.root === true,
        label: '',
        fill: accent,
        ink: colours.ink,
      });
      ctx.beginPath();
      ctx.strokeStyle = accent;
      ctx.lineWidth = 1;
      const ring = 0.75 * Math.max(w, h);
      ctx.arc(carried.x, carried.y, ring, 0, 2 * Math.PI);
      ctx.stroke();
      if (carried.count > 1) {
        ctx.fillStyle = accent;
        ctx.font = colours.font;
        ctx.textAlign = 'left';
        ctx.textBaseline = 'middle';
        ctx.fillText(String(carried.count), carried.x + ring + 3, carried.y);
      }
    }
    return true;
  }

  // ------------------------------------------------------------ zoom
  function paintZoomButtons() {
    buttons['zoom-out'].disabled = zoom <= RADAR_MIN_ZOOM;
    buttons['zoom-in'].disabled = zoom >= RADAR_NODE_ZOOM;
  }

  function setZoom(z) {
    const next = clamp(finite(z) ? z : RADAR_MIN_ZOOM, RADAR_MIN_ZOOM, RADAR_NODE_ZOOM);
    const changed = next !== zoom;
    zoom = next;
    paintZoomButtons();
    if (changed) request();
    return changed;
  }

  function fitAll() {
    setZoom(RADAR_MIN_ZOOM);
    renderer.fit?.();
  }

  // ------------------------------------------------------------ opening and size
  function setOpen(on, { persist = true } = {}) {
    open = Boolean(on);
    el.hidden = !open;
    if (persist) stored.open.write(open ? 'open' : 'closed');
    if (!open) {
      setZoom(RADAR_MIN_ZOOM);
      band = null;
      pan = null;
      carried = null;
    }
    store.emit('radar', { open });
    if (open) {
      cache = null;
      layout?.setSize?.('radar', size);
      draw();
    }
    return open;
  }

  function applySize(next, persist) {
    size = clampRadarSize(next, size);
    layout?.setSize?.('radar', size);
    if (persist) stored.size.write(JSON.stringify(size));
    request();
    return size;
  }

  // ------------------------------------------------------------ pointer on the canvas
  const canvasPoint = (event) => {
    const b = canvas.getBoundingClientRect();
    return { x: event.clientX - b.left, y: event.clientY - b.top };
  };

  function flyTo(id) {
    if (!Object.hasOwn(store.doc?.nodes ?? {}, id)) return;
    const n = store.doc.nodes[id];
    const s = renderer.measure(id);
    const cx = (finite(n.x) ? n.x : 0) + s.w / 2;
    const cy = (finite(n.y) ? n.y : 0) + s.h / 2;
    const v = renderer.viewportRect();
    const scale = renderer.camera.scale;
    renderer.setCamera({ x: v.width / 2 - cx * scale, y: v.height / 2 - cy * scale });
    if (lightOn) store.emit('highlight', { ids: [id] });
  }

  function nearestAt(m, point) {
    const at = worldAt(m, point);
    const reach = RADAR_CLICK_HIT_R / m.k;
    let best = null;
    let bestD = Infinity;
    for (const c of cards().list) {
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

  function onDown(event) {
    if (event.button !== 0) return;
    const m = mapping();
    if (!m) return;
    const p = canvasPoint(event);
    try {
      canvas.setPointerCapture(event.pointerId);
    } catch {
      // an uncapturable pointer still works while it stays over the radar
    }
    event.preventDefault();
    canvas.focus({ preventScroll: true });
    if (event.shiftKey)
      band = { id: event.pointerId, x0: p.x, y0: p.y, x1: p.x, y1: p.y, add: event.ctrlKey || event.metaKey };
    else
      pan = {
        id: event.pointerId,
        sx: event.clientX,
        sy: event.clientY,
        cam: renderer.camera,
        k: m.k,
        moved: false,
        p,
      };
  }

  function onMove(event) {
    if (band && event.pointerId === band.id) {
      const p = canvasPoint(event);
      band.x1 = p.x;
      band.y1 = p.y;
      request();
      return;
    }
    if (!pan || event.pointerId !== pan.id) return nameUnder(event);
    if (!pan.moved && !pastThreshold(pan.sx, pan.sy, event.clientX, event.clientY)) return;
    pan.moved = true;
    const s = pan.cam.scale;
    renderer.setCamera({
      x: pan.cam.x + ((event.clientX - pan.sx) / pan.k) * s,
      y: pan.cam.y + ((event.clientY - pan.sy) / pan.k) * s,
    });
  }

  // Hovering a symbol names its card in full in the tooltip: a label may be cut short.
  function nameUnder(event) {
    const m = mapping();
    const id = m ? nearestAt(m, canvasPoint(event)) : null;
    const text = id ? String(store.doc?.nodes?.[id]?.text ?? '').trim() : '';
    const title = text || RADAR_LABEL;
    if (canvas.title !== title) canvas.title = title;
  }

  function onUp(event) {
    if (band && event.pointerId === band.id) {
      const b = band;
      band = null;
      const m = mapping();
      if (m) {
        const r = normalizeRect(worldAt(m, { x: b.x0, y: b.y0 }), worldAt(m, { x: b.x1, y: b.y1 }));
        const list = cards()
          .list.map((c) => c.node)
          .filter(Boolean);
        const hit = nodesInRect(list, r, { sizeOf: (id) => renderer.measure(id) });
        store.setSelection(b.add ? [...new Set([...(store.selection ?? []), ...hit])] : hit);
      }
      request();
      return;
    }
    if (!pan || event.pointerId !== pan.id) return;
    const done = pan;
    pan = null;
    if (done.moved) return;
    const m = mapping();
    const id = m ? nearestAt(m, done.p) : null;
    if (id) flyTo(id);
  }

  function onCancelPointer() {
    band = null;
    pan = null;
    request();
  }

  function onKey(event) {
    // Tab moves the focus on as usual, but no board key hears it.
    if (isTabKey(event)) {
      event.stopPropagation();
      return;
    }
    if (event.ctrlKey || event.metaKey || event.altKey) return;
    const act = {
      '+': () => setZoom(zoomStep(zoom, 1)),
      '=': () => setZoom(zoomStep(zoom, 1)),
      '-': () => setZoom(zoomStep(zoom, -1)),
      _: () => setZoom(zoomStep(zoom, -1)),
      0: fitAll,
    }[event.key];
    if (!act) return;
    event.preventDefault();
    event.stopPropagation();
    act();
  }

  function onWheel(event) {
    event.preventDefault();
    event.stopPropagation();
    setZoom(zoom * Math.exp(-event.deltaY * WHEEL_K));
  }

  // ------------------------------------------------------------ the grip
  function onGripDown(event) {
    if (event.button !== 0) return;
    event.preventDefault();
    event.stopPropagation();
    grip = { id: event.pointerId, sx: event.clientX, sy: event.clientY, start: { ...size } };
    try {
      gripEl.setPointerCapture(event.pointerId);
    } catch {
      // see onDown
    }
  }
  function onGripMove(event) {
    if (!grip || event.pointerId !== grip.id) return;
    applySize({ w: grip.start.w - (event.clientX - grip.sx), h: grip.start.h - (event.clientY - grip.sy) }, false);
  }
  function onGripUp(event) {
    if (!grip || event.pointerId !== grip.id) return;
    grip = null;
    applySize(size, true);
  }
  function onGripKey(event) {
    const d = {
      ArrowLeft: [KEY_STEP, 0],
      ArrowUp: [0, KEY_STEP],
      ArrowRight: [-KEY_STEP, 0],
      ArrowDown: [0, -KEY_STEP],
    }[event.key];
    if (!d) return;
    event.preventDefault();
    event.stopPropagation();
    applySize({ w: size.w + d[0], h: size.h + d[1] }, true);
  }

  const listeners = [
    [canvas, 'pointerdown', onDown],
    [canvas, 'pointermove', onMove],
    [canvas, 'pointerup', onUp],
    [canvas, 'pointercancel', onCancelPointer],
    [
      canvas,
      'lostpointercapture',
      (event) => (pan?.id === event.pointerId || band?.id === event.pointerId) && onCancelPointer(),
    ],
    [canvas, 'keydown', onKey],
    [el, 'wheel', onWheel, { passive: false }],
    [gripEl, 'pointerdown', onGripDown],
    [gripEl, 'pointermove', onGripMove],
    [gripEl, 'pointerup', onGripUp],
    [gripEl, 'pointercancel', onGripUp],
    [gripEl, 'keydown', onGripKey],
    [buttons['zoom-in'], 'click', () => setZoom(zoomStep(zoom, 1))],
    [buttons['zoom-out'], 'click', () => setZoom(zoomStep(zoom, -1))],
    [buttons.fit, 'click', fitAll],
    [
      buttons.light,
      'click',
      () => {
        lightOn = !lightOn;
        buttons.light.setAttribute('aria-pressed', String(lightOn));
        stored.light.write(lightOn ? 'on' : 'off');
      },
    ],
  ];
  for (const [target, type, fn, opts] of listeners) target.addEventListener(type, fn, opts);
  // Pressing a control never reaches the canvas, so it never starts a pan.
  column.addEventListener('pointerdown', (event) => event.stopPropagation());
  const offs = [
    store.on('change', () => {
      cache = null;
      request();
    }),
    ...['camera', 'selection', 'chrome-layout'].map((name) => store.on(name, request)),
  ];
  const unregister = registerRadarDrop({
    mapping,
    canvasBox: () => canvas.getBoundingClientRect(),
    carry(marker) {
      carried =
        marker && finite(marker.x) && finite(marker.y)
          ? { x: marker.x, y: marker.y, root: marker.root === true, count: finite(marker.count) ? marker.count : 1 }
          : null;
      request();
    },
  });
  paintZoomButtons();
  layout?.setSize?.('radar', size);

  return {
    el,
    grip: gripEl,
    fit: buttons.fit,
    zoomIn: buttons['zoom-in'],
    zoomOut: buttons['zoom-out'],
    light: buttons.light,
    canvas,
    setOpen,
    restore: () => (stored.open.read() ? setOpen(true, { persist: false }) : open),
    toggle: () => setOpen(!open),
    isOpen: () => open,
    size: () => ({ ...size }),
    resizeTo: (next) => applySize(next, true),
    zoom: () => zoom,
    zoomCeiling: () => RADAR_NODE_ZOOM,
    setZoom,
    fitAll,
    mapping,
    // What each symbol reads, by card: {id, label}.
    labels: () => cards().list.map((c) => ({ id: c.id, label: c.label })),
    drawNow: draw,
    teardown() {
      for (const [target, type, fn, opts] of listeners) target.removeEventListener(type, fn, opts);
      offs.forEach((off) => off?.());
      unregister();
      if (frame !== null) win.cancelAnimationFrame(frame);
      frame = null;
      el.remove();
    },
  };
}
