// The board tool executor for one seat: a wave of calls is checked call by call through a fixed
// order of guards (tools-guards.js), held behind another owner's claim where the branch locks say
// so (tools-claims.js), then run in one store commit (one undo step), and answered row by row
// (tools-receipts.js). One executor is one record (`BoardTools`, made by `toolsRecord`) that the
// steps below take first; the tools themselves are tools-edit.js and tools-read.js.
import { action, ACTION_NAMES, addressPathsFor, resolveFence, assertTargetsResolve } from './catalog.js';
import { validate } from './schema.js';
import { createAddressBook, applyAddresses } from './node-address.js';
import { createLockStore } from './locks.js';
import { message } from './branch-messages.js';
import { journalTargets } from './journal.js';
import { oneLine } from './errors.js';
import { followerFor } from './follow.js';
import { sourceKeyOf, runPreparation } from './tools-edit.js';
import { FIELD_BY_NAME, CLAIM } from '../model/schema.js';
import { voiceCapabilities, applyVoiceSetting } from '../voice/index.js';
import { IMPLEMENTATIONS, cut, journalRow, runToolSafely, say } from './tools-run.js';
import { GUARD_ORDER, plan } from './tools-guards.js';
import { afterWrite, drainQueue, holdCall, housekeep, housekeepingSweep, needsDrain } from './tools-claims.js';
import { RECEIPT_BYTE_CEILING, ceilReceipt, fold, receiptOf } from './tools-receipts.js';

export { IMPLEMENTATIONS, GUARD_ORDER, RECEIPT_BYTE_CEILING, ceilReceipt, receiptOf };

export const AUTHOR_KINDS = Object.freeze(['human-hands', 'ai']);
export const NOTICES_PER_ROW = 8;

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

// ---------------------------------------------------------------- the executor's record

// An agent's own voice settings answer from the page's voice controller.
const VOICE_TOOLS = Object.freeze({ capabilities: voiceCapabilities, apply: applyVoiceSetting });

// What one executor holds. `seat` is what every tool is handed about who calls; `waveRows` holds
// the journal rows of the wave under way until its commit; `openTurns` and `turnPictures` are the
// human's open turns and the pictures made in them.
function toolsRecord(store, options) {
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
  const locks = options.locks ?? createLockStore({ now });
  const human = authorKind === 'human-hands';
  const tools = {
    store,
    owner,
    authorKind,
    human,
    journal,
    wallNow,
    undoCombo,
    locks,
    queue: locks.queue,
    follower: options.follower ?? followerFor(store, renderer),
    waveRows: null,
    openTurns: 0,
    turnPictures: [],
  };
  tools.seat = {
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
      return human && tools.openTurns > 0;
    },
    notePicture(record) {
      if (human && tools.openTurns > 0 && record) tools.turnPictures.push(record);
    },
  };
  return tools;
}

// ---------------------------------------------------------------- expansion and preparation

function expand(tools, calls) {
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
      fence: resolveFence(input, tools.store.doc, tools.wallNow()),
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

async function prepare(tools, calls) {
  const prepared = new Map();
  const failed = new Map();
  for (const call of calls) {
    const a = action(call.name);
    if (!a?.prepare) continue;
    const doc = tools.store.doc;
    const fence = resolveFence(call.input, doc, tools.wallNow());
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
      const card = await runPreparation(a.prepare, resolved.args, {
        seat: tools.seat,
        store: tools.store,
        doc: tools.store.doc,
      });
      if (card && card.ok !== false) prepared.set(key, card);
      else failed.set(call.id, card ?? { ok: false, error: 'The preparation failed.' });
    } catch (e) {
      failed.set(call.id, { ok: false, error: say(e) });
    }
  }
  return { prepared, failed };
}

// ---------------------------------------------------------------- the wave

function runWave(tools, calls, prepared) {
  const { store } = tools;
  const liveDoc = store.doc;
  housekeepingSweep(tools, liveDoc);
  const revBefore = typeof liveDoc?.rev === 'number' ? liveDoc.rev : 0;
  const plans = calls.map((call) => (call.placeholder ? { call, verdict: 'container' } : plan(tools, call, liveDoc)));
  let holder = null;
  for (const p of plans) {
    if (p.verdict === 'hold' && !holder) holder = p.lock;
    else if (holder && p.verdict === 'run' && p.entry?.kind === 'mutation' && !p.request.bypass) {
      p.verdict = 'hold';
      p.lock = holder;
      p.cascaded = true;
    }
  }
  const drain = needsDrain(tools);
  const runnable = plans.filter((p) => p.verdict === 'run' && p.entry?.kind === 'mutation');
  const names = [...new Set(runnable.map((p) => p.entry.name))];
  const label =
    runnable.length === 0
      ? 'ai'
      : `ai: ${names.join(' + ')}${names.length < runnable.length ? ` x${runnable.length}` : ''}`;
  const rows = new Array(plans.length);
  const execute = (doc) => {
    if (drain) drainQueue(tools, doc, 'the previous owner', revBefore);
    plans.forEach((p, i) => {
      rows[i] = answer(tools, p, doc, prepared, revBefore);
    });
  };
  tools.waveRows = [];
  let revAfter = revBefore;
  try {
    if (drain || runnable.length) store.mutate(label, (d) => execute(d), { by: tools.human ? null : tools.owner });
    else execute(liveDoc);
    revAfter = typeof store.doc?.rev === 'number' ? store.doc.rev : revBefore;
  } finally {
    const held = tools.waveRows;
    tools.waveRows = null;
    for (const { after, ...event } of held) journalRow(tools, after ? { ...event, rev: revAfter } : event);
  }
  for (const row of rows) {
    if (row?.receipt) {
      row.result.revisionAfter = revAfter;
      row.result = ceilReceipt(row.result);
    }
  }
  return { rows, plans };
}

// The row of one planned call: refused with its guard's sentence, held in line, or run.
function answer(tools, p, doc, prepared, revBefore) {
  const { call } = p;
  if (p.verdict === 'container')
    return {
      id: call.id,
      name: 'apply',
      isError: true,
      result: { ok: false, error: call.container.error },
      container: call.container,
    };
  if (p.verdict === 'refuse') return refusedRow(tools, p, revBefore);
  if (p.verdict === 'hold') return holdCall(tools, p, doc, revBefore);
  return ranRow(tools, p, doc, prepared, revBefore);
}

function refusedRow(tools, p, revBefore) {
  const { call } = p;
  const isMutation = p.entry?.kind === 'mutation';
  journalRow(tools, {
    actor: tools.owner,
    action: call.name,
    outcome: 'refused',
    nodes: [],
    actionKey: p.fence.actionKey,
    rev: revBefore,
    reason: p.reason,
  });
  const result = isMutation
    ? receiptOf({ ok: false, error: p.reason, long: p.long }, p.fence, revBefore)
    : { ok: false, error: p.reason };
  return { id: call.id, name: call.name, isError: true, result, guard: p.guard, receipt: isMutation, call };
}

function ranRow(tools, p, doc, prepared, revBefore) {
  const { owner } = tools;
  const { call } = p;
  const isMutation = p.entry?.kind === 'mutation';
  const value = runToolSafely(tools, call.name, p.args, {
    doc,
    prepared,
    revBefore,
    owner,
    callId: call.id,
    inApply: Boolean(call.inApply),
  });
  const failed = value?.ok === false;
  if (isMutation && !failed) afterWrite(tools, p, value, doc);
  journalRow(tools, {
    actor: owner,
    action: call.name,
    outcome: failed ? 'failed' : 'ok',
    nodes: journalTargets(doc, { changed: value?.changed, id: value?.id ?? p.args?.id }),
    actionKey: p.fence.actionKey,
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

function follow(tools, rows) {
  const doc = tools.store.doc;
  if (doc?.settings?.aiFollow === false) return;
  const ids = [];
  for (const row of rows) {
    const changed = row.receipt && Array.isArray(row.result?.changed) ? row.result.changed : [];
    for (const id of changed)
      if (!ids.includes(id) && Object.prototype.hasOwnProperty.call(doc.nodes, id)) ids.push(id);
  }
  tools.follower.follow(ids);
}

async function executeWaveAsync(tools, calls) {
  const { owner, locks } = tools;
  const { calls: expanded, containers } = expand(tools, calls);
  const { prepared, failed } = await prepare(tools, expanded);
  const { rows } = runWave(tools, expanded, prepared);
  for (const row of rows) {
    const prep = failed.get(row.id);
    if (prep && !row.call?.inApply && !row.queued && action(row.name)?.prepare) {
      row.isError = true;
      row.result = { ok: false, error: prep.error ?? prep.reason ?? 'The preparation failed.' };
      row.receipt = false;
    }
  }
  follow(tools, rows);
  const answered = fold(rows, tools.undoCombo).map((row) => ({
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

// ---------------------------------------------------------------- the executor

// A human's turn: pictures its tools make are kept until the turn's closer is called.
function beginHumanTurn(tools) {
  if (!tools.human) return () => [];
  tools.openTurns += 1;
  let closed = false;
  return () => {
    if (closed) return [];
    closed = true;
    tools.openTurns = Math.max(0, tools.openTurns - 1);
    const out = tools.turnPictures;
    tools.turnPictures = [];
    return out;
  };
}

// Everyone told of a replaced board: the claims and the queue go.
function boardReplaced(tools) {
  const { locks, queue } = tools;
  const told = new Set();
  for (const c of locks.clearAll('board-replaced')) told.add(c.owner);
  for (const e of queue.clear()) told.add(e.owner);
  for (const who of told) locks.notify(who, message('BOARD_REPLACED'));
  return told.size;
}

export function createBoardTools(store, options = {}) {
  const authorKind = options.authorKind === undefined ? 'ai' : options.authorKind;
  if (!AUTHOR_KINDS.includes(authorKind))
    throw new Error(`"${authorKind}" is not an author kind. Use one of: ${AUTHOR_KINDS.join(', ')}.`);
  assertTargetsResolve(IMPLEMENTATIONS);
  checkFieldTables();
  const tools = toolsRecord(store, options);
  const { locks, queue, owner } = tools;
  const housekeepNow = () => housekeep(tools);
  const stopHousekeeping = locks.onHousekeeping ? locks.onHousekeeping(housekeepNow) : () => {};

  return {
    executeWaveAsync: (calls) => executeWaveAsync(tools, calls),
    beginHumanTurn: () => beginHumanTurn(tools),
    disconnect() {
      queue.dropOwner(owner);
      const released = locks.releaseOwner(owner);
      stopHousekeeping();
      return released.length;
    },
    boardReplaced: () => boardReplaced(tools),
    housekeep: housekeepNow,
    locks,
    queue,
    owner,
    authorKind,
  };
}
