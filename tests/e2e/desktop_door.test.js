// The board door in the real window under Xvfb: the door evaluates its calls in the window's
// page, the app starts the real Desktop-AI server, and real MCP clients of the SDK work through
// both servers; the server ends with the app.
import { describe, test } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import {
  xvfbForCases,
  desktopEnv,
  freshBase,
  launch,
  screenshot,
  shellLog,
  sleep,
  stop,
  waitFor,
  waitForReport,
} from './desktop/harness.js';
import { HANDLE, INVITE, doorCall, healthOf, httpMcpClient, readSecrets, stdioMcpClient } from './lib/door.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const DOOR_PAGE = path.join(here, 'pages/door');
const text = (result) => JSON.parse(result.content[0].text);

describe('door in the window', () => {
  const xvfb = xvfbForCases();

  test('MCP clients reach the window page through both servers; the server ends with the app', async () => {
    const base = freshBase();
    const secretsFile = path.join(base, 'door-secrets.json');
    const run = launch(
      desktopEnv(xvfb.display, base, { VANTREL_TEST_PAGE_DIR: DOOR_PAGE, VANTREL_TEST_DOOR_SECRETS: secretsFile }),
    );
    try {
      const ready = await waitForReport(base, 'door-ready', 30000);
      const secrets = await readSecrets(secretsFile);
      assert.deepEqual(ready.ready, {
        ok: true,
        doorPort: secrets.port,
        desktopAiPort: 8791,
        proxyPid: ready.ready.proxyPid,
      });
      assert.equal(typeof ready.ready.proxyPid, 'number');
      const health = await waitFor(() => healthOf(), 15000, 'the Desktop-AI server');
      assert.equal(health.processId, ready.ready.proxyPid);
      assert.equal(health.parentGuard, 'stdin-eof');

      // Over HTTP: claim, then a board tool with the handle and without.
      const http = await httpMcpClient();
      try {
        const { tools } = await http.listTools();
        assert.deepEqual(
          tools.slice(0, 3).map((t) => t.name),
          ['vantrel_claim', 'vantrel_reconnect', 'vantrel_connection_info'],
        );
        assert.deepEqual(tools.find((t) => t.name === 'read_board').inputSchema.required, ['handle']);
        const claim = text(await http.callTool({ name: 'vantrel_claim', arguments: { invite: INVITE } }));
        assert.equal(claim.handle, HANDLE);
        assert.deepEqual(text(await http.callTool({ name: 'read_board', arguments: { handle: HANDLE, depth: 3 } })), {
          tool: 'read_board',
          args: { depth: 3 },
        });
        const refused = await http.callTool({ name: 'read_board', arguments: {} });
        assert.equal(refused.isError, true);
        assert.match(text(refused).error, /^This tool needs the handle from vantrel_claim\./);
        assert.deepEqual(await http.ping(), {});
      } finally {
        await http.close();
      }

      // Through the stdio bridge.
      const stdio = await stdioMcpClient(secrets);
      try {
        assert.deepEqual(
          (await stdio.listTools()).tools.map((t) => t.name),
          ['read_board'],
        );
        assert.deepEqual(text(await stdio.callTool({ name: 'read_board', arguments: {} })), {
          tool: 'read_board',
          args: {},
          seat: 'resident',
        });
        assert.deepEqual(await stdio.ping(), {});
      } finally {
        await stdio.close();
      }

      // Two calls answered in reverse order each get their own; an unanswered one gives up.
      const [one, two] = await Promise.all([
        doorCall(secrets, 'ai_tool_call', { handle: HANDLE, name: 'pair', args: { n: 1 } }),
        sleep(200).then(() => doorCall(secrets, 'ai_tool_call', { handle: HANDLE, name: 'pair', args: { n: 2 } })),
      ]);
      assert.deepEqual(
        [one, two],
        [
          { ok: true, result: { n: 1 } },
          { ok: true, result: { n: 2 } },
        ],
      );
      await doorCall(secrets, 'test_mute', { verb: 'ai_status' });
      const t0 = performance.now();
      assert.deepEqual(await doorCall(secrets, 'ai_status'), {
        ok: false,
        reason: 'the board page did not answer within 5 seconds; this one call was abandoned and the door stays open',
      });
      assert.ok(performance.now() - t0 >= 4900);

      await waitFor(() => fs.existsSync(base), 1000, 'the base');
      screenshot(xvfb.display, 'desktop-door.png');

      const log = shellLog(base)
        .map((r) => r.line)
        .join('\n');
      for (const token of [secrets.door, secrets.bridge, secrets.admin]) {
        assert.equal(log.includes(token), false);
        assert.equal(run.stderr.includes(token), false);
      }

      // The app goes, however it goes: the server's input closes and it ends.
      run.proc.kill('SIGKILL');
      await run.exit;
      await waitFor(async () => (await healthOf()) === null, 3000, 'the Desktop-AI server to end with the app');
    } finally {
      stop(run);
    }
  });
});
