// SHA-256 as FIPS 180-4 defines it, synchronous, for text and bytes.
//
// The open board is hashed on every save, on the page's main thread, so this is written for
// speed in both engines the page runs in: text is encoded a piece at a time into one reusable
// buffer (encoding a large board whole costs more than hashing it), the buffer is read as
// 32-bit words turned big-endian in place, and the rounds run eight to a loop turn, the
// working variables renamed instead of shuffled. Writing all 64 rounds out is faster still in
// Chromium, but the window's engine does not optimize a function that large and runs it
// some fifteen times slower.

const K = new Int32Array([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5, 0xd807aa98,
  0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174, 0xe49b69c1, 0xefbe4786,
  0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da, 0x983e5152, 0xa831c66d, 0xb00327c8,
  0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967, 0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13,
  0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85, 0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819,
  0xd6990624, 0xf40e3585, 0x106aa070, 0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a,
  0x5b9cca4f, 0x682e6ff3, 0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7,
  0xc67178f2,
]);

const INITIAL = [0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19];
const LITTLE_ENDIAN = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;
const encoder = new TextEncoder();

export function utf8(text) {
  return encoder.encode(String(text));
}

// The words as the hash reads them (big-endian), in place.
function bigEndian(words, count) {
  if (!LITTLE_ENDIAN) return;
  for (let i = 0; i < count; i++) {
    const v = words[i];
    words[i] = (v << 24) | ((v & 0xff00) << 8) | ((v >>> 8) & 0xff00) | (v >>> 24);
  }
}

const schedule = new Int32Array(64);

// Every 64-byte block of the first `count` words (a multiple of 16) into `state`. Long on
// purpose: the rounds are written out eight to a loop turn with the working variables in locals,
// since a call per round or an array of variables costs the save's hash several times over (see
// the module comment).
function blocks(state, words, count) {
  const w = schedule;
  let h0 = state[0],
    h1 = state[1],
    h2 = state[2],
    h3 = state[3],
    h4 = state[4],
    h5 = state[5],
    h6 = state[6],
    h7 = state[7];
  for (let o = 0; o < count; o += 16) {
    for (let i = 0; i < 16; i++) w[i] = words[o + i];
    for (let i = 16; i < 64; i++) {
      const x = w[i - 15];
      const y = w[i - 2];
      w[i] =
        (w[i - 16] +
          (((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3)) +
          w[i - 7] +
          (((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10))) |
        0;
    }
    let a = h0,
      b = h1,
      c = h2,
      d = h3,
      e = h4,
      f = h5,
      g = h6,
      h = h7,
      t = 0;
    for (let i = 0; i < 64; i += 8) {
      t =
        (h +
          (((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7))) +
          ((e & f) ^ (~e & g)) +
          K[i + 0] +
          w[i + 0]) |
        0;
      d = (d + t) | 0;
      h =
        (t +
          (((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10))) +
          ((a & b) ^ (a & c) ^ (b & c))) |
        0;
      t =
        (g +
          (((d >>> 6) | (d << 26)) ^ ((d >>> 11) | (d << 21)) ^ ((d >>> 25) | (d << 7))) +
          ((d & e) ^ (~d & f)) +
          K[i + 1] +
          w[i + 1]) |
        0;
      c = (c + t) | 0;
      g =
        (t +
          (((h >>> 2) | (h << 30)) ^ ((h >>> 13) | (h << 19)) ^ ((h >>> 22) | (h << 10))) +
          ((h & a) ^ (h & b) ^ (a & b))) |
        0;
      t =
        (f +
          (((c >>> 6) | (c << 26)) ^ ((c >>> 11) | (c << 21)) ^ ((c >>> 25) | (c << 7))) +
          ((c & d) ^ (~c & e)) +
          K[i + 2] +
          w[i + 2]) |
        0;
      b = (b + t) | 0;
      f =
        (t +
          (((g >>> 2) | (g << 30)) ^ ((g >>> 13) | (g << 19)) ^ ((g >>> 22) | (g << 10))) +
          ((g & h) ^ (g & a) ^ (h & a))) |
        0;
      t =
        (e +
          (((b >>> 6) | (b << 26)) ^ ((b >>> 11) | (b << 21)) ^ ((b >>> 25) | (b << 7))) +
          ((b & c) ^ (~b & d)) +
          K[i + 3] +
          w[i + 3]) |
        0;
      a = (a + t) | 0;
      e =
        (t +
          (((f >>> 2) | (f << 30)) ^ ((f >>> 13) | (f << 19)) ^ ((f >>> 22) | (f << 10))) +
          ((f & g) ^ (f & h) ^ (g & h))) |
        0;
      t =
        (d +
          (((a >>> 6) | (a << 26)) ^ ((a >>> 11) | (a << 21)) ^ ((a >>> 25) | (a << 7))) +
          ((a & b) ^ (~a & c)) +
          K[i + 4] +
          w[i + 4]) |
        0;
      h = (h + t) | 0;
      d =
        (t +
          (((e >>> 2) | (e << 30)) ^ ((e >>> 13) | (e << 19)) ^ ((e >>> 22) | (e << 10))) +
          ((e & f) ^ (e & g) ^ (f & g))) |
        0;
      t =
        (c +
          (((h >>> 6) | (h << 26)) ^ ((h >>> 11) | (h << 21)) ^ ((h >>> 25) | (h << 7))) +
          ((h & a) ^ (~h & b)) +
          K[i + 5] +
          w[i + 5]) |
        0;
      g = (g + t) | 0;
      c =
        (t +
          (((d >>> 2) | (d << 30)) ^ ((d >>> 13) | (d << 19)) ^ ((d >>> 22) | (d << 10))) +
          ((d & e) ^ (d & f) ^ (e & f))) |
        0;
      t =
        (b +
          (((g >>> 6) | (g << 26)) ^ ((g >>> 11) | (g << 21)) ^ ((g >>> 25) | (g << 7))) +
          ((g & h) ^ (~g & a)) +
          K[i + 6] +
          w[i + 6]) |
        0;
      f = (f + t) | 0;
      b =
        (t +
          (((c >>> 2) | (c << 30)) ^ ((c >>> 13) | (c << 19)) ^ ((c >>> 22) | (c << 10))) +
          ((c & d) ^ (c & e) ^ (d & e))) |
        0;
      t =
        (a +
          (((f >>> 6) | (f << 26)) ^ ((f >>> 11) | (f << 21)) ^ ((f >>> 25) | (f << 7))) +
          ((f & g) ^ (~f & h)) +
          K[i + 7] +
          w[i + 7]) |
        0;
      e = (e + t) | 0;
      a =
        (t +
          (((b >>> 2) | (b << 30)) ^ ((b >>> 13) | (b << 19)) ^ ((b >>> 22) | (b << 10))) +
          ((b & c) ^ (b & d) ^ (c & d))) |
        0;
    }
    h0 = (h0 + a) | 0;
    h1 = (h1 + b) | 0;
    h2 = (h2 + c) | 0;
    h3 = (h3 + d) | 0;
    h4 = (h4 + e) | 0;
    h5 = (h5 + f) | 0;
    h6 = (h6 + g) | 0;
    h7 = (h7 + h) | 0;
  }
  state[0] = h0;
  state[1] = h1;
  state[2] = h2;
  state[3] = h3;
  state[4] = h4;
  state[5] = h5;
  state[6] = h6;
  state[7] = h7;
}

const CHUNK = 1 << 18;
const PIECE = Math.floor((CHUNK - 64) / 3);

// One reusable buffer, seen as bytes and as words, and the running state of one digest.
let chunk = null;
let words = null;
function start() {
  if (!chunk) {
    chunk = new Uint8Array(CHUNK);
    words = new Int32Array(chunk.buffer);
  }
  return { state: new Int32Array(INITIAL), fill: 0, total: 0 };
}

// Hashes the whole blocks buffered so far and keeps the rest at the front of the buffer.
function drain(run) {
  const whole = run.fill - (run.fill % 64);
  bigEndian(words, whole >> 2);
  blocks(run.state, words, whole >> 2);
  chunk.copyWithin(0, whole, run.fill);
  run.fill -= whole;
}

// The last bytes, the 0x80 marker and the length in bits as a 64-bit big-endian number: one
// or two more blocks. Answers the hexadecimal digest.
function finish(run) {
  const tail = new Uint8Array(run.fill + 9 > 64 ? 128 : 64);
  tail.set(chunk.subarray(0, run.fill));
  tail[run.fill] = 0x80;
  const bitLength = run.total * 8;
  const view = new DataView(tail.buffer);
  view.setUint32(tail.length - 8, Math.floor(bitLength / 0x100000000));
  view.setUint32(tail.length - 4, bitLength >>> 0);
  const last = new Int32Array(tail.buffer);
  bigEndian(last, last.length);
  blocks(run.state, last, last.length);
  let out = '';
  for (const word of run.state) out += (word >>> 0).toString(16).padStart(8, '0');
  return out;
}

export function sha256Bytes(bytes) {
  const data = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const run = start();
  for (let at = 0; at < data.length;) {
    const take = Math.min(CHUNK - run.fill, data.length - at);
    chunk.set(data.subarray(at, at + take), run.fill);
    at += take;
    run.fill += take;
    run.total += take;
    drain(run);
  }
  return finish(run);
}

// The digest of a text's UTF-8 bytes and how many there are.
export function sha256TextWithLength(text) {
  const source = String(text);
  const run = start();
  let at = 0;
  while (at < source.length) {
    // A piece that always fits (at most 3 bytes per UTF-16 unit), never ending inside a
    // surrogate pair. Handing the encoder the whole rest instead costs the whole rest each time.
    let end = Math.min(source.length, at + PIECE);
    const last = source.charCodeAt(end - 1);
    if (end < source.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    const { read, written } = encoder.encodeInto(source.substring(at, end), chunk.subarray(run.fill));
    at += read;
    run.fill += written;
    run.total += written;
    drain(run);
  }
  return { hex: finish(run), bytes: run.total };
}

export function sha256Text(text) {
  return sha256TextWithLength(text).hex;
}
