// What the voice card's own buttons and drops do: record into the card (the transport's record
// button starts and stops it), import or drop an audio file, and take the recording off after
// asking. Each is handed the interior's state record; the card is built anew after a change.

import { formatCombo, platformIsMac } from '../../shortcut/shortcut-combo.js';
import { playCue } from '../../voice/index.js';
import { attachClip, detachClip } from '../../voice/notes.js';
import { durationLabel } from '../media-dom.js';
import { paint } from './paint.js';

export const REPAINT_MS = 200;

export function deleteBody(node) {
  const name = String(node?.text ?? '') || 'this note';
  return [
    durationLabel(node?.payload?.durationMs),
    'of audio comes off',
    `"${name}".`,
    'The note and anything written in its Content stay.',
    formatCombo('Ctrl/Cmd+Z', platformIsMac(globalThis.navigator)),
    'puts the audio back.',
  ].join(' ');
}

// The card's interior is built anew from the card as it now stands (the media layer hands in how).
const rebuild = (a) => a.ctx.rebuild?.();

export function endTick(a) {
  clearInterval(a.tick);
  a.tick = null;
}

export async function startRecording(a) {
  a.recordWhy = '';
  try {
    await a.recorder.start();
  } catch (err) {
    a.recordWhy = err?.message ?? String(err);
    paint(a);
    return;
  }
  a.recording = true;
  playCue('record-start');
  endTick(a);
  a.tick = setInterval(() => paint(a), REPAINT_MS);
  paint(a);
}

export async function stopRecording(a) {
  a.recording = false;
  endTick(a);
  playCue('record-stop');
  paint(a);
  let receipt;
  try {
    receipt = await a.recorder.stop();
  } catch (err) {
    a.recordWhy = err?.message ?? String(err);
    paint(a);
    return;
  }
  if (!receipt?.assetRef) a.recordWhy = 'Nothing was captured, so no audio was kept.';
  else if (!attachClip(a.store, a.id, receipt))
    a.recordWhy = 'The clip was recorded but could not be placed on this node.';
  else return rebuild(a);
  paint(a);
}

export async function importFile(a) {
  try {
    await a.ctx.chooseSource?.('voice');
  } finally {
    rebuild(a);
  }
}

async function dropFile(a, file) {
  try {
    await a.ctx.acceptDrop?.(file);
  } finally {
    rebuild(a);
  }
}

export async function removeClip(a) {
  const { store, id } = a;
  const yes = await new Promise((resolve) =>
    store.emit('confirm-request', {
      title: 'Delete this recording?',
      body: deleteBody(store.doc?.nodes?.[id] ?? a.node),
      danger: true,
      resolve,
    }),
  );
  if (!yes) return;
  if (!detachClip(store, id)) {
    a.recordWhy = 'That recording could not be removed from this node.';
    paint(a);
    return;
  }
  rebuild(a);
}

// An audio file dropped on the card goes into it; gives the function that stops listening.
export function listenDrops(a) {
  const cardEl = a.ctx.cardEl;
  const onDragOver = (e) => {
    if (!e.dataTransfer?.types?.includes('Files')) return;
    e.preventDefault();
    cardEl?.classList.add('is-over');
  };
  const onDragLeave = () => cardEl?.classList.remove('is-over');
  const onDrop = (e) => {
    cardEl?.classList.remove('is-over');
    const file = e.dataTransfer?.files?.[0];
    if (!file) return;
    e.preventDefault();
    e.stopPropagation();
    dropFile(a, file);
  };
  cardEl?.addEventListener('dragover', onDragOver);
  cardEl?.addEventListener('dragleave', onDragLeave);
  cardEl?.addEventListener('drop', onDrop);
  return () => {
    cardEl?.removeEventListener('dragover', onDragOver);
    cardEl?.removeEventListener('dragleave', onDragLeave);
    cardEl?.removeEventListener('drop', onDrop);
    cardEl?.classList.remove('is-over');
  };
}
