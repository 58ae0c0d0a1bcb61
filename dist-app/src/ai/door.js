// The page end of the board door. The native door evaluates `__vantrelDoorReceive(id, verb,
// argsText)` for every call; this module checks the verb again, runs it and answers with
// `door_result`. It owns the claim ledger of invited connections (invitations, handles,
// consumers), one board tool executor per claimed connection, the routing of the portal tools,
// the in-app seat's calls, and the copy/list/revoke events of the Invited AI settings.
//
// It stays whole a little past the usual size: the claim ledger and the mount answer with the same
// sentences, and the mount is the ledger's only user.
import { nativeBridge } from '../native-bridge.js';
import { createBoardTools } from './tools.js';
import { PORTAL_TOOLS, workerProxyToolList, residentStdioToolList, invitedToolNames } from './catalog.js';
import { oneLine } from './errors.js';
import { memoryBrief } from './board-memory.js';
import { seatAddress } from './seats.js';
import { createPortal } from './portal.js';
import { createReconnectStore, randomTail } from './reconnect.js';
import { INVITE_TTL_MS, normalisePolicy, renderInvite, setInviteEndpoint, watchAsked } from './invite.js';
import { messageOf } from '../registry.js';
import { lastDoorState } from './door-status.js';

export const DOOR_VERB = /^[a-z][a-z0-9_]{0,63}$/;
export const CLAIM_PREFIX = 'van-claim-';
const VIAS = new Set(['invite', 'reconnect', 'acp']);

export const DOOR_SENTENCES = Object.freeze({
  noVerb: (name) => `There is no door verb called "${oneLine(name, 40)}".`,
  badJson: 'the door call carried arguments that were not valid JSON',
  threw: (name, message) => `the ${name} door verb threw: ${oneLine(message, 200)}`,
  handle: 'That handle is not live on this board. Claim a fresh invite first, or use your naked key.',
  notOurs: 'That invite is not one this board prepared. Ask the human to copy a fresh invite from the AI settings.',
  claimedOnce:
    'That invite has already been claimed once. A claim is single use — ask the human to prepare a new one, or to send you a naked key.',
  revokedBefore: 'That invite was revoked by the human before it was claimed.',
  expired: 'That invite expired before it was claimed. Ask the human to copy a fresh one.',
  noInApp: 'the in-app tools are not mounted',
  noRow: 'the call produced no result row',
  noReason: 'the call was refused without a reason',
  acpPortal:
    'Answer in this conversation instead — your reply reaches the person directly, and they are waiting on it there. The board message tools are for assistants connected only through the board, which have no other way to reach anyone; you are not one of them. Every other board tool works normally.',
  invitedOnly: (name) =>
    `"${name}" belongs to an INVITED AI and not to the in-app assistant. That chat is the human's channel to an AI in another program: you are the AI they are already talking to, so there is nothing here for you to wait for or reply to. Answer them directly.`,
  claimNote: 'This in-app connection needs no claim; the board tools are already yours.',
  reconnectNote:
    'This in-app connection is not a guest and never has to come back; there is nothing to reconnect. The board tools are already yours.',
  noSwitcher: 'this build cannot switch boards',
  sameName: (n, wanted) => `${n} boards are called "${wanted}". Pass one of their ids instead.`,
  noBoard: (wanted) => `no board here is called "${wanted}"`,
  notOpened: 'the board could not be opened',
  alreadyOpen: 'That board is already open.',
  restarting: 'The board is restarting. This session ends now — reconnect and read the board again.',
  buildFailed: (message) => `the board tools for this connection could not be built — ${oneLine(message, 200)}`,
  noWhy: 'the board did not say why',
  tellTheHuman: (reason) =>
    `Before anything else, tell the human: you are connected to this board but its tools are not answering — ${reason}. Do not attempt board work until they say it is fixed, and if you cannot see this board's tools at all, ask them to start a new conversation with you.`,
  firstReadNotice: (reason) =>
    `An Invited AI just connected, but its first board read came back refused: ${reason}. Nothing it does will land until that is fixed. If it also tells you it has no tools at all, start a NEW conversation in that app — it only picks this board's tools up when a conversation begins.`,
  inviteNeedsDesktop: 'Invites need the desktop build — this browser tab has no door for an outside AI to knock on.',
  inviteCopied: (minutes) =>
    `Invite copied, key and all. Paste the whole thing to your AI within ${minutes} minutes — the key works exactly once.`,
  inviteRefused: 'The clipboard refused the invite, so its key was revoked. Try copying again.',
  keyNeedsDesktop: 'Naked keys need the desktop build — this browser tab has no door for an outside AI to knock on.',
  keyCopied:
    'Naked key copied. It does NOT expire — send it only to the AI you want back on this board, and revoke it here when you are done.',
  keyRefused: 'The clipboard refused the naked key, so it was revoked. Try copying again.',
  doorTaken:
    'Nothing was copied: another program has the Desktop-AI port, so an AI handed this would reach that program, not this board. Close whatever is holding the port and reopen Vantrel.',
  keyDead:
    'That naked key is dead. An AI still holding it needs a fresh invite. A session it already opened stays live until you revoke that too.',
  keyGone: 'That naked key was already gone — the list has been refreshed.',
  claimGone: 'That invite was already gone — the list has been refreshed.',
  acpRevoked:
    'Board access revoked. That ACP agent can no longer read or change this board — its next board call is refused. Its chat is a separate connection and keeps working, which is why it can still answer you. Copy a fresh invite from this list and paste it into the chat to give it the board back.',
  liveRevoked:
    'That Invited AI is disconnected. Its next call is refused — but a naked key you gave it still works, so revoke that too if you meant to lock it out.',
  pendingRevoked: 'That invite is revoked. Pasting it now gets refused.',
});

const isPlainObject = (v) => v !== null && typeof v === 'object' && !Array.isArray(v);
const trimmed = (v) => (typeof v === 'string' ? v.trim() : '');

/** The client facts of a claim: taken only as an object with a name, each field one short line. */
export function cleanClient(raw) {
  if (!isPlainObject(raw)) return null;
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

// ---------------------------------------------------------------- the claim ledger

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

// ---------------------------------------------------------------- the mount

const PORTAL_NAMES = PORTAL_TOOLS.map((t) => t.name);

export function mountDoor({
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
  const chat = portal ?? createPortal({ store });
  const executors = new Map();
  let calls = 0;

  const notice = (text, kind) => store.emit('notice', kind ? { text, kind } : { text });
  const changed = () => store.emit('ai-claim-changed', {});
  const doc = () => store.doc ?? {};
  const boardName = () => trimmed(doc().settings?.name) || 'untitled';
  const rev = () => (Number.isFinite(doc().rev) ? doc().rev : 0);
  const addressOf = (row) => seatAddress({ id: 'worker', consumerId: row.consumerId, epoch: row.epoch });

  function executorFor(row) {
    const address = addressOf(row);
    let tools2 = executors.get(address);
    if (!tools2) {
      tools2 = createBoardTools(store, {
        renderer,
        locks,
        journal,
        owner: address,
        authorKind: 'ai',
        assistantName: assistantNameFor(row),
        runCommand,
      });
      executors.set(address, tools2);
    }
    return tools2;
  }

  // A revoked connection's queued edits and branch claims go, and it leaves the chat.
  function retire(address) {
    const tools2 = executors.get(address);
    if (tools2) {
      tools2.disconnect();
      executors.delete(address);
    }
    if (chat.owner?.() === address) chat.disconnect({ owner: address });
  }

  async function runTool(executor, name, args) {
    calls += 1;
    const rows = await executor.executeWaveAsync([{ id: `door-${calls}`, name, input: args }]);
    const row = Array.isArray(rows) ? rows[0] : null;
    if (!row) return { ok: false, reason: DOOR_SENTENCES.noRow };
    if (row.isError) return { ok: false, reason: row.result?.reason || row.result?.error || DOOR_SENTENCES.noReason };
    return { ok: true, result: row.result };
  }

  async function firstRead(row) {
    let reason;
    try {
      const read = await runTool(executorFor(row), 'read_board', {});
      if (read.ok) return { toolsReady: true };
      reason = read.reason;
    } catch (error) {
      reason = DOOR_SENTENCES.buildFailed(messageOf(error));
    }
    reason = reason || DOOR_SENTENCES.noWhy;
    notice(DOOR_SENTENCES.firstReadNotice(reason), 'bad');
    return { toolsReady: false, toolsProblem: reason, tellTheHuman: DOOR_SENTENCES.tellTheHuman(reason) };
  }

  // Steps after a row became claimed: the chat follows the newest connection, except one made
  // for the ACP seat, which is refused the chat tools and must not take the chat from a real
  // invited AI.
  async function connected(claimed, extra = {}) {
    const row = ledger.sessionByHandle(claimed.handle);
    if (row && row.via !== 'acp') chat.connect({ owner: addressOf(row), identifier: assistantNameFor(row) });
    changed();
    const read = row
      ? await firstRead(row)
      : {
          toolsReady: false,
          toolsProblem: DOOR_SENTENCES.handle,
          tellTheHuman: DOOR_SENTENCES.tellTheHuman(DOOR_SENTENCES.handle),
        };
    return {
      ok: true,
      result: {
        handle: claimed.handle,
        boardName: boardName(),
        rev: rev(),
        toolCount: invitedToolNames().length,
        ...memoryBrief(),
        ...read,
        ...extra,
      },
    };
  }

  function openBoard(args) {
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
    vantrel_wait_for_message: async (row, args) =>
      portalAnswer(await chat.wait({ owner: addressOf(row), after: args.after, seconds: args.seconds })),
    vantrel_reply: async (row, args) => portalAnswer(chat.reply({ owner: addressOf(row), text: args.text })),
    vantrel_open_board: (row, args) => openBoard(args),
  };
  const CHAT_TOOLS = new Set(['vantrel_wait_for_message', 'vantrel_reply']);
  {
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

  const VERBS = {
    ai_status: () => ({
      ok: true,
      result: {
        alive: true,
        boardName: boardName(),
        rev: rev(),
        live: ledger.liveCount(),
        pending: ledger.pendingCount(),
      },
    }),
    ai_tool_list: (args) => ({
      ok: true,
      result: { tools: args.seat === 'invited' ? workerProxyToolList() : residentStdioToolList() },
    }),
    ai_claim: async (args) => {
      const claimed = ledger.claim(args.invite, args.client);
      if (!claimed.ok) return { ok: false, reason: claimed.reason };
      return connected(claimed);
    },
    ai_reconnect: async (args) => {
      const verified = await reconnects.verify(args.key);
      if (!verified.ok) return { ok: false, reason: verified.reason };
      const opened = ledger.open(verified.policy, 'reconnect', args.client, verified.id);
      return connected(opened, { reconnected: true });
    },
    ai_connection_info: (args) => {
      if (!ledger.sessionByHandle(args.handle)) return { ok: false, reason: DOOR_SENTENCES.handle };
      return { ok: true, result: { boardName: boardName(), rev: rev(), enabled: invitedToolNames() } };
    },
    ai_tool_call: async (args) => {
      const row = ledger.sessionByHandle(args.handle);
      if (!row) return { ok: false, reason: DOOR_SENTENCES.handle };
      const name = typeof args.name === 'string' ? args.name : '';
      // An older server may leave the handle among the arguments; the tools' schemas are closed.
      const input = isPlainObject(args.args) ? { ...args.args } : {};
      delete input.handle;
      if (Object.hasOwn(PORTAL_ROUTES, name)) {
        if (row.via === 'acp' && CHAT_TOOLS.has(name)) return { ok: false, reason: DOOR_SENTENCES.acpPortal };
        return PORTAL_ROUTES[name](row, input);
      }
      return runTool(executorFor(row), name, input);
    },
    ai_resident_call: async (args) => {
      const name = typeof args.name === 'string' ? args.name : '';
      const input = isPlainObject(args.args) ? args.args : {};
      if (name === 'vantrel_claim') return { ok: true, result: { note: DOOR_SENTENCES.claimNote } };
      if (name === 'vantrel_reconnect') return { ok: true, result: { note: DOOR_SENTENCES.reconnectNote } };
      if (name === 'vantrel_connection_info')
        return {
          ok: true,
          result: { boardName: boardName(), rev: rev(), enabled: residentStdioToolList().map((t) => t.name) },
        };
      const portalTool = PORTAL_TOOLS.find((t) => t.name === name);
      if (portalTool && !portalTool.seats.includes('resident'))
        return { ok: false, reason: DOOR_SENTENCES.invitedOnly(name) };
      if (!tools) return { ok: false, reason: DOOR_SENTENCES.noInApp };
      return runTool(tools, name, input);
    },
  };

  function answer(id, reply) {
    const b = bridge();
    if (!b) return;
    try {
      Promise.resolve(b.invoke('door_result', { id, reply })).catch(() => {});
    } catch {
      // a lost answer ends with the door's own wait
    }
  }

  async function run(name, args) {
    try {
      return await VERBS[name](args);
    } catch (error) {
      return { ok: false, reason: DOOR_SENTENCES.threw(name, messageOf(error)) };
    }
  }

  function receive(callId, verb, argsText) {
    const id = typeof callId === 'number' && Number.isFinite(callId) ? callId : 0;
    const name = typeof verb === 'string' ? verb : String(verb ?? '');
    if (!DOOR_VERB.test(name) || !Object.hasOwn(VERBS, name)) {
      answer(id, { ok: false, reason: DOOR_SENTENCES.noVerb(name) });
      return;
    }
    let args;
    try {
      args = JSON.parse(typeof argsText === 'string' ? argsText : String(argsText));
    } catch {
      answer(id, { ok: false, reason: DOOR_SENTENCES.badJson });
      return;
    }
    if (!isPlainObject(args)) args = {};
    run(name, args).then((reply) => answer(id, reply));
  }

  // ---- the settings' events

  function writeClipboard(text) {
    try {
      const board = clipboard();
      if (!board || typeof board.writeText !== 'function') return Promise.reject(new Error('no clipboard'));
      return Promise.resolve(board.writeText(text));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function copyInvite(payload) {
    if (!bridge()) {
      notice(DOOR_SENTENCES.inviteNeedsDesktop, 'bad');
      return Promise.resolve(false);
    }
    if (doorState() === 'taken') {
      notice(DOOR_SENTENCES.doorTaken, 'bad');
      return Promise.resolve(false);
    }
    const prepared = ledger.prepare(normalisePolicy(payload?.policy), 'invite');
    const text = renderInvite({
      boardName: boardName(),
      policy: payload?.policy,
      claim: prepared.token,
      watch: watchAsked(doc().settings),
    });
    // The clipboard is written before anything awaits: it is still the person's click.
    return writeClipboard(text).then(
      () => {
        const minutes = Math.round((prepared.expiresAt - Date.now()) / 60000);
        notice(DOOR_SENTENCES.inviteCopied(Math.max(0, minutes) || Math.round(INVITE_TTL_MS / 60000)));
        changed();
        return true;
      },
      () => {
        ledger.revoke(prepared.id);
        notice(DOOR_SENTENCES.inviteRefused, 'bad');
        changed();
        return false;
      },
    );
  }

  async function copyKey(payload) {
    if (!bridge()) {
      notice(DOOR_SENTENCES.keyNeedsDesktop, 'bad');
      return false;
    }
    if (doorState() === 'taken') {
      notice(DOOR_SENTENCES.doorTaken, 'bad');
      return false;
    }
    // The clipboard is written before anything awaits, the digest the key is kept by included:
    // after an await it is no longer the person's click, and the window refuses the write.
    const key = reconnects.draw();
    const written = writeClipboard(key);
    written.catch(() => {});
    const minted = await reconnects.mint(normalisePolicy(payload?.policy), key);
    if (!minted.ok) {
      notice(minted.reason, 'bad');
      changed();
      return false;
    }
    try {
      await written;
      notice(DOOR_SENTENCES.keyCopied);
      return true;
    } catch {
      reconnects.revoke(minted.id);
      notice(DOOR_SENTENCES.keyRefused, 'bad');
      return false;
    } finally {
      changed();
    }
  }

  function revokeKey(payload) {
    if (reconnects.revoke(payload?.id)) notice(DOOR_SENTENCES.keyDead);
    else notice(DOOR_SENTENCES.keyGone, 'bad');
    changed();
  }

  function revokeClaim(payload) {
    const id = payload?.id;
    const listed = ledger.list().find((r) => r.id === id) ?? null;
    const bag = {};
    store.emit('ai-acp-status', bag);
    const acpOwn = Boolean(id) && bag.snapshot?.boardClaimId === id;
    const revoked = ledger.revoke(id);
    if (revoked && revoked.consumerId) retire(addressOf(revoked));
    if (!revoked) notice(DOOR_SENTENCES.claimGone, 'bad');
    else if (acpOwn) notice(DOOR_SENTENCES.acpRevoked);
    else if (listed?.state === 'live') notice(DOOR_SENTENCES.liveRevoked);
    else notice(DOOR_SENTENCES.pendingRevoked);
    changed();
  }

  const unsubscribe = [
    store.on('ai-invite-copy', copyInvite),
    store.on('ai-reconnect-copy', copyKey),
    store.on('ai-reconnect-list', (bag) => {
      if (bag && typeof bag === 'object') bag.rows = reconnects.list();
    }),
    store.on('ai-reconnect-revoke', revokeKey),
    store.on('ai-claim-list', (bag) => {
      if (bag && typeof bag === 'object') bag.rows = ledger.list();
    }),
    store.on('ai-claim-revoke', revokeClaim),
    store.on('ai-portal-read', (bag) => {
      if (bag && typeof bag === 'object') bag.snapshot = chat.snapshot();
    }),
    store.on('ai-portal-type', (bag) => {
      if (bag && typeof bag === 'object') bag.result = chat.type(bag.text);
    }),
  ];

  global.__vantrelDoorReceive = receive;
  chat.notify();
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
    portal: chat,
    receive,
    copyInvite,
    copyKey,
    destroy() {
      for (const off of unsubscribe) off();
      chat.destroy();
      if (global.__vantrelDoorReceive === receive) delete global.__vantrelDoorReceive;
    },
  };
}
