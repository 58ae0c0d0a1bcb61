// The desktop page's export writer: every export goes through the system save dialog and the
// native byte copy instead of a browser download.
import { setExportWriter } from './core.js';
import { canSaveCopy, saveCopyAs } from '../save-copy.js';
import { base64Of } from '../base64-text.js';

// The export's bytes go as their Base64, encoded off the page's thread when they are many.
export async function nativeExportWriter(blob, name) {
  const receipt = await saveCopyAs({ base64: await base64Of(blob) }, name);
  if (receipt === null || receipt === undefined) return { name, bytes: blob.size, via: 'cancelled' };
  return { name, bytes: blob.size, via: 'saved', path: typeof receipt.path === 'string' ? receipt.path : '' };
}

export function installNativeExportWriter() {
  if (!canSaveCopy()) return false;
  setExportWriter(nativeExportWriter);
  return true;
}
