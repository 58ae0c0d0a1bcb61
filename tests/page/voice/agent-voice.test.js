import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import {
  capabilitiesFrom,
  judgeVoiceSetting,
  HUMAN_VERBS,
  NOT_MOUNTED,
} from '../../../dist-app/src/voice/agent-voice.js';
import { speakerById } from '../../../dist-app/src/voice/speakers.js';
import {
  deviceOptions,
  deviceHint,
  gapFromField,
  capFromField,
  languageDetails,
} from '../../../dist-app/src/settings/voice-options.js';

const HEART = 'kokoro.multi.v1_0.af_heart';
const snap = ({
  enabled = true,
  selection = HEART,
  pkg = 'installed',
  languages = { read: false, languages: [] },
} = {}) => ({
  stackLine: 'Native voice stack: sherpa dictation and Kokoro reply speech.',
  prefs: { enabled, selection, speed: 1.25, volume: 85, language: 'en' },
  readCap: 100,
  renderedBy: 'x',
  packages: [{ id: 'kokoro.multi.v1_0', state: pkg }],
  languages,
});
const judge = (verb, value, s = snap()) => judgeVoiceSetting(verb, value, { mounted: true, snap: s });
const SETTABLE =
  ' The voice settings you can change are setSpeaker, setSpeed, setReadCap — call voiceCapabilities() for the values each one takes.';

describe('agent voice settings', () => {
  test('allowed changes say what happens', () => {
    const table = [
      ['setSpeed', '1.5', 1.5, 'Replies will be read at 1.5×.'],
      ['setSpeed', 3, 3, 'Replies will be read at 3×.'],
      ['setReadCap', 250.4, 250, 'Replies will be read aloud up to 250 characters, then stop.'],
      ['setReadCap', '4000', 4000, 'Replies will be read aloud up to 4000 characters, then stop.'],
      ['setSpeaker', '', null, 'No speaker is selected now, so replies will stay silent until one is chosen again.'],
      ['setSpeaker', null, null, 'No speaker is selected now, so replies will stay silent until one is chosen again.'],
    ];
    for (const [verb, value, stored, said] of table) {
      assert.deepEqual(judge(verb, value), { ok: true, verb, value: stored, said }, `${verb} ${value}`);
    }
  });

  test('choosing a speaker says when it will stay silent', () => {
    const heart = speakerById(HEART);
    assert.equal(judge('setSpeaker', HEART).said, `${heart.displayName} (sid ${heart.sid}) will read replies.`);
    const off = judge('setSpeaker', HEART, snap({ enabled: false, pkg: 'missing' })).said;
    assert.match(
      off,
      /will read replies\. Reply speech is switched OFF, so nothing will be spoken until the human turns "Read replies aloud" on — that switch is theirs, not yours\. The Kokoro voice package is missing, so replies stay silent until it is installed\.$/,
    );
    const unknown = judge('setSpeaker', 'heart');
    assert.equal(unknown.ok, false);
    assert.match(
      unknown.reason,
      /^"heart" is not a speaker on this machine\. There are 48; call voiceCapabilities\(\) and use an id from its `speakers` list\. The closest are: kokoro\.multi\.v1_0\.af_heart\.$/,
    );
    assert.doesNotMatch(judge('setSpeaker', 'zzz').reason, /closest/);
  });

  test('refusals in the order they are checked', () => {
    const table = [
      ['setSpeed', true, 'true is not a number. Pick exactly one of: 1, 1.25, 1.5, 1.75, 2, 2.5, 3.'],
      ['setReadCap', null, 'null is not a number. Give a whole number of characters from 1 to 4000.'],
      ['setSpeed', 1.3, '1.3 is not a speed this build offers. Pick exactly one of: 1, 1.25, 1.5, 1.75, 2, 2.5, 3.'],
      ['setVolume', 50, HUMAN_VERBS.setVolume + SETTABLE],
      ['removePackage', null, HUMAN_VERBS.removePackage + SETTABLE],
      ['setTone', 1, `There is no voice setting called "setTone".${SETTABLE}`],
    ];
    for (const [verb, value, reason] of table) assert.equal(judge(verb, value).reason, reason, verb);
    const zero = judge('setReadCap', 0).reason;
    assert.equal(
      zero,
      '0 is not a usable read cap. It is a whole number of characters from 1 to 4000. Zero is refused on purpose — a cap of nothing looks broken rather than set, and turning reply speech off is the control for that.',
    );
    assert.equal(judge('setVolume', 50).readAgain, true);
    assert.equal(judgeVoiceSetting('setSpeed', 1.5, { mounted: false }).reason, NOT_MOUNTED);
    assert.equal(
      judgeVoiceSetting('setSpeed', {}, { mounted: false }).reason,
      '{} is not a number. Pick exactly one of: 1, 1.25, 1.5, 1.75, 2, 2.5, 3.',
    );
    for (const sentence of Object.values(HUMAN_VERBS)) assert.doesNotMatch(sentence, /§|DO NOT GIVE/);
  });

  test('capabilities before and after the languages were read', () => {
    const before = capabilitiesFrom(snap());
    assert.equal(before.dictation.read, false);
    assert.match(before.dictation.reason, /have not been read yet\. This call started that read/);
    assert.equal(before.speakers.length, 48);
    assert.deepEqual(Object.keys(before.settings), ['setSpeaker', 'setSpeed', 'setReadCap']);
    assert.equal(before.speech.audible, true);
    const after = capabilitiesFrom(
      snap({
        pkg: 'missing',
        languages: {
          read: true,
          available: true,
          active: 'de',
          reason: '',
          languages: [
            { id: 'en', language: 'English', tag: 'en', size: '181 MB', state: 'installed', license: 'x' },
            { id: 'de', language: 'German', tag: 'de', size: '200 MB', state: 'missing' },
          ],
        },
      }),
    );
    assert.equal(after.dictation.listeningIn, 'de');
    assert.deepEqual(after.dictation.installed, [
      { id: 'en', language: 'English', tag: 'en', size: '181 MB', state: 'installed' },
    ]);
    assert.equal(after.dictation.offered.length, 2);
    assert.equal(after.speech.audible, false, 'not audible without the package');
  });
});

describe('voice settings choices', () => {
  test('device options keep ids unique and values the device names', () => {
    const list = {
      available: true,
      read: true,
      defaultName: 'HDA',
      devices: [{ name: 'system' }, { name: 'USB' }, { name: 'USB' }],
    };
    const { options, selectedId } = deviceOptions(list, 'USB');
    assert.deepEqual(
      options.map((o) => [o.id, o.value, o.label]),
      [
        ['system', '', 'System default — HDA'],
        ['device:system', 'system', 'system'],
        ['device:USB', 'USB', 'USB'],
        ['device:USB:2', 'USB', 'USB'],
      ],
    );
    assert.equal(new Set(options.map((o) => o.id)).size, options.length);
    assert.equal(selectedId, 'device:USB');
    const gone = deviceOptions({ devices: [] }, 'Blue Yeti');
    assert.deepEqual(gone.options.at(-1), {
      id: 'missing:Blue Yeti',
      value: 'Blue Yeti',
      label: 'Blue Yeti — not on this machine',
    });
    assert.equal(gone.selectedId, 'missing:Blue Yeti');
    assert.equal(deviceOptions({ devices: [] }, '').selectedId, 'system');
  });

  test('device hints, first rule that applies', () => {
    const words = { noLayer: 'N', reading: 'R', missing: (n) => `M:${n}`, none: 'E', usual: 'U' };
    const table = [
      [{ available: false }, '', 'N'],
      [{ available: false, reason: 'why' }, '', 'why'],
      [{ available: true, reason: 'broken', read: true }, '', 'broken'],
      [{ available: true, read: false }, '', 'R'],
      [{ available: true, read: true, devices: [{ name: 'A' }] }, 'B', 'M:B'],
      [{ available: true, read: true, devices: [] }, '', 'E'],
      [{ available: true, read: true, devices: [{ name: 'A' }] }, 'A', 'U'],
    ];
    for (const [list, chosen, want] of table) assert.equal(deviceHint(list, chosen, words), want);
  });

  test('number fields are cleaned as typed', () => {
    const gaps = [
      ['0.04', 0.5],
      ['12', 10],
      ['1.27', 1.3],
      ['', 0.5],
      ['abc', 0.5],
      ['2.5', 2.5],
    ];
    for (const [text, want] of gaps) assert.equal(gapFromField(text), want, `gap ${text}`);
    const caps = [
      ['0', 1],
      ['5000', 4000],
      ['', 1],
      ['250', 250],
      ['abc', 100],
    ];
    for (const [text, want] of caps) assert.equal(capFromField(text), want, `cap ${text}`);
  });

  test('a language row details line', () => {
    const d = languageDetails({
      language: 'French',
      size: '120 MB',
      files: 4,
      license: 'Apache-2.0',
      source: '',
      reason: 'Downloading now.',
    });
    assert.equal(d.text, '120 MB · 4 files · Apache-2.0\nDownloading now.');
    assert.equal(d.name, 'French — 120 MB · 4 files · Apache-2.0. Downloading now.');
  });
});
