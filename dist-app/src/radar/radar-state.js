// The radar's zoom, whether it is open and its size: each change kept in the record, stored
// where it outlives the page, and drawn.
import { finite } from '../common/plain.js';
import { RADAR_MIN_ZOOM, RADAR_NODE_ZOOM, clamp, clampRadarSize } from './radar-map.js';
import { draw, request } from './radar-view.js';

export function paintZoomButtons(r) {
  const { buttons } = r.ui;
  buttons['zoom-out'].disabled = r.zoom <= RADAR_MIN_ZOOM;
  buttons['zoom-in'].disabled = r.zoom >= RADAR_NODE_ZOOM;
}

export function setZoom(r, z) {
  const next = clamp(finite(z) ? z : RADAR_MIN_ZOOM, RADAR_MIN_ZOOM, RADAR_NODE_ZOOM);
  const changed = next !== r.zoom;
  r.zoom = next;
  paintZoomButtons(r);
  if (changed) request(r);
  return changed;
}

export function fitAll(r) {
  setZoom(r, RADAR_MIN_ZOOM);
  r.renderer.fit?.();
}

export function setOpen(r, on, { persist = true } = {}) {
  r.open = Boolean(on);
  r.ui.el.hidden = !r.open;
  if (persist) r.stored.open.write(r.open ? 'open' : 'closed');
  if (!r.open) {
    setZoom(r, RADAR_MIN_ZOOM);
    r.band = null;
    r.pan = null;
    r.carried = null;
  }
  r.store.emit('radar', { open: r.open });
  if (r.open) {
    r.cache = null;
    r.layout?.setSize?.('radar', r.size);
    draw(r);
  }
  return r.open;
}

export function applySize(r, next, persist) {
  r.size = clampRadarSize(next, r.size);
  r.layout?.setSize?.('radar', r.size);
  if (persist) r.stored.size.write(JSON.stringify(r.size));
  request(r);
  return r.size;
}
