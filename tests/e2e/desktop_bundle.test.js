// A bundle's round trip in the real window under Xvfb: one run writes a board with a picture, a
// clip and a PDF to the place the save dialog answers; a second run with a fresh data folder
// opens it, restores the media and shows the picture, the clip and the PDF again.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import {
  desktopEnv,
  freshBase,
  homeOf,
  launch,
  pageReports,
  screenshot,
  sleep,
  startXvfb,
  stop,
  waitForReport,
} from './desktop/harness.js';
import { bundlePage, dialogScript, makeMedia, storedBlobs } from './lib/bundle_page.js';

describe('bundles in the window', () => {
  let xvfb, work, media;
  before(async () => {
    xvfb = await startXvfb();
    work = freshBase();
    media = path.join(work, 'media');
    makeMedia(media);
  });
  after(() => xvfb.stop());

  async function runPage(mode, answers, shot) {
    const base = freshBase();
    const env = {
      VANTREL_TEST_PAGE_DIR: bundlePage(work, mode, media),
      VANTREL_TEST_DIALOGS: dialogScript(work, mode, answers),
    };
    const run = launch(desktopEnv(xvfb.display, base, env));
    try {
      await waitForReport(base, 'done', 60000);
      const byName = Object.fromEntries(pageReports(base).map((r) => [r.name, r]));
      assert.equal(byName.failed, undefined, JSON.stringify(byName.failed));
      if (shot) {
        await sleep(1500); // the PDF viewer draws after the page reports
        screenshot(xvfb.display, shot);
      }
      return { byName, blobs: storedBlobs(homeOf(base)) };
    } finally {
      stop(run);
    }
  }

  test('written by one run, read and restored by another with the same media', async () => {
    const file = path.join(work, 'Trip.vanbundle');
    const { byName: w } = await runPage('write', [file]);
    assert.equal(w.written.receipt.entries, 5);
    assert.equal(w.written.receipt.byteLength, fs.statSync(file).size);
    assert.match(execFileSync('unzip', ['-t', file], { encoding: 'utf8' }), /No errors detected/);

    const { byName: r, blobs } = await runPage('read', [file], 'desktop-bundle-restored.png');
    assert.deepEqual(r.restored.failed, []);
    assert.deepEqual(
      r.restored.restored,
      w.planned.assets.map((a) => a[0]),
    );
    assert.equal(r.restored.missing.length, 1);
    assert.deepEqual(r.shown, {
      name: 'shown',
      image: { width: 200, height: 150, sameBytes: true },
      video: { duration: 4, sameBytes: true },
      pdf: { sameBytes: true },
    });
    assert.equal(blobs.length, 3);
  });
});
