// Base64 of bytes for the native side's commands that take bytes as text (the media store, a
// copy saved through the system dialog). A payload larger than a slice is encoded off the page's
// thread (base64-worker.js) into a Blob, which the bridge sends as it is, so the page's thread is
// never held by the encoding however large the file; without workers it is encoded a slice at a
// time, giving the thread back between slices.

// A multiple of three, so no slice but the last carries padding and the pieces join into the
// encoding of the whole; small enough that one slice is a short task.
export const ENCODE_SLICE = 3 * 256 * 1024;
// btoa takes a string of bytes; String.fromCharCode takes this many at a time.
const CHARS_AT_ONCE = 32766;

export function base64OfBytes(bytes) {
  if (typeof bytes.toBase64 === 'function') return bytes.toBase64();
  const encode = globalThis.btoa;
  if (typeof encode !== 'function') throw new Error('This page cannot encode bytes for the native side.');
  const pieces = [];
  for (let at = 0; at < bytes.length; at += CHARS_AT_ONCE) {
    pieces.push(encode(String.fromCharCode.apply(null, bytes.subarray(at, at + CHARS_AT_ONCE))));
  }
  return pieces.join('');
}

const isBlob = (v) => typeof Blob === 'function' && v instanceof Blob;
const viewOf = (v) =>
  v instanceof ArrayBuffer ? new Uint8Array(v) : new Uint8Array(v.buffer, v.byteOffset, v.byteLength);

let worker = null;
let nextId = 1;
const waiting = new Map();

function encoder() {
  if (worker !== null || typeof Worker !== 'function') return worker;
  try {
    worker = new Worker(new URL('./base64-worker.js', import.meta.url), { type: 'module' });
  } catch {
    worker = null;
    return null;
  }
  worker.onmessage = ({ data }) => {
    const pending = waiting.get(data?.id);
    if (!pending) return;
    waiting.delete(data.id);
    if (data.error !== undefined) pending.reject(new Error(data.error));
    else pending.resolve(data.blob);
  };
  worker.onerror = (event) => {
    // A worker that cannot run leaves the encoding to the slices on this thread.
    event.preventDefault?.();
    for (const pending of waiting.values()) pending.fallback();
    waiting.clear();
    worker = null;
  };
  return worker;
}

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

async function inSlices(blob) {
  const parts = [];
  for (let at = 0; at < blob.size; at += ENCODE_SLICE) {
    parts.push(base64OfBytes(new Uint8Array(await blob.slice(at, at + ENCODE_SLICE).arrayBuffer())));
    await nextTask();
  }
  return new Blob(parts, { type: 'text/plain' });
}

// The Base64 of `input` (a Blob, an ArrayBuffer or a view): a string when it is small, else a
// Blob of the text, made without holding the page's thread.
export async function base64Of(input) {
  const size = isBlob(input) ? input.size : input.byteLength;
  if (size <= ENCODE_SLICE) {
    return base64OfBytes(isBlob(input) ? new Uint8Array(await input.arrayBuffer()) : viewOf(input));
  }
  const blob = isBlob(input) ? input : new Blob([viewOf(input)]);
  const w = encoder();
  if (w === null) return inSlices(blob);
  return new Promise((resolve, reject) => {
    const id = nextId++;
    waiting.set(id, { resolve, reject, fallback: () => inSlices(blob).then(resolve, reject) });
    w.postMessage({ id, blob });
  });
}
