// The Cursor seat through the page host: the page's invoke reaches the native commands, which
// list our fake cursor-agent's models and run a turn whose stdio bridge (started from the
// workspace's mcp.json) calls a board tool that the test page answers through the door.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { openBrowser } from './lib/browser.js';
import { ROOT, startHost } from './lib/page_host.js';
import { readSecrets } from './lib/door.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const DOOR_PAGE = path.join(here, 'pages/door');

describe('Cursor seat through the page host', () => {
  let host;
  let browser;
  let page;
  let secrets;
  let dir;
  const invoke = (name, args) => page.evaluate(([n, a]) => window.__VANTREL_BRIDGE__.invoke(n, a), [name, args]);

  before(async () => {
    dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-cursor-'));
    fs.mkdirSync(path.join(dir, 'bin'));
    fs.mkdirSync(path.join(dir, 'records'));
    fs.symlinkSync(path.join(ROOT, 'tests/fakes/fake_cursor.js'), path.join(dir, 'bin/cursor-agent'));
    host = await startHost({
      pageDir: DOOR_PAGE,
      env: {
        VANTREL_TEST_DOOR_SECRETS: path.join(dir, 'secrets.json'),
        PATH: `${path.join(dir, 'bin')}:${process.env.PATH}`,
        VANTREL_CURSOR_CLI: '',
        FAKE_SEAT_DIR: path.join(dir, 'records'),
        FAKE_CURSOR_TOOL: 'read_board',
      },
    });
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

  test('the model list and a turn that reads the board', async () => {
    const catalog = await invoke('seat_catalog', { seat: ' Cursor ' });
    assert.equal(catalog.ok, true, JSON.stringify(catalog));
    assert.deepEqual(
      catalog.models.map((m) => [m.id, m.efforts, m.fast]),
      [
        ['auto', [], false],
        ['gpt-5', ['low', 'medium', 'high'], false],
        ['gpt-5-high-fast', [], false],
        ['composer-2.5', [], false],
        ['sonnet-4.5-thinking', [], false],
      ],
    );
    const answer = await invoke('cursor_send', {
      model: 'gpt-5',
      effort: 'high',
      fast: false,
      mode: 'ask',
      permission: 'sandbox',
      text: 'what is here?',
    });
    assert.equal(answer.ok, true, JSON.stringify(answer));
    // The fake says what the board answered through the door.
    assert.ok(answer.text.startsWith('Called read_board: '), answer.text);
    const board = JSON.parse(answer.text.slice('Called read_board: '.length));
    assert.deepEqual(board, { tool: 'read_board', args: {}, seat: 'resident' });
    assert.match(answer.sessionId, /^[0-9A-Fa-f]{8}-/);
    assert.deepEqual(answer.wire.args.slice(0, 8), [
      '--print',
      '--output-format',
      'stream-json',
      '--trust',
      '--mode',
      'ask',
      '--sandbox',
      'enabled',
    ]);
    assert.doesNotMatch(JSON.stringify(answer), new RegExp(secrets.bridge));
    const mcp = fs.readFileSync(path.join(host.home, 'cursor-workspace/.cursor/mcp.json'), 'utf8');
    assert.doesNotMatch(mcp, new RegExp(secrets.bridge));
    assert.doesNotMatch(mcp, new RegExp(`\\b${secrets.port}\\b`));
  });
});
