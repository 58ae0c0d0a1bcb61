import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useMemoryStorage } from '../lib/memory-storage.js';
import {
  createAcpSeat,
  readAcpChoice,
  writeAcpChoice,
  validateAcpChoice,
  probeConnect,
  acpLaunchChoice,
  TURN_START_GRACE_MS,
} from '../../../dist-app/src/ai/acp-seat.js';
import { createSeatRouter } from '../../../dist-app/src/ai/acp-router.js';
import { claimHandoff } from '../../../dist-app/src/ai/acp-protocol.js';
import { createClaimLedger } from '../../../dist-app/src/ai/door.js';

useMemoryStorage(beforeEach, afterEach);

const STATUS = {
  ok: true,
  seat: 1,
  protocol: 1,
  agent: { name: 'fake-acp-agent', version: '0.1.0' },
  authMethods: [{ id: 'token', name: 'Token' }],
  capabilities: { image: false, mcpHttp: true },
  session: 'sess-1',
  board: 'none',
  connected: true,
  busy: false,
  turnStartedMs: 0,
  answer: '',
  working: '',
  stopReason: '',
  usage: null,
  permissions: 0,
  permissionsCancelled: 0,
  configOptions: [
    { id: 'model', name: 'Model', currentValue: 'small', options: [{ value: 'small' }, { value: 'large' }] },
  ],
  lastError: '',
  ended: '',
};

// The native seat played in memory: a prompt opens a turn that is busy for `busyPolls` status
// reads and then ends with `stopReason`.
function fakeNative({ start = () => ({ ...STATUS }), busyPolls = 1, stopReason = 'end_turn', answer = 'Hello' } = {}) {
  const calls = [];
  const native = { status: { ...STATUS, connected: false }, turn: null, calls, turns: 0 };
  native.invoke = async (command, args) => {
    calls.push([command, args]);
    switch (command) {
      case 'acp_start': {
        const got = start(args);
        if (got.ok) native.status = { ...got };
        return got;
      }
      case 'acp_prompt':
        native.turns += 1;
        native.turn = { polls: busyPolls, text: args.text };
        native.status = {
          ...native.status,
          busy: busyPolls > 0,
          turnStartedMs: native.turns,
          answer: '',
          stopReason: '',
        };
        if (busyPolls === 0) native.status = { ...native.status, answer, stopReason };
        return { ok: true, seat: 1 };
      case 'acp_status':
        if (native.turn && native.status.busy) {
          if (native.turn.polls-- <= 0) native.status = { ...native.status, busy: false, answer, stopReason };
        }
        return { ...native.status };
      case 'acp_stop':
        native.status = { ...native.status, connected: false };
        return { ok: true };
      case 'acp_cancel':
        return { ok: true };
      case 'acp_set_config_option':
        return { ok: true, configOptions: [{ ...STATUS.configOptions[0], currentValue: args.value }] };
      case 'acp_session':
        return { ok: true, provider: 'acp' };
      default:
        throw new Error(`no command ${command}`);
    }
  };
  native.count = (name) => calls.filter(([c]) => c === name).length;
  return native;
}

function makeSeat(native, extra = {}) {
  const clock = { t: 1000 };
  const timers = {
    every: () => ({}),
    cancel: () => {},
    sleep: async (ms) => {
      clock.t += ms;
    },
  };
  const seat = createAcpSeat({ invoke: native.invoke, desktop: true, timers, now: () => clock.t, ...extra });
  return { seat, clock };
}

const choose = (fields) => writeAcpChoice({ command: 'agent', args: '--acp', board: 'none', ...fields });
const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
async function until(check) {
  for (let i = 0; i < 200; i++) {
    if (check()) return;
    await settle();
  }
  throw new Error('never happened');
}

describe('the launch choice', () => {
  test('stored under the seat prefix; an empty value removes its key', () => {
    writeAcpChoice({
      picked: true,
      command: '  node ',
      args: ' a.js ',
      board: 'http',
      boardUrl: ' u ',
      authMethod: ' t ',
    });
    assert.deepEqual(readAcpChoice(), {
      picked: true,
      command: 'node',
      args: 'a.js',
      board: 'http',
      boardUrl: 'u',
      authMethod: 't',
    });
    assert.equal(globalThis.localStorage.getItem('rororedadi.ai.seat.acp.picked'), 'yes');
    writeAcpChoice({ picked: false, board: '', authMethod: '  ' });
    assert.equal(globalThis.localStorage.getItem('rororedadi.ai.seat.acp.picked'), null);
    assert.equal(globalThis.localStorage.getItem('rororedadi.ai.seat.acp.authMethod'), null);
    assert.equal(readAcpChoice().board, 'none');
  });

  test('validation and the probe choice, which is never written', async () => {
    assert.equal(
      validateAcpChoice({ command: ' ' }).reason,
      'Point this at the ACP agent’s program before connecting it.',
    );
    assert.equal(
      validateAcpChoice({ command: 'x', board: 'http', boardUrl: '' }).reason,
      'Type the board door’s address, or choose chat only.',
    );
    assert.deepEqual(validateAcpChoice({ command: ' x ', args: '-a "b c"', board: 'none', authMethod: ' t ' }), {
      ok: true,
      launch: { command: 'x', args: ['-a', 'b c'], board: null, authMethod: 't' },
    });
    choose({ board: 'http', boardUrl: 'http://127.0.0.1:8791/mcp' });
    const before = { ...globalThis.localStorage.map };
    const seen = await probeConnect({ command: 'probe', args: '--x' }, async () => acpLaunchChoice());
    assert.deepEqual(seen, {
      picked: false,
      command: 'probe',
      args: '--x',
      board: 'none',
      boardUrl: '',
      authMethod: '',
    });
    assert.equal(acpLaunchChoice().command, 'agent');
    await assert.rejects(probeConnect({ command: 'p' }, async () => Promise.reject(new Error('boom'))));
    assert.equal(acpLaunchChoice().command, 'agent');
    assert.deepEqual({ ...globalThis.localStorage.map }, before);
  });
});

describe('connecting', () => {
  test('start refusals become the failed phase with the diagnosis; nothing is retried here', async () => {
    const cases = [
      [
        { ok: false, reason: 'could not start agent: it was not found on PATH (os error 2)' },
        /^could not start agent: it was not found on PATH \(os error 2\) There is no program by that name on this machine\. Check/,
        false,
      ],
      [
        { ok: false, reason: 'This agent needs to be signed in before it can be used.' },
        /wants you to log in first/,
        true,
      ],
      [{ ...STATUS, protocol: 2 }, /^This agent speaks ACP version 2 and this seat speaks 1\.$/, false],
    ];
    for (const [answer, reason, signIn] of cases) {
      choose();
      const native = fakeNative({ start: () => answer });
      const { seat } = makeSeat(native);
      const got = await seat.connect();
      assert.equal(got.ok, false);
      assert.match(got.reason, reason);
      assert.equal(seat.snapshot().phase, 'failed');
      assert.equal(seat.snapshot().needsSignIn, signIn);
      assert.equal(native.count('acp_start'), 1);
      assert.equal(native.count('acp_stop'), answer.protocol === 2 ? 1 : 0);
    }
  });

  test('a version refusal whose stop fails says the agent may still run', async () => {
    choose();
    const native = fakeNative({ start: () => ({ ...STATUS, protocol: 2 }) });
    const invoke = (c, a) => (c === 'acp_stop' ? Promise.reject(new Error('gone')) : native.invoke(c, a));
    const { seat } = makeSeat({ ...native, invoke });
    const got = await seat.connect();
    assert.match(got.reason, /It could not be stopped either, so it may still be running/);
  });

  test('board none: running, facts copied, no prompt sent, claim "none"', async () => {
    choose();
    const native = fakeNative();
    const { seat } = makeSeat(native);
    const got = await seat.connect();
    assert.equal(got.ok, true);
    assert.deepEqual(native.calls[0], [
      'acp_start',
      { command: 'agent', args: ['--acp'], board: null, authMethod: null },
    ]);
    await until(() => seat.snapshot().boardClaim === 'none');
    const snap = seat.snapshot();
    assert.equal(snap.phase, 'running');
    assert.equal(snap.configName, 'fake-acp-agent');
    assert.equal(snap.configOptions[0].currentValue, 'small');
    assert.equal(native.count('acp_prompt'), 0);
    // The snapshot is a copy, nested lists too.
    snap.configOptions[0].currentValue = 'changed';
    assert.equal(seat.snapshot().configOptions[0].currentValue, 'small');
  });

  test('board http: the key goes out first, the claim is held, then revoked and rechecked', async () => {
    choose({ board: 'http', boardUrl: 'http://127.0.0.1:8791/mcp' });
    const ledger = createClaimLedger();
    const native = fakeNative();
    // The agent claims with the key it finds in its first prompt.
    const invoke = async (c, a) => {
      if (c === 'acp_prompt') ledger.claim(/van-claim-[0-9a-f]+/.exec(a.text)[0], { name: 'fake' });
      return native.invoke(c, a);
    };
    const { seat } = makeSeat({ ...native, invoke }, { invites: () => ledger });
    await seat.connect();
    await until(() => seat.snapshot().boardClaim === 'held');
    const prompt = native.calls.find(([c]) => c === 'acp_prompt')[1].text;
    const [row] = ledger.list();
    assert.equal(row.via, 'acp');
    assert.equal(seat.snapshot().boardClaimId, row.id);
    assert.equal(prompt, claimHandoff(/van-claim-[0-9a-f]+/.exec(prompt)[0]));
    await seat.refresh();
    assert.equal(seat.snapshot().boardClaim, 'held');
    ledger.revoke(row.id);
    await seat.refresh();
    assert.equal(seat.snapshot().boardClaim, 'revoked');
  });

  test('the hand-over words when the key is not used or cannot be read', async () => {
    const cases = [
      ['no ledger', () => null, 'unwired'],
      ['unclaimed', (l) => l, 'unused'],
      ['unlistable', (l) => ({ prepare: l.prepare, list: () => 'nope', revoke: l.revoke }), 'unreadable'],
    ];
    for (const [name, wrap, word] of cases) {
      choose({ board: 'http', boardUrl: 'http://x/mcp' });
      const ledger = createClaimLedger();
      const { seat } = makeSeat(fakeNative(), { invites: () => wrap(ledger) });
      await seat.connect();
      await until(() => !['', 'offered'].includes(seat.snapshot().boardClaim));
      assert.equal(seat.snapshot().boardClaim, word, name);
    }
    // A first turn that fails revokes its invite.
    choose({ board: 'http', boardUrl: 'http://x/mcp' });
    const ledger = createClaimLedger();
    const { seat } = makeSeat(fakeNative({ stopReason: 'refusal' }), { invites: () => ledger });
    await seat.connect();
    await until(() => seat.snapshot().boardClaim === 'refused');
    assert.deepEqual(ledger.list(), []);
  });

  test('an invite never outlives its agent: disconnect and an exit revoke it', async () => {
    for (const ending of ['disconnect', 'exit']) {
      choose({ board: 'http', boardUrl: 'http://x/mcp' });
      const ledger = createClaimLedger();
      const native = fakeNative();
      const { seat } = makeSeat(native, { invites: () => ledger });
      await seat.connect();
      await until(() => seat.snapshot().boardClaim === 'unused');
      assert.equal(ledger.list().length, 1);
      if (ending === 'disconnect') {
        const got = await seat.disconnect();
        assert.deepEqual(got, { ok: true, stopped: true, reason: '' });
        assert.equal(seat.snapshot().phase, 'idle');
      } else {
        native.status = { ...native.status, connected: false, ended: 'The agent exited (code 3).' };
        await seat.refresh();
        assert.equal(seat.snapshot().phase, 'exited');
        assert.equal(seat.snapshot().reason, 'The agent exited (code 3).');
      }
      assert.deepEqual(ledger.list(), [], ending);
    }
  });
});

describe('turns', () => {
  async function running(options) {
    choose();
    const native = fakeNative(options);
    const made = makeSeat(native);
    await made.seat.connect();
    return { native, ...made };
  }

  test('how a turn ends', async () => {
    const cases = [
      [{ busyPolls: 2 }, { ok: true, text: 'Hello', stopReason: 'end_turn' }],
      // Finished between two polls: never seen busy, but its start time moved.
      [{ busyPolls: 0 }, { ok: true, text: 'Hello', stopReason: 'end_turn' }],
      [
        { busyPolls: 1, stopReason: 'cancelled', answer: 'Hal' },
        { ok: false, reason: 'Stopped.', stopReason: 'cancelled', text: 'Hal', partial: true },
      ],
      [
        { busyPolls: 1, stopReason: 'weird', answer: '' },
        {
          ok: false,
          reason: 'The agent ended the turn without saying why.',
          stopReason: 'weird',
          text: '',
          partial: false,
        },
      ],
    ];
    for (const [options, want] of cases) {
      const { seat } = await running(options);
      assert.deepEqual(await seat.send('  hi  '), want, JSON.stringify(options));
      assert.equal(seat.snapshot().busy, false);
    }
  });

  test('the native word between polls: pieces go to the stream, the end wakes the turn at once', async () => {
    choose();
    const native = fakeNative({ busyPolls: 1000 });
    let deliver = null;
    const listen = (event, fn) => {
      assert.equal(event, 'acp_stream');
      deliver = fn;
      return () => (deliver = null);
    };
    // The turn loop's sleep never ends by itself: only the native end can wake it.
    const timers = { every: () => ({}), cancel: () => {}, sleep: () => new Promise(() => {}) };
    const seat = createAcpSeat({ invoke: native.invoke, desktop: true, timers, listen });
    const router = createSeatRouter({ cli: { snapshot: () => ({ phase: 'idle' }), on: () => () => {} }, acp: seat });
    await seat.connect();
    const heard = [];
    const viaRouter = [];
    seat.onStream((pieces) => heard.push(...pieces));
    router.onStream((pieces) => viaRouter.push(...pieces));
    const turn = seat.send('hi');
    await until(() => native.turn);
    deliver({ payload: { seat: 1, busy: true, pieces: [{ k: 'text', text: 'Hel' }, { k: 'odd' }] } });
    deliver({
      seat: 1,
      busy: true,
      pieces: [
        { k: 'tool', id: 't1', title: 'Read' },
        { k: 'text', text: 'lo' },
      ],
    });
    assert.deepEqual(heard, [
      { k: 'text', text: 'Hel' },
      { k: 'tool', id: 't1', title: 'Read' },
      { k: 'text', text: 'lo' },
    ]);
    assert.deepEqual(viaRouter, heard, 'the router passes on the seat in use');
    native.status = { ...native.status, busy: false, answer: 'Hello', stopReason: 'end_turn' };
    native.turn = null;
    deliver({ seat: 1, busy: false, pieces: [{ k: 'end' }] });
    assert.deepEqual(await turn, { ok: true, text: 'Hello', stopReason: 'end_turn' });
    // The connection's end is read at once, without a poll.
    native.status = { ...native.status, connected: false, ended: 'the agent left' };
    deliver({ seat: 1, busy: false, pieces: [{ k: 'closed' }] });
    await until(() => seat.snapshot().phase === 'exited');
    assert.equal(seat.snapshot().reason, 'the agent left');
    seat.destroy();
    assert.equal(deliver, null, 'destroy stops listening');
  });

  test('a turn that never starts gives up after the grace', async () => {
    choose();
    const native = fakeNative();
    // The prompt is taken but the status never shows the turn.
    const stuck = async (c, a) => (c === 'acp_prompt' ? { ok: true } : native.invoke(c, a));
    const { seat, clock } = makeSeat({ ...native, invoke: stuck });
    await seat.connect();
    const began = clock.t;
    const got = await seat.send('hi');
    assert.deepEqual(got, { ok: false, reason: 'The agent never began the turn. Disconnect it and connect it again.' });
    assert.ok(clock.t - began >= TURN_START_GRACE_MS);
    assert.equal(seat.snapshot().phase, 'running');
  });

  test('refused before any native call', async () => {
    const { seat, native } = await running();
    const before = native.calls.length;
    const cases = [
      [['hi', { parts: [{ type: 'image', assetRef: 'x' }] }], 'This agent does not take pictures.'],
      [['   '], 'There is nothing to send.'],
    ];
    for (const [args, reason] of cases) assert.deepEqual(await seat.send(...args), { ok: false, reason });
    assert.equal(native.calls.length, before);
    const idle = makeSeat(fakeNative()).seat;
    assert.deepEqual(await idle.send('hi'), {
      ok: false,
      reason: 'No ACP agent is connected. Pick one in Settings and connect it.',
    });
  });

  test('configuration options', async () => {
    const { seat, native } = await running();
    assert.deepEqual(await seat.setConfigOption('model', 'small'), { ok: true, changed: false });
    assert.equal(native.count('acp_set_config_option'), 0);
    assert.equal((await seat.setConfigOption('model', 'huge')).changed, false);
    assert.deepEqual(await seat.setConfigOption('model', 'large'), { ok: true, changed: true });
    assert.deepEqual(native.calls.at(-1), ['acp_set_config_option', { configId: 'model', value: 'large' }]);
    assert.equal(seat.configOptions()[0].currentValue, 'large');
  });

  test('sign-in picks only an advertised method', async () => {
    const { seat } = await running();
    assert.match((await seat.signIn('')).reason, /^Pick one of this agent’s sign-ins in Settings first/);
    assert.equal(
      (await seat.signIn('other')).reason,
      '"other" is not one of the sign-ins this agent advertised. Pick another one in Settings.',
    );
    const got = await seat.signIn('token');
    assert.equal(got.ok, true);
    assert.equal(got.method, 'token');
    assert.equal(readAcpChoice().authMethod, 'token');
  });
});

describe('listeners, adoption and the browser', () => {
  test('a throwing listener is logged and the others still run', async () => {
    const { seat } = makeSeat(fakeNative());
    const lines = [];
    const original = console.error;
    console.error = (...args) => lines.push(args.join(' '));
    let heard = 0;
    try {
      seat.on(() => {
        throw new Error('bad listener');
      });
      seat.on(() => (heard += 1));
      choose();
      await seat.connect();
    } finally {
      console.error = original;
    }
    assert.ok(heard > 0);
    assert.ok(
      lines.some((l) => l.startsWith('RororedAdi ACP: a seat listener threw:')),
      lines.join('\n'),
    );
  });

  test('adopt takes a running agent up again', async () => {
    const native = fakeNative();
    native.status = { ...STATUS };
    const { seat } = makeSeat(native);
    assert.equal(await seat.adopt(), true);
    assert.equal(seat.snapshot().phase, 'running');
    assert.equal(seat.snapshot().adopted, true);
    const empty = makeSeat(fakeNative()).seat;
    assert.equal(await empty.adopt(), false);
  });

  test('in a plain browser page every operation answers the desktop sentence', async () => {
    const seat = createAcpSeat({ invoke: () => assert.fail('no native call'), desktop: false });
    const sentence =
      'Running a local program arrives with the desktop build — a browser page cannot start one. Open the desktop build to use an ACP agent.';
    assert.equal(seat.snapshot().phase, 'unavailable');
    for (const op of ['connect', 'send', 'stop', 'signIn', 'setConfigOption', 'session'])
      assert.equal((await seat[op]('x')).reason, sentence, op);
    assert.deepEqual(await seat.reconnect(), { ok: false, reason: sentence, changed: false });
    assert.deepEqual(await seat.disconnect(), { ok: true, stopped: false });
    assert.equal(await seat.adopt(), false);
  });
});

describe('the router', () => {
  function fakeCli(phase = 'idle') {
    const calls = [];
    const snap = { phase, configId: 'claude' };
    const op =
      (name) =>
      async (...args) => {
        calls.push([name, ...args]);
        return { ok: true, from: 'cli' };
      };
    return {
      calls,
      snap,
      snapshot: () => ({ ...snap }),
      on: () => () => {},
      desktop: true,
      destroy() {},
      ...Object.fromEntries(
        ['connect', 'disconnect', 'reconnect', 'refresh', 'send', 'stop', 'steer', 'session', 'signIn'].map((n) => [
          n,
          op(n),
        ]),
      ),
    };
  }

  test('refuses to be built without both seats', () => {
    assert.throws(() => createSeatRouter({ acp: {} }), /createSeatRouter needs the CLI seat\./);
    assert.throws(() => createSeatRouter({ cli: fakeCli() }), /createSeatRouter needs the ACP seat\./);
  });

  test('the seat in use and what goes where', async () => {
    choose();
    const cli = fakeCli();
    const { seat: acp } = makeSeat(fakeNative());
    const router = createSeatRouter({ cli, acp });
    assert.equal(router.activeId(), 'cli');
    assert.deepEqual(router.configOptions(), []);
    assert.equal(
      (await router.setConfigOption('model', 'x')).reason,
      'This agent’s model and effort are chosen in Settings rather than from the chat, so there is nothing here to change.',
    );
    await acp.connect();
    // Chosen "cli", but only the ACP seat is live: everything goes there.
    assert.equal(router.activeId(), 'acp');
    assert.equal(router.snapshot().configId, 'acp');
    assert.deepEqual(await router.steer('faster'), {
      ok: false,
      reason:
        'ACP has no way to steer a turn that is already running. Use Claude Code, Codex or Cursor for steering a turn.',
    });
    assert.equal(router.configOptions().length, 1);
    assert.equal((await router.send('hi')).text, 'Hello');
    assert.deepEqual(await router.connect('claude'), { ok: true, from: 'cli' });
    assert.deepEqual(
      cli.calls.map((c) => c[0]),
      ['connect'],
    );
    // Both live: the chosen one is in use.
    cli.snap.phase = 'running';
    assert.equal(router.activeId(), 'cli');
    await router.steer('faster');
    assert.deepEqual(cli.calls.at(-1), ['steer', 'faster']);
    router.use('acp');
    assert.equal(router.activeId(), 'acp');
    await router.signIn('token');
    assert.equal(cli.calls.filter((c) => c[0] === 'signIn').length, 0);
  });
});
