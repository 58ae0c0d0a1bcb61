// The board tool executor for one seat: a wave of calls is checked call by call through a fixed
// order of guards, held behind another owner's claim where the branch locks say so, then run in
// one store commit (one undo step), and answered row by row.
//
// The executor is one closure past the usual size because the guards, the claim holds and the
// wave's one commit share the wave's state (the fence, the receipts, the held calls); the tools
// themselves are tools-edit.js and tools-read.js.
import {
  action,
  ACTION_NAMES,
  addressPathsFor,
  shapeAddressPathsFor,
  resolveFence,
  assertTargetsResolve,
  aiMayRunCommand,
} from './catalog.js';
import { validate } from './schema.js';
import { createAddressBook, applyAddresses, misplacedShape } from './node-address.js';
import { createLockStore } from './locks.js';
import { decide, classOf } from './branch-decision.js';
import { parentLookup } from './branch-shape.js';
import { message } from './branch-messages.js';
import { journalTargets } from './journal.js';
import { cleanText, oneLine } from './errors.js';
import { memoryById } from './memory.js';
import { followerFor } from './follow.js';
import { READ_TOOLS } from './tools-read.js';
import { EDIT_TOOLS, sourceKeyOf, runPreparation } from './tools-edit.js';
import { FIELD_BY_NAME, CLAIM } from '../schema.js';
import { voiceCapabilities, applyVoiceSetting } from '../voice/index.js';

export const AUTHOR_KINDS = Object.freeze(['human-hands', 'ai']);
export const GUARD_ORDER = Object.freeze([
  'project-open',
  'known-action',
  'well-formed-arguments',
  'valid-arguments',
  'resolve-addresses',
  'branch-lock',
  'fresh-revision',
]);
export const RECEIPT_BYTE_CEILING = 2048;
export const NOTICES_PER_ROW = 8;
export const IMPLEMENTATIONS = Object.freeze({ ...READ_TOOLS, ...EDIT_TOOLS });

export function hostClock() {
  const perf = globalThis.performance;
  return perf && typeof perf.now === 'function' ? perf.now() : Date.now();
}

export function publicSeatLabel(owner) {
  return typeof owner === 'string' && owner.startsWith('worker') ? 'Desktop AI' : 'Viraz EZ';
}

export function madePictureRecord(made, ready) {
  if (!ready || ready.type !== 'image' || !ready.payload?.assetRef) return null;
  const label = oneLine(made?.text ?? '', 200);
  return {
    nodeId: made?.id ?? '',
    assetRef: ready.payload.assetRef,
    kind: 'image',
    mime: ready.payload.mime ?? '',
    label: label || 'picture',
  };
}

const plural = (n, one, many = `${one}s`) => (n === 1 ? one : many);
const cut = (s, n) => (typeof s === 'string' ? s.slice(0, n) : s);

function checkFieldTables() {
  for (const a of ACTION_NAMES.map(action)) {
    for (const name of a.claim?.writes ?? []) {
      const row = FIELD_BY_NAME[name];
      if (!row || row.claim === CLAIM.immutable)
        throw new Error(
          `RororedAdi AI catalog drift:\n${a.name}: writes "${name}", which is not a field a claim can cover`,
        );
    }
  }
}

// ---------------------------------------------------------------- receipts

export function receiptOf(value, fence, revBefore, extra = {}) {
  const v = value && typeof value === 'object' ? value : {};
  const ok = v.ok !== false;
  const reasonText = v.ok === false ? (v.error ?? v.reason ?? '') : (v.reason ?? v.said ?? '');
  const long = Boolean(v.long || extra.long);
  const receipt = {
    ok,
    actionKey: fence.actionKey,
    revisionBefore: revBefore,
    revisionAfter: revBefore,
    changed: (Array.isArray(v.changed) ? v.changed : []).slice(0, 40).map((id) => cut(String(id), 64)),
  };
  if (extra.state) {
    receipt.state = cut(extra.state, 16);
    receipt.queueId = cut(extra.queueId, 48);
    receipt.position = extra.position;
    receipt.total = extra.total;
  }
  receipt.reason = long ? cleanText(reasonText, 900) : oneLine(reasonText, 300);
  if (typeof v.id === 'string') receipt.id = cut(v.id, 64);
  if (typeof v.memoryId === 'string') receipt.memoryId = cut(v.memoryId, 96);
  if (v.removed !== undefined) receipt.removed = v.removed;
  if (v.count !== undefined) receipt.count = v.count;
  return receipt;
}

export function ceilReceipt(receipt) {
  if (JSON.stringify(receipt).length <= RECEIPT_BYTE_CEILING) return receipt;
  const out = {
    ok: receipt.ok,
    actionKey: cut(receipt.actionKey, 128),
    revisionBefore: receipt.revisionBefore,
    revisionAfter: receipt.revisionAfter,
    changed: [],
    reason: 'receipt trimmed to the byte ceiling',
  };
  if (receipt.count !== undefined) out.count = receipt.count;
  if (receipt.state) {
    out.state = receipt.state;
    out.queueId = receipt.queueId;
    out.position = receipt.position;
    out.total = receipt.total;
    out.reason = oneLine(receipt.reason, 300);
  }
  return out;
}

// ---------------------------------------------------------------- the executor

// The author of a commit that only runs edits that waited behind a claim.
const QUEUED_AUTHOR = 'queued';

// An agent's own voice settings answer from the page's voice controller.
const VOICE_TOOLS = Object.freeze({ capabilities: voiceCapabilities, apply: applyVoiceSetting });

export function createBoardTools(store, options = {}) {
  const {
    renderer = null,
    owner = 'helper',
    authorKind = 'ai',
    journal = null,
    assistantName = '',
    runCommand = () => false,
    now = hostClock,
    wallNow = () => Date.now(),
    media = {},
    voice = VOICE_TOOLS,
    undoCombo = 'Ctrl+Z',
    surfaces = undefined,
  } = options;
  if (!AUTHOR_KINDS.includes(authorKind))
    throw new Error(`"${authorKind}" is not an author kind. Use one of: ${AUTHOR_KINDS.join(', ')}.`);
  assertTargetsResolve(IMPLEMENTATIONS);
  checkFieldTables();
  const locks = options.locks ?? createLockStore({ now });
  const follower = options.follower ?? followerFor(store, renderer);
  const queue = locks.queue;
  const human = authorKind === 'human-hands';
  let openTurns = 0;
  let turnPictures = [];

  const seat = {
    owner,
    authorKind,
    human,
    assistantName,
    runCommand,
    renderer,
    media,
    voice,
    undoCombo,
    surfaces,
    get turnOpen() {
      return human && openTurns > 0;
    },
    notePicture(record) {
      if (human && openTurns > 0 && record) turnPictures.push(record);
    },
  };

  function docNow() {
    return store.doc;
  }

  function say(e) {
    return e && e.message ? e.message : String(e);
  }

  // Rows of a wave's calls wait for its commit, so a call that ran is journalled with the
  // revision after it (`after`), which only the commit knows.
  let waveRows = null;
  function journalRow(event) {
    if (!journal) return;
    if (waveRows) {
      waveRows.push(event);
      return;
    }
    try {
      journal.append(event);
    } catch {
      // a journal that throws is ignored
    }
  }

  // ---- expansion and preparation

  function expand(calls) {
    const out = [];
    const containers = [];
    (Array.isArray(calls) ? calls : []).forEach((call, index) => {
      const id = typeof call?.id === 'string' ? call.id : String(call?.id ?? index);
      const name = typeof call?.name === 'string' ? call.name : String(call?.name ?? '');
      const input = call?.input && typeof call.input === 'object' && !Array.isArray(call.input) ? call.input : {};
      if (name !== 'apply') {
        out.push({ id, name, input, top: true });
        return;
      }
      const container = {
        id,
        index: out.length,
        ops: [],
        error: null,
        fence: resolveFence(input, docNow(), wallNow()),
      };
      containers.push(container);
      try {
        validate(container.fence.args, action('apply').schema, 'apply');
      } catch (e) {
        container.error = `malformed input — ${say(e)}`;
        out.push({ id, name: 'apply', container, placeholder: true });
        return;
      }
      const ops = container.fence.args.ops;
      if (!ops.length) {
        container.error = 'apply needs at least one op in `ops`.';
        out.push({ id, name: 'apply', container, placeholder: true });
        return;
      }
      ops.forEach((op, i) => {
        const call2 = {
          id: `${id}#${i}`,
          name: typeof op?.name === 'string' ? op.name : String(op?.name ?? ''),
          input: op?.input && typeof op.input === 'object' && !Array.isArray(op.input) ? op.input : {},
          container,
          inApply: true,
        };
        container.ops.push(call2);
        out.push(call2);
      });
    });
    return { calls: out, containers };
  }

  async function prepare(calls) {
    const prepared = new Map();
    const failed = new Map();
    for (const call of calls) {
      const a = action(call.name);
      if (!a?.prepare) continue;
      const doc = docNow();
      const fence = resolveFence(call.input, doc, wallNow());
      // arguments the schema refuses are refused with its sentence by the guards, never prepared
      try {
        validate(fence.args, a.schema, a.name);
      } catch {
        continue;
      }
      const resolved = applyAddresses(fence.args, addressPathsFor(a), createAddressBook(doc));
      if (!resolved.ok) continue;
      const key = sourceKeyOf(a, resolved.args);
      try {
        const card = await runPreparation(a.prepare, resolved.args, { seat, store, doc: docNow() });
        if (card && card.ok !== false) prepared.set(key, card);
        else failed.set(call.id, card ?? { ok: false, error: 'The preparation failed.' });
      } catch (e) {
        failed.set(call.id, { ok: false, error: say(e) });
      }
    }
    return { prepared, failed };
  }

  // ---- guards

  function plan(call, doc) {
    const fence = resolveFence(call.input, doc, wallNow());
    const base = { call, fence, entry: action(call.name) };
    if (!doc || !doc.nodes || typeof doc.nodes !== 'object')
      return {
        ...base,
        verdict: 'refuse',
        guard: 'project-open',
        reason: 'no project is open, so there is nothing to act on',
      };
    if (call.inApply && call.name === 'apply')
      return {
        ...base,
        verdict: 'refuse',
        guard: 'known-action',
        reason: '"apply" cannot be nested inside another apply. Put the ops in the outer list instead.',
      };
    if (!base.entry)
      return {
        ...base,
        verdict: 'refuse',
        guard: 'known-action',
        reason: `there is no action called "${call.name}". Accepted: ${ACTION_NAMES.join(', ')}`,
      };
    const entry = base.entry;
    try {
      validate(fence.args, entry.schema, entry.name);
    } catch (e) {
      return { ...base, verdict: 'refuse', guard: 'valid-arguments', reason: `malformed input — ${say(e)}` };
    }
    const paths = addressPathsFor(entry);
    const shapePaths = shapeAddressPathsFor(entry);
    const stray = misplacedShape(fence.args, paths, shapePaths, doc);
    if (stray) {
      let reason = `"${stray.value}" is an inserted SHAPE, not a card, and ${entry.name} works on cards only.`;
      if (!stray.isId) reason += ` It arrived as "${stray.label}".`;
      reason +=
        ' A shape is purely visual — a position, a size, a colour and a border, with no text and no place in the tree. Only read_board, read_node, place_node, focus_node and delete_shape take one.';
      return { ...base, verdict: 'refuse', guard: 'resolve-addresses', reason, long: true };
    }
    const resolved = applyAddresses(fence.args, paths, createAddressBook(doc), { shapePaths, doc });
    if (!resolved.ok) return { ...base, verdict: 'refuse', guard: 'resolve-addresses', reason: resolved.error };
    const args = resolved.args;
    if (entry.kind === 'mutation') {
      const request = claimRequest(entry, args, doc);
      const verdict = decide({ parentOf: parentLookup(doc), claims: locks.claimsNow(), request });
      if (verdict.action === 'queue') return { ...base, args, request, verdict: 'hold', lock: verdict };
      if (fence.expectedRevSource === 'caller' && fence.expectedRev !== doc.rev) {
        return {
          ...base,
          args,
          request,
          verdict: 'refuse',
          guard: 'fresh-revision',
          reason: `stale revision — you fenced against ${fence.expectedRev} and the board is at ${doc.rev}`,
        };
      }
      return { ...base, args, request, verdict: 'run' };
    }
    if (fence.expectedRevSource === 'caller' && fence.expectedRev !== doc.rev) {
      return {
        ...base,
        args,
        verdict: 'refuse',
        guard: 'fresh-revision',
        reason: `stale revision — you fenced against ${fence.expectedRev} and the board is at ${doc.rev}`,
      };
    }
    return { ...base, args, verdict: 'run' };
  }

  function claimRequest(entry, args, doc) {
    const claim = entry.claim ?? { mode: 'none' };
    let target =
      claim.mode === 'named'
        ? args[claim.field ?? 'id']
        : claim.mode === 'created'
          ? (args[claim.field ?? 'parentId'] ?? null)
          : null;
    if (claim.from === 'memory')
      target = memoryById(doc, typeof target === 'string' ? target.trim() : '')?.nodeId ?? '';
    const isNode = typeof target === 'string' && Object.prototype.hasOwnProperty.call(doc.nodes, target);
    const klass = claim.klass ?? classOf(claim.writes);
    return {
      owner,
      bypass: human,
      mode: claim.mode === 'named' && isNode && target !== '*' ? 'named' : 'none',
      target: isNode ? target : '',
      writes: claim.writes ?? [],
      klass,
      structuralVerb: claim.verb ?? null,
      createdParent: claim.mode === 'created' && isNode ? target : null,
      created: claim.mode === 'created',
    };
  }

  // ---- running

  function runTool(name, args, ctx) {
    const impl = IMPLEMENTATIONS[name];
    return impl(args, ctx);
  }

  function titleOf(doc, id) {
    const node = doc?.nodes?.[id];
    return node && typeof node.text === 'string' ? node.text : '';
  }

  // Waiting edits whose holding claim is gone run now, inside the commit under way.
  function drainQueue(doc, releaser, revAtStart) {
    const parentOf = parentLookup(doc);
    const ranBy = new Map(); // owner -> {ran, root, title}
    for (const target of queue.targets()) {
      const outcomes = queue.drain(
        target,
        (entry) => {
          if (!Object.prototype.hasOwnProperty.call(doc.nodes, entry.targetId)) return 'drop-deleted';
          const parentNow = doc.nodes[entry.targetId].parentId ?? null;
          if (entry.structural && parentNow !== entry.parentAt) return 'drop-moved';
          const verdict = decide({
            parentOf,
            claims: locks.claimsNow(),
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
        },
        (entry) => {
          let result;
          try {
            result = runTool(entry.verb, entry.args, {
              doc,
              store,
              seat,
              prepared: new Map(),
              revBefore: revAtStart,
              owner: entry.owner,
            });
          } catch (e) {
            result = { ok: false, error: `the ${entry.verb} action threw: ${cut(say(e), 200)}` };
          }
          journalRow({
            actor: entry.owner,
            action: entry.verb,
            outcome: result?.ok === false ? 'failed' : 'ok',
            nodes: [entry.targetId],
            actionKey: entry.actionKey,
            rev: revAtStart,
            reason: result?.ok === false ? result.error : '',
          });
          return result;
        },
      );
      for (const { entry, outcome } of outcomes) {
        const facts = { targetId: entry.targetId, title: entry.title, owner: releaser, expectedRev: entry.expectedRev };
        if (outcome === 'drop-deleted') locks.notify(entry.owner, message('DROPPED_DELETED', facts));
        else if (outcome === 'drop-moved') locks.notify(entry.owner, message('DROPPED_MOVED', facts));
        else if (outcome === 'drop-stale') locks.notify(entry.owner, message('DROPPED_STALE', facts));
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

  function needsDrain() {
    if (queue.size === 0) return false;
    return queue.entries().some((e) => {
      const claim = locks.claimOf(e.holdRoot);
      return !claim || claim.owner !== e.holder;
    });
  }

  function housekeepingSweep(doc) {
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
  function housekeep() {
    const doc = docNow();
    if (!doc || !doc.nodes) return;
    housekeepingSweep(doc);
    if (!needsDrain()) return;
    const rev = doc.rev;
    // Edits that waited belong to invited AIs: the person's undo passes them by.
    store.mutate('ai', (d) => drainQueue(d, 'the previous owner', rev), { by: QUEUED_AUTHOR });
  }

  function runWave(calls, prepared) {
    const liveDoc = docNow();
    housekeepingSweep(liveDoc);
    const revBefore = typeof liveDoc?.rev === 'number' ? liveDoc.rev : 0;
    const plans = calls.map((call) => (call.placeholder ? { call, verdict: 'container' } : plan(call, liveDoc)));
    let holder = null;
    for (const p of plans) {
      if (p.verdict === 'hold' && !holder) holder = p.lock;
      else if (holder && p.verdict === 'run' && p.entry?.kind === 'mutation' && !p.request.bypass) {
        p.verdict = 'hold';
        p.lock = holder;
        p.cascaded = true;
      }
    }
    const drain = needsDrain();
    const runnable = plans.filter((p) => p.verdict === 'run' && p.entry?.kind === 'mutation');
    const names = [...new Set(runnable.map((p) => p.entry.name))];
    const label =
      runnable.length === 0
        ? 'ai'
        : `ai: ${names.join(' + ')}${names.length < runnable.length ? ` x${runnable.length}` : ''}`;
    const rows = new Array(plans.length);
    const execute = (doc) => {
      if (drain) drainQueue(doc, 'the previous owner', revBefore);
      plans.forEach((p, i) => {
        rows[i] = answer(p, doc, prepared, revBefore);
      });
    };
    waveRows = [];
    let revAfter = revBefore;
    try {
      if (drain || runnable.length) store.mutate(label, (d) => execute(d), { by: human ? null : owner });
      else execute(liveDoc);
      revAfter = typeof docNow()?.rev === 'number' ? docNow().rev : revBefore;
    } finally {
      const held = waveRows;
      waveRows = null;
      for (const { after, ...event } of held) journalRow(after ? { ...event, rev: revAfter } : event);
    }
    for (const row of rows) {
      if (row?.receipt) {
        row.result.revisionAfter = revAfter;
        row.result = ceilReceipt(row.result);
      }
    }
    return { rows, plans };
  }

  function answer(p, doc, prepared, revBefore) {
    const { call } = p;
    if (p.verdict === 'container')
      return {
        id: call.id,
        name: 'apply',
        isError: true,
        result: { ok: false, error: call.container.error },
        container: call.container,
      };
    const isMutation = p.entry?.kind === 'mutation';
    const actionKey = p.fence.actionKey;
    if (p.verdict === 'refuse') {
      journalRow({
        actor: owner,
        action: call.name,
        outcome: 'refused',
        nodes: [],
        actionKey,
        rev: revBefore,
        reason: p.reason,
      });
      const result = isMutation
        ? receiptOf({ ok: false, error: p.reason, long: p.long }, p.fence, revBefore)
        : { ok: false, error: p.reason };
      return { id: call.id, name: call.name, isError: true, result, guard: p.guard, receipt: isMutation, call };
    }
    if (p.verdict === 'hold') return hold(p, doc, revBefore);
    let value;
    try {
      value = runTool(call.name, p.args, {
        doc,
        store,
        seat,
        prepared,
        revBefore,
        owner,
        callId: call.id,
        inApply: Boolean(call.inApply),
      });
    } catch (e) {
      value = { ok: false, error: `the ${call.name} action threw: ${cut(say(e), 200)}` };
    }
    const failed = value?.ok === false;
    if (isMutation && !failed) afterWrite(p, value, doc);
    journalRow({
      actor: owner,
      action: call.name,
      outcome: failed ? 'failed' : 'ok',
      nodes: journalTargets(doc, { changed: value?.changed, id: value?.id ?? p.args?.id }),
      actionKey,
      rev: revBefore,
      after: true,
      reason: failed ? value.error : '',
    });
    if (!isMutation) return { id: call.id, name: call.name, isError: failed, result: value, call };
    return {
      id: call.id,
      name: call.name,
      isError: failed,
      result: receiptOf(value, p.fence, revBefore),
      receipt: true,
      call,
      value,
    };
  }

  function hold(p, doc, revBefore) {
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
    if (q.state === 'refused') {
      const reason = message('STOP_SENDING', { targetId, title: entry.title });
      journalRow({
        actor: owner,
        action: call.name,
        outcome: 'refused',
        nodes: [targetId],
        actionKey: p.fence.actionKey,
        rev: revBefore,
        reason: 'stop-sending',
      });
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
    journalRow({
      actor: owner,
      action: call.name,
      outcome: 'ok',
      nodes: [targetId],
      actionKey: p.fence.actionKey,
      rev: revBefore,
      reason: 'queued',
    });
    const result = receiptOf({ ok: true, reason, long: true }, p.fence, revBefore, {
      state: 'queued',
      queueId: q.queueId,
      position: q.position,
      total: q.total,
    });
    return { id: call.id, name: call.name, isError: false, result, receipt: true, call, queued: true };
  }

  function afterWrite(p, value, doc) {
    const { request } = p;
    const parentOf = parentLookup(doc);
    if (!human) {
      if (
        request.created &&
        typeof value?.id === 'string' &&
        Object.prototype.hasOwnProperty.call(doc.nodes, value.id)
      ) {
        locks.acquire(parentOf, value.id, owner, { title: titleOf(doc, value.id) });
      } else if (
        request.mode === 'named' &&
        request.klass !== 'claim-irrelevant' &&
        Object.prototype.hasOwnProperty.call(doc.nodes, request.target)
      ) {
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
      if (released.length) drainQueue(doc, 'The human', doc.rev);
    }
  }

  // ---- the wave

  function fold(rows) {
    const out = [];
    const groups = new Map();
    for (const row of rows) {
      const container = row.container ?? row.call?.container ?? null;
      if (!container) {
        out.push(row);
        continue;
      }
      if (!groups.has(container)) {
        groups.set(container, []);
        out.push({ folded: container });
      }
      if (!row.container) groups.get(container).push(row);
    }
    return out.map((row) => (row.folded ? foldOne(row.folded, groups.get(row.folded)) : row));
  }

  function foldOne(container, opRows) {
    if (container.error) {
      return {
        id: container.id,
        name: 'apply',
        isError: true,
        result: { ok: false, ran: 0, failed: 0, ops: [], error: container.error },
      };
    }
    const n = opRows.length;
    let failed = 0;
    let queued = 0;
    let committed = 0;
    const ops = opRows.map((row) => {
      const isQueued = Boolean(row.queued);
      if (isQueued) queued += 1;
      else if (row.isError) failed += 1;
      else committed += 1;
      return { name: row.name, ok: !row.isError, state: isQueued ? 'queued' : null, result: row.result };
    });
    const inLine =
      queued === 0
        ? ''
        : ` ${queued} ${queued === 1 ? 'is' : 'are'} in line behind another AI's claim and will run when it releases.`;
    let said;
    let isError = false;
    if (failed === 0 && queued === 0)
      said = `Applied ${n} ${plural(n, 'change')} as one edit. One ${undoCombo} takes back all of them.`;
    else if (failed === 0 && committed === 0)
      said = `Nothing has been applied — the board is unchanged and there is no undo step to take back.${inLine}`;
    else if (failed === 0) said = `${committed} of ${n} applied and committed.${inLine}`;
    else if (failed === n) {
      said = `None of the ${n} ${plural(n, 'op')} ran; ${failed} refused. The board is unchanged — read the ops list.`;
      isError = true;
    } else
      said = `${committed} of ${n} applied; ${failed} refused.${inLine} The ones that ran are committed — read the ops list.`;
    const result = { ok: !isError, ran: n, failed, committed, queued, said, ops };
    if (isError) result.reason = said;
    return { id: container.id, name: 'apply', isError, result };
  }

  function follow(rows) {
    const doc = docNow();
    if (doc?.settings?.aiFollow === false) return;
    const ids = [];
    for (const row of rows) {
      const changed = row.receipt && Array.isArray(row.result?.changed) ? row.result.changed : [];
      for (const id of changed)
        if (!ids.includes(id) && Object.prototype.hasOwnProperty.call(doc.nodes, id)) ids.push(id);
    }
    follower.follow(ids);
  }

  async function executeWaveAsync(calls) {
    const { calls: expanded, containers } = expand(calls);
    const { prepared, failed } = await prepare(expanded);
    const { rows } = runWave(expanded, prepared);
    for (const row of rows) {
      const prep = failed.get(row.id);
      if (prep && !row.call?.inApply && !row.queued && action(row.name)?.prepare) {
        row.isError = true;
        row.result = { ok: false, error: prep.error ?? prep.reason ?? 'The preparation failed.' };
        row.receipt = false;
      }
    }
    follow(rows);
    const answered = fold(rows).map((row) => ({
      id: row.id,
      name: row.name,
      isError: Boolean(row.isError),
      result: row.result,
      ...(row.guard ? { guard: row.guard } : {}),
    }));
    const notices = locks.takeNotices(owner);
    if (notices.length && answered.length && answered[0].result && typeof answered[0].result === 'object') {
      answered[0].result.notices = notices.slice(0, NOTICES_PER_ROW).map((n) => cut(n, 900));
      if (notices.length > NOTICES_PER_ROW) for (const n of notices.slice(NOTICES_PER_ROW)) locks.notify(owner, n);
    }
    return answered;
  }

  const stopHousekeeping = locks.onHousekeeping ? locks.onHousekeeping(housekeep) : () => {};

  return {
    executeWaveAsync,
    beginHumanTurn() {
      if (!human) return () => [];
      openTurns += 1;
      let closed = false;
      return () => {
        if (closed) return [];
        closed = true;
        openTurns = Math.max(0, openTurns - 1);
        const out = turnPictures;
        turnPictures = [];
        return out;
      };
    },
    disconnect() {
      queue.dropOwner(owner);
      const released = locks.releaseOwner(owner);
      stopHousekeeping();
      return released.length;
    },
    boardReplaced() {
      const told = new Set();
      for (const c of locks.clearAll('board-replaced')) told.add(c.owner);
      for (const e of queue.clear()) told.add(e.owner);
      for (const who of told) locks.notify(who, message('BOARD_REPLACED'));
      return told.size;
    },
    housekeep,
    locks,
    queue,
    owner,
    authorKind,
  };
}
