// The board identity envelope: the `identity` object of a board file. This
// module mints, reads and writes envelopes; it refuses anything it does not
// understand rather than guess.
import { isRecord } from '../common/plain.js';

export const SCHEMA_VERSION = 1;

const IDENTITY_RE = /^[0-9a-f]{32}$/;
const ALL_ZERO = '0'.repeat(32);

export function isIdentityId(value) {
  return typeof value === 'string' && IDENTITY_RE.test(value) && value !== ALL_ZERO;
}

// `random` is anything with getRandomValues (the platform's crypto by default).
export function mintIdentity(random = globalThis.crypto) {
  if (!random || typeof random.getRandomValues !== 'function') {
    throw new Error('This browser has no cryptographic random source, so a board identity cannot be created.');
  }
  const bytes = new Uint8Array(16);
  random.getRandomValues(bytes);
  let id = '';
  for (const b of bytes) id += b.toString(16).padStart(2, '0');
  if (!isIdentityId(id)) throw new Error('The random source produced an unusable board identity.');
  return id;
}

export function mintEnvelope(forkOf, random = globalThis.crypto) {
  const hasFork = forkOf !== undefined && forkOf !== null;
  if (hasFork && !isIdentityId(forkOf)) throw new Error('That fork provenance is not a board identity.');
  const id = mintIdentity(random);
  if (hasFork && forkOf === id) throw new Error('A fork cannot name itself as its own source.');
  const envelope = { id, schemaVersion: SCHEMA_VERSION };
  if (hasFork) envelope.forkOf = forkOf;
  return envelope;
}

function schemaNumber(value) {
  if (typeof value === 'number') return value;
  if (typeof value === 'string' && value.trim() !== '') return Number(value);
  return NaN;
}

export function readEnvelope(doc) {
  if (!isRecord(doc)) return { ok: false, reason: 'not-a-document' };
  const identity = doc.identity;
  if (identity === undefined || identity === null) return { ok: false, reason: 'envelope-absent' };
  if (!isRecord(identity)) return { ok: false, reason: 'envelope-malformed' };
  const version = schemaNumber(identity.schemaVersion);
  if (!Number.isInteger(version) || version < 1) return { ok: false, reason: 'envelope-malformed' };
  if (version > SCHEMA_VERSION) {
    return { ok: false, reason: 'schema-newer', found: version, supported: SCHEMA_VERSION };
  }
  if (!isIdentityId(identity.id)) return { ok: false, reason: 'envelope-malformed' };
  const forkOf = identity.forkOf;
  const hasFork = forkOf !== undefined && forkOf !== null;
  if (hasFork && (!isIdentityId(forkOf) || forkOf === identity.id)) {
    return { ok: false, reason: 'fork-provenance-invalid' };
  }
  const envelope = { id: identity.id, schemaVersion: version };
  if (hasFork) envelope.forkOf = forkOf;
  return { ok: true, envelope };
}

// The schema number of a board text written by a newer build, else null.
export function newerSchemaIn(text) {
  if (typeof text !== 'string') return null;
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const version = isRecord(value) && isRecord(value.identity) ? value.identity.schemaVersion : undefined;
  return Number.isInteger(version) && version > SCHEMA_VERSION ? version : null;
}

export function writeEnvelope(doc, envelope) {
  if (!isRecord(doc)) throw new Error('An envelope can only be written into a document object.');
  if (!isRecord(envelope) || !isIdentityId(envelope.id)) {
    throw new Error('That envelope carries no usable board identity.');
  }
  if (envelope.schemaVersion !== SCHEMA_VERSION) throw new Error('That envelope is not this build’s schema version.');
  const forkOf = envelope.forkOf;
  const hasFork = forkOf !== undefined && forkOf !== null;
  if (hasFork && (!isIdentityId(forkOf) || forkOf === envelope.id)) {
    throw new Error('That fork provenance is not usable.');
  }
  const identity = { id: envelope.id, schemaVersion: SCHEMA_VERSION };
  if (hasFork) identity.forkOf = forkOf;
  return { ...doc, identity };
}

const SENTENCES = Object.freeze({
  'not-a-document': () => 'That file is not a document.',
  'envelope-absent': () => 'That file has no board identity, so it is not a Vantrel board.',
  'envelope-malformed': () => 'That file’s board identity is malformed, so it cannot be opened.',
  'schema-newer': (o) =>
    `That board was written by a newer version of Vantrel (schema ${o.found}, this build reads ${o.supported}). It was left untouched.`,
  'fork-provenance-invalid': () => 'That board records an impossible fork source, so it cannot be opened.',
});

export function envelopeSentence(outcome) {
  const reason = isRecord(outcome) ? outcome.reason : undefined;
  const make = typeof reason === 'string' && Object.hasOwn(SENTENCES, reason) ? SENTENCES[reason] : null;
  return make ? make(outcome) : 'That board could not be identified.';
}
