// The page's media vocabulary: the five kinds with their byte limits (the same as the native
// store's), which card type shows each kind, which MIME types a card can show, and the cleaners
// of a card's media block.
import { ASSET_REF_RE, PAYLOAD_FIELDS, PAYLOAD_TYPES } from '../model/schema.js';

export const MIB = 1024 * 1024;
export const MEDIA_KINDS = Object.freeze(['image', 'video', 'pdf', 'audio', 'attachment']);
export const MEDIA_CAPS = Object.freeze({
  image: 64 * MIB,
  video: 512 * MIB,
  pdf: 128 * MIB,
  audio: 256 * MIB,
  attachment: 128 * MIB,
});
export const DISPLAY_CACHE_BYTES = 512 * MIB;
export const ANNOTATION_TEXT_CAP = 5000;
export const ANNOTATION_CAP_BYTES = 16384;
const ROLE_CAP = 40;

const NODE_TYPE_OF_KIND = Object.freeze({ image: 'image', video: 'video', pdf: 'pdf', audio: 'voice' });
const KIND_OF_NODE_TYPE = Object.freeze({ image: 'image', video: 'video', pdf: 'pdf', voice: 'audio' });

export function nodeTypeForKind(kind) {
  return Object.hasOwn(NODE_TYPE_OF_KIND, kind) ? NODE_TYPE_OF_KIND[kind] : null;
}

export function kindForNodeType(type) {
  return Object.hasOwn(KIND_OF_NODE_TYPE, type) ? KIND_OF_NODE_TYPE[type] : null;
}

export function capFor(kind) {
  return Object.hasOwn(MEDIA_CAPS, kind) ? MEDIA_CAPS[kind] : 0;
}

export function isAssetRef(value) {
  return typeof value === 'string' && ASSET_REF_RE.test(value);
}

export function cleanAssetRef(value) {
  return isAssetRef(value) ? value : '';
}

export function mediaFieldsFor(type) {
  const rows = Object.hasOwn(PAYLOAD_FIELDS, type) ? PAYLOAD_FIELDS[type] : [];
  return rows.map((row) => row.name);
}

// The members every payload type has in common.
export const MEDIA_FIELDS = Object.freeze(
  PAYLOAD_TYPES.map(mediaFieldsFor).reduce((common, names) => common.filter((n) => names.includes(n))),
);

export function streamsInsteadOfCaching(kind) {
  return kind === 'video' || kind === 'audio';
}

const DISPLAYABLE_IMAGES = new Set(['png', 'jpeg', 'gif', 'webp', 'bmp', 'avif', 'heic', 'x-icon']);

export function isDisplayableMime(mime) {
  if (typeof mime !== 'string') return false;
  const m = mime.toLowerCase();
  if (m === 'application/pdf') return true;
  if (m.startsWith('image/')) return DISPLAYABLE_IMAGES.has(m.slice(6));
  return /^(?:video|audio)\/[a-z0-9.+-]+$/.test(m);
}

export function undisplayableReason(mime) {
  const m = typeof mime === 'string' ? mime.toLowerCase() : '';
  if (m === 'image/svg+xml') {
    return 'Vantrel cannot show an SVG on a card — an SVG can carry script, so it is never opened as a picture. Export it as a PNG and add that';
  }
  if (m === 'text/html' || m === 'application/xhtml+xml') return 'that is a web page, not a picture';
  if (m === '' || m === 'application/octet-stream')
    return 'Vantrel could not read that as a picture, a clip, a PDF or audio';
  return `Vantrel cannot show ${m} on a card`;
}

export function cleanAnnotations(list) {
  if (!Array.isArray(list)) return [];
  const out = [];
  let total = 0;
  for (const raw of list) {
    if (!raw || typeof raw !== 'object' || Array.isArray(raw)) continue;
    const role = typeof raw.role === 'string' ? raw.role.slice(0, ROLE_CAP) : '';
    const text = typeof raw.text === 'string' ? raw.text.slice(0, ANNOTATION_TEXT_CAP) : '';
    if (role === '' && text === '') continue;
    total += role.length + text.length + 8;
    if (total > ANNOTATION_CAP_BYTES) break;
    out.push({ role, text });
  }
  return out;
}

const isDataUrl = (v) => typeof v === 'string' && /^data:/i.test(v.trim());

export function hasInlineMedia(payload) {
  if (!payload || typeof payload !== 'object') return false;
  return Object.values(payload).some(isDataUrl);
}

export function normalizeMediaBlock(node) {
  const payload = node && typeof node === 'object' ? node.payload : null;
  if (!payload || typeof payload !== 'object') return { ok: false, reason: 'no payload' };
  const ref = typeof payload.assetRef === 'string' ? payload.assetRef : '';
  if (isAssetRef(ref) && hasInlineMedia(payload)) {
    return { ok: false, reason: 'a node cannot carry both inline bytes and an assetRef' };
  }
  if (ref !== '' && !isAssetRef(ref)) return { ok: false, reason: 'assetRef is not sha256:<64 hex>' };
  const kind = typeof payload.assetKind === 'string' ? payload.assetKind : '';
  if (kind !== '' && !MEDIA_KINDS.includes(kind)) return { ok: false, reason: `unknown media kind "${kind}"` };
  return {
    ok: true,
    block: {
      assetRef: ref,
      assetKind: kind,
      mime: typeof payload.mime === 'string' ? payload.mime.slice(0, 120) : '',
      annotations: cleanAnnotations(payload.annotations),
      annotationSha256: typeof payload.annotationSha256 === 'string' ? payload.annotationSha256.slice(0, 80) : '',
    },
  };
}

// "70.0 MB" / "12 KB": one decimal of MiB from 1 MiB up, else whole KiB (at least 1).
export function formatBytes(n) {
  const v = Number.isFinite(n) && n > 0 ? n : 0;
  if (v >= MIB) return `${(v / MIB).toFixed(1)} MB`;
  return `${Math.max(1, Math.round(v / 1024))} KB`;
}
