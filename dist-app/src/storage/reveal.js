// Shows a saved file in the system file manager, when the page runs inside the shell.
import { nativeInvoke, rejectionError } from './save-copy.js';

export function canReveal() {
  return nativeInvoke() !== null;
}

export async function revealPath(path) {
  const target = typeof path === 'string' ? path.trim() : '';
  if (target === '') throw new Error('There is no path to show.');
  const invoke = nativeInvoke();
  if (!invoke)
    throw new Error('Showing a file in its folder needs the desktop build; a browser has no file manager to open.');
  try {
    return await invoke('reveal_in_folder', { path: target });
  } catch (rejection) {
    throw rejectionError(rejection, 'That file could not be shown.');
  }
}
