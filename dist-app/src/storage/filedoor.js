// The browser file door: a board saved straight to a file the user picked, for browsers that
// offer file pickers. Writes run one at a time, are read back, and answer the text's token; a
// checked write goes only over a file whose content this session knows.

import { tokenForText, isBlankToken } from './token.js';
import { messageOf } from '../app/registry.js';

const PICKER_TYPES = Object.freeze([{ description: 'Vantrel board', accept: { 'application/json': ['.json'] } }]);

export function fileDoorAvailable(scope = globalThis) {
  return typeof scope.showSaveFilePicker === 'function' && typeof scope.showOpenFilePicker === 'function';
}

export function suggestedFileName(name) {
  const cleaned = String(name ?? '').replace(/[^\p{L}\p{N}_. -]/gu, '_');
  return cleaned === '' ? 'board' : cleaned;
}

export async function chooseSaveHandle(suggested, scope = globalThis) {
  if (!fileDoorAvailable(scope)) throw new Error('This browser cannot save to a file directly. Use Export instead.');
  return scope.showSaveFilePicker({ suggestedName: suggestedFileName(suggested), types: PICKER_TYPES });
}

export async function chooseOpenHandle(scope = globalThis) {
  if (!fileDoorAvailable(scope)) throw new Error('This browser cannot open a file directly. Use Import instead.');
  const [handle] = await scope.showOpenFilePicker({ types: PICKER_TYPES, multiple: false });
  return handle;
}

export function createFileDoor(handle) {
  let queue = Promise.resolve();
  const oneAtATime = (work) => {
    const run = queue.then(work, work);
    queue = run.then(
      () => {},
      () => {},
    );
    return run;
  };

  async function read() {
    const file = await handle.getFile();
    return file.text();
  }

  async function stamp() {
    const file = await handle.getFile();
    return typeof file.lastModified === 'number' ? file.lastModified : null;
  }

  async function writeNow(text) {
    if (typeof handle.requestPermission === 'function') {
      const permission = await handle.requestPermission({ mode: 'readwrite' });
      if (permission !== 'granted') return { ok: false, reason: 'permission-refused' };
    }
    let stream = null;
    try {
      stream = await handle.createWritable();
      await stream.write(text);
      await stream.close();
    } catch (error) {
      if (stream) await Promise.resolve(stream.abort?.()).catch(() => {});
      return { ok: false, reason: 'write-failed', message: messageOf(error) };
    }
    const back = await read();
    if (back !== text) return { ok: false, reason: 'verification-failed' };
    return { ok: true, token: tokenForText(text) };
  }

  return {
    kind: 'file',
    name: handle.name,
    read,
    stamp,
    write: (text) => oneAtATime(() => writeNow(String(text))),
    checkedWrite: (session, text) =>
      oneAtATime(async () => {
        if (isBlankToken(session.token)) return { ok: false, reason: 'token-missing' };
        const current = await read();
        const token = tokenForText(current);
        if (token !== session.token && !session.wroteToken(token)) {
          return { ok: false, reason: 'disagreement', disk: { state: 'changed', text: current, token } };
        }
        const out = await writeNow(String(text));
        if (out.ok) session.recordWrite(out.token);
        return out;
      }),
  };
}

export function fileDoorSentence(outcome, name) {
  const reason = outcome && typeof outcome === 'object' ? outcome.reason : undefined;
  const has = typeof name === 'string' && name !== '';
  const lower = has ? name : 'that file';
  const upper = has ? name : 'That file';
  switch (reason) {
    case 'permission-refused':
      return `Vantrel does not have permission to write ${lower}, so nothing was saved.`;
    case 'write-failed':
      return `${upper} could not be written: ${outcome.message}. The previous file is intact.`;
    case 'verification-failed':
      return `${upper} was written but read back differently, so the save is not trusted.`;
    case 'token-missing':
      return 'Vantrel does not know what that file looked like, so it refused to save over it. Open it again.';
    case 'disagreement':
      return `${upper} changed outside Vantrel, so your save was refused and nothing was overwritten.`;
    default:
      return '';
  }
}
