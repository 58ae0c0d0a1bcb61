// The voice package commands from the real page in Chromium through the page test host: the
// catalogue, a preview clip the page can decode and check, the bare-code refusals, and an install
// with no network (the package's hosts resolve to nothing) that ends on a network failure the
// catalogue keeps until the user acts.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { openBrowser } from './lib/browser.js';
import { startHost, waitFor } from './lib/page_host.js';

const invoke = (page, name, args) =>
  page.evaluate(
    async ([n, a]) => {
      try {
        return { value: await window.__VANTREL_BRIDGE__.invoke(n, a) };
      } catch (e) {
        return { refusal: e };
      }
    },
    [name, args],
  );

describe('voice package commands from the page', () => {
  let browser;
  let host;
  let page;
  let scratch;
  before(async () => {
    scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-voice-package-'));
    const table = path.join(scratch, 'no-network.json');
    fs.writeFileSync(table, JSON.stringify({ resolve: { 'github.com': [[]], 'huggingface.co': [[]] } }));
    browser = await openBrowser();
    host = await startHost({ env: { VANTREL_TEST_DOWNLOADS: table } });
    page = await browser.newPage();
    await page.goto(host.url);
    await waitFor(async () => (await host.state()).watch.beats, 10000, 'the first beat');
  });
  after(async () => {
    await page.close();
    await host.stop();
    await browser.close();
    fs.rmSync(scratch, { recursive: true, force: true });
  });

  test('the catalogue lists 48 voices of one package, none installed', async () => {
    const got = await invoke(page, 'voice_package_catalog', {});
    assert.equal(got.value.schemaVersion, 2);
    assert.equal(got.value.packageId, 'kokoro.multi.v1_0');
    assert.equal(got.value.voices.length, 48);
    for (const row of got.value.voices) {
      assert.equal(row.state, 'not_installed');
      assert.equal(row.downloadBytes, 349418188);
      assert.equal(row.installedBytes, null);
      assert.equal(row.preview.mediaType, 'audio/mpeg');
    }
    assert.equal(got.value.voices[0].displayName, 'Alloy — U.S. female');
  });

  test('a preview decodes to its length and digest in the page', async () => {
    const checked = await page.evaluate(async () => {
      const a = await window.__VANTREL_BRIDGE__.invoke('voice_package_preview', {
        voiceId: 'kokoro.multi.v1_0.zm_yunxi',
      });
      const bytes = Uint8Array.from(atob(a.dataBase64), (c) => c.charCodeAt(0));
      const digest = [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
        .map((b) => b.toString(16).padStart(2, '0'))
        .join('');
      return { answer: { ...a, dataBase64: undefined }, length: bytes.length, digest };
    });
    assert.equal(checked.answer.voiceId, 'kokoro.multi.v1_0.zm_yunxi');
    assert.equal(checked.answer.bytes, checked.length);
    assert.equal(checked.answer.sha256, checked.digest);
  });

  test('refusals are bare codes, and with no network an install ends on a network failure that stays', async () => {
    assert.deepEqual(await invoke(page, 'voice_package_preview', { voiceId: 'af_alloy' }), {
      refusal: 'voice_unknown',
    });
    assert.deepEqual(await invoke(page, 'voice_package_cancel', { voiceId: 'kokoro.multi.v1_0.af_alloy' }), {
      value: false,
    });
    await page.evaluate(() => {
      window.__progress = [];
      window.__VANTREL_BRIDGE__.listen('voice-package-progress', (e) => window.__progress.push(e.payload ?? e));
    });
    const started = await invoke(page, 'voice_package_download', { voiceId: 'kokoro.multi.v1_0.af_alloy' });
    assert.deepEqual(started.value, {
      accepted: true,
      voiceId: 'kokoro.multi.v1_0.af_alloy',
      packageId: 'kokoro.multi.v1_0',
      alreadyRunning: false,
    });
    const records = await waitFor(
      async () => {
        const got = await page.evaluate(() => window.__progress);
        return got.some((r) => r.terminal) ? got : null;
      },
      10000,
      'the terminal record',
    );
    assert.equal(records.length, 1);
    assert.equal(records[0].phase, 'error');
    assert.equal(records[0].errorCode, 'voice_package_network_failed');
    // The catalogue keeps the failure on every row, rather than going back to "not installed".
    const rows = (await invoke(page, 'voice_package_catalog', {})).value.voices;
    assert.equal(rows.length, 48);
    for (const r of rows) {
      assert.equal(r.state, 'error', r.voiceId);
      assert.equal(r.errorCode, 'voice_package_network_failed', r.voiceId);
    }
    assert.deepEqual(await invoke(page, 'voice_package_remove', { voiceId: 'kokoro.multi.v1_0.af_alloy' }), {
      value: { removed: false, voiceId: 'kokoro.multi.v1_0.af_alloy', packageId: 'kokoro.multi.v1_0' },
    });
  });
});
