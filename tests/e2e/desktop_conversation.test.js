// The assistant's conversation in the real window (WebKitGTK under Xvfb) with real input: an ACP
// agent chosen on an earlier day is offered with one button, connected, asked for a story it
// tells in 200 chunks with a tool call and a permission question; the window at 1280 x 800 and
// 960 x 640 shows at least twelve lines of it; the agent killed, the header says it exited.
// Screenshots of each.
import { describe, test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {
  ROOT,
  X11_PROBE,
  ARTIFACTS,
  appWindow,
  desktopEnv,
  freshBase,
  launch,
  pageReports,
  sleep,
  startXvfb,
  stop,
  waitFor,
  x,
  originOf,
} from './desktop/harness.js';
import { testPageDir } from './lib/test_pages.js';

const KEYS = { ' ': 'space' };

describe('the conversation in the window', () => {
  let xvfb;
  before(async () => {
    xvfb = await startXvfb();
  });
  after(() => xvfb.stop());

  test('offered, connected, streamed, readable at both sizes, and its exit told', { timeout: 240000 }, async () => {
    const base = freshBase();
    const agentLog = path.join(fs.mkdtempSync(path.join(os.tmpdir(), 'vantrel-story-')), 'agent.log');
    const run = launch(
      desktopEnv(xvfb.display, base, {
        VANTREL_TEST_PAGE_DIR: testPageDir('conversation-window'),
        PATH: `${path.join(ROOT, 'tests/fakes/acp_detect')}:${process.env.PATH}`,
        FAKE_ACP_SCENARIO: 'story',
        FAKE_ACP_NAME: 'Fable Scribe',
        FAKE_ACP_LOG: agentLog,
      }),
    );
    fs.mkdirSync(ARTIFACTS, { recursive: true });
    const shot = (name) => x(xvfb.display, 'import', ['-window', 'root', path.join(ARTIFACTS, name)]);
    const last = () =>
      pageReports(base)
        .filter((r) => r.name === 'where')
        .at(-1);
    const where = (probe, what, ms = 20000) =>
      waitFor(() => [last()].filter(Boolean).find(probe), ms, what).catch((e) => {
        shot('desktop-conversation-stuck.png');
        throw new Error(`${e.message}; last seen: ${JSON.stringify(last())}`);
      });
    try {
      await waitFor(() => pageReports(base).find((r) => r.name === 'ready'), 40000, 'the test page');
      const win = await waitFor(() => appWindow(xvfb.display), 10000, 'the main window');
      const size = (w, h) => x(xvfb.display, X11_PROBE, ['resize', win.id, String(w), String(h)]);
      size(1280, 800);
      await where((w) => w.w === 1280 && w.h === 800, 'the window at 1280 x 800');
      const origin = () => originOf(x(xvfb.display, 'xwininfo', ['-id', win.id]));
      const click = ([px, py]) => {
        const [ox, oy] = origin();
        x(xvfb.display, X11_PROBE, ['click', String(ox + px), String(oy + py), '1']);
      };
      const keys = (...names) => names.forEach((k) => x(xvfb.display, X11_PROBE, ['key', k]));
      x(xvfb.display, X11_PROBE, ['focus', win.id]);
      await sleep(500);
      keys('Control_L+i');
      const offered = await where((w) => w.p.unlock, 'the offer to connect');
      assert.equal(offered.header, 'Viraz EZ — the ACP agent “opencode” is not connected');
      shot('desktop-conversation-offer.png');
      click(offered.p.unlock);
      const connected = await where((w) => w.header.endsWith('holds the board tools') && w.p.input, 'connected', 60000);
      assert.equal(connected.header, 'Viraz EZ — Fable Scribe is connected and holds the board tools');
      click(connected.p.input);
      await sleep(300);
      keys(...[...'tell me the story'].map((c) => KEYS[c] ?? c), 'Return');
      await where((w) => w.rows.includes('turn:running'), 'the turn running');
      await sleep(2500);
      shot('desktop-conversation-streaming-1280x800.png');
      const done = await where((w) => w.rows.includes('turn:answered'), 'the answer', 60000);
      assert.ok(done.lines >= 12, `1280 x 800: ${done.lines} lines of conversation`);
      shot('desktop-conversation-1280x800.png');
      size(960, 640);
      const small = await where((w) => w.w === 960 && w.h === 640, 'the window at 960 x 640');
      assert.ok(small.lines >= 12, `960 x 640: ${small.lines} lines of conversation`);
      await sleep(300);
      shot('desktop-conversation-960x640.png');
      const pid = Number(/# pid (\d+)/.exec(fs.readFileSync(agentLog, 'utf8'))[1]);
      process.kill(pid, 'SIGKILL');
      const gone = await where((w) => w.header.includes('exited on its own'), 'the exit', 15000);
      assert.equal(gone.header, 'Viraz EZ — Fable Scribe exited on its own');
      shot('desktop-conversation-exited.png');
    } finally {
      stop(run);
      fs.rmSync(path.dirname(agentLog), { recursive: true, force: true });
    }
  });
});
