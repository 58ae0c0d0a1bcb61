// The voice card's interior: record into the card or play its clip through the shared transport,
// import an audio file, write the clip's words into the card's Content, export it as an MP3 to
// Downloads, and take the recording off (the board's undo puts it back). Failures end on the
// card's problem line (recording, deletion) or as a board notice (transcription, export).
import { emptyPayload, nowIso } from '../model/model.js';
import { revealPath } from '../storage/reveal.js';
import { formatCombo, platformIsMac } from '../shortcut/shortcut-combo.js';
import { icon } from '../chrome/chrome-icons.js';
import { routeElement } from '../voice/audio-output.js';
import { playCue, transcribeClip } from '../voice/index.js';
import { attachClip, detachClip } from '../voice/notes.js';
import { createRecorder, recordingAvailable } from '../voice/recorder.js';
import { native } from '../voice/seam.js';
import { bindSource, cardStrip, cardTitle, claimPress, durationLabel, problemLine } from './media-dom.js';
import { createTransport } from './media-transport.js';

export const TRANSCRIPT_CAP = 4000;
export const TRANSCRIPT_RULE = '— Transcribed —';
export const REPAINT_MS = 200;
// The board's cleaner keeps at most this much of a card's Content.
const BODY_CAP = 20000;

export function hasClip(payload) {
  return Boolean(payload?.assetRef) || Boolean(payload?.src);
}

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

function actionButton(glyph) {
  const b = document.createElement('button');
  b.type = 'button';
  b.className = 'media-icon voice-note-action';
  b.dataset.action = glyph;
  b.append(icon(glyph, { doc: b.ownerDocument }));
  return b;
}

export function createAudioInterior(ctx) {
  const { store } = ctx;
  const id = ctx.node.id;
  let node = ctx.node;
  let payload = ctx.payload ?? ctx.node.payload ?? {};
  let recording = false;
  let exporting = false;
  let writing = false;
  let tick = null;
  let recordWhy = '';
  let sourceWhy = '';

  const root = document.createElement('div');
  root.className = 'media-voice';
  const audio = document.createElement('audio');
  audio.preload = 'metadata';
  routeElement(audio);

  const recorder = createRecorder({
    onLevel: (level) => transport.setRecordTick({ elapsedMs: recorder.elapsedMs, level }),
    onFailure: (reason) => {
      recording = false;
      endTick();
      recordWhy = reason;
      paint();
    },
  });

  const transport = createTransport({
    media: audio,
    durationMs: payload.durationMs ?? 0,
    idle: !hasClip(payload),
    onRecord: () => (recording ? stopRecording() : startRecording()),
  });
  const problem = problemLine(null);
  root.append(audio, transport.root, problem.el);

  const buttons = {
    transcribe: actionButton('transcribe'),
    export: actionButton('export'),
    import: actionButton('import'),
    delete: actionButton('trash'),
  };
  const title = document.createElement('span');
  title.className = 'voice-note-title';
  const tools = document.createElement('span');
  tools.className = 'voice-note-tools';
  tools.append(...Object.values(buttons));
  const releases = [claimPress(tools), claimPress(title), claimPress(transport.root)];

  // The card's interior is built anew from the card as it now stands (the media layer hands in how).
  const rebuild = () => ctx.rebuild?.();

  function endTick() {
    clearInterval(tick);
    tick = null;
  }

  function setTitle(el, text) {
    el.title = text;
    el.setAttribute('aria-label', text);
  }

  function placeInStrip() {
    title.textContent = cardTitle(node.text);
    const strip = cardStrip(ctx.cardEl);
    if (!strip) return;
    const before = strip.querySelector('.node-chevron');
    if (title.parentNode !== strip) strip.insertBefore(title, before);
    if (tools.parentNode !== strip) strip.insertBefore(tools, before);
  }

  function paint() {
    const has = hasClip(payload);
    transport.setIdle(!has);
    transport.setRecording(recording);
    buttons.import.disabled = recording;
    setTitle(buttons.import, 'Import an audio file from this computer');
    buttons.export.disabled = !has || exporting;
    setTitle(
      buttons.export,
      has
        ? 'Export mp3 — writes this clip to your Downloads folder and opens it'
        : 'Export mp3 — there is nothing recorded yet',
    );
    buttons.transcribe.disabled = !has || writing;
    setTitle(
      buttons.transcribe,
      !has
        ? 'Transcribe — there is nothing recorded yet'
        : String(payload.transcript ?? '').trim()
          ? 'Transcribe again — the new text is added under what is already in Content'
          : 'Transcribe — writes the words into this note’s Content',
    );
    buttons.delete.disabled = !has || recording;
    setTitle(
      buttons.delete,
      has ? 'Delete this recording — the note itself stays' : 'Delete this recording — there is nothing recorded yet',
    );
    problem.set(
      recordWhy ||
        sourceWhy ||
        (!has && !recordingAvailable() ? 'Recording needs the desktop build. Import an audio file instead.' : ''),
    );
  }

  async function startRecording() {
    recordWhy = '';
    try {
      await recorder.start();
    } catch (err) {
      recordWhy = err?.message ?? String(err);
      paint();
      return;
    }
    recording = true;
    playCue('record-start');
    endTick();
    tick = setInterval(paint, REPAINT_MS);
    paint();
  }

  async function stopRecording() {
    recording = false;
    endTick();
    playCue('record-stop');
    paint();
    let receipt;
    try {
      receipt = await recorder.stop();
    } catch (err) {
      recordWhy = err?.message ?? String(err);
      paint();
      return;
    }
    if (!receipt?.assetRef) recordWhy = 'Nothing was captured, so no audio was kept.';
    else if (!attachClip(store, id, receipt)) recordWhy = 'The clip was recorded but could not be placed on this node.';
    else return rebuild();
    paint();
  }

  async function importFile() {
    try {
      await ctx.chooseSource?.('voice');
    } finally {
      rebuild();
    }
  }

  async function dropFile(file) {
    try {
      await ctx.acceptDrop?.(file);
    } finally {
      rebuild();
    }
  }

  async function remove() {
    const yes = await new Promise((resolve) =>
      store.emit('confirm-request', {
        title: 'Delete this recording?',
        body: deleteBody(store.doc?.nodes?.[id] ?? node),
        danger: true,
        resolve,
      }),
    );
    if (!yes) return;
    if (!detachClip(store, id)) {
      recordWhy = 'That recording could not be removed from this node.';
      paint();
      return;
    }
    rebuild();
  }

  const on = (el, fn) =>
    el.addEventListener('click', (e) => {
      e.stopPropagation();
      if (!el.disabled) fn();
    });
  on(buttons.import, importFile);
  on(buttons.delete, remove);
  on(buttons.transcribe, async () => {
    writing = true;
    paint();
    try {
      await transcribeIntoContent(store, id);
    } finally {
      writing = false;
      paint();
    }
  });
  on(buttons.export, async () => {
    exporting = true;
    paint();
    try {
      await exportMp3(store, store.doc?.nodes?.[id] ?? node);
    } finally {
      exporting = false;
      paint();
    }
  });

  const onDragOver = (e) => {
    if (!e.dataTransfer?.types?.includes('Files')) return;
    e.preventDefault();
    ctx.cardEl?.classList.add('is-over');
  };
  const onDragLeave = () => ctx.cardEl?.classList.remove('is-over');
  const onDrop = (e) => {
    ctx.cardEl?.classList.remove('is-over');
    const file = e.dataTransfer?.files?.[0];
    if (!file) return;
    e.preventDefault();
    e.stopPropagation();
    dropFile(file);
  };
  ctx.cardEl?.addEventListener('dragover', onDragOver);
  ctx.cardEl?.addEventListener('dragleave', onDragLeave);
  ctx.cardEl?.addEventListener('drop', onDrop);

  audio.addEventListener('error', () => {
    if (!audio.getAttribute('src')) return;
    sourceWhy = 'That clip could not be played.';
    paint();
  });
  const source = bindSource(payload, (url, reason) => {
    sourceWhy = reason;
    if (url) audio.src = url;
    else audio.removeAttribute('src');
    paint();
  });

  placeInStrip();
  paint();

  return {
    root,
    update(next, nextPayload) {
      node = next ?? node;
      payload = nextPayload ?? node.payload ?? {};
      source.refresh(payload);
      transport.setDuration(payload.durationMs ?? 0);
      placeInStrip();
      paint();
    },
    destroy() {
      endTick();
      recorder.cancel();
      source.stop();
      transport.destroy();
      audio.removeAttribute('src');
      for (const release of releases) release();
      ctx.cardEl?.removeEventListener('dragover', onDragOver);
      ctx.cardEl?.removeEventListener('dragleave', onDragLeave);
      ctx.cardEl?.removeEventListener('drop', onDrop);
      ctx.cardEl?.classList.remove('is-over');
      title.remove();
      tools.remove();
      root.remove();
    },
  };
}
