// The frame's saving and leaving: saving under the board's name, going back to the picker, the
// quick export, and the save after a theme or brightness pick. Each function takes the frame's
// record (chrome.js).

import { UNTITLED } from './chrome-topbar.js';
import { saveProjectSettled, exportDoc } from '../storage/projects.js';
import { saveFailureNotice } from '../storage/save-words.js';
import { messageOf } from '../app/registry.js';
import { notice, confirm } from './chrome-notices.js';

export function boardName(f) {
  return f.topbar.nameField.value.trim() || UNTITLED;
}

export async function saveUnder(f, name, successText) {
  const result = await saveProjectSettled(f.store.doc, name);
  if (!result.ok) {
    notice(saveFailureNotice(result.message, result.outcome, name), 'bad');
    return false;
  }
  f.store.emit('saved', { at: new Date().toISOString() });
  notice(successText, 'ok');
  return true;
}

// The name goes into the board as a change of its own before it is saved: written only into
// the file, it would be put back by the undo of any later change to the board's settings.
export function renameBoard(f, text) {
  const { store, topbar } = f;
  const name = String(text ?? '').trim() || UNTITLED;
  topbar.nameField.value = name;
  if (store.doc?.settings?.name !== name) {
    store.mutate('rename the board', (d) => {
      d.settings.name = name;
    });
  }
  return saveUnder(f, name, 'Renamed');
}

export async function leaveForPicker(f) {
  if (typeof f.onBackToPicker !== 'function') return;
  let outcome;
  try {
    outcome = await f.onBackToPicker();
  } catch (error) {
    outcome = { ok: false, message: messageOf(error, 'Something went wrong.') };
  }
  // A leave that could not save stays on the board and says why.
  if (outcome && outcome.ok === false)
    notice(outcome.message || 'This board could not be saved, so it stays open.', 'bad');
}

export async function askBackToPicker(f) {
  const yes = await confirm({
    title: 'Back to projects?',
    body: 'This board is saved. You will return to the project picker.',
    okLabel: 'Go back',
  });
  if (yes) await leaveForPicker(f);
}

export async function exportBoard(f) {
  const name = boardName(f);
  try {
    const receipt = await exportDoc(f.store.doc, name);
    if (
      !receipt ||
      receipt.cancelled === true ||
      receipt.via === 'cancelled' ||
      receipt.via === 'print' ||
      receipt.via === 'printer'
    )
      return;
    notice(receipt.path ? `Board exported to ${receipt.path}` : 'Board exported', 'ok');
  } catch (error) {
    notice(error?.message || 'That export could not be written.', 'bad');
  }
}

export function saveTheme(f, what) {
  return saveProjectSettled(f.store.doc, boardName(f)).then((r) => {
    if (!r.ok)
      notice(
        r.message ? saveFailureNotice(r.message, r.outcome, boardName(f)) : `The ${what} could not be saved.`,
        'bad',
      );
  });
}
