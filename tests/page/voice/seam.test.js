import { test, describe, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import * as seam from '../../../dist-app/src/voice/seam.js';

// A bridge of ours: records every call and answers from a table (a function answer may throw or
// reject, like the native side).
function fakeBridge(answers = {}) {
  const calls = [];
  const listeners = new Map();
  const bridge = {
    calls,
    invoke(command, args) {
      calls.push([command, args]);
      const a = answers[command];
      return typeof a === 'function' ? a(args) : Promise.resolve(a ?? null);
    },
    listen(event, fn) {
      listeners.set(event, fn);
      return () => listeners.delete(event);
    },
    emit(event, payload) {
      listeners.get(event)?.({ event, payload });
    },
    listeners,
  };
  globalThis.__VANTREL_BRIDGE__ = bridge;
  return bridge;
}

afterEach(() => {
  delete globalThis.__VANTREL_BRIDGE__;
});

describe('voice seam without the native side', () => {
  test('every call rejects with its label and the no-layer sentence', async () => {
    assert.equal(seam.hasNativeVoice(), false);
    assert.equal(seam.nativeInvoke(), null);
    const table = [
      [() => seam.native.dictationStart(1200, 'en'), 'Sherpa dictation'],
      [() => seam.native.dictationLanguageCatalog(), 'Reading the dictation languages'],
      [() => seam.native.voicePackageInstall('kokoro.multi.v1_0.af_heart'), 'Installing the 333 MB voice package'],
      [() => seam.native.clipTranscribe('sha256:x'), 'Transcribing a clip'],
      [() => seam.native.speak({}), 'Kokoro reply speech'],
    ];
    for (const [run, label] of table) {
      await assert.rejects(run(), {
        message: `${label} needs the native voice layer, which ships with the desktop build. This build is running in a browser and has neither dictation nor reply speech.`,
      });
    }
  });

  test('package statuses say unavailable and the catalogue is empty', async () => {
    const st = await seam.readPackageStatus(seam.SPEECH_PACKAGE);
    assert.deepEqual(st, {
      id: 'kokoro.multi.v1_0',
      bytes: 349418188,
      files: 377,
      state: 'unavailable',
      reason: 'Reply voices (Kokoro multi-language) is a 333 MB native package. It installs with the desktop build.',
    });
    const cat = await seam.readLanguageCatalog();
    assert.equal(cat.available, false);
    assert.equal(cat.active, 'en');
    assert.deepEqual(cat.languages, []);
    assert.match(cat.reason, /^Dictation languages needs the native voice layer/);
  });
});

describe('voice seam with the native side', () => {
  test('arguments are sent as the native commands take them', async () => {
    const b = fakeBridge();
    const table = [
      [
        () => seam.native.dictationStart(undefined, '', 'USB Mic', true),
        ['dictation_start', { pauseMs: undefined, languageId: null, deviceName: 'USB Mic', holdModel: true }],
      ],
      [
        () => seam.native.dictationStart(900, 'de', null),
        ['dictation_start', { pauseMs: 900, languageId: 'de', deviceName: null, holdModel: null }],
      ],
      [() => seam.native.dictationStop(), ['dictation_stop', { flush: true }]],
      [() => seam.native.dictationStop(false), ['dictation_stop', { flush: false }]],
      [() => seam.native.dictationStatus(''), ['dictation_status', { packId: null }]],
      [() => seam.native.setOutputDevice(undefined), ['set_output_device', { name: '' }]],
      [() => seam.native.speak({ text: 'hi' }), ['speak_text', { request: { text: 'hi' } }]],
      [() => seam.native.speechStop(), ['speech_stop', {}]],
      [() => seam.native.clipRecordStart(''), ['clip_record_start', { deviceName: null }]],
      [() => seam.native.clipExportMp3('sha256:a', ''), ['clip_export_mp3', { assetRef: 'sha256:a', name: null }]],
    ];
    for (const [run, want] of table) {
      b.calls.length = 0;
      await run();
      assert.deepEqual(b.calls, [want]);
    }
  });

  test('a refusal reaches the caller as its sentence', async () => {
    const table = [
      [{ code: 'media_x', sentence: 'That clip is gone.' }, 'That clip is gone.'],
      [
        'model-busy: another app window is changing dictation files',
        'model-busy: another app window is changing dictation files',
      ],
      [new Error('boom'), 'boom'],
      ['voice_package_busy', 'voice_package_busy'],
    ];
    for (const [refusal, sentence] of table) {
      fakeBridge({ clip_transcribe: () => Promise.reject(refusal) });
      await assert.rejects(seam.native.clipTranscribe('sha256:a'), { message: sentence });
    }
    fakeBridge({
      speech_stop: () => {
        throw 'thrown at once';
      },
    });
    await assert.rejects(seam.native.speechStop(), { message: 'thrown at once' });
  });

  test('sizes and sentences', () => {
    const sizes = [
      [349418188, '333 MB'],
      [190180941, '181 MB'],
      [-5, '0 MB'],
      ['x', '0 MB'],
    ];
    for (const [bytes, want] of sizes) assert.equal(seam.formatPackageSize(bytes), want);
    assert.equal(seam.sentenceOf(null), 'the native voice layer refused');
    assert.equal(seam.sentenceOf({ sentence: 'S', message: 'M' }), 'S');
    assert.equal(seam.sentenceOf({ message: 'M' }), 'M');
    assert.equal(seam.sentenceOf(12), '12');
  });

  test('the dictation package status follows the status record', async () => {
    const table = [
      [{ downloading: true, download: { percent: 41.6 } }, 'installing', 'Downloading — 42% of 181 MB.'],
      [{ modelReady: true }, 'installed', 'Installed and verified. Dictation can start.'],
      [
        { modelReady: false, modelError: 'model-missing: that dictation language is not installed' },
        'missing',
        'Not installed. Installing downloads 181 MB once.',
      ],
      [
        { modelReady: false, modelError: 'model-busy: another app window is changing dictation files' },
        'missing',
        'Not installed: Another app window is changing the dictation model; retry when it finishes.',
      ],
      [{ modelReady: false, modelError: null }, 'missing', 'Not installed. Installing downloads 181 MB once.'],
    ];
    for (const [answer, state, reason] of table) {
      const b = fakeBridge({ dictation_status: answer });
      const st = await seam.readPackageStatus(seam.DICTATION_PACKAGE);
      assert.deepEqual([st.state, st.reason], [state, reason]);
      assert.deepEqual(b.calls, [['dictation_status', { packId: null }]]);
    }
    fakeBridge({ dictation_status: () => Promise.reject('dictation status could not be checked') });
    const failed = await seam.readPackageStatus(seam.DICTATION_PACKAGE);
    assert.deepEqual([failed.state, failed.reason], ['error', 'dictation status could not be checked']);
  });

  test('the speech package status follows the package catalogue', async () => {
    const voices = (n, row) => Array.from({ length: n }, () => ({ ...row }));
    const table = [
      [
        { voices: voices(48, { state: 'ready', progress: null }) },
        'installed',
        'Installed. 48 speakers can be rendered.',
      ],
      [
        { voices: voices(48, { state: 'downloading', progress: { percent: 50, terminal: false } }) },
        'installing',
        'Downloading — 50% of 333 MB.',
      ],
      [
        {
          voices: voices(48, {
            state: 'verifying',
            progress: { phase: 'verifying', percent: 100, terminal: false },
          }),
        },
        'installing',
        'Downloaded. Checking and unpacking the 333 MB package — this takes a minute.',
      ],
      // A failed install stays on its failure, said as a sentence; the code is not shown.
      [
        {
          voices: voices(48, {
            state: 'error',
            errorCode: 'voice_package_network_failed',
            progress: { percent: 10, terminal: true },
          }),
        },
        'error',
        'The download was interrupted. Check the internet connection, then press Install to try again.',
      ],
      [
        { voices: voices(48, { state: 'corrupt', errorCode: 'voice_package_hash_mismatch', progress: null }) },
        'error',
        'The installed reply voices no longer match what was installed, so they are not used. Press Install to repair them.',
      ],
      [
        { voices: voices(48, { state: 'queued', errorCode: 'voice_package_busy', progress: null }) },
        'missing',
        'Another Vantrel window is changing the reply voices. Try again when it has finished.',
      ],
      [{ voices: voices(48, { state: 'not_installed', progress: null }) }, 'missing', /^Not installed/],
    ];
    for (const [answer, state, reason] of table) {
      fakeBridge({ voice_package_catalog: answer });
      const st = await seam.readPackageStatus(seam.SPEECH_PACKAGE);
      assert.equal(st.state, state);
      if (reason instanceof RegExp) assert.match(st.reason, reason);
      else assert.equal(st.reason, reason);
    }
    fakeBridge({ voice_package_catalog: () => Promise.reject('voice_storage_unavailable') });
    const failed = await seam.readPackageStatus(seam.SPEECH_PACKAGE);
    assert.deepEqual(
      [failed.state, failed.reason],
      [
        'error',
        'Vantrel cannot find this machine’s local application data folder, so the reply voices have nowhere to go.',
      ],
    );
  });

  test('codes become sentences a user can act on; sentences stay as they are', () => {
    const table = [
      ['voice_package_insufficient_space', /^There is not enough free disk space/],
      ['voice_package_hash_mismatch', /^The download was not the published voice package/],
      ['voice_package_archive_unsafe', /^The download was not the published voice package/],
      ['voice_package_some_new_code', /^The reply voices could not be installed\. Press Install to try again\.$/],
      [
        'model-network: download failed for x',
        /^The dictation model download was interrupted; check the connection and retry\.$/,
      ],
      ['model-integrity: x failed SHA-256 verification', /^The dictation model failed verification/],
      ['dictation is already listening', /^dictation is already listening$/],
      [new Error('voice_unknown'), /^That voice is not one this build knows/],
    ];
    for (const [given, want] of table) {
      const said = seam.voiceSentence(given);
      assert.match(said, want, String(given));
      assert.doesNotMatch(said, /[a-z]+_[a-z]+_[a-z]+/, 'no code in the sentence');
    }
  });

  test('a language whose last download failed keeps the failure on its row', async () => {
    const row = (id, state, installed = false) => ({ id, language: id, tag: id, bytes: 1048576, state, installed });
    fakeBridge({
      dictation_language_catalog: { active: 'en', languages: [row('en', 'installed', true), row('fr', 'missing')] },
      dictation_status: {
        download: {
          modelId: 'fr',
          phase: 'error',
          errorCode: 'network',
          errorMessage: 'The dictation model download was interrupted; check the connection and retry',
        },
      },
    });
    const cat = await seam.readLanguageCatalog();
    assert.deepEqual(
      cat.languages.map((r) => [r.id, r.state]),
      [
        ['en', 'installed'],
        ['fr', 'error'],
      ],
    );
    // The sentence already says what to do: it is not said twice.
    assert.equal(
      cat.languages[1].reason,
      'The last download failed: The dictation model download was interrupted; check the connection and retry.',
    );
    // Other failures are followed by what to do.
    const after = [
      ['integrity', 'The dictation model failed verification and was not activated', ' Download it again to retry.'],
      [
        'insufficient_space',
        'There is not enough free disk space for the dictation model',
        ' Free some disk space, then download it again.',
      ],
      ['failed', '', ' Download it again to retry.'],
    ];
    for (const [errorCode, errorMessage, then] of after) {
      fakeBridge({
        dictation_language_catalog: { active: 'en', languages: [row('fr', 'missing')] },
        dictation_status: { download: { modelId: 'fr', phase: 'error', errorCode, errorMessage } },
      });
      const read = await seam.readLanguageCatalog();
      assert.equal(
        read.languages[0].reason,
        `The last download failed: ${errorMessage ? `${errorMessage}.` : 'it did not finish.'}${then}`,
        errorCode,
      );
    }
  });

  test('language rows are cleaned and searched', async () => {
    fakeBridge({
      dictation_language_catalog: {
        active: 'zh',
        held: 'de',
        languages: [
          {
            id: 'en',
            language: 'English',
            tag: 'en',
            aliases: ['english'],
            license: 'Apache-2.0',
            source: 'k2-fsa',
            bytes: 190180941,
            installed: true,
            state: 'installed',
          },
          {
            id: 'zh',
            language: 'Chinese (Mandarin)',
            tag: 'zh',
            aliases: ['中文', 'mandarin'],
            license: '',
            source: 'k2-fsa',
            bytes: -1,
            installed: 'yes',
            state: 'installing',
          },
          {
            id: 'zh-en',
            language: 'Chinese + English',
            tag: 'zh-en',
            aliases: ['中文', 'bilingual'],
            license: 'MIT',
            source: 'csukuangfj',
            bytes: 1048576,
          },
          {},
        ],
      },
    });
    const cat = await seam.readLanguageCatalog();
    assert.equal(cat.available, true);
    assert.equal(cat.active, 'zh');
    assert.equal(cat.held, 'de');
    const [en, zh, zhen, blank] = cat.languages;
    assert.equal(en.reason, 'Installed and verified — 181 MB on this machine.');
    assert.deepEqual([zh.installed, zh.bytes, zh.state, zh.reason], [false, 0, 'installing', 'Downloading now.']);
    assert.equal(zhen.reason, 'Available to download — 1 MB, MIT.');
    assert.deepEqual(
      [blank.language, blank.state, blank.reason],
      ['Unknown', 'missing', 'Available to download — 0 MB, licensed.'],
    );

    const ids = (q) => seam.searchLanguages(cat.languages, q).map((r) => r.id);
    const searches = [
      ['', ['en', 'zh', 'zh-en', '']],
      ['  中文 ', ['zh', 'zh-en']],
      ['ENGLISH', ['en', 'zh-en']],
      ['csukuangfj', ['zh-en']],
      ['klingon', []],
    ];
    for (const [q, want] of searches) assert.deepEqual(ids(q), want, q);

    fakeBridge({ dictation_language_catalog: () => Promise.reject('catalogue gone') });
    const failed = await seam.readLanguageCatalog();
    assert.deepEqual([failed.available, failed.reason, failed.languages], [false, 'catalogue gone', []]);
  });

  test('native events reach the listener with their payload and can be released', async () => {
    const b = fakeBridge();
    const seen = [];
    const off = await seam.listenNative('dictation_final', (p) => seen.push(p));
    b.emit('dictation_final', { text: 'hi' });
    off();
    b.emit('dictation_final', { text: 'again' });
    assert.deepEqual(seen, [{ text: 'hi' }]);
  });
});
