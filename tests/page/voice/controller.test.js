import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../../dist-app/src/model/model.js';
import { createStore } from '../../../dist-app/src/store/store.js';
import { mountVoice, playCue, voiceCapabilities, applyVoiceSetting } from '../../../dist-app/src/voice/index.js';

// Timers of ours: nothing fires until the test says so; frames run on `frame()`.
function manualTimers() {
  let now = 0;
  let next = 1;
  const pending = new Map();
  let frames = [];
  return {
    setTimeout: (fn, ms) => (pending.set(next, { fn, at: now + ms }), next++),
    clearTimeout: (id) => pending.delete(id),
    setInterval: () => 0,
    clearInterval: () => {},
    requestAnimationFrame: (fn) => frames.push(fn),
    frame() {
      const run = frames;
      frames = [];
      for (const fn of run) fn();
    },
    advance(ms) {
      now += ms;
      for (const [id, t] of [...pending].sort((a, b) => a[1].at - b[1].at)) {
        if (t.at > now) continue;
        pending.delete(id);
        t.fn();
      }
    },
  };
}

function memoryStorage(failing = false) {
  const m = new Map();
  return {
    getItem: (k) => (m.has(k) ? m.get(k) : null),
    setItem: (k, v) => {
      if (failing) throw new Error('the disk is full');
      m.set(k, v);
    },
  };
}

let mounted = null;
afterEach(() => {
  mounted?.controller.destroy();
  mounted = null;
  delete globalThis.__VANTREL_BRIDGE__;
});

function setup({ failing = false } = {}) {
  const store = createStore(M.makeDoc('Voice'));
  const timers = manualTimers();
  const seen = { states: [], notices: [], labels: [] };
  store.on('voice-state', (s) => seen.states.push(s));
  store.on('notice', (n) => seen.notices.push(n));
  store.on('change', (e) => e.label && seen.labels.push(e.label));
  mounted = mountVoice({ store, timers, storage: memoryStorage(failing) });
  const act = (verb, value) => store.emit('voice-action', { verb, value });
  return { store, timers, seen, act };
}

describe('voice controller', () => {
  test('snapshots are coalesced to one per frame and carry every field the panels read', () => {
    const { timers, seen, act } = setup();
    timers.frame();
    const first = seen.states.length;
    act('setMode', 'converse');
    act('setCues', false);
    act('setVolume', 40);
    timers.frame();
    assert.equal(seen.states.length, first + 1);
    const snap = seen.states.at(-1);
    assert.deepEqual(Object.keys(snap), [
      'stackLine',
      'mode',
      'gapSec',
      'listening',
      'dictationLine',
      'level',
      'prefs',
      'renderedBy',
      'readCap',
      'speechBusy',
      'speakingId',
      'speechLine',
      'packages',
      'languages',
      'devices',
      'outputs',
    ]);
    assert.equal(snap.mode, 'converse');
    assert.deepEqual([snap.prefs.cues, snap.prefs.volume], [false, 40]);
    assert.match(snap.stackLine, /^This build has no voice layer\./);
    assert.deepEqual(
      snap.packages.map((p) => p.state),
      ['unavailable', 'unavailable'],
    );
    assert.equal(snap.devices.reason, 'Choosing a microphone needs the desktop build.');
    assert.equal(snap.outputs.reason, 'Choosing a speaker needs the desktop build.');
  });

  test('board settings wait 400 ms per key; a newer value replaces a pending one', () => {
    const { store, timers, seen, act } = setup();
    act('setGap', 2.34);
    act('setReadCap', 0);
    timers.advance(200);
    act('setGap', 3);
    timers.advance(250);
    assert.deepEqual(seen.labels, ['voice voiceReadMaxChars']);
    timers.advance(200);
    assert.deepEqual(seen.labels, ['voice voiceReadMaxChars', 'voice voiceSendGapSec']);
    assert.deepEqual([store.doc.settings.voiceSendGapSec, store.doc.settings.voiceReadMaxChars], [3, 1]);
  });

  test('a failed preference save says so and keeps the change in memory', () => {
    const { timers, seen, act } = setup({ failing: true });
    act('setSpeed', 2);
    timers.frame();
    assert.equal(seen.notices.at(-1).text, 'Voice preferences could not be saved: the disk is full');
    assert.equal(seen.states.at(-1).prefs.speed, 2);
  });

  test('verbs with their notices; unknown verbs are ignored', () => {
    const { seen, act } = setup();
    act('showDetail', ' 120 MB · 4 files\nk2-fsa\n');
    act('setLanguage', 'fr');
    act('dance', 1);
    assert.deepEqual(seen.notices, [
      { text: '120 MB · 4 files · k2-fsa', kind: 'ok' },
      { text: 'Dictation will listen in that language from the next session.', kind: 'ok' },
    ]);
  });

  test('cues and agent settings answer from the mounted controller only', () => {
    assert.deepEqual(playCue('start'), { which: 'start', played: false, why: 'the voice subsystem is not mounted' });
    assert.equal(voiceCapabilities().mounted, false);
    const { timers } = setup();
    assert.equal(playCue('start').which, 'start');
    const before = voiceCapabilities();
    assert.equal(before.ok, true);
    assert.equal(before.dictation.read, false);
    assert.deepEqual(applyVoiceSetting('setSpeed', '1.5').said, 'Replies will be read at 1.5×.');
    timers.frame();
    assert.equal(voiceCapabilities().speech.speed, 1.5);
  });
});
