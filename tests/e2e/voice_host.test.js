// Voice in the real page against the real native voice commands of the test build (page test
// host): Settings reads the dictation languages, a published fixture language is downloaded
// from a loopback HTTPS host and removed again, a download is cancelled, and the voice package
// shows as not installed. The languages' files are small fixtures with their digests.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { spawn, execFileSync } from 'node:child_process';
import { openBoard } from './lib/picker.js';
import { waitFor, ROOT } from './lib/page_host.js';
import { openHostAndBrowser } from './lib/host_browser.js';
import { ARTIFACTS } from './lib/common.js';

const FR = 'sherpa-zipformer-fr-streaming-2023-04-14';
const DE = 'sherpa-zipformer-de-kroko-2025-08-06';

// Four small files standing in for a language, served by tests/fakes/model_server.js.
function fixtureHost() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-voice-fixture-'));
  const files = [
    ['encoder-test.onnx', 96000],
    ['decoder-test.onnx', 48000],
    ['joiner-test.onnx', 24000],
    ['tokens.txt', 300],
  ].map(([name, size], k) => {
    const bytes = crypto.createHash('sha256').update(`fixture ${k}`).digest();
    const body = Buffer.alloc(size, bytes);
    fs.writeFileSync(path.join(dir, name), body);
    return { name, size, sha256: crypto.createHash('sha256').update(body).digest('hex') };
  });
  execFileSync(
    'openssl',
    [
      'req',
      '-x509',
      '-newkey',
      'rsa:2048',
      '-nodes',
      '-days',
      '2',
      '-subj',
      '/CN=127.0.0.1',
      '-addext',
      'subjectAltName=IP:127.0.0.1',
      '-keyout',
      path.join(dir, 'key.pem'),
      '-out',
      path.join(dir, 'cert.pem'),
    ],
    { stdio: 'ignore' },
  );
  const proc = spawn(
    'node',
    [path.join(ROOT, 'tests/fakes/model_server.js'), path.join(dir, 'key.pem'), path.join(dir, 'cert.pem'), dir],
    {
      stdio: ['pipe', 'pipe', 'ignore'],
    },
  );
  const ports = new Promise((resolve) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      if (out.includes('\n')) resolve(JSON.parse(out.split('\n')[0]));
    });
  });
  return {
    dir,
    async env() {
      const { https } = await ports;
      const prefix = (how) => `https://127.0.0.1:${https}/${how}/`;
      const voiceData = path.join(dir, 'voice-data.json');
      fs.writeFileSync(
        voiceData,
        JSON.stringify({
          languages: [
            { id: FR, addressPrefix: prefix('slow'), files },
            { id: DE, addressPrefix: prefix('stall'), files },
          ],
        }),
      );
      const downloads = path.join(dir, 'downloads.json');
      fs.writeFileSync(
        downloads,
        JSON.stringify({ public: ['127.0.0.1'], caFile: path.join(dir, 'cert.pem'), readMs: 3000 }),
      );
      return { VANTREL_TEST_VOICE_DATA: voiceData, VANTREL_TEST_DOWNLOADS: downloads };
    },
    stop() {
      proc.stdin.end();
      proc.kill('SIGTERM');
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

describe('voice settings against the native voice commands', () => {
  let fixture, run, page;
  before(async () => {
    fixture = fixtureHost();
    run = await openHostAndBrowser({ env: await fixture.env() });
    page = await run.browser.newPage();
    await page.setViewportSize({ width: 1360, height: 900 });
    await openBoard(page, run.host.url);
    await waitFor(() => page.evaluate(() => Boolean(globalThis.vantrel?.voice)), 15000, 'the voice controller');
  });
  after(async () => {
    await page?.close();
    await run?.close();
    fixture?.stop();
  });

  const card = (tag) => `.pkg-lang[data-language="${tag}"]`;

  test('a language is downloaded, used and removed; another is cancelled', { timeout: 90000 }, async () => {
    assert.equal(await page.evaluate(() => globalThis.vantrel.voice.stack), 'native');
    await page.click('[data-chrome-key="menu-settings"]');
    await page.waitForSelector(`${card('fr')} [data-chrome-key="language-install:fr"]`, { timeout: 15000 });
    assert.equal(await page.textContent(`${card('fr')} .btn-primary`), 'Download 0 MB');
    assert.equal((await page.$$('.pkg-lang')).length, 7);

    await page.click(`${card('fr')} .btn-primary`);
    await page.waitForSelector(`${card('fr')} .pkg-actions[data-busy] .busy-ring`, { timeout: 10000 });
    await page.waitForSelector(`${card('fr')} [data-chrome-key="language-use:fr"]`, { timeout: 30000 });
    assert.equal(await page.textContent(`${card('fr')} [data-chrome-key="language-use:fr"]`), 'Dictate in this');
    await page.screenshot({ path: path.join(ARTIFACTS, 'voice-host-languages.png') });

    await page.click(`${card('fr')} [data-chrome-key="language-use:fr"]`);
    await page.waitForSelector(`${card('fr')}[data-active]`);
    await page.click(`${card('fr')} [data-chrome-key="language-remove:fr"]`);
    await page.waitForSelector(`${card('fr')} [data-chrome-key="language-install:fr"]`, { timeout: 15000 });

    await page.click(`${card('de')} .btn-primary`);
    await page.waitForSelector(`${card('de')} [data-chrome-key="language-cancel:de"]`, { timeout: 10000 });
    // The stalled download sees the cancel once its read gives up (3 s here).
    await page.click(`${card('de')} [data-chrome-key="language-cancel:de"]`);
    await page.waitForSelector(`${card('de')} [data-chrome-key="language-install:de"]`, { timeout: 30000 });

    await page.click('[data-chrome-key="settings-section:aivoice"]');
    await page.waitForSelector('.settings-package[data-state="missing"]', { timeout: 10000 });
    assert.equal(
      await page.textContent('.settings-package-reason'),
      'Not installed, so replies stay silent. Installing downloads 333 MB once.',
    );
  });
});
