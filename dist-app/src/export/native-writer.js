// The desktop page's export writer: every export goes through the system save dialog and the
// native byte copy instead of a browser download.
import { setExportWriter } from './core.js';
import { canSaveCopy, saveCopyAs } from '../storage/save-copy.js';

// The export's bytes go as they are: the bridge carries bytes for the copy's Base64 argument
// unencoded, so the page's thread never encodes them.
export async function nativeExportWriter(blob, name) {
  const receipt = await saveCopyAs({ base64: blob }, name);
  if (receipt === null || receipt === undefined) return { name, bytes: blob.size, via: 'cancelled' };
  return { name, bytes: blob.size, via: 'saved', path: typeof receipt.path === 'string' ? receipt.path : '' };
}

export function installNativeExportWriter() {
  if (!canSaveCopy()) return false;
  setExportWriter(nativeExportWriter);
  return true;
}
