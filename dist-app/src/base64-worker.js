// Encodes a file (a Blob) as Base64 off the page's thread, slice by slice, into a Blob of the
// text: the page never holds the file's bytes or its text at once, and never waits on them.
// A message {id, blob} is answered {id, blob} (the text as a Blob) or {id, error}.
import { base64OfBytes, ENCODE_SLICE } from './base64-text.js';

// The text is gathered into the Blob every so often, so the strings held at once stay small.
const GATHER_CHARS = 16 * 1024 * 1024;

self.onmessage = async ({ data }) => {
  const { id, blob } = data ?? {};
  try {
    let gathered = new Blob([]);
    let parts = [];
    let held = 0;
    for (let at = 0; at < blob.size; at += ENCODE_SLICE) {
      const text = base64OfBytes(new Uint8Array(await blob.slice(at, at + ENCODE_SLICE).arrayBuffer()));
      parts.push(text);
      held += text.length;
      if (held >= GATHER_CHARS) {
        gathered = new Blob([gathered, ...parts]);
        parts = [];
        held = 0;
      }
    }
    self.postMessage({ id, blob: new Blob([gathered, ...parts], { type: 'text/plain' }) });
  } catch (error) {
    self.postMessage({ id, error: String(error?.message ?? error) });
  }
};
