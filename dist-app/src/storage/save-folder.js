// The folder of the last save, kept in the application state so the next save dialog opens
// there. Failures are silent: the dialog then just starts where the system likes.
import { door } from './index.js';
import { nativeBridge } from '../app/native-bridge.js';

const MAX_FOLDER = 4096;
const UNSET = Symbol('unset');

let held = UNSET;

export function cleanSaveFolder(value) {
  if (typeof value !== 'string') return null;
  const text = value.trim();
  if (text === '' || text.length > MAX_FOLDER || /[\u0000-\u001f]/.test(text)) return null;
  return text;
}

function loadState(storage) {
  const loaded = storage.state.load();
  return loaded?.ok ? loaded.state : null;
}

export function readSaveFolder(storage) {
  if (held !== UNSET) return held;
  try {
    held = cleanSaveFolder(loadState(storage ?? door())?.exportFolder);
  } catch {
    held = null;
  }
  return held;
}

// Only a state file that read back is rewritten: a refused one is left for its own recovery.
export function setSaveFolder(folder, storage) {
  const clean = cleanSaveFolder(folder);
  held = clean;
  try {
    const s = storage ?? door();
    const state = loadState(s);
    if (state) s.state.save({ ...state, exportFolder: clean });
  } catch {
    // Remembered for this page's life all the same.
  }
  return clean;
}

export function folderOf(path) {
  const text = typeof path === 'string' ? path.trim() : '';
  const at = Math.max(text.lastIndexOf('\\'), text.lastIndexOf('/'));
  if (at < 0) return null;
  if (at === 0) return text[0];
  const before = text.slice(0, at);
  return /^[A-Za-z]:$/.test(before) ? `${before}\\` : before;
}

// A file picked through one of the page's file fields (an import, an attachment): the window
// names it ("file_chosen") and its folder becomes the last folder used. Answers the unlisten
// function, or null without the window's bridge.
export function followChosenFiles(bridge = nativeBridge()) {
  const unlisten = bridge?.listen?.('file_chosen', ({ payload } = {}) => {
    const folder = folderOf(payload?.path);
    if (folder !== null) setSaveFolder(folder);
  });
  return typeof unlisten === 'function' ? unlisten : null;
}

// For tests: forget the value read, so the next read goes to the state again.
export function forgetSaveFolder() {
  held = UNSET;
}
