// Content tokens: a fingerprint of a file's text, "sha256:<64 hex>:bytes:<n>",
// that guards saves against a board changed elsewhere.

import { sha256TextWithLength, sha256Bytes } from './sha256.js';

const TOKEN_RE = /^sha256:[0-9a-f]{64}:bytes:(?:0|[1-9][0-9]*)$/;

export function tokenForText(text) {
  const { hex, bytes } = sha256TextWithLength(typeof text === 'string' ? text : String(text ?? ''));
  return `sha256:${hex}:bytes:${bytes}`;
}

export function isTokenShaped(value) {
  return typeof value === 'string' && TOKEN_RE.test(value);
}

export function isBlankToken(value) {
  return typeof value !== 'string' || value.trim() === '';
}

export function compareToken(expected, actual) {
  if (isBlankToken(expected)) return { ok: false, reason: 'token-missing', expected: '', actual };
  if (expected === actual) return { ok: true, reason: 'match', expected, actual };
  return { ok: false, reason: 'token-mismatch', expected, actual };
}

// The token of a text the page just hashed, without hashing it again. One save compares the
// same text several times (the disk check, the write, the read-back); hashing a large board
// costs far more than comparing two strings, which usually share one reference anyway.
const recent = [];
const RECENT_LIMIT = 2;

function remember(text, token) {
  recent.unshift({ text, token });
  recent.length = Math.min(recent.length, RECENT_LIMIT);
  return token;
}

export function tokenOfText(text) {
  for (const entry of recent) if (entry.text === text) return entry.token;
  return remember(text, tokenForText(text));
}

const HEX = Array.from({ length: 256 }, (_, b) => b.toString(16).padStart(2, '0'));
const encoder = new TextEncoder();

// The token of a text whose UTF-8 bytes are at hand, by the engine's digest where there is one.
export async function tokenOfBytes(bytes) {
  const subtle = globalThis.crypto?.subtle;
  let hex = '';
  try {
    if (!subtle || typeof subtle.digest !== 'function') throw new Error('no digest here');
    for (const b of new Uint8Array(await subtle.digest('SHA-256', bytes))) hex += HEX[b];
  } catch {
    hex = sha256Bytes(bytes);
  }
  return `sha256:${hex}:bytes:${bytes.length}`;
}

// Remembers the token of a text worked out elsewhere (by the native side, or off the main
// thread), so the save path finds it instead of hashing the text again.
export function rememberToken(text, token) {
  if (typeof text === 'string' && isTokenShaped(token)) remember(text, token);
}

// The same token, worked out by the engine's own digest where the page has one (a secure
// context): that runs off the main thread, several times faster than hashing here. A save
// that asks for it ahead finds it among the recent ones. Falls back to the page's own digest.
export async function tokenOfTextSoon(text) {
  for (const entry of recent) if (entry.text === text) return entry.token;
  const subtle = globalThis.crypto?.subtle;
  if (typeof text !== 'string' || !subtle || typeof subtle.digest !== 'function') return tokenOfText(text);
  let digest;
  const bytes = encoder.encode(text);
  try {
    digest = new Uint8Array(await subtle.digest('SHA-256', bytes));
  } catch {
    return tokenOfText(text);
  }
  let hex = '';
  for (const b of digest) hex += HEX[b];
  for (const entry of recent) if (entry.text === text) return entry.token;
  return remember(text, `sha256:${hex}:bytes:${bytes.length}`);
}
