import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  FILLER_ONLY,
  cleanGapSec,
  gapSecOf,
  isSendable,
  createSendFence,
  createConverse,
  routeDictatedText,
} from '../../../dist-app/src/voice/converse.js';
import { CUE_TONES, createVoiceCues, isRising, peakGain } from '../../../dist-app/src/voice/cues.js';

// Timers of ours: nothing fires until the test says so.
function manualTimers() {
  let next = 1;
  const pending = new Map();
  return {
    setTimeout: (fn, ms) => (pending.set(next, { fn, ms }), next++),
    clearTimeout: (id) => pending.delete(id),
    fire() {
      const all = [...pending.entries()];
      pending.clear();
      for (const [, { fn }] of all) fn();
    },
    waits: () => [...pending.values()].map((p) => p.ms),
  };
}

describe('quiet gap and filler', () => {
  test('cleanGapSec', () => {
    const table = [
      ['x', 1.5],
      [undefined, 1.5],
      [null, 1.5],
      [Number.NaN, 1.5],
      [0.2, 0.5],
      [0.04, 0.5],
      [30, 10],
      [12, 10],
      [2.34, 2.3],
      [1.27, 1.3],
      ['2.5', 2.5],
      [0, 0.5],
    ];
    for (const [value, want] of table) assert.equal(cleanGapSec(value), want, String(value));
    assert.equal(gapSecOf({ settings: { voiceSendGapSec: 3.14 } }), 3.1);
    assert.equal(gapSecOf({}), 1.5);
  });

  test('FILLER_ONLY takes lone fillers only', () => {
    const yes = ['Umm,', 'uh-huh.', 'uhhuh', 'hmm.', 'HM', 'er', 'erm', 'mmm', 'ahh, ', 'uh...'];
    const no = ['um, hello', 'hello', 'umbrella', 'hmm?', '', 'uh huh'];
    for (const t of yes) assert.ok(FILLER_ONLY.test(t), t);
    for (const t of no) assert.ok(!FILLER_ONLY.test(t), t);
    assert.equal(isSendable('  hmm. '), false);
    assert.equal(isSendable('   '), false);
    assert.equal(isSendable('Send the report.'), true);
  });
});

describe('send fence', () => {
  test('an utterance sent while open never shows again; the next one does', () => {
    const fence = createSendFence();
    assert.equal(fence.partial(3), true);
    assert.equal(fence.openUtterance, '3');
    assert.equal(fence.sent(), true);
    assert.equal(fence.fenced, 1);
    assert.equal(fence.partial(3), false, 'later partials of the sent utterance');
    assert.equal(fence.final(3), false, 'its final');
    assert.equal(fence.fenced, 0, 'the final retires it');
    assert.equal(fence.partial(4), true);
    assert.equal(fence.final(4), true);
    assert.equal(fence.sent(), false, 'nothing open');
  });
});

// A target of ours that records what it was asked to show.
function fakeTarget(kind = 'textarea') {
  const log = [];
  let text = '';
  return {
    kind,
    log,
    insertPartial: (t) => log.push(`partial:${t}`),
    commitFinal: (t) => {
      text += `${t} `;
      log.push(`final:${t}`);
    },
    currentText: () => text,
    setText: (t) => (text = t),
  };
}

describe('routing dictated words', () => {
  test('partials barge in and cancel converse; finals arm it in converse mode only', () => {
    const table = [
      ['dictate', 'textarea', false],
      ['converse', 'textarea', true],
      ['converse', 'rich', false],
    ];
    for (const [mode, kind, armed] of table) {
      const timers = manualTimers();
      const converse = createConverse({ onSend: () => {}, timers });
      const fence = createSendFence();
      const target = fakeTarget(kind);
      let barged = 0;
      const ctx = { fence, target, converse, mode, gapMs: 1500, onBargeIn: () => barged++ };
      assert.equal(routeDictatedText({ kind: 'partial', utterance: '1', text: 'to' }, ctx), 'partial');
      assert.equal(routeDictatedText({ kind: 'partial', utterance: '1', text: 'today' }, ctx), 'partial');
      assert.equal(routeDictatedText({ kind: 'final', utterance: '1', text: 'today.' }, ctx), 'final');
      assert.equal(routeDictatedText({ kind: 'state', state: 'idle' }, ctx), 'dropped');
      assert.deepEqual(target.log, ['partial:to', 'partial:today', 'final:today.']);
      assert.equal(barged, 2);
      assert.equal(converse.armed, armed, `${mode} ${kind}`);
      if (armed) {
        routeDictatedText({ kind: 'partial', utterance: '2', text: 'and' }, ctx);
        assert.equal(converse.armed, false);
        assert.equal(converse.lastCancel, 'a new partial arrived');
      }
    }
  });

  test('words of a sent utterance are dropped', () => {
    const fence = createSendFence();
    const target = fakeTarget();
    const ctx = { fence, target, converse: null, mode: 'dictate', gapMs: 0 };
    routeDictatedText({ kind: 'partial', utterance: '3', text: 'send the' }, ctx);
    fence.sent();
    assert.equal(routeDictatedText({ kind: 'partial', utterance: '3', text: 'send the report' }, ctx), 'dropped');
    assert.equal(routeDictatedText({ kind: 'final', utterance: '3', text: 'send the report' }, ctx), 'dropped');
    assert.equal(routeDictatedText({ kind: 'partial', utterance: '4', text: 'next' }, ctx), 'partial');
    assert.deepEqual(target.log, ['partial:send the', 'partial:next']);
  });
});

describe('converse timer', () => {
  test('sends the trimmed text after the gap, never filler', () => {
    const table = [
      ['  Send the report. ', ['Send the report.'], ''],
      ['hmm.', [], 'nothing but filler'],
      ['', [], 'nothing but filler'],
    ];
    for (const [text, sent, lastCancel] of table) {
      const timers = manualTimers();
      const out = [];
      const converse = createConverse({ onSend: (t) => out.push(t), timers });
      converse.arm({ read: () => text, gapMs: 1500 });
      assert.deepEqual(timers.waits(), [1500]);
      timers.fire();
      assert.deepEqual(out, sent, text);
      assert.equal(converse.lastCancel, lastCancel);
      assert.equal(converse.armed, false);
    }
  });

  test('gaps that are zero or not numbers wait the default; re-arming replaces the timer', () => {
    const timers = manualTimers();
    const converse = createConverse({ onSend: () => {}, timers });
    const table = [
      [0, 1500],
      ['x', 1500],
      [-20, 0],
      [2500, 2500],
    ];
    for (const [gapMs, wait] of table) {
      converse.arm({ read: () => 'x', gapMs });
      assert.deepEqual(timers.waits(), [wait], String(gapMs));
    }
    assert.equal(converse.lastCancel, 're-armed');
    converse.cancel('the mode changed');
    assert.equal(converse.lastCancel, 'the mode changed');
    assert.deepEqual(timers.waits(), []);
  });
});

describe('sound cues', () => {
  // An audio context of ours that records the nodes' schedule.
  function fakeContext() {
    const calls = [];
    const param = (name) => ({
      setValueAtTime: (v) => calls.push([name, 'set', v]),
      exponentialRampToValueAtTime: (v) => calls.push([name, 'ramp', v]),
    });
    return {
      calls,
      currentTime: 0,
      destination: {},
      resume: () => Promise.resolve(),
      createOscillator: () => ({
        frequency: param('freq'),
        connect() {},
        disconnect() {},
        start: () => calls.push(['osc', 'start']),
        stop: (t) => calls.push(['osc', 'stop', t]),
      }),
      createGain: () => ({ gain: param('gain'), connect() {}, disconnect() {} }),
    };
  }

  test('tones rise for start and fall for stop; volume scales the peak', () => {
    assert.equal(isRising(CUE_TONES.start), true);
    assert.equal(isRising(CUE_TONES['record-start']), true);
    assert.equal(isRising(CUE_TONES.stop), false);
    assert.equal(isRising(CUE_TONES['record-stop']), false);
    const table = [
      ['start', 50, 0.0275],
      ['record-start', 50, 0.0375],
      ['start', 'loud', 0.055],
      ['start', 0, 0.0001],
      ['stop', 250, 0.055],
    ];
    for (const [which, volume, want] of table) assert.ok(Math.abs(peakGain(CUE_TONES[which], volume) - want) < 1e-12);
  });

  test('play answers what happened', () => {
    const ctx = fakeContext();
    const cues = createVoiceCues({ getLevel: () => 50, makeContext: () => ctx });
    assert.equal(cues.play('trumpet'), null);
    const played = cues.play('start');
    assert.deepEqual(played, { which: 'start', from: 660, to: 1046, ms: 90, wave: 'sine', played: true, why: '' });
    assert.deepEqual(
      ctx.calls.filter((c) => c[0] === 'gain').map((c) => c[2]),
      [0.0001, 0.0275, 0.0001],
    );
    assert.deepEqual(ctx.calls.at(-1), ['osc', 'stop', 0.09 + 0.02]);

    const off = createVoiceCues({ getEnabled: () => false, makeContext: () => ctx });
    assert.equal(off.play('stop').why, 'the ping is switched off');

    let made = 0;
    const none = createVoiceCues({
      makeContext: () => {
        made++;
        throw new Error('no sound card');
      },
    });
    assert.deepEqual(
      [none.play('stop').played, none.play('start').why, none.reason, made],
      [false, 'no sound card', 'no sound card', 1],
    );
  });
});
