// Content tokens: a fingerprint of a file's text, "sha256:<64 hex>:bytes:<n>",
// that guards saves against a board changed elsewhere.

import { sha256TextWithLength } from "./sha256.js";

const TOKEN_RE = /^sha256:[0-9a-f]{64}:bytes:(?:0|[1-9][0-9]*)$/;

export function tokenForText(text) {
  const { hex, bytes } = sha256TextWithLength(typeof text === "string" ? text : String(text ?? ""));
  return `sha256:${hex}:bytes:${bytes}`;
}

export function isTokenShaped(value) {
  return typeof value === "string" && TOKEN_RE.test(value);
}

export function isBlankToken(value) {
  return typeof value !== "string" || value.trim() === "";
}

export function compareToken(expected, actual) {
  if (isBlankToken(expected)) return { ok: false, reason: "token-missing", expected: "", actual };
  if (expected === actual) return { ok: true, reason: "match", expected, actual };
  return { ok: false, reason: "token-mismatch", expected, actual };
}

// The token of a text the page just hashed, without hashing it again. One save compares the
// same text several times (the disk check, the write, the read-back); hashing a large board
// costs far more than comparing two strings, which usually share one reference anyway.
const recent = [];
const RECENT_LIMIT = 2;

export function tokenOfText(text) {
  for (const entry of recent) if (entry.text === text) return entry.token;
  const token = tokenForText(text);
  recent.unshift({ text, token });
  recent.length = Math.min(recent.length, RECENT_LIMIT);
  return token;
}
