// A bundle's round trip in Chromium through the page test host: the page writes a board with a
// picture, a clip and a PDF to the place the save dialog answers, then a second host with a
// fresh data folder opens it, restores the media and shows the board's media again. A hostile
// bundle is refused and stores nothing.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openBrowser } from './lib/browser.js';
import { startHost, waitFor, readShellLog } from './lib/page_host.js';
import { bundlePage, dialogScript, hostileBundle, makeMedia, storedBlobs } from './lib/bundle_page.js';
import { ARTIFACTS } from './lib/common.js';

const short = (ref) => ref.slice(7, 19);
const refOf = (file) => `sha256:${crypto.createHash('sha256').update(fs.readFileSync(file)).digest('hex')}`;

describe('bundles through the page host', () => {
  let browser, base, media;
  before(async () => {
    browser = await openBrowser();
    base = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-bundle-'));
    media = path.join(base, 'media');
    makeMedia(media);
  });
  after(async () => {
    await browser.close();
    fs.rmSync(base, { recursive: true, force: true });
  });

  // Runs one mode of the test page in its own host and answers its reports by name.
  async function runPage(mode, answers, shot) {
    const host = await startHost({
      pageDir: bundlePage(base, mode, media),
      env: { VANTREL_TEST_DIALOGS: dialogScript(base, mode, answers) },
    });
    const page = await browser.newPage();
    try {
      await page.goto(host.url);
      const reports = () =>
        readShellLog(host.home)
          .filter((r) => r.step === 'page-e2e')
          .map((r) => JSON.parse(r.detail));
      await waitFor(() => reports().find((r) => r.name === 'done'), 60000, `the ${mode} page`);
      if (shot) {
        fs.mkdirSync(ARTIFACTS, { recursive: true });
        await page.screenshot({ path: path.join(ARTIFACTS, shot) });
      }
      const byName = Object.fromEntries(reports().map((r) => [r.name, r]));
      assert.equal(byName.failed, undefined, `${JSON.stringify(byName.failed)}\n${page.consoleLines.join('\n')}`);
      return { byName, blobs: storedBlobs(host.home) };
    } finally {
      await page.close();
      await host.stop();
    }
  }

  test('written on one machine, read and restored on another with the same media', async () => {
    const file = path.join(base, 'Trip.vanbundle');
    const { byName: w } = await runPage('write', [file]);
    const gone = `sha256:${'0'.repeat(64)}`;
    assert.deepEqual(w.written.receipt, { path: file, byteLength: fs.statSync(file).size, entries: 5, missing: [] });
    // The picture is stored stripped of its metadata; the clip and the PDF as they are.
    assert.deepEqual(
      w.planned.assets.map((a) => a.slice(1)),
      [
        ['image', 'image/png'],
        ['video', 'video/webm'],
        ['pdf', 'application/pdf'],
      ],
    );
    assert.deepEqual(
      w.planned.assets.slice(1).map((a) => a[0]),
      ['clip.webm', 'doc.pdf'].map((f) => short(refOf(path.join(media, f)))),
    );
    assert.deepEqual(w.planned.missing, [short(gone)]);
    assert.match(execFileSync('unzip', ['-t', file], { encoding: 'utf8' }), /No errors detected in compressed data/);
    const listed = execFileSync('unzip', ['-Z1', file], { encoding: 'utf8' }).trim().split('\n');
    assert.deepEqual(
      listed.map((n) => n.slice(0, 18)),
      ['manifest.json', 'board.json', ...w.planned.assets.map((a) => `media/${a[0]}`)],
    );
    const refs = listed.slice(2).map((n) => `sha256:${n.slice(6)}`);

    const { byName: r, blobs } = await runPage('read', [file], 'bundle-restored-chromium.png');
    assert.deepEqual(r.restored.failed, []);
    assert.deepEqual(r.restored.restored, refs.map(short));
    assert.deepEqual(r.restored.missing, [[short(gone), 'the machine that wrote the bundle did not have it']]);
    assert.deepEqual(r.shown.image, { width: 200, height: 150, sameBytes: true });
    assert.deepEqual(r.shown.video, { duration: 4, sameBytes: true });
    assert.equal(r.shown.pdf.sameBytes, true);
    assert.deepEqual(blobs.sort(), refs.map((x) => x.slice(7)).sort());
  });

  test('a hostile bundle is refused with its sentence and nothing is stored', async () => {
    const file = path.join(base, 'hostile.vanbundle');
    hostileBundle(file);
    const { byName, blobs } = await runPage('hostile', [file, file]);
    const sentence = '"media/../x" is not a name a bundle may carry, so nothing was read.';
    assert.deepEqual({ ...byName.refused, name: undefined }, { name: undefined, head: sentence, restore: sentence });
    assert.deepEqual(blobs, []);
  });
});
