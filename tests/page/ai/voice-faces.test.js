// The AI panel's voice words: the microphone's title and each row's read-aloud button.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { micLabel, replyReadState, volumeShown, speakerTitle } from '../../../dist-app/src/ai/chat-faces.js';

test('the microphone says what a press does, and where dictation is set up while idle', () => {
  const cases = [
    [
      { listening: false, mode: 'dictate' },
      'Dictate into this box. The destination is Settings → Voice and dictation.',
    ],
    [
      { listening: false, mode: 'converse' },
      'Dictate into this box, sending each time you pause. The destination is Settings → Voice and dictation.',
    ],
    [{ listening: true, mode: 'dictate' }, 'Stop dictating into this box'],
    [{ listening: true, mode: 'converse' }, 'Stop dictating into this box'],
    [undefined, 'Dictate into this box. The destination is Settings → Voice and dictation.'],
  ];
  for (const [view, want] of cases) assert.equal(micLabel(view), want, JSON.stringify(view));
});

test('a row offers to read its reply, and to stop while that very row is read', () => {
  const reply = { id: 'turn-7', kind: 'turn', reply: 'Done.' };
  const idle = { speechBusy: false, speakingId: '' };
  const readingIt = { speechBusy: true, speakingId: 'turn-7' };
  const cases = [
    ['no voice controller', reply, null, null],
    ['a reply, nothing read', reply, idle, ['Read this reply aloud', 'speak-reply', false]],
    ['this row read', reply, readingIt, ['Stop reading this reply', 'speak-stop', true]],
    [
      'another row read',
      reply,
      { speechBusy: true, speakingId: 'turn-8' },
      ['Read this reply aloud', 'speak-reply', false],
    ],
    // The last reply stays the controller's speakingId once speech ends.
    [
      'read, then finished',
      reply,
      { speechBusy: false, speakingId: 'turn-7' },
      ['Read this reply aloud', 'speak-reply', false],
    ],
    ['a mark, even with words', { id: 'm1', kind: 'mark', reply: 'x', label: 'Claude' }, idle, null],
    ['a turn without a reply yet', { id: 't2', kind: 'turn', reply: '' }, idle, null],
    [
      'a post from another AI',
      { id: 'p1', kind: 'post', reply: 'Hi' },
      idle,
      ['Read this reply aloud', 'speak-reply', false],
    ],
  ];
  for (const [name, turn, view, want] of cases) {
    const got = replyReadState(turn, view);
    assert.deepEqual(got && [got.label, got.event, got.reading], want, name);
  }
});

test('the volume slider shows while replies are spoken and not muted', () => {
  const cases = [
    [{ enabled: true, volume: 0 }, true],
    [{ enabled: true, muted: true }, false],
    [{ enabled: false }, false],
    [undefined, false],
  ];
  for (const [prefs, want] of cases) assert.equal(volumeShown(prefs), want, JSON.stringify(prefs));
});

test("the speaker menu's title", () => {
  const cases = [
    [{ available: true, read: false }, 'System default', 'Reading the speakers on this machine…'],
    [
      { available: false, read: false, reason: 'Choosing a speaker needs the desktop build.' },
      'System default',
      'Choosing a speaker needs the desktop build.',
    ],
    [
      { available: true, read: true },
      'System default — Speakers',
      'Speaker for spoken replies: System default — Speakers',
    ],
    [
      { available: true, read: true },
      'USB Headset — not on this machine',
      'Speaker for spoken replies: USB Headset — not on this machine',
    ],
  ];
  for (const [outputs, chosen, want] of cases) assert.equal(speakerTitle(outputs, chosen), want);
});
