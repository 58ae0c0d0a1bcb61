// The page test host's own HTTP server: bounded heads and bodies, time-outs, the page root
// kept, and calls the bridge could never send refused the way the window refuses them.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import net from 'node:net';
import { startHost } from './lib/page_host.js';

// Sends raw bytes and answers everything the host sends back until it closes.
function raw(url, ...parts) {
  const { port } = new URL(url);
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const socket = net.connect(Number(port), '127.0.0.1');
    let got = '';
    socket.on('data', (d) => (got += d));
    socket.on('error', (e) => (e.code === 'ECONNRESET' || e.code === 'EPIPE' ? null : reject(e)));
    socket.on('close', () => resolve({ text: got, status: Number(/^HTTP\/1\.1 (\d+)/.exec(got)?.[1]), ms: Date.now() - started }));
    for (const p of parts) socket.write(p);
  });
}

const post = (url, body) => fetch(new URL('__vantrel/call', url), { method: 'POST', body }).then((r) => r.json());

describe('page host HTTP', () => {
  let host;
  before(async () => {
    host = await startHost({ args: ['--read-timeout-ms', '400'] });
  });
  after(() => host.stop());

  test('files stay under the page root; only GET reads them', async () => {
    for (const target of ['/../CMakeLists.txt', '/%2e%2e/CMakeLists.txt', '/src/../../README.md', '/nope.js']) {
      assert.equal((await raw(host.url, `GET ${target} HTTP/1.1\r\nHost: x\r\n\r\n`)).status, 404, target);
    }
    assert.equal((await raw(host.url, 'POST /index.html HTTP/1.1\r\nContent-Length: 0\r\n\r\n')).status, 405);
    const js = await fetch(new URL('src/main.js', host.url));
    assert.equal(js.status, 200);
    assert.match(js.headers.get('content-type'), /^text\/javascript/);
    assert.match(js.headers.get('content-security-policy'), /script-src 'self'/);
  });

  test('heads over 64 KiB, bodies over 8 MiB, chunked bodies and slow requests are refused', async () => {
    const bigHead = await raw(host.url, `GET / HTTP/1.1\r\nX-Big: ${'h'.repeat(70 * 1024)}\r\n\r\n`);
    assert.equal(bigHead.status, 431);
    const bigBody = await raw(host.url, `POST /__vantrel/call HTTP/1.1\r\nContent-Length: ${8 * 1024 * 1024 + 1}\r\n\r\n`);
    assert.equal(bigBody.status, 413);
    const chunked = await raw(host.url, 'POST /__vantrel/call HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n');
    assert.equal(chunked.status, 501);
    const slow = await raw(host.url, 'GET / HTTP/1.1\r\n');
    assert.equal(slow.status, 408);
    assert.ok(slow.ms < 3000, `answered after ${slow.ms} ms`);
    const shortBody = await raw(host.url, 'POST /__vantrel/call HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}');
    assert.equal(shortBody.status, 408);
  });

  test('a call of exactly 8 MiB is taken; unreadable calls get the window\'s refusals', async () => {
    const shell = '{"name":"log_page_problem","args":{"kind":"big","detail":""}}';
    const call = shell.replace('"detail":""', `"detail":"${'d'.repeat(8 * 1024 * 1024 - shell.length)}"`);
    assert.equal(Buffer.byteLength(call), 8 * 1024 * 1024);
    assert.deepEqual(await post(host.url, call), { ok: true, value: null });
    const big = host.log().find((r) => r.step === 'page-big');
    assert.equal(big.detail, `${'d'.repeat(500)} [truncated]`);

    const unreadable = { ok: false, error: 'The page sent a command call the native side could not read.' };
    assert.deepEqual(await post(host.url, 'not json'), unreadable);
    const deep = `{"name":"build_stamp","args":{"a":${'['.repeat(100000)}${']'.repeat(100000)}}}`;
    assert.deepEqual(await post(host.url, deep), unreadable);
    // The test route that stands in for native events reads its body with the same depth cap.
    const emit = (body) => fetch(new URL('__vantrel/test/emit', host.url), { method: 'POST', body });
    const deepEvent = await emit(`{"event":"x","payload":${'['.repeat(1000000)}${']'.repeat(1000000)}}`);
    assert.equal(deepEvent.status, 400);
    assert.deepEqual(await (await emit('{"event":"x","payload":[[1]]}')).json(), { sent: false });
    assert.deepEqual(await post(host.url, '{"name":"build_stamp","args":"x"}'), {
      ok: false,
      error: 'command build_stamp takes its arguments as one JSON object',
    });
  });
});
