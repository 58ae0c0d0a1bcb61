import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import {
  DEFAULTS,
  LEGACY_KEY,
  PREFS_KEY,
  loadPrefs,
  migrateLegacy,
  normalizePrefs,
  savePrefs,
  shouldSpeak,
  speechRequest,
} from '../../dist-app/src/voice/prefs.js';
import { SPEAKERS, WITHHELD_SIDS, speakerById, speakerGroups } from '../../dist-app/src/voice/speakers.js';
import { memoryStorage } from './lib/memory-storage.js';

const HEART = 'kokoro.multi.v1_0.af_heart';

function storageWith(entries) {
  const s = memoryStorage();
  for (const [k, v] of Object.entries(entries)) s.setItem(k, typeof v === 'string' ? v : JSON.stringify(v));
  return s;
}

describe('voice preferences', () => {
  test('stored values are cleaned key by key', () => {
    const cases = [
      [
        { enabled: true, selection: null },
        { enabled: false, selection: null },
      ],
      [
        { enabled: true, selection: HEART },
        { enabled: true, selection: HEART },
      ],
      [
        { enabled: 'yes', selection: HEART },
        { enabled: false, selection: HEART },
      ],
      [{ selection: 'kokoro.multi.v1_0.nobody' }, { selection: null }],
      [{ speed: 1.3 }, { speed: 1.25 }],
      [{ speed: 2.5 }, { speed: 2.5 }],
      [{ speed: '1.5' }, { speed: 1.25 }],
      [{ volume: '70' }, { volume: 70 }],
      [{ volume: 101 }, { volume: 100 }],
      [{ volume: -3 }, { volume: 0 }],
      [{ volume: 42.5 }, { volume: 43 }],
      [{ volume: 'loud' }, { volume: 85 }],
      [{ volume: Infinity }, { volume: 85 }],
      [{ language: 'en-US' }, { language: 'en-US' }],
      [{ language: '  de  ' }, { language: 'de' }],
      [{ language: '-en' }, { language: 'en' }],
      [{ language: 'x'.repeat(65) }, { language: 'en' }],
      [{ language: 'en US' }, { language: 'en' }],
      [{ cues: 0 }, { cues: true }],
      [{ cues: false }, { cues: false }],
      [{ modelCache: false }, { modelCache: false }],
      [{ inputDevice: '\tUSB\r\nMic  ' }, { inputDevice: 'USB  Mic' }],
      [{ outputDevice: 'y'.repeat(201) }, { outputDevice: '' }],
      [{ outputDevice: 7 }, { outputDevice: '' }],
    ];
    for (const [stored, want] of cases) {
      const got = loadPrefs(storageWith({ [PREFS_KEY]: { version: 2, ...stored } }));
      assert.deepEqual(got, { ...DEFAULTS, ...want }, JSON.stringify(stored));
    }
  });

  test('only a version 2 plain object is read; other keys are dropped and the key order is fixed', () => {
    for (const bad of [null, [], 3, 'x', { version: 1, volume: 10 }, { volume: 10 }]) {
      assert.deepEqual(normalizePrefs(bad), DEFAULTS, JSON.stringify(bad));
    }
    const got = normalizePrefs({ modelCache: false, version: 2, extra: 1, volume: 10 });
    assert.deepEqual(Object.keys(got), Object.keys(DEFAULTS));
    assert.equal(got.extra, undefined);
  });

  test('the older record gives only its loudness, and only while no current record parses', () => {
    const legacy = { version: 1, readReplies: true, volume: 40, speed: 2, selection: HEART };
    assert.deepEqual(loadPrefs(storageWith({ [LEGACY_KEY]: legacy })), { ...DEFAULTS, volume: 40 });
    assert.deepEqual(loadPrefs(storageWith({ [LEGACY_KEY]: legacy, [PREFS_KEY]: '{broken' })), {
      ...DEFAULTS,
      volume: 40,
    });
    const both = storageWith({ [LEGACY_KEY]: legacy, [PREFS_KEY]: { version: 2, volume: 12 } });
    assert.equal(loadPrefs(both).volume, 12);
    for (const bad of [{ version: 1, volume: 40 }, { version: 1, readReplies: 'on', volume: 40 }, null]) {
      assert.deepEqual(migrateLegacy(bad), DEFAULTS, JSON.stringify(bad));
    }
  });

  test('missing, refusing or oversized storage reads as the defaults', () => {
    const refusing = {
      getItem() {
        throw new Error('denied');
      },
    };
    for (const storage of [memoryStorage(), refusing, null, storageWith({ [PREFS_KEY]: 'x'.repeat(70000) })]) {
      assert.deepEqual(loadPrefs(storage), DEFAULTS);
    }
  });

  test('a save writes the cleaned record, keeps the older key, and a refused write says why', () => {
    const s = storageWith({ [LEGACY_KEY]: { version: 1, readReplies: true, volume: 40 } });
    const saved = savePrefs({ version: 1, selection: HEART, enabled: true, volume: 300, junk: 1 }, s);
    assert.equal(saved.ok, true);
    assert.deepEqual(saved.prefs, { ...DEFAULTS, selection: HEART, enabled: true, volume: 100 });
    assert.deepEqual(JSON.parse(s.getItem(PREFS_KEY)), saved.prefs);
    assert.ok(s.getItem(LEGACY_KEY));
    assert.deepEqual(loadPrefs(s), saved.prefs);

    const full = {
      setItem() {
        throw new Error('QuotaExceededError');
      },
    };
    const refused = savePrefs({ version: 2, volume: 30 }, full);
    assert.deepEqual(refused, { ok: false, prefs: { ...DEFAULTS, volume: 30 }, reason: 'QuotaExceededError' });
  });

  test('shouldSpeak and speechRequest read the cleaned record', () => {
    const on = { version: 2, enabled: true, selection: HEART, volume: 50, speed: 1.5 };
    const table = [
      [on, 'Hello.', true],
      [on, '   ', false],
      [{ ...on, volume: 0 }, 'Hello.', false],
      [{ ...on, enabled: false }, 'Hello.', false],
      [{ ...on, selection: 'nobody' }, 'Hello.', false],
      [{ ...on, version: 1 }, 'Hello.', false],
    ];
    for (const [prefs, text, want] of table) assert.equal(shouldSpeak(prefs, text), want, JSON.stringify(prefs));
    assert.deepEqual(speechRequest(on, 'Hi.'), { text: 'Hi.', selectionId: HEART, sid: 3, speed: 1.5, volume: 50 });
    assert.deepEqual(speechRequest({ ...on, selection: 'nobody' }, 'Hi.'), {
      text: 'Hi.',
      selectionId: null,
      sid: -1,
      speed: 1.5,
      volume: 50,
    });
  });
});

describe('speakers', () => {
  test('the list is the native catalogue, row for row', () => {
    const source = readFileSync(new URL('../../src/voice/voice_catalog.cpp', import.meta.url), 'utf8');
    const native = [
      ...source.matchAll(/\{"([a-z]{2}_[a-z]+)", "([^"]+)", "([a-zA-Z-]+)", "(female|male)", (\d+)\}/g),
    ].map(([, short, display, locale, gender, sid]) => [short, display, locale, gender, Number(sid)]);
    assert.equal(native.length, 48);
    assert.deepEqual(
      SPEAKERS.map((s) => [s.upstreamName, s.displayName, s.locale, s.gender, s.sid]),
      native,
    );
    for (const s of SPEAKERS) {
      assert.equal(s.id, `kokoro.multi.v1_0.${s.upstreamName}`);
      assert.ok(Object.isFrozen(s));
      assert.ok(!WITHHELD_SIDS.includes(s.sid));
    }
  });

  test('lookup is exact and groups follow first-seen locale order', () => {
    assert.equal(speakerById(HEART).displayName, 'Heart — U.S. female');
    for (const miss of ['af_heart', HEART.toUpperCase(), ` ${HEART}`, null, 3]) assert.equal(speakerById(miss), null);
    const groups = speakerGroups();
    assert.deepEqual(
      groups.map((g) => [g.locale, g.label, g.voices.length]),
      [
        ['en-US', 'English (US)', 20],
        ['en-GB', 'English (UK)', 8],
        ['es-ES', 'Spanish', 2],
        ['fr-FR', 'French', 1],
        ['hi-IN', 'Hindi', 4],
        ['it-IT', 'Italian', 2],
        ['pt-BR', 'Portuguese', 3],
        ['zh-CN', 'Mandarin', 8],
      ],
    );
  });
});
