// Branch claims: an agent's accepted write gives it a short-lived claim on the node it wrote
// (below the top level, on everything under it too). Other agents' writes there wait in the
// shared queue and run when the claim ends, whatever ended it: the store wakes its housekeeping
// at the earliest lapse and after every release, so nobody has to call for a waiting edit to run.
import { createQueue } from './branch-queue.js';
import { chainOf, strictlyBelow } from './branch-shape.js';
import { covers } from './branch-decision.js';
import { message } from './branch-messages.js';

export const CLAIM_TIMEOUTS = Object.freeze({ implicit: 90000, explicit: 240000, queueDeadline: 300000 });
export const NOTICE_CAP = 16;

function defaultTimers() {
  return {
    set: (fn, ms) => setTimeout(fn, ms),
    clear: (handle) => clearTimeout(handle),
  };
}

const lifetime = (ls, kind) => (kind === 'explicit' ? ls.t.explicit : ls.t.implicit);

function notify(ls, owner, sentence) {
  if (typeof owner !== 'string' || !sentence) return;
  const list = ls.outbox.get(owner) ?? [];
  list.push(sentence);
  while (list.length > NOTICE_CAP) list.shift();
  ls.outbox.set(owner, list);
}

function takeNotices(ls, owner) {
  const list = ls.outbox.get(owner) ?? [];
  ls.outbox.delete(owner);
  return list;
}

function tellLost(ls, claim, reason, title = claim.title) {
  notify(ls, claim.owner, message('CLAIM_LOST', { targetId: claim.root, title, reason }));
}

function release(ls, list, cause, tell) {
  const out = [];
  for (const claim of list) {
    if (ls.claims.get(claim.root) !== claim) continue;
    ls.claims.delete(claim.root);
    out.push({ ...claim, cause });
    if (tell) tell(claim);
  }
  if (out.length) schedule(ls, 0);
  else schedule(ls);
  return out;
}

function sweep(ls) {
  const at = ls.now();
  const lapsed = [...ls.claims.values()].filter((c) => c.until <= at);
  return release(ls, lapsed, 'idle', (c) =>
    tellLost(ls, c, `${Math.round(lifetime(ls, c.kind) / 1000)} seconds passed with no accepted write`),
  );
}

// The owner's own covering claim grows to the whole subtree or to explicit when asked; true when it did.
function widen(claim, rootId, scope, explicit) {
  let widened = false;
  if (claim.scope === 'self' && claim.root === rootId && scope === 'subtree') {
    claim.scope = 'subtree';
    widened = true;
  }
  if (explicit && claim.kind !== 'explicit') {
    claim.kind = 'explicit';
    widened = true;
  }
  return widened;
}

function acquire(ls, parentOf, rootId, ownerId, { kind = 'implicit', title = '' } = {}) {
  const { claims } = ls;
  sweep(ls);
  const explicit = kind === 'explicit';
  const wantKind = explicit ? 'explicit' : 'implicit';
  const scope = !explicit && parentOf(rootId) === null ? 'self' : 'subtree';
  const chain = chainOf(parentOf, rootId);
  const other = [...claims.values()].find((c) => c.owner !== ownerId && covers(c, rootId, chain));
  if (other) return { ok: false, holder: other.owner, holdRoot: other.root };
  const at = ls.now();
  const mine = [...claims.values()].find((c) => c.owner === ownerId && covers(c, rootId, chain));
  let widened = false;
  let claim;
  if (mine) {
    claim = mine;
    widened = widen(claim, rootId, scope, explicit);
    claim.until = at + lifetime(ls, claim.kind);
  } else {
    claim = {
      root: rootId,
      owner: ownerId,
      kind: wantKind,
      scope,
      title: typeof title === 'string' ? title : '',
      at,
      until: at + lifetime(ls, wantKind),
    };
    claims.set(rootId, claim);
  }
  // Only a new or widened claim can cover claims of the owner it did not cover before.
  if (claim.scope === 'subtree' && (!mine || widened)) {
    for (const c of [...claims.values()]) {
      if (c !== claim && c.owner === ownerId && strictlyBelow(parentOf, c.root, claim.root)) claims.delete(c.root);
    }
  }
  schedule(ls);
  return {
    ok: true,
    holder: ownerId,
    root: claim.root,
    scope: claim.scope,
    kind: claim.kind,
    until: claim.until,
    merged: Boolean(mine),
    widened,
  };
}

// ---- housekeeping: the store wakes its runner at the earliest lapse and soon after a release.

function schedule(ls, soonMs) {
  const { clock, housekeepers, q } = ls;
  if (!clock || !housekeepers.length) return;
  let due = Infinity;
  if (soonMs !== undefined && q.size > 0) due = ls.now() + soonMs;
  for (const c of ls.claims.values()) due = Math.min(due, c.until);
  if (q.size > 0) for (const e of q.entries()) due = Math.min(due, e.at + q.deadlineMs + 1);
  if (due === ls.wakeAt && ls.wake !== null) return;
  if (ls.wake !== null) clock.clear(ls.wake);
  ls.wake = null;
  ls.wakeAt = due;
  if (due === Infinity) return;
  ls.wake = clock.set(
    () => {
      ls.wake = null;
      ls.wakeAt = Infinity;
      try {
        housekeepers[housekeepers.length - 1]?.();
      } finally {
        schedule(ls);
      }
    },
    Math.max(0, due - ls.now()),
  );
}

function onHousekeeping(ls, fn) {
  if (typeof fn !== 'function') return () => {};
  const { housekeepers } = ls;
  housekeepers.push(fn);
  schedule(ls, 0);
  return () => {
    const i = housekeepers.indexOf(fn);
    if (i >= 0) housekeepers.splice(i, 1);
    if (!housekeepers.length && ls.wake !== null && ls.clock) {
      ls.clock.clear(ls.wake);
      ls.wake = null;
      ls.wakeAt = Infinity;
    }
  };
}

export function createLockStore({ now, timeouts = CLAIM_TIMEOUTS, queue, timers } = {}) {
  if (typeof now !== 'function') throw new Error('createLockStore needs the host clock injected');
  const t = { ...CLAIM_TIMEOUTS, ...timeouts };
  if (!(t.queueDeadline > t.explicit && t.explicit > t.implicit && t.implicit > 0)) {
    throw new Error(
      `the claim timeouts are out of order: the queue deadline must exceed every claim idle timeout (${JSON.stringify([t.implicit, t.explicit, t.queueDeadline])}).`,
    );
  }
  const ls = {
    now,
    t,
    q: queue ?? createQueue({ deadlineMs: t.queueDeadline, now }),
    claims: new Map(), // root -> claim, in creation order
    outbox: new Map(), // owner -> [sentence]
    clock: timers === null ? null : (timers ?? defaultTimers()),
    housekeepers: [], // the newest registered runner does the work
    wake: null,
    wakeAt: Infinity,
  };
  const { claims } = ls;
  const all = () => [...claims.values()];

  return {
    acquire: (parentOf, rootId, ownerId, options) => acquire(ls, parentOf, rootId, ownerId, options),
    sweep: () => sweep(ls),
    live: () => {
      sweep(ls);
      return all().map((c) => ({ ...c }));
    },
    claimsNow: all,
    list: () => all().map((c) => ({ nodeId: c.root, owner: c.owner, until: c.until, kind: c.kind })),
    holderOf: (root) => claims.get(root)?.owner ?? null,
    claimOf: (root) => claims.get(root) ?? null,
    get size() {
      return claims.size;
    },
    releaseOwner: (owner) =>
      release(
        ls,
        all().filter((c) => c.owner === owner),
        'disconnected',
      ),
    releaseSubtree: (parentOf, nodeId, tell) =>
      release(
        ls,
        all().filter((c) => c.root === nodeId || strictlyBelow(parentOf, c.root, nodeId)),
        'human-structural',
        tell,
      ),
    releaseMissing: (exists) =>
      release(
        ls,
        all().filter((c) => !exists(c.root)),
        'target-gone',
        (c) => tellLost(ls, c, 'the node it was on no longer exists', ''),
      ),
    clearAll: (cause) => release(ls, all(), cause),
    releaseAll: () => release(ls, all(), 'released', (c) => tellLost(ls, c, 'the human released every hold')).length,
    notify: (owner, sentence) => notify(ls, owner, sentence),
    takeNotices: (owner) => takeNotices(ls, owner),
    pendingNotices: (owner) => (ls.outbox.get(owner) ?? []).length,
    onHousekeeping: (fn) => onHousekeeping(ls, fn),
    schedule: (soonMs) => schedule(ls, soonMs),
    queue: ls.q,
    timeouts: t,
    now,
  };
}
