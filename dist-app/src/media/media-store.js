// The page's media store: one façade over three backends, chosen once per page life: the
// native store when the desktop shell is there and says it is available, else the browser's
// IndexedDB, else plain memory. Stores answer receipts and reads answer null; nothing throws
// to a caller except `sha256Ref` in a browser without SubtleCrypto.
import {
  MEDIA_KINDS,
  DISPLAY_CACHE_BYTES,
  MIB,
  capFor,
  isAssetRef,
  isDisplayableMime,
  undisplayableReason,
  streamsInsteadOfCaching,
} from './media-kinds.js';
import { agreedMime, looksExecutable } from './media-signature.js';
import { nativeBridge } from '../app/native-bridge.js';

export const DB_NAME = 'vantrel-media';
export const DB_VERSION = 1;
export const DB_STORE = 'assets';
// The most of a file the page's sniffing reads: a file is judged by these and its size before
// the rest of it is read.
export const SNIFF_HEAD = 65536;

const NO_REF = 'the native media store returned no usable reference';

let chosen = 'unknown';
let nativeReason = '';
let choosing = null;
let db = null;
const memory = new Map();

export function sentenceOf(error) {
  if (error && typeof error === 'object') {
    if (typeof error.sentence === 'string' && error.sentence !== '') return error.sentence;
    if (typeof error.message === 'string' && error.message !== '') return error.message;
  }
  if (typeof error === 'string' && error !== '') return error;
  return 'the native media store refused';
}

function invoke(name, args) {
  try {
    return Promise.resolve(nativeBridge().invoke(name, args));
  } catch (error) {
    return Promise.reject(error);
  }
}

function openDb() {
  return new Promise((resolve) => {
    const idb = globalThis.indexedDB;
    if (!idb || typeof idb.open !== 'function') return resolve(null);
    let request;
    try {
      request = idb.open(DB_NAME, DB_VERSION);
    } catch {
      return resolve(null);
    }
    request.onupgradeneeded = () => {
      const base = request.result;
      if (!base.objectStoreNames.contains(DB_STORE)) base.createObjectStore(DB_STORE, { keyPath: 'ref' });
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => resolve(null);
    request.onblocked = () => resolve(null);
  });
}

async function choose() {
  if (nativeBridge()) {
    try {
      const status = await invoke('media_status', {});
      if (status && status.available === true) {
        chosen = 'native';
        return chosen;
      }
      nativeReason = typeof status?.reason === 'string' ? status.reason : '';
    } catch (error) {
      nativeReason = sentenceOf(error);
    }
  }
  db = await openDb();
  chosen = db ? 'indexeddb' : 'memory';
  return chosen;
}

function backend() {
  if (chosen !== 'unknown') return Promise.resolve(chosen);
  if (!choosing) choosing = choose();
  return choosing;
}

export function storeBackend() {
  return chosen;
}

export function storeIsDegraded() {
  return chosen === 'memory';
}

export function nativeStoreReason() {
  return nativeReason;
}

export function resetMediaBackend() {
  chosen = 'unknown';
  nativeReason = '';
  choosing = null;
  if (db) {
    try {
      db.close();
    } catch {
      // already closed
    }
  }
  db = null;
}

// Whether the shell can turn a reference into an address the media engine streams from disk.
export function streamAvailable() {
  const b = nativeBridge();
  return Boolean(b && typeof b.streamUrl === 'function');
}

export function streamUrlFor(ref) {
  const b = nativeBridge();
  if (!b || typeof b.streamUrl !== 'function' || !isAssetRef(ref)) return '';
  const url = b.streamUrl(ref);
  return typeof url === 'string' ? url : '';
}

const SAMPLE_HEX = '0'.repeat(64);

// The scheme's own address, or one of the addresses the bridge itself hands out for it.
export function isStreamUrl(url) {
  if (typeof url !== 'string') return false;
  if (/^vanasset:\/\/localhost\/[0-9a-f]{64}$/i.test(url)) return true;
  const b = nativeBridge();
  if (!b) return false;
  for (const make of [b.streamUrl, b.assetUrl]) {
    if (typeof make !== 'function') continue;
    const sample = make(`sha256:${SAMPLE_HEX}`);
    if (typeof sample !== 'string' || !/^https?:/i.test(sample)) continue;
    const base = sample.slice(0, -64);
    if (url.toLowerCase().startsWith(base.toLowerCase()) && /^[0-9a-f]{64}$/i.test(url.slice(base.length))) return true;
  }
  return false;
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (bytes instanceof ArrayBuffer) return new Uint8Array(bytes);
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return new Uint8Array(0);
}

export async function bytesFromBlob(blob) {
  return new Uint8Array(await blob.arrayBuffer());
}

export async function sha256Ref(bytes) {
  const subtle = globalThis.crypto?.subtle;
  if (!subtle) throw new Error('This browser has no SubtleCrypto, so media cannot be content-addressed.');
  const digest = new Uint8Array(await subtle.digest('SHA-256', asBytes(bytes)));
  let hex = '';
  for (const b of digest) hex += b.toString(16).padStart(2, '0');
  return `sha256:${hex}`;
}

export function importSizeWarning(kind, byteLength, streaming) {
  if (byteLength <= DISPLAY_CACHE_BYTES) return '';
  if (streamsInsteadOfCaching(kind) && streaming) return '';
  const mb = DISPLAY_CACHE_BYTES / MIB;
  return (
    `That ${kind || 'file'} is bigger than the ${mb} MB this build can hold in memory to show it, so it has been stored but cannot be` +
    ' played back here. The desktop app streams clips off disk instead, and shows it fine.'
  );
}

export function receiptOf(ref, kind, mime, byteLength) {
  return { ok: true, ref, kind, mime, byteLength, warning: importSizeWarning(kind, byteLength, streamAvailable()) };
}

// `size` is the whole file's when `bytes` holds only its head.
export function gateBytes(bytes, declared, mustDisplay, size = bytes.length) {
  if (size === 0 || bytes.length === 0) return { ok: false, reason: 'that file is empty' };
  if (looksExecutable(bytes))
    return { ok: false, reason: 'that file is an executable, and Vantrel does not store executables' };
  const sniff = agreedMime(bytes, declared);
  if (!MEDIA_KINDS.includes(sniff.kind)) return { ok: false, reason: `Vantrel does not store ${sniff.kind} content` };
  if (mustDisplay && !isDisplayableMime(sniff.mime)) return { ok: false, reason: undisplayableReason(sniff.mime) };
  const cap = capFor(sniff.kind);
  if (cap > 0 && size > cap) {
    return {
      ok: false,
      reason: `that ${sniff.kind} is larger than the ${Math.round(cap / MIB)} MB limit for its kind`,
    };
  }
  return { ok: true, kind: sniff.kind, mime: sniff.mime };
}

function cleanDeclared(declared) {
  return typeof declared === 'string' && declared.trim() !== '' ? declared.trim().toLowerCase() : null;
}

function idbRequest(mode, work) {
  return new Promise((resolve, reject) => {
    let tx;
    try {
      tx = db.transaction(DB_STORE, mode);
    } catch (error) {
      return reject(error);
    }
    let result;
    const req = work(tx.objectStore(DB_STORE));
    req.onsuccess = () => {
      result = req.result;
    };
    tx.oncomplete = () => resolve(result);
    tx.onerror = () => reject(tx.error || req.error);
    tx.onabort = () => reject(tx.error || req.error);
  });
}

async function putRecord(record) {
  if (chosen === 'indexeddb') await idbRequest('readwrite', (s) => s.put(record));
  else memory.set(record.ref, record);
}

async function getRecord(ref) {
  if (chosen === 'indexeddb') return (await idbRequest('readonly', (s) => s.get(ref))) ?? null;
  return memory.get(ref) ?? null;
}

const isBlob = (value) => typeof Blob === 'function' && value instanceof Blob;

// The gate's verdict, and what passed it: a file (a Blob) is judged by its head and its size
// first, so one over its kind's limit is refused before it is read, encoded or sent.
async function gated(input, declared, mustDisplay) {
  if (!isBlob(input)) {
    const bytes = asBytes(input);
    return { gate: gateBytes(bytes, declared, mustDisplay), bytes };
  }
  const head = new Uint8Array(await input.slice(0, SNIFF_HEAD).arrayBuffer());
  return { gate: gateBytes(head, declared, mustDisplay, input.size), blob: input };
}

// `bytesIn`: bytes, or a file (a Blob) not read yet. The native store is sent the file as it
// is, never read, encoded or copied by the page; only the browser's own store reads it whole.
async function store(bytesIn, declared, mustDisplay) {
  let judged;
  try {
    judged = await gated(bytesIn, declared, mustDisplay);
  } catch (error) {
    return { ok: false, reason: `that file could not be read: ${sentenceOf(error)}` };
  }
  const { gate } = judged;
  if (!gate.ok) return gate;
  const size = judged.blob ? judged.blob.size : judged.bytes.length;
  const where = await backend();
  if (where === 'native') {
    let answer;
    try {
      // The bytes go as they are (the bridge carries bytes for a Base64 argument unencoded).
      // Only the caller's own declared type goes along: the native side sniffs again by its
      // own rules, and a guess of ours it disagrees with would refuse a good file.
      const base64 = judged.blob ?? judged.bytes;
      answer = await invoke('media_store_bytes', { base64, declaredMime: cleanDeclared(declared), fence: null });
    } catch (error) {
      return { ok: false, reason: sentenceOf(error) };
    }
    if (!answer || !isAssetRef(answer.assetRef)) return { ok: false, reason: NO_REF };
    const length = Number.isFinite(answer.byteLength) ? answer.byteLength : size;
    return receiptOf(answer.assetRef, answer.kind ?? gate.kind, answer.mime ?? gate.mime, length);
  }
  let bytes = judged.bytes;
  try {
    bytes ??= new Uint8Array(await judged.blob.arrayBuffer());
  } catch (error) {
    return { ok: false, reason: `that file could not be read: ${sentenceOf(error)}` };
  }
  let ref;
  try {
    ref = await sha256Ref(bytes);
  } catch (error) {
    return { ok: false, reason: sentenceOf(error) };
  }
  try {
    await putRecord({ ref, kind: gate.kind, mime: gate.mime, byteLength: bytes.length, bytes: bytes.slice() });
  } catch (error) {
    const why =
      error && typeof error.message === 'string' && error.message !== ''
        ? error.message
        : 'the browser store gave no reason';
    return { ok: false, reason: `the browser could not store those bytes: ${why}` };
  }
  return receiptOf(ref, gate.kind, gate.mime, bytes.length);
}

export function putBytes(bytes, declaredMime) {
  return store(bytes, declaredMime, true);
}

export function putAttachmentBytes(bytes, declaredMime) {
  return store(bytes, declaredMime, false);
}

function infoOf(ref, record) {
  return { ref, kind: record.kind, mime: record.mime, byteLength: record.byteLength };
}

export async function assetInfo(ref) {
  if (!isAssetRef(ref)) return null;
  const where = await backend();
  if (where === 'native') {
    try {
      const answer = await invoke('media_asset_info', { assetRef: ref });
      if (!answer || answer.assetRef !== ref) return null;
      return { ref, kind: answer.kind, mime: answer.mime, byteLength: answer.byteLength };
    } catch {
      return null;
    }
  }
  try {
    const record = await getRecord(ref);
    return record ? infoOf(ref, record) : null;
  } catch {
    return null;
  }
}

export async function hasAsset(ref) {
  return (await assetInfo(ref)) !== null;
}

export async function getAsset(ref, known) {
  if (!isAssetRef(ref)) return null;
  const where = await backend();
  if (where === 'native') {
    const info = known && known.ref === ref ? known : await assetInfo(ref);
    if (!info) return null;
    try {
      const buffer = await invoke('media_hydrate_asset', { assetRef: ref });
      if (!(buffer instanceof ArrayBuffer)) return null;
      const bytes = new Uint8Array(buffer);
      return { ref, kind: info.kind, mime: info.mime, byteLength: bytes.length, bytes };
    } catch {
      return null;
    }
  }
  try {
    const record = await getRecord(ref);
    if (!record) return null;
    const bytes = asBytes(record.bytes);
    // A record whose bytes no longer hash to its name is not that asset any more.
    if ((await sha256Ref(bytes)) !== ref) return null;
    return { ...infoOf(ref, record), byteLength: bytes.length, bytes };
  } catch {
    return null;
  }
}

export async function removeAsset(ref) {
  if (!isAssetRef(ref)) return false;
  const where = await backend();
  if (where === 'native') return false;
  try {
    if (where === 'indexeddb') {
      if (!(await getRecord(ref))) return false;
      await idbRequest('readwrite', (s) => s.delete(ref));
      return true;
    }
    return memory.delete(ref);
  } catch {
    return false;
  }
}

async function importVia(command, key, raw, options, words) {
  const text = typeof raw === 'string' ? raw.trim() : '';
  if (text === '') return { ok: false, reason: words.empty };
  if ((await backend()) !== 'native') return { ok: false, reason: words.notNative };
  let answer;
  try {
    answer = await invoke(command, { [key]: text, declaredMime: cleanDeclared(options?.declaredMime), fence: null });
  } catch (error) {
    return { ok: false, reason: sentenceOf(error) };
  }
  if (!answer || !isAssetRef(answer.assetRef)) return { ok: false, reason: NO_REF };
  if (!isDisplayableMime(answer.mime)) return { ok: false, reason: undisplayableReason(answer.mime) };
  const out = {
    ok: true,
    assetRef: answer.assetRef,
    kind: answer.kind,
    mime: answer.mime,
    byteLength: answer.byteLength,
    warning: importSizeWarning(answer.kind, answer.byteLength, streamAvailable()),
  };
  if (command === 'media_store_url') out.finalUrl = typeof answer.finalUrl === 'string' ? answer.finalUrl : '';
  return out;
}

export function importLocalFile(path, options) {
  return importVia('media_store_path', 'path', path, options, {
    empty: 'no file path was given, so nothing was added',
    notNative: 'this build cannot read a file from disk, so a local file can only be added through the file picker',
  });
}

export function importFromDownload(url, options) {
  return importVia('media_store_url', 'url', url, options, {
    empty: 'no address was given, so nothing was downloaded',
    notNative:
      'this build cannot download a file, and the assistant has no link-only card to fall back on — a media card holds a copy now',
  });
}
