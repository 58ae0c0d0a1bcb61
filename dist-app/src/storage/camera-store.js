// Remembers the camera of each board in the app state and puts it back when the board opens.

import { door, keptState } from './index.js';
import { logLine, messageOf, recordFault } from '../app/registry.js';
import { finite } from '../common/plain.js';

export const CAMERA_SAVE_MS = 400;

export const isCamera = (c) =>
  c !== null && typeof c === 'object' && finite(c.x) && finite(c.y) && finite(c.scale) && c.scale > 0;

function identityOf(value) {
  if (typeof value === 'string') return value;
  return value && typeof value === 'object' && typeof value.id === 'string' ? value.id : '';
}

export function savedCameraFor(identity, storage = door()) {
  try {
    const state = keptState(storage);
    return state ? storage.state.cameraFor(state, identityOf(identity)) : null;
  } catch {
    return null;
  }
}

// Applied only when it would show some of the board: a camera on empty space is not restored.
export function restoreCamera({ renderer, identity, storage = door() } = {}) {
  const camera = savedCameraFor(identity, storage);
  if (!camera || typeof renderer?.setCamera !== 'function') return false;
  if (typeof renderer.cameraShows !== 'function' || !renderer.cameraShows(camera)) return false;
  renderer.setCamera(camera);
  return true;
}

export function attachCameraStore({
  store,
  identity,
  storage = door(),
  delayMs = CAMERA_SAVE_MS,
  console: say = console,
  doc = globalThis.document,
} = {}) {
  const id = identityOf(identity);
  if (!store || typeof store.on !== 'function' || !id) return () => {};
  let pending = null;
  let timer = null;
  let complained = false;

  // Said once until a save lands again; a save that threw is recorded as a fault too.
  function complain(text, error) {
    if (complained) return;
    complained = true;
    if (error === undefined) logLine('error', [text], say);
    else recordFault('camera.save', error, { line: [text], console: say });
  }

  function flush() {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (!pending) return;
    const camera = pending;
    pending = null;
    try {
      const state = keptState(storage);
      const saved = state ? storage.state.save(storage.state.setBoardCamera(state, id, camera)) : { ok: false };
      if (saved?.ok) complained = false;
      else complain('Vantrel could not save the board camera.');
    } catch (error) {
      complain(`Vantrel could not save the board camera: ${messageOf(error)}`, error);
    }
  }

  const off = store.on('camera', (camera) => {
    if (!isCamera(camera)) return;
    pending = { x: camera.x, y: camera.y, scale: camera.scale };
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(flush, delayMs);
  });
  const onHide = () => {
    if (doc?.visibilityState === 'hidden') flush();
  };
  doc?.addEventListener?.('visibilitychange', onHide);
  return () => {
    off();
    doc?.removeEventListener?.('visibilitychange', onHide);
    flush();
  };
}
