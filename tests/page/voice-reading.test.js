import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { createNativeSpeechEngine } from '../../dist-app/src/voice/engine-speech.js';
import { createReading } from '../../dist-app/src/voice/reading.js';
import { DEFAULTS } from '../../dist-app/src/voice/prefs.js';
import { installVoiceBridge, removeVoiceBridge, settle } from './lib/fake-voice-bridge.js';

const HEART = 'kokoro.multi.v1_0.af_heart';
const ON = { ...DEFAULTS, enabled: true, selection: HEART, volume: 60, speed: 1.5 };

afterEach(removeVoiceBridge);

function engineWithPhases(answers) {
  const bridge = installVoiceBridge(answers);
  const phases = [];
  const engine = createNativeSpeechEngine({ onPhase: (p) => phases.push(p) });
  return { bridge, phases, engine };
}

describe('speech engine', () => {
  test('refusals before any native call, in their order', async () => {
    const long = 'a'.repeat(16385);
    const table = [
      [
        false,
        { text: long, selectionId: null },
        'engine-missing',
        'Reply speech needs the native voice layer, which ships with the desktop build.',
      ],
      [
        true,
        { text: long, selectionId: null },
        'request-too-long',
        'That text is longer than the 16384 character reply-speech limit, so none of it was read.',
      ],
      [true, { text: 'Hi', selectionId: '' }, 'voice-missing', 'No speaker is chosen, so nothing was read aloud.'],
    ];
    for (const [withLayer, request, kind, message] of table) {
      const bridge = withLayer ? installVoiceBridge() : null;
      if (!withLayer) removeVoiceBridge();
      const phases = [];
      const engine = createNativeSpeechEngine({ onPhase: (p) => phases.push(p) });
      assert.equal(await engine.speak(request), false, kind);
      assert.equal(engine.phase, 'error');
      assert.deepEqual(engine.lastError, { kind, message });
      assert.deepEqual(phases, [{ phase: 'error', detail: message }]);
      assert.deepEqual(bridge?.calls ?? [], []);
    }
    const { engine, bridge } = engineWithPhases();
    assert.equal(await engine.speak({ text: '   ', selectionId: HEART }), false);
    assert.equal(engine.phase, 'idle');
    assert.deepEqual(bridge.calls, []);
  });

  test('a request is sent cleaned and its states are followed, older ids dropped', async () => {
    const { engine, bridge, phases } = engineWithPhases({ speak_text: { requestId: 5, selectionId: HEART } });
    assert.equal(await engine.speak({ text: '  Hello.  ', selectionId: HEART, speed: 0, volume: 42.5 }), true);
    assert.deepEqual(bridge.named('speak_text'), [
      { request: { text: 'Hello.', selectionId: HEART, speed: 1, volume: 43 } },
    ]);
    assert.equal(engine.requestId, 5);
    assert.equal(engine.busy, true);
    bridge.emit('speech_state', { requestId: 5, phase: 'playing', speaking: true, error: null });
    assert.equal(engine.speaking, true);
    bridge.emit('speech_state', { requestId: 3, phase: 'error', error: { code: 'x', message: 'old' } });
    assert.equal(engine.phase, 'playing');
    bridge.emit('speech_state', { requestId: 6, phase: 'stopped', error: null });
    assert.equal(engine.phase, 'stopped');
    assert.equal(engine.requestId, 6);
    bridge.emit('speech_state', {
      requestId: 7,
      phase: 'error',
      error: { code: 'voice_not_ready', message: 'm'.repeat(300) },
    });
    assert.deepEqual(engine.lastError, { kind: 'voice_not_ready', message: 'm'.repeat(240) });
    assert.deepEqual(
      phases.map((p) => p.phase),
      ['accepted', 'playing', 'stopped', 'error'],
    );
    // Listening starts once however many requests follow.
    await engine.speak({ text: 'Again', selectionId: HEART, volume: 'loud', speed: 2 });
    assert.deepEqual(bridge.named('speak_text')[1].request, { text: 'Again', selectionId: HEART, speed: 2, volume: 0 });
    bridge.emit('speech_state', { requestId: 8, phase: 'finished' });
    assert.equal(phases.filter((p) => p.phase === 'finished').length, 1);
  });

  test('a refused call and a stop', async () => {
    const { engine, bridge } = engineWithPhases({
      speak_text: () => Promise.reject({ sentence: `Busy ${'x'.repeat(300)}` }),
      speech_stop: () => Promise.reject(new Error('ignored')),
    });
    assert.equal(await engine.speak({ text: 'Hi', selectionId: HEART }), false);
    assert.equal(engine.lastError.kind, 'speak-failed');
    assert.equal(engine.lastError.message.length, 240);
    assert.equal(engine.stop(), false);
    await engine.speak({ text: 'Hi', selectionId: HEART });
    bridge.emit('speech_state', { requestId: 9, phase: 'preparing' });
    assert.equal(engine.stop(), true);
    assert.equal(engine.phase, 'idle');
    await settle();
    assert.equal(bridge.named('speech_stop').length, 2);
  });
});

function reader({ prefs = ON, doc = { nodes: {}, settings: {} }, speak = async () => true, lastError = null } = {}) {
  const notices = [];
  const requests = [];
  const speech = {
    lastError,
    speak: async (request) => {
      requests.push(request);
      return speak(request);
    },
  };
  const reading = createReading({ store: { doc }, speech, getPrefs: () => prefs, notice: (t) => notices.push(t) });
  return { reading, notices, requests };
}

describe('reading aloud', () => {
  test('what a reading says when it does not happen', async () => {
    const fence = '```\ncode\n```';
    const table = [
      [fence, true, ON, 'There are no words in that reply to read — it is all code and markup.'],
      [fence, false, ON, null],
      ['   ', true, ON, null],
      ['Hello.', true, { ...ON, selection: null }, 'Choose a reply speaker first — reply audio is off until you do.'],
      ['Hello.', false, { ...ON, selection: null }, null],
      ['Hello.', true, { ...ON, volume: 0 }, 'Reply audio is muted.'],
      ['Hello.', false, { ...ON, volume: 0 }, null],
      ['Hello.', false, { ...ON, enabled: false }, null],
    ];
    for (const [text, explicit, prefs, said] of table) {
      const { reading, notices, requests } = reader({ prefs });
      assert.equal(await reading.speakText(text, explicit), false, `${text} ${explicit}`);
      assert.deepEqual(notices, said ? [said] : []);
      assert.deepEqual(requests, []);
    }
  });

  test('a reply is shaped, capped to the board and read with the preferences', async () => {
    const doc = { nodes: {}, settings: { voiceReadMaxChars: 30 } };
    const { reading, requests } = reader({ doc, prefs: { ...ON, enabled: false } });
    assert.equal(await reading.speakText('## Plan\nWe ship **Friday**. Then we rest for a long while.', true), true);
    assert.deepEqual(requests, [
      { text: 'Plan. We ship Friday. — more on screen.', selectionId: HEART, sid: 3, speed: 1.5, volume: 60 },
    ]);
  });

  test('engine refusals reach the user when asked for, and a failed native call always', async () => {
    const table = [
      [true, { kind: 'voice-missing', message: 'No speaker' }, ['No speaker']],
      [false, { kind: 'engine-missing', message: 'No layer' }, []],
      [false, { kind: 'speak-failed', message: 'Refused' }, ['Refused']],
    ];
    for (const [explicit, lastError, said] of table) {
      const { reading, notices } = reader({ speak: async () => false, lastError });
      assert.equal(await reading.speakText('Hello.', explicit), false);
      assert.deepEqual(notices, said);
    }
    const { reading, notices } = reader({
      speak: async () => {
        throw new Error('Broke');
      },
    });
    assert.equal(await reading.speakText('Hello.', false), false);
    assert.deepEqual(notices, ['Broke']);
  });

  test('a branch is read card by card, folded branches unopened and missing cards skipped', async () => {
    const nodes = {
      r: { text: 'Launch', kids: ['a', 'gone', 'b'] },
      a: { text: '', kids: ['a1'] },
      a1: { text: 'Write notes' },
      b: { text: 'Ship', collapsed: true, kids: ['b1'] },
      b1: { text: 'Hidden' },
    };
    const { reading, requests } = reader({ doc: { nodes, settings: { voiceReadMaxChars: 4000 } } });
    assert.equal(await reading.speakBranch('r'), true);
    assert.equal(requests[0].text, 'Launch. Under. Untitled. Under. Write notes. Under. Ship.');
  });
});
