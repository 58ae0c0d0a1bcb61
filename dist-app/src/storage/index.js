// The storage door: the page's one access to stored text files (boards, the state file,
// history files), built once over one substrate. On the desktop the substrate is the native
// store folder, in a plain browser the page's own storage; when neither can be had, a
// substrate that refuses everything with the reason. The substrate is chosen when this module
// loads.

import { callNative, IS_DESKTOP } from './desktop.js';
import { loadNativeSubstrate } from './native-substrate.js';
import { createLocalSubstrate, LOCAL_PREFIX, createUnavailableSubstrate } from './local-substrate.js';
import { sweepOrphanTemps, writeSentence } from './atomic.js';
import {
  createDocument,
  adoptDocument,
  openDocument,
  forkDocument,
  saveDocument,
  saveDocumentAs,
  closeDocument,
  documentSentence,
  serialize,
} from './document.js';
import { checkDisk, raiseDisagreement, disagreementSentence, CHECK_MOMENTS } from './external.js';
import { createStateKeeper, stateSentence } from './appstate.js';
import {
  createHistoryKeeper,
  historySentence,
  historyNameFor,
  historyByteCap,
  setHistoryByteCap,
} from './history-log.js';

export { IS_DESKTOP, callNative };
export { documentSentence, serialize, writeSentence, disagreementSentence, stateSentence, historySentence };
export { historyNameFor, historyByteCap, setHistoryByteCap, CHECK_MOMENTS };
export { lockSentence } from './locks.js';
export { envelopeSentence, isIdentityId } from './envelope.js';
export { decisionSentence, applyCollisionChoice, makePendingCollision } from './open-decision.js';
export { documentNameFor, isDocumentName, isAnyChatLogName, DOCUMENT_EXTENSION } from './names.js';
export { fileDoorAvailable, chooseSaveHandle, chooseOpenHandle, createFileDoor, fileDoorSentence } from './filedoor.js';
import { messageOf } from '../app/registry.js';

const PROBE = '__probe';

// `desktop`: whether the native side is there; `load` builds the native substrate; `storage`
// answers the page's key-value storage.
export async function chooseSubstrate({
  desktop = IS_DESKTOP,
  load = loadNativeSubstrate,
  storage = () => globalThis.localStorage,
} = {}) {
  if (desktop) {
    try {
      return await load();
    } catch (error) {
      return createUnavailableSubstrate(
        `Vantrel could not open its project folder, so no board can be opened or saved: ${messageOf(error)}`,
      );
    }
  }
  try {
    const s = typeof storage === 'function' ? storage() : storage;
    if (!s || typeof s.setItem !== 'function') throw new Error('there is no local storage in this page');
    s.setItem(LOCAL_PREFIX + PROBE, '1');
    s.removeItem(LOCAL_PREFIX + PROBE);
    return createLocalSubstrate(LOCAL_PREFIX, storage);
  } catch (error) {
    return createUnavailableSubstrate(
      'This browser has local storage switched off, so Vantrel cannot save a board here. ' +
        `Nothing was created. (${messageOf(error)})`,
    );
  }
}

export function openDoor({ substrate, now } = {}) {
  const swept = sweepOrphanTemps(substrate);
  const state = createStateKeeper(substrate, { now });
  const history = createHistoryKeeper(substrate);
  return {
    kind: substrate.kind,
    substrate,
    swept,
    create: (document, keyFor) => createDocument(substrate, document, keyFor),
    adopt: (key, document) => adoptDocument(substrate, key, document),
    open: (key, lookup, parsed) => openDocument(substrate, key, lookup, parsed),
    fork: (document, forkSource, keyFor) => forkDocument(substrate, document, forkSource, keyFor),
    save: (session, document, text) => saveDocument(substrate, session, document, text),
    saveAs: (session, document, newKey) => saveDocumentAs(substrate, session, document, newKey),
    close: (session) => closeDocument(session),
    checkAt: (session, moment) => checkDisk(substrate, session, moment),
    raiseDisagreement,
    state,
    history,
  };
}

let current = openDoor({ substrate: await chooseSubstrate({ load: () => loadNativeSubstrate({ call: callNative }) }) });
globalThis.performance?.mark?.('open:door');

export function door() {
  return current;
}

export function setDoor(next) {
  current = next;
  return current;
}

// The application state as the door's keeper holds it, or null. A refused file is judged on the
// first read; the second answers the state kept in memory.
export function keptState(storage = door()) {
  let loaded = storage.state.load();
  if (!loaded?.ok) loaded = storage.state.load();
  return loaded?.ok ? loaded.state : null;
}

// Sets one key of the application state through the keeper, keeping every other key; a file
// that was refused stays as it was found. True when the keeper took it.
export function keepStateKey(key, value, storage = door()) {
  const state = keptState(storage);
  return state ? storage.state.save({ ...state, [key]: value })?.ok === true : false;
}
