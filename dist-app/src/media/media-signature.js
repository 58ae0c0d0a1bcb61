// The page's own, lighter sniffing, run before bytes go to any store. It only decides a kind
// and a MIME type for the page's gate; the native store sniffs again by its own stricter rules.
const PROGRAMS = [
  [0x4d, 0x5a],
  [0x7f, 0x45, 0x4c, 0x46],
  [0x23, 0x21],
  [0xfe, 0xed, 0xfa, 0xce],
  [0xfe, 0xed, 0xfa, 0xcf],
  [0xce, 0xfa, 0xed, 0xfe],
  [0xcf, 0xfa, 0xed, 0xfe],
  [0xca, 0xfe, 0xba, 0xbe],
];

const MKV_AUDIO = ['A_OPUS', 'A_VORBIS', 'A_AAC', 'A_FLAC', 'A_MPEG', 'A_PCM'];
const MKV_VIDEO = ['V_VP8', 'V_VP9', 'V_AV1', 'V_MPEG'];
const OGG_MARKS = [
  ['OpusHead', 'audio', 'audio/ogg'],
  ['vorbis', 'audio', 'audio/ogg'],
  ['FLAC', 'audio', 'audio/ogg'],
  ['theora', 'video', 'video/ogg'],
];
const BRANDS = {
  'M4A ': ['audio', 'audio/mp4'],
  'M4B ': ['audio', 'audio/mp4'],
  'M4P ': ['audio', 'audio/mp4'],
  'F4A ': ['audio', 'audio/mp4'],
  'aac ': ['audio', 'audio/mp4'],
  avif: ['image', 'image/avif'],
  avis: ['image', 'image/avif'],
  heic: ['image', 'image/heic'],
  heix: ['image', 'image/heic'],
  mif1: ['image', 'image/heic'],
};

function view(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return new Uint8Array(0);
}

function hasAt(b, at, sig) {
  if (at + sig.length > b.length) return false;
  for (let i = 0; i < sig.length; i++) if (b[at + i] !== sig[i]) return false;
  return true;
}

const ascii = (text) => Array.from(text, (c) => c.charCodeAt(0));
const textAt = (b, at, text) => hasAt(b, at, ascii(text));

// Looks for each marker at offsets i with i + 8 below the window's end.
function findMarks(b, marks, window) {
  const end = Math.min(b.length, window);
  const codes = marks.map(ascii);
  const found = new Set();
  for (let i = 0; i + 8 < end; i++) {
    for (let m = 0; m < codes.length; m++) if (!found.has(m) && hasAt(b, i, codes[m])) found.add(m);
  }
  return found;
}

function firstMark(b, marks, window) {
  const end = Math.min(b.length, window);
  const codes = marks.map((row) => ascii(row[0]));
  for (let i = 0; i + 8 < end; i++) {
    for (let m = 0; m < codes.length; m++) if (hasAt(b, i, codes[m])) return marks[m];
  }
  return null;
}

export function looksExecutable(bytes) {
  const b = view(bytes);
  return PROGRAMS.some((sig) => hasAt(b, 0, sig));
}

const found = (kind, mime) => ({ kind, mime });

export function sniffMedia(bytes) {
  const b = view(bytes);
  if (b.length === 0) return found('attachment', 'application/octet-stream');
  if (looksExecutable(b)) return found('executable', 'application/octet-stream');
  if (b[0] === 0x89 && textAt(b, 1, 'PNG')) return found('image', 'image/png');
  if (hasAt(b, 0, [0xff, 0xd8, 0xff])) return found('image', 'image/jpeg');
  if (textAt(b, 0, 'GIF8')) return found('image', 'image/gif');
  if (textAt(b, 0, 'BM')) return found('image', 'image/bmp');
  if (textAt(b, 0, '<svg') || textAt(b, 0, '<?xml')) return found('image', 'image/svg+xml');
  if (hasAt(b, 0, [0, 0, 1, 0]) && b.length >= 6 && (b[4] | (b[5] << 8)) !== 0) return found('image', 'image/x-icon');
  if (textAt(b, 0, 'RIFF')) {
    if (textAt(b, 8, 'WEBP')) return found('image', 'image/webp');
    if (textAt(b, 8, 'WAVE')) return found('audio', 'audio/wav');
    return found('attachment', 'application/octet-stream');
  }
  if (textAt(b, 0, '%PDF-')) return found('pdf', 'application/pdf');
  if (hasAt(b, 0, [0x1a, 0x45, 0xdf, 0xa3])) {
    const marks = findMarks(b, [...MKV_AUDIO, ...MKV_VIDEO], 65536);
    const audio = [...marks].some((m) => m < MKV_AUDIO.length);
    const video = [...marks].some((m) => m >= MKV_AUDIO.length);
    if (video) return found('video', 'video/webm');
    if (audio) return found('audio', 'audio/webm');
    return found('video', 'video/webm');
  }
  if (textAt(b, 0, 'OggS')) {
    const mark = firstMark(b, OGG_MARKS, 8192);
    return mark ? found(mark[1], mark[2]) : found('audio', 'audio/ogg');
  }
  if (textAt(b, 4, 'ftyp')) {
    const brand = b.length >= 12 ? String.fromCharCode(b[8], b[9], b[10], b[11]) : '';
    const row = Object.hasOwn(BRANDS, brand) ? BRANDS[brand] : ['video', 'video/mp4'];
    return found(row[0], row[1]);
  }
  if (textAt(b, 0, 'fLaC')) return found('audio', 'audio/flac');
  if (textAt(b, 0, 'ID3')) return found('audio', 'audio/mpeg');
  if (b.length >= 2 && b[0] === 0xff && (b[1] & 0xe0) === 0xe0) return found('audio', 'audio/mpeg');
  return found('attachment', 'application/octet-stream');
}

// The sniff decides; a declared type only names an attachment's bytes.
export function agreedMime(bytes, declared) {
  const s = sniffMedia(bytes);
  if (s.kind !== 'attachment') return s;
  const d = typeof declared === 'string' ? declared.trim().toLowerCase().slice(0, 120) : '';
  return d === '' ? s : { kind: s.kind, mime: d };
}
