// The page test host's own HTTP server: bounded heads and bodies, time-outs, the page root
// kept, calls the bridge could never send refused the way the window refuses them, and no
// open door: its own Host only, no foreign Origin, the per-run secret for calls and test routes.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { DIST_APP, PAGE_HOST, startHost } from './lib/page_host.js';

// Sends raw bytes and answers everything the host sends back until it closes.
function raw(url, ...parts) {
  const { port } = new URL(url);
  return new Promise((resolve, reject) => {
    const started = Date.now();
    const socket = net.connect(Number(port), '127.0.0.1');
    let got = '';
    socket.on('data', (d) => (got += d));
    socket.on('error', (e) => (e.code === 'ECONNRESET' || e.code === 'EPIPE' ? null : reject(e)));
    socket.on('close', () =>
      resolve({ text: got, status: Number(/^HTTP\/1\.1 (\d+)/.exec(got)?.[1]), ms: Date.now() - started }),
    );
    for (const p of parts) socket.write(p);
  });
}

// The head lines a well-addressed request carries.
const own = (url) => `Host: ${new URL(url).host}\r\n`;

describe('page host HTTP', () => {
  let host;
  let post;
  before(async () => {
    host = await startHost({ args: ['--read-timeout-ms', '400'] });
    post = (url, body) => host.fetch('__vantrel/call', { method: 'POST', body }).then((r) => r.json());
  });
  after(() => host.stop());

  test('files stay under the page root; only GET reads them', async () => {
    for (const target of ['/../CMakeLists.txt', '/%2e%2e/CMakeLists.txt', '/src/../../README.md', '/nope.js']) {
      assert.equal((await raw(host.url, `GET ${target} HTTP/1.1\r\n${own(host.url)}\r\n`)).status, 404, target);
    }
    assert.equal(
      (await raw(host.url, `POST /index.html HTTP/1.1\r\n${own(host.url)}Content-Length: 0\r\n\r\n`)).status,
      405,
    );
    const js = await fetch(new URL('src/main.js', host.url));
    assert.equal(js.status, 200);
    assert.match(js.headers.get('content-type'), /^text\/javascript/);
    assert.match(js.headers.get('content-security-policy'), /script-src 'self'/);
  });

  test('heads over 64 KiB, bodies over 8 MiB, chunked bodies and slow requests are refused', async () => {
    const bigHead = await raw(host.url, `GET / HTTP/1.1\r\nX-Big: ${'h'.repeat(70 * 1024)}\r\n\r\n`);
    assert.equal(bigHead.status, 431);
    const bigBody = await raw(
      host.url,
      `POST /__vantrel/call HTTP/1.1\r\nContent-Length: ${8 * 1024 * 1024 + 1}\r\n\r\n`,
    );
    assert.equal(bigBody.status, 413);
    const chunked = await raw(host.url, 'POST /__vantrel/call HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n');
    assert.equal(chunked.status, 501);
    const slow = await raw(host.url, 'GET / HTTP/1.1\r\n');
    assert.equal(slow.status, 408);
    assert.ok(slow.ms < 3000, `answered after ${slow.ms} ms`);
    const shortBody = await raw(host.url, 'POST /__vantrel/call HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}');
    assert.equal(shortBody.status, 408);
  });

  test("a call of exactly 8 MiB is taken; unreadable calls get the window's refusals", async () => {
    const shell = '{"name":"log_page_problem","args":{"kind":"big","detail":""}}';
    const call = shell.replace('"detail":""', `"detail":"${'d'.repeat(8 * 1024 * 1024 - shell.length)}"`);
    assert.equal(Buffer.byteLength(call), 8 * 1024 * 1024);
    // 8 MiB may take longer than the suite host's 400 ms to arrive on a busy machine: a host
    // with its usual time-out takes this one.
    const roomy = await startHost();
    try {
      const answer = await roomy.fetch('__vantrel/call', { method: 'POST', body: call }).then((r) => r.json());
      assert.deepEqual(answer, { ok: true, value: null });
      const big = roomy.log().find((r) => r.step === 'page-big');
      assert.equal(big.detail, `${'d'.repeat(500)} [truncated]`);
    } finally {
      await roomy.stop();
    }

    const unreadable = { ok: false, error: 'The page sent a command call the native side could not read.' };
    assert.deepEqual(await post(host.url, 'not json'), unreadable);
    const deep = `{"name":"build_stamp","args":{"a":${'['.repeat(100000)}${']'.repeat(100000)}}}`;
    assert.deepEqual(await post(host.url, deep), unreadable);
    // The test route that stands in for native events reads its body with the same depth cap.
    const emit = (body) => host.fetch('__vantrel/test/emit', { method: 'POST', body });
    const deepEvent = await emit(`{"event":"x","payload":${'['.repeat(1000000)}${']'.repeat(1000000)}}`);
    assert.equal(deepEvent.status, 400);
    assert.deepEqual(await (await emit('{"event":"x","payload":[[1]]}')).json(), { sent: false });
    assert.deepEqual(await post(host.url, '{"name":"build_stamp","args":"x"}'), {
      ok: false,
      error: 'command build_stamp takes its arguments as one JSON object',
    });
  });

  test('HEAD answers the real length of what GET sends, without the body', async () => {
    for (const target of ['/', '/src/main.js', '/__vantrel/bridge.js']) {
      const head = await raw(host.url, `HEAD ${target} HTTP/1.1\r\n${own(host.url)}\r\n`);
      const get = await fetch(new URL(target, host.url));
      const body = Buffer.from(await get.arrayBuffer());
      assert.equal(head.status, 200, target);
      assert.equal(Number(/\r\nContent-Length: (\d+)\r\n/.exec(head.text)[1]), body.length, target);
      assert.ok(body.length > 0);
      assert.ok(head.text.endsWith('\r\n\r\n'), 'no body follows the head');
    }
  });

  test('no open door: a foreign Host or Origin, or a call without the secret, runs nothing', async () => {
    const marker = (detail) => ({ name: 'log_page_problem', args: { kind: 'door', detail } });
    const origin = new URL(host.url).origin;
    const asked = [
      // A name that a rebinding DNS points at loopback still carries its own Host.
      { head: 'Host: evil.example\r\n', secret: true, status: 421, detail: 'rebound' },
      { head: '', secret: true, status: 421, detail: 'no host' },
      { head: `Host: localhost:${new URL(host.url).port}\r\n`, secret: true, status: 421, detail: 'other name' },
      { head: `${own(host.url)}Origin: https://example.com\r\n`, secret: true, status: 403, detail: 'foreign origin' },
      { head: `${own(host.url)}Origin: null\r\n`, secret: true, status: 403, detail: 'null origin' },
      { head: own(host.url), secret: false, status: 403, detail: 'no secret' },
      {
        head: `${own(host.url)}X-Vantrel-Secret: ${'0'.repeat(64)}\r\n`,
        secret: false,
        status: 403,
        detail: 'guessed',
      },
      { head: `${own(host.url)}Origin: ${origin}\r\n`, secret: true, status: 200, detail: 'own page' },
    ];
    for (const a of asked) {
      const body = JSON.stringify(marker(a.detail));
      const secret = a.secret ? `X-Vantrel-Secret: ${host.secret}\r\n` : '';
      const r = await raw(
        host.url,
        `POST /__vantrel/call HTTP/1.1\r\n${a.head}${secret}Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`,
      );
      assert.equal(r.status, a.status, a.detail);
    }
    // Only the well-addressed call ran.
    assert.deepEqual(
      host
        .log()
        .filter((r) => r.step === 'page-door')
        .map((r) => r.detail),
      ['own page'],
    );
    // The test routes need the secret too; a close without it leaves the host running.
    for (const route of ['/__vantrel/test/close', '/__vantrel/test/emit', '/__vantrel/test/state']) {
      const r = await raw(host.url, `POST ${route} HTTP/1.1\r\n${own(host.url)}Content-Length: 0\r\n\r\n`);
      assert.equal(r.status, 403, route);
    }
    assert.equal(host.ended, null);
    // The page's sandboxed frames ("null") load its files, but nothing of the host's own routes;
    // another site loads nothing.
    const gets = [
      { path: '/src/export/print-frame.js', origin: 'null', status: 200 },
      { path: '/__vantrel/bridge.js', origin: 'null', status: 403 },
      { path: '/src/export/print-frame.js', origin: 'https://example.com', status: 403 },
    ];
    for (const g of gets) {
      const r = await raw(host.url, `GET ${g.path} HTTP/1.1\r\n${own(host.url)}Origin: ${g.origin}\r\n\r\n`);
      assert.equal(r.status, g.status, `${g.origin} ${g.path}`);
    }
    // A browser's cross-site POST is refused the same way.
    const foreign = await fetch(new URL('__vantrel/call', host.url), {
      method: 'POST',
      headers: { Origin: 'https://example.com', 'X-Vantrel-Secret': host.secret },
      body: JSON.stringify(marker('x')),
    });
    assert.equal(foreign.status, 403);
  });
});

test('the host refuses to start without a data folder, with a port outside 1-65535 or with a delay it cannot take', () => {
  const base = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-host-args-'));
  try {
    const run = (args) =>
      spawnSync(PAGE_HOST, ['--page-dir', DIST_APP, ...args], {
        encoding: 'utf8',
        timeout: 10000,
        env: { ...process.env, LOCALAPPDATA: base },
      });
    const cases = [
      { args: [], why: /--data-dir is required/ },
      { args: ['--data-dir', 'relative/dir'], why: /--data-dir is required, as an absolute path/ },
      { args: ['--data-dir', base, '--port', '0'], why: /--port takes a number from 1 to 65535/ },
      { args: ['--data-dir', base, '--port', '65536'], why: /--port takes a number from 1 to 65535/ },
      { args: ['--data-dir', base, '--port', '70000'], why: /--port takes a number from 1 to 65535/ },
      { args: ['--data-dir', base, '--port', '-1'], why: /--port takes a number from 1 to 65535/ },
      { args: ['--data-dir', base, '--delay-answer', 'store_write_atomic'], why: /--delay-answer takes COMMAND:MS/ },
      { args: ['--data-dir', base, '--delay-answer', ':100'], why: /--delay-answer takes COMMAND:MS/ },
      { args: ['--data-dir', base, '--delay-answer', 'store_write_atomic:60001'], why: /MS from 0 to 60000/ },
      { args: ['--data-dir', base, '--delay-answer', 'store_write_atomic:-5'], why: /MS from 0 to 60000/ },
    ];
    for (const c of cases) {
      const r = run(c.args);
      assert.equal(r.status, 2, c.args.join(' '));
      assert.match(r.stderr, c.why, c.args.join(' '));
      assert.equal(r.stdout, '', 'it never listened');
    }
    assert.deepEqual(fs.readdirSync(base), [], "nothing was made in the environment's data folder");
  } finally {
    fs.rmSync(base, { recursive: true, force: true });
  }
});
