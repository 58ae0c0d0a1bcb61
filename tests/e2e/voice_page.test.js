// Voice in Chromium over the real voice controller, settings panel and voice blocks, with the
// native voice side played by the test: dictation into the assistant's composer (caret, typing
// over a partial, converse, a send mid-utterance), into a rich field, the Settings voice blocks
// (a language downloaded, cancelled, searched; the number fields; an unplugged microphone) and
// the agent's own voice settings.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openBrowser } from './lib/browser.js';
import { startFakeNative } from './lib/fake_native.js';
import { ARTIFACTS, sleep, waitFor } from './lib/common.js';

const PAGES = path.join(path.dirname(fileURLToPath(import.meta.url)), 'pages');
const SESSION = 501;

const LANGS = [
  ['en', 'English', 'en', ['english'], 190180941],
  ['fr', 'French', 'fr', ['français'], 125829120],
  ['de', 'German', 'de', ['deutsch'], 131072000],
  ['es', 'Spanish', 'es', ['español'], 120586240],
  ['zh', 'Chinese (Mandarin)', 'zh', ['中文', 'mandarin'], 167772160],
  ['zh-en', 'Chinese + English', 'zh-en', ['中文', 'bilingual'], 199229440],
  ['ko', 'Korean', 'ko', ['한국어'], 141557760],
];

describe('voice in Chromium', () => {
  let browser;
  let native;
  let page;
  const world = { installed: new Set(['en']), installing: null, running: false };
  const row = ([id, language, tag, aliases, bytes]) => ({
    id,
    language,
    tag,
    aliases,
    version: '1',
    revision: 'r',
    source: 'k2-fsa/sherpa-onnx',
    license: 'Apache-2.0',
    bytes,
    files: 4,
    installed: world.installed.has(id),
    state: world.installing === id ? 'installing' : world.installed.has(id) ? 'installed' : 'missing',
  });
  const ANSWERS = {
    dictation_start: () => ((world.running = true), { value: { ok: true } }),
    dictation_status: () => ({
      value: { session: SESSION, running: world.running, modelReady: true, downloading: false },
    }),
    dictation_stop: () => ((world.running = false), { value: { ok: true } }),
    dictation_language_catalog: () => ({ value: { active: 'en', held: 'en', languages: LANGS.map(row) } }),
    dictation_model_download: ({ args }) => ((world.installing = args.packId), { value: { accepted: true } }),
    dictation_model_cancel: () => ((world.installing = null), { value: { cancelled: true } }),
    input_devices: () => ({
      value: { devices: [{ name: 'Built-in Mic', isDefault: true }], defaultName: 'Built-in Mic' },
    }),
    output_devices: () => ({
      value: { devices: [{ name: 'Speakers', isDefault: true }], defaultName: 'Speakers', selectedName: null },
    }),
    voice_package_catalog: () => ({ value: { voices: [{ state: 'not_installed', progress: null }] } }),
    set_output_device: ({ args }) => ({
      value: { available: args.name !== 'USB Headset', selectedName: args.name || null, defaultName: 'Speakers' },
    }),
    speak_text: () => ({ value: { requestId: 7 } }),
    speech_stop: () => ({ value: { stopped: true } }),
  };

  before(async () => {
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    browser = await openBrowser();
    native = await startFakeNative({ testPages: PAGES, answer: (call) => ANSWERS[call.name]?.(call) });
    page = await browser.newPage();
    await page.setViewportSize({ width: 1280, height: 860 });
    await page.goto(new URL('__test/voice/index.html', native.url).href);
    await page.waitForFunction(() => window.ready === true);
    await waitFor(() => native.streams() > 0, 5000, 'the event stream');
  });
  after(async () => {
    await page?.close();
    await native?.close();
    await browser?.close();
  });

  const boxValue = () => page.evaluate(() => document.querySelector('.ai-input').value);
  const caret = () => page.evaluate(() => document.querySelector('.ai-input').selectionStart);
  const calls = (name) => native.calls.filter((c) => c.name === name);
  const state = (payload) =>
    native.emit('dictation_state', { running: true, microphoneOpen: true, error: null, notice: null, ...payload });
  const words = (kind, utterance, text) =>
    native.emit(kind === 'final' ? 'dictation_final' : 'dictation_partial', { session: SESSION, utterance, text });
  const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
  const listening = () => page.evaluate(() => window.t.dictation?.listening === true);

  async function startInComposer() {
    const before = calls('dictation_status').length;
    await page.evaluate(() => window.t.store.emit('dictation-toggle', {}));
    await waitFor(async () => calls('dictation_status').length > before, 5000, 'the session read');
    await settle();
    state({});
    await settle();
  }
  async function stopDictation() {
    await page.evaluate(() => window.t.store.emit('dictation-toggle', {}));
    await waitFor(() => calls('dictation_stop').length > 0, 5000, 'the stop');
    state({ running: false, microphoneOpen: false });
    await waitFor(async () => !(await listening()), 5000, 'the page session to end');
  }

  test('dictating into the composer keeps the caret, the typed text and the fence', async () => {
    await page.click('.ai-input');
    await page.keyboard.type('Hello world');
    for (let i = 0; i < 5; i++) await page.keyboard.press('ArrowLeft');
    await startInComposer();
    assert.equal(await listening(), true);
    const start = calls('dictation_start').at(-1).args;
    assert.deepEqual(start, { languageId: 'en', deviceName: null, holdModel: true });

    words('partial', 1, 'the');
    await settle();
    assert.equal(await boxValue(), 'Hello theworld');
    words('final', 1, 'there');
    await settle();
    assert.equal(await boxValue(), 'Hello there world');
    assert.equal(await caret(), 'Hello there '.length);

    // Typing while a partial shows: the words on screen become the user's and are no longer
    // revised; dictation goes on where the user typed.
    words('partial', 2, 'bananas');
    await settle();
    assert.equal(await boxValue(), 'Hello there bananasworld');
    await page.keyboard.type('X');
    assert.equal(await boxValue(), 'Hello there bananasXworld');
    words('final', 2, 'big');
    await settle();
    assert.equal(
      await boxValue(),
      'Hello there bananasXbig world',
      'the final does not replace the typed-over partial',
    );

    // Sent mid-utterance: the rest of that utterance never shows; the next one does.
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Delete');
    words('partial', 3, 'send the');
    await settle();
    await page.click('.ai-send');
    assert.equal(await boxValue(), '');
    words('partial', 3, 'send the report');
    words('final', 3, 'send the report.');
    await settle();
    assert.equal(await boxValue(), '', 'nothing of the sent utterance');
    words('partial', 4, 'next');
    await settle();
    assert.equal(await boxValue(), 'next');
    await stopDictation();
    assert.equal(await boxValue(), 'next ', 'the open partial is kept when the session ends');
    assert.deepEqual(await page.evaluate(() => window.t.sends), ['send the']);
    assert.equal(calls('speech_stop').length, 0, 'partials stop a reading only when one is under way');
  });

  test('converse sends after the quiet gap, never filler, and a microphone notice keeps listening', async () => {
    await page.evaluate(() => {
      window.t.sends.length = 0;
      document.querySelector('.ai-input').value = '';
      window.t.store.emit('voice-action', { verb: 'setMode', value: 'converse' });
    });
    await page.click('.ai-input');
    await startInComposer();
    const fallback =
      'The chosen microphone is not on this machine, so Built-in Mic is listening instead. Pick another in Settings.';
    state({ notice: fallback });
    await settle();
    assert.equal(await listening(), true, 'a notice does not end the session');
    const last = await page.evaluate(() => window.t.notices.at(-1));
    assert.deepEqual(last, { text: fallback, kind: 'ok' });

    words('final', 10, 'hmm.');
    await sleep(2200); // longer than the 1.5 s gap: filler alone is never sent
    assert.deepEqual(await page.evaluate(() => window.t.sends), []);
    await page.keyboard.press('Control+a');
    await page.keyboard.press('Delete');
    words('final', 11, 'Send the report.');
    await waitFor(async () => (await page.evaluate(() => window.t.sends)).length > 0, 5000, 'the converse send');
    assert.deepEqual(await page.evaluate(() => window.t.sends), ['Send the report.']);
    await stopDictation();
    await page.evaluate(() => window.t.store.emit('voice-action', { verb: 'setMode', value: 'dictate' }));
  });

  test('a rich field takes words before its caret and keeps an open partial at the end', async () => {
    await page.evaluate(() => {
      const note = document.getElementById('note');
      note.focus();
      const r = document.createRange();
      r.selectNodeContents(note);
      r.collapse(false);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
      window.t.store.emit('dictate-field', { el: note });
    });
    await waitFor(
      async () => (await page.evaluate(() => window.t.dictation?.id)) === 'note',
      5000,
      'dictation into the note',
    );
    state({});
    words('final', 20, 'spoken');
    words('partial', 21, 'still open');
    await settle();
    assert.equal(await page.evaluate(() => document.querySelector('#note .voice-partial').textContent), 'still open');
    // The caret is after the committed word, where the next ones go.
    const caretText = () =>
      page.evaluate(() => {
        const r = getSelection().getRangeAt(0);
        const before = document.createRange();
        before.selectNodeContents(document.getElementById('note'));
        before.setEnd(r.startContainer, r.startOffset);
        return before.toString();
      });
    assert.equal(await caretText(), 'Before spoken ');
    await page.evaluate(() =>
      window.t.store.emit('dictate-field', { el: document.getElementById('note'), stop: true }),
    );
    await waitFor(() => calls('dictation_stop').length > 1, 5000, 'the stop');
    state({ running: false, microphoneOpen: false });
    await waitFor(async () => !(await listening()), 5000, 'the end');
    assert.equal(await page.evaluate(() => document.getElementById('note').textContent), 'Before spoken still open ');
    assert.equal(await caretText(), 'Before spoken still open ');
    assert.equal(await page.evaluate(() => document.querySelectorAll('.voice-partial').length), 0);
  });

  // A one-line input that writes its value again on every input event, as a field that re-renders
  // from the board does: the dictated words land at the caret and the caret stays after them.
  test('a plain input takes words at its caret and keeps the caret after them', async () => {
    await page.evaluate(() => {
      const title = document.getElementById('title');
      // (Written anew through an empty value, so the browser puts the caret at the end.)
      title.addEventListener('input', () => {
        const v = title.value;
        title.value = '';
        title.value = v;
      });
      title.focus();
      title.setSelectionRange('Title '.length, 'Title '.length);
      window.t.store.emit('dictate-field', { el: title });
    });
    await waitFor(
      async () => (await page.evaluate(() => window.t.dictation?.id)) === 'title',
      5000,
      'dictation into the input',
    );
    state({});
    const field = () =>
      page.evaluate(() => {
        const title = document.getElementById('title');
        return [title.value, title.selectionStart];
      });
    words('partial', 30, 'spo');
    await settle();
    assert.deepEqual(await field(), ['Title sporest', 'Title spo'.length]);
    words('final', 30, 'spoken');
    await settle();
    assert.deepEqual(await field(), ['Title spoken rest', 'Title spoken '.length]);
    words('final', 31, 'words');
    await settle();
    assert.deepEqual(await field(), ['Title spoken words rest', 'Title spoken words '.length]);
    const stops = calls('dictation_stop').length;
    await page.evaluate(() =>
      window.t.store.emit('dictate-field', { el: document.getElementById('title'), stop: true }),
    );
    await waitFor(() => calls('dictation_stop').length > stops, 5000, 'the stop');
    state({ running: false, microphoneOpen: false });
    await waitFor(async () => !(await listening()), 5000, 'the end');
    assert.deepEqual(await field(), ['Title spoken words rest', 'Title spoken words '.length]);
  });

  test('Settings: languages downloaded, cancelled and searched; an unplugged microphone', async () => {
    await page.evaluate(() => window.t.store.emit('voice-action', { verb: 'setInputDevice', value: 'Blue Yeti' }));
    await page.evaluate(() => window.t.store.emit('settings-open', { section: 'general' }));
    const card = (tag) => `.pkg-lang[data-language="${tag}"]`;
    await page.waitForSelector(`${card('fr')} [data-chrome-key="language-install:fr"]`);
    assert.equal(await page.textContent(`${card('fr')} .btn-primary`), 'Download 120 MB');
    assert.equal(await page.textContent(`${card('en')} [data-chrome-key="language-use:en"]`), 'Dictating in this');
    assert.equal(await page.textContent(`${card('en')} .pkg-held`), 'cached');
    assert.equal(
      await page.textContent('.settings-mic .voice-select'),
      'Blue Yeti — not on this machine',
      'the unplugged microphone stays chosen',
    );
    assert.equal(
      await page.textContent('.settings-mic .voice-hint'),
      'Blue Yeti is not connected, so the system default listens instead. Pick another to change that.',
    );
    await page.screenshot({ path: path.join(ARTIFACTS, 'voice-settings-general.png') });

    // Download: the busy ring, then the installed row offers to dictate in it.
    await page.click(`${card('fr')} .btn-primary`);
    await page.waitForSelector(`${card('fr')}[data-state="installing"] .pkg-actions[data-busy] .busy-ring`);
    assert.equal(await page.textContent(`${card('fr')} [data-chrome-key="language-cancel:fr"]`), 'Cancel');
    assert.equal(calls('dictation_model_download').at(-1).args.packId, 'fr');
    world.installing = null;
    world.installed.add('fr');
    await page.waitForSelector(`${card('fr')} [data-chrome-key="language-use:fr"]`, { timeout: 8000 });
    assert.equal(await page.textContent(`${card('fr')} [data-chrome-key="language-use:fr"]`), 'Dictate in this');

    // Cancel: back to Download.
    await page.click(`${card('de')} .btn-primary`);
    await page.waitForSelector(`${card('de')} [data-chrome-key="language-cancel:de"]`);
    await page.click(`${card('de')} [data-chrome-key="language-cancel:de"]`);
    await page.waitForSelector(`${card('de')} [data-chrome-key="language-install:de"]`);
    assert.equal(await page.textContent(`${card('de')} .btn-primary`), 'Download 125 MB');

    // Search: typed with the keyboard; no key reaches the board.
    await page.click('[data-chrome-key="language-search"]');
    await page.keyboard.type('中文');
    const shown = () => page.evaluate(() => [...document.querySelectorAll('.pkg-lang')].map((c) => c.dataset.language));
    assert.deepEqual(await shown(), ['zh', 'zh-en']);
    await page.keyboard.type('zz');
    assert.equal(
      await page.textContent('.pkg-empty'),
      'No language matches “中文zz”. This build ships 7 in the sherpa engine it already uses.',
    );
    await page.fill('[data-chrome-key="language-search"]', '');
    assert.equal((await shown()).length, 7);
  });

  test('Settings: the quiet gap and the read cap are cleaned as typed', async () => {
    await page.evaluate(() => window.t.store.emit('settings-open', { section: 'assistant' }));
    const gap = '[data-chrome-key="settings-quiet-gap"]';
    await page.waitForSelector(gap);
    await page.click(gap, { clickCount: 3 });
    await page.keyboard.type('0.04');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue(gap), '0.5');
    await waitFor(
      async () => (await page.evaluate(() => window.t.store.doc.settings?.voiceSendGapSec)) === 0.5,
      5000,
      'the gap on the board',
    );

    await page.evaluate(() => window.t.store.emit('settings-open', { section: 'aivoice' }));
    const cap = 'input[aria-label="Read cap in characters"]';
    await page.waitForSelector(cap);
    await page.click(cap, { clickCount: 3 });
    await page.keyboard.type('0');
    await page.keyboard.press('Enter');
    assert.equal(await page.inputValue(cap), '1');
    await waitFor(
      async () => (await page.evaluate(() => window.t.store.doc.settings?.voiceReadMaxChars)) === 1,
      5000,
      'the cap on the board',
    );
    await page.screenshot({ path: path.join(ARTIFACTS, 'voice-settings-aivoice.png') });
  });

  test("the assistant panel's voice controls: microphone, mode, quiet gap, loudness, speaker, reading a reply", async () => {
    const panel = await browser.newPage();
    try {
      await panel.setViewportSize({ width: 1000, height: 700 });
      await panel.goto(new URL('__test/voice/index.html?panel', native.url).href);
      await panel.waitForFunction(() => window.ready === true);
      await waitFor(() => native.streams() > 1, 5000, "the second page's events");
      await panel.evaluate(() => window.t.store.emit('ai-open', {}));
      await panel.waitForSelector('.ai-panel:not([hidden]) .ai-mic');
      const titles = () =>
        panel.evaluate(() => ({
          mic: document.querySelector('.ai-mic').title,
          mode: document.querySelector('.ai-voice-mode').title,
          gap: document.querySelector('.ai-gap').hidden,
          volume: document.querySelector('.ai-volume').hidden,
        }));
      assert.equal(await panel.getAttribute('.ai-mic', 'aria-pressed'), 'false');
      assert.deepEqual(await titles(), {
        mic: 'Dictate into this box. The destination is Settings → Voice and dictation.',
        mode: 'Dictate: words land in the box. Press for Converse.',
        gap: true,
        volume: true,
      });
      await panel.click('.ai-voice-mode');
      await panel.waitForSelector('.ai-voice-mode[aria-pressed="true"]');
      assert.equal(await panel.textContent('.ai-voice-mode'), 'Converse');
      assert.deepEqual(await titles(), {
        mic: 'Dictate into this box, sending each time you pause. The destination is Settings → Voice and dictation.',
        mode: 'Converse: each pause sends. Press for Dictate.',
        gap: false,
        volume: true,
      });
      assert.equal(
        await panel.getAttribute('.ai-gap', 'title'),
        'Quiet gap: how long a pause counts as you having stopped talking.',
      );
      // The quiet gap is typed, kept within the voice module's limits and lands on the board.
      for (const [typed, kept] of [
        ['12', '10'],
        ['0.04', '0.5'],
        ['2.5', '2.5'],
      ]) {
        await panel.click('.ai-gap', { clickCount: 3 });
        await panel.keyboard.type(typed);
        await panel.keyboard.press('Tab');
        assert.equal(await panel.inputValue('.ai-gap'), kept, `typed ${typed}`);
      }
      await panel.waitForFunction(() => window.t.store.doc.settings?.voiceSendGapSec === 2.5);
      await panel.click('.ai-voice-mode');
      await panel.waitForSelector('.ai-voice-mode[aria-pressed="false"]');
      assert.equal((await titles()).gap, true, 'the gap box is for converse only');

      const starts = calls('dictation_status').length;
      await panel.click('.ai-mic');
      await waitFor(() => calls('dictation_status').length > starts, 5000, 'the session read');
      await panel.waitForSelector('.ai-mic.active[aria-pressed="true"]');
      assert.equal(await panel.getAttribute('.ai-mic', 'title'), 'Stop dictating into this box');
      state({});
      await panel.waitForFunction(() => {
        const v = window.t.states.at(-1);
        return v.listening && v.dictationLine && document.querySelector('.ai-input').placeholder === v.dictationLine;
      });
      words('final', 30, 'typed by voice');
      await panel.waitForFunction(() => document.querySelector('.ai-input').value === 'typed by voice ');
      const dictationStops = calls('dictation_stop').length;
      await panel.click('.ai-mic');
      await waitFor(() => calls('dictation_stop').length > dictationStops, 5000, 'the stop');
      state({ running: false, microphoneOpen: false });
      await panel.waitForSelector('.ai-mic[aria-pressed="false"]');
      await panel.evaluate(() => (document.querySelector('.ai-input').value = ''));

      // The speaker menu: the machine's speakers, and a chosen one that is gone.
      const speakerTitle = () => panel.getAttribute('.ai-speaker-menu', 'title');
      await panel.waitForFunction(
        () =>
          document.querySelector('.ai-speaker-menu').title === 'Speaker for spoken replies: System default — Speakers',
      );
      await panel.evaluate(() =>
        window.t.store.emit('voice-action', { verb: 'setOutputDevice', value: 'USB Headset' }),
      );
      await panel.waitForFunction(
        () =>
          document.querySelector('.ai-speaker-menu').title ===
          'Speaker for spoken replies: USB Headset — not on this machine',
      );
      await panel.click('.ai-speaker-menu');
      const rows = panel.locator('.menu-surface:not([hidden]) .menu-option');
      await rows.first().waitFor({ state: 'visible', timeout: 5000 });
      assert.deepEqual(await rows.allTextContents(), [
        'System default — Speakers',
        'Speakers',
        'USB Headset — not on this machine',
      ]);
      await rows.filter({ hasText: /^Speakers$/ }).click();
      await waitFor(() => calls('set_output_device').at(-1)?.args.name === 'Speakers', 5000, 'the speaker choice');
      assert.equal(await speakerTitle(), 'Speaker for spoken replies: Speakers');

      // A reply read aloud on request, and stopped.
      await panel.evaluate(async () => {
        window.t.store.emit('voice-action', { verb: 'setSpeaker', value: 'kokoro.multi.v1_0.af_alloy' });
        const bag = { seatId: 'claude' };
        window.t.store.emit('ai-seat-connect', bag);
        await bag.result;
      });
      assert.equal(await panel.locator('.ai-row[data-kind="mark"] .ai-read').count(), 0, 'never on marks');
      await panel.click('.ai-input');
      await panel.keyboard.type('read me');
      await panel.keyboard.press('Enter');
      const read = '.ai-row[data-kind="turn"] .ai-read';
      await panel.waitForSelector(`${read}[title="Read this reply aloud"]`);
      await panel.click(read);
      await waitFor(() => calls('speak_text').length > 0, 5000, 'the reading');
      assert.equal(calls('speak_text').at(-1).args.request.text, 'Heard: read me.', 'the reply, shaped for speech');
      await panel.waitForSelector(`${read}[title="Stop reading this reply"]`);
      await panel.screenshot({ path: path.join(ARTIFACTS, 'voice-ai-panel-reading.png') });
      const stops = calls('speech_stop').length;
      await panel.click(read);
      await waitFor(() => calls('speech_stop').length > stops, 5000, 'the stop');
      await panel.waitForSelector(`${read}[title="Read this reply aloud"]`);

      // Loudness: a slider while replies are spoken, in steps of 5.
      await panel.evaluate(() => window.t.store.emit('voice-action', { verb: 'setEnabled', value: true }));
      await panel.waitForSelector('.ai-volume:not([hidden])');
      assert.deepEqual(
        await panel.evaluate(() => {
          const v = document.querySelector('.ai-volume');
          return [v.min, v.max, v.step, v.value];
        }),
        ['0', '100', '5', '85'],
      );
      await panel.focus('.ai-volume');
      await panel.keyboard.press('ArrowLeft');
      await panel.waitForFunction(() => window.t.states.at(-1)?.prefs.volume === 80);
      await panel.screenshot({ path: path.join(ARTIFACTS, 'voice-ai-panel.png') });
    } finally {
      await panel.close();
    }
  });

  test("an agent changes its own voice settings and not the human's", async () => {
    const got = await page.evaluate(async () => {
      const v = await import('/src/voice/index.js');
      return {
        volume: v.applyVoiceSetting('setVolume', 50),
        speed: v.applyVoiceSetting('setSpeed', '1.5'),
        cap: v.applyVoiceSetting('setReadCap', 0),
        caps: v.voiceCapabilities(),
      };
    });
    assert.equal(got.volume.ok, false);
    assert.match(
      got.volume.reason,
      /^Loudness is the human's control.*The voice settings you can change are setSpeaker, setSpeed, setReadCap/,
    );
    assert.deepEqual(got.speed, { ok: true, verb: 'setSpeed', value: 1.5, said: 'Replies will be read at 1.5×.' });
    assert.match(got.cap.reason, /^0 is not a usable read cap\./);
    assert.equal(got.caps.dictation.read, true, 'the languages were read when Settings opened');
    assert.equal(got.caps.speech.speed, 1.5);
    assert.equal(got.caps.dictation.installed.map((r) => r.id).join(), 'en,fr');
  });
});
