// Naked keys: long-lived keys an invited AI comes back with. The key itself is shown once, on
// the clipboard; the page keeps only its SHA-256 digest and its last six characters, so nothing
// stored (or read out of storage) can reconnect anyone.
import { pageValue, pageStorage } from '../settings/page-value.js';
import { normalisePolicy } from './invite.js';

export const RECONNECT_STORAGE = 'vantrel.ai.reconnect';
export const RECONNECT_PREFIX = 'van-reconnect-';
export const MAX_KEYS = 8;
const TAIL = 6;
const HASH = /^[0-9a-f]{64}$/;

export const RECONNECT_SENTENCES = Object.freeze({
  noDigestMint:
    'This build has no SubtleCrypto, so a naked key cannot be stored as a digest. Rather than keep one in the clear, none was made — use a fresh invite instead.',
  notNaked:
    'That does not look like a naked key. A naked key starts with "van-reconnect-"; a joining key starts with "van-claim-" and goes to vantrel_claim instead.',
  noDigestVerify: 'This build cannot check a naked key — ask the human for a fresh invite.',
  unknown:
    'That naked key is not one this board knows. It may have been revoked, or replaced by a newer one. Ask the human to send the current key, or a fresh invite.',
});

/** 2 × bytes lowercase hexadecimal digits from the cryptographic random source. */
export function randomTail(bytes, random = globalThis.crypto) {
  const out = new Uint8Array(bytes);
  random.getRandomValues(out);
  return Array.from(out, (b) => b.toString(16).padStart(2, '0')).join('');
}

/** The SHA-256 of the text's UTF-8 bytes as 64 hexadecimal digits, or null without a digest. */
export async function digestHex(text, subtle = globalThis.crypto?.subtle) {
  if (!subtle || typeof subtle.digest !== 'function') return null;
  const hash = await subtle.digest('SHA-256', new TextEncoder().encode(String(text)));
  return Array.from(new Uint8Array(hash), (b) => b.toString(16).padStart(2, '0')).join('');
}

const text = (v) => (typeof v === 'string' ? v : '');
const count = (v) => (Number.isFinite(v) && v >= 0 ? Math.floor(v) : 0);

// Forgiving: anything unreadable is an empty record; keys without an id or digest go.
export function cleanReconnectRecord(raw) {
  const keys = [];
  for (const k of Array.isArray(raw?.keys) ? raw.keys : []) {
    if (typeof k?.id !== 'string' || k.id === '' || k.id.length > 32 || !HASH.test(text(k.hash))) continue;
    const policy = normalisePolicy(k);
    const row = {
      id: k.id,
      hash: k.hash,
      tail: text(k.tail).slice(-TAIL),
      scope: policy.scope,
      mintedAt: count(k.mintedAt),
      lastUsedAt: count(k.lastUsedAt),
    };
    if (policy.scope === 'branch') row.branchId = policy.branchId;
    keys.push(row);
  }
  const seq = Number.isInteger(raw?.seq) && raw.seq >= 0 ? raw.seq : keys.length;
  return { seq, keys: keys.slice(-MAX_KEYS) };
}

// `storage`: a function answering the page's key-value storage (null: keys live in memory only).
export function createReconnectStore({
  storage = pageStorage,
  now = () => Date.now(),
  random = globalThis.crypto,
  subtle = globalThis.crypto?.subtle,
} = {}) {
  const value = pageValue(RECONNECT_STORAGE, {
    clean: cleanReconnectRecord,
    storage: typeof storage === 'function' ? storage : () => storage,
    maxChars: 64 * 1024,
  });
  let record = value.read();
  const durable = () => value.available();
  // A storage write that fails is ignored: the key still works until the page reloads.
  const keep = () => value.write(record);

  /** A fresh naked key, not yet kept: `mint` keeps it. */
  function draw() {
    return RECONNECT_PREFIX + randomTail(24, random);
  }

  // `key`: one `draw` made (the copy puts it on the clipboard before the digest is awaited)
  async function mint(policy, key = draw()) {
    const hash = await digestHex(key, subtle);
    if (hash === null) return { ok: false, reason: RECONNECT_SENTENCES.noDigestMint };
    const { scope, branchId } = normalisePolicy(policy);
    const seq = record.seq + 1;
    const row = { id: `rec-${seq}`, hash, tail: key.slice(-TAIL), scope, mintedAt: now(), lastUsedAt: 0 };
    if (scope === 'branch') row.branchId = branchId;
    record = { seq, keys: [...record.keys, row].slice(-MAX_KEYS) };
    keep();
    return { ok: true, id: row.id, key, durable: durable() };
  }

  async function verify(keyText) {
    const key = text(keyText).trim();
    if (!key.startsWith(RECONNECT_PREFIX)) return { ok: false, reason: RECONNECT_SENTENCES.notNaked };
    const hash = await digestHex(key, subtle);
    if (hash === null) return { ok: false, reason: RECONNECT_SENTENCES.noDigestVerify };
    const row = record.keys.find((k) => k.hash === hash);
    if (!row) return { ok: false, reason: RECONNECT_SENTENCES.unknown };
    row.lastUsedAt = now();
    keep();
    return { ok: true, id: row.id, policy: normalisePolicy(row) };
  }

  function list() {
    return record.keys.map((k) => ({
      id: k.id,
      tail: k.tail,
      scope: k.scope,
      branchId: k.branchId ?? '',
      mintedAt: k.mintedAt,
      lastUsedAt: k.lastUsedAt,
    }));
  }

  function revoke(id) {
    const left = record.keys.filter((k) => k.id !== id);
    if (left.length === record.keys.length) return false;
    record = { seq: record.seq, keys: left };
    keep();
    return true;
  }

  return { draw, mint, verify, list, revoke, count: () => record.keys.length, storageKey: RECONNECT_STORAGE };
}
