// The claim ledger of the board door: the invitations the person copied, the handles an invited
// AI holds once it claimed one, and the consumers the board tools know it by.
import { isRecord, trimmed } from '../common/plain.js';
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

// ---------------------------------------------------------------- the ledger's record

// Held in page memory only: a reload forgets every invitation and handle. `rows` keeps every
// invitation in the order it was made; the maps find one by its claim token, handle or id.
function ledgerRecord({ now, ttlMs, random }) {
  return {
    now,
    random,
    lifetime: Math.max(1000, Number.isFinite(ttlMs) ? ttlMs : INVITE_TTL_MS),
    rows: [],
    byToken: new Map(),
    byHandle: new Map(),
    byId: new Map(),
    counter: 0,
    epochs: 0,
  };
}

function sweep(ledger) {
  const t = ledger.now();
  for (const row of ledger.rows) if (row.state === 'pending' && row.expiresAt <= t) row.state = 'expired';
}

function newRow(ledger, policy, via, t) {
  ledger.counter += 1;
  const row = {
    id: `inv-${ledger.counter}`,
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
  ledger.rows.push(row);
  ledger.byId.set(row.id, row);
  return row;
}

function makeClaimed(ledger, row, client) {
  ledger.epochs += 1;
  row.state = 'claimed';
  row.epoch = ledger.epochs;
  row.claimedAt = ledger.now();
  row.handle = `dh-${randomTail(20, ledger.random)}`;
  row.consumerId = `desk-${randomTail(6, ledger.random)}`;
  row.client = cleanClient(client);
  ledger.byHandle.set(row.handle, row);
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

// ---------------------------------------------------------------- what the door asks of it

// An invitation the person copies: its claim token works once, until it expires.
function prepareInvite(ledger, policy, via = 'invite') {
  sweep(ledger);
  const t = ledger.now();
  const row = newRow(ledger, policy, VIAS.has(via) ? via : 'invite', t);
  row.expiresAt = t + ledger.lifetime;
  const token = CLAIM_PREFIX + randomTail(24, ledger.random);
  ledger.byToken.set(token, row);
  return { id: row.id, token, expiresAt: row.expiresAt };
}

// A connection that needs no claim (a naked key's, the ACP seat's), claimed as it is made.
function openClaimed(ledger, policy, via = 'reconnect', client = null, keyId = '') {
  sweep(ledger);
  const row = newRow(ledger, policy, VIAS.has(via) ? via : 'reconnect', ledger.now());
  if (keyId) row.keyId = keyId;
  const out = makeClaimed(ledger, row, client);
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

function claimInvite(ledger, key, client) {
  sweep(ledger);
  const row = ledger.byToken.get(trimmed(key));
  if (!row) return { ok: false, reason: DOOR_SENTENCES.notOurs };
  if (row.state === 'claimed') return { ok: false, reason: DOOR_SENTENCES.claimedOnce };
  if (row.state === 'revoked')
    return { ok: false, reason: row.claimedAt ? DOOR_SENTENCES.claimedOnce : DOOR_SENTENCES.revokedBefore };
  if (row.state === 'expired') return { ok: false, reason: DOOR_SENTENCES.expired };
  return makeClaimed(ledger, row, client);
}

function revokeRow(ledger, id) {
  sweep(ledger);
  const row = ledger.byId.get(id);
  if (!row || row.state === 'revoked' || row.state === 'expired') return false;
  row.state = 'revoked';
  if (row.handle) ledger.byHandle.delete(row.handle);
  return { id: row.id, consumerId: row.consumerId, epoch: row.epoch };
}

function sessionByHandle(ledger, handle) {
  const row = ledger.byHandle.get(trimmed(handle));
  return row && row.state === 'claimed' ? row : null;
}

// The rows the Invited AI settings list: the invitations still pending and the live connections.
function listRows(ledger) {
  sweep(ledger);
  const t = ledger.now();
  return ledger.rows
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

function countOf(ledger, state) {
  sweep(ledger);
  return ledger.rows.filter((r) => r.state === state).length;
}

export function createClaimLedger({ now = () => Date.now(), ttlMs = INVITE_TTL_MS, random = globalThis.crypto } = {}) {
  const ledger = ledgerRecord({ now, ttlMs, random });
  return {
    prepare: (policy, via) => prepareInvite(ledger, policy, via),
    open: (policy, via, client, keyId) => openClaimed(ledger, policy, via, client, keyId),
    claim: (key, client) => claimInvite(ledger, key, client),
    revoke: (id) => revokeRow(ledger, id),
    list: () => listRows(ledger),
    sessionByHandle: (handle) => sessionByHandle(ledger, handle),
    pendingCount: () => countOf(ledger, 'pending'),
    liveCount: () => countOf(ledger, 'claimed'),
  };
}
