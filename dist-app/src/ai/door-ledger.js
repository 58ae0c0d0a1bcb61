// The claim ledger of the board door: the invitations the person copied, the handles an invited
// AI holds once it claimed one, and the consumers the board tools know it by.
import { isRecord, trimmed } from '../plain.js';
import { oneLine } from './errors.js';
import { INVITE_TTL_MS, normalisePolicy } from './invite.js';
import { randomTail } from './reconnect.js';
import { DOOR_SENTENCES } from './door-words.js';

export const CLAIM_PREFIX = 'van-claim-';
const VIAS = new Set(['invite', 'reconnect', 'acp']);

/** The client facts of a claim: taken only as an object with a name, each field one short line. */
export function cleanClient(raw) {
  if (!isRecord(raw)) return null;
  const name = oneLine(raw.name, 64);
  if (!name) return null;
  const out = { name };
  const title = oneLine(raw.title, 64);
  const version = oneLine(raw.version, 64);
  if (title) out.title = title;
  if (version) out.version = version;
  return out;
}

export function assistantNameFor(row) {
  return row?.client?.name ?? '';
}

// Held in page memory only: a reload forgets every invitation and handle.
export function createClaimLedger({ now = () => Date.now(), ttlMs = INVITE_TTL_MS, random = globalThis.crypto } = {}) {
  const lifetime = Math.max(1000, Number.isFinite(ttlMs) ? ttlMs : INVITE_TTL_MS);
  const rows = [];
  const byToken = new Map();
  const byHandle = new Map();
  const byId = new Map();
  let counter = 0;
  let epochs = 0;

  function sweep() {
    const t = now();
    for (const row of rows) if (row.state === 'pending' && row.expiresAt <= t) row.state = 'expired';
  }

  function newRow(policy, via, t) {
    counter += 1;
    const row = {
      id: `inv-${counter}`,
      state: 'pending',
      via,
      policy: normalisePolicy(policy),
      mintedAt: t,
      expiresAt: t,
      claimedAt: 0,
      handle: '',
      consumerId: '',
      epoch: 0,
      client: null,
    };
    rows.push(row);
    byId.set(row.id, row);
    return row;
  }

  function makeClaimed(row, client) {
    epochs += 1;
    row.state = 'claimed';
    row.epoch = epochs;
    row.claimedAt = now();
    row.handle = `dh-${randomTail(20, random)}`;
    row.consumerId = `desk-${randomTail(6, random)}`;
    row.client = cleanClient(client);
    byHandle.set(row.handle, row);
    return {
      ok: true,
      handle: row.handle,
      consumerId: row.consumerId,
      epoch: row.epoch,
      policy: { ...row.policy },
      client: row.client,
      id: row.id,
      via: row.via,
    };
  }

  function prepare(policy, via = 'invite') {
    sweep();
    const t = now();
    const row = newRow(policy, VIAS.has(via) ? via : 'invite', t);
    row.expiresAt = t + lifetime;
    const token = CLAIM_PREFIX + randomTail(24, random);
    byToken.set(token, row);
    return { id: row.id, token, expiresAt: row.expiresAt };
  }

  function open(policy, via = 'reconnect', client = null, keyId = '') {
    sweep();
    const row = newRow(policy, VIAS.has(via) ? via : 'reconnect', now());
    if (keyId) row.keyId = keyId;
    const out = makeClaimed(row, client);
    return {
      ok: true,
      id: row.id,
      handle: out.handle,
      consumerId: out.consumerId,
      epoch: out.epoch,
      policy: out.policy,
      client: out.client,
    };
  }

  function claim(key, client) {
    sweep();
    const row = byToken.get(trimmed(key));
    if (!row) return { ok: false, reason: DOOR_SENTENCES.notOurs };
    if (row.state === 'claimed') return { ok: false, reason: DOOR_SENTENCES.claimedOnce };
    if (row.state === 'revoked')
      return { ok: false, reason: row.claimedAt ? DOOR_SENTENCES.claimedOnce : DOOR_SENTENCES.revokedBefore };
    if (row.state === 'expired') return { ok: false, reason: DOOR_SENTENCES.expired };
    return makeClaimed(row, client);
  }

  function revoke(id) {
    sweep();
    const row = byId.get(id);
    if (!row || row.state === 'revoked' || row.state === 'expired') return false;
    row.state = 'revoked';
    if (row.handle) byHandle.delete(row.handle);
    return { id: row.id, consumerId: row.consumerId, epoch: row.epoch };
  }

  function sessionByHandle(handle) {
    const row = byHandle.get(trimmed(handle));
    return row && row.state === 'claimed' ? row : null;
  }

  function list() {
    sweep();
    const t = now();
    return rows
      .filter((r) => r.state === 'pending' || r.state === 'claimed')
      .map((r) => ({
        id: r.id,
        state: r.state === 'claimed' ? 'live' : 'pending',
        via: r.via,
        client: r.client?.name ?? '',
        policy: { ...r.policy },
        expiresAt: r.expiresAt,
        remainingMs: r.state === 'pending' ? Math.max(0, r.expiresAt - t) : 0,
        claimedAt: r.claimedAt,
      }));
  }

  const countOf = (state) => () => {
    sweep();
    return rows.filter((r) => r.state === state).length;
  };

  return {
    prepare,
    open,
    claim,
    revoke,
    list,
    sessionByHandle,
    pendingCount: countOf('pending'),
    liveCount: countOf('claimed'),
  };
}
