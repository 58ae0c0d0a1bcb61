// Copies between the board and places the user picked: the save and open dialogs and the native
// commands that write or read there. Without the native bridge (a plain browser) each call is
// refused in words and callers write through the export writer instead.
import { folderOf, readSaveFolder, setSaveFolder } from './save-folder.js';
import { nativeBridge } from '../app/native-bridge.js';

// The function that reaches the native side, or null when the page runs without it.
export function nativeInvoke() {
  const b = nativeBridge();
  return b ? (command, args) => b.invoke(command, args) : null;
}

// The native rejection's own words, else its message, else `fallback`.
export function rejectionError(rejection, fallback) {
  if (typeof rejection === 'string' && rejection !== '') return new Error(rejection);
  if (rejection && typeof rejection === 'object') {
    if (typeof rejection.sentence === 'string' && rejection.sentence !== '') return new Error(rejection.sentence);
    if (typeof rejection.message === 'string' && rejection.message !== '') return new Error(rejection.message);
  }
  return new Error(fallback);
}

async function call(command, args, fallback) {
  try {
    return await nativeInvoke()(command, args);
  } catch (rejection) {
    throw rejectionError(rejection, fallback);
  }
}

const trimmedPath = (answer) => (typeof answer === 'string' && answer.trim() !== '' ? answer.trim() : null);

// The save dialog; a chosen folder is remembered before anything is written, so the next dialog
// opens there even when the write fails. Null when the user cancelled.
async function chooseSavePath(suggestedName, fallback) {
  const path = trimmedPath(await call('choose_save_path', { suggestedName, startDir: readSaveFolder() }, fallback));
  if (path === null) return null;
  const folder = folderOf(path);
  if (folder !== null) setSaveFolder(folder);
  return path;
}

export function canSaveCopy() {
  return nativeInvoke() !== null;
}

export function splitDataUri(href) {
  const m = /^data:([^,]*?);base64,(.*)$/is.exec(typeof href === 'string' ? href.trim() : '');
  if (!m) return null;
  const base64 = m[2].replace(/\s+/g, '');
  if (base64 === '') return null;
  return { mime: m[1].split(';')[0].trim().toLowerCase(), base64 };
}

// Answers the copy receipt {path, byteLength}, or null when the dialog was cancelled.
export async function saveCopyAs(source, suggestedName) {
  if (!canSaveCopy())
    throw new Error('Choosing where a file goes needs the desktop build; a browser has no save picker to open.');
  const name = typeof suggestedName === 'string' && suggestedName.trim() !== '' ? suggestedName.trim() : 'attachment';
  const ref = source?.ref ? String(source.ref) : '';
  // A Base64 text, or the bytes themselves (a Blob), which the bridge carries as they are.
  const given = source?.base64;
  const base64 = typeof given === 'string' || (typeof Blob === 'function' && given instanceof Blob) ? given : '';
  if (ref === '' && (base64 === '' || base64.size === 0)) throw new Error('There was nothing to copy.');
  const fallback = 'That copy could not be written.';
  const path = await chooseSavePath(name, fallback);
  if (path === null) return null;
  return ref !== ''
    ? call('save_asset_copy', { assetRef: ref, path }, fallback)
    : call('save_bytes_copy', { base64, path }, fallback);
}

export async function saveArchiveAs(entries, suggestedName) {
  if (!canSaveCopy())
    throw new Error('Writing an archive of your files needs the desktop build; a browser has no save picker to open.');
  if (!Array.isArray(entries) || entries.length === 0) throw new Error('There was nothing to put in the archive.');
  const name = typeof suggestedName === 'string' && suggestedName.trim() !== '' ? suggestedName.trim() : 'archive';
  const fallback = 'That archive could not be written.';
  const path = await chooseSavePath(name, fallback);
  if (path === null) return null;
  const answer = await call('write_archive_copy', { path, entries }, fallback);
  return { ...(answer && typeof answer === 'object' ? answer : {}), path: answer?.path ?? path };
}

export async function chooseBoardToOpen() {
  if (!nativeInvoke())
    throw new Error('Choosing a board file needs the desktop build; a browser has no open picker to open.');
  const path = trimmedPath(
    await call('choose_board_to_open', { startDir: readSaveFolder() }, 'That board could not be chosen.'),
  );
  // The folder a board was opened from is the last folder used, as a save's is.
  const folder = folderOf(path);
  if (folder !== null) setSaveFolder(folder);
  return path;
}

export async function readChosenText(path) {
  if (!nativeInvoke()) throw new Error('Reading a board file by path needs the desktop build.');
  return call('read_chosen_text', { path: String(path) }, 'That board file could not be read.');
}

export async function readArchiveHead(path) {
  if (!nativeInvoke()) throw new Error('Opening a bundle without reading it into memory needs the desktop build.');
  return call('read_bundle_head', { path: String(path) }, 'That bundle could not be read.');
}

export async function restoreArchiveAssets(path) {
  if (!nativeInvoke())
    throw new Error("Restoring a bundle's files without reading them into memory needs the desktop build.");
  return call('restore_bundle_assets', { path: String(path) }, 'That bundle could not be read.');
}

// Writes an archive to a path the save dialog already answered in this session (a bundle planned
// again after a file vanished goes to the same place without asking twice).
export async function writeArchiveCopy(path, entries) {
  if (!nativeInvoke())
    throw new Error('Writing an archive of your files needs the desktop build; a browser has no save picker to open.');
  return call('write_archive_copy', { path: String(path).trim(), entries }, 'That archive could not be written.');
}
