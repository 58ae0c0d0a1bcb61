// A still for a clip that has none: made only when the page is idle, from clips of at most
// 96 MiB, at most once per card between board changes, and stored as a PNG picture.
import * as mediaStore from './media-store.js';
import { isAssetRef } from './media-kinds.js';

export const POSTER_MAX_BYTES = 100663296;
export const POSTER_EDGE = 480;
export const POSTER_MS = 8000;
const FRAME_RETRY_MS = 100;

const tried = new Set();
const running = new Map(); // nodeId -> cancel

function whenIdle(fn) {
  if (typeof globalThis.requestIdleCallback === 'function') {
    const h = requestIdleCallback(fn, { timeout: 2000 });
    return () => cancelIdleCallback(h);
  }
  const t = setTimeout(fn, 120);
  return () => clearTimeout(t);
}

function frameOf(video) {
  const w = video.videoWidth;
  const h = video.videoHeight;
  if (!w || !h) return null;
  const k = Math.min(1, POSTER_EDGE / Math.max(w, h));
  const canvas = document.createElement('canvas');
  canvas.width = Math.max(1, Math.round(w * k));
  canvas.height = Math.max(1, Math.round(h * k));
  const ctx = canvas.getContext('2d');
  ctx.drawImage(video, 0, 0, canvas.width, canvas.height);
  let data;
  try {
    data = ctx.getImageData(0, 0, canvas.width, canvas.height).data;
  } catch {
    return null; // a tainted frame cannot be read, so it cannot be stored either
  }
  let seen = false;
  for (let i = 3; i < data.length; i += 4) {
    if (data[i] !== 0) {
      seen = true;
      break;
    }
  }
  return seen ? canvas : null;
}

function stillFrom(url) {
  return new Promise((resolve) => {
    const video = document.createElement('video');
    video.muted = true;
    video.playsInline = true;
    // An http address, the shell's own loopback stream included, is another origin: read
    // anonymously (the stream answers for the page's origin), or its frame could not be kept.
    const remote = /^https?:/i.test(url);
    video.preload = remote ? 'metadata' : 'auto';
    if (remote) video.crossOrigin = 'anonymous';
    let done = false;
    let again = 0;
    let taking = false;
    const finish = (blob) => {
      if (done) return;
      done = true;
      clearTimeout(timer);
      clearTimeout(again);
      video.removeAttribute('src');
      video.load();
      resolve(blob);
    };
    const timer = setTimeout(() => finish(null), POSTER_MS);
    // A frame can be announced before it is painted, and no later event need follow it, so an
    // unreadable frame is looked at again shortly, until the time-out.
    const tryFrame = () => {
      if (done || taking || video.readyState < 2) return;
      const canvas = frameOf(video);
      if (canvas) {
        taking = true;
        clearTimeout(again);
        canvas.toBlob((b) => finish(b), 'image/png');
      } else if (!again) {
        again = setTimeout(() => {
          again = 0;
          tryFrame();
        }, FRAME_RETRY_MS);
      }
    };
    video.addEventListener('loadedmetadata', () => {
      const d = Number.isFinite(video.duration) ? video.duration : 0;
      video.currentTime = Math.min(0.3, d / 10);
    });
    for (const ev of ['seeked', 'loadeddata', 'canplay']) video.addEventListener(ev, tryFrame);
    video.addEventListener('error', () => finish(null));
    video.src = url;
  });
}

export function ensurePoster(store, node, url, { storeModule = mediaStore } = {}) {
  const id = node?.id;
  const p = node?.payload ?? {};
  if (!id || !url || p.poster || tried.has(id) || (Number(p.bytes) || 0) > POSTER_MAX_BYTES) return false;
  tried.add(id);
  let cancelled = false;
  const stopIdle = whenIdle(async () => {
    const blob = await stillFrom(url);
    if (cancelled || !blob) return running.delete(id);
    const receipt = await storeModule.putBytes(new Uint8Array(await blob.arrayBuffer()), 'image/png');
    running.delete(id);
    if (cancelled || !receipt?.ok || !isAssetRef(receipt.ref)) return;
    const live = store.doc.nodes?.[id];
    if (!live || live.type !== 'video' || live.payload?.poster) return;
    // The still is the app's own work, not the person's: it is saved with the board but is no
    // undo step (undo would otherwise take back something nobody did).
    store.rebase(
      'video poster',
      (doc) => {
        const card = doc.nodes[id];
        if (card?.payload && !card.payload.poster) card.payload.poster = receipt.ref;
      },
      { save: true },
    );
  });
  running.set(id, () => {
    cancelled = true;
    stopIdle();
  });
  return true;
}

// A try cut short is not a try: the card's next interior may make the still.
export function cancelPoster(nodeId) {
  const cancel = running.get(nodeId);
  if (!cancel) return;
  cancel();
  running.delete(nodeId);
  tried.delete(nodeId);
}

export function cancelAllPosters() {
  for (const cancel of running.values()) cancel();
  running.clear();
  tried.clear();
}

// A board change lets every card be tried once more.
export function forgetPosterTries() {
  tried.clear();
}
