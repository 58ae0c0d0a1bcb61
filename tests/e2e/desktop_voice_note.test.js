// A voice note in the real window (WebKitGTK under Xvfb) with the real pointer: ALSA's file
// device is the microphone (a tone read at the pace it was spoken) and the speaker (written to
// nothing). The card's seat button records for three seconds; the card then shows 0:03, and the
// same button plays the clip through the engine's own media pipeline.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  focusedWindow,
  ARTIFACTS,
  desktopEnv,
  freshBase,
  launch,
  pageReports,
  sleep,
  stop,
  waitFor,
  x,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';
import { alsaFileDevices } from './lib/voice_fixtures.js';

const xvfb = xvfbForCases();

test('recorded for three seconds with the pointer, the card shows 0:03 and plays', { timeout: 240000 }, async () => {
  const base = freshBase();
  const dir = testPageDir('voice-note-window');
  const run = launch(
    desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: dir, ALSA_CONFIG_PATH: alsaFileDevices(base) }),
  );
  fs.mkdirSync(ARTIFACTS, { recursive: true });
  try {
    // Every report the page made, in order, is looked at once: a loaded machine may poll the log
    // only after the card has shown a state and moved on, and the clock may step past a second.
    let read = 0;
    const next = (ok, what, ms = 15000) =>
      waitFor(
        () => {
          const reports = pageReports(base).filter((r) => r.name === 'voice');
          if (reports.length < read) read = 0; // the log started afresh
          for (; read < reports.length; read++) if (ok(reports[read])) return reports[read++];
          return null;
        },
        ms,
        what,
      );
    const seconds = (r) => {
      const m = /^(\d+):(\d\d)$/.exec(r.time);
      return m ? Number(m[1]) * 60 + Number(m[2]) : -1;
    };
    const win = await focusedWindow(xvfb.display, 30000);
    const press = (box) => win.click(box);
    const picture = (name) => x(xvfb.display, 'import', ['-window', win.id, path.join(ARTIFACTS, name)]);

    const empty = await next((r) => r.seat && r.label === 'Record', 'the empty voice card', 60000);
    await sleep(300);
    picture('desktop-voice-note-empty.png');
    press(empty.seat);
    const live = await next((r) => r.label === 'Stop and keep this recording', 'recording');
    await next((r) => r.label === live.label && seconds(r) >= 1, 'recording under way', 20000);
    picture('desktop-voice-note-recording.png');
    // Stopped as soon as the clock reads three seconds, so the clip lasts 3.x s.
    await next((r) => r.label === live.label && seconds(r) >= 3, 'three seconds on the clock', 20000);
    press(live.seat);
    const kept = await next((r) => r.ref && r.label === 'Play', 'the clip on the card', 20000);
    // The press lands when the machine gets to it; the card must show the length the clip has.
    assert.ok(kept.ms >= 3000 && kept.ms < 6000, `the clip lasts ${kept.ms} ms`);
    assert.match(kept.time, new RegExp(`0:0${Math.floor(kept.ms / 1000)}$`));
    assert.match(kept.title, /^Voice note \d/);
    assert.equal(kept.failed, '');
    picture('desktop-voice-note-kept.png');

    press(kept.seat);
    const playing = await next((r) => r.at >= 0.5 && !r.paused, 'the clip playing in the window', 20000);
    assert.equal(playing.label, 'Pause');
    assert.equal(playing.failed, '');
    picture('desktop-voice-note-playing.png');
    await next((r) => r.paused && r.at >= 2.9, 'the clip played to its end', 20000);
  } finally {
    await stop(run);
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
