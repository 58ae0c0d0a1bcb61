// The board's notices and confirmations: the frame's own, loaded when first needed; until they
// load (or when they cannot), notices go to the console.

import { logLine } from '../../app/registry.js';

let frameModule = null;
export const frame = () => (frameModule ??= import('../../chrome/chrome-notices.js').catch(() => null));

export function notify(text, kind) {
  frame().then((m) => {
    if (m?.notice) m.notice(text, kind);
    else logLine('warn', [text]);
  });
}

export async function confirmAction(title, body, danger, okLabel) {
  const m = await frame();
  if (!m?.confirm) return false;
  try {
    return Boolean(await m.confirm({ title, body, danger, okLabel }));
  } catch {
    return false;
  }
}

export const has = (doc, id) => typeof id === 'string' && Object.hasOwn(doc?.nodes ?? {}, id);
