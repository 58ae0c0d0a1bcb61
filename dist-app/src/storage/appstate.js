// The application state file, "vantrel-state.json": the open board, the recent boards, the
// last save-dialog folder, the saved cameras and whatever keys other parts of the page (or a
// newer build) keep there. Every writer keeps the keys it does not know, and a state with a
// consistency problem is never written. The functions that change a state answer a new object
// and leave the given one alone.

import { readReconciled, writeAtomic } from './atomic.js';
import { isIdentityId } from './envelope.js';
import { STATE_FILE } from './names.js';
import { isRecord } from '../common/plain.js';

export const RECENT_LIMIT = 12;
export const STATE_SCHEMA = 1;

export function emptyState() {
  return {
    schemaVersion: STATE_SCHEMA,
    activeKey: null,
    activeIdentity: null,
    readOnly: false,
    activationCounter: 0,
    recents: [],
    exportFolder: null,
    cameras: {},
  };
}

function isKey(value) {
  return typeof value === 'string' && value !== '';
}

function isSet(value) {
  return value !== undefined && value !== null;
}

function isCamera(value) {
  return (
    isRecord(value) &&
    Number.isFinite(value.x) &&
    Number.isFinite(value.y) &&
    Number.isFinite(value.scale) &&
    value.scale > 0
  );
}

function rowProblem(row, seenIds, seenKeys) {
  if (!isRecord(row)) return 'recent-row-malformed';
  if (!isIdentityId(row.identity)) return 'recent-identity-malformed';
  if (!isKey(row.key)) return 'recent-key-malformed';
  if (seenIds.has(row.identity)) return 'recent-duplicate-identity';
  if (seenKeys.has(row.key)) return 'recent-duplicate-key';
  seenIds.add(row.identity);
  seenKeys.add(row.key);
  return null;
}

export function consistencyProblem(state) {
  if (!isRecord(state)) return 'not-state';
  const active = state.activeIdentity;
  if (isSet(active)) {
    if (!isIdentityId(active)) return 'active-identity-malformed';
    if (!isKey(state.activeKey)) return 'active-identity-without-key';
    if (!Number.isInteger(state.activationCounter) || state.activationCounter < 1)
      return 'active-identity-without-activation';
  }
  if (Object.hasOwn(state, 'recents')) {
    if (!Array.isArray(state.recents)) return 'recents-not-a-list';
    const seenIds = new Set();
    const seenKeys = new Set();
    for (const row of state.recents) {
      const problem = rowProblem(row, seenIds, seenKeys);
      if (problem) return problem;
    }
  }
  if (Object.hasOwn(state, 'cameras') && state.cameras !== null) {
    if (!isRecord(state.cameras)) return 'cameras-not-a-map';
    const entries = Object.entries(state.cameras);
    if (entries.some(([id]) => !isIdentityId(id))) return 'camera-identity-malformed';
    if (entries.some(([, camera]) => !isCamera(camera))) return 'camera-malformed';
  }
  return null;
}

function parse(text) {
  if (typeof text !== 'string') return { valid: false, reason: 'absent' };
  let value;
  try {
    value = JSON.parse(text);
  } catch {
    return { valid: false, reason: 'not-json' };
  }
  const version = isRecord(value) ? Number(value.schemaVersion) : NaN;
  if (!Number.isInteger(version) || version < 1) return { valid: false, reason: 'not-state' };
  if (version > STATE_SCHEMA) return { valid: false, reason: 'schema-newer', found: version };
  const problem = consistencyProblem(value);
  if (problem) return { valid: false, reason: problem };
  return { valid: true, value };
}

export function stateValidity(text) {
  const verdict = parse(text);
  if (!verdict.valid) return verdict;
  return { valid: true };
}

export function loadState(substrate) {
  const read = readReconciled(substrate, STATE_FILE, stateValidity);
  if (!read.ok) {
    if (read.reason === 'absent') return { ok: true, state: emptyState(), fresh: true };
    return { ok: false, reason: read.reason, detail: read.detail };
  }
  const verdict = parse(read.text);
  if (!verdict.valid) {
    const out = { ok: false, reason: verdict.reason };
    if (verdict.found !== undefined) out.found = verdict.found;
    return out;
  }
  return { ok: true, state: { ...emptyState(), ...verdict.value }, fresh: false };
}

export function stateText(state) {
  return `${JSON.stringify({ ...state, schemaVersion: STATE_SCHEMA }, null, 2)}\n`;
}

export function saveState(substrate, state) {
  const problem = consistencyProblem(state);
  if (problem) return { ok: false, reason: problem };
  const written = writeAtomic(substrate, STATE_FILE, stateText(state), stateValidity);
  if (!written.ok) return { ok: false, reason: 'write-failed', detail: written };
  return written.settled ? { ok: true, settled: written.settled } : { ok: true };
}

function recentsOf(state) {
  return isRecord(state) && Array.isArray(state.recents) ? state.recents : [];
}

function nowIso(now) {
  return new Date(typeof now === 'function' ? now() : Date.now()).toISOString();
}

export function addRecent(state, row, options = {}) {
  const given = isRecord(row) ? row : {};
  if (!isIdentityId(given.identity)) throw new Error('A recent board needs a board identity.');
  if (!isKey(given.key)) throw new Error('A recent board needs a location.');
  const fresh = {
    identity: given.identity,
    key: given.key,
    name: typeof given.name === 'string' ? given.name : '',
    at: typeof given.at === 'string' ? given.at : nowIso(options.now),
  };
  const kept = recentsOf(state).filter((r) => !(isRecord(r) && (r.identity === fresh.identity || r.key === fresh.key)));
  return { ...state, recents: [fresh, ...kept].slice(0, RECENT_LIMIT) };
}

export function setActive(state, active) {
  if (active === null || active === undefined)
    return { ...state, activeKey: null, activeIdentity: null, readOnly: false };
  const given = isRecord(active) ? active : {};
  if (!isIdentityId(given.identity)) throw new Error('An active board needs a board identity.');
  if (!isKey(given.key)) throw new Error('An active board needs a location.');
  if (!Number.isInteger(given.activation) || given.activation < 1)
    throw new Error('An active board needs an activation number.');
  return {
    ...state,
    activeKey: given.key,
    activeIdentity: given.identity,
    readOnly: Boolean(given.readOnly),
    activationCounter: given.activation,
  };
}

export function setExportFolder(state, folder) {
  return { ...state, exportFolder: folder === null || folder === undefined ? null : String(folder) };
}

export function setBoardCamera(state, identity, camera) {
  if (!isIdentityId(identity)) throw new Error('A saved camera needs a board identity.');
  if (!isCamera(camera)) throw new Error('A saved camera needs finite x, y and a positive scale.');
  const keep = new Set(
    recentsOf(state)
      .filter(isRecord)
      .map((r) => r.identity),
  );
  const cameras = {};
  const stored = isRecord(state) && isRecord(state.cameras) ? state.cameras : {};
  for (const [id, value] of Object.entries(stored)) if (keep.has(id) && id !== identity) cameras[id] = value;
  cameras[identity] = { x: camera.x, y: camera.y, scale: camera.scale };
  return { ...state, cameras };
}

export function cameraFor(state, identity) {
  const stored =
    isRecord(state) && isRecord(state.cameras) && Object.hasOwn(state.cameras, identity)
      ? state.cameras[identity]
      : null;
  return isCamera(stored) ? { x: stored.x, y: stored.y, scale: stored.scale } : null;
}

const SENTENCES = Object.freeze({
  'schema-newer': (o) =>
    `Vantrel’s saved settings were written by a newer version (schema ${o.found}). They were left untouched and this session started fresh.`,
  'not-json': () => 'Vantrel’s saved settings could not be read, so this session started fresh. Nothing was deleted.',
  'not-state': () => 'Vantrel’s saved settings could not be read, so this session started fresh. Nothing was deleted.',
  unreconcilable: () =>
    'Vantrel’s saved settings were left half-written by an interruption. Both copies were preserved and this session started fresh.',
  'write-failed': () => 'Vantrel could not save its settings. Your boards are unaffected.',
});

export function stateSentence(outcome) {
  const reason = outcome && typeof outcome === 'object' ? outcome.reason : undefined;
  if (typeof reason !== 'string' || reason === '') return '';
  if (Object.hasOwn(SENTENCES, reason)) return SENTENCES[reason](outcome);
  return `Vantrel’s saved settings are inconsistent (${reason}), so this session started fresh.`;
}

// The door's state member over one substrate. A state file that was refused when it was first
// read (newer, unreadable, inconsistent, half-written) is never overwritten in this session:
// the state is then kept in memory only, so the session still works and the file is left
// exactly as it was found.
export function createStateKeeper(substrate, options = {}) {
  let judged = false;
  let held = null; // {refusal, state} once the file was refused

  function isParkedWrite(outcome) {
    return (
      outcome.reason === 'unreconcilable' && isRecord(outcome.detail) && outcome.detail.durability === 'native-atomic'
    );
  }

  function load() {
    if (held) return { ok: true, state: structuredClone(held.state), fresh: false, heldInMemory: true };
    let out = loadState(substrate);
    // A write of ours that did not land is not a refusal of the file: it was reported when
    // it failed, and memory is back on what the disk holds.
    if (!out.ok && isParkedWrite(out)) out = loadState(substrate);
    judged = true;
    if (!out.ok) held = { refusal: out, state: emptyState() };
    return out;
  }

  function save(state) {
    if (!judged) load();
    if (held) {
      const problem = consistencyProblem(state);
      if (problem) return { ok: false, reason: problem };
      held.state = structuredClone({ ...state, schemaVersion: STATE_SCHEMA });
      return { ok: true, heldInMemory: true };
    }
    return saveState(substrate, state);
  }

  const now = options.now;
  return {
    load,
    save,
    refusal: () => (held ? held.refusal : null),
    addRecent: (state, row) => addRecent(state, row, { now }),
    setActive,
    setExportFolder,
    setBoardCamera,
    cameraFor,
    empty: emptyState,
  };
}
