// Names of the store's files: boards, working copies, rollback and rejected
// copies.

import { sha256Text } from './sha256.js';

export const PRODUCT_NAME = 'Vantrel';
export const KEY_PREFIX_ROOT = 'vantrel.';
export const DOCUMENT_EXTENSION = '.vantrel.json';
export const STATE_FILE = 'vantrel-state.json';
export const TEMP_SUFFIX = '.vantrel-tmp';
export const ROLLBACK_SUFFIX = '.vantrel-rollback';
export const REJECTED_SUFFIX = '.vantrel-rejected';
export const ORPHAN_TEMP_AGE_MS = 43200000;
export const CHATLOG_INFIX = '.chatlog-';

const TEMP_MARK = `${TEMP_SUFFIX}-`;

function drawWriterId(random) {
  const word = new Uint32Array(1);
  if (random && typeof random.getRandomValues === 'function') random.getRandomValues(word);
  else word[0] = Math.floor(Math.random() * 0x100000000);
  return word[0].toString(36);
}

// One writer id and one counter per page load.
let writer = drawWriterId(globalThis.crypto);
let counter = 0;

export function tempWriterId() {
  return writer;
}

// Starts a new page load's naming: a new writer id (from `random`, or the
// given `writerId`) and a counter from 1 again.
export function resetTempNames({ random = globalThis.crypto, writerId } = {}) {
  writer = typeof writerId === 'string' && writerId !== '' ? writerId : drawWriterId(random);
  counter = 0;
  return writer;
}

export function tempNameFor(name, nowMs = Date.now()) {
  counter += 1;
  return `${name}${TEMP_MARK}${writer}-${counter}-${Math.max(0, Math.floor(nowMs))}`;
}

export function readTempName(name) {
  if (typeof name !== 'string') return null;
  const at = name.indexOf(TEMP_MARK);
  if (at < 0) return null;
  const parts = name.slice(at + TEMP_MARK.length).split('-');
  if (parts.length !== 3) return null;
  const [writerId, count, ms] = parts;
  if (writerId === '' || !/^[0-9]+$/.test(count) || !/^[0-9]+$/.test(ms)) return null;
  return { target: name.slice(0, at), writerId, counter: Number(count), atMs: Number(ms) };
}

export function isTempName(name) {
  return typeof name === 'string' && (name.endsWith(TEMP_SUFFIX) || name.includes(TEMP_MARK));
}

export function rollbackNameFor(name) {
  return `${name}${ROLLBACK_SUFFIX}`;
}

// The rejected copy's name: "-1", "-2", ... added while `isTaken` says so.
export function rejectedNameFor(name, text, isTaken = () => false) {
  const base = `${name}${REJECTED_SUFFIX}-${sha256Text(typeof text === 'string' ? text : '').slice(0, 16)}`;
  if (!isTaken(base)) return base;
  for (let n = 1; ; n++) {
    const candidate = `${base}-${n}`;
    if (!isTaken(candidate)) return candidate;
  }
}

export function documentNameFor(identity) {
  return `${identity}${DOCUMENT_EXTENSION}`;
}

export function isDocumentName(name) {
  return typeof name === 'string' && name.length > DOCUMENT_EXTENSION.length && name.endsWith(DOCUMENT_EXTENSION);
}

export function isAnyChatLogName(name) {
  return typeof name === 'string' && name.includes(CHATLOG_INFIX);
}
