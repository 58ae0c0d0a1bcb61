// Media cards: checking what may be added, storing the bytes, and making or filling a picture,
// clip, PDF or voice card from a file or a link. A card is made only after its bytes are
// stored; every refusal reaches the person as a notice in whole words.
//
// It stays one module a little past the usual size: checking, storing and making a card are one
// path that every drop, paste and pick goes through.
import { makeNode, emptyPayload, nowIso } from '../model/model.js';
import {
  MEDIA_CAPS,
  formatBytes,
  isAssetRef,
  isDisplayableMime,
  nodeTypeForKind,
  kindForNodeType,
  undisplayableReason,
} from './media-kinds.js';
import * as mediaStore from './media-store.js';
import * as hydrateModule from './media-hydrate.js';
import { probeSize, probeDuration, armPillReach } from './media-dom.js';
import { createImageInterior } from './media-image.js';
import { createVideoInterior, releaseVideo, liveVideoIds } from './media-video.js';
import { createPdfInterior } from './media-pdf.js';
import { showPdfInWindow } from './media-pdf-pages.js';
import { cancelPdf, cancelAllPdf } from './media-pdf-doc.js';
import { cancelPoster, cancelAllPosters, forgetPosterTries } from './media-video-poster.js';
import { stopAllPlayback } from './media-transport.js';
import { createAudioInterior } from './media-audio.js';

export const MEDIA_CHOOSER = Object.freeze([
  Object.freeze({
    type: 'image',
    kind: 'image',
    label: 'Image…',
    accept: 'image/*',
    sources: Object.freeze(['local', 'url', 'paste']),
  }),
  Object.freeze({
    type: 'video',
    kind: 'video',
    label: 'Video…',
    accept: 'video/*',
    sources: Object.freeze(['local', 'url']),
  }),
  Object.freeze({
    type: 'pdf',
    kind: 'pdf',
    label: 'PDF…',
    accept: 'application/pdf,.pdf',
    sources: Object.freeze(['local']),
  }),
  Object.freeze({
    type: 'voice',
    kind: 'audio',
    label: 'Voice note',
    accept: 'audio/*',
    sources: Object.freeze(['record', 'local']),
  }),
]);

const EXT_TYPES = Object.freeze({
  image: ['png', 'jpg', 'jpeg', 'jfif', 'gif', 'webp', 'bmp', 'avif', 'ico'],
  video: ['mp4', 'webm', 'mov', 'm4v', 'ogv'],
  voice: ['mp3', 'wav', 'm4a', 'ogg', 'oga', 'weba', 'flac', 'aac'],
  pdf: ['pdf'],
});

let env = { store: mediaStore, hydrate: hydrateModule, probeSize, probeDuration, now: () => new Date() };
// Tests put stubs in place of the store, the display cache and the probes.
export function useMediaEnvironment(next = {}) {
  env = { ...env, ...next };
}

export function mediaRow(type) {
  return MEDIA_CHOOSER.find((r) => r.type === type) ?? null;
}

export function mediaTakesSource(type, source) {
  return Boolean(mediaRow(type)?.sources.includes(source));
}

export function mediaTypeFor(mime, name) {
  const m = typeof mime === 'string' ? mime.trim().toLowerCase() : '';
  if (m.startsWith('image/')) return 'image';
  if (m.startsWith('video/')) return 'video';
  if (m.startsWith('audio/')) return 'voice';
  if (m === 'application/pdf') return 'pdf';
  const dot = typeof name === 'string' ? name.lastIndexOf('.') : -1;
  const ext = dot >= 0 ? name.slice(dot + 1).toLowerCase() : '';
  for (const [type, list] of Object.entries(EXT_TYPES)) if (list.includes(ext)) return type;
  return null;
}

export function checkMedia({ name, size, mime } = {}) {
  const shown = typeof name === 'string' && name.trim() !== '' ? name.trim() : 'that file';
  let declared = typeof mime === 'string' ? mime.trim().toLowerCase() : '';
  if (declared === '' && /\.svg$/i.test(shown)) declared = 'image/svg+xml';
  if (/\.svg$/i.test(shown) || (/^(image|video|audio)\//.test(declared) && !isDisplayableMime(declared))) {
    return {
      ok: false,
      text: `Cannot add "${shown}": ${undisplayableReason(/\.svg$/i.test(shown) ? 'image/svg+xml' : declared)}.`,
    };
  }
  const type = mediaTypeFor(declared, shown);
  if (!type) {
    return {
      ok: false,
      text: `Cannot add "${shown}": Vantrel takes images, video, PDF and audio — this is ${declared || 'no readable file type'}.`,
    };
  }
  const kind = kindForNodeType(type);
  const bytes = Number.isFinite(size) ? size : 0;
  if (bytes > MEDIA_CAPS[kind]) {
    return {
      ok: false,
      text: `Cannot add "${shown}": it is ${formatBytes(bytes)} and the limit for ${kind} is ${formatBytes(MEDIA_CAPS[kind])}.`,
    };
  }
  return { ok: true, type, kind, name: shown };
}

export function checkMediaUrl(raw) {
  const text = typeof raw === 'string' ? raw.trim() : '';
  if (text === '') return { ok: false, text: 'Nothing to add: that link is empty.' };
  const cut = text.slice(0, 80);
  let url;
  try {
    url = new URL(text);
  } catch {
    url = null;
  }
  if (!url || (url.protocol !== 'https:' && url.protocol !== 'http:')) {
    return { ok: false, text: `Cannot add "${cut}": a media link must be a web address starting with https://.` };
  }
  if (url.protocol === 'http:') {
    return {
      ok: false,
      text: `Cannot add "${cut}": Vantrel only loads remote media over https://. An http:// address is blocked inside the packaged app, so the card would come up empty — add the file itself instead, or use the https:// address if the site has one.`,
    };
  }
  return { ok: true, url: url.href };
}

export function nameFromUrl(href) {
  let url;
  try {
    url = new URL(String(href ?? ''));
  } catch {
    return 'linked media';
  }
  const segs = url.pathname.split('/').filter(Boolean);
  let name = '';
  if (segs.length > 0) {
    const last = segs[segs.length - 1];
    try {
      name = decodeURIComponent(last);
    } catch {
      name = last;
    }
    name = name.trim();
  }
  if (name === '') name = url.hostname || 'linked media';
  return name.slice(0, 120);
}

export function urlPayloadFor(type, href, name) {
  const payload = { ...emptyPayload(type), src: href };
  if (type === 'image') payload.alt = name;
  else payload.name = name;
  return payload;
}

export async function payloadFor(type, stored, name, displayUrl) {
  const payload = { ...emptyPayload(type), src: '', assetRef: stored.ref, assetKind: stored.kind, mime: stored.mime };
  if (type === 'image') {
    const size = displayUrl ? await env.probeSize(displayUrl) : null;
    payload.w = size?.w ?? 0;
    payload.h = size?.h ?? 0;
    payload.alt = name;
  } else if (type === 'video') {
    payload.name = name;
    payload.bytes = stored.byteLength;
    payload.durationMs = (displayUrl ? await env.probeDuration('video', displayUrl) : 0) ?? 0;
  } else if (type === 'voice') {
    payload.durationMs = (displayUrl ? await env.probeDuration('audio', displayUrl) : 0) ?? 0;
  } else if (type === 'pdf') {
    payload.name = name;
    payload.bytes = stored.byteLength;
  }
  return payload;
}

// The file goes to the store unread: the store judges it by its head and size first.
export function takeIn(blob, declaredMime) {
  return env.store.putBytes(blob, declaredMime);
}

const bad = (store, text) => {
  store.emit('notice', { text, kind: 'bad' });
  return null;
};

function storageNotice(store) {
  const s = env.store;
  if (s.storeBackend() === 'native') return;
  const reason = s.nativeStoreReason();
  const where =
    s.storeBackend() === 'memory'
      ? 'memory for this session only'
      : "this browser's own storage, where it will not travel with the board";
  if (reason)
    store.emit('notice', {
      text: `Vantrel's own media store did not open, so this file went to ${where}: ${reason}`,
      kind: 'warn',
    });
  else if (s.storeIsDegraded())
    store.emit('notice', {
      text: 'Media is held in memory this session: this browser would not open its asset store.',
      kind: 'warn',
    });
}

// Stores a file's bytes and answers {stored, type} or a notice text.
async function storeFile(file, name) {
  let stored;
  try {
    stored = await takeIn(file, file.type);
  } catch (error) {
    return { text: `Could not read "${name}": ${error?.message ?? String(error)}.` };
  }
  if (!stored || stored.ok !== true)
    return { text: `Cannot add "${name}": ${stored?.reason ?? 'the media store refused'}.` };
  const type = nodeTypeForKind(stored.kind);
  if (!type)
    return {
      text: `Cannot add "${name}": its contents do not match a picture, a clip, a PDF or audio, whatever its name says.`,
    };
  return { stored, type };
}

// Stores a file named by its path on this machine (a file copied in the file manager and
// pasted); only the desktop app's native store can read it. Answers {stored, type} or a text.
async function storePath(path, name) {
  let got;
  try {
    got = await env.store.importLocalFile(path, {});
  } catch (error) {
    return { text: `Could not read "${name}": ${error?.message ?? String(error)}.` };
  }
  if (!got || got.ok !== true) return { text: `Cannot add "${name}": ${got?.reason ?? 'the media store refused'}.` };
  const stored = { ref: got.assetRef, kind: got.kind, mime: got.mime, byteLength: got.byteLength };
  const type = nodeTypeForKind(stored.kind);
  if (!type)
    return {
      text: `Cannot add "${name}": its contents do not match a picture, a clip, a PDF or audio, whatever its name says.`,
    };
  return { stored, type };
}

/** The local paths of the file addresses in a "text/uri-list" text (comment lines left out). */
export function localPathsOf(uriList) {
  const out = [];
  for (const raw of String(uriList ?? '').split(/\r?\n/)) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    let url;
    try {
      url = new URL(line);
    } catch {
      continue;
    }
    if (url.protocol !== 'file:' || (url.hostname !== '' && url.hostname !== 'localhost')) continue;
    try {
      out.push(decodeURIComponent(url.pathname));
    } catch {
      // an address that does not decode names no file
    }
  }
  return out;
}

async function displayAddress(ref) {
  try {
    return await env.hydrate.hydrate(ref);
  } catch {
    return null;
  }
}

const place = (at) => ({ x: Math.round(Number(at?.x) || 0), y: Math.round(Number(at?.y) || 0) });
const parentIn = (store, id) => (typeof id === 'string' && store.doc.nodes?.[id] ? id : null);

export async function addMediaNode(store, { file, url, path, type, parentId, at } = {}) {
  if (!file && url) {
    if (type !== 'image' && type !== 'video')
      return bad(store, 'Media by link is for images and video; PDF and audio come in as files.');
    const link = checkMediaUrl(url);
    if (!link.ok) return bad(store, link.text);
    const name = nameFromUrl(link.url);
    let id = null;
    store.mutate(`add ${type}`, (doc) => {
      id = makeNode(doc, {
        parentId: parentIn(store, parentId),
        type,
        text: name,
        body: link.url,
        ...place(at),
        payload: urlPayloadFor(type, link.url, name),
      }).id;
    });
    return id;
  }
  const byPath = !file && typeof path === 'string' && path !== '';
  if (!file && !byPath) return bad(store, 'Nothing to add: no file arrived with that gesture.');
  const check = byPath
    ? checkMedia({ name: path.split(/[\\/]/).pop(), size: 0, mime: '' })
    : checkMedia({ name: file.name, size: file.size, mime: file.type });
  if (!check.ok) return bad(store, check.text);
  const got = byPath ? await storePath(path, check.name) : await storeFile(file, check.name);
  if (got.text) return bad(store, got.text);
  const payload = await payloadFor(got.type, got.stored, check.name, await displayAddress(got.stored.ref));
  let id = null;
  store.mutate(`add ${got.type}`, (doc) => {
    id = makeNode(doc, {
      parentId: parentIn(store, parentId),
      type: got.type,
      text: check.name,
      ...place(at),
      payload,
    }).id;
  });
  storageNotice(store);
  return id;
}

export async function attachToNode(store, nodeId, file) {
  const card = store.doc.nodes?.[nodeId];
  if (!card) return false;
  const check = checkMedia({ name: file?.name, size: file?.size, mime: file?.type });
  if (!check.ok) return Boolean(bad(store, check.text));
  if (check.type !== card.type)
    return Boolean(bad(store, `That is a ${check.type} and this card holds a ${card.type}.`));
  const got = await storeFile(file, check.name);
  if (got.text) return Boolean(bad(store, got.text));
  if (got.type !== card.type)
    return Boolean(bad(store, `That file is really a ${got.type} and this card holds a ${card.type}.`));
  const fields = await payloadFor(got.type, got.stored, check.name, await displayAddress(got.stored.ref));
  let wrote = false;
  store.mutate(`set ${card.type} source`, (doc) => {
    const live = doc.nodes[nodeId];
    if (!live || live.type !== card.type) return;
    live.payload = { ...(live.payload ?? emptyPayload(card.type)), ...fields };
    live.updatedAt = nowIso();
    wrote = true;
  });
  if (wrote) storageNotice(store);
  return wrote;
}

// The interior's state key: rebuilt only when it changes, updated in place otherwise.
export function stateKeyOf(node) {
  const p = node?.payload ?? {};
  const source = isAssetRef(p.assetRef) ? p.assetRef : typeof p.src === 'string' ? p.src : '';
  const view = node?.type === 'image' ? (source ? 'has' : 'empty') : node?.type === 'video' ? 'video' : '';
  return `${node?.type}|${view}|${source.length}|${source.slice(0, 48)}`;
}

export function cardClassesOf(node) {
  const p = node?.payload;
  const has = Boolean(p);
  const source = has && (isAssetRef(p.assetRef) || (typeof p.src === 'string' && p.src !== ''));
  return {
    'has-media': has,
    'has-source': Boolean(source),
    'media-no-chassis': Boolean(source) || (has && node.type === 'voice'),
    'media-floats': Boolean(source) && ['image', 'video', 'pdf'].includes(node.type),
  };
}

function pad(n) {
  return String(n).padStart(2, '0');
}

export function pastedName(mime, date = env.now()) {
  const sub = (String(mime).split('/')[1] ?? '').replace(/[^a-z0-9]/gi, '') || 'bin';
  const stamp = `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}-${pad(date.getMinutes())}-${pad(date.getSeconds())}`;
  return `pasted-${stamp}.${sub}`;
}

export async function clipboardMediaFile(store, wantType, combo = 'Ctrl+V') {
  const clip = globalThis.navigator?.clipboard;
  if (!clip || typeof clip.read !== 'function') {
    return bad(
      store,
      `This build cannot read the clipboard, so paste is unavailable here. ${combo} on the board still works.`,
    );
  }
  let items;
  try {
    items = await clip.read();
  } catch {
    return bad(
      store,
      'Nothing could be read from the clipboard. Copy a file or a picture and try again, or allow clipboard access for this app.',
    );
  }
  for (const item of items) {
    for (const t of item.types) {
      const type = mediaTypeFor(t, '');
      if (!type || (wantType && type !== wantType)) continue;
      const blob = await item.getType(t);
      return new File([blob], pastedName(t), { type: t });
    }
  }
  return bad(
    store,
    'The clipboard holds nothing Vantrel can add here — copy a picture, a clip, a PDF or an audio file first.',
  );
}

export function pickMediaFile(accept) {
  return new Promise((resolve) => {
    const input = document.createElement('input');
    input.type = 'file';
    input.accept = accept || '';
    input.hidden = true;
    let settled = false;
    const finish = (file) => {
      if (settled) return;
      settled = true;
      window.removeEventListener('focus', onFocus);
      input.remove();
      resolve(file ?? null);
    };
    const onFocus = () => setTimeout(() => finish(input.files?.[0] ?? null), 400);
    input.addEventListener('change', () => finish(input.files?.[0] ?? null));
    input.addEventListener('cancel', () => finish(null));
    window.addEventListener('focus', onFocus);
    document.body.append(input);
    input.click();
  });
}

export const OPEN_URL_MS = 60000;

// A stored file opens in a window that holds only its object address; a link opens as it is.
// The window is opened at once, inside the person's click (a window opened later, once the
// bytes are read, would be refused as a popup), and shown the file when it arrives.
export async function openSource(payload) {
  const p = payload ?? {};
  if (isAssetRef(p.assetRef)) {
    const win = window.open('about:blank', '_blank');
    if (!win) return false;
    try {
      win.opener = null;
    } catch {
      // a window that will not drop its opener still gets only the file
    }
    // A PDF is drawn by the page's own reader: the engine's viewer would run its scripts.
    if (p.assetKind === 'pdf' || String(p.mime).toLowerCase() === 'application/pdf') {
      return showPdfInWindow(
        win,
        p.assetRef,
        async () => (await env.store.getAsset(p.assetRef))?.bytes ?? null,
        p.name || 'PDF',
      );
    }
    const asset = await env.store.getAsset(p.assetRef);
    if (!asset) {
      win.close();
      return false;
    }
    const url = URL.createObjectURL(new Blob([asset.bytes], { type: asset.mime }));
    setTimeout(() => URL.revokeObjectURL(url), OPEN_URL_MS);
    win.location.replace(url);
    return true;
  }
  if (typeof p.src === 'string' && p.src !== '') {
    window.open(p.src, '_blank', 'noopener,noreferrer');
    return true;
  }
  return false;
}

// ---------------------------------------------------------------- card interiors

const INTERIORS = {
  image: createImageInterior,
  video: createVideoInterior,
  pdf: createPdfInterior,
  voice: createAudioInterior,
};
const CLASSES = ['has-media', 'has-source', 'media-no-chassis', 'media-floats'];
const interiors = new Map(); // nodeId -> {key, el, interior}

function releaseInterior(nodeId) {
  const held = interiors.get(nodeId);
  if (!held) return;
  interiors.delete(nodeId);
  cancelPdf(nodeId);
  cancelPoster(nodeId);
  releaseVideo(nodeId);
  try {
    held.interior.destroy();
  } catch {
    // an interior that fails to tear down must not keep the card
  }
}

function contextFor(cardEl, node, store, host) {
  const row = mediaRow(node.type);
  return {
    store,
    node,
    payload: node.payload,
    root: host,
    cardEl,
    loadBytes: async () =>
      isAssetRef(node.payload?.assetRef) ? ((await env.store.getAsset(node.payload.assetRef))?.bytes ?? null) : null,
    openOutside: () => openSource(store.doc.nodes?.[node.id]?.payload ?? node.payload),
    chooseSource: async () => {
      const file = await pickMediaFile(row?.accept ?? '');
      if (file) await attachToNode(store, node.id, file);
    },
    paste: mediaTakesSource(node.type, 'paste')
      ? async () => {
          const file = await clipboardMediaFile(store, node.type);
          if (file) await attachToNode(store, node.id, file);
        }
      : null,
    acceptDrop: (file) => attachToNode(store, node.id, file),
    // Builds the card's interior again from the card as the document now holds it.
    rebuild: () => {
      const live = store.doc?.nodes?.[node.id];
      if (live) syncCardMedia(cardEl, live, store);
    },
  };
}

export function syncCardMedia(cardEl, node, store) {
  if (!cardEl || !node) return;
  const id = node.id;
  if (!node.payload || !INTERIORS[node.type]) {
    releaseInterior(id);
    for (const c of CLASSES) cardEl.classList.remove(c);
    cardEl.querySelector(':scope > .node-media')?.remove();
    return;
  }
  let held = interiors.get(id);
  // A card drawn on another element, or one whose interior the renderer took away while it
  // showed the card simplified, gets a new interior.
  if (held && (held.el !== cardEl || held.host.parentNode !== cardEl)) {
    releaseInterior(id);
    held = null;
  }
  const key = stateKeyOf(node);
  if (!held || held.key !== key) {
    releaseInterior(id);
    let host = cardEl.querySelector(':scope > .node-media');
    if (!host) {
      host = document.createElement('div');
      host.className = 'node-media media-host';
      cardEl.append(host);
    }
    host.replaceChildren();
    armPillReach();
    const interior = INTERIORS[node.type](contextFor(cardEl, node, store, host));
    host.append(interior.root);
    held = { key, el: cardEl, host, interior };
    interiors.set(id, held);
  } else {
    held.interior.update(node, node.payload);
  }
  const classes = cardClassesOf(node);
  for (const c of CLASSES) cardEl.classList.toggle(c, classes[c]);
}

export function mountMedia({ store }) {
  const offChange = store.on('change', () => {
    forgetPosterTries();
    for (const id of [...interiors.keys()]) if (!store.doc.nodes?.[id]) releaseInterior(id);
  });
  const offBoard = store.on('board', () => {
    stopAllPlayback();
    env.hydrate.clearHydrated?.();
    cancelAllPdf();
    cancelAllPosters();
    for (const id of [...interiors.keys()]) releaseInterior(id);
  });
  return {
    destroy() {
      offChange();
      offBoard();
      for (const id of [...interiors.keys()]) releaseInterior(id);
    },
  };
}

export { liveVideoIds };
