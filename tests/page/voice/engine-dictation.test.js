import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createNativeDictationEngine, pageStateOf } from '../../../dist-app/src/voice/engine-dictation.js';

// A native side of ours: dictation_start answers after `gate` opens, the status names session 77,
// and events are delivered through `emit` like the window shell delivers them.
function fakeNative({ startRefusal = null, stopRefusal = null, session = 77 } = {}) {
  const listeners = new Map();
  const calls = [];
  const bridge = {
    calls,
    invoke(command, args) {
      calls.push(command);
      if (command === 'dictation_start' && startRefusal) return Promise.reject(startRefusal);
      if (command === 'dictation_stop' && stopRefusal) return Promise.reject(stopRefusal);
      if (command === 'dictation_status') return Promise.resolve({ session, running: true });
      return Promise.resolve(null);
    },
    listen(event, fn) {
      const list = listeners.get(event) ?? new Set();
      listeners.set(event, list);
      const entry = (m) => fn(m);
      list.add(entry);
      return () => list.delete(entry);
    },
    emit(event, payload) {
      for (const fn of [...(listeners.get(event) ?? [])]) fn({ event, payload });
    },
    listening: (event) => listeners.get(event)?.size ?? 0,
  };
  globalThis.__VANTREL_BRIDGE__ = bridge;
  return bridge;
}

afterEach(() => {
  delete globalThis.__VANTREL_BRIDGE__;
});

const brief = (ev) =>
  ev.kind === 'state'
    ? `${ev.kind}:${ev.state}:${ev.detail}${ev.notice ? `:${ev.notice}` : ''}`
    : `${ev.kind}:${ev.text}`;

describe('dictation engine', () => {
  test('native status records map to page states', () => {
    const table = [
      [{ running: true, microphoneOpen: true }, 'listening'],
      [{ running: true, microphoneOpen: false }, 'starting'],
      [{ running: false, microphoneOpen: true }, 'idle'],
      [{ running: true, microphoneOpen: true, error: 'mic gone' }, 'error'],
      [{ running: true, microphoneOpen: true, error: '' }, 'listening'],
      [{}, 'idle'],
    ];
    for (const [payload, want] of table) assert.equal(pageStateOf(payload), want, JSON.stringify(payload));
  });

  test('without the native side the start is refused with its code', async () => {
    const engine = createNativeDictationEngine();
    assert.equal(engine.available, false);
    await assert.rejects(engine.start(), {
      code: 'engine-missing',
      message:
        'Dictation needs the native voice layer, which ships with the desktop build. This build is running in a browser.',
    });
  });

  test('a session adopts the native id, passes its words and refuses a second start', async () => {
    const b = fakeNative();
    const seen = [];
    const engine = createNativeDictationEngine({ onEvent: (ev) => seen.push(ev) });
    const id = await engine.start({ languageId: 'en' });
    assert.equal(id, 77);
    b.emit('dictation_state', { running: true, microphoneOpen: true, error: null });
    b.emit('dictation_partial', { session: 77, utterance: 0, text: 'hel' });
    b.emit('dictation_final', { session: 77, utterance: 0, text: 'hello' });
    b.emit('dictation_final', { session: 12, utterance: 0, text: 'from an old session' });
    assert.deepEqual(seen.map(brief), ['state:starting:', 'state:listening:', 'partial:hel', 'final:hello']);
    assert.equal(engine.state, 'listening');
    await assert.rejects(engine.start(), { code: 'session-live' });
  });

  test('a microphone notice keeps the session listening; an error ends it', async () => {
    const b = fakeNative();
    const seen = [];
    const engine = createNativeDictationEngine({ onEvent: (ev) => seen.push(ev) });
    await engine.start();
    const fallback =
      'The chosen microphone is not on this machine, so Default is listening instead. Pick another in Settings.';
    b.emit('dictation_state', { running: true, microphoneOpen: true, error: null, notice: fallback });
    b.emit('dictation_partial', { session: 77, utterance: 1, text: 'still here' });
    assert.equal(engine.state, 'listening');
    assert.equal(engine.session, 77);
    b.emit('dictation_state', { running: false, microphoneOpen: false, error: 'microphone stream stopped: gone' });
    b.emit('dictation_final', { session: 77, utterance: 1, text: 'after the error' });
    assert.deepEqual(seen.map(brief), [
      'state:starting:',
      `state:listening::${fallback}`,
      'partial:still here',
      'state:error:microphone stream stopped: gone',
    ]);
    assert.equal(engine.session, 0);
  });

  test('a refused start unsubscribes and rejects with the native sentence', async () => {
    const b = fakeNative({ startRefusal: 'model-missing: that dictation language is not installed' });
    const engine = createNativeDictationEngine();
    await assert.rejects(engine.start(), {
      code: 'start-failed',
      message: 'model-missing: that dictation language is not installed',
    });
    assert.equal(engine.state, 'idle');
    for (const name of ['dictation_state', 'dictation_partial', 'dictation_final']) assert.equal(b.listening(name), 0);
  });

  test('stop waits for the native end, then drops every later word', async () => {
    const b = fakeNative();
    const seen = [];
    const engine = createNativeDictationEngine({ onEvent: (ev) => seen.push(ev), stopWaitMs: 60_000 });
    await engine.start();
    b.emit('dictation_state', { running: true, microphoneOpen: true });
    const stopping = engine.stop();
    b.emit('dictation_state', { running: true, microphoneOpen: true });
    b.emit('dictation_final', { session: 77, utterance: 2, text: 'last words' });
    b.emit('dictation_state', { running: false, microphoneOpen: false });
    assert.equal(await stopping, true);
    b.emit('dictation_final', { session: 77, utterance: 3, text: 'too late' });
    assert.deepEqual(seen.map(brief), [
      'state:starting:',
      'state:listening:',
      'state:stopping:',
      'final:last words',
      'state:idle:',
    ]);
    assert.equal(engine.state, 'idle');
    assert.equal(engine.session, 0);
    assert.equal(await engine.stop(), false, 'an idle engine has nothing to stop');
  });

  test('stop settles even when the native side never reports the end', async () => {
    fakeNative();
    const engine = createNativeDictationEngine({ stopWaitMs: 5 });
    await engine.start();
    assert.equal(await engine.stop(), true);
    assert.equal(engine.state, 'idle');
  });

  test('a refused stop settles and rejects with the sentence', async () => {
    const b = fakeNative({ stopRefusal: { sentence: 'dictation lifecycle lock was poisoned; restart Vantrel.' } });
    const engine = createNativeDictationEngine({ stopWaitMs: 60_000 });
    await engine.start();
    await assert.rejects(engine.stop(), { message: 'dictation lifecycle lock was poisoned; restart Vantrel.' });
    assert.equal(engine.state, 'idle');
    assert.equal(b.listening('dictation_final'), 0);
  });

  test('a final arriving before the status read adopts its session', async () => {
    const b = fakeNative({ session: 0 });
    const seen = [];
    const engine = createNativeDictationEngine({ onEvent: (ev) => seen.push(ev) });
    await engine.start();
    assert.equal(engine.session, 0);
    b.emit('dictation_final', { session: 0, utterance: 0, text: 'no session' });
    b.emit('dictation_partial', { session: 91, utterance: 0, text: 'new' });
    assert.equal(engine.session, 91);
    assert.deepEqual(seen.map(brief), ['state:starting:', 'partial:new']);
  });
});
