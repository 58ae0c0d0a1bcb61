import { test, describe, after } from 'node:test';
import assert from 'node:assert/strict';
import { world } from './board-fixture.js';
import { createClaimLedger, mountDoor, cleanClient, DOOR_SENTENCES } from '../../../dist-app/src/ai/door.js';
import { createReconnectStore } from '../../../dist-app/src/ai/reconnect.js';
import { createPortal } from '../../../dist-app/src/ai/portal.js';

const worlds = [];
after(() => worlds.forEach((w) => w.restore()));

function memoryStorage() {
  const map = new Map();
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

// A door on a small board, with a bridge that keeps every `door_result` and a clipboard that
// keeps what it was given (or refuses).
function doorWorld({ clipboardRefuses = false, boards = null } = {}) {
  const w = world();
  worlds.push(w);
  const answers = new Map();
  const waiters = new Map();
  const bridge = {
    calls: [],
    invoke(command, args) {
      this.calls.push([command, args]);
      if (command === 'door_result') {
        answers.set(args.id, args.reply);
        waiters.get(args.id)?.(args.reply);
      }
      if (command === 'board_door_address') return Promise.resolve('http://127.0.0.1:9999/mcp');
      return Promise.resolve({ ok: true });
    },
  };
  const clip = {
    texts: [],
    writeText(t) {
      if (clipboardRefuses) return Promise.reject(new Error('denied'));
      this.texts.push(t);
      return Promise.resolve();
    },
  };
  const storage = memoryStorage();
  const timers = [];
  const portal = createPortal({
    store: w.store,
    now: () => w.now,
    schedule: (fn, ms) => {
      const h = { fn, ms };
      timers.push(h);
      return h;
    },
    cancel: (h) => {
      const i = timers.indexOf(h);
      if (i >= 0) timers.splice(i, 1);
    },
  });
  const inApp = w.seat('helper', 'human-hands');
  const global = {};
  const door = mountDoor({
    store: w.store,
    locks: w.locks,
    journal: w.journal,
    tools: inApp,
    boards,
    ledger: createClaimLedger({ now: () => w.now }),
    reconnects: createReconnectStore({ storage: () => storage, now: () => w.now }),
    portal,
    bridge: () => bridge,
    clipboard: () => clip,
    global,
  });
  let nextId = 1;
  const call = (verb, args = {}, raw) => {
    const id = nextId++;
    const got = new Promise((resolve) => waiters.set(id, resolve));
    global.__vantrelDoorReceive(id, verb, raw ?? JSON.stringify(args));
    return got;
  };
  const notices = [];
  w.store.on('notice', (n) => notices.push(n));
  return { w, door, call, bridge, clip, storage, global, notices, timers, inApp };
}

async function claimed(d, client = { name: 'Tester' }) {
  await d.door.copyInvite({ policy: { scope: 'board' } });
  const text = d.clip.texts.at(-1);
  const key = /van-claim-[0-9a-f]{48}/.exec(text)[0];
  const reply = await d.call('ai_claim', { invite: key, client });
  return { key, reply };
}

describe('the claim ledger', () => {
  test('keys, handles and consumers have their shapes; a claim is single use; the sweep expires', () => {
    let t = 1000;
    const ledger = createClaimLedger({ now: () => t, ttlMs: 5000 });
    const first = ledger.prepare({ scope: 'branch', branchId: ' n5 ' }, 'weird');
    assert.match(first.token, /^van-claim-[0-9a-f]{48}$/);
    assert.equal(first.id, 'inv-1');
    assert.equal(first.expiresAt, 6000);
    const got = ledger.claim(`  ${first.token} `, { name: 'A\nB', title: '', version: '1.0', extra: 1 });
    assert.equal(got.ok, true);
    assert.match(got.handle, /^dh-[0-9a-f]{40}$/);
    assert.match(got.consumerId, /^desk-[0-9a-f]{12}$/);
    assert.equal(got.epoch, 1);
    assert.deepEqual(got.client, { name: 'A B', version: '1.0' });
    assert.deepEqual(got.policy, { scope: 'branch', branchId: 'n5' });
    assert.equal(ledger.claim(first.token).reason, DOOR_SENTENCES.claimedOnce);
    assert.equal(ledger.claim('van-claim-nope').reason, DOOR_SENTENCES.notOurs);
    const second = ledger.prepare();
    ledger.revoke(second.id);
    assert.equal(ledger.claim(second.token).reason, DOOR_SENTENCES.revokedBefore);
    const third = ledger.prepare();
    t += 2000;
    assert.equal(ledger.list().find((r) => r.id === third.id).remainingMs, 3000);
    t += 3000;
    assert.equal(ledger.pendingCount(), 0);
    assert.equal(ledger.claim(third.token).reason, DOOR_SENTENCES.expired);
    assert.equal(ledger.revoke(third.id), false);
    const opened = ledger.open({ scope: 'board' }, undefined, null, 'rec-1');
    assert.equal(opened.epoch, 2);
    assert.equal(opened.id, 'inv-4');
    assert.deepEqual(
      ledger.list().map((r) => [r.id, r.state, r.via, r.remainingMs]),
      [
        ['inv-1', 'live', 'invite', 0],
        ['inv-4', 'live', 'reconnect', 0],
      ],
    );
    assert.equal(ledger.liveCount(), 2);
    assert.deepEqual(ledger.revoke('inv-1'), { id: 'inv-1', consumerId: got.consumerId, epoch: 1 });
    assert.equal(ledger.sessionByHandle(got.handle), null);
    assert.equal(ledger.sessionByHandle(` ${opened.handle} `).id, 'inv-4');
  });

  test('client facts are kept only from an object with a name', () => {
    for (const raw of [null, [], 'x', { title: 't' }, { name: '  ' }]) assert.equal(cleanClient(raw), null);
    assert.equal(cleanClient({ name: 'x'.repeat(100) }).name.length, 64);
  });
});

describe('receiving door calls', () => {
  test('bad verbs and bad arguments are refused without running; odd arguments read as empty', async () => {
    const d = doorWorld();
    for (const verb of ['Ai_status', '1ai', 'a'.repeat(65), 'ai_nothing', 'ai status']) {
      const reply = await d.call(verb);
      assert.deepEqual(reply, { ok: false, reason: DOOR_SENTENCES.noVerb(verb) }, verb);
    }
    assert.equal((await d.call('x'.repeat(80))).reason, `There is no door verb called "${'x'.repeat(40)}".`);
    assert.deepEqual(await d.call('ai_status', null, '{'), {
      ok: false,
      reason: 'the door call carried arguments that were not valid JSON',
    });
    for (const raw of ['[]', 'null', '7'])
      assert.equal((await d.call('ai_tool_list', null, raw)).result.tools.length, 40, raw);
    const status = await d.call('ai_status');
    assert.deepEqual(status, {
      ok: true,
      result: { alive: true, boardName: 'untitled', rev: d.w.store.doc.rev, live: 0, pending: 0 },
    });
    assert.equal((await d.call('ai_tool_list', { seat: 'invited' })).result.tools.length, 45);
    d.door.destroy();
    assert.equal(d.global.__vantrelDoorReceive, undefined);
  });

  test('answers go out in any order: a parked wait does not hold up other calls', async () => {
    const d = doorWorld();
    const { reply } = await claimed(d);
    const handle = reply.result.handle;
    let waitDone = false;
    const waiting = d
      .call('ai_tool_call', { handle, name: 'vantrel_wait_for_message', args: { after: 0 } })
      .then((r) => {
        waitDone = true;
        return r;
      });
    const status = await d.call('ai_status');
    assert.equal(status.result.live, 1);
    assert.equal(waitDone, false);
    const bag = { text: 'hello there' };
    d.w.store.emit('ai-portal-type', bag);
    assert.equal(bag.result.ok, true);
    const got = await waiting;
    assert.deepEqual(
      got.result.messages.map((m) => m.text),
      ['hello there'],
    );
  });
});

describe('claims and tool calls', () => {
  test('a claim answers a handle, a ready first read and the tool count; a second claim of the key is refused', async () => {
    const d = doorWorld();
    const { key, reply } = await claimed(d);
    assert.equal(reply.ok, true);
    assert.match(reply.result.handle, /^dh-[0-9a-f]{40}$/);
    assert.equal(reply.result.toolsReady, true);
    assert.equal(reply.result.toolCount, 45);
    assert.equal(reply.result.boardName, 'untitled');
    const again = await d.call('ai_claim', { invite: key });
    assert.deepEqual(again, {
      ok: false,
      reason:
        'That invite has already been claimed once. A claim is single use — ask the human to prepare a new one, or to send you a naked key.',
    });
    assert.equal(d.door.portal.snapshot().identifier, 'Tester');
    assert.equal(d.door.portal.snapshot().state, 'connected');
  });

  test('an invited call edits as its own connection, a handle among its arguments is dropped, revocation ends it', async () => {
    const d = doorWorld();
    const { reply } = await claimed(d);
    const handle = reply.result.handle;
    const before = d.w.store.doc.rev;
    const made = await d.call('ai_tool_call', {
      handle,
      name: 'add_node',
      args: { handle, parentId: 'n1', text: 'from the AI' },
    });
    assert.equal(made.ok, true, JSON.stringify(made));
    assert.equal(d.w.store.doc.rev, before + 1);
    assert.match(d.w.journal.list().at(-1).actor, /^worker:desk-[0-9a-f]{12}:1$/);
    const info = await d.call('ai_connection_info', { handle });
    assert.equal(info.result.enabled.length, 45);
    const bag = {};
    d.w.store.emit('ai-claim-list', bag);
    const id = bag.rows[0].id;
    const waiting = d.call('ai_tool_call', { handle, name: 'vantrel_wait_for_message', args: {} });
    d.w.store.emit('ai-claim-revoke', { id });
    assert.equal((await waiting).result.note, 'This connection has ended. Stop watching.');
    assert.equal(d.notices.at(-1).text, DOOR_SENTENCES.liveRevoked);
    for (const [verb, args] of [
      ['ai_tool_call', { handle, name: 'read_board' }],
      ['ai_connection_info', { handle }],
    ]) {
      assert.deepEqual(await d.call(verb, args), {
        ok: false,
        reason: 'That handle is not live on this board. Claim a fresh invite first, or use your naked key.',
      });
    }
    d.w.store.emit('ai-claim-revoke', { id });
    assert.deepEqual(d.notices.at(-1), { text: DOOR_SENTENCES.claimGone, kind: 'bad' });
  });

  test('a connection made for the ACP seat is refused the chat tools and leaves the chat alone', async () => {
    const d = doorWorld();
    const first = await claimed(d, { name: 'Real invited AI' });
    const parked = d.call('ai_tool_call', {
      handle: first.reply.result.handle,
      name: 'vantrel_wait_for_message',
      args: {},
    });
    const acp = d.door.ledger.prepare(undefined, 'acp');
    const acpClaim = await d.call('ai_claim', { invite: acp.token, client: { name: 'ACP agent' } });
    assert.equal(acpClaim.ok, true);
    assert.equal(d.door.portal.snapshot().identifier, 'Real invited AI');
    assert.equal(d.door.portal.parked(), true);
    for (const name of ['vantrel_wait_for_message', 'vantrel_reply']) {
      const r = await d.call('ai_tool_call', { handle: acpClaim.result.handle, name, args: { text: 'hi' } });
      assert.deepEqual(r, { ok: false, reason: DOOR_SENTENCES.acpPortal }, name);
    }
    d.w.store.on('ai-acp-status', (bag) => {
      bag.snapshot = { boardClaimId: acp.id };
    });
    d.w.store.emit('ai-claim-revoke', { id: acp.id });
    assert.equal(d.notices.at(-1).text, DOOR_SENTENCES.acpRevoked);
    d.w.store.emit('ai-portal-type', { text: 'still here' });
    assert.deepEqual(
      (await parked).result.messages.map((m) => m.text),
      ['still here'],
    );
  });

  test("a second claim takes the chat: the first connection's park gets the taken note and its next wait is refused", async () => {
    const d = doorWorld();
    const a = await claimed(d, { name: 'First' });
    const parked = d.call('ai_tool_call', {
      handle: a.reply.result.handle,
      name: 'vantrel_wait_for_message',
      args: { seconds: 30 },
    });
    await claimed(d, { name: 'Second' });
    const got = await parked;
    assert.deepEqual(got.result, {
      ok: true,
      messages: [],
      cursor: 0,
      parkedMs: 0,
      note: "Another connection has taken this board's chat. Stop watching.",
    });
    const next = await d.call('ai_tool_call', {
      handle: a.reply.result.handle,
      name: 'vantrel_wait_for_message',
      args: {},
    });
    assert.equal(
      next.reason,
      "Another connection holds this board's chat (Second). Only one AI watches it at a time, so do not retry in a loop.",
    );
  });

  test("the in-app seat's calls: bootstrap notes, the invited-only refusal, tools on the in-app executor", async () => {
    const d = doorWorld();
    assert.equal((await d.call('ai_resident_call', { name: 'vantrel_claim' })).result.note, DOOR_SENTENCES.claimNote);
    assert.equal(
      (await d.call('ai_resident_call', { name: 'vantrel_reconnect' })).result.note,
      DOOR_SENTENCES.reconnectNote,
    );
    assert.equal((await d.call('ai_resident_call', { name: 'vantrel_connection_info' })).result.enabled.length, 40);
    for (const name of ['vantrel_wait_for_message', 'vantrel_reply', 'vantrel_open_board']) {
      const r = await d.call('ai_resident_call', { name });
      assert.equal(
        r.reason,
        `"${name}" belongs to an INVITED AI and not to the in-app assistant. That chat is the human's channel to an AI in another program: you are the AI they are already talking to, so there is nothing here for you to wait for or reply to. Answer them directly.`,
      );
    }
    const read = await d.call('ai_resident_call', { name: 'read_board', args: [] });
    assert.equal(read.ok, true);
    const refused = await d.call('ai_resident_call', { name: 'edit_node', args: { id: 'nope', text: 'x' } });
    assert.equal(refused.ok, false);
    assert.ok(refused.reason.length > 0);
  });

  test('a verb that throws answers its message', async () => {
    const d = doorWorld({
      boards: {
        list: () => {
          throw new Error('disk on fire');
        },
        openId: () => null,
        open: () => ({ ok: true }),
      },
    });
    const { reply } = await claimed(d);
    const r = await d.call('ai_tool_call', { handle: reply.result.handle, name: 'vantrel_open_board', args: {} });
    assert.deepEqual(r, { ok: false, reason: 'the ai_tool_call door verb threw: disk on fire' });
  });

  test('vantrel_open_board lists, refuses an ambiguous or unknown name, and switches', async () => {
    const opened = [];
    const boards = {
      list: () => [
        { id: 'b1', name: 'Plan' },
        { id: 'b2', name: 'Plan' },
        { id: 'b3', name: 'Notes' },
      ],
      openId: () => 'b3',
      open: async (id) => (opened.push(id), id === 'b2' ? { ok: false, reason: 'the save failed' } : { ok: true }),
    };
    const d = doorWorld({ boards });
    const handle = (await claimed(d)).reply.result.handle;
    const open = (board) =>
      d.call('ai_tool_call', { handle, name: 'vantrel_open_board', args: board === undefined ? {} : { board } });
    assert.deepEqual((await open()).result, { boards: boards.list(), open: 'b3' });
    assert.equal((await open('Plan')).reason, '2 boards are called "Plan". Pass one of their ids instead.');
    assert.equal((await open('Zed')).reason, 'no board here is called "Zed"');
    assert.deepEqual((await open('Notes')).result, {
      switched: false,
      open: { id: 'b3', name: 'Notes' },
      note: 'That board is already open.',
    });
    assert.equal(
      (await open('b1')).result.note,
      'The board is restarting. This session ends now — reconnect and read the board again.',
    );
    assert.equal((await open('b2')).reason, 'the save failed');
    assert.deepEqual(opened, ['b1', 'b2']);
    const none = doorWorld();
    const h2 = (await claimed(none)).reply.result.handle;
    assert.equal(
      (await none.call('ai_tool_call', { handle: h2, name: 'vantrel_open_board', args: { board: 'x' } })).reason,
      'this build cannot switch boards',
    );
  });
});

describe('invites and naked keys from the settings', () => {
  test('a refused clipboard revokes the invite or key it made', async () => {
    const d = doorWorld({ clipboardRefuses: true });
    assert.equal(await d.door.copyInvite({ policy: {} }), false);
    assert.deepEqual(d.notices.at(-1), { text: DOOR_SENTENCES.inviteRefused, kind: 'bad' });
    assert.equal(d.door.ledger.pendingCount(), 0);
    assert.equal(await d.door.copyKey({ policy: {} }), false);
    assert.deepEqual(d.notices.at(-1), { text: DOOR_SENTENCES.keyRefused, kind: 'bad' });
    assert.equal(d.door.reconnects.count(), 0);
  });

  test("the invite and the naked key are on the clipboard before the copy awaits anything: still the person's click", async () => {
    const d = doorWorld();
    for (const copy of [d.door.copyInvite, d.door.copyKey]) {
      const before = d.clip.texts.length;
      const done = copy({ policy: {} });
      assert.equal(d.clip.texts.length, before + 1, 'written within the call');
      assert.equal(await done, true);
    }
    assert.match(d.clip.texts.at(-1), /^van-reconnect-[0-9a-f]{48}$/);
    const back = await d.call('ai_reconnect', { key: d.clip.texts.at(-1), client: { name: 'Tester' } });
    assert.equal(back.ok, true);
  });

  test('while another program has the Desktop-AI port neither an invite nor a key is handed out', async () => {
    const d = doorWorld();
    const door = mountDoor({
      store: d.w.store,
      bridge: () => d.bridge,
      clipboard: () => d.clip,
      global: {},
      portal: createPortal({ store: d.w.store }),
      doorState: () => 'taken',
    });
    const before = d.clip.texts.length;
    assert.equal(await door.copyInvite({ policy: {} }), false);
    assert.equal(d.notices.at(-1).text, DOOR_SENTENCES.doorTaken);
    assert.equal(await door.copyKey({ policy: {} }), false);
    assert.equal(d.notices.at(-1).text, DOOR_SENTENCES.doorTaken);
    assert.equal(d.clip.texts.length, before);
    assert.equal(door.ledger.pendingCount(), 0);
    assert.equal(door.reconnects.count(), 0);
    door.destroy();
  });

  test('without the desktop bridge nothing is made', async () => {
    const d = doorWorld();
    const door = mountDoor({
      store: d.w.store,
      bridge: () => null,
      clipboard: () => d.clip,
      global: {},
      portal: createPortal({ store: d.w.store }),
    });
    assert.equal(await door.copyInvite({ policy: {} }), false);
    assert.equal(d.notices.at(-1).text, DOOR_SENTENCES.inviteNeedsDesktop);
    assert.equal(await door.copyKey({ policy: {} }), false);
    assert.equal(d.notices.at(-1).text, DOOR_SENTENCES.keyNeedsDesktop);
    assert.equal(door.ledger.pendingCount(), 0);
    door.destroy();
  });

  test('a naked key reconnects with a new handle; secrets never reach page storage', async () => {
    const d = doorWorld();
    const first = await claimed(d);
    assert.equal(await d.door.copyKey({ policy: { scope: 'branch', branchId: 'n5' } }), true);
    const key = d.clip.texts.at(-1);
    assert.match(key, /^van-reconnect-[0-9a-f]{48}$/);
    const back = await d.call('ai_reconnect', { key: `  ${key}`, client: { name: 'Tester' } });
    assert.equal(back.ok, true);
    assert.equal(back.result.reconnected, true);
    assert.notEqual(back.result.handle, first.reply.result.handle);
    assert.equal(back.result.toolsReady, true);
    const wrong = await d.call('ai_reconnect', { key: first.key });
    assert.equal(
      wrong.reason,
      'That does not look like a naked key. A naked key starts with "van-reconnect-"; a joining key starts with "van-claim-" and goes to vantrel_claim instead.',
    );
    const stored = [...d.storage.map.values()].join('\n');
    for (const secret of [
      key,
      first.key,
      first.reply.result.handle,
      back.result.handle,
      'van-reconnect-',
      'van-claim-',
      'dh-',
    ])
      assert.equal(stored.includes(secret), false, secret);
    const bag = {};
    d.w.store.emit('ai-reconnect-list', bag);
    assert.equal(bag.rows.length, 1);
    d.w.store.emit('ai-reconnect-revoke', { id: bag.rows[0].id });
    assert.equal(d.notices.at(-1).text, DOOR_SENTENCES.keyDead);
    assert.equal(
      (await d.call('ai_reconnect', { key })).reason.startsWith('That naked key is not one this board knows.'),
      true,
    );
    assert.equal(
      (await d.call('ai_connection_info', { handle: back.result.handle })).ok,
      true,
      'revoking a key leaves its session live',
    );
  });
});
