// The media tools: a picture, clip, PDF or audio file, or a screenshot of the board, fetched or
// rendered before the wave (its preparation) and put on the board as a card inside it.
import { captureBlob } from '../../export/capture.js';
import { oneLine } from '../errors.js';
import { reachRefusal } from '../reach.js';
import { captureKey } from '../../export/capture.js';
import { messageOf } from '../../app/registry.js';
import { trimmed, own, newCard } from './common.js';
import { nameOfAddress } from './notes.js';

// ---------------------------------------------------------------- media cards

const NOT_PREPARED = {
  add_media_from_file:
    'Nothing was read from that path. A file has to be fetched before the board can hold it, and that did not happen.',
  add_media: 'Nothing was downloaded from that address, so there is nothing to put on the board.',
  screenshot_board:
    'No picture was rendered, so there is nothing to put on the board. Ask for one screenshot at a time — two identical requests in one turn share a render, and the second finds it already used.',
};

export function sourceKeyOf(entry, args) {
  if (entry.prepare === 'capture') return captureKey(args);
  if (entry.prepare === 'media-file') return `file:${String(args.path ?? '')}`;
  return `url:${String(args.url ?? '')}`;
}

export function mediaCard(name) {
  return (args, { doc, seat, prepared }) => {
    const key = sourceKeyOf(
      { prepare: name === 'screenshot_board' ? 'capture' : name === 'add_media' ? 'media-download' : 'media-file' },
      args,
    );
    const ready = prepared.get(key);
    prepared.delete(key);
    if (!ready) return { ok: false, error: NOT_PREPARED[name] };
    const parentId = trimmed(args.parentId);
    if (parentId && !own(doc.nodes, parentId))
      return { ok: false, error: `There is no node "${parentId}" to add this under.` };
    const source =
      name === 'add_media_from_file'
        ? String(args.path ?? '')
            .split(/[\\/]/)
            .pop()
        : name === 'add_media'
          ? nameOfAddress(String(args.url ?? ''))
          : '';
    const text = trimmed(args.text) || ready.name || source || ready.type;
    let node;
    try {
      node = newCard(
        doc,
        parentId || null,
        { type: ready.type, text, payload: ready.payload, body: ready.body },
        seat.renderer,
      );
    } catch {
      return { ok: false, error: 'The card could not be created.' };
    }
    if (ready.type === 'image' && ready.payload?.assetRef) {
      seat.notePicture({
        nodeId: node.id,
        assetRef: ready.payload.assetRef,
        kind: 'image',
        mime: ready.payload.mime ?? '',
        label: oneLine(text, 200) || 'picture',
      });
    }
    return {
      ok: true,
      id: node.id,
      changed: parentId ? [node.id, parentId] : [node.id],
      said: [ready.said, ready.warning].filter(Boolean).join(' '),
    };
  };
}

// ---------------------------------------------------------------- preparations (before the wave)

async function mediaModule(seat) {
  const fixed = { captureBlob, ...seat.media };
  if (fixed.importLocalFile && fixed.putBytes && fixed.payloadFor && fixed.videoEmbedUrl) return fixed;
  return {
    ...(await import('../../media/media-store.js')),
    ...(await import('../../media/media.js')),
    ...(await import('../../media/media-url.js')),
    ...fixed,
  };
}

function nodeTypeOf(kind) {
  return kind === 'audio' ? 'voice' : kind;
}

async function storedPayload(m, stored, name, url) {
  const type = nodeTypeOf(stored.kind);
  if (!['image', 'video', 'pdf', 'voice'].includes(type)) return null;
  const ref = stored.ref ?? stored.assetRef;
  const payload = await m.payloadFor(
    type,
    { ref, kind: stored.kind, mime: stored.mime, byteLength: stored.byteLength },
    name,
    url,
  );
  return { type, payload };
}

export async function runPreparation(kind, args, { seat, doc }) {
  const m = await mediaModule(seat);
  if (kind === 'media-file') {
    const refused = reachRefusal('local');
    if (refused) return refused;
    const path = String(args.path ?? '').trim();
    const got = await m.importLocalFile(path);
    if (!got || got.ok === false)
      return { ok: false, error: got?.reason ?? got?.sentence ?? 'That file could not be added.' };
    const name = path.split(/[\\/]/).pop() || path;
    const made = await storedPayload(m, got, name, null);
    if (!made) return { ok: false, error: `The board has no card that shows ${got.kind} files.` };
    return { ok: true, ...made, said: '', warning: got.warning ?? '' };
  }
  if (kind === 'media-download') {
    const refused = reachRefusal('download');
    if (refused) return refused;
    const url = String(args.url ?? '').trim();
    const text = trimmed(args.text);
    if (m.videoEmbedUrl(url)) {
      const check = m.checkMediaUrl(url);
      if (!check.ok) return { ok: false, error: check.text };
      return {
        ok: true,
        type: 'video',
        payload: m.urlPayloadFor('video', check.url, text || check.url),
        body: check.url,
        said: 'That address is a video page this app is allowed to embed, so the card holds the link and plays it in a sandboxed frame. Nothing was downloaded and no copy is stored in the board.',
        warning: '',
      };
    }
    const got = await m.importFromDownload(url);
    if (!got || got.ok === false)
      return { ok: false, error: got?.reason ?? got?.sentence ?? 'That address could not be downloaded.' };
    const finalUrl = got.finalUrl || url;
    const made = await storedPayload(m, got, text || finalUrl, null);
    if (!made) return { ok: false, error: `The board has no card that shows ${got.kind} files.` };
    const warning = [got.warning, finalUrl !== url ? `That address redirected to ${finalUrl}.` : '']
      .filter(Boolean)
      .join(' ');
    return { ok: true, ...made, said: '', warning };
  }
  // capture
  let plan;
  try {
    plan = await m.captureBlob(doc, seat.renderer?.measure, args);
  } catch (e) {
    return {
      ok: false,
      error: `The board could not be turned into a picture here — ${messageOf(e).slice(0, 200)}`,
    };
  }
  if (!plan || plan.ok === false) return plan ?? { ok: false, error: 'No picture was rendered.' };
  const bytes = new Uint8Array(await plan.blob.arrayBuffer());
  const stored = await m.putBytes(bytes, 'image/png');
  if (!stored || stored.ok === false) return { ok: false, error: stored?.reason ?? 'The picture could not be stored.' };
  let url = null;
  try {
    url = typeof URL.createObjectURL === 'function' ? URL.createObjectURL(plan.blob) : null;
  } catch {
    url = null;
  }
  try {
    const made = await storedPayload(m, { ...stored, kind: 'image' }, plan.name, url);
    if (!made)
      return { ok: false, error: 'The board has no card that shows a picture, so the screenshot had nowhere to land.' };
    return { ok: true, ...made, name: plan.name, said: plan.said, warning: stored.warning ?? '' };
  } finally {
    if (url) URL.revokeObjectURL(url);
  }
}
