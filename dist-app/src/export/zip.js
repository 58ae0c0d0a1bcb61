// Stored (uncompressed) zip archives: the writer the Word export and bundles built in the page
// use, and its reader. No zip64: an archive holds fewer than 65,536 entries and every size and
// offset stays below 2^32, which the callers' 96 MiB export cap keeps far away.

const LOCAL_SIG = 0x04034b50;
const CENTRAL_SIG = 0x02014b50;
const END_SIG = 0x06054b50;
const LOCAL_SIZE = 30;
const CENTRAL_SIZE = 46;
const END_SIZE = 22;
const VERSION = 20;
const DOS_DATE = 0x21; // 1 January 1980: the same bytes every time for the same entries
const MAX_COMMENT = 65535;
const MAX_ENTRIES = 0xffff;
const MAX_OFFSET = 0xffffffff;

const encoder = new TextEncoder();
const decoder = new TextDecoder();

const TABLE = (() => {
  const table = new Uint32Array(256);
  for (let n = 0; n < 256; n++) {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    table[n] = c >>> 0;
  }
  return table;
})();

function toBytes(value) {
  if (value instanceof Uint8Array) return value;
  if (value instanceof ArrayBuffer) return new Uint8Array(value);
  if (ArrayBuffer.isView(value)) return new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
  return encoder.encode(value === undefined || value === null ? '' : String(value));
}

export function crc32(value) {
  const bytes = toBytes(value);
  let c = 0xffffffff;
  for (let i = 0; i < bytes.length; i++) c = TABLE[(c ^ bytes[i]) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}

export function zipStore(entries) {
  const list = Array.isArray(entries) ? entries : [];
  if (list.length === 0) throw new Error('A zip with no entries is not a file anything can open.');
  if (list.length > MAX_ENTRIES - 1)
    throw new Error('A zip of that many entries needs zip64, which this writer does not write.');
  const parts = list.map((entry) => {
    const name = typeof entry?.name === 'string' ? entry.name : '';
    if (name === '') throw new Error('A zip entry with no name cannot be written.');
    const data = toBytes(entry.bytes);
    return { name: encoder.encode(name), data, crc: crc32(data) };
  });
  let size = 0;
  for (const p of parts) size += LOCAL_SIZE + p.name.length + p.data.length;
  const dirOffset = size;
  for (const p of parts) size += CENTRAL_SIZE + p.name.length;
  if (size + END_SIZE > MAX_OFFSET) throw new Error('A zip that large needs zip64, which this writer does not write.');
  const out = new Uint8Array(size + END_SIZE);
  const view = new DataView(out.buffer);
  let at = 0;
  const u16 = (v) => {
    view.setUint16(at, v, true);
    at += 2;
  };
  const u32 = (v) => {
    view.setUint32(at, v >>> 0, true);
    at += 4;
  };
  const put = (bytes) => {
    out.set(bytes, at);
    at += bytes.length;
  };
  for (const p of parts) {
    p.offset = at;
    u32(LOCAL_SIG);
    u16(VERSION);
    u16(0);
    u16(0);
    u16(0);
    u16(DOS_DATE);
    u32(p.crc);
    u32(p.data.length);
    u32(p.data.length);
    u16(p.name.length);
    u16(0);
    put(p.name);
    put(p.data);
  }
  for (const p of parts) {
    u32(CENTRAL_SIG);
    u16(VERSION);
    u16(VERSION);
    u16(0);
    u16(0);
    u16(0);
    u16(DOS_DATE);
    u32(p.crc);
    u32(p.data.length);
    u32(p.data.length);
    u16(p.name.length);
    u16(0);
    u16(0);
    u16(0);
    u16(0);
    u32(0);
    u32(p.offset);
    put(p.name);
  }
  u32(END_SIG);
  u16(0);
  u16(0);
  u16(parts.length);
  u16(parts.length);
  u32(size - dirOffset);
  u32(dirOffset);
  u16(0);
  return out;
}

function findEnd(bytes, view) {
  const last = bytes.length - END_SIZE;
  const first = Math.max(0, last - MAX_COMMENT);
  for (let i = last; i >= first; i--) if (view.getUint32(i, true) === END_SIG) return i;
  return -1;
}

export function unzipStore(input) {
  const bytes = toBytes(input);
  if (bytes.length < END_SIZE) throw new Error('That file is too short to be a zip.');
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const end = findEnd(bytes, view);
  if (end < 0) throw new Error('That file has no zip end-of-directory record.');
  const count = view.getUint16(end + 10, true);
  const dirOffset = view.getUint32(end + 16, true);
  if (count === MAX_ENTRIES || dirOffset === MAX_OFFSET) {
    throw new Error('That zip uses the zip64 format, which this reader does not write or read.');
  }
  const damaged = () => new Error('That zip central directory is damaged.');
  const entries = [];
  let at = dirOffset;
  for (let n = 0; n < count; n++) {
    if (at + CENTRAL_SIZE > bytes.length || view.getUint32(at, true) !== CENTRAL_SIG) throw damaged();
    const method = view.getUint16(at + 10, true);
    const crc = view.getUint32(at + 16, true);
    const size = view.getUint32(at + 24, true);
    const nameLength = view.getUint16(at + 28, true);
    const extra = view.getUint16(at + 30, true);
    const comment = view.getUint16(at + 32, true);
    const local = view.getUint32(at + 42, true);
    if (at + CENTRAL_SIZE + nameLength > bytes.length) throw damaged();
    const name = decoder.decode(bytes.subarray(at + CENTRAL_SIZE, at + CENTRAL_SIZE + nameLength));
    at += CENTRAL_SIZE + nameLength + extra + comment;
    if (method !== 0) throw new Error(`"${name}" is compressed, and this reader only reads stored entries.`);
    if (local + LOCAL_SIZE > bytes.length || view.getUint32(local, true) !== LOCAL_SIG) {
      throw new Error(`"${name}" has no local header where the directory says it is.`);
    }
    const start = local + LOCAL_SIZE + view.getUint16(local + 26, true) + view.getUint16(local + 28, true);
    if (start + size > bytes.length) throw new Error(`"${name}" is truncated inside the zip.`);
    const data = bytes.slice(start, start + size);
    if (crc32(data) !== crc) throw new Error(`"${name}" failed its zip checksum, so the file is damaged.`);
    entries.push({ name, bytes: data });
  }
  return entries;
}

export function zipText(entry) {
  return entry && entry.bytes ? decoder.decode(toBytes(entry.bytes)) : '';
}
