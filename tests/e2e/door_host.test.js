// The board door through the page test host: a test page in Chromium answers the door's calls,
// the host's door starts the real Desktop-AI server, and real MCP clients of the SDK work on it
// over HTTP and through the stdio bridge.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { openBrowser } from './lib/browser.js';
import { startHost, waitFor, sleep } from './lib/page_host.js';
import {
  DESKTOP_AI_PORT,
  HANDLE,
  INVITE,
  doorCall,
  healthOf,
  holdPort,
  httpMcpClient,
  listeners,
  rawBridge,
  rawExchange,
  readSecrets,
  stdioMcpClient,
} from './lib/door.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const DOOR_PAGE = path.join(here, 'pages/door');

const HANDLE_NEEDED =
  'This tool needs the handle from vantrel_claim. Call vantrel_claim once with the key inside your invite; it answers ' +
  'with the handle, and every later call carries it as "handle". If your handle stopped working, call vantrel_reconnect ' +
  'with your reconnect key instead.';

async function openDoorPage(extraEnv = {}, query = '') {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-door-'));
  const secretsFile = path.join(dir, 'secrets.json');
  const host = await startHost({ pageDir: DOOR_PAGE, env: { VANTREL_TEST_DOOR_SECRETS: secretsFile, ...extraEnv } });
  const browser = await openBrowser();
  const page = await browser.newPage();
  await page.goto(host.url + 'index.html' + query);
  return {
    host,
    browser,
    page,
    secretsFile,
    async close() {
      await browser.close();
      await host.stop();
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
}

const text = (result) => result.content[0].text;

describe('door through the page host', () => {
  let run;
  let secrets;
  before(async () => {
    run = await openDoorPage();
    secrets = await readSecrets(run.secretsFile);
    await waitFor(() => healthOf(), 15000, 'the Desktop-AI server');
  });
  after(async () => {
    await run?.close();
  });

  test('listens on loopback only; the secrets file is for this user alone', () => {
    assert.deepEqual(listeners(secrets.port), ['0100007F']);
    assert.deepEqual(listeners(DESKTOP_AI_PORT), ['0100007F']);
    assert.equal(fs.statSync(run.secretsFile).mode & 0o777, 0o600);
    assert.match(secrets.door, /^door-[0-9a-f]{48}$/);
    assert.match(secrets.bridge, /^bridge-[0-9a-f]{48}$/);
    assert.match(secrets.admin, /^admin-[0-9a-f]{48}$/);
  });

  test('transport refusals, byte for byte and in order', async () => {
    const get = await rawExchange(secrets.port, 'GET /door HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n');
    assert.equal(
      get.raw,
      'HTTP/1.1 405 Method Not Allowed\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 50\r\n' +
        'Cache-Control: no-store\r\nConnection: close\r\n\r\n{"ok":false,"reason":"the door answers POST only"}',
    );
    const origin = await rawExchange(secrets.port, 'GET /door HTTP/1.1\r\nOrigin: https://localhost\r\n\r\n');
    assert.equal(origin.status, 403);
    assert.equal(origin.body, '{"ok":false,"reason":"forbidden non-loopback Origin"}');
    // Only the head is sent: the refusal comes before any body.
    const big = await rawExchange(
      secrets.port,
      `POST /door HTTP/1.1\r\nAuthorization: Bearer ${secrets.door}\r\nContent-Length: 8388609\r\n\r\n`,
    );
    assert.equal(big.status, 400);
    assert.equal(big.body, '{"ok":false,"reason":"request body too large"}');
    const rebound = await rawExchange(
      secrets.port,
      'POST /door HTTP/1.1\r\nHost: evil.example\r\nContent-Length: 2\r\n\r\n{}',
    );
    assert.equal(rebound.status, 403);
    assert.equal(rebound.body, '{"ok":false,"reason":"forbidden non-loopback Host"}');
    const health = await rawExchange(
      DESKTOP_AI_PORT,
      `GET /health HTTP/1.1\r\nHost: evil.example:${DESKTOP_AI_PORT}\r\n\r\n`,
    );
    assert.equal(health.status, 403);
    assert.equal(health.body, '{"ok":false,"error":"forbidden non-loopback Host"}');
  });

  test('door calls reach the page and come back; two answered in reverse order each get their own', async () => {
    assert.deepEqual(await doorCall(secrets, 'ai_status'), { ok: true, result: { page: 'door-test' } });
    const [one, two] = await Promise.all([
      doorCall(secrets, 'ai_tool_call', { handle: HANDLE, name: 'pair', args: { n: 1 } }),
      sleep(200).then(() => doorCall(secrets, 'ai_tool_call', { handle: HANDLE, name: 'pair', args: { n: 2 } })),
    ]);
    assert.deepEqual(one, { ok: true, result: { n: 1 } });
    assert.deepEqual(two, { ok: true, result: { n: 2 } });
  });

  test('the SDK over HTTP: claim, a tool with and without the handle, ping', async () => {
    const client = await httpMcpClient();
    try {
      assert.equal(client.getServerVersion().name, 'vantrel');
      assert.match(client.getInstructions(), /^This is a Vantrel board/);
      const { tools } = await client.listTools();
      assert.deepEqual(
        tools.map((t) => t.name),
        ['vantrel_claim', 'vantrel_reconnect', 'vantrel_connection_info', 'read_board', 'pair', 'silent'],
      );
      assert.deepEqual(tools[3].inputSchema.required, ['handle']);
      const claim = await client.callTool({ name: 'vantrel_claim', arguments: { invite: INVITE } });
      const claimed = JSON.parse(text(claim));
      assert.equal(claimed.handle, HANDLE);
      // The client's own description came along from its initialize, cleaned.
      assert.deepEqual(claimed.client, { name: 'vantrel-e2e', title: 'Vantrel test client', version: '1.0.0' });
      const without = await client.callTool({ name: 'read_board', arguments: { depth: 1 } });
      assert.equal(without.isError, true);
      assert.deepEqual(JSON.parse(text(without)), { ok: false, error: HANDLE_NEEDED });
      const withHandle = await client.callTool({ name: 'read_board', arguments: { handle: HANDLE, depth: 1 } });
      assert.equal(withHandle.isError, undefined);
      assert.deepEqual(JSON.parse(text(withHandle)), { tool: 'read_board', args: { depth: 1 } });
      assert.deepEqual(await client.ping(), {});
    } finally {
      await client.close();
    }
  });

  test('the SDK through the stdio bridge: list tools, call one, ping', async () => {
    const client = await stdioMcpClient(secrets);
    try {
      assert.doesNotMatch(client.getInstructions(), /handle/);
      const { tools } = await client.listTools();
      assert.deepEqual(
        tools.map((t) => t.name),
        ['read_board'],
      );
      const r = await client.callTool({ name: 'read_board', arguments: { depth: 2 } });
      assert.deepEqual(JSON.parse(text(r)), { tool: 'read_board', args: { depth: 2 }, seat: 'resident' });
      assert.deepEqual(await client.ping(), {});
    } finally {
      await client.close();
    }
  });

  test('the stdio bridge answers bad lines and serves the next', async () => {
    const bridge = rawBridge(secrets);
    await bridge.write('{"jsonrpc":"2.0","id":1,\n');
    await bridge.write(`{"jsonrpc":"2.0","id":2,"method":"ping","x":"${'a'.repeat(9000000)}"}\n`);
    await bridge.write('{"jsonrpc":"2.0","id":3,"method":"ping"}\n');
    const lines = await bridge.waitLines(3);
    assert.deepEqual(lines, [
      '{"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"The line was not valid JSON-RPC."}}',
      `{"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"The MCP request exceeded the bridge's safety limit."}}`,
      '{"jsonrpc":"2.0","id":3,"result":{}}',
    ]);
    bridge.end();
    assert.equal(await bridge.exit, 0);
  });

  test('an unanswered ai_status gives up after 5 s and the door serves on', async () => {
    assert.deepEqual(await doorCall(secrets, 'test_mute', { verb: 'ai_status' }), {
      ok: true,
      result: { muted: ['ai_status'] },
    });
    const t0 = performance.now();
    const muted = doorCall(secrets, 'ai_status');
    // Meanwhile other calls are answered.
    assert.deepEqual(await doorCall(secrets, 'ai_connection_info', { handle: HANDLE }), {
      ok: true,
      result: { handle: HANDLE },
    });
    assert.deepEqual(await muted, {
      ok: false,
      reason: 'the board page did not answer within 5 seconds; this one call was abandoned and the door stays open',
    });
    const took = performance.now() - t0;
    assert.ok(took >= 4900 && took < 8000, `took ${took} ms`);
  });

  test('the tokens never reach the shell log, and the server stops with the admin token', async () => {
    const log = fs.readFileSync(path.join(run.host.home, 'shell.log'), 'utf8');
    for (const token of [secrets.door, secrets.bridge, secrets.admin]) assert.equal(log.includes(token), false);
    assert.ok(!run.host.stderr.includes(secrets.door));
    const wrong = await rawExchange(
      DESKTOP_AI_PORT,
      'POST /shutdown HTTP/1.1\r\nAuthorization: Bearer nope\r\nContent-Length: 0\r\n\r\n',
    );
    assert.equal(wrong.status, 401);
    const stop = await rawExchange(
      DESKTOP_AI_PORT,
      `POST /shutdown HTTP/1.1\r\nAuthorization: Bearer ${secrets.admin}\r\nContent-Length: 0\r\n\r\n`,
    );
    assert.equal(stop.body, '{"ok":true}');
    await waitFor(async () => (await healthOf()) === null, 3000, 'the Desktop-AI server to stop');
  });
});

describe('a page busy as the Desktop-AI server starts', () => {
  test('the server asks again until the page answers, then serves', async () => {
    const run = await openDoorPage({}, '?busy=1');
    try {
      await readSecrets(run.secretsFile);
      const health = await waitFor(() => healthOf(), 30000, 'the Desktop-AI server after a busy page');
      assert.equal(health.name, 'vantrel');
      const said = run.host
        .log()
        .filter((r) => r.step === 'door.proxy.stderr')
        .map((r) => r.detail);
      assert.ok(
        said.some((d) => d.startsWith("VanTrel Desktop-AI MCP is waiting for the app's page (")),
        said.join('\n'),
      );
      assert.ok(!said.some((d) => d.includes('could not start')), said.join('\n'));
      // The watch past its window: waiting, then open; never "did not start".
      const bind = () =>
        run.host
          .log()
          .filter((r) => r.step === 'door.proxy.bind')
          .map((r) => r.detail);
      await waitFor(() => bind().some((d) => d.includes('is open on port')), 10000, 'the watch seeing the server up');
      const seen = bind();
      assert.ok(
        seen.some((d) => d.startsWith("VanTrel's AI connection is waiting for the board page to answer")),
        seen.join('\n'),
      );
      assert.ok(!seen.some((d) => d.includes('did not start')), seen.join('\n'));
    } finally {
      await run.close();
    }
  });
});

describe('door with port 8791 held by another program', () => {
  test('the health watch logs the taken sentence and board_door_status says "taken"', async () => {
    const squatter = await holdPort(DESKTOP_AI_PORT);
    let run;
    try {
      run = await openDoorPage();
      await readSecrets(run.secretsFile);
      const taken =
        "Another program is already using port 8791 on this computer, so VanTrel's AI connection could not start. Close " +
        'whatever is holding that port and reopen VanTrel. Until then an invited AI has nothing to connect to.';
      const bind = await waitFor(
        () => run.host.log().find((r) => r.step === 'door.proxy.bind'),
        10000,
        'the door.proxy.bind record',
      );
      assert.equal(bind.outcome, 'degraded');
      assert.equal(bind.detail, taken);
      const childSaid = run.host
        .log()
        .filter((r) => r.step === 'door.proxy.stderr')
        .map((r) => r.detail);
      assert.ok(
        childSaid.some((d) =>
          d.startsWith('VanTrel Desktop-AI MCP could not start: port 8791 could not be bound on loopback'),
        ),
        childSaid.join('\n'),
      );
      const status = await run.page.evaluate(() => window.__VANTREL_BRIDGE__.invoke('board_door_status'));
      // the address leads to the squatter, so it is not handed out
      assert.deepEqual(status, { state: 'taken', port: 8791 });
    } finally {
      await run?.close();
      await new Promise((resolve) => squatter.close(resolve));
    }
  });

  test("a second running instance reads the first one's server as taken and hands out no address; the first reads it online", async () => {
    const first = await openDoorPage();
    let second;
    try {
      await readSecrets(first.secretsFile);
      await waitFor(() => healthOf(), 10000, "the first instance's Desktop-AI server");
      second = await openDoorPage();
      await readSecrets(second.secretsFile);
      const statusOf = (run) => run.page.evaluate(() => window.__VANTREL_BRIDGE__.invoke('board_door_status'));
      await waitFor(
        () => second.host.log().find((r) => r.step === 'door.proxy.bind'),
        10000,
        "the second instance's door.proxy.bind record",
      );
      assert.deepEqual(await statusOf(second), { state: 'taken', port: 8791 });
      assert.deepEqual(await statusOf(first), {
        state: 'online',
        port: 8791,
        address: 'http://127.0.0.1:8791/mcp',
      });
    } finally {
      await second?.close();
      await first.close();
    }
  });

  test('with the app gone the stdio bridge says it is not answering and changes nothing', async () => {
    const run = await openDoorPage();
    const secrets = await readSecrets(run.secretsFile);
    await run.close();
    const bridge = rawBridge(secrets);
    await bridge.write('{"jsonrpc":"2.0","id":9,"method":"tools/list"}\n');
    const [line] = await bridge.waitLines(1);
    assert.equal(
      line,
      `{"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"VanTrel is not answering on 127.0.0.1:${secrets.port} (Connection refused). Nothing was changed."}}`,
    );
    bridge.end();
    assert.equal(await bridge.exit, 0);
    // The host's end of the server's input closed with it, so the server ended too.
    await waitFor(async () => (await healthOf()) === null, 5000, 'the Desktop-AI server to end with the host');
  });
});
