import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { useMemoryStorage } from '../lib/memory-storage.js';
import {
  createCliSeat,
  validateSeatChoice,
  readSeatKnobs,
  writeSeatKnobs,
  effortsFor,
  seedCatalogFor,
  programNames,
  pickAProgramSentence,
  progressFrom,
  tossedFrom,
  explainTurnFailure,
  BUSY_POLL_MS,
  BROWSER_SENTENCE,
  CURSOR_NO_TURN_YET,
} from '../../../dist-app/src/ai/cli-seat.js';
import { recordSeatCatalog } from '../../../dist-app/src/ai/seat-catalog.js';
import { CHOICE_PREFIX, CURSOR_PLAN_REFUSAL } from '../../../dist-app/src/ai/providers.js';

const holder = useMemoryStorage(beforeEach, afterEach);
const NO_EFFORT = 'No effort was chosen. Pick a level, or "none" for a model that takes none.';

describe('checking a stored choice', () => {
  test('the sentences, first failure wins', () => {
    const cases = [
      [
        'claude',
        { model: 'opus', effort: 'none', web: 'on' },
        { ok: true, choice: { provider: 'claude', model: 'opus', effort: '', web: 'on' } },
      ],
      [
        'claude',
        { model: 'opus', effort: 'high', web: 'off' },
        { ok: true, choice: { provider: 'claude', model: 'opus', effort: 'high', web: 'off' } },
      ],
      [
        'claude',
        { model: 'haiku', effort: '', web: 'on' },
        { ok: true, choice: { provider: 'claude', model: 'haiku', effort: '', web: 'on' } },
      ],
      ['claude', { model: 'opus', effort: '', web: 'on' }, NO_EFFORT],
      ['claude', { model: '', web: 'on' }, 'No model was chosen. Pick one before connecting.'],
      ['claude', { model: 'Opus', web: 'on' }, '"Opus" is not a usable model id. Ids look like claude-opus-5.'],
      [
        'claude',
        { model: 'opus', effort: 'huge', web: 'on' },
        '"huge" is not an effort level. The levels are low, medium, high, xhigh, ultra, max.',
      ],
      [
        'claude',
        { model: 'haiku', effort: 'high', web: 'on' },
        { ok: true, choice: { provider: 'claude', model: 'haiku', effort: '', web: 'on' } },
      ],
      [
        'claude',
        { model: 'opus', effort: 'low', web: '' },
        'Web access was not chosen. Decide whether Viraz EZ may reach the web.',
      ],
      [
        'claude',
        { model: 'opus', effort: 'low', web: 'true' },
        { ok: true, choice: { provider: 'claude', model: 'opus', effort: 'low', web: 'on' } },
      ],
      ['cursor', { model: 'auto', mode: 'plan', permission: 'force' }, CURSOR_PLAN_REFUSAL],
      [
        'cursor',
        { model: 'auto', mode: '', permission: 'force' },
        'No mode was chosen. Ask edits the board through its tools and writes no files; Agent may also write files and run commands.',
      ],
      [
        'cursor',
        { model: 'auto', mode: 'write', permission: 'force' },
        '"write" is not a mode. The modes are ask, plan, agent.',
      ],
      [
        'cursor',
        { model: 'auto', mode: 'ask', permission: '' },
        'No permission level was chosen. Decide how much rope this program gets before connecting.',
      ],
      [
        'cursor',
        { model: 'auto', mode: 'ask', permission: 'yolo' },
        '"yolo" is not a permission level. The levels are force, auto-review, sandbox.',
      ],
      [
        'cursor',
        { model: 'claude-opus-5', effort: 'low', mode: 'ask', permission: 'force' },
        {
          ok: true,
          choice: { provider: 'cursor', model: 'claude-opus-5', effort: 'low', mode: 'ask', permission: 'force' },
        },
      ],
      ['cursor', { model: 'claude-opus-5', mode: 'ask', permission: 'force' }, NO_EFFORT],
      ['gemini', {}, 'Pick Claude Code, Codex or Cursor first.'],
    ];
    for (const [program, knobs, want] of cases) {
      const got = validateSeatChoice(program, knobs);
      assert.deepEqual(
        got,
        typeof want === 'string' ? { ok: false, reason: want } : want,
        `${program} ${JSON.stringify(knobs)}`,
      );
    }
    assert.equal(pickAProgramSentence(), 'Pick Claude Code, Codex or Cursor first.');
    assert.equal(programNames('and'), 'Claude Code, Codex and Cursor');
  });

  test('a model list read off the machine decides the levels', () => {
    assert.deepEqual(effortsFor('gpt-5.5', 'codex'), ['low', 'medium', 'high', 'xhigh', 'ultra', 'max']);
    recordSeatCatalog('codex', { ok: true, models: [{ id: 'gpt-5.5', efforts: ['low', 'high'] }] });
    assert.deepEqual(effortsFor('gpt-5.5', 'codex'), ['low', 'high']);
    assert.equal(
      validateSeatChoice('codex', { model: 'gpt-5.5', effort: 'ultra', web: 'on' }).reason,
      '"gpt-5.5" does not take the effort "ultra". It takes low, high. Left alone, Codex does not refuse a level a model cannot take — it forwards it to the API as you typed it.',
    );
    assert.deepEqual(seedCatalogFor('claude').models.find((m) => m.id === 'opus').efforts, [
      'low',
      'medium',
      'high',
      'xhigh',
      'max',
    ]);
    assert.deepEqual(seedCatalogFor('cursor').models.find((m) => m.id === 'auto').efforts, []);
  });

  test('stored knobs: an older web "true" reads on, "false" off; a refused model is said, not stored', () => {
    holder.store.setItem(`${CHOICE_PREFIX}helper.claude.web`, 'true');
    assert.equal(readSeatKnobs('claude').web, 'on');
    holder.store.setItem(`${CHOICE_PREFIX}helper.claude.web`, 'false');
    assert.equal(readSeatKnobs('claude').web, 'off');
    assert.deepEqual(writeSeatKnobs('claude', { model: 'Bad Id', effort: 'high' }), {
      modelRefused: '"Bad Id" is not a usable model id. Ids look like claude-opus-5.',
    });
    assert.deepEqual(readSeatKnobs('claude'), {
      model: '',
      effort: 'high',
      web: 'off',
      fast: '',
      mode: '',
      permission: '',
    });
  });
});

// A native side the test answers, and interval timers the test fires.
function fakeNative(answers = {}) {
  const calls = [];
  const invoke = async (command, args) => {
    calls.push([command, args]);
    const a = answers[command];
    if (a instanceof Error) throw a;
    return typeof a === 'function' ? a(args, calls) : a;
  };
  return { calls, invoke };
}
function fakeIntervals() {
  const live = new Map();
  let next = 1;
  return {
    every(fn, ms) {
      const h = next++;
      live.set(h, { fn, ms });
      return h;
    },
    cancel(h) {
      live.delete(h);
    },
    get periods() {
      return [...live.values()].map((x) => x.ms);
    },
  };
}
function storeClaude() {
  writeSeatKnobs('claude', { model: 'opus', effort: 'high', web: 'on' });
}

describe('the resident seat', () => {
  test('connect, then status answers busy then idle move the poll from 1000 back to 4000 ms', async () => {
    storeClaude();
    const statuses = [
      { ok: true, connected: true, busy: true, progress: { kind: 'tool', tool: 'add_node', steps: 2.7 } },
      { ok: true, connected: true, busy: false },
    ];
    const native = fakeNative({ resident_connect: { ok: true, pid: 77 }, resident_status: () => statuses.shift() });
    const timers = fakeIntervals();
    const seat = createCliSeat({ invoke: native.invoke, desktop: true, timers });
    assert.deepEqual(await seat.connect('claude'), { ok: true, pid: 77 });
    assert.deepEqual(native.calls[0], [
      'resident_connect',
      { provider: 'claude', model: 'opus', effort: 'high', web: true, fast: false },
    ]);
    assert.deepEqual(timers.periods, [4000]);
    await seat.refresh();
    assert.deepEqual(timers.periods, [BUSY_POLL_MS]);
    assert.deepEqual(seat.snapshot().progress, {
      kind: 'tool',
      steps: 2,
      tool: 'add_node',
      thinkingTokens: 0,
      limitResetsAtS: 0,
      serversReady: 0,
      serversTotal: 0,
      atMs: 0,
    });
    await seat.refresh();
    assert.deepEqual(timers.periods, [4000]);
    assert.equal(seat.snapshot().busy, false);
  });

  test('the resting poll never drops below 1000 ms', async () => {
    storeClaude();
    const timers = fakeIntervals();
    const seat = createCliSeat({
      invoke: fakeNative({ resident_connect: { ok: true, pid: 1 } }).invoke,
      desktop: true,
      timers,
      pollMs: 10,
    });
    await seat.connect('claude');
    assert.deepEqual(timers.periods, [1000]);
  });

  test('failures: a thrown connect, a refusal with repair, an exited program, no shell', async () => {
    storeClaude();
    let seat = createCliSeat({
      invoke: fakeNative({ resident_connect: new Error('boom') }).invoke,
      desktop: true,
      timers: fakeIntervals(),
    });
    assert.equal((await seat.connect('claude')).reason, 'The seat could not be started (boom).');
    assert.equal(seat.snapshot().phase, 'failed');
    seat = createCliSeat({
      invoke: fakeNative({ resident_connect: { ok: false, repair: 'sign-in' } }).invoke,
      desktop: true,
      timers: fakeIntervals(),
    });
    await seat.connect('claude');
    assert.deepEqual(
      [seat.snapshot().reason, seat.snapshot().repair],
      ['The seat could not be started, and the bridge gave no reason.', 'sign-in'],
    );
    const timers = fakeIntervals();
    seat = createCliSeat({
      invoke: fakeNative({
        resident_connect: { ok: true, pid: 3 },
        resident_status: { ok: true, connected: false, lastError: 'it crashed' },
      }).invoke,
      desktop: true,
      timers,
    });
    await seat.connect('claude');
    await seat.refresh();
    const s = seat.snapshot();
    assert.deepEqual(
      [s.phase, s.reason, s.exit, s.model, timers.periods],
      ['exited', 'it crashed', { code: null, killed: false }, '', []],
    );
    // A program killed without a word: how it ended is the sentence.
    seat = createCliSeat({
      invoke: fakeNative({
        resident_connect: { ok: true, pid: 3 },
        resident_status: { ok: true, connected: false, ended: true, lastError: '', endedHow: 'signal 9' },
      }).invoke,
      desktop: true,
      timers: fakeIntervals(),
    });
    await seat.connect('claude');
    await seat.refresh();
    assert.deepEqual(
      [seat.snapshot().phase, seat.snapshot().reason],
      ['exited', 'Claude Code’s program ended (signal 9).'],
    );
    seat = createCliSeat({ invoke: fakeNative().invoke, desktop: false });
    assert.deepEqual([seat.snapshot().phase, (await seat.send('hi')).reason], ['unavailable', BROWSER_SENTENCE]);
    seat = createCliSeat({ invoke: fakeNative().invoke, desktop: true });
    assert.equal((await seat.send('hi')).reason, 'Nothing is connected. Pick a program in the header and connect it.');
  });

  test('the native word between polls: a running seat passes its turn on as it is written', async () => {
    storeClaude();
    let deliver = null;
    const listen = (event, fn) => {
      assert.equal(event, 'resident_stream');
      deliver = fn;
      return () => (deliver = null);
    };
    const seat = createCliSeat({
      invoke: fakeNative({ resident_connect: { ok: true, pid: 5 } }).invoke,
      desktop: true,
      timers: fakeIntervals(),
      listen,
    });
    const heard = [];
    seat.onStream((pieces) => heard.push(...pieces));
    await Promise.resolve();
    deliver({ busy: true, pieces: [{ k: 'text', text: 'before it runs' }] });
    assert.deepEqual(heard, [], 'nothing is heard before the seat runs');
    await seat.connect('claude');
    deliver({ payload: { busy: true, pieces: [{ k: 'text', text: 'Hel' }, { k: 'odd' }] } });
    deliver({ busy: true, pieces: [{ k: 'tool', id: 'tu1', title: 'add_node', status: 'in_progress' }] });
    deliver(null);
    assert.deepEqual(heard, [
      { k: 'text', text: 'Hel' },
      { k: 'tool', id: 'tu1', title: 'add_node', status: 'in_progress' },
    ]);
    seat.destroy();
    assert.equal(deliver, null, 'destroy stops listening');
  });

  test('a signed-out failure gives the remedy and is reported', async () => {
    const reports = [];
    const said = explainTurnFailure('claude', 'Error: Not logged in', { reportFault: (...a) => reports.push(a) });
    assert.match(said, /^Claude Code is signed out\. Run `claude` in a terminal/);
    assert.deepEqual(reports, [['ai-cli-signed-out', 'claude: Error: Not logged in']]);
    assert.equal(explainTurnFailure('claude', 'disk full', { reportFault: () => assert.fail() }), 'disk full');
  });
});

describe('the Cursor seat', () => {
  test('one run per message, chat id kept when an answer has none, never polled, no pictures, no stop', async () => {
    writeSeatKnobs('cursor', { model: 'claude-opus-5', effort: 'low', mode: 'ask', permission: 'force' });
    const answers = [
      { ok: true, text: 'one', sessionId: ' chat-1 ', wire: { ok: true, exe: 'cursor-agent' } },
      { ok: true, text: 'two', sessionId: '' },
    ];
    const native = fakeNative({ cursor_send: () => answers.shift() });
    const timers = fakeIntervals();
    const seat = createCliSeat({ invoke: native.invoke, desktop: true, timers });
    await seat.connect('cursor');
    assert.deepEqual(await seat.session(), CURSOR_NO_TURN_YET);
    assert.deepEqual([seat.snapshot().phase, native.calls.length, timers.periods], ['running', 0, []]);
    assert.deepEqual(await seat.send('hello'), { ok: true, text: 'one', notices: [] });
    assert.deepEqual(native.calls[0], [
      'cursor_send',
      {
        model: 'claude-opus-5',
        effort: 'low',
        fast: false,
        mode: 'ask',
        permission: 'force',
        chatId: '',
        text: 'hello',
      },
    ]);
    await seat.send('again');
    assert.equal(native.calls[1][1].chatId, 'chat-1');
    assert.equal(seat.snapshot().chatId, 'chat-1');
    assert.deepEqual(timers.periods, []);
    assert.equal(
      (await seat.send('pic', { parts: [{ type: 'image' }] })).reason,
      'Cursor takes text on its command line, so a picture cannot go with this message yet.',
    );
    assert.match((await seat.stop()).reason, /^Cursor runs each turn as its own program/);
    await seat.disconnect();
    assert.deepEqual([seat.snapshot().phase, seat.snapshot().chatId], ['idle', '']);
  });
  test('helpers: tossed results need a sequence and some words', () => {
    assert.equal(tossedFrom({ seq: 0, text: 'x' }), null);
    assert.equal(tossedFrom({ seq: 2, text: ' ', reason: '' }), null);
    assert.deepEqual(tossedFrom({ seq: 2, text: 'late', ok: true }), { seq: 2, ok: true, text: 'late', reason: '' });
    assert.equal(progressFrom({ busy: false, progress: { kind: 'tool' } }), null);
  });
});
