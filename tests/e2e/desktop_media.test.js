// Stored media in the real window under Xvfb: a picture and a WebM clip stored through the
// bridge are shown, played and sought through the `vanasset` scheme.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  xvfbForCases,
  desktopEnv,
  freshBase,
  launch,
  pageDir,
  pageReports,
  screenshot,
  sleep,
  stop,
  waitForReport,
} from './desktop/harness.js';

describe('stored media in the window', () => {
  const xvfb = xvfbForCases();

  test('a stored picture shows and a stored WebM plays and seeks through vanasset', async () => {
    const base = freshBase();
    const page = path.join(base, 'page');
    fs.cpSync(pageDir('media'), page, { recursive: true });
    fs.mkdirSync(path.join(page, 'assets'));
    execFileSync('convert', ['-size', '200x150', 'gradient:red-blue', path.join(page, 'assets', 'picture.png')]);
    execFileSync('gst-launch-1.0', [
      '-q',
      'videotestsrc',
      'num-buffers=120',
      '!',
      'video/x-raw,width=320,height=240,framerate=30/1',
      '!',
      'vp8enc',
      'deadline=1',
      '!',
      'webmmux',
      '!',
      'filesink',
      `location=${path.join(page, 'assets', 'clip.webm')}`,
    ]);
    const run = launch(desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: page }));
    try {
      await waitForReport(base, 'done', 60000);
      const reports = pageReports(base);
      const one = (name) => reports.find((r) => r.name === name);
      assert.equal(one('failed'), undefined, JSON.stringify(reports));
      assert.deepEqual(one('stored'), { name: 'stored', picture: 'image', clip: 'video', clipMime: 'video/webm' });
      assert.match(one('picture').url, /^vanasset:\/\/localhost\/[0-9a-f]{64}$/);
      assert.deepEqual([one('picture').width, one('picture').height], [200, 150]);
      const clip = one('clip');
      assert.match(clip.url, /^http:\/\/127\.0\.0\.1:\d+\/TOKEN\/HEX$/);
      assert.deepEqual(
        { ...clip, url: undefined },
        { name: 'clip', url: undefined, played: true, duration: 4, seekedTo: 2 },
      );
      await sleep(300);
      screenshot(xvfb.display, 'desktop-media.png');
    } finally {
      stop(run);
    }
  });
});
