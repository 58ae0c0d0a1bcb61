// The ACP seat through the page host: the page's invoke reaches the native seat, which starts our
// fake SDK agent; the agent opens the board through the stdio bridge the session offered it and
// calls a board tool that the test page answers, reads a picture out of the media store, and
// ends with the app when the app is killed.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { openBrowser } from './lib/browser.js';
import { APP_EXE, ROOT, startHost, waitFor } from './lib/page_host.js';
import { readSecrets } from './lib/door.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const DOOR_PAGE = path.join(here, 'pages/door');
const AGENT = path.join(ROOT, 'tests/fakes/acp_agent.mjs');
const PNG = Buffer.concat([
  Buffer.from('89504e470d0a1a0a0000000d49484452000000010000000108060000001f15c489', 'hex'),
  Buffer.from('0000000d4944415478da63f8cfc0f01f0005000201a5f6d5e30000000049454e44ae426082', 'hex'),
]);

const gone = (pid) => {
  try {
    return fs.readFileSync(`/proc/${pid}/stat`, 'utf8').includes(') Z');
  } catch {
    return true;
  }
};

describe('ACP seat through the page host', () => {
  let host;
  let browser;
  let page;
  let secrets;
  let dir;
  const invoke = (name, args) => page.evaluate(([n, a]) => window.__VANTREL_BRIDGE__.invoke(n, a), [name, args]);
  const agentLog = () => fs.readFileSync(path.join(dir, 'agent.log'), 'utf8');

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-acp-'));
    host = await startHost({ pageDir: DOOR_PAGE, env: { VANTREL_TEST_DOOR_SECRETS: path.join(dir, 'secrets.json') } });
    browser = await openBrowser();
    page = await browser.newPage();
    await page.goto(host.url + 'index.html');
    secrets = await readSecrets(path.join(dir, 'secrets.json'));
  });
  after(async () => {
    await browser?.close();
    await host?.stop();
    fs.rmSync(dir, { recursive: true, force: true });
  });

  test('a turn reaches the board through the stdio door and carries a stored picture', async () => {
    const started = await invoke('acp_start', {
      command: 'node',
      args: [AGENT],
      env: {
        FAKE_ACP_SCENARIO: 'stdio-board',
        FAKE_ACP_LOG: path.join(dir, 'agent.log'),
        FAKE_ACP_TOOL: 'read_board',
        NODE_PATH: path.join(ROOT, 'node_modules'),
      },
      cwd: dir,
      board: {
        kind: 'stdio',
        command: APP_EXE,
        args: ['--resident-mcp-stdio'],
        env: { VANTREL_RESIDENT_MCP_PORT: String(secrets.port), VANTREL_RESIDENT_MCP_TOKEN: secrets.bridge },
      },
    });
    assert.equal(started.ok, true, JSON.stringify(started));
    assert.equal(started.board, `stdio ${APP_EXE}`);
    const stored = await invoke('media_store_bytes', { base64: PNG.toString('base64'), declaredMime: 'image/png' });
    const queued = await invoke('acp_prompt', {
      text: 'hi',
      parts: [{ type: 'image', assetRef: stored.assetRef, label: 'dot.png' }],
    });
    assert.deepEqual(queued, { ok: true, seat: started.seat });
    const status = await waitFor(
      async () => {
        const s = await invoke('acp_status', {});
        return s.stopReason === 'end_turn' ? s : null;
      },
      30000,
      'the turn to end',
    );
    // The agent says what the board answered, then "Hello".
    assert.match(status.answer, /^board: .*Hello$/);
    const board = JSON.parse(JSON.parse(status.answer.slice('board: '.length, -'Hello'.length))[0].text);
    assert.deepEqual(board, { tool: 'read_board', args: {}, seat: 'resident' });
    const prompt = agentLog()
      .split('\n')
      .filter((l) => l.startsWith('{'))
      .map((l) => JSON.parse(l))
      .find((f) => f.method === 'session/prompt').params.prompt;
    assert.deepEqual(prompt[0], { type: 'text', text: 'hi' });
    assert.equal(prompt[1].type, 'image');
    assert.equal(prompt[1].mimeType, 'image/png');
    assert.deepEqual(Buffer.from(prompt[1].data, 'base64'), PNG);
    // The bridge's environment never reaches the wire view.
    const report = await invoke('acp_session', {});
    assert.equal(report.provider, 'acp');
    assert.doesNotMatch(JSON.stringify(report), new RegExp(secrets.bridge));
  });

  test('the agent and its grandchild end within 2 s when the app is killed', async () => {
    assert.deepEqual((await invoke('acp_stop', {})).ok, true);
    const started = await invoke('acp_start', {
      command: 'node',
      args: [AGENT],
      env: {
        FAKE_ACP_SCENARIO: 'ignore-turn',
        FAKE_ACP_LOG: path.join(dir, 'agent2.log'),
        NODE_PATH: path.join(ROOT, 'node_modules'),
      },
      cwd: dir,
    });
    assert.equal(started.ok, true, JSON.stringify(started));
    await invoke('acp_prompt', { text: 'hi' });
    await waitFor(async () => (await invoke('acp_status', {})).busy, 15000, 'the turn');
    const log = fs.readFileSync(path.join(dir, 'agent2.log'), 'utf8');
    const agentPid = Number(/# pid (\d+)/.exec(log)[1]);
    const grandchild = Number(/# grandchild (\d+)/.exec(log)[1]);
    assert.equal(gone(agentPid) || gone(grandchild), false);
    host.proc.kill('SIGKILL');
    await host.exit;
    await waitFor(() => gone(agentPid) && gone(grandchild), 2000, 'the agent and its grandchild to end');
  });
});
