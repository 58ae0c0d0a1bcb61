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

export function createLockStore({ now, timeouts = CLAIM_TIMEOUTS, queue, timers } = {}) {
  if (typeof now !== 'function') throw new Error('createLockStore needs the host clock injected');
  const t = { ...CLAIM_TIMEOUTS, ...timeouts };
  if (!(t.queueDeadline > t.explicit && t.explicit > t.implicit && t.implicit > 0)) {
    throw new Error(
      `the claim timeouts are out of order: the queue deadline must exceed every claim idle timeout (${JSON.stringify([t.implicit, t.explicit, t.queueDeadline])}).`,
    );
  }
  const q = queue ?? createQueue({ deadlineMs: t.queueDeadline, now });
  const claims = new Map(); // root -> claim, in creation order
  const outbox = new Map(); // owner -> [sentence]
  const clock = timers === null ? null : (timers ?? defaultTimers());
  const housekeepers = []; // the newest registered runner does the work
  let wake = null;
  let wakeAt = Infinity;

  function lifetime(kind) {
    return kind === 'explicit' ? t.explicit : t.implicit;
  }

  function notify(owner, sentence) {
    if (typeof owner !== 'string' || !sentence) return;
    const list = outbox.get(owner) ?? [];
    list.push(sentence);
    while (list.length > NOTICE_CAP) list.shift();
    outbox.set(owner, list);
  }

  function takeNotices(owner) {
    const list = outbox.get(owner) ?? [];
    outbox.delete(owner);
    return list;
  }

  function tellLost(claim, reason, title = claim.title) {
    notify(claim.owner, message('CLAIM_LOST', { targetId: claim.root, title, reason }));
  }

  function release(list, cause, tell) {
    const out = [];
    for (const claim of list) {
      if (claims.get(claim.root) !== claim) continue;
      claims.delete(claim.root);
      out.push({ ...claim, cause });
      if (tell) tell(claim);
    }
    if (out.length) schedule(0);
    else schedule();
    return out;
  }

  function sweep() {
    const at = now();
    const lapsed = [...claims.values()].filter((c) => c.until <= at);
    return release(lapsed, 'idle', (c) =>
      tellLost(c, `${Math.round(lifetime(c.kind) / 1000)} seconds passed with no accepted write`),
    );
  }

  function acquire(parentOf, rootId, ownerId, { kind = 'implicit', title = '' } = {}) {
    sweep();
    const explicit = kind === 'explicit';
    const wantKind = explicit ? 'explicit' : 'implicit';
    const scope = !explicit && parentOf(rootId) === null ? 'self' : 'subtree';
    const chain = chainOf(parentOf, rootId);
    const other = [...claims.values()].find((c) => c.owner !== ownerId && covers(c, rootId, chain));
    if (other) return { ok: false, holder: other.owner, holdRoot: other.root };
    const at = now();
    const mine = [...claims.values()].find((c) => c.owner === ownerId && covers(c, rootId, chain));
    let widened = false;
    let claim;
    if (mine) {
      claim = mine;
      if (claim.scope === 'self' && claim.root === rootId && scope === 'subtree') {
        claim.scope = 'subtree';
        widened = true;
      }
      if (explicit && claim.kind !== 'explicit') {
        claim.kind = 'explicit';
        widened = true;
      }
      claim.until = at + lifetime(claim.kind);
    } else {
      claim = {
        root: rootId,
        owner: ownerId,
        kind: wantKind,
        scope,
        title: typeof title === 'string' ? title : '',
        at,
        until: at + lifetime(wantKind),
      };
      claims.set(rootId, claim);
    }
    // Only a new or widened claim can cover claims of the owner it did not cover before.
    if (claim.scope === 'subtree' && (!mine || widened)) {
      for (const c of [...claims.values()]) {
        if (c !== claim && c.owner === ownerId && strictlyBelow(parentOf, c.root, claim.root)) claims.delete(c.root);
      }
    }
    schedule();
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

  function schedule(soonMs) {
    if (!clock || !housekeepers.length) return;
    let due = Infinity;
    if (soonMs !== undefined && q.size > 0) due = now() + soonMs;
    for (const c of claims.values()) due = Math.min(due, c.until);
    if (q.size > 0) for (const e of q.entries()) due = Math.min(due, e.at + q.deadlineMs + 1);
    if (due === wakeAt && wake !== null) return;
    if (wake !== null) clock.clear(wake);
    wake = null;
    wakeAt = due;
    if (due === Infinity) return;
    wake = clock.set(
      () => {
        wake = null;
        wakeAt = Infinity;
        try {
          housekeepers[housekeepers.length - 1]?.();
        } finally {
          schedule();
        }
      },
      Math.max(0, due - now()),
    );
  }

  function onHousekeeping(fn) {
    if (typeof fn !== 'function') return () => {};
    housekeepers.push(fn);
    schedule(0);
    return () => {
      const i = housekeepers.indexOf(fn);
      if (i >= 0) housekeepers.splice(i, 1);
      if (!housekeepers.length && wake !== null && clock) {
        clock.clear(wake);
        wake = null;
        wakeAt = Infinity;
      }
    };
  }

  return {
    acquire,
    sweep,
    live: () => {
      sweep();
      return [...claims.values()].map((c) => ({ ...c }));
    },
    claimsNow: () => [...claims.values()],
    list: () => [...claims.values()].map((c) => ({ nodeId: c.root, owner: c.owner, until: c.until, kind: c.kind })),
    holderOf: (root) => claims.get(root)?.owner ?? null,
    claimOf: (root) => claims.get(root) ?? null,
    get size() {
      return claims.size;
    },
    releaseOwner: (owner) =>
      release(
        [...claims.values()].filter((c) => c.owner === owner),
        'disconnected',
      ),
    releaseSubtree: (parentOf, nodeId, tell) =>
      release(
        [...claims.values()].filter((c) => c.root === nodeId || strictlyBelow(parentOf, c.root, nodeId)),
        'human-structural',
        tell,
      ),
    releaseMissing: (exists) =>
      release(
        [...claims.values()].filter((c) => !exists(c.root)),
        'target-gone',
        (c) => tellLost(c, 'the node it was on no longer exists', ''),
      ),
    clearAll: (cause) => release([...claims.values()], cause),
    releaseAll: () =>
      release([...claims.values()], 'released', (c) => tellLost(c, 'the human released every hold')).length,
    notify,
    takeNotices,
    pendingNotices: (owner) => (outbox.get(owner) ?? []).length,
    onHousekeeping,
    schedule,
    queue: q,
    timeouts: t,
    now,
  };
}
