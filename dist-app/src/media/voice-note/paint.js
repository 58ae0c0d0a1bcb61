// Painting the voice card's interior: the title and tools placed in the card's strip, and each
// button's state and words from what the card holds and what is under way.

import { recordingAvailable } from '../../voice/recorder.js';
import { cardStrip, cardTitle } from '../media-dom.js';

export function hasClip(payload) {
  return Boolean(payload?.assetRef) || Boolean(payload?.src);
}

function setTitle(el, text) {
  el.title = text;
  el.setAttribute('aria-label', text);
}

export function placeInStrip(a) {
  const { title, tools } = a;
  title.textContent = cardTitle(a.node.text);
  const strip = cardStrip(a.ctx.cardEl);
  if (!strip) return;
  const before = strip.querySelector('.node-chevron');
  if (title.parentNode !== strip) strip.insertBefore(title, before);
  if (tools.parentNode !== strip) strip.insertBefore(tools, before);
}

export function paint(a) {
  const { buttons, transport, payload } = a;
  const has = hasClip(payload);
  transport.setIdle(!has);
  transport.setRecording(a.recording);
  buttons.import.disabled = a.recording;
  setTitle(buttons.import, 'Import an audio file from this computer');
  buttons.export.disabled = !has || a.exporting;
  setTitle(
    buttons.export,
    has
      ? 'Export mp3 — writes this clip to your Downloads folder and opens it'
      : 'Export mp3 — there is nothing recorded yet',
  );
  buttons.transcribe.disabled = !has || a.writing;
  setTitle(
    buttons.transcribe,
    !has
      ? 'Transcribe — there is nothing recorded yet'
      : String(payload.transcript ?? '').trim()
        ? 'Transcribe again — the new text is added under what is already in Content'
        : 'Transcribe — writes the words into this note’s Content',
  );
  buttons.delete.disabled = !has || a.recording;
  setTitle(
    buttons.delete,
    has ? 'Delete this recording — the note itself stays' : 'Delete this recording — there is nothing recorded yet',
  );
  a.problem.set(
    a.recordWhy ||
      a.sourceWhy ||
      (!has && !recordingAvailable() ? 'Recording needs the desktop build. Import an audio file instead.' : ''),
  );
}
