// The page end of the board door. The native door evaluates `__vantrelDoorReceive(id, verb,
// argsText)` for every call; this module checks the verb again, runs it and answers with
// `door_result`. A mounted door is one record (`DoorState`) the named steps below share: the
// claim ledger of invited connections (door-ledger.js), one board tool executor per claimed
// connection, the routing of the portal tools, the in-app seat's calls, and the copy/list/revoke
// events of the Invited AI settings. Its sentences are in door-words.js.
import { nativeBridge } from '../app/native-bridge.js';
import { isRecord, trimmed } from '../common/plain.js';
import { createBoardTools } from './tools.js';
import { PORTAL_TOOLS, workerProxyToolList, residentStdioToolList, invitedToolNames } from './catalog.js';
import { memoryBrief } from './board-memory.js';
import { seatAddress } from './seats.js';
import { createPortal } from './portal.js';
import { createReconnectStore } from './reconnect.js';
import { INVITE_TTL_MS, normalisePolicy, renderInvite, setInviteEndpoint, watchAsked } from './invite.js';
import { messageOf } from '../app/registry.js';
import { lastDoorState } from './door-status.js';
import { DOOR_SENTENCES } from './door-words.js';
import { assistantNameFor, createClaimLedger } from './door-ledger.js';

export { DOOR_SENTENCES } from './door-words.js';
export { CLAIM_PREFIX, assistantNameFor, cleanClient, createClaimLedger } from './door-ledger.js';

export const DOOR_VERB = /^[a-z][a-z0-9_]{0,63}$/;

// ---------------------------------------------------------------- the door's record

const PORTAL_NAMES = PORTAL_TOOLS.map((t) => t.name);

// What one mounted door holds; every step below takes it first. The options are mountDoor's.
function doorRecord({
  store,
  renderer = null,
  locks = null,
  journal = null,
  tools = null,
  runCommand = () => false,
  boards = null,
  ledger = createClaimLedger(),
  reconnects = createReconnectStore(),
  portal = null,
  bridge = nativeBridge,
  clipboard = () => globalThis.navigator?.clipboard,
  global = globalThis,
  doorState = lastDoorState,
} = {}) {
  if (!store) throw new Error('mountDoor needs the store.');
  return {
    store,
    // The in-app seat's executor, built by the AI panel; invited connections get their own.
    tools,
    boards,
    ledger,
    reconnects,
    chat: portal ?? createPortal({ store }),
    bridge,
    clipboard,
    global,
    doorState,
    // What every invited connection's executor is built with.
    toolOptions: { renderer, locks, journal, runCommand },
    executors: new Map(), // seat address -> board tool executor
    calls: 0,
  };
}

const notice = (door, text, kind) => door.store.emit('notice', kind ? { text, kind } : { text });
const changed = (door) => door.store.emit('ai-claim-changed', {});
const docOf = (door) => door.store.doc ?? {};
const boardName = (door) => trimmed(docOf(door).settings?.name) || 'untitled';
const revOf = (door) => (Number.isFinite(docOf(door).rev) ? docOf(door).rev : 0);
const addressOf = (row) => seatAddress({ id: 'worker', consumerId: row.consumerId, epoch: row.epoch });

// ---------------------------------------------------------------- connections and their tools

function executorFor(door, row) {
  const address = addressOf(row);
  let executor = door.executors.get(address);
  if (!executor) {
    executor = createBoardTools(door.store, {
      ...door.toolOptions,
      owner: address,
      authorKind: 'ai',
      assistantName: assistantNameFor(row),
    });
    door.executors.set(address, executor);
  }
  return executor;
}

// A revoked connection's queued edits and branch claims go, and it leaves the chat.
function retire(door, address) {
  const executor = door.executors.get(address);
  if (executor) {
    executor.disconnect();
    door.executors.delete(address);
  }
  if (door.chat.owner?.() === address) door.chat.disconnect({ owner: address });
}

async function runTool(door, executor, name, args) {
  door.calls += 1;
  const rows = await executor.executeWaveAsync([{ id: `door-${door.calls}`, name, input: args }]);
  const row = Array.isArray(rows) ? rows[0] : null;
  if (!row) return { ok: false, reason: DOOR_SENTENCES.noRow };
  if (row.isError) return { ok: false, reason: row.result?.reason || row.result?.error || DOOR_SENTENCES.noReason };
  return { ok: true, result: row.result };
}

async function firstRead(door, row) {
  let reason;
  try {
    const read = await runTool(door, executorFor(door, row), 'read_board', {});
    if (read.ok) return { toolsReady: true };
    reason = read.reason;
  } catch (error) {
    reason = DOOR_SENTENCES.buildFailed(messageOf(error));
  }
  reason = reason || DOOR_SENTENCES.noWhy;
  notice(door, DOOR_SENTENCES.firstReadNotice(reason), 'bad');
  return { toolsReady: false, toolsProblem: reason, tellTheHuman: DOOR_SENTENCES.tellTheHuman(reason) };
}

// Steps after a row became claimed: the chat follows the newest connection, except one made
// for the ACP seat, which is refused the chat tools and must not take the chat from a real
// invited AI.
async function connected(door, claimed, extra = {}) {
  const row = door.ledger.sessionByHandle(claimed.handle);
  if (row && row.via !== 'acp') door.chat.connect({ owner: addressOf(row), identifier: assistantNameFor(row) });
  changed(door);
  const read = row
    ? await firstRead(door, row)
    : {
        toolsReady: false,
        toolsProblem: DOOR_SENTENCES.handle,
        tellTheHuman: DOOR_SENTENCES.tellTheHuman(DOOR_SENTENCES.handle),
      };
  return {
    ok: true,
    result: {
      handle: claimed.handle,
      boardName: boardName(door),
      rev: revOf(door),
      toolCount: invitedToolNames().length,
      ...memoryBrief(),
      ...read,
      ...extra,
    },
  };
}

// ---------------------------------------------------------------- the portal tools

function openBoard(door, args) {
  const { boards } = door;
  if (!boards) return { ok: false, reason: DOOR_SENTENCES.noSwitcher };
  const list = boards.list();
  const wanted = trimmed(args.board);
  const openId = boards.openId();
  if (wanted === '') return { ok: true, result: { boards: list, open: openId } };
  let found = list.find((b) => b.id === wanted);
  if (!found) {
    const named = list.filter((b) => b.name === wanted);
    if (named.length > 1) return { ok: false, reason: DOOR_SENTENCES.sameName(named.length, wanted), boards: list };
    found = named[0];
  }
  if (!found) return { ok: false, reason: DOOR_SENTENCES.noBoard(wanted), boards: list };
  if (found.id === openId)
    return { ok: true, result: { switched: false, open: found, note: DOOR_SENTENCES.alreadyOpen } };
  return Promise.resolve(boards.open(found.id)).then((opened) =>
    opened?.ok
      ? { ok: true, result: { switched: true, open: found, note: DOOR_SENTENCES.restarting } }
      : { ok: false, reason: opened?.reason || DOOR_SENTENCES.notOpened },
  );
}

const portalAnswer = (answer) =>
  answer?.ok === false ? { ok: false, reason: answer.reason } : { ok: true, result: answer };

// The portal tools of an invited connection.
const PORTAL_ROUTES = {
  vantrel_wait_for_message: async (door, row, args) =>
    portalAnswer(await door.chat.wait({ owner: addressOf(row), after: args.after, seconds: args.seconds })),
  vantrel_reply: async (door, row, args) => portalAnswer(door.chat.reply({ owner: addressOf(row), text: args.text })),
  vantrel_open_board: (door, row, args) => openBoard(door, args),
};
const CHAT_TOOLS = new Set(['vantrel_wait_for_message', 'vantrel_reply']);

// Checked when a door is mounted: a portal tool the catalog offers must have a route here.
function checkPortalRoutes() {
  const handled = Object.keys(PORTAL_ROUTES);
  const problems = [
    ...PORTAL_NAMES.filter((n) => !handled.includes(n)).map((n) => `the portal tool ${n} has no route here`),
    ...handled
      .filter((n) => !PORTAL_NAMES.includes(n))
      .map((n) => `the route ${n} is not a portal tool of the catalog`),
  ];
  if (problems.length > 0)
    throw new Error(`The door's portal tools disagree with the catalog: ${problems.join('; ')}.`);
}

// ---------------------------------------------------------------- the verbs

// An invited connection's tool call: a portal tool takes its route, any other the board tools.
async function invitedToolCall(door, args) {
  const row = door.ledger.sessionByHandle(args.handle);
  if (!row) return { ok: false, reason: DOOR_SENTENCES.handle };
  const name = typeof args.name === 'string' ? args.name : '';
  // An older server may leave the handle among the arguments; the tools' schemas are closed.
  const input = isRecord(args.args) ? { ...args.args } : {};
  delete input.handle;
  if (Object.hasOwn(PORTAL_ROUTES, name)) {
    if (row.via === 'acp' && CHAT_TOOLS.has(name)) return { ok: false, reason: DOOR_SENTENCES.acpPortal };
    return PORTAL_ROUTES[name](door, row, input);
  }
  return runTool(door, executorFor(door, row), name, input);
}

// The in-app seat's call: it needs no claim, and the invited AI's chat tools are not its own.
async function residentCall(door, args) {
  const name = typeof args.name === 'string' ? args.name : '';
  const input = isRecord(args.args) ? args.args : {};
  if (name === 'vantrel_claim') return { ok: true, result: { note: DOOR_SENTENCES.claimNote } };
  if (name === 'vantrel_reconnect') return { ok: true, result: { note: DOOR_SENTENCES.reconnectNote } };
  if (name === 'vantrel_connection_info')
    return {
      ok: true,
      result: { boardName: boardName(door), rev: revOf(door), enabled: residentStdioToolList().map((t) => t.name) },
    };
  const portalTool = PORTAL_TOOLS.find((t) => t.name === name);
  if (portalTool && !portalTool.seats.includes('resident'))
    return { ok: false, reason: DOOR_SENTENCES.invitedOnly(name) };
  if (!door.tools) return { ok: false, reason: DOOR_SENTENCES.noInApp };
  return runTool(door, door.tools, name, input);
}

const VERBS = {
  ai_status: (door) => ({
    ok: true,
    result: {
      alive: true,
      boardName: boardName(door),
      rev: revOf(door),
      live: door.ledger.liveCount(),
      pending: door.ledger.pendingCount(),
    },
  }),
  ai_tool_list: (door, args) => ({
    ok: true,
    result: { tools: args.seat === 'invited' ? workerProxyToolList() : residentStdioToolList() },
  }),
  ai_claim: async (door, args) => {
    const claimed = door.ledger.claim(args.invite, args.client);
    if (!claimed.ok) return { ok: false, reason: claimed.reason };
    return connected(door, claimed);
  },
  ai_reconnect: async (door, args) => {
    const verified = await door.reconnects.verify(args.key);
    if (!verified.ok) return { ok: false, reason: verified.reason };
    const opened = door.ledger.open(verified.policy, 'reconnect', args.client, verified.id);
    return connected(door, opened, { reconnected: true });
  },
  ai_connection_info: (door, args) => {
    if (!door.ledger.sessionByHandle(args.handle)) return { ok: false, reason: DOOR_SENTENCES.handle };
    return { ok: true, result: { boardName: boardName(door), rev: revOf(door), enabled: invitedToolNames() } };
  },
  ai_tool_call: invitedToolCall,
  ai_resident_call: residentCall,
};

function answer(door, id, reply) {
  const b = door.bridge();
  if (!b) return;
  try {
    Promise.resolve(b.invoke('door_result', { id, reply })).catch(() => {});
  } catch {
    // a lost answer ends with the door's own wait
  }
}

async function run(door, name, args) {
  try {
    return await VERBS[name](door, args);
  } catch (error) {
    return { ok: false, reason: DOOR_SENTENCES.threw(name, messageOf(error)) };
  }
}

// One call of the native door: checked, run, and answered with `door_result`.
function receive(door, callId, verb, argsText) {
  const id = typeof callId === 'number' && Number.isFinite(callId) ? callId : 0;
  const name = typeof verb === 'string' ? verb : String(verb ?? '');
  if (!DOOR_VERB.test(name) || !Object.hasOwn(VERBS, name)) {
    answer(door, id, { ok: false, reason: DOOR_SENTENCES.noVerb(name) });
    return;
  }
  let args;
  try {
    args = JSON.parse(typeof argsText === 'string' ? argsText : String(argsText));
  } catch {
    answer(door, id, { ok: false, reason: DOOR_SENTENCES.badJson });
    return;
  }
  if (!isRecord(args)) args = {};
  run(door, name, args).then((reply) => answer(door, id, reply));
}

// ---------------------------------------------------------------- the settings' events

function writeClipboard(door, text) {
  try {
    const board = door.clipboard();
    if (!board || typeof board.writeText !== 'function') return Promise.reject(new Error('no clipboard'));
    return Promise.resolve(board.writeText(text));
  } catch (error) {
    return Promise.reject(error);
  }
}

function copyInvite(door, payload) {
  if (!door.bridge()) {
    notice(door, DOOR_SENTENCES.inviteNeedsDesktop, 'bad');
    return Promise.resolve(false);
  }
  if (door.doorState() === 'taken') {
    notice(door, DOOR_SENTENCES.doorTaken, 'bad');
    return Promise.resolve(false);
  }
  const prepared = door.ledger.prepare(normalisePolicy(payload?.policy), 'invite');
  const text = renderInvite({
    boardName: boardName(door),
    policy: payload?.policy,
    claim: prepared.token,
    watch: watchAsked(docOf(door).settings),
  });
  // The clipboard is written before anything awaits: it is still the person's click.
  return writeClipboard(door, text).then(
    () => {
      const minutes = Math.round((prepared.expiresAt - Date.now()) / 60000);
      notice(door, DOOR_SENTENCES.inviteCopied(Math.max(0, minutes) || Math.round(INVITE_TTL_MS / 60000)));
      changed(door);
      return true;
    },
    () => {
      door.ledger.revoke(prepared.id);
      notice(door, DOOR_SENTENCES.inviteRefused, 'bad');
      changed(door);
      return false;
    },
  );
}

async function copyKey(door, payload) {
  if (!door.bridge()) {
    notice(door, DOOR_SENTENCES.keyNeedsDesktop, 'bad');
    return false;
  }
  if (door.doorState() === 'taken') {
    notice(door, DOOR_SENTENCES.doorTaken, 'bad');
    return false;
  }
  // The clipboard is written before anything awaits, the digest the key is kept by included:
  // after an await it is no longer the person's click, and the window refuses the write.
  const key = door.reconnects.draw();
  const written = writeClipboard(door, key);
  written.catch(() => {});
  const minted = await door.reconnects.mint(normalisePolicy(payload?.policy), key);
  if (!minted.ok) {
    notice(door, minted.reason, 'bad');
    changed(door);
    return false;
  }
  try {
    await written;
    notice(door, DOOR_SENTENCES.keyCopied);
    return true;
  } catch {
    door.reconnects.revoke(minted.id);
    notice(door, DOOR_SENTENCES.keyRefused, 'bad');
    return false;
  } finally {
    changed(door);
  }
}

function revokeKey(door, payload) {
  if (door.reconnects.revoke(payload?.id)) notice(door, DOOR_SENTENCES.keyDead);
  else notice(door, DOOR_SENTENCES.keyGone, 'bad');
  changed(door);
}

function revokeClaim(door, payload) {
  const id = payload?.id;
  const listed = door.ledger.list().find((r) => r.id === id) ?? null;
  const bag = {};
  door.store.emit('ai-acp-status', bag);
  const acpOwn = Boolean(id) && bag.snapshot?.boardClaimId === id;
  const revoked = door.ledger.revoke(id);
  if (revoked && revoked.consumerId) retire(door, addressOf(revoked));
  if (!revoked) notice(door, DOOR_SENTENCES.claimGone, 'bad');
  else if (acpOwn) notice(door, DOOR_SENTENCES.acpRevoked);
  else if (listed?.state === 'live') notice(door, DOOR_SENTENCES.liveRevoked);
  else notice(door, DOOR_SENTENCES.pendingRevoked);
  changed(door);
}

// A bag handed in by the settings gets `key` filled from `read()`.
const fillBag = (key, read) => (bag) => {
  if (bag && typeof bag === 'object') bag[key] = read(bag);
};

function listenToSettings(door) {
  const { store, ledger, reconnects, chat } = door;
  return [
    store.on('ai-invite-copy', (payload) => copyInvite(door, payload)),
    store.on('ai-reconnect-copy', (payload) => copyKey(door, payload)),
    store.on(
      'ai-reconnect-list',
      fillBag('rows', () => reconnects.list()),
    ),
    store.on('ai-reconnect-revoke', (payload) => revokeKey(door, payload)),
    store.on(
      'ai-claim-list',
      fillBag('rows', () => ledger.list()),
    ),
    store.on('ai-claim-revoke', (payload) => revokeClaim(door, payload)),
    store.on(
      'ai-portal-read',
      fillBag('snapshot', () => chat.snapshot()),
    ),
    store.on(
      'ai-portal-type',
      fillBag('result', (bag) => chat.type(bag.text)),
    ),
  ];
}

// ---------------------------------------------------------------- the mount

// `options`: the store (required); the renderer, branch locks, journal and a command runner the
// invited connections' executors are built with; `tools`, the in-app seat's executor; `boards`,
// the board switcher; and the ledger, reconnect keys, chat, bridge, clipboard, global object and
// door state, each of which a test may hand in.
export function mountDoor(options = {}) {
  const door = doorRecord(options);
  const { ledger, reconnects, bridge, global } = door;
  checkPortalRoutes();
  const unsubscribe = listenToSettings(door);

  const onReceive = (callId, verb, argsText) => receive(door, callId, verb, argsText);
  global.__vantrelDoorReceive = onReceive;
  door.chat.notify();
  const b = bridge();
  if (b) {
    Promise.resolve()
      .then(() => b.invoke('door_ready'))
      .catch(() => {});
    Promise.resolve()
      .then(() => b.invoke('board_door_address'))
      .then((address) => setInviteEndpoint(address))
      .catch(() => {});
  }

  return {
    ledger,
    reconnects,
    portal: door.chat,
    receive: onReceive,
    copyInvite: (payload) => copyInvite(door, payload),
    copyKey: (payload) => copyKey(door, payload),
    destroy() {
      for (const off of unsubscribe) off();
      door.chat.destroy();
      if (global.__vantrelDoorReceive === onReceive) delete global.__vantrelDoorReceive;
    },
  };
}
