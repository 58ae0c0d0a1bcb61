import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as M from '../../dist-app/src/model/model.js';
import { createStore } from '../../dist-app/src/store/store.js';
import { attachClip, clipPayload, detachClip } from '../../dist-app/src/voice/notes.js';
import { createRecorder, POLL_MS, voiceNoteTitle } from '../../dist-app/src/voice/recorder.js';
import { PREFS_KEY } from '../../dist-app/src/voice/prefs.js';
import {
  TRANSCRIPT_RULE,
  appendTranscript,
  chatAttachmentRecord,
  deleteBody,
  exportMp3,
  hasClip,
  transcribeIntoContent,
} from '../../dist-app/src/media/media-audio.js';
import { memoryStorage } from './lib/memory-storage.js';
import { installVoiceBridge, removeVoiceBridge, settle } from './lib/fake-voice-bridge.js';

const quiet = { log() {}, warn() {}, error() {} };
const REF = `sha256-${'a'.repeat(64)}`;
const RECEIPT = { assetRef: REF, mime: 'audio/wav', byteLength: 96044, durationMs: 3000, sampleRate: 16000 };

function board(fields = {}) {
  const store = createStore(M.makeDoc('b'), { console: quiet });
  let id;
  store.mutate('add voice', (d) => {
    id = M.makeNode(d, {
      type: 'voice',
      text: '',
      parentId: null,
      x: 0,
      y: 0,
      payload: M.emptyPayload('voice'),
      ...fields,
    }).id;
  });
  const notices = [];
  const events = [];
  store.on('notice', (n) => notices.push(n));
  for (const name of ['inspector-open', 'highlight']) store.on(name, (p) => events.push([name, p]));
  return { store, id, notices, events, card: () => store.doc.nodes[id] };
}

afterEach(() => {
  removeVoiceBridge();
  delete globalThis.localStorage;
});

describe('clips on voice cards', () => {
  test('a receipt becomes a payload with every other field empty', () => {
    const table = [
      [RECEIPT, { assetRef: REF, mime: 'audio/wav', durationMs: 3000 }],
      [
        { assetRef: REF, mime: '', durationMs: -5 },
        { assetRef: REF, mime: 'audio/wav', durationMs: 0 },
      ],
      [
        { assetRef: REF, mime: 'audio/x-wav', durationMs: 'long' },
        { assetRef: REF, mime: 'audio/x-wav', durationMs: 0 },
      ],
      [{}, { assetRef: '', mime: 'audio/wav', durationMs: 0 }],
    ];
    for (const [receipt, want] of table) {
      assert.deepEqual(clipPayload(receipt), { ...M.emptyPayload('voice'), assetKind: 'audio', ...want });
    }
  });

  test('attaching titles a blank card, replaces an old transcript, and undo takes it off again', () => {
    const b = board({ body: 'kept', payload: { ...M.emptyPayload('voice'), transcript: 'old', transcribedAt: 'x' } });
    assert.equal(attachClip(b.store, b.id, RECEIPT), true);
    const card = b.card();
    assert.match(card.text, /^Voice note \S/);
    assert.equal(card.payload.assetRef, REF);
    assert.equal(card.payload.transcript, '');
    assert.equal(card.payload.transcribedAt, null);
    assert.equal(card.body, 'kept');
    assert.equal(b.store.undo(), true);
    assert.equal(b.card().payload.assetRef, '');

    const titled = board({ text: 'Standup' });
    attachClip(titled.store, titled.id, RECEIPT);
    assert.equal(titled.card().text, 'Standup');
    assert.equal(attachClip(titled.store, titled.id, { durationMs: 5 }), false);
    assert.equal(attachClip(titled.store, 'missing', RECEIPT), false);
  });

  test('detaching keeps title, Content and the transcribed mark; undo restores the clip', () => {
    const b = board({ text: 'Standup', body: 'words', transcribed: true });
    attachClip(b.store, b.id, RECEIPT);
    assert.equal(detachClip(b.store, b.id), true);
    assert.deepEqual(b.card().payload, M.emptyPayload('voice'));
    assert.equal(b.card().text, 'Standup');
    assert.equal(b.card().body, 'words');
    assert.equal(b.card().transcribed, true);
    b.store.undo();
    assert.equal(b.card().payload.assetRef, REF);
    assert.equal(b.card().payload.durationMs, 3000);
    assert.equal(detachClip(b.store, 'missing'), false);
  });

  test('the attachment record, the clip test and the title', () => {
    assert.deepEqual(
      chatAttachmentRecord({ id: 'n1', text: '', payload: { assetRef: REF, mime: 'audio/wav', durationMs: 1200 } }),
      {
        nodeId: 'n1',
        assetRef: REF,
        kind: 'audio',
        mime: 'audio/wav',
        label: 'voice note',
        durationMs: 1200,
      },
    );
    assert.deepEqual(chatAttachmentRecord(null), {
      nodeId: '',
      assetRef: '',
      kind: 'audio',
      mime: '',
      label: 'voice note',
      durationMs: 0,
    });
    for (const [p, want] of [
      [{ assetRef: REF }, true],
      [{ src: 'https://x/a.mp3' }, true],
      [{}, false],
      [null, false],
    ]) {
      assert.equal(hasClip(p), want);
    }
    assert.match(voiceNoteTitle(new Date(2026, 0, 1, 9, 5)), /^Voice note 9[:.]05/);
  });
});

describe('transcripts and exports', () => {
  test('appending a transcript under what is there', () => {
    const table = [
      ['', ' new ', 'new'],
      ['old  \n\n', 'new', `old\n\n${TRANSCRIPT_RULE}\n\nnew`],
      ['old', '   ', 'old'],
    ];
    for (const [existing, text, want] of table) assert.equal(appendTranscript(existing, text), want);
  });

  test('transcribing twice keeps both in Content and the latest with the clip', async () => {
    const heard = ['first  words\n', 'second words'];
    const bridge = installVoiceBridge({ clip_transcribe: () => Promise.resolve(heard.shift()) });
    const b = board({ text: 'Standup' });
    attachClip(b.store, b.id, RECEIPT);
    assert.equal(await transcribeIntoContent(b.store, b.id), 'first words');
    assert.equal(await transcribeIntoContent(b.store, b.id), 'second words');
    assert.equal(b.card().body, `first words\n\n${TRANSCRIPT_RULE}\n\nsecond words`);
    assert.equal(b.card().transcribed, true);
    assert.equal(b.card().payload.transcript, 'second words');
    assert.ok(b.card().payload.transcribedAt);
    assert.deepEqual(bridge.named('clip_transcribe'), [{ assetRef: REF }, { assetRef: REF }]);
    assert.deepEqual([...b.store.selection], [b.id]);
    assert.deepEqual(b.events.slice(0, 2), [
      ['inspector-open', {}],
      ['highlight', { field: 'body' }],
    ]);
  });

  test('a full Content keeps the words with the clip only and says so', async () => {
    installVoiceBridge({ clip_transcribe: 'more words' });
    const body = 'x'.repeat(19990);
    const b = board({ body });
    attachClip(b.store, b.id, RECEIPT);
    assert.equal(await transcribeIntoContent(b.store, b.id), 'more words');
    assert.equal(b.card().body, body);
    assert.equal(b.card().transcribed, false);
    assert.equal(b.card().payload.transcript, 'more words');
    assert.deepEqual(b.notices, [
      {
        text: "This note's Content is full (20,000 characters), so the transcript was kept with the clip only.",
        kind: 'bad',
      },
    ]);
  });

  test('transcription refusals are notices and change nothing', async () => {
    const table = [
      [{ clip_transcribe: '  \n ' }, true, 'That clip has no speech in it, so nothing was written.'],
      [
        { clip_transcribe: () => Promise.reject({ sentence: 'Dictation is listening.' }) },
        true,
        'Dictation is listening.',
      ],
      [{ clip_transcribe: () => Promise.reject('') }, true, 'That clip could not be transcribed.'],
      [{}, false, 'That clip is a link rather than stored audio, so there is nothing here to transcribe.'],
    ];
    for (const [answers, withClip, said] of table) {
      installVoiceBridge(answers);
      const b = board({ body: 'before' });
      if (withClip) attachClip(b.store, b.id, RECEIPT);
      assert.equal(await transcribeIntoContent(b.store, b.id), null);
      assert.equal(b.card().body, 'before');
      assert.deepEqual(b.notices, [{ text: said, kind: 'bad' }]);
    }
    assert.equal(await transcribeIntoContent(board().store, 'missing'), null);
  });

  test('an export is shown in its folder and said', async () => {
    const table = [
      [{ path: '/d/Standup.mp3', transcoded: true }, null, [{ text: 'Encoded to /d/Standup.mp3', kind: 'ok' }]],
      [
        { path: '/d/a.mp3', transcoded: false },
        { sentence: 'No file manager.' },
        [
          { text: 'No file manager.', kind: 'bad' },
          { text: 'Copied to /d/a.mp3 — the file is there; its folder would not open.', kind: 'ok' },
        ],
      ],
    ];
    for (const [written, revealRefusal, said] of table) {
      const bridge = installVoiceBridge({
        clip_export_mp3: written,
        reveal_in_folder: () => (revealRefusal ? Promise.reject(revealRefusal) : Promise.resolve(null)),
      });
      const b = board({ text: 'Standup' });
      attachClip(b.store, b.id, RECEIPT);
      assert.equal(await exportMp3(b.store, b.card()), written.path);
      assert.deepEqual(bridge.named('clip_export_mp3'), [{ assetRef: REF, name: 'Standup' }]);
      assert.deepEqual(b.notices, said);
    }
    const bridge = installVoiceBridge({ clip_export_mp3: () => Promise.reject({ sentence: 'Disk full.' }) });
    const b = board();
    assert.equal(await exportMp3(b.store, b.card()), null);
    assert.deepEqual(bridge.calls, [], 'a card without a stored clip never reaches the native side');
    attachClip(b.store, b.id, RECEIPT);
    assert.equal(await exportMp3(b.store, b.card()), null);
    assert.deepEqual(bridge.named('clip_export_mp3')[0].name, b.card().text);
    assert.deepEqual(
      b.notices.map((n) => n.text),
      ['That clip is a link rather than stored audio, so there is nothing here to encode.', 'Disk full.'],
    );
  });

  test('the delete confirmation names the length, the card and the undo key', () => {
    assert.equal(
      deleteBody({ text: 'Standup', payload: { durationMs: 63500 } }),
      '1:03 of audio comes off "Standup". The note and anything written in its Content stay. Ctrl+Z puts the audio back.',
    );
    assert.match(deleteBody({ text: '', payload: {} }), /^0:00 of audio comes off "this note"\./);
  });
});

describe('the recorder', () => {
  test('without the native layer, and twice at once', async () => {
    await assert.rejects(createRecorder().start(), {
      code: 'recorder-missing',
      message:
        'Recording needs the native voice layer, which ships with the desktop build. This build is running in a browser, so a voice note has to be added as a file.',
    });
    installVoiceBridge();
    const r = createRecorder();
    await r.start();
    await assert.rejects(r.start(), { code: 'already-recording', message: 'A voice note is already recording.' });
    r.cancel();
  });

  test('a recording polls its status, reports its device note once, and stops with the receipt', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    globalThis.localStorage = memoryStorage();
    localStorage.setItem(PREFS_KEY, JSON.stringify({ version: 2, inputDevice: 'USB Mic' }));
    const statuses = [
      { recording: true, elapsedMs: 120, level: 1.7, deviceNote: null },
      { recording: true, elapsedMs: 240, level: 0.5, deviceNote: 'The usual microphone recorded this.' },
      { recording: true, elapsedMs: -3, level: null, deviceNote: 'The usual microphone recorded this.' },
    ];
    const bridge = installVoiceBridge({
      clip_record_status: () => Promise.resolve(statuses.shift()),
      clip_record_stop: RECEIPT,
    });
    const levels = [];
    const notes = [];
    const r = createRecorder({ onLevel: (l) => levels.push(l), onDeviceNote: (n) => notes.push(n) });
    assert.equal(await r.start(), true);
    assert.deepEqual(bridge.named('clip_record_start'), [{ deviceName: 'USB Mic' }]);
    for (let i = 0; i < 3; i++) {
      t.mock.timers.tick(POLL_MS);
      await settle();
      if (i === 1) assert.equal(r.elapsedMs, 240);
    }
    assert.equal(r.elapsedMs, 0);
    assert.deepEqual(levels, [1, 0.5, 0]);
    assert.deepEqual(notes, ['The usual microphone recorded this.']);
    assert.deepEqual(await r.stop(), RECEIPT);
    assert.equal(r.recording, false);
    assert.deepEqual(levels.at(-1), 0);
    assert.equal(await r.stop(), null);
    assert.equal(r.cancel(), false);
    assert.equal(bridge.named('clip_record_stop').length, 1);
  });

  test('a recording the native side ended is reported within one poll; a failed poll is not', async (t) => {
    t.mock.timers.enable({ apis: ['setInterval'] });
    const statuses = [
      () => Promise.reject(new Error('missed')),
      () => Promise.resolve({ recording: false, error: 'The microphone was unplugged.' }),
    ];
    installVoiceBridge({ clip_record_status: () => statuses.shift()() });
    const failures = [];
    const r = createRecorder({ onFailure: (why) => failures.push(why) });
    await r.start();
    t.mock.timers.tick(POLL_MS);
    await settle();
    assert.equal(r.recording, true);
    t.mock.timers.tick(POLL_MS);
    await settle();
    assert.equal(r.recording, false);
    assert.deepEqual(failures, ['The microphone was unplugged.']);

    installVoiceBridge({
      clip_record_status: { recording: false, error: null },
      clip_record_cancel: () => Promise.reject(new Error('x')),
    });
    const quietEnd = [];
    const r2 = createRecorder({ onFailure: (why) => quietEnd.push(why) });
    await r2.start();
    t.mock.timers.tick(POLL_MS);
    await settle();
    assert.deepEqual(quietEnd, ['The microphone stopped, so the recording ended.']);
    const r3 = createRecorder();
    await r3.start();
    assert.equal(r3.cancel(), true);
  });
});
