import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { makeEvent, newSessionId, createSessionFence } from '../../../dist-app/src/voice/events.js';

describe('voice events', () => {
  test('each kind keeps its own fields, cleaned', () => {
    const table = [
      ['state', { state: 'listening' }, { kind: 'state', session: 0, state: 'listening', detail: '', notice: '' }],
      [
        'state',
        { session: 7, state: 'error', detail: 'mic gone', notice: null },
        { kind: 'state', session: 7, state: 'error', detail: 'mic gone', notice: '' },
      ],
      ['progress', { percent: 101.4 }, { kind: 'progress', session: 0, percent: 100, detail: '' }],
      ['progress', { percent: -3, detail: 'x' }, { kind: 'progress', session: 0, percent: 0, detail: 'x' }],
      ['progress', { percent: 49.5 }, { kind: 'progress', session: 0, percent: 50, detail: '' }],
      [
        'partial',
        { session: 3, utterance: 2, text: 'to' },
        { kind: 'partial', session: 3, utterance: '2', text: 'to' },
      ],
      ['final', { session: 3, utterance: 'u', text: null }, { kind: 'final', session: 3, utterance: 'u', text: '' }],
    ];
    for (const [kind, payload, want] of table) {
      const ev = makeEvent(kind, payload);
      assert.deepEqual({ ...ev }, want, `${kind} ${JSON.stringify(payload)}`);
      assert.ok(Object.isFrozen(ev));
    }
  });

  test('broken payloads are refused with the broken rule', () => {
    const table = [
      ['final', { utterance: 1, text: 'x' }, 'voice event schema: a text event must carry a nonzero session id.'],
      ['partial', { session: 4, text: 'x' }, 'voice event schema: a text event must carry an utterance id.'],
      ['state', { state: 'dancing' }, /^voice event schema: a state event/],
      ['shout', {}, /^voice event schema: the kind/],
    ];
    for (const [kind, payload, message] of table) {
      assert.throws(() => makeEvent(kind, payload), { message }, kind);
    }
  });

  test('session ids are new each time and built from the clock', () => {
    const a = newSessionId(1_234_567_890_123);
    const b = newSessionId(1_234_567_890_123);
    assert.notEqual(a, b);
    assert.equal(Math.floor(a / 1000), 567_890_123);
    assert.ok(a % 1000 >= 1);
  });
});

describe('session fence', () => {
  test('a closed fence passes only session-less state and progress', () => {
    const fence = createSessionFence();
    assert.equal(fence.current, 0);
    assert.equal(fence.accepts(makeEvent('state', { state: 'idle' })), true);
    assert.equal(fence.accepts(makeEvent('progress', { percent: 5 })), true);
    assert.equal(fence.accepts(makeEvent('final', { session: 9, utterance: 1, text: 'x' })), false);
    assert.equal(fence.accepts(makeEvent('state', { session: 9, state: 'listening' })), false);
  });

  test('open, adopt and close decide which session passes', () => {
    const fence = createSessionFence();
    const opened = fence.open();
    assert.notEqual(opened, 0);
    assert.equal(fence.accepts(makeEvent('partial', { session: opened, utterance: 1, text: 'a' })), true);
    fence.adopt(0);
    assert.equal(fence.current, opened, 'adopting 0 is ignored');
    fence.adopt(42);
    assert.equal(fence.accepts(makeEvent('partial', { session: opened, utterance: 1, text: 'a' })), false);
    assert.equal(fence.accepts(makeEvent('partial', { session: 42, utterance: 1, text: 'a' })), true);
    fence.close();
    assert.equal(fence.accepts(makeEvent('final', { session: 42, utterance: 1, text: 'a' })), false);
  });
});
