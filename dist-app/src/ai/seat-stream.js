// A seat's open turn as the native side tells it between polls: batches of pieces under one event
// per seat ("acp_stream", "resident_stream"): text, tool calls and permission questions to show,
// and for the ACP seat the turn's and the connection's end.
import { nativeBridge } from '../app/native-bridge.js';

// The pieces a conversation shows; the others are the seat's own business.
const SHOWN_KINDS = new Set(['text', 'tool', 'permission']);

export function shownPieces(batch) {
  const pieces = Array.isArray(batch?.pieces) ? batch.pieces : [];
  return pieces.filter((p) => p && SHOWN_KINDS.has(p.k));
}

function nativeListen() {
  const b = nativeBridge();
  return b && typeof b.listen === 'function' ? (event, fn) => b.listen(event, fn) : null;
}

// Calls `onBatch` with every batch of `event` until the answered function is called. `listen`
// stands in for the window's bridge (tests); without it and without a desktop nothing is heard.
export function listenForBatches(event, onBatch, { listen, desktop } = {}) {
  const on = listen ?? (desktop ? nativeListen() : null);
  let off = null;
  let dead = false;
  Promise.resolve(
    on?.(event, (message) => {
      const batch = message?.payload ?? message;
      if (!dead && batch && typeof batch === 'object') onBatch(batch);
    }),
  )
    .then((got) => {
      if (typeof got !== 'function') return;
      if (dead) got();
      else off = got;
    })
    .catch(() => {});
  return () => {
    dead = true;
    off?.();
    off = null;
  };
}
