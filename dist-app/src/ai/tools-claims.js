// The claim holds of the board tools: an edit that waits behind another owner's claim on its
// branch, the queue of such edits run once the claim is gone, the claims an AI's own writes take,
// and the housekeeping the lock store asks for at a lapse or a release. Each step takes the
// executor's record (see tools.js).
import { decide } from './branch-decision.js';
import { parentLookup } from './branch-shape.js';
import { message } from './branch-messages.js';
import { journalRow, runToolSafely, titleOf } from './tools-run.js';
import { receiptOf } from './tools-receipts.js';

// The author of a commit that only runs edits that waited behind a claim.
const QUEUED_AUTHOR = 'queued';

const hasNode = (doc, id) => Object.prototype.hasOwnProperty.call(doc.nodes, id);

// What becomes of a waiting edit now: "run", "wait", or dropped with the cause.
function queuedVerdict(tools, doc, parentOf, revAtStart, entry) {
  if (!hasNode(doc, entry.targetId)) return 'drop-deleted';
  const parentNow = doc.nodes[entry.targetId].parentId ?? null;
  if (entry.structural && parentNow !== entry.parentAt) return 'drop-moved';
  const verdict = decide({
    parentOf,
    claims: tools.locks.claimsNow(),
    request: {
      owner: entry.owner,
      mode: 'named',
      target: entry.targetId,
      writes: [],
      klass: entry.structural ? 'structural' : 'content',
      structuralVerb: entry.verb,
    },
  });
  if (verdict.action !== 'run') return 'wait';
  if (Number.isSafeInteger(entry.expectedRev) && entry.expectedRev !== revAtStart) return 'drop-stale';
  return 'run';
}

function runQueued(tools, doc, revAtStart, entry) {
  const result = runToolSafely(tools, entry.verb, entry.args, {
    doc,
    prepared: new Map(),
    revBefore: revAtStart,
    owner: entry.owner,
  });
  journalRow(tools, {
    actor: entry.owner,
    action: entry.verb,
    outcome: result?.ok === false ? 'failed' : 'ok',
    nodes: [entry.targetId],
    actionKey: entry.actionKey,
    rev: revAtStart,
    reason: result?.ok === false ? result.error : '',
  });
  return result;
}

const DROPPED = { 'drop-deleted': 'DROPPED_DELETED', 'drop-moved': 'DROPPED_MOVED', 'drop-stale': 'DROPPED_STALE' };

// Waiting edits whose holding claim is gone run now, inside the commit under way.
export function drainQueue(tools, doc, releaser, revAtStart) {
  const { locks, queue } = tools;
  const parentOf = parentLookup(doc);
  const ranBy = new Map(); // owner -> {ran, root, title}
  for (const target of queue.targets()) {
    const outcomes = queue.drain(
      target,
      (entry) => queuedVerdict(tools, doc, parentOf, revAtStart, entry),
      (entry) => runQueued(tools, doc, revAtStart, entry),
    );
    for (const { entry, outcome } of outcomes) {
      const facts = { targetId: entry.targetId, title: entry.title, owner: releaser, expectedRev: entry.expectedRev };
      if (Object.hasOwn(DROPPED, outcome)) locks.notify(entry.owner, message(DROPPED[outcome], facts));
      else if (outcome === 'ran') {
        const seen = ranBy.get(entry.owner) ?? { ran: 0, root: entry.holdRoot, title: entry.holdTitle };
        seen.ran += 1;
        ranBy.set(entry.owner, seen);
      }
    }
  }
  for (const [who, { ran, root, title }] of ranBy) {
    locks.notify(who, message('CLAIM_RELEASED', { owner: releaser, targetId: root, title, ran }));
  }
}

export function needsDrain(tools) {
  const { locks, queue } = tools;
  if (queue.size === 0) return false;
  return queue.entries().some((e) => {
    const claim = locks.claimOf(e.holdRoot);
    return !claim || claim.owner !== e.holder;
  });
}

export function housekeepingSweep(tools, doc) {
  const { locks, queue } = tools;
  locks.sweep();
  for (const entry of queue.dropExpired()) {
    locks.notify(
      entry.owner,
      message('DROPPED_DEADLINE', {
        targetId: entry.targetId,
        title: entry.title,
        minutes: Math.round(queue.deadlineMs / 60000),
      }),
    );
  }
  const nodes = doc?.nodes ?? {};
  locks.releaseMissing((id) => Object.prototype.hasOwnProperty.call(nodes, id));
}

// The lock store calls this at a lapse or after a release: waiting edits run in a commit of their own.
export function housekeep(tools) {
  const doc = tools.store.doc;
  if (!doc || !doc.nodes) return;
  housekeepingSweep(tools, doc);
  if (!needsDrain(tools)) return;
  const rev = doc.rev;
  // Edits that waited belong to invited AIs: the person's undo passes them by.
  tools.store.mutate('ai', (d) => drainQueue(tools, d, 'the previous owner', rev), { by: QUEUED_AUTHOR });
}

// A call planned to wait behind a claim joins the queue (or is refused when its line is full)
// and is answered with its place in line.
export function holdCall(tools, p, doc, revBefore) {
  const { owner, locks, queue } = tools;
  const { call, request, lock } = p;
  const targetId = request.target || request.createdParent || '';
  const structural = request.klass === 'structural' || request.created;
  const entry = {
    owner,
    targetId,
    verb: call.name,
    field: request.created ? 'created' : (request.writes ?? []).join('+'),
    call: { id: call.id, name: call.name, input: call.input },
    args: p.args,
    kind: lock.kind,
    holder: lock.holder,
    holdRoot: lock.holdRoot,
    parentAt: doc.nodes[targetId]?.parentId ?? null,
    structural,
    title: titleOf(doc, targetId),
    holdTitle: titleOf(doc, lock.holdRoot),
    actionKey: p.fence.actionKey,
    expectedRev: p.fence.expectedRevSource === 'caller' ? p.fence.expectedRev : null,
  };
  const q = queue.enqueue(entry, { cascaded: Boolean(p.cascaded) });
  const journalled = (reason) =>
    journalRow(tools, {
      actor: owner,
      action: call.name,
      outcome: reason === 'queued' ? 'ok' : 'refused',
      nodes: [targetId],
      actionKey: p.fence.actionKey,
      rev: revBefore,
      reason,
    });
  if (q.state === 'refused') {
    const reason = message('STOP_SENDING', { targetId, title: entry.title });
    journalled('stop-sending');
    return {
      id: call.id,
      name: call.name,
      isError: true,
      result: receiptOf({ ok: false, error: reason }, p.fence, revBefore),
      receipt: true,
      call,
    };
  }
  locks.schedule();
  const facts = {
    owner: lock.holder,
    holdId: lock.holdRoot,
    holdTitle: entry.holdTitle,
    targetId,
    title: entry.title,
    position: q.position,
    total: q.total,
    verb: request.structuralVerb,
  };
  const reason = message(lock.kind, facts);
  journalled('queued');
  const result = receiptOf({ ok: true, reason, long: true }, p.fence, revBefore, {
    state: 'queued',
    queueId: q.queueId,
    position: q.position,
    total: q.total,
  });
  return { id: call.id, name: call.name, isError: false, result, receipt: true, call, queued: true };
}

// After an edit landed: an AI claims what it created or named; the human's structural change
// takes the claims inside it away, and what waited on them runs.
export function afterWrite(tools, p, value, doc) {
  const { owner, locks } = tools;
  const { request } = p;
  const parentOf = parentLookup(doc);
  if (!tools.human) {
    if (request.created && typeof value?.id === 'string' && hasNode(doc, value.id)) {
      locks.acquire(parentOf, value.id, owner, { title: titleOf(doc, value.id) });
    } else if (request.mode === 'named' && request.klass !== 'claim-irrelevant' && hasNode(doc, request.target)) {
      locks.acquire(parentOf, request.target, owner, { title: titleOf(doc, request.target) });
    }
    return;
  }
  if (request.klass === 'structural' && request.target) {
    const released = locks.releaseSubtree(parentOf, request.target, (c) =>
      locks.notify(
        c.owner,
        message('CLAIM_LOST', {
          targetId: c.root,
          title: c.title,
          reason: 'the human made a structural change inside it',
        }),
      ),
    );
    if (released.length) drainQueue(tools, doc, 'The human', doc.rev);
  }
}
