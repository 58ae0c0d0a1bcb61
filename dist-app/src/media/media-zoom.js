// The scale below which cards are simplified (the level of detail's media edge), kept in the
// application state under "mediaZoom". Read once and remembered; 0 means always in full.
import { door } from '../storage/index.js';

export const MEDIA_ZOOM_MIN = 0;
export const MEDIA_ZOOM_MAX = 0.6;
export const MEDIA_ZOOM_DEFAULT = 0.2;

let remembered = null;

export function cleanMediaZoom(value) {
  if (typeof value !== 'number' || !Number.isFinite(value)) return MEDIA_ZOOM_DEFAULT;
  return Math.round(Math.min(MEDIA_ZOOM_MAX, Math.max(MEDIA_ZOOM_MIN, value)) * 100) / 100;
}

function readStored() {
  try {
    const loaded = door().state.load();
    return loaded?.ok ? cleanMediaZoom(loaded.state?.mediaZoom) : MEDIA_ZOOM_DEFAULT;
  } catch {
    return MEDIA_ZOOM_DEFAULT;
  }
}

export function readMediaZoom() {
  if (remembered === null) remembered = readStored();
  return remembered;
}

export function setMediaZoom(scale) {
  remembered = cleanMediaZoom(scale);
  try {
    const d = door();
    const loaded = d.state.load();
    const state = loaded?.ok ? loaded.state : d.state.empty();
    d.state.save({ ...state, mediaZoom: remembered });
  } catch {
    // the remembered value still holds for this page
  }
  return remembered;
}
