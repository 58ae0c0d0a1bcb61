import { test, describe, beforeEach, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import {
  isUsableModel,
  capabilities,
  resolveModelId,
  writeSeatModel,
  writeSeatEffort,
  readSeatChoice,
  classifyFailure,
  SIGNED_OUT_REMEDY,
  requiredOptions,
  declaresOption,
  seatInfo,
  CHOICE_PREFIX,
} from '../../../dist-app/src/ai/providers.js';
import { statusLine, seatAddress, SEATS } from '../../../dist-app/src/ai/seats.js';

function memoryStorage() {
  const map = new Map();
  return {
    map,
    getItem: (k) => (map.has(k) ? map.get(k) : null),
    setItem: (k, v) => map.set(k, String(v)),
    removeItem: (k) => map.delete(k),
  };
}

describe('model ids', () => {
  test('the id shape', () => {
    const cases = [
      ['opus', true],
      ['gpt-5.5', true],
      ['opus[1m]', true],
      ['  claude-opus-5  ', true],
      ['a'.repeat(64), true],
      ['Opus', false],
      ['ab', false],
      ['gpt 5', false],
      ['a'.repeat(65), false],
      ['-abc', false],
      ['opus[]', false],
      ['opus[1234567890123456]', false],
      ['opus[1m]x', false],
      ['', false],
      [null, false],
    ];
    for (const [text, want] of cases) assert.equal(isUsableModel(text), want, JSON.stringify(text));
  });

  test('aliases and capabilities', () => {
    assert.equal(resolveModelId(' Sonnet '), 'claude-sonnet-5');
    assert.equal(capabilities('OPUS').label, 'Opus 5');
    assert.deepEqual([...capabilities('opus').efforts], ['low', 'medium', 'high', 'xhigh', 'max']);
    assert.deepEqual(capabilities(' fable '), { id: 'fable', label: 'fable', efforts: [], unknown: true });
    assert.equal(capabilities('haiku').efforts.length, 0);
  });

  test('program options are copies', () => {
    const got = requiredOptions(' cursor ');
    assert.deepEqual(got, ['model', 'mode', 'permission']);
    got.push('web');
    assert.equal(declaresOption('cursor', 'web'), false);
    assert.deepEqual(requiredOptions('gemini'), []);
    assert.equal(seatInfo('worker').transport, 'mcp-invite');
    assert.equal(seatInfo('nobody'), null);
    assert.equal(SEATS[0].label, 'Viraz EZ');
  });
});

describe('seat choices in page storage', () => {
  let store;
  beforeEach(() => {
    store = memoryStorage();
    globalThis.localStorage = store;
  });
  afterEach(() => {
    delete globalThis.localStorage;
  });

  test('a model is written trimmed, an empty one removes the key, a bad one is refused untouched', () => {
    writeSeatModel('helper.claude', '  claude-opus-5 ');
    assert.equal(store.map.get(`${CHOICE_PREFIX}helper.claude.model`), 'claude-opus-5');
    assert.equal(readSeatChoice('helper.claude', 'model'), 'claude-opus-5');
    assert.throws(() => writeSeatModel('helper.claude', ' Opus 5 '), {
      message: '"Opus 5" is not a usable model id. Ids look like claude-opus-5.',
    });
    assert.equal(store.map.get(`${CHOICE_PREFIX}helper.claude.model`), 'claude-opus-5');
    writeSeatModel('helper.claude', '   ');
    assert.equal(store.map.has(`${CHOICE_PREFIX}helper.claude.model`), false);
    assert.equal(readSeatChoice('helper.claude', 'model'), '');
  });

  test('an effort word is kept, anything else (none too) removes the key', () => {
    writeSeatEffort('helper.codex', 'xhigh');
    assert.equal(store.map.get(`${CHOICE_PREFIX}helper.codex.effort`), 'xhigh');
    for (const other of ['none', 'extreme', '']) {
      writeSeatEffort('helper.codex', 'high');
      writeSeatEffort('helper.codex', other);
      assert.equal(store.map.has(`${CHOICE_PREFIX}helper.codex.effort`), false, other);
    }
  });

  test('a refusing storage reads empty and writes quietly', () => {
    globalThis.localStorage = {
      getItem() {
        throw new Error('denied');
      },
      setItem() {
        throw new Error('denied');
      },
      removeItem() {
        throw new Error('denied');
      },
    };
    assert.equal(readSeatChoice('helper.claude', 'model'), '');
    assert.doesNotThrow(() => writeSeatModel('helper.claude', 'opus'));
    assert.doesNotThrow(() => writeSeatEffort('helper.claude', 'low'));
  });
});

describe('classifyFailure', () => {
  const UNKNOWN = 'The call failed for a reason this app does not recognise.';
  test('rules in order', () => {
    const cases = [
      [
        { message: 'Error: Not logged in · Please run /login', seat: 'codex' },
        'not_signed_in',
        SIGNED_OUT_REMEDY.codex.title,
        SIGNED_OUT_REMEDY.codex.action,
      ],
      [
        { status: 401, seat: ' claude ' },
        'not_signed_in',
        'Claude Code is signed out.',
        SIGNED_OUT_REMEDY.claude.action,
      ],
      [
        { message: 'HTTP 401', seat: 'gemini' },
        'not_signed_in',
        'Viraz EZ is not signed in.',
        'Open Settings and start its own sign-in.',
      ],
      [{ message: 'request failed with status   401' }, 'not_signed_in', 'Viraz EZ is not signed in.', null],
      [{ message: '401 Unauthorized' }, 'not_signed_in', null, null],
      [{ message: 'status 4010' }, 'unknown', UNKNOWN, null],
      [
        { status: 403, message: 'Model access denied', model: 'claude-opus-5' },
        'model_refused',
        'Your account is not entitled to claude-opus-5.',
        'Retry on the next model down, or pick another in the model list.',
      ],
      [{ status: 403, message: 'tier' }, 'model_refused', 'Your account is not entitled to that model.', null],
      [
        { status: 403, message: 'forbidden' },
        'not_signed_in',
        'This key lacks permission for that call.',
        'Use a key with access, then press Test key.',
      ],
      [
        { status: 404, message: 'no such model', model: 'x1' },
        'model_unknown',
        'The provider does not know a model called x1.',
        'Correct the model id and try again.',
      ],
      [
        { status: 404, message: 'page gone' },
        'unknown',
        UNKNOWN,
        'The provider’s own sentence is below; send it on if it repeats.',
      ],
      [
        { message: 'model: foo was not found' },
        'model_unknown',
        'The provider does not know a model called that.',
        null,
      ],
      [{ message: 'found model: not' }, 'unknown', UNKNOWN, null],
      [{ message: '{"type":"not_found_error"}' }, 'model_unknown', null, null],
      [{ status: 429 }, 'rate_limited', 'The provider is rate-limiting this key.', null],
      [{ message: 'overloaded_error' }, 'overloaded', 'The provider is overloaded right now.', null],
      [{ status: 529 }, 'overloaded', null, null],
      [{ status: 422, message: 'enoent' }, 'request_rejected', 'The provider rejected the request shape.', null],
      [
        { code: 'network' },
        'transport_died',
        'The connection to the provider dropped.',
        'Check the network and send again.',
      ],
      [{ message: 'ECONNREFUSED 127.0.0.1' }, 'transport_died', null, null],
      [
        { message: 'spawn codex ENOENT' },
        'binary_missing',
        'The client program could not be found.',
        'Install it, or point the app at its path.',
      ],
      [{ message: 'bash: cursor-agent: command not found' }, 'binary_missing', null, null],
      [{}, 'unknown', UNKNOWN, null],
    ];
    for (const [failure, kind, title, action] of cases) {
      const got = classifyFailure(failure);
      const label = JSON.stringify(failure);
      assert.equal(got.kind, kind, label);
      if (title) assert.equal(got.title, title, label);
      if (action) assert.equal(got.action, action, label);
    }
  });

  test('the result carries the untouched message, the model and the status', () => {
    assert.deepEqual(classifyFailure({ status: 429, message: 'Slow Down', model: ' m1 ' }), {
      kind: 'rate_limited',
      title: 'The provider is rate-limiting this key.',
      action: 'Wait for the retry, or drop to a smaller model.',
      model: 'm1',
      detail: 'Slow Down',
      status: 429,
    });
    assert.equal(classifyFailure({ message: 'x' }).status, null);
  });
});

describe('statusLine', () => {
  const cli = (over) => ({ desktop: true, configured: true, configName: 'claude', ...over });
  test('first case that applies', () => {
    const cases = [
      [
        { cli: cli({ running: true }), failure: { kind: 'rate_limited', title: 'T.', action: 'A.', detail: 'D' } },
        'repair',
        'Viraz EZ — T.',
        'A.',
      ],
      [
        { cli: cli({ running: true }), failure: { kind: 'none', title: 'T.' } },
        'ready',
        'Viraz EZ — claude is connected and holds the board tools',
        'Every edit it makes is one Ctrl+Z away.',
      ],
      [
        { cli: cli({ desktop: false }) },
        'blocked',
        'Viraz EZ — running a local program arrives with the desktop build',
        'A browser tab cannot start a program. Open the desktop build to use Viraz EZ.',
      ],
      [
        { cli: cli({ configured: false }) },
        'blocked',
        'Viraz EZ — no local program is set up yet',
        'Add one in Settings: a name, the program, and its arguments.',
      ],
      [
        { cli: cli({ exit: { code: 3 } }) },
        'repair',
        'Viraz EZ — claude exited on its own (code 3)',
        'Press “Connect claude” below to start it again. Its last words are in the app log.',
      ],
      [
        { cli: cli({ exit: { code: null }, configName: '' }) },
        'repair',
        'Viraz EZ — the program exited on its own',
        null,
      ],
      [{ cli: cli({ starting: true }) }, 'connecting', 'Viraz EZ — starting claude', 'Give it a moment.'],
      [
        { cli: cli({ running: true }), busy: true },
        'working',
        'Viraz EZ — claude is working on the board',
        'Every edit it makes is one Ctrl+Z away.',
      ],
      [{ cli: cli({}) }, 'blocked', 'Viraz EZ — claude is not connected', 'Press “Connect claude” below to start it.'],
    ];
    for (const [facts, state, text, action] of cases) {
      const got = statusLine(facts);
      assert.equal(got.seat, 'helper');
      assert.equal(got.state, state, text);
      assert.equal(got.text, text);
      if (action) assert.equal(got.action, action, text);
    }
    assert.equal(statusLine(cases[0][0]).detail, 'D');
    assert.equal('detail' in statusLine(cases[2][0]), false);
  });
});

test('seatAddress', () => {
  const cases = [
    [{ id: 'worker', consumerId: 'c1', epoch: '3' }, 'worker:c1:3'],
    [{ id: 'worker', consumerId: '  ', epoch: 'x' }, 'worker:unclaimed:0'],
    [{ id: 'worker', consumerId: ' desk-1 ' }, 'worker:desk-1:0'],
    ['worker', 'worker:unclaimed:0'],
    ['acp', 'helper'],
    [undefined, 'helper'],
    [{ id: 'helper', consumerId: 'c1' }, 'helper'],
  ];
  for (const [seat, want] of cases) assert.equal(seatAddress(seat), want, JSON.stringify(seat));
});
