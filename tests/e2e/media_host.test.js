// The native media store in Chromium through the page test host: the page stores bytes through
// its bridge, reads them back as an ArrayBuffer, and gets refusals as exactly {code, sentence}.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import crypto from 'node:crypto';
import fs from 'node:fs';
import path from 'node:path';
import { waitFor } from './lib/page_host.js';
import { openHostAndBrowser } from './lib/host_browser.js';

// A PNG whose text chunk says where it was made; the store keeps it without that chunk.
const chunk = (type, data) => {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  return Buffer.concat([len, Buffer.from(type, 'latin1'), data, Buffer.from('CRC!')]);
};
const SIG = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
const IHDR = chunk('IHDR', Buffer.alloc(13, 1));
const IDAT = chunk('IDAT', Buffer.from('pixels'));
const IEND = chunk('IEND', Buffer.alloc(0));
const TAGGED = Buffer.concat([SIG, IHDR, chunk('tEXt', Buffer.from('GPS\0 51.5N')), IDAT, IEND]);
const CLEAN = Buffer.concat([SIG, IHDR, IDAT, IEND]);
const refOf = (bytes) => `sha256:${crypto.createHash('sha256').update(bytes).digest('hex')}`;

describe('media store through the page host', () => {
  let run, browser, host, page;
  before(async () => {
    run = await openHostAndBrowser();
    ({ browser, host } = run);
    page = await browser.newPage();
    await page.goto(host.url);
    await waitFor(() => page.evaluate(() => Boolean(globalThis.__VANTREL_BRIDGE__)), 10000, 'the bridge');
  });
  after(async () => {
    await run?.close();
  });

  const invoke = (name, args) =>
    page.evaluate(
      async ([n, a]) => {
        try {
          const value = await globalThis.__VANTREL_BRIDGE__.invoke(n, a);
          if (value instanceof ArrayBuffer) return { bytes: Array.from(new Uint8Array(value)) };
          return { value };
        } catch (error) {
          return { error };
        }
      },
      [name, args],
    );

  test('bytes stored from the page come back stripped, byte for byte, and are kept once', async () => {
    assert.deepEqual((await invoke('media_status', {})).value, {
      schemaVersion: 1,
      available: true,
      reason: '',
      storage: 'media-v1',
    });
    const first = await invoke('media_store_bytes', {
      base64: TAGGED.toString('base64'),
      declaredMime: 'image/png',
      fence: null,
    });
    assert.deepEqual(first.value, {
      schemaVersion: 1,
      operationId: null,
      assetRef: refOf(CLEAN),
      byteLength: CLEAN.length,
      kind: 'image',
      mime: 'image/png',
      storage: 'media-v1',
      deduplicated: false,
      boardFence: null,
    });
    const again = await invoke('media_store_bytes', { base64: TAGGED.toString('base64') });
    assert.equal(again.value.deduplicated, true);
    const back = await invoke('media_hydrate_asset', { assetRef: refOf(CLEAN) });
    assert.deepEqual(Buffer.from(back.bytes), CLEAN);
    const info = await invoke('media_asset_info', { assetRef: refOf(CLEAN) });
    assert.deepEqual(Object.keys(info.value), ['schemaVersion', 'assetRef', 'byteLength', 'kind', 'mime']);
    const hex = refOf(CLEAN).slice(7);
    const blob = path.join(host.home, 'media-v1', 'sha256', hex.slice(0, 2), `${hex.slice(2)}.blob`);
    assert.deepEqual(fs.readFileSync(blob), CLEAN);
    // The address the bridge gives for it answers one range at a time.
    const ranged = await page.evaluate(async (ref) => {
      const url = globalThis.__VANTREL_BRIDGE__.assetUrl(ref);
      const res = await fetch(url, { headers: { Range: 'bytes=-3' } });
      return {
        status: res.status,
        range: res.headers.get('content-range'),
        bytes: Array.from(new Uint8Array(await res.arrayBuffer())),
      };
    }, refOf(CLEAN));
    assert.deepEqual(ranged, {
      status: 206,
      range: `bytes ${CLEAN.length - 3}-${CLEAN.length - 1}/${CLEAN.length}`,
      bytes: [...CLEAN.subarray(-3)],
    });
  });

  test('refusals reach the page as exactly {code, sentence}; a malformed fence as the shell text', async () => {
    const program = await invoke('media_store_bytes', { base64: Buffer.from('MZ program').toString('base64') });
    assert.deepEqual(program.error, {
      code: 'media_active_content_rejected',
      sentence: 'That file is a program, and Vantrel does not store programs, whatever they are named.',
    });
    const missing = await invoke('media_hydrate_asset', { assetRef: `sha256:${'0'.repeat(64)}` });
    assert.deepEqual(Object.keys(missing.error), ['code', 'sentence']);
    assert.equal(missing.error.code, 'media_asset_unavailable');
    const fenced = await invoke('media_store_bytes', {
      base64: CLEAN.toString('base64'),
      fence: ['board', 1, 0, 'op'],
    });
    assert.equal(fenced.error.code, 'media_board_not_open');
    const bad = await invoke('media_store_bytes', { base64: CLEAN.toString('base64'), fence: { boardId: 'b' } });
    assert.equal(typeof bad.error, 'string');
    assert.match(bad.error, /^invalid args `fence` for command `media_store_bytes`: missing field/);
    const staging = path.join(host.home, 'media-v1', 'staging');
    assert.deepEqual(fs.existsSync(staging) ? fs.readdirSync(staging) : [], []);
  });
});
