// Voice in Chromium through the page test host, on the real native recorder, store, transcriber,
// MP3 encoder and reader: ALSA's file device is the microphone (a tone read at the pace it was
// spoken) and the speaker, the scripted recogniser hears a word per 0.4 s of speech, the scripted
// synthesiser reads, and a fixture English model and voice package stand installed. A voice card
// made from the card menu records from its seat button, plays, is transcribed twice into its
// Content, exported to Downloads, and deleted after the confirmation; Ctrl+Z puts the clip back.
// A Markdown reply is shaped, capped and read by the native reader under the preferences.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { waitFor } from './lib/page_host.js';
import { hideIntro, throughPicker } from './lib/picker.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';
import { alsaFileDevices, voiceFixtures } from './lib/voice_fixtures.js';

const T = { timeout: 180000 };

describe('voice in Chromium', () => {
  let run, browser, host, page, scratch, home;
  const errors = [];
  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-voice-notes-'));
    home = path.join(scratch, 'home');
    fs.mkdirSync(path.join(home, 'Downloads'), { recursive: true });
    const fixtures = voiceFixtures(scratch);
    run = await openHostAndBrowser({
      env: {
        ALSA_CONFIG_PATH: alsaFileDevices(scratch),
        VANTREL_TEST_SPEECH: 'fake',
        VANTREL_TEST_VOICE_DATA: fixtures.data,
        HOME: home,
      },
    });
    ({ browser, host } = run);
    fixtures.install(host.base);
    page = await browser.newPage();
    page.on('pageerror', (e) => errors.push(e.message));
    await page.setViewportSize({ width: 1360, height: 880 });
    await hideIntro(page);
    await page.goto(host.url);
    await throughPicker(page, { create: 'Voice notes' });
  });
  after(async () => {
    await run?.close();
    if (scratch) fs.rmSync(scratch, { recursive: true, force: true });
  });

  const cardOf = (id) =>
    page.evaluate((i) => {
      const { store, renderer } = globalThis.vantrel;
      renderer.drawNow();
      const n = store.doc.nodes[i];
      const el = renderer.nodeElement(i);
      return n
        ? {
            text: n.text,
            body: n.body,
            transcribed: n.transcribed,
            payload: n.payload,
            time: el?.querySelector('.media-time')?.textContent ?? null,
            seat: el?.querySelector('.media-seat')?.getAttribute('aria-label') ?? null,
            problem: el?.querySelector('.media-problem')?.textContent ?? '',
          }
        : null;
    }, id);

  async function press(id, selector) {
    const box = await waitFor(
      () =>
        page.evaluate(
          ([i, s]) => {
            const b = globalThis.vantrel.renderer.nodeElement(i)?.querySelector(s);
            if (!b || b.disabled) return null;
            const r = b.getBoundingClientRect();
            return r.width > 0 ? { x: r.left + r.width / 2, y: r.top + r.height / 2 } : null;
          },
          [id, selector],
        ),
      10000,
      `the button ${selector}`,
    );
    await page.mouse.click(box.x, box.y);
  }

  async function pickRow(label, level) {
    const box = await waitFor(
      () =>
        page.evaluate(
          ([l, lv]) => {
            const f = [...document.querySelectorAll('.menu-flyout')].at(lv);
            const row = f && [...f.querySelectorAll('.menu-option')].find((o) => o.textContent.trim().startsWith(l));
            if (!row) return null;
            const r = row.getBoundingClientRect();
            return { x: r.left + 24, y: r.top + r.height / 2 };
          },
          [label, level],
        ),
      5000,
      `the menu row "${label}"`,
    );
    await page.mouse.click(box.x, box.y);
  }

  const notices = () =>
    page.evaluate(() => [...document.querySelectorAll('[data-notice]')].map((n) => n.textContent.trim()));

  test('recorded from the card menu, played, transcribed twice, exported, deleted and undone', T, async () => {
    // The card menu's "Add child of Type ▸ Voice note" makes an empty voice card.
    const root = await page.evaluate(() => {
      const { store, renderer } = globalThis.vantrel;
      const id = store.doc.roots[0];
      const n = store.doc.nodes[id];
      renderer.setCamera({ x: 300 - n.x, y: 200 - n.y, scale: 1 });
      renderer.drawNow();
      return id;
    });
    const rootBox = await page.evaluate((i) => {
      const r = globalThis.vantrel.renderer.nodeElement(i).getBoundingClientRect();
      return { x: r.left + 20, y: r.top + r.height / 2 };
    }, root);
    await page.mouse.click(rootBox.x, rootBox.y, { button: 'right' });
    await pickRow('Add child of Type', 0);
    await pickRow('Voice note', 1);
    const id = await waitFor(
      () => page.evaluate(() => Object.values(globalThis.vantrel.store.doc.nodes).find((n) => n.type === 'voice')?.id),
      5000,
      'the voice card',
    );
    await page.evaluate((i) => {
      const { store, renderer } = globalThis.vantrel;
      const n = store.doc.nodes[i];
      renderer.setCamera({ x: 400 - n.x, y: 300 - n.y, scale: 1 });
      renderer.drawNow();
    }, id);
    assert.equal((await cardOf(id)).seat, 'Record');

    // Record: the seat becomes the stop button and the clock counts; three seconds later stop.
    await press(id, '.media-seat');
    await waitFor(async () => (await cardOf(id)).seat === 'Stop and keep this recording', 5000, 'recording');
    const elapsed = async (ms) => {
      const s = await host.call('clip_record_status', {});
      return s.value?.recording === true && s.value.elapsedMs >= ms;
    };
    await waitFor(() => elapsed(1500), 15000, 'recording under way');
    await page.screenshot({ path: path.join(ARTIFACTS, 'voice-note-recording.png') });
    // Stopped as soon as three seconds are in, so the clip lasts 3.x s.
    await waitFor(() => elapsed(3000), 15000, 'three seconds recorded');
    await press(id, '.media-seat');
    const recorded = await waitFor(
      async () => {
        const c = await cardOf(id);
        return c.payload.assetRef && c;
      },
      15000,
      'the clip on the card',
    );
    assert.match(recorded.text, /^Voice note \d/);
    assert.equal(recorded.payload.mime, 'audio/wav');
    // The press lands when the machine gets to it; the card must show the length the clip has.
    const seconds = Math.floor(recorded.payload.durationMs / 1000);
    assert.ok(recorded.payload.durationMs >= 3000 && seconds <= 5, recorded.payload.durationMs);
    await waitFor(async () => (await cardOf(id)).time?.endsWith(`0:0${seconds}`), 10000, 'the length shown');

    // Play: the seat plays the stored clip.
    await waitFor(async () => (await cardOf(id)).seat === 'Play', 5000, 'the play seat');
    await press(id, '.media-seat');
    await waitFor(
      () =>
        page.evaluate((i) => globalThis.vantrel.renderer.nodeElement(i).querySelector('audio').currentTime > 0.3, id),
      10000,
      'the clip playing',
    ).catch(async (e) => {
      const state = await page.evaluate((i) => {
        const a = globalThis.vantrel.renderer.nodeElement(i)?.querySelector('audio');
        return (
          a && {
            src: a.getAttribute('src'),
            paused: a.paused,
            ready: a.readyState,
            net: a.networkState,
            error: a.error?.code,
            at: a.currentTime,
          }
        );
      }, id);
      throw new Error(`${e.message}; the element ${JSON.stringify(state)}`);
    });
    await page.screenshot({ path: path.join(ARTIFACTS, 'voice-note-playing.png') });
    await page.evaluate((i) => globalThis.vantrel.renderer.nodeElement(i).querySelector('audio').pause(), id);

    await page.evaluate(() => {
      globalThis.__seenNotices = [];
      globalThis.vantrel.store.on('notice', (n) => globalThis.__seenNotices.push(n));
    });
    // Transcribe twice: both texts in Content with the rule between; the payload keeps the latest.
    for (let round = 1; round <= 2; round++) {
      await press(id, '[data-action="transcribe"]');
      await waitFor(
        async () =>
          (await cardOf(id)).payload.transcript && (await cardOf(id)).body.split('— Transcribed —').length === round,
        30000,
        `transcript ${round}`,
      ).catch(async (e) => {
        await page.screenshot({ path: path.join(ARTIFACTS, 'voice-note-transcribe-failed.png') });
        const card = await cardOf(id);
        const direct = await host.call('clip_transcribe', { assetRef: card.payload.assetRef });
        const seen = await page.evaluate(() => globalThis.__seenNotices ?? []);
        throw new Error(`${e.message}; notices ${JSON.stringify(seen)}; direct ${JSON.stringify(direct)}`);
      });
    }
    const heard = await cardOf(id);
    const [first, second] = heard.body.split('\n\n— Transcribed —\n\n');
    assert.match(first, /^Alpha bravo charlie/);
    assert.equal(first, second);
    assert.equal(heard.payload.transcript, second);
    assert.equal(heard.transcribed, true);

    // Export: "Encoded to {path}" and the MP3 in Downloads.
    await press(id, '[data-action="export"]');
    const said = await waitFor(
      async () => (await notices()).find((t) => t.startsWith('Encoded to ')),
      30000,
      'the export notice',
    );
    const written = /^Encoded to (.+?\.mp3)/.exec(said)[1];
    assert.equal(path.dirname(written), path.join(home, 'Downloads'));
    assert.equal(
      fs.readFileSync(written).subarray(0, 3).toString('latin1') === 'ID3' || fs.readFileSync(written)[0] === 0xff,
      true,
    );

    // Delete: the confirmation names the length and the undo key; yes takes the clip off.
    await press(id, '[data-action="trash"]');
    const dialog = await waitFor(
      () =>
        page.evaluate(() => {
          const d = [...document.querySelectorAll('.modal-back')].find((m) =>
            m.textContent.includes('Delete this recording?'),
          );
          return d ? d.textContent : null;
        }),
      5000,
      'the confirmation',
    );
    assert.match(
      dialog,
      /0:0\d of audio comes off "Voice note [^"]+"\. The note and anything written in its Content stay\. Ctrl\+Z puts the audio back\./,
    );
    await page.screenshot({ path: path.join(ARTIFACTS, 'voice-note-delete-confirm.png') });
    await page.click('.modal-back button:has-text("OK")');
    await waitFor(async () => (await cardOf(id)).payload.assetRef === '', 5000, 'the clip taken off');
    const kept = await cardOf(id);
    assert.equal(kept.body, heard.body);
    assert.equal(kept.seat, 'Record');

    // Ctrl+Z puts the clip back, and the card plays it again.
    await page.keyboard.press('Control+z');
    await waitFor(async () => (await cardOf(id)).payload.assetRef === recorded.payload.assetRef, 5000, 'the clip back');
    await waitFor(async () => (await cardOf(id)).seat === 'Play', 5000, 'the play seat again');
    await page.screenshot({ path: path.join(ARTIFACTS, 'voice-note-undone.png') });
    assert.deepEqual(errors, []);
  });

  test("a press on Play before the clip's address has come plays the clip when it comes", T, async () => {
    await page.evaluate(async () => {
      const { createTransport } = await import('/src/media/media-transport.js');
      const audio = document.createElement('audio');
      // As after a clip taken off and put back: the element has had an address before.
      audio.src = 'data:audio/wav;base64,';
      await new Promise((r) => setTimeout(r, 300));
      audio.removeAttribute('src');
      const t = createTransport({ media: audio, durationMs: 1000 });
      t.root.id = 'early-press';
      Object.assign(t.root.style, { position: 'fixed', left: '20px', top: '20px', zIndex: 99999 });
      document.body.append(audio, t.root);
      globalThis.__earlyPress = audio;
    });
    const seat = page.locator('#early-press .media-seat');
    await seat.click();
    assert.equal(await seat.getAttribute('aria-label'), 'Pause');
    // Two seconds of quiet, 8 kHz mono 16-bit, as the clip's address.
    await page.evaluate(() => {
      const n = 16000;
      const b = new DataView(new ArrayBuffer(44 + n * 2));
      const text = (at, s) => [...s].forEach((c, i) => b.setUint8(at + i, c.charCodeAt(0)));
      text(0, 'RIFF');
      b.setUint32(4, 36 + n * 2, true);
      text(8, 'WAVEfmt ');
      b.setUint32(16, 16, true);
      b.setUint16(20, 1, true);
      b.setUint16(22, 1, true);
      b.setUint32(24, 8000, true);
      b.setUint32(28, 16000, true);
      b.setUint16(32, 2, true);
      b.setUint16(34, 16, true);
      text(36, 'data');
      b.setUint32(40, n * 2, true);
      globalThis.__earlyPress.src = URL.createObjectURL(new Blob([b.buffer], { type: 'audio/wav' }));
    });
    await waitFor(
      () => page.evaluate(() => globalThis.__earlyPress.currentTime > 0.2),
      10000,
      'the early press played',
    );
    assert.equal(await seat.getAttribute('aria-label'), 'Pause');
    await page.evaluate(() => {
      globalThis.__earlyPress.pause();
      document.getElementById('early-press').remove();
      globalThis.__earlyPress.remove();
    });
  });

  test("the assistant's reply is read by the native reader once reply speech is on", T, async () => {
    const got = await page.evaluate(async () => {
      const { store } = globalThis.vantrel;
      // The bridge is frozen: what reaches the native reader is seen in its states.
      const bridge = window.__VANTREL_BRIDGE__;
      const states = [];
      bridge.listen('speech_state', (e) => states.push(e.payload ?? e));
      const reply =
        '## Plan\n- [x] write the **notes**\n```js\nconst a = 1;\n```\nSee [the board](https://x.y/b) soon. Then rest for a long while.';
      const settle = () => new Promise((r) => setTimeout(r, 600));
      // Reply speech is off until the user turns it on: this reply is not read.
      store.emit('ai-reply', { turnId: 't1', state: 'answered', text: reply });
      await settle();
      const before = states.length;
      store.emit('voice-action', { verb: 'setSpeaker', value: 'kokoro.multi.v1_0.af_alloy' });
      store.emit('voice-action', { verb: 'setSpeed', value: 1.5 });
      store.emit('voice-action', { verb: 'setVolume', value: 80 });
      store.emit('voice-action', { verb: 'setEnabled', value: true });
      store.emit('ai-reply', { turnId: 't2', state: 'answered', text: reply });
      const end = Date.now() + 20000;
      while (!states.some((s) => ['finished', 'error'].includes(s.phase)) && Date.now() < end) await settle();
      return { before, phases: states.map((s) => s.phase), states };
    });
    assert.equal(got.before, 0, 'a reply is not read while reply speech is off');
    assert.deepEqual(got.phases, ['preparing', 'playing', 'finished'], JSON.stringify(got.states));
    assert.equal(got.states[1].actualVoiceId, 'kokoro.multi.v1_0.af_alloy');
    assert.deepEqual(errors, []);
  });
});
