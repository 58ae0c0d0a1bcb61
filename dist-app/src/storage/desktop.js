// The page's one way to the native side for storage: a named command through the window
// shell's bridge. Without the bridge (a plain browser) every call is refused in words.
import { nativeBridge } from '../app/native-bridge.js';

export const IS_DESKTOP = nativeBridge() !== null;

export function callNative(command, args) {
  const b = nativeBridge();
  if (!b) return Promise.reject(new Error(`Vantrel cannot reach its own desktop half to run ${command}.`));
  try {
    return Promise.resolve(b.invoke(command, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

// The words of a refusal as the bridge hands it over: a sentence, a {code, sentence} object,
// an Error, or anything else.
export function refusalText(error) {
  if (typeof error === 'string') return error;
  if (error && typeof error === 'object') {
    if (typeof error.sentence === 'string' && error.sentence !== '') return error.sentence;
    if (typeof error.message === 'string' && error.message !== '') return error.message;
  }
  try {
    return String(error);
  } catch {
    return 'an unreadable refusal';
  }
}
