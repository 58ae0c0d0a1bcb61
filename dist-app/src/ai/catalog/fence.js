// The fence every board action carries (a caller's action key and expected revision, or the
// host's own when it gave none), and the argument paths where node and shape addresses sit.
import { addressKind } from './schema.js';

let minted = 0;

export function mintActionKey(nowMs = Date.now()) {
  minted += 1;
  return `host-${Math.round(nowMs).toString(36)}-${minted.toString(36)}`;
}

export function resolveFence(input, board, nowMs) {
  const source = input && typeof input === 'object' && !Array.isArray(input) ? input : {};
  const args = {};
  for (const key of Object.keys(source)) if (key !== 'actionKey' && key !== 'expectedRev') args[key] = source[key];
  const liveRev = typeof board?.rev === 'number' && Number.isFinite(board.rev) ? board.rev : 0;
  const key = source.actionKey;
  let actionKey;
  let actionKeySource;
  if (key === undefined || key === null) [actionKey, actionKeySource] = [mintActionKey(nowMs), 'host'];
  else if (typeof key === 'string' && key.trim() !== '' && key.length <= 128)
    [actionKey, actionKeySource] = [key, 'caller'];
  else [actionKey, actionKeySource] = [mintActionKey(nowMs), 'host-repair'];
  const rev = source.expectedRev;
  let expectedRev;
  let expectedRevSource;
  if (rev === undefined || rev === null) [expectedRev, expectedRevSource] = [liveRev, 'host'];
  else if (Number.isSafeInteger(rev) && rev >= 0) [expectedRev, expectedRevSource] = [rev, 'caller'];
  else [expectedRev, expectedRevSource] = [liveRev, 'host-repair'];
  return { args, actionKey, actionKeySource, expectedRev, expectedRevSource };
}

// ---------------------------------------------------------------- address paths

export const EACH = '[]';
const PATHS = new Map();
const SHAPE_PATHS = new Map();

function walkAddresses(schema, path, out, inList) {
  if (!schema || typeof schema !== 'object') return;
  const kind = addressKind(schema);
  if (kind) {
    out.push({ path, kind, inList });
    return;
  }
  if (schema.type === 'array' && schema.items) walkAddresses(schema.items, [...path, EACH], out, true);
  if (schema.type === 'object' && schema.properties) {
    for (const key of Object.keys(schema.properties))
      walkAddresses(schema.properties[key], [...path, key], out, inList);
  }
}

function allAddresses(entry) {
  const out = [];
  walkAddresses(entry.schema, [], out, false);
  return out;
}

export function addressPathsFor(entry) {
  if (!entry) return [];
  if (!PATHS.has(entry.name))
    PATHS.set(
      entry.name,
      allAddresses(entry).map((a) => a.path),
    );
  return PATHS.get(entry.name);
}

export function shapeAddressPathsFor(entry) {
  if (!entry) return [];
  if (!SHAPE_PATHS.has(entry.name)) {
    const found = allAddresses(entry).filter((a) => a.kind !== 'node');
    const listed = found.find((a) => a.inList);
    if (listed) throw new Error(`${entry.name}: a shape address may not sit inside a list (${listed.path.join('.')}).`);
    SHAPE_PATHS.set(
      entry.name,
      found.map((a) => a.path),
    );
  }
  return SHAPE_PATHS.get(entry.name);
}
