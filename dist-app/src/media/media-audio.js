// The voice card's interior: record into the card or play its clip through the shared transport,
// import an audio file, write the clip's words into the card's Content, export it as an MP3 to
// Downloads, and take the recording off (the board's undo puts it back). Failures end on the
// card's problem line (recording, deletion) or as a board notice (transcription, export).
// The interior is one state record; its painting and its recording, import, drop and removal
// are in voice-note/.
import { emptyPayload, nowIso } from '../model/model.js';
import { revealPath } from '../storage/reveal.js';
import { icon } from '../chrome/chrome-icons.js';
import { routeElement } from '../voice/audio-output.js';
import { transcribeClip } from '../voice/index.js';
import { createRecorder } from '../voice/recorder.js';
import { native } from '../voice/seam.js';
import { bindSource, claimPress, problemLine } from './media-dom.js';
import { createTransport } from './media-transport.js';
import { hasClip, paint, placeInStrip } from './voice-note/paint.js';
import { endTick, importFile, listenDrops, removeClip, startRecording, stopRecording } from './voice-note/actions.js';

export { hasClip } from './voice-note/paint.js';
export { REPAINT_MS, deleteBody } from './voice-note/actions.js';

export const TRANSCRIPT_CAP = 4000;
export const TRANSCRIPT_RULE = '— Transcribed —';
// The board's cleaner keeps at most this much of a card's Content.
const BODY_CAP = 20000;

export function chatAttachmentRecord(node) {
  const p = node?.payload ?? {};
  const text = String(node?.text ?? '');
  const ms = Number(p.durationMs);
  return {
    nodeId: node?.id == null ? '' : String(node.id),
    assetRef: typeof p.assetRef === 'string' ? p.assetRef : '',
    kind: 'audio',
    mime: typeof p.mime === 'string' ? p.mime : '',
    label: text || 'voice note',
    durationMs: Number.isFinite(ms) ? ms : 0,
  };
}

export function appendTranscript(existing, text) {
  const before = String(existing ?? '').trimEnd();
  const added = String(text ?? '').trim();
  if (!added) return before;
  if (!before) return added;
  return `${before}\n\n${TRANSCRIPT_RULE}\n\n${added}`;
}

const bad = (store, text) => store.emit('notice', { text, kind: 'bad' });
const liveVoiceCard = (store, id) => {
  const node = Object.hasOwn(store.doc?.nodes ?? {}, id) ? store.doc.nodes[id] : null;
  return node?.type === 'voice' ? node : null;
};

export async function transcribeIntoContent(store, nodeId) {
  const card = liveVoiceCard(store, nodeId);
  if (!card) return null;
  let heard;
  try {
    heard = await transcribeClip(card.payload?.assetRef ?? '');
  } catch (err) {
    bad(store, err?.message || 'That clip could not be transcribed.');
    return null;
  }
  const text = String(heard ?? '')
    .replace(/\s+/g, ' ')
    .trim()
    .slice(0, TRANSCRIPT_CAP);
  if (!text) {
    bad(store, 'That clip has no speech in it, so nothing was written.');
    return null;
  }
  const live = liveVoiceCard(store, nodeId);
  if (!live) return null;
  const body = appendTranscript(live.body, text);
  // Content past the cleaner's limit would be cut away without a word: the words stay with the
  // clip instead, and the user is told.
  const full = body.length > BODY_CAP;
  store.mutate('transcribe voice note', (doc) => {
    const node = doc.nodes[nodeId];
    if (!node || node.type !== 'voice') return;
    const now = nowIso();
    if (!full) {
      node.body = body;
      node.transcribed = true;
    }
    node.payload = { ...(node.payload ?? emptyPayload('voice')), transcript: text, transcribedAt: now };
    node.updatedAt = now;
  });
  if (full) {
    bad(store, "This note's Content is full (20,000 characters), so the transcript was kept with the clip only.");
    return text;
  }
  store.setSelection([nodeId]);
  store.emit('inspector-open', {});
  store.emit('highlight', { field: 'body' });
  return text;
}

export async function exportMp3(store, node) {
  const ref = node?.payload?.assetRef;
  if (!ref) {
    bad(store, 'That clip is a link rather than stored audio, so there is nothing here to encode.');
    return null;
  }
  let written;
  try {
    written = await native.clipExportMp3(ref, String(node.text ?? '') || 'voice note');
  } catch (err) {
    bad(store, err?.message || 'That clip could not be exported.');
    return null;
  }
  const path = String(written?.path ?? '');
  let shown = true;
  try {
    await revealPath(path);
  } catch (err) {
    shown = false;
    bad(store, err?.message || 'The folder could not be opened.');
  }
  const tail = shown ? '' : ' — the file is there; its folder would not open.';
  store.emit('notice', { text: `${written?.transcoded ? 'Encoded' : 'Copied'} to ${path}${tail}`, kind: 'ok' });
  return path;
}

function actionButton(glyph) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'media-icon voice-note-action';
  b.dataset.action = glyph;
  b.append(icon(glyph, { doc: b.ownerDocument }));
  return b;
}

// The interior's state record, with the audio element, the recorder and the transport.
function makeAudioRecord(ctx) {
  const a = {
    ctx,
    store: ctx.store,
    id: ctx.node.id,
    node: ctx.node,
    payload: ctx.payload ?? ctx.node.payload ?? {},
    recording: false,
    exporting: false,
    writing: false,
    tick: null,
    recordWhy: '',
    sourceWhy: '',
    root: document.createElement('div'),
    audio: document.createElement('audio'),
  };
  a.root.className = 'media-voice';
  a.audio.preload = 'metadata';
  routeElement(a.audio);
  a.recorder = createRecorder({
    onLevel: (level) => a.transport.setRecordTick({ elapsedMs: a.recorder.elapsedMs, level }),
    onFailure: (reason) => {
      a.recording = false;
      endTick(a);
      a.recordWhy = reason;
      paint(a);
    },
  });
  a.transport = createTransport({
    media: a.audio,
    durationMs: a.payload.durationMs ?? 0,
    idle: !hasClip(a.payload),
    onRecord: () => (a.recording ? stopRecording(a) : startRecording(a)),
  });
  a.problem = problemLine(null);
  a.root.append(a.audio, a.transport.root, a.problem.el);
  return a;
}

// The title and the tools that sit in the card's strip.
function buildTools(a) {
  a.buttons = {
    transcribe: actionButton('transcribe'),
    export: actionButton('export'),
    import: actionButton('import'),
    delete: actionButton('trash'),
  };
  a.title = document.createElement('span');
  a.title.className = 'voice-note-title';
  a.tools = document.createElement('span');
  a.tools.className = 'voice-note-tools';
  a.tools.append(...Object.values(a.buttons));
  a.releases = [claimPress(a.tools), claimPress(a.title), claimPress(a.transport.root)];
}

// A button's work runs with its busy flag up, so the button is off until it is done.
async function busyWhile(a, flag, work) {
  a[flag] = true;
  paint(a);
  try {
    await work();
  } finally {
    a[flag] = false;
    paint(a);
  }
}

function wireButtons(a) {
  const { buttons, store, id } = a;
  const on = (el, fn) =>
    el.addEventListener('click', (e) => {
      e.stopPropagation();
      if (!el.disabled) fn();
    });
  on(buttons.import, () => importFile(a));
  on(buttons.delete, () => removeClip(a));
  on(buttons.transcribe, () => busyWhile(a, 'writing', () => transcribeIntoContent(store, id)));
  on(buttons.export, () => busyWhile(a, 'exporting', () => exportMp3(store, store.doc?.nodes?.[id] ?? a.node)));
}

export function createAudioInterior(ctx) {
  const a = makeAudioRecord(ctx);
  buildTools(a);
  wireButtons(a);
  const offDrops = listenDrops(a);
  const { audio, transport } = a;
  audio.addEventListener('error', () => {
    if (!audio.getAttribute('src')) return;
    a.sourceWhy = 'That clip could not be played.';
    paint(a);
  });
  const source = bindSource(a.payload, (url, reason) => {
    a.sourceWhy = reason;
    if (url) audio.src = url;
    else audio.removeAttribute('src');
    paint(a);
  });

  placeInStrip(a);
  paint(a);

  return {
    root: a.root,
    update(next, nextPayload) {
      a.node = next ?? a.node;
      a.payload = nextPayload ?? a.node.payload ?? {};
      source.refresh(a.payload);
      transport.setDuration(a.payload.durationMs ?? 0);
      placeInStrip(a);
      paint(a);
    },
    destroy() {
      endTick(a);
      a.recorder.cancel();
      source.stop();
      transport.destroy();
      audio.removeAttribute('src');
      for (const release of a.releases) release();
      offDrops();
      a.title.remove();
      a.tools.remove();
      a.root.remove();
    },
  };
}
