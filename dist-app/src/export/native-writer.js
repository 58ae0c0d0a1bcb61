// The desktop page's export writer: every export goes through the system save dialog and the
// native byte copy instead of a browser download.
import { setExportWriter } from './core.js';
import { canSaveCopy, saveCopyAs } from '../save-copy.js';

// A multiple of three, so no slice but the last carries padding and the pieces join into the
// encoding of the whole.
export const ENCODE_SLICE = 32760;

export function base64Slices(bytes) {
  const encode = globalThis.btoa;
  if (typeof encode !== 'function')
    throw new Error('This build cannot encode a file for saving, so nothing was written.');
  const pieces = [];
  for (let at = 0; at < bytes.length; at += ENCODE_SLICE) {
    pieces.push(encode(String.fromCharCode.apply(null, bytes.subarray(at, at + ENCODE_SLICE))));
  }
  return pieces.join('');
}

export async function nativeExportWriter(blob, name) {
  const bytes = new Uint8Array(await blob.arrayBuffer());
  const receipt = await saveCopyAs({ base64: base64Slices(bytes) }, name);
  if (receipt === null || receipt === undefined) return { name, bytes: blob.size, via: 'cancelled' };
  return { name, bytes: blob.size, via: 'saved', path: typeof receipt.path === 'string' ? receipt.path : '' };
}

export function installNativeExportWriter() {
  if (!canSaveCopy()) return false;
  setExportWriter(nativeExportWriter);
  return true;
}
